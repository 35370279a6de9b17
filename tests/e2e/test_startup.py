"""Start-up and run order of the installed program: help page, missing library, nothing to do."""

import os
import shutil
import unittest

from e2e_support import PROGRAM, PROGRAM_DIR, SandboxTest

MISSING = "Error: Can't find dynamic library: pixwell.so,please reinstall!\n"


class StartupTest(SandboxTest):
    def test_empty_command_line_opens_help_once(self):
        run = self.box.run([], opens=1)
        self.assertEqual(run.returncode, 0)
        self.assertEqual(run.opened, [os.path.join(PROGRAM_DIR, "help.html")])
        self.assertEqual(run.stderr, "")
        self.assertEqual(os.listdir(self.box.tmp), [])

    def test_help_option_opens_help_and_goes_on(self):
        run = self.box.run(["-?", "-?"], opens=2)
        self.assertEqual(run.returncode, 0)
        self.assertEqual(run.opened, [os.path.join(PROGRAM_DIR, "help.html")] * 2)

    def test_nothing_to_do_opens_nothing(self):
        for args in (["-v"], ["-v", "-o", "out", "-t", "png"], [""], ["-i", "missing.xps", "-v"]):
            with self.subTest(args=args):
                run = self.box.run(args)
                self.assertEqual(run.returncode, 0)
                self.assertEqual(run.opened, [])
                self.assertEqual(run.stderr, "")
        leftovers = [n for n in os.listdir(self.box.root) if n not in ("opener-bin", "tmp")]
        self.assertEqual(leftovers, [])  # no log, no output folder

    def copy_program(self, library=None):
        folder = self.box.path("alone")
        os.makedirs(folder)
        shutil.copy2(os.path.join(PROGRAM_DIR, "pagorax"), folder)
        shutil.copy2(os.path.join(PROGRAM_DIR, "help.html"), folder)
        if library:
            shutil.copy2(library, os.path.join(folder, "pixwell.so"))
        return os.path.join(folder, "pagorax")

    def test_missing_library_stops_everything(self):
        program = self.copy_program()
        # A library in the current folder must not be picked up either.
        shutil.copy2(os.path.join(PROGRAM_DIR, "pixwell.so"), self.box.root)
        for args in ([], ["-?"], ["-v", "-i", "x.xps"]):
            with self.subTest(args=args):
                run = self.box.run(args, program=program)
                self.assertEqual(run.returncode, 0)
                self.assertEqual(run.stderr, MISSING)
                self.assertEqual(run.opened, [])

    def test_library_without_an_entry_point_is_refused(self):
        partial = os.environ.get("PAGORAX_PARTIAL_LIBRARY")
        self.assertTrue(partial and os.path.exists(partial), "partial library not built")
        program = self.copy_program(partial)
        run = self.box.run([], program=program)
        self.assertEqual(run.returncode, 0)
        self.assertEqual(run.stderr, MISSING)
        self.assertEqual(run.opened, [])

    def test_help_page_names_only_what_the_program_takes(self):
        with open(os.path.join(PROGRAM_DIR, "help.html"), encoding="utf-8") as f:
            page = f.read()
        self.assertNotIn("XPS and OpenXPS documents", page)  # only .xps names are documents
        self.assertIn(".oxps</code> are passed over", page)
        self.assertNotIn("C:/", page)  # paths of this platform
        self.assertNotIn("every scheme where the bit depth allows", page)  # RLE is PackBits in TIFF

    def test_installed_layout(self):
        self.assertTrue(os.path.islink(PROGRAM))
        self.assertEqual(os.path.realpath(PROGRAM), os.path.realpath(
            os.path.join(PROGRAM_DIR, "pagorax")))
        for name in ("pagorax", "pixwell.so", "help.html"):
            self.assertTrue(os.path.isfile(os.path.join(PROGRAM_DIR, name)), name)


if __name__ == "__main__":
    unittest.main()
