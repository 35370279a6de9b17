"""One document from XPS to image files through the real renderer and image library."""

import os
import subprocess
import unittest

from e2e_support import SandboxTest, bar_position, log_lines, make_xps, require_tool


class ConversionTest(SandboxTest):
    def convert(self, *args):
        run = self.box.run(["-g", self.box.path("run.log")] + list(args))
        self.assertEqual(run.returncode, 0)
        return run

    def assert_no_scratch_left(self):
        self.assertEqual(os.listdir(self.box.tmp), [])

    def test_pages_to_png_in_page_order(self):
        doc = make_xps(self.box.path("in", "report.xps"), [1, 5, 9])
        out = self.box.path("out")
        self.convert("-i", doc, "-o", out, "-t", "png")
        self.assertEqual(sorted(os.listdir(out)),
                         ["report_0001.png", "report_0002.png", "report_0003.png"])
        from PIL import Image
        for page, mark in ((1, 1), (2, 5), (3, 9)):
            path = os.path.join(out, f"report_{page:04d}.png")
            with Image.open(path) as image:
                self.assertEqual(image.size, (150, 150))
                self.assertEqual(image.info.get("dpi", (0, 0))[0].__round__(), 150)
            self.assertEqual(bar_position(path), mark)
        self.assertEqual(log_lines(self.box.path("run.log")),
                         ["STAMP", "Input=" + doc, "Output=" + out + "/", "Status=Succeed"])
        self.assert_no_scratch_left()

    def test_multipage_tiff_holds_every_page_in_order(self):
        tiffinfo = require_tool(self, "tiffinfo")
        doc = make_xps(self.box.path("in", "report.xps"), [2, 6, 10])
        out = self.box.path("out")
        self.convert("-i", doc, "-o", out, "-m", "-c", "lzw", "-x", "100", "-y", "200")
        self.assertEqual(os.listdir(out), ["report.tif"])
        tif = os.path.join(out, "report.tif")
        info = subprocess.run([tiffinfo, tif], capture_output=True, text=True).stdout
        self.assertEqual(info.count("TIFF Directory"), 3)
        from PIL import Image
        marks = []
        with Image.open(tif) as image:
            for frame in range(3):
                image.seek(frame)
                self.assertEqual(image.size, (100, 200))
                path = self.box.path(f"frame{frame}.png")
                image.save(path)
                marks.append(bar_position(path))
        self.assertEqual(marks, [2, 6, 10])
        self.assert_no_scratch_left()

    def test_multipage_with_another_format_writes_one_file_per_page(self):
        doc = make_xps(self.box.path("in", "r.xps"), [1, 2])
        out = self.box.path("out")
        self.convert("-i", doc, "-o", out, "-m", "-t", "bmp")
        self.assertEqual(sorted(os.listdir(out)), ["r_0001.bmp", "r_0002.bmp"])

    def test_taken_names_get_numbers(self):
        doc = make_xps(self.box.path("in", "report.xps"), [3])
        out = self.box.path("out")
        os.makedirs(out)
        with open(os.path.join(out, "report_0001.png"), "wb") as f:
            f.write(b"old")
        self.convert("-i", doc, "-o", out, "-t", "png")
        self.convert("-i", doc, "-o", out, "-t", "png")
        self.assertEqual(sorted(os.listdir(out)),
                         ["report_0001.png", "report_0001001.png", "report_0001002.png"])
        with open(os.path.join(out, "report_0001.png"), "rb") as f:
            self.assertEqual(f.read(), b"old")
        self.convert("-i", doc, "-o", out, "-t", "png", "-w")
        self.assertEqual(bar_position(os.path.join(out, "report_0001.png")), 3)
        self.assertEqual(len(os.listdir(out)), 3)

    def test_unrenderable_document_fails_and_the_next_converts(self):
        bad = self.box.path("in", "bad.xps")
        os.makedirs(os.path.dirname(bad))
        with open(bad, "wb") as f:
            f.write(os.urandom(3000))
        good = make_xps(self.box.path("in", "good.xps"), [4])
        out = self.box.path("out")
        self.convert("-i", bad, "-i", good, "-o", out, "-t", "png", "-s")
        self.assertEqual(os.listdir(out), ["good_0001.png"])
        self.assertTrue(os.path.exists(bad))       # kept: it produced nothing
        self.assertFalse(os.path.exists(good))     # every image written: deleted
        self.assertEqual(log_lines(self.box.path("run.log")), [
            "STAMP",
            "Input=" + bad, "Output=" + out + "/", "Status=Failed",
            "Input=" + good, "Output=" + out + "/", "Status=Succeed"])
        self.assert_no_scratch_left()

    def test_unwritable_output_keeps_the_source(self):
        blocker = self.box.path("file")
        with open(blocker, "w") as f:
            f.write("x")
        doc = make_xps(self.box.path("in", "d.xps"), [1])
        out = os.path.join(blocker, "out")  # below a regular file: can never be made
        self.convert("-i", doc, "-o", out, "-t", "png", "-s")
        self.assertTrue(os.path.exists(doc))
        self.assertEqual(log_lines(self.box.path("run.log"))[-1], "Status=Failed")
        self.assert_no_scratch_left()

    def test_names_with_percent_signs_and_dots(self):
        out = self.box.path("out")
        for name, expected in (("100%.xps", "100%_0001.jpg"), ("a.b.xps", "a.b_0001.jpg"),
                               ("%d%s%%.xps", "%d%s%%_0001.jpg")):
            with self.subTest(name=name):
                doc = make_xps(self.box.path("in", name), [1])
                self.convert("-i", doc, "-o", out, "-t", "jpg")
                self.assertIn(expected, os.listdir(out))
        self.assertEqual(len(os.listdir(out)), 3)
        self.assert_no_scratch_left()

    def test_parallel_runs_keep_their_own_pages(self):
        docs = [make_xps(self.box.path("in", f"d{n}.xps"), list(range(n))) for n in (2, 3, 4)]
        env = dict(os.environ)
        env["PATH"] = self.box.bin + os.pathsep + env["PATH"]
        env["TMPDIR"] = self.box.tmp
        runs = []
        for round_ in range(3):
            for i, doc in enumerate(docs):
                out = self.box.path(f"out{round_}_{i}")
                runs.append((out, len(doc) and (2, 3, 4)[i], subprocess.Popen(
                    [self.program(), "-i", doc, "-o", out, "-t", "png", "-g", "off"], env=env)))
        for out, pages, process in runs:
            self.assertEqual(process.wait(timeout=300), 0)
            self.assertEqual(len(os.listdir(out)), pages, out)
        self.assert_no_scratch_left()

    def program(self):
        from e2e_support import PROGRAM
        return PROGRAM


if __name__ == "__main__":
    unittest.main()
