"""Whole runs as the render service sees them: workers that live for the batch, a temporary
folder too small to hold the pages rendered ahead."""

import os
import re
import subprocess
import unittest

from e2e_support import SandboxTest, log_lines, make_xps


class RenderService(SandboxTest):
    def convert(self, documents, workers, *args, env=None):
        full_env = {"PAGORAX_WORKERS": str(workers), "PAGORAX_RENDER_TRACE": "1"}
        full_env.update(env or {})
        log = self.box.path(f"run{workers}.log")
        out = self.box.path(f"out{workers}")
        run = self.box.run(["-i", documents, "-o", out, "-g", log] + list(args), env=full_env)
        self.assertEqual(run.returncode, 0)
        return run, log, out

    def test_workers_live_for_the_batch(self):
        folder = self.box.path("docs")
        for i in range(12):
            make_xps(os.path.join(folder, f"d{i:02}.xps"), [1, 2])
        run, log, out = self.convert(folder, 3, "-t", "png")
        self.assertEqual(log_lines(log).count("Status=Succeed"), 12)
        self.assertEqual(len(os.listdir(out)), 24)
        started = [int(n) for n in re.findall(r"(\d+) started", run.stderr)]
        self.assertEqual(len(started), 1, run.stderr)
        self.assertLessEqual(started[0], 3, run.stderr)

    def test_a_small_temporary_folder_converts_what_a_one_at_a_time_run_converts(self):
        # A 600 dpi page of these documents takes 1.08 MB as a scratch page: the folder holds
        # one, not two.
        if os.geteuid() != 0:
            self.skipTest("mounting a small tmpfs needs root")
        small = self.box.path("small")
        os.makedirs(small)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1600k,mode=0700", "tmpfs",
                                  small], capture_output=True)
        if mounted.returncode != 0:
            self.skipTest("no tmpfs can be mounted here")
        self.addCleanup(subprocess.run, ["umount", "-l", small])
        folder = self.box.path("docs")
        for i in range(10):
            make_xps(os.path.join(folder, f"d{i}.xps"), [1, 2, 3])
        for workers in (1, 4):
            with self.subTest(workers=workers):
                run, log, out = self.convert(folder, workers, "-t", "png", "-x", "600", "-y",
                                             "600", env={"TMPDIR": small})
                self.assertEqual(log_lines(log).count("Status=Succeed"), 10, run.stderr)
                self.assertEqual(len(os.listdir(out)), 30)
                self.assertEqual(os.listdir(small), [])


if __name__ == "__main__":
    unittest.main()
