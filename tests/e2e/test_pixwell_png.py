"""PNG rows through every filter the writer may choose, at widths around its 16-byte blocks, checked
with pngcheck, Pillow and Python's own zlib (for the filter types the rows carry)."""

import os
import struct
import sys
import unittest
import zlib

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import require_tool  # noqa: E402
from test_pixwell_formats import (  # noqa: E402
    FORMAT, PNG, Library, as_grey, bits_options, bmp_bytes, pixels_of, run)


def mixed_page(w, h):
    """Bands that each favour one filter: scattered near-black bytes (None), horizontal ramps
    (Sub), flat bands (Up) and diagonal ramps (Paeth)."""
    rows = []
    for y in range(h):
        row = []
        for x in range(w):
            band = (y // 4) % 4
            if band == 0:
                p = tuple((0, 1, 2, 255, 254)[((x * 7) ^ (y * 13) + c * 3) % 5] for c in range(3))
            elif band == 1:
                p = (x * 7 % 256, x * 3 % 256, 255 - x * 5 % 256)
            elif band == 2:
                p = (200, 30, 90)
            else:
                p = ((x * 5 + y * 9) % 256, (x * 2 + y * 3) % 256, (x * 7 + y) % 256)
            row.append(p)
        rows.append(row)
    return rows


def filter_types(path):
    """The filter byte of every row, read with zlib from the file's IDAT chunks."""
    with open(path, "rb") as f:
        data = f.read()
    at, idat, width, height, depth, colour = 8, b"", 0, 0, 0, 0
    while at < len(data):
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + size]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
        elif kind == b"IDAT":
            idat += body
        at += 12 + size
    raw = zlib.decompress(idat)
    samples = {0: 1, 2: 3, 3: 1}[colour]
    line = (width * samples * depth + 7) // 8 + 1
    return [raw[y * line] for y in range(height)]


class PngRows(Library):
    def test_rows_round_trip_at_every_width_and_filter(self):
        require_tool(self, "pngcheck")
        for w in (1, 2, 5, 6, 17, 21, 22, 64):
            rows = mixed_page(w, 16)
            page = self.path(f"page-mixed-{w}.bmp")
            with open(page, "wb") as f:
                f.write(bmp_bytes(rows))
            for bits, grey in ((24, False), (8, True), (8, False), (4, True), (1, False)):
                with self.subTest(width=w, bits=bits, grey=grey):
                    out = self.path(f"mixed-{w}-{bits}{'g' if grey else ''}.png")
                    options = [(FORMAT, PNG)] + bits_options(bits, grey)
                    self.assertEqual(self.job([page], options, output=out), 1)
                    done = run(["pngcheck", out])
                    self.assertEqual(done.returncode, 0, done.stdout)
                    with Image.open(out) as im:
                        decoded = pixels_of(im)
                    if bits == 24:
                        self.assertEqual(decoded, rows)
                    elif bits == 8 and grey:
                        self.assertEqual(decoded, as_grey(rows))
                    types = set(filter_types(out))
                    if bits == 24 and w >= 17:
                        # Wide enough for every band to pick its own filter.
                        self.assertEqual(types, {0, 1, 2, 4}, out)
                    if bits < 8 or not grey and bits == 8:
                        self.assertEqual(types, {0})


if __name__ == "__main__":
    unittest.main()
