"""Several runs of the installed program at once, writing the same document into one folder."""

import os
import subprocess
import unittest

from e2e_support import PROGRAM, SandboxTest, bar_position, log_lines, make_xps

RUNS = 8
MARKS = [1, 5, 9]


class ConcurrentRunsTest(SandboxTest):
    def run_together(self, out, *args):
        """Starts RUNS programs at once into `out`, each with a log of its own, and waits for them
        all."""
        env = dict(os.environ)
        env["PATH"] = self.box.bin + os.pathsep + env.get("PATH", "")
        env["TMPDIR"] = self.box.tmp
        logs = [out + f".run{i}.log" for i in range(RUNS)]
        runs = [subprocess.Popen([PROGRAM, "-g", log, "-o", out] + list(args), cwd=self.box.root, env=env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                for log in logs]
        for run in runs:
            self.assertEqual(run.wait(timeout=600), 0)
        return logs

    def check_runs(self, doc, out, logs, expected):
        for log in logs:
            self.assertEqual(log_lines(log),
                             ["STAMP", "Input=" + doc, "Output=" + out + "/", "Status=Succeed"])
        self.assertEqual(sorted(os.listdir(out)), sorted(expected))
        self.assertEqual(os.listdir(self.box.tmp), [])

    def test_pages_of_every_run_get_names_of_their_own(self):
        from PIL import Image
        doc = make_xps(self.box.path("in", "d.xps"), MARKS)
        for overwrite in (False, True):
            with self.subTest(overwrite=overwrite):
                out = self.box.path("out-w" if overwrite else "out")
                logs = self.run_together(out, "-i", doc, "-t", "png",
                                         *(["-w"] if overwrite else []))
                # Without -w: each page once under its own name and once under each of the
                # numbered names 001..007, whichever run took which.
                expected = {}
                for page, mark in enumerate(MARKS, 1):
                    stem = f"d_{page:04d}"
                    names = [stem + ".png"]
                    if not overwrite:
                        names += [f"{stem}{n:03d}.png" for n in range(1, RUNS)]
                    expected.update({name: mark for name in names})
                self.check_runs(doc, out, logs, expected)
                for name, mark in expected.items():
                    path = os.path.join(out, name)
                    with Image.open(path) as image:
                        image.load()  # a truncated file fails here
                        self.assertEqual((image.format, image.size), ("PNG", (150, 150)), name)
                    self.assertEqual(bar_position(path), mark, name)

    def test_multipage_files_of_every_run_get_names_of_their_own(self):
        from PIL import Image
        doc = make_xps(self.box.path("in", "d.xps"), MARKS)
        out = self.box.path("out")
        logs = self.run_together(out, "-i", doc, "-m")
        expected = ["d.tif"] + [f"d{n:03d}.tif" for n in range(1, RUNS)]
        self.check_runs(doc, out, logs, expected)
        for name in expected:
            with Image.open(os.path.join(out, name)) as image:
                self.assertEqual(image.n_frames, len(MARKS), name)
                for frame in range(len(MARKS)):
                    image.seek(frame)
                    image.load()


if __name__ == "__main__":
    unittest.main()
