"""Whole runs under faults: pages that do not come out, parallel against one-at-a-time runs,
signals, killed runs, orphaned workers, an unsafe temporary folder, the longest names."""

import os
import shutil
import signal
import stat
import subprocess
import time
import unittest

from e2e_support import (FIXTURES, PROGRAM, Sandbox, SandboxTest, alive, bar_position,
                         descendants, log_lines, make_xps, read_bytes)


def files_below(folder):
    """Every file below a folder with its bytes, by relative path."""
    found = {}
    for base, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(base, name)
            found[os.path.relpath(path, folder)] = read_bytes(path)
    return found


def scratch_left(box):
    return sorted(os.listdir(box.tmp))


# Only a hung run makes a wait below last this long: each wait ends on what it waits for (images
# written, a run or its workers ended), however slow the machine is.
HANG_SECONDS = 600


def wait_until(test, condition, what, process=None):
    """Returns as soon as condition() holds. Fails when `process` ends without it, or when it has
    not come after HANG_SECONDS."""
    deadline = time.monotonic() + HANG_SECONDS
    while not condition():
        if process is not None and process.poll() is not None and not condition():
            test.fail(f"the run ended before {what}")
        if time.monotonic() > deadline:
            test.fail(f"{what}: not after {HANG_SECONDS} s")
        time.sleep(0.01)


class PagesThatDoNotComeOut(SandboxTest):
    def test_a_lost_page_fails_the_document_and_keeps_the_source(self):
        # Page 2 has bad markup; a worker crash and the watchdog lose a page the same way.
        cases = [("bad_page2.xps", {}),
                 ("report.xps", {"PAGORAX_RENDER_CRASH_PAGE": "2"})]
        for fixture, env in cases:
            with self.subTest(fixture=fixture, env=env):
                doc = self.copy_fixture(fixture, fixture, "b.xps")
                out = self.box.path(fixture, "out")
                log = self.box.path(fixture, "run.log")
                run = self.box.run(["-i", doc, "-o", out, "-t", "png", "-s", "-g", log], env=env)
                self.assertEqual(run.returncode, 0)
                self.assertEqual(sorted(os.listdir(out)), ["b_0001.png", "b_0003.png"])
                self.assertEqual(log_lines(log)[-1], "Status=Failed")
                self.assertTrue(os.path.exists(doc), "the source of a lost page stays")

    def test_longest_names_the_output_allows(self):
        # 246 characters: the page images' names are 255 bytes long, the scratch pages' too.
        name = "n" * 246
        doc = make_xps(self.box.path("in", name + ".xps"), [1, 2])
        for args, expected in ((["-t", "png"], [name + "_0001.png", name + "_0002.png"]),
                               (["-m"], [name + ".tif"])):
            with self.subTest(args=args):
                out = self.box.path("out" + str(len(args)))
                log = self.box.path("run%d.log" % len(args))
                run = self.box.run(["-i", doc, "-o", out, "-g", log] + args)
                self.assertEqual(sorted(os.listdir(out)), expected, run.stderr)
                self.assertEqual(log_lines(log)[-1], "Status=Succeed")


class ParallelAgainstOneAtATime(unittest.TestCase):
    """The same batch, run with every core and with one worker, gives the same files, names, log
    and deletions."""

    def build(self, box):
        """The batch: two documents of one name into one folder, one that does not open, one
        whose worker crashes, one listed twice with -s, and names already taken."""
        inputs = box.path("in")
        make_xps(os.path.join(inputs, "a", "d.xps"), [1, 2, 3])
        make_xps(os.path.join(inputs, "b", "d.xps"), [4, 5])
        make_xps(os.path.join(inputs, "twice.xps"), [6])
        make_xps(os.path.join(inputs, "c", "e.xps"), [7, 8, 9, 10])
        shutil.copyfile(os.path.join(FIXTURES, "not_a_zip.xps"), os.path.join(inputs, "bad.xps"))
        shutil.copyfile(os.path.join(FIXTURES, "report.xps"), os.path.join(inputs, "crash.xps"))
        out = box.path("out")
        os.makedirs(out)
        for taken in ("d_0001.png", "d_0002001.png", "e_0003.png"):
            with open(os.path.join(out, taken), "wb") as f:
                f.write(b"already there")
        args = ["-i", os.path.join(inputs, "a", "d.xps"), "-i", os.path.join(inputs, "b"),
                "-i", os.path.join(inputs, "twice.xps"), "-i", os.path.join(inputs, "bad.xps"),
                "-i", os.path.join(inputs, "twice.xps"), "-i", os.path.join(inputs, "crash.xps"),
                "-i", os.path.join(inputs, "c", "e.xps"), "-o", out, "-t", "png", "-s",
                "-g", box.path("run.log")]
        return args

    def outcome(self, box, workers, extra):
        args = self.build(box)
        env = {"PAGORAX_WORKERS": workers, "PAGORAX_RENDER_CRASH_PAGE": "3"}
        run = box.run(args + extra, env=env)
        self.assertEqual(run.returncode, 0)
        log = [line.replace(box.root, "ROOT") for line in log_lines(box.path("run.log"))]
        sources = sorted(os.path.relpath(os.path.join(b, f), box.path("in"))
                         for b, _, fs in os.walk(box.path("in")) for f in fs)
        return files_below(box.path("out")), log, sources, scratch_left(box)

    def test_same_files_names_log_and_deletions(self):
        for extra in ([], ["-m"], ["-t", "jpg", "-b", "8"]):
            with self.subTest(extra=extra):
                one, many = Sandbox(), Sandbox()
                try:
                    expected = self.outcome(one, "1", extra)
                    got = self.outcome(many, "8", extra)
                finally:
                    one.cleanup()
                    many.cleanup()
                self.assertEqual(sorted(got[0]), sorted(expected[0]))
                self.assertEqual(got[0], expected[0])
                self.assertEqual(got[1], expected[1])
                self.assertEqual(got[2], expected[2])
                self.assertEqual(got[3], [])
                if not extra:
                    # What the one-at-a-time run gives, spelled out once.
                    self.assertIn("d_0001001.png", got[0])
                    self.assertIn("d_0002.png", got[0])
                    self.assertIn("d_0001002.png", got[0])
                    self.assertNotIn("twice.xps", got[2])
                    statuses = [line for line in got[1] if line.startswith("Status=")]
                    # Page 3 crashes its worker in every document that has one.
                    self.assertEqual(statuses, ["Status=Failed", "Status=Succeed",
                                                "Status=Succeed", "Status=Failed",
                                                "Status=Failed", "Status=Failed",
                                                "Status=Failed"])


class Interruptions(SandboxTest):
    def start(self, args, env=None):
        full_env = dict(os.environ)
        full_env["PATH"] = self.box.bin + os.pathsep + full_env.get("PATH", "")
        full_env["TMPDIR"] = self.box.tmp
        full_env.update(env or {})
        return subprocess.Popen([PROGRAM] + args, cwd=self.box.root, env=full_env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def many_documents(self, count, pages=3, name="in"):
        folder = self.box.path(name)
        for i in range(count):
            make_xps(os.path.join(folder, "d%03d.xps" % i), list(range(1, pages + 1)))
        return folder

    def wait_for_images(self, out, count, process):
        def written():
            return os.path.isdir(out) and len(
                [n for n in os.listdir(out) if n.endswith(".png")]) >= count
        wait_until(self, written, f"{count} images written", process)

    def wait_for_workers_to_end(self, workers):
        wait_until(self, lambda: not any(alive(pid) for pid in workers),
                   "the workers ended with their parent")

    def test_signals_clean_up_and_log_the_finished_documents(self):
        from PIL import Image
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sig):
                folder = self.many_documents(40, name="in%d" % sig)
                out = self.box.path("out%d" % sig)
                log = self.box.path("run%d.log" % sig)
                process = self.start(["-i", folder, "-o", out, "-t", "png", "-s", "-x", "600",
                                      "-y", "600", "-g", log])
                self.wait_for_images(out, 6, process)
                process.send_signal(sig)
                process.wait(timeout=HANG_SECONDS)
                self.assertEqual(process.returncode, -sig)
                self.assertEqual(scratch_left(self.box), [])
                names = sorted(os.listdir(out))
                self.assertTrue(names, "some images were written before the signal")
                self.assertEqual([n for n in names if n.startswith(".")], [])
                for name in names:
                    with Image.open(os.path.join(out, name)) as image:
                        image.load()  # a truncated file fails here
                lines = log_lines(log)
                self.assertEqual(lines[0], "STAMP")
                logged = lines[1:]
                self.assertEqual(len(logged) % 3, 0, lines)
                finished = [logged[i][len("Input="):] for i in range(0, len(logged), 3)]
                for i in range(0, len(logged), 3):
                    self.assertEqual(logged[i + 2], "Status=Succeed")
                # Exactly the finished documents' sources are gone; the others stay.
                left = set(os.listdir(folder))
                for path in finished:
                    self.assertNotIn(os.path.basename(path), left)
                self.assertEqual(len(left) + len(finished), 40)
                # Documents cut short while their images were under way keep their sources.
                stems = {n.rsplit("_", 1)[0] for n in names}
                unfinished = stems - {os.path.basename(p)[:-4] for p in finished}
                for stem in unfinished:
                    self.assertIn(stem + ".xps", left)

    def test_a_killed_run_leaves_its_scratch_to_the_next_run(self):
        folder = self.many_documents(20)
        out = self.box.path("out")
        process = self.start(["-i", folder, "-o", out, "-t", "png", "-x", "600", "-y", "600",
                              "-g", "off"])
        self.wait_for_images(out, 3, process)
        workers = descendants(process.pid)
        process.kill()
        process.wait(timeout=HANG_SECONDS)
        self.wait_for_workers_to_end(workers)
        self.assertTrue(scratch_left(self.box), "a killed run cannot clean up")
        # Whatever stands under a final name is complete; nothing half-written is visible.
        from PIL import Image
        names = os.listdir(out)
        self.assertEqual([n for n in names if not n.endswith(".png")], [])
        for name in names:
            with Image.open(os.path.join(out, name)) as image:
                image.load()
        # A folder of another kind stays.
        foreign = os.path.join(self.box.tmp, "zarn.keepme")
        os.mkdir(foreign, 0o755)
        doc = make_xps(self.box.path("one.xps"), [1])
        run = self.box.run(["-i", doc, "-o", self.box.path("out2"), "-g", "off"])
        self.assertEqual(run.returncode, 0)
        self.assertEqual(scratch_left(self.box), ["zarn.keepme"])

    def test_workers_stuck_in_the_renderer_end_with_their_parent(self):
        doc = self.copy_fixture("looping.xps")
        process = self.start(["-i", doc, "-o", self.box.path("out"), "-g", "off"],
                             env={"PAGORAX_RENDER_TIMEOUT": "600"})
        workers = []

        def started():
            workers[:] = descendants(process.pid)
            return len(workers) >= 2
        wait_until(self, started, "the service and a worker started", process)
        process.kill()
        process.wait(timeout=HANG_SECONDS)
        self.wait_for_workers_to_end(workers)


class SharedTemporaryFolder(SandboxTest):
    def test_a_temporary_folder_others_can_write_without_the_sticky_bit_is_refused(self):
        doc = make_xps(self.box.path("one.xps"), [1])
        for mode, refused in ((0o777, True), (0o1777, False), (0o700, False)):
            with self.subTest(mode=oct(mode)):
                tmp = self.box.path("tmp%o" % mode)
                os.mkdir(tmp)
                os.chmod(tmp, mode)
                out = self.box.path("out%o" % mode)
                log = self.box.path("run%o.log" % mode)
                run = self.box.run(["-i", doc, "-i", doc, "-o", out, "-g", log],
                                   env={"TMPDIR": tmp})
                self.assertEqual(run.returncode, 0)
                statuses = log_lines(log)[3::3]
                if refused:
                    self.assertIn(tmp, run.stderr)
                    self.assertEqual(statuses, ["Status=Failed", "Status=Failed"])
                    self.assertEqual(os.listdir(tmp), [])
                    self.assertFalse(os.path.exists(out) and os.listdir(out))
                else:
                    self.assertEqual(statuses, ["Status=Succeed", "Status=Succeed"])
                self.assertEqual(os.listdir(tmp), [])


if __name__ == "__main__":
    unittest.main()
