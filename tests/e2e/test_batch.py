"""Whole runs of the installed program: output folders, mirroring, the log, opening the folder."""

import datetime
import os
import unittest

from e2e_support import PROGRAM_DIR, SandboxTest, log_lines, make_xps, read_bytes


class BatchTest(SandboxTest):
    def log(self):
        return self.box.path("run.log")

    def run_batch(self, *args, **kwargs):
        run = self.box.run(["-g", self.log()] + list(args), **kwargs)
        self.assertEqual(run.returncode, 0)
        return run

    def tree(self, folder):
        """Every file below a folder, as relative paths."""
        found = []
        for base, _, files in os.walk(folder):
            found += [os.path.relpath(os.path.join(base, f), folder) for f in files]
        return sorted(found)

    def make_input_tree(self):
        """F with a.xps, S1/c.xps, S1/T/d.xps and S2/bad.xps (unrenderable)."""
        root = self.box.path("F")
        make_xps(os.path.join(root, "a.xps"), [1])
        make_xps(os.path.join(root, "S1", "c.xps"), [2])
        make_xps(os.path.join(root, "S1", "T", "d.xps"), [3])
        os.makedirs(os.path.join(root, "S2"))
        with open(os.path.join(root, "S2", "bad.xps"), "wb") as f:
            f.write(b"not a zip")
        return root

    def test_relative_output_folder_is_made_absolute_and_created(self):
        doc = make_xps(self.box.path("d.xps"), [1])
        self.run_batch("-i", "d.xps", "-o", "x/y/z", "-t", "gif")
        out = self.box.path("x", "y", "z") + "/"
        self.assertEqual(os.listdir(out), ["d_0001.gif"])
        self.assertEqual(log_lines(self.log()),
                         ["STAMP", "Input=" + doc, "Output=" + out, "Status=Succeed"])

    def test_paths_with_spaces_arrive_whole_from_argv(self):
        doc = make_xps(self.box.path("in dir", "my doc.xps"), [2])
        out = self.box.path("out dir", "a b") + "/"
        log = self.box.path("log dir", "run log.txt")
        run = self.box.run(["-i", doc, "-o", out, "-t", "tiff", "-c", "g4", "-b", "1", "-g", log])
        self.assertEqual(run.returncode, 0)
        self.assertEqual(os.listdir(out), ["my doc_0001.tif"])
        self.assertEqual(log_lines(log), ["STAMP", "Input=" + doc, "Output=" + out,
                                          "Status=Succeed"])

    def test_mirrored_tree_with_recurse_and_keep_tree(self):
        root = self.make_input_tree()
        direct = make_xps(self.box.path("direct.xps"), [4])
        out = self.box.path("out")
        self.run_batch("-i", direct, "-i", root, "-d", "-#", "-o", out, "-t", "png")
        self.assertEqual(self.tree(out), [
            "S1/T/d_0001.png", "S1/c_0001.png", "a_0001.png", "direct_0001.png"])
        self.assertTrue(os.path.isdir(os.path.join(out, "S2")))  # made even though bad.xps failed
        self.assertEqual(log_lines(self.log()), [
            "STAMP",
            "Input=" + direct, "Output=" + out + "/", "Status=Succeed",
            "Input=" + root + "/a.xps", "Output=" + out + "/", "Status=Succeed",
            "Input=" + root + "/S1/c.xps", "Output=" + out + "/S1/", "Status=Succeed",
            "Input=" + root + "/S1/T/d.xps", "Output=" + out + "/S1/T/", "Status=Succeed",
            "Input=" + root + "/S2/bad.xps", "Output=" + out + "/S2/", "Status=Failed"])

    def test_flat_output_unless_both_recurse_and_keep_tree(self):
        root = self.make_input_tree()
        for flags, expected in (
                (["-#"], ["a_0001.png"]),
                (["-d"], ["a_0001.png", "c_0001.png", "d_0001.png"])):
            with self.subTest(flags=flags):
                out = self.box.path("out" + "".join(flags))
                self.run_batch("-i", root, "-o", out, "-t", "png", *flags)
                self.assertEqual(self.tree(out), expected)

    def test_without_output_folder_images_go_beside_each_document(self):
        root = self.make_input_tree()
        self.run_batch("-i", root, "-d", "-#", "-t", "pcx")
        self.assertEqual(
            [p for p in self.tree(root) if p.endswith(".pcx")],
            ["S1/T/d_0001.pcx", "S1/c_0001.pcx", "a_0001.pcx"])
        self.assertIn("Output=" + root + "/S1/T/", log_lines(self.log()))

    def test_no_documents_means_no_log_no_message_nothing_opened(self):
        run = self.run_batch("-i", self.box.path("missing.xps"), "-v", "-o", "out")
        self.assertEqual(run.stderr, "")
        self.assertEqual(run.opened, [])
        self.assertFalse(os.path.exists(self.log()))
        self.assertFalse(os.path.exists(self.box.path("out")))

    def test_invalid_output_folder_converts_nothing(self):
        # Without a current directory a relative output folder cannot be made absolute.
        doc = make_xps(self.box.path("d.xps"), [1])
        gone = self.box.path("gone")
        os.makedirs(gone)
        here = os.getcwd()
        os.chdir(gone)
        os.rmdir(gone)
        try:
            run = self.box.run(["-g", self.log(), "-i", doc, "-o", "out", "-v"], cwd=".")
        finally:
            os.chdir(here)
        self.assertEqual(run.returncode, 0)
        self.assertEqual(run.stderr, "Pagorax Command Line: Invalid output path.\n")
        self.assertEqual(run.opened, [])
        self.assertFalse(os.path.exists(self.log()))
        self.assertEqual(os.listdir(self.box.tmp), [])

    def test_open_output_opens_the_last_documents_folder_once(self):
        good = make_xps(self.box.path("a", "good.xps"), [1])
        os.makedirs(self.box.path("b"))
        bad = self.box.path("b", "bad.xps")
        with open(bad, "wb") as f:
            f.write(b"PK\x03\x04broken")
        run = self.run_batch("-i", good, "-i", bad, "-v", opens=1)
        self.assertEqual(run.opened, [self.box.path("b") + "/"])

    def test_same_names_from_two_folders_are_numbered_in_batch_order(self):
        first = make_xps(self.box.path("one", "r.xps"), [1])
        second = make_xps(self.box.path("two", "r.xps"), [7])
        out = self.box.path("out")
        self.run_batch("-i", first, "-i", second, "-o", out, "-t", "png")
        self.assertEqual(sorted(os.listdir(out)), ["r_0001.png", "r_0001001.png"])
        from e2e_support import bar_position
        self.assertEqual(bar_position(os.path.join(out, "r_0001.png")), 1)
        self.assertEqual(bar_position(os.path.join(out, "r_0001001.png")), 7)

    def test_log_is_appended_once_per_run(self):
        doc = make_xps(self.box.path("d.xps"), [1])
        with open(self.log(), "wb") as f:
            f.write(b"earlier\r\n")
        self.run_batch("-i", doc, "-o", "out", "-w")
        after_one = read_bytes(self.log())
        self.run_batch("-i", doc, "-o", "out", "-w")
        after_two = read_bytes(self.log())
        self.assertTrue(after_two.startswith(after_one))
        self.assertEqual(log_lines(self.log()), ["earlier"] + [
            "STAMP", "Input=" + doc, "Output=" + self.box.path("out") + "/", "Status=Succeed"] * 2)

    def test_log_off_and_default_log_file(self):
        doc = make_xps(self.box.path("d.xps"), [1])
        self.box.run(["-i", doc, "-o", "out", "-g", "OFF"])
        self.assertFalse(any(n.endswith(".log") for n in os.listdir(self.box.root)))
        # Without -g the log goes beside the program, named after the date it is written.
        today = datetime.date.today()
        default = os.path.join(PROGRAM_DIR, f"{today.year}_{today.month:02d}_{today.day:02d}.log")
        before = read_bytes(default) if os.path.exists(default) else None
        try:
            self.box.run(["-i", doc, "-o", "out"])
            text = read_bytes(default)
            self.assertTrue(text.endswith(("Input=" + doc + "\r\nOutput=" + self.box.path("out")
                                           + "/\r\nStatus=Succeed\r\n").encode()))
        finally:
            if before is None:
                os.remove(default)
            else:
                with open(default, "wb") as f:
                    f.write(before)

    def test_long_batch_runs_through(self):
        folder = self.box.path("many")
        for i in range(200):
            make_xps(os.path.join(folder, f"doc{i:03d}.xps"), [i % 10])
        out = self.box.path("out")
        self.run_batch("-i", folder, "-o", out, "-t", "bmp", "-x", "72", "-y", "72")
        self.assertEqual(len(os.listdir(out)), 200)
        lines = log_lines(self.log())
        self.assertEqual(len(lines), 1 + 3 * 200)
        self.assertEqual(lines.count("Status=Succeed"), 200)
        self.assertEqual(lines[1], "Input=" + folder + "/doc000.xps")
        self.assertEqual(os.listdir(self.box.tmp), [])


if __name__ == "__main__":
    unittest.main()
