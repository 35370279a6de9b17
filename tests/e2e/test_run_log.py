"""The run log of whole runs: what its path may name, and how the paths it records are written."""

import os
import subprocess
import unittest

from e2e_support import SandboxTest, log_lines, make_xps, read_bytes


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

    def test_control_characters_of_paths_are_escaped_one_line_per_fact(self):
        root = self.box.path("F")
        # A backslash is an ordinary name character; doubled in the log, it never reads as an escape.
        folder = "sub\t\\rdir"
        # A name that would forge a status and an input line if written as it stands.
        name = "one\nStatus=Succeed\r\nInput=forged\t\x1b.xps"
        make_xps(os.path.join(root, folder, name), [1])
        log = self.box.path("run.log")
        run = self.box.run(["-i", root, "-d", "-g", log])
        self.assertEqual(run.returncode, 0)
        self.assertTrue(os.path.exists(os.path.join(root, folder, "one\nStatus=Succeed\r\n"
                                                    "Input=forged\t\x1b_0001.tif")))
        self.assertEqual(log_lines(log), [
            "STAMP",
            "Input=" + root + "/sub\\t\\\\rdir/one\\nStatus=Succeed\\r\\nInput=forged\\t\\x1B.xps",
            "Output=" + root + "/sub\\t\\\\rdir/",
            "Status=Succeed",
        ])
        # Four facts, four line ends, and no other line-breaking byte.
        raw = read_bytes(log)
        self.assertEqual((raw.count(b"\r"), raw.count(b"\n"), raw.count(b"\r\n")), (4, 4, 4))


if __name__ == "__main__":
    unittest.main()
