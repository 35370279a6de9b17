"""Shared helpers of the end-to-end tests: the installed program, a recording opener, temp trees."""

import functools
import os
import shutil
import stat
import subprocess
import tempfile
import time
import unittest

PREFIX = os.environ.get("PAGORAX_PREFIX", "")
SOURCE_DIR = os.environ.get("PAGORAX_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))))
BINARY_DIR = os.environ.get("PAGORAX_BINARY_DIR", "")
PROGRAM = os.path.join(PREFIX, "bin", "pagorax")
PROGRAM_DIR = os.path.join(PREFIX, "lib", "pagorax")
FIXTURES = os.path.join(SOURCE_DIR, "tests", "fixtures")
CORPUS = os.path.normpath(os.path.join(SOURCE_DIR, "..", "shared", "corpus"))


def require_tool(test, name):
    """The path of an outside tool; under CI its absence fails the test, elsewhere it skips."""
    path = shutil.which(name)
    if path is None:
        if os.environ.get("CI"):
            test.fail(f"{name} is not installed")
        test.skipTest(f"{name} is not installed")
    return path


class Run:
    def __init__(self, completed, opened):
        self.returncode = completed.returncode
        self.stdout = completed.stdout
        self.stderr = completed.stderr
        self.opened = opened


class Sandbox:
    """A temporary folder with a recording xdg-open first on PATH and TMPDIR inside it."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="pagorax-e2e.")
        self.bin = os.path.join(self.root, "opener-bin")
        self.tmp = os.path.join(self.root, "tmp")
        os.makedirs(self.bin)
        os.makedirs(self.tmp)
        self.record = os.path.join(self.root, "opened.txt")
        opener = os.path.join(self.bin, "xdg-open")
        with open(opener, "w") as f:
            f.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + self.record + "'\n")
        os.chmod(opener, 0o755)

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def opened(self, expected=0, settle=0.3):
        """The paths the opener received. The program does not wait for the opener, so this waits
        until `expected` paths are there (at most ten seconds), then a moment longer, so that an
        unwanted further open has the time to show."""
        deadline = time.monotonic() + 10
        while len(self._recorded()) < expected and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(settle)
        return self._recorded()

    def _recorded(self):
        if not os.path.exists(self.record):
            return []
        with open(self.record) as f:
            return f.read().splitlines()

    def run(self, args, program=PROGRAM, cwd=None, env=None, timeout=600, opens=0):
        full_env = dict(os.environ)
        full_env["PATH"] = self.bin + os.pathsep + full_env.get("PATH", "")
        full_env["TMPDIR"] = self.tmp
        if env:
            full_env.update(env)
        completed = subprocess.run([program] + list(args), cwd=cwd or self.root, env=full_env,
                                   capture_output=True, text=True, timeout=timeout)
        return Run(completed, self.opened(opens))

    def cleanup(self):
        for folder, dirs, _ in os.walk(self.root):
            for d in dirs:
                p = os.path.join(folder, d)
                os.chmod(p, os.stat(p).st_mode | stat.S_IRWXU)
        shutil.rmtree(self.root, ignore_errors=True)


class SandboxTest(unittest.TestCase):
    def setUp(self):
        if not os.path.exists(PROGRAM):
            self.fail(f"the installed program is missing: {PROGRAM}")
        self.box = Sandbox()

    def tearDown(self):
        self.box.cleanup()

    def copy_fixture(self, name, *dest):
        target = self.box.path(*dest) if dest else self.box.path(name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(os.path.join(FIXTURES, name), target)
        return target


# --- Small XPS documents made on the spot -------------------------------------------------------

# Page size of the documents made here, in 1/96 inch: 1 x 1 inch, so 150 dpi gives 150 x 150.
PAGE_UNITS = 96


@functools.cache
def _fixture_writer():
    """The fixtures' generator, whose package writer the documents made here share."""
    import importlib.util
    spec = importlib.util.spec_from_file_location(
        "make_fixtures", os.path.join(FIXTURES, "make_fixtures.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def make_xps(path, pages):
    """Writes an XPS document whose page i holds a black bar at x = 8 * pages[i] units.

    The bar's place tells the pages apart in a decoded image, so tests can check page order.
    """
    fixtures = _fixture_writer()
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    return fixtures.write_package(
        os.path.abspath(path),
        [(PAGE_UNITS, PAGE_UNITS, fixtures.rect(8 * mark, 0, 8, PAGE_UNITS)) for mark in pages])


def bar_position(image_path):
    """The mark of a page made by make_xps, read back from a decoded output image."""
    from PIL import Image
    with Image.open(image_path) as image:
        grey = image.convert("L")
        width, height = grey.size
        row = [grey.getpixel((x, height // 2)) for x in range(width)]
    dark = [x for x, value in enumerate(row) if value < 96]
    if not dark:
        return None
    centre = (dark[0] + dark[-1]) / 2.0
    return round((centre / width * PAGE_UNITS - 4) / 8)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def log_lines(path):
    """The log's lines without their CR LF, the time stamps replaced by STAMP."""
    import re
    text = read_bytes(path).decode("latin-1")
    assert text.endswith("\r\n"), "every log line ends in CR LF"
    lines = text[:-2].split("\r\n")
    stamp = re.compile(r"^\d{4}/\d{2}/\d{2} \d{1,2}:\d{2}:\d{2}$")
    return ["STAMP" if stamp.match(line) else line for line in lines]


def descendants(pid):
    """Pids of every process below `pid`, read from /proc."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False
