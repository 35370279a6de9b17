"""The run log of whole runs: what its path may name, and how the paths it records are written."""

import os
import subprocess
import unittest

from e2e_support import SandboxTest, make_xps


class RunLogTest(SandboxTest):
    def test_log_path_naming_a_named_pipe_does_not_hold_the_run(self):
        doc = make_xps(self.box.path("one.xps"), [1])
        fifo = self.box.path("lf")
        os.mkfifo(fifo)
        try:
            run = self.box.run(["-i", doc, "-o", self.box.path("o"), "-g", fifo], timeout=60)
        except subprocess.TimeoutExpired:
            self.fail("the run waited on the named pipe")
        self.assertEqual(run.returncode, 0)
        self.assertEqual(os.listdir(self.box.path("o")), ["one_0001.tif"])
        # Still a pipe, and nothing is waiting in it.
        self.assertTrue(os.path.exists(fifo) and not os.path.isfile(fifo))
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        try:
            self.assertEqual(os.read(reader, 100), b"")
        finally:
            os.close(reader)


if __name__ == "__main__":
    unittest.main()
