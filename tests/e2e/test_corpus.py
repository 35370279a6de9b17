"""Compatibility run: the real documents of the shared corpus through the whole program, to PNG."""

import csv
import os
import re
import unittest

from e2e_support import CORPUS, SandboxTest, log_lines


def expected_pages(row):
    """The pages a well-formed document should give: referenced pages where they differ."""
    refs = re.search(r"pagecontent-refs=(\d+)", row["features"])
    return int(refs.group(1)) if refs else int(row["pages"])


class CorpusTest(SandboxTest):
    def test_every_dev_document_converts_without_stopping_the_batch(self):
        folder = os.path.join(CORPUS, "dev")
        manifest = os.path.join(CORPUS, "MANIFEST.tsv")
        if not os.path.isdir(folder) or not os.path.exists(manifest):
            self.skipTest("the shared corpus is not here")
        with open(manifest, newline="", encoding="utf-8") as f:
            rows = [r for r in csv.DictReader(f, delimiter="\t") if r["set"] == "dev"]
        out = self.box.path("out")
        log = self.box.path("run.log")
        run = self.box.run(["-i", folder, "-o", out, "-t", "png", "-b", "8", "-x", "72", "-y", "72",
                            "-g", log], timeout=3000)
        self.assertEqual(run.returncode, 0)

        lines = log_lines(log)
        documents = [name for name in os.listdir(folder) if name.lower().endswith(".xps")]
        self.assertEqual(lines.count("STAMP"), 1)
        self.assertEqual(len(lines), 1 + 3 * len(documents))  # every document was logged

        outputs = os.listdir(out)
        problems = []
        for row in rows:
            if row["malformed"] != "no" or not row["file"].lower().endswith(".xps"):
                continue
            stem = row["file"][:-4]
            got = sum(1 for name in outputs if re.fullmatch(re.escape(stem) + r"_\d{4,}\.png", name))
            if got != expected_pages(row):
                problems.append(f"{row['file']}: {got} pages, expected {expected_pages(row)}")
        self.maxDiff = None
        self.assertEqual(problems, [])
        self.assertEqual(os.listdir(self.box.tmp), [])


if __name__ == "__main__":
    unittest.main()
