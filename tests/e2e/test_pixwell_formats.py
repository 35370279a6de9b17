"""The image library driven through its five entry points (ctypes), every output checked with
decoders that share no code with it: Pillow, netpbm, ffmpeg, libtiff's tools, pngcheck, jpeginfo,
libwmf's wmf2svg and emf2svg."""

import base64
import ctypes
import io
import os
import re
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import unittest

from PIL import Image, ImageChops

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import require_tool  # noqa: E402

STAGE = os.environ.get("PAGORAX_STAGE_DIR", "")
LIBRARY = os.path.join(STAGE, "pixwell.so")

OUTPUT_FILE, MULTIPAGE_FILE, FORMAT, BITS, X_DPI, Y_DPI = 1, 2, 5, 6, 7, 8
QUALITY, COMPRESSION, MULTIPAGE, BITS_VARIANT = 9, 10, 11, 12
BMP, EMF, WMF, JPG, PNG, GIF, TIFF, PCX = range(1, 9)
NONE, LZW, JPEG, PACKBITS, G4, G3, RLE = range(7)
EXTENSION = {BMP: "bmp", EMF: "emf", WMF: "wmf", JPG: "jpg", PNG: "png", GIF: "gif",
             TIFF: "tif", PCX: "pcx"}


def load_library():
    lib = ctypes.CDLL(LIBRARY)
    lib.img_create.argtypes = []
    lib.img_add_page.argtypes = [ctypes.c_int32, ctypes.c_char_p]
    lib.img_set_option.argtypes = [ctypes.c_int32, ctypes.c_int32, ctypes.c_char_p,
                                   ctypes.c_int32, ctypes.c_int32]
    lib.img_save.argtypes = [ctypes.c_int32]
    lib.img_release.argtypes = [ctypes.c_int32]
    for f in (lib.img_create, lib.img_add_page, lib.img_set_option, lib.img_save,
              lib.img_release):
        f.restype = ctypes.c_int32
    return lib


# ---- generated pages -------------------------------------------------------------------------

def luma(r, g, b):
    return (19595 * r + 38470 * g + 7471 * b + 32768) >> 16


def text_page():
    """Black strokes on white, like rendered text: only black and white."""
    w, h = 53, 37
    rows = []
    for y in range(h):
        row = []
        for x in range(w):
            ink = (y % 9 in (2, 3) and 3 <= x < w - 4) or (x % 7 == 1 and 2 <= y % 9 <= 7)
            row.append((0, 0, 0) if ink else (255, 255, 255))
        rows.append(row)
    return rows


def photo_page():
    """A smooth colour gradient with a little texture: far more than 256 colours."""
    w, h = 64, 48
    return [[(x * 4, y * 5 + (x * 7 + y * 3) % 5, 40 + (x + y) * 9 // 5) for x in range(w)]
            for y in range(h)]


FEW_COLOURS = [(255, 255, 255), (0, 0, 0), (200, 30, 30), (30, 160, 40), (20, 40, 200),
               (250, 220, 0), (85, 85, 85)]


def few_colours_page():
    """Seven flat colours in blocks: fits a 16-colour palette exactly."""
    w, h = 41, 29
    return [[FEW_COLOURS[(x // 6 + y // 5) % len(FEW_COLOURS)] for x in range(w)]
            for y in range(h)]


PAGES = {"text": text_page(), "photo": photo_page(), "few": few_colours_page()}


def bmp_bytes(rows, top_down=False, header_size=40):
    h, w = len(rows), len(rows[0])
    stride = (w * 3 + 3) & ~3
    data = bytearray()
    order = rows if top_down else list(reversed(rows))
    for row in order:
        line = bytearray()
        for r, g, b in row:
            line += bytes((b, g, r))
        line += b"\0" * (stride - len(line))
        data += line
    info = struct.pack("<IiiHHIIiiII", header_size, w, -h if top_down else h, 1, 24, 0,
                       len(data), 5906, 5906, 0, 0)
    info += b"\0" * (header_size - 40)
    offset = 14 + header_size
    return b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + info + bytes(data)


# ---- decoding helpers ------------------------------------------------------------------------

def pixels_of(image):
    rgb = image.convert("RGB")
    w, h = rgb.size
    data = rgb.tobytes()
    return [[tuple(data[(y * w + x) * 3:(y * w + x) * 3 + 3]) for x in range(w)] for y in range(h)]


def parse_pnm(blob):
    """Pixels of a binary PBM, PGM or PPM as RGB rows."""
    fields = []
    pos = 0
    while len(fields) < (3 if blob[:2] == b"P4" else 4):
        while blob[pos:pos + 1].isspace():
            pos += 1
        if blob[pos:pos + 1] == b"#":
            pos = blob.index(b"\n", pos)
            continue
        start = pos
        while not blob[pos:pos + 1].isspace():
            pos += 1
        fields.append(blob[start:pos])
    pos += 1
    kind, w, h = fields[0], int(fields[1]), int(fields[2])
    maxval = int(fields[3]) if kind != b"P4" else 1
    body = blob[pos:]
    rows = []
    if kind == b"P4":
        stride = (w + 7) // 8
        for y in range(h):
            line = body[y * stride:(y + 1) * stride]
            rows.append([(0, 0, 0) if line[x // 8] & (0x80 >> (x % 8)) else (255, 255, 255)
                         for x in range(w)])
    elif kind == b"P5":
        for y in range(h):
            rows.append([(v * 255 // maxval,) * 3 for v in body[y * w:(y + 1) * w]])
    elif kind == b"P6":
        for y in range(h):
            line = body[y * w * 3:(y + 1) * w * 3]
            rows.append([tuple(c * 255 // maxval for c in line[x * 3:x * 3 + 3])
                         for x in range(w)])
    else:
        raise AssertionError(f"unexpected PNM kind {kind!r}")
    return rows


def block_error(decoded, expected, block=16):
    """Largest difference of block means, per channel: what dithering must preserve."""
    h, w = len(expected), len(expected[0])
    worst = 0.0
    for by in range(0, h, block):
        for bx in range(0, w, block):
            for c in range(3):
                a = b = n = 0
                for y in range(by, min(h, by + block)):
                    for x in range(bx, min(w, bx + block)):
                        a += decoded[y][x][c]
                        b += expected[y][x][c]
                        n += 1
                worst = max(worst, abs(a - b) / n)
    return worst


def mean_error(decoded, expected):
    total = n = 0
    for drow, erow in zip(decoded, expected):
        for d, e in zip(drow, erow):
            total += abs(d[0] - e[0]) + abs(d[1] - e[1]) + abs(d[2] - e[2])
            n += 3
    return total / n


def distinct(rows):
    return {p for row in rows for p in row}


def as_grey(rows):
    return [[(luma(*p),) * 3 for p in row] for row in rows]


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def run(args, **kw):
    return subprocess.run(args, capture_output=True, timeout=120, **kw)


class Library(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.exists(LIBRARY):
            raise unittest.SkipTest("pixwell.so is not staged")
        cls.lib = load_library()

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="pixwell-e2e.")
        self.pages = {}
        for name, rows in PAGES.items():
            path = os.path.join(self.root, f"page-{name}.bmp")
            with open(path, "wb") as f:
                f.write(bmp_bytes(rows))
            self.pages[name] = path

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.root, name)

    def job(self, pages, options, output=None, multipage_output=None):
        """Runs one job; answers (save result, release result)."""
        lib = self.lib
        job = lib.img_create()
        self.assertGreater(job, 0)
        if output is not None:
            self.assertEqual(lib.img_set_option(job, OUTPUT_FILE, output.encode(), 0, 0), 1)
        if multipage_output is not None:
            self.assertEqual(
                lib.img_set_option(job, MULTIPAGE_FILE, multipage_output.encode(), 0, 0), 1)
        for page in pages:
            self.assertEqual(lib.img_add_page(job, page.encode()), 1)
        for option, value in options:
            self.assertEqual(lib.img_set_option(job, option, None, value, 0), 1,
                             f"option {option} = {value}")
        saved = lib.img_save(job)
        self.assertEqual(lib.img_release(job), 1)
        return saved

    def leftovers(self):
        return sorted(n for n in os.listdir(self.root) if not n.startswith("page-"))


def bits_options(bits, grey):
    return ([(BITS_VARIANT, 1)] if grey else []) + [(BITS, bits)]


def expected_pixels(rows, bits, grey):
    """The exact pixels a lossless writer must give back, or None where dithering is allowed."""
    if bits == 24:
        return rows
    if bits == 8 and grey:
        return as_grey(rows)
    colours = distinct(rows)
    if bits == 1:
        return rows if colours <= {(0, 0, 0), (255, 255, 255)} else None
    if grey:
        return as_grey(rows) if all(luma(*p) % 17 == 0 for p in colours) else None
    return rows if len(colours) <= (1 << bits) else None


DEPTHS = [(1, False), (4, False), (4, True), (8, False), (8, True), (24, False)]


class RoundTrip(Library):
    """Writes a page in one format, depth and compression and checks what independent decoders
    read back."""

    def decode_with_pillow(self, fmt, path):
        if fmt == WMF:
            return self.decode_wmf(path)
        if fmt == EMF:
            return self.decode_emf(path)
        with Image.open(path) as im:
            im.load()
            return im.copy()

    def decode_wmf(self, path):
        require_tool(self, "wmf2svg")
        svg = path + ".svg"
        done = run(["wmf2svg", "-o", svg, path], cwd=self.root)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(svg) as f:
            text = f.read()
        href = re.search(r'xlink:href="([^"]+)"', text)
        self.assertIsNotNone(href, text[:400])
        embedded = href.group(1)
        if embedded.startswith("data:"):
            blob = base64.b64decode(embedded.split(",", 1)[1])
            return Image.open(io.BytesIO(blob))
        return Image.open(os.path.join(os.path.dirname(svg), embedded))

    def decode_emf(self, path):
        require_tool(self, "emf2svg-conv")
        svg = path + ".svg"
        done = run(["emf2svg-conv", "-i", path, "-o", svg])
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(svg) as f:
            text = f.read()
        data = re.search(r'href="data:image/png;base64,([^"]+)"', text)
        self.assertIsNotNone(data, text[:400])
        return Image.open(io.BytesIO(base64.b64decode(data.group(1))))

    def validate(self, fmt, path):
        """The format's own independent checker accepts the file; answers decoded pixels when the
        checker also decodes them (netpbm, ffmpeg), else None."""
        if fmt == PNG:
            require_tool(self, "pngcheck")
            done = run(["pngcheck", "-v", path])
            self.assertEqual(done.returncode, 0, done.stdout)
        elif fmt == JPG:
            require_tool(self, "jpeginfo")
            done = run(["jpeginfo", "-c", path])
            self.assertEqual(done.returncode, 0, done.stdout)
            self.assertIn(b"OK", done.stdout)
        elif fmt == TIFF:
            require_tool(self, "tiffinfo")
            done = run(["tiffinfo", "-D", path])
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(done.stdout.count(b"TIFF Directory"), 1)
        elif fmt == GIF:
            require_tool(self, "giftopnm")
            done = run(["giftopnm", path])
            self.assertEqual(done.returncode, 0, done.stderr)
            return parse_pnm(done.stdout)
        elif fmt == BMP:
            require_tool(self, "bmptopnm")
            done = run(["bmptopnm", path])
            self.assertEqual(done.returncode, 0, done.stderr)
            return parse_pnm(done.stdout)
        elif fmt == PCX:
            require_tool(self, "pcxtoppm")
            done = run(["pcxtoppm", path])
            self.assertEqual(done.returncode, 0, done.stderr)
            return parse_pnm(done.stdout)
        return None

    def ffmpeg_pixels(self, path, w, h):
        require_tool(self, "ffmpeg")
        done = run(["ffmpeg", "-v", "error", "-i", path, "-frames:v", "1", "-f", "rawvideo",
                    "-pix_fmt", "rgb24", "-"])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(len(done.stdout), w * h * 3)
        data = done.stdout
        return [[tuple(data[(y * w + x) * 3:(y * w + x) * 3 + 3]) for x in range(w)]
                for y in range(h)]

    def check_output(self, fmt, compression, bits, grey, page_name, dpi):
        rows = PAGES[page_name]
        h, w = len(rows), len(rows[0])
        out = self.path(f"out-{page_name}-{bits}{'g' if grey else ''}-{compression}."
                        f"{EXTENSION[fmt]}")
        options = [(X_DPI, dpi[0]), (Y_DPI, dpi[1]), (COMPRESSION, compression), (FORMAT, fmt),
                   (QUALITY, 90)] + bits_options(bits, grey)
        self.assertEqual(self.job([self.pages[page_name]], options, output=out), 1)
        self.assertEqual(stat.S_IMODE(os.stat(out).st_mode), 0o644 & ~current_umask())

        image = self.decode_with_pillow(fmt, out)
        self.assertEqual(image.size, (w, h))
        decoded = pixels_of(image)
        if fmt == PCX and bits == 4 and ((w + 7) // 8) % 2:
            # Pillow takes the plane length from the width, not from the header's (even) bytes
            # per plane line, so it cannot read such pages: netpbm decodes them instead.
            decoded = self.validate(fmt, out)
        target = as_grey(rows) if (grey or bits == 1) else rows
        metafile = fmt in (WMF, EMF)  # their converters hand back RGB(A) pictures
        if bits == 24 and fmt != JPG and not metafile:
            self.assertEqual(image.mode, "RGB")
        elif bits < 24:
            if not metafile:
                self.assertIn(image.mode, ("P", "L", "1"))
            self.assertLessEqual(len(distinct(decoded)), 1 << bits)
            if grey or bits == 1:
                self.assertTrue(all(r == g == b for r, g, b in distinct(decoded)))

        if fmt not in (WMF, EMF, GIF):
            got = image.info.get("dpi")
            self.assertIsNotNone(got, f"no resolution in {out}")
            self.assertAlmostEqual(got[0], dpi[0], delta=0.6)
            self.assertAlmostEqual(got[1], dpi[1], delta=0.6)

        lossy = fmt == JPG or (fmt == TIFF and compression == JPEG and
                               (bits == 24 or (bits == 8 and grey)))
        exact = None if lossy else expected_pixels(rows, bits, grey)
        if lossy:
            # Flat saturated blocks lose some colour to chroma subsampling at their edges.
            self.assertLess(mean_error(decoded, target), 20 if page_name == "few" else 8)
        elif exact is not None:
            self.assertEqual(decoded, exact)
        else:
            limit = {1: 12, 4: 8 if grey else 14, 8: 4}[bits]
            self.assertLess(block_error(decoded, target), limit)

        independent = self.validate(fmt, out)
        if independent is not None:
            self.assertEqual(independent, decoded)
        if exact is not None and fmt in (BMP, PNG, GIF, PCX) or (fmt == TIFF and bits == 24
                                                                  and not lossy):
            self.assertEqual(self.ffmpeg_pixels(out, w, h), decoded)
        if fmt == TIFF:
            with Image.open(out) as im:
                name = im.info.get("compression")
            want = self.tiff_compression(compression, bits, grey)
            self.assertEqual(name, want)

    @staticmethod
    def tiff_compression(code, bits, grey):
        jpeg_ok = bits == 24 or (bits == 8 and grey)
        return {NONE: "raw", LZW: "tiff_lzw", PACKBITS: "packbits", RLE: "packbits",
                JPEG: "jpeg" if jpeg_ok else "tiff_lzw",
                G4: "group4" if bits == 1 else "tiff_lzw",
                G3: "group3" if bits == 1 else "tiff_lzw"}[code]


class EveryDepth:
    """The formats that take every depth, with the compressions that mean something to them: each
    at every depth on every page. The classes below share the cases out in groups of about the
    same cost, so that the groups run side by side."""

    cases = ()

    def test_lossless_formats_every_depth(self):
        for fmt, compression in self.cases:
            for bits, grey in DEPTHS:
                for page_name in PAGES:
                    with self.subTest(fmt=fmt, compression=compression, bits=bits, grey=grey,
                                      page=page_name):
                        self.check_output(fmt, compression, bits, grey, page_name, (150, 150))


class BmpEveryDepth(EveryDepth, RoundTrip):
    cases = [(BMP, NONE)]


class BmpRleEveryDepth(EveryDepth, RoundTrip):
    cases = [(BMP, RLE)]


class PngEveryDepth(EveryDepth, RoundTrip):
    cases = [(PNG, NONE)]


class PcxEveryDepth(EveryDepth, RoundTrip):
    cases = [(PCX, RLE)]


class MetafileEveryDepth(EveryDepth, RoundTrip):
    cases = [(WMF, NONE), (EMF, NONE)]


class TiffEveryDepth(EveryDepth, RoundTrip):
    cases = [(TIFF, NONE), (TIFF, LZW)]


class TiffPackBitsEveryDepth(EveryDepth, RoundTrip):
    cases = [(TIFF, PACKBITS), (TIFF, RLE)]


class TiffFaxAndJpegEveryDepth(EveryDepth, RoundTrip):
    cases = [(TIFF, G4), (TIFF, G3), (TIFF, JPEG)]


class FormatRoundTrip(RoundTrip):
    """The formats at the depths and resolutions that mean something particular to them."""

    def test_gif_every_palette_depth(self):
        for bits, grey in DEPTHS[:-1]:
            for page_name in PAGES:
                with self.subTest(bits=bits, grey=grey, page=page_name):
                    self.check_output(GIF, NONE, bits, grey, page_name, (96, 96))

    def test_jpeg_colour_and_grey(self):
        for bits, grey in ((24, False), (8, True)):
            for page_name in PAGES:
                with self.subTest(bits=bits, grey=grey, page=page_name):
                    self.check_output(JPG, NONE, bits, grey, page_name, (300, 300))

    def test_resolution_kept_unequal(self):
        for fmt in (BMP, PNG, JPG, TIFF, PCX):
            with self.subTest(fmt=fmt):
                self.check_output(fmt, NONE, 24, False, "photo", (200, 100))

    def test_jpeg_quality_changes_size(self):
        sizes = []
        for quality in (10, 95):
            out = self.path(f"q{quality}.jpg")
            self.assertEqual(self.job([self.pages["photo"]],
                                      [(FORMAT, JPG), (QUALITY, quality)], output=out), 1)
            sizes.append(os.path.getsize(out))
        self.assertLess(sizes[0], sizes[1])

    def test_pages_in_other_bmp_layouts(self):
        rows = PAGES["few"]
        for name, blob in (("top-down", bmp_bytes(rows, top_down=True)),
                           ("v4", bmp_bytes(rows, header_size=108)),
                           ("v5", bmp_bytes(rows, header_size=124))):
            with self.subTest(layout=name):
                page = self.path(f"page-{name}.bmp")
                with open(page, "wb") as f:
                    f.write(blob)
                out = self.path(f"{name}.png")
                self.assertEqual(self.job([page], [(FORMAT, PNG)], output=out), 1)
                with Image.open(out) as im:
                    self.assertEqual(pixels_of(im), rows)

    def test_metafile_frame_is_physical_size(self):
        out = self.path("frame.wmf")
        self.assertEqual(self.job([self.pages["photo"]], [(FORMAT, WMF), (X_DPI, 120),
                                                          (Y_DPI, 120)], output=out), 1)
        with Image.open(out) as im:
            self.assertEqual(im.info.get("wmf_bbox"), (0, 0, 64, 48))
        with open(out, "rb") as f:
            self.assertEqual(struct.unpack_from("<H", f.read(22), 14)[0], 120)  # units per inch
        out = self.path("frame.emf")
        self.assertEqual(self.job([self.pages["photo"]], [(FORMAT, EMF), (X_DPI, 120),
                                                          (Y_DPI, 120)], output=out), 1)
        with open(out, "rb") as f:
            head = f.read(108)
        frame = struct.unpack_from("<4i", head, 24)
        self.assertEqual(frame, (0, 0, round(64 * 2540 / 120) - 1, round(48 * 2540 / 120) - 1))
        self.assertEqual(struct.unpack_from("<I", head, 48)[0], os.path.getsize(out))


class LargePages(Library):
    """Pages of many strips and rows, made and checked with Pillow's own codecs."""

    def make_page(self, w, h):
        page = Image.linear_gradient("L").resize((w, h)).convert("RGB")
        red = Image.linear_gradient("L").rotate(90).resize((w, h))
        page = Image.merge("RGB", (red, page.getchannel(1), Image.new("L", (w, h), 90)))
        for y in range(0, h, 37):
            page.paste((0, 0, 0), (20, y, w - 20, y + 5))
        path = self.path(f"page-large-{w}x{h}.bmp")
        page.save(path, "BMP")
        return page, path

    def test_strips_and_long_rows(self):
        source, page = self.make_page(2100, 1300)
        grey = source.convert("L")
        for fmt, compression, bits, variant in (
                (TIFF, LZW, 24, False), (TIFF, PACKBITS, 24, False), (TIFF, NONE, 8, True),
                (TIFF, LZW, 8, True), (TIFF, JPEG, 24, False), (TIFF, JPEG, 8, True),
                (TIFF, G4, 1, False), (TIFF, G3, 1, False), (TIFF, LZW, 4, False),
                (PNG, NONE, 24, False), (PNG, NONE, 8, False), (BMP, RLE, 8, False),
                (BMP, RLE, 4, False), (PCX, RLE, 24, False), (GIF, NONE, 8, False),
                (JPG, NONE, 24, False)):
            with self.subTest(fmt=fmt, compression=compression, bits=bits, grey=variant):
                out = self.path(f"large-{compression}-{bits}.{EXTENSION[fmt]}")
                options = [(FORMAT, fmt), (COMPRESSION, compression), (QUALITY, 85)]
                self.assertEqual(self.job([page], options + bits_options(bits, variant),
                                          output=out), 1)
                if fmt == TIFF:
                    done = run(["tiffinfo", "-D", out])
                    self.assertEqual(done.returncode, 0, done.stderr[-300:])
                with Image.open(out) as im:
                    im.load()
                    self.assertEqual(im.size, source.size)
                    if bits == 24 and compression != JPEG and fmt != JPG:
                        self.assertEqual(im.convert("RGB").tobytes(), source.tobytes())
                    elif bits == 8 and variant and compression != JPEG:
                        self.assertEqual(im.convert("L").tobytes(), grey.tobytes())
                    else:
                        # Lossy or dithered: seen from a distance (8x8 box means), the page.
                        target = grey if (variant or bits == 1) else source
                        small = (source.size[0] // 8, source.size[1] // 8)
                        got = im.convert(target.mode).resize(small, Image.BOX)
                        want = target.resize(small, Image.BOX)
                        histogram = ImageChops.difference(got, want).histogram()
                        total = sum(i % 256 * n for i, n in enumerate(histogram))
                        mean = total / (small[0] * small[1] * len(target.mode))
                        self.assertLess(mean, {1: 6, 4: 6, 8: 3, 24: 3}[bits])


class MultiPage(Library):
    def test_pages_in_order(self):
        require_tool(self, "tiffinfo")
        order = ["text", "photo", "few", "text"]
        for compression, bits, grey in ((LZW, 24, False), (G4, 1, False), (JPEG, 8, True),
                                        (PACKBITS, 4, False)):
            with self.subTest(compression=compression, bits=bits):
                out = self.path(f"doc-{compression}.tif")
                options = [(MULTIPAGE, 1), (FORMAT, TIFF), (COMPRESSION, compression)]
                options += bits_options(bits, grey)
                self.assertEqual(self.job([self.pages[n] for n in order], options,
                                          multipage_output=out), 1)
                done = run(["tiffinfo", "-D", out])
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(done.stdout.count(b"TIFF Directory"), len(order))
                with Image.open(out) as im:
                    self.assertEqual(im.n_frames, len(order))
                    for index, name in enumerate(order):
                        im.seek(index)
                        rows = PAGES[name]
                        self.assertEqual(im.size, (len(rows[0]), len(rows)))
                        if compression == LZW:
                            self.assertEqual(pixels_of(im), rows)

    def test_one_page_job_writes_its_first_page(self):
        out = self.path("first.png")
        self.assertEqual(self.job([self.pages["few"], self.pages["photo"]], [(FORMAT, PNG)],
                                  output=out), 1)
        with Image.open(out) as im:
            self.assertEqual(pixels_of(im), PAGES["few"])


class Failures(Library):
    def test_failed_saves_answer_0_and_leave_nothing(self):
        truncated = self.path("page-truncated.bmp")
        with open(self.pages["photo"], "rb") as f:
            blob = f.read()
        with open(truncated, "wb") as f:
            f.write(blob[:len(blob) - 100])
        not_bmp = self.path("page-garbage.bmp")
        with open(not_bmp, "wb") as f:
            f.write(b"GIF89a" + b"\0" * 200)
        folder_page = self.path("page-folder.bmp")
        os.mkdir(folder_page)
        cases = [
            ("truncated page", [truncated], self.path("a.png")),
            ("not a BMP", [not_bmp], self.path("a.png")),
            ("page is a folder", [folder_page], self.path("a.png")),
            ("missing page", [self.path("page-absent.bmp")], self.path("a.png")),
            ("no page", [], self.path("a.png")),
            ("no output name", [self.pages["text"]], None),
            ("folder under a file", [self.pages["text"]], "/etc/passwd/x.png"),
            ("missing folder", [self.pages["text"]], self.path("absent/x.png")),
        ]
        for name, pages, out in cases:
            for fmt in (PNG, TIFF, BMP, JPG):
                with self.subTest(case=name, fmt=fmt):
                    if out is not None:
                        out = os.path.splitext(out)[0] + "." + EXTENSION[fmt]
                    self.assertEqual(self.job(pages, [(FORMAT, fmt)], output=out), 0)
                    if out is not None:
                        self.assertFalse(os.path.exists(out))
                    self.assertEqual(self.leftovers(), [])

    def test_replacing_an_existing_file(self):
        out = self.path("replace.png")
        with open(out, "wb") as f:
            f.write(b"old contents")
        truncated = self.path("page-short.bmp")
        with open(self.pages["few"], "rb") as f:
            blob = f.read()
        with open(truncated, "wb") as f:
            f.write(blob[:60])
        self.assertEqual(self.job([truncated], [(FORMAT, PNG)], output=out), 0)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), b"old contents")
        self.assertEqual(self.job([self.pages["few"]], [(FORMAT, PNG)], output=out), 1)
        with Image.open(out) as im:
            self.assertEqual(pixels_of(im), PAGES["few"])
        self.assertEqual(self.leftovers(), ["replace.png"])

    def test_disk_full_leaves_nothing(self):
        # A file size limit stands in for a full disk: writes past it fail (EFBIG). 64 bytes is
        # less than any of these files (the photo page compresses to about 200 bytes as PNG).
        code = (
            "import ctypes, resource, signal, sys\n"
            "signal.signal(signal.SIGXFSZ, signal.SIG_IGN)\n"
            "resource.setrlimit(resource.RLIMIT_FSIZE, (64, 64))\n"
            f"lib = ctypes.CDLL({LIBRARY!r})\n"
            "results = []\n"
            "for fmt, name in ((1, 'full.bmp'), (7, 'full.tif'), (5, 'full.png'), (8, 'full.pcx')):\n"
            "    j = lib.img_create()\n"
            f"    lib.img_set_option(j, 1, ({self.root!r} + '/' + name).encode(), 0, 0)\n"
            "    lib.img_set_option(j, 5, None, fmt, 0)\n"
            "    lib.img_set_option(j, 10, None, 0, 0)\n"
            f"    lib.img_add_page(j, {self.pages['photo']!r}.encode())\n"
            "    results.append(lib.img_save(j))\n"
            "print(results)\n")
        done = run([sys.executable, "-c", code])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout.strip(), b"[0, 0, 0, 0]")
        self.assertEqual(self.leftovers(), [])

    def test_failed_save_prints_one_line(self):
        code = (
            "import ctypes, sys\n"
            f"lib = ctypes.CDLL({LIBRARY!r})\n"
            "j = lib.img_create()\n"
            "lib.img_set_option(j, 1, b'/etc/passwd/x.png', 0, 0)\n"
            "lib.img_set_option(j, 5, None, 5, 0)\n"
            f"lib.img_add_page(j, {self.pages['text']!r}.encode())\n"
            "lib.img_set_option(j, 99, None, 1, 0)\n"
            "sys.exit(lib.img_save(j))\n")
        done = run([sys.executable, "-c", code])
        self.assertEqual(done.returncode, 0)
        self.assertEqual(done.stdout, b"")
        lines = done.stderr.decode().splitlines()
        self.assertEqual(len(lines), 1, lines)
        self.assertIn("/etc/passwd/x.png", lines[0])


if __name__ == "__main__":
    unittest.main()
