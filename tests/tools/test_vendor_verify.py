"""third_party/verify on small made-up upstream repositories and vendored trees.

The script is copied beside a README whose table records the made-up commits, with the three
vendored folders it expects, so each case changes one tree and reads what the script answers.
"""

import os
import shutil
import subprocess
import tempfile
import unittest

SOURCE = os.environ.get("PAGORAX_SOURCE_DIR") or os.path.dirname(
    os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
VERIFY = os.path.join(SOURCE, "third_party", "verify")

# Upstream files of each made-up repository; those marked False are in parts we leave out.
UPSTREAM = {
    "mupdf": {
        "COPYING": True, "README": True, "include/mupdf/fitz.h": True,
        "source/fitz/xml.c": True, "source/fitz/tessocr.cpp": False,
        "source/xps/xps-doc.c": True, "source/pdf/pdf-cmap.c": True,
        "source/pdf/pdf-cmap-load.c": True, "source/pdf/cmaps/TrueType-UCS2.h": True,
        "source/pdf/pdf-lex.c": False, "source/pdf/cmaps/UniGB-X.h": False,
        "resources/fonts/urw/NimbusSans-Regular.cff": True, "resources/fonts/urw/OFL.txt": True,
        "resources/fonts/urw/input/NimbusSans-Regular.t1": False,
        "resources/fonts/droid/DroidSansFallbackFull.ttf": False, "Makefile": False,
    },
    "mujs": {"COPYING": True, "README": True, "regexp.c": True, "regexp.h": True, "utf.c": True,
             "utf.h": True, "utfdata.h": True, "jsrun.c": False},
    "lcms2": {"AUTHORS": True, "LICENSE": True, "README.md": True,
              "include/lcms2mt.h": True, "src/cmsxform.c": True, "testbed/testcms2.c": False},
}
# Where each tree lives below third_party/.
FOLDERS = {"mupdf": "mupdf", "mujs": "mupdf/thirdparty/mujs", "lcms2": "lcms2mt"}


def git(*args, cwd):
    return subprocess.run(["git", "-c", "user.name=t", "-c", "user.email=t@example.org", *args],
                          cwd=cwd, check=True, capture_output=True, text=True).stdout.strip()


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


class VerifyTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="verify-test.")
        cls.commits = {}
        cls.clones = {}
        for name, files in UPSTREAM.items():
            repo = os.path.join(cls.work, "upstream", name)
            for path in files:
                write(os.path.join(repo, path), f"{name} {path}\n")
            git("init", "-q", cwd=repo)
            git("add", "-A", cwd=repo)
            git("commit", "-q", "-m", "one", cwd=repo)
            cls.commits[name] = git("rev-parse", "HEAD", cwd=repo)
            # A later commit the record does not name: its changes must not count.
            write(os.path.join(repo, next(iter(files))), "changed later\n")
            git("commit", "-q", "-am", "two", cwd=repo)
            cls.clones[name] = repo
        # mujs as a bare clone; mupdf as a work tree whose blob of a file we leave out is gone,
        # as in a mirror without its large fonts.
        bare = os.path.join(cls.work, "upstream", "mujs.git")
        git("clone", "-q", "--bare", cls.clones["mujs"], bare, cwd=cls.work)
        cls.clones["mujs"] = bare
        mupdf = cls.clones["mupdf"]
        blob = git("rev-parse", f"{cls.commits['mupdf']}:resources/fonts/droid/"
                   "DroidSansFallbackFull.ttf", cwd=mupdf)
        os.remove(os.path.join(mupdf, ".git", "objects", blob[:2], blob[2:]))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        """A fresh vendored tree: the kept upstream files and the script beside its README."""
        self.tree = tempfile.mkdtemp(prefix="third_party.", dir=self.work)
        shutil.copy2(VERIFY, self.tree)
        rows = [f"| `{FOLDERS[n]}/` | upstream | v | {self.commits[n]} | licence |"
                for n in UPSTREAM]
        write(os.path.join(self.tree, "README.md"),
              "| Folder | Repository | Version | Commit | Licence |\n|---|---|---|---|---|\n"
              + "\n".join(rows) + "\n")
        for name, files in UPSTREAM.items():
            for path, kept in files.items():
                if kept:
                    write(self.path(name, path), f"{name} {path}\n")

    def path(self, name, relative):
        return os.path.join(self.tree, FOLDERS[name], relative)

    def verify(self, *clones):
        args = list(clones) or [self.clones[n] for n in UPSTREAM]
        return subprocess.run([os.path.join(self.tree, "verify"), *args], capture_output=True,
                              text=True)

    def test_a_pristine_tree_matches(self):
        run = self.verify()
        self.assertEqual((run.returncode, run.stdout), (0, ""), run.stderr)
        self.assertNotIn("error", run.stderr)  # the absent blob of a file we leave out is fine

    def test_each_difference_is_named(self):
        cases = [
            ("a kept file edited", lambda: write(self.path("mupdf", "source/xps/xps-doc.c"), "x"),
             "differs: mupdf/source/xps/xps-doc.c"),
            ("a file upstream lacks", lambda: write(self.path("lcms2", "src/extra.c"), "x"),
             "not upstream: lcms2mt/src/extra.c"),
            ("an upstream file of a left-out part",
             lambda: write(self.path("mupdf", "source/pdf/pdf-lex.c"),
                           "mupdf source/pdf/pdf-lex.c\n"),
             "not kept: mupdf/source/pdf/pdf-lex.c"),
            ("a kept file removed", lambda: os.remove(self.path("mujs", "utf.c")),
             "missing: mupdf/thirdparty/mujs/utf.c"),
        ]
        for title, change, expected in cases:
            with self.subTest(title):
                self.setUp()
                change()
                run = self.verify()
                self.assertEqual((run.returncode, run.stdout), (1, expected + "\n"), run.stderr)

    def test_what_cannot_be_compared_answers_2(self):
        lcms2 = self.clones["lcms2"]
        cases = [
            ("too few arguments", [self.clones["mupdf"], self.clones["mujs"]]),
            ("clones swapped", [self.clones["mujs"], self.clones["mupdf"], lcms2]),
            ("not a clone", [self.clones["mupdf"], self.clones["mujs"], self.work]),
        ]
        for title, args in cases:
            with self.subTest(title):
                run = self.verify(*args)
                self.assertEqual(run.returncode, 2, run.stdout + run.stderr)
                self.assertEqual(run.stdout, "")


if __name__ == "__main__":
    unittest.main()
