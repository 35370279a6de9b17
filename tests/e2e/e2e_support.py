"""Shared helpers of the end-to-end tests: the installed program, a recording opener, temp trees."""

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

    def opened(self, settle=0.3):
        """The paths the opener received (the program does not wait for it, so allow a moment)."""
        time.sleep(settle)
        if not os.path.exists(self.record):
            return []
        with open(self.record) as f:
            return f.read().splitlines()

    def run(self, args, program=PROGRAM, cwd=None, env=None, timeout=600, settle=0.3):
        full_env = dict(os.environ)
        full_env["PATH"] = self.bin + os.pathsep + full_env.get("PATH", "")
        full_env["TMPDIR"] = self.tmp
        if env:
            full_env.update(env)
        completed = subprocess.run([program] + list(args), cwd=cwd or self.root, env=full_env,
                                   capture_output=True, text=True, timeout=timeout)
        return Run(completed, self.opened(settle))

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
