"""Whole runs under faults of the run's surroundings: a render service that dies, a signal while
images are under way, a standard error that nobody reads, names held by links or folders, the
longest document names, messages that say which document they are about."""

import os
import signal
import subprocess
import time
import unittest

from e2e_support import PROGRAM, SandboxTest, alive, descendants, log_lines, make_xps


class BatchSandboxTest(SandboxTest):
    def environment(self, env=None):
        full_env = dict(os.environ)
        full_env["PATH"] = self.box.bin + os.pathsep + full_env.get("PATH", "")
        full_env["TMPDIR"] = self.box.tmp
        full_env.update(env or {})
        return full_env

    def start(self, args, env=None, stderr=subprocess.DEVNULL):
        return subprocess.Popen([PROGRAM] + args, cwd=self.box.root, env=self.environment(env),
                                stdout=subprocess.DEVNULL, stderr=stderr)

    def documents(self, count, pages=3, name="in"):
        folder = self.box.path(name)
        for i in range(count):
            make_xps(os.path.join(folder, "d%03d.xps" % i), list(range(1, pages + 1)))
        return folder

    def wait_for_images(self, out, count, process, limit=120):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline and process.poll() is None:
            if os.path.isdir(out) and len([n for n in os.listdir(out)
                                           if not n.startswith(".")]) >= count:
                return
            time.sleep(0.01)

    def wait_for_names(self, out, names, process, limit=120):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline and process.poll() is None:
            if all(os.path.exists(os.path.join(out, name)) for name in names):
                return
            time.sleep(0.01)

    def statuses(self, log):
        return [line for line in log_lines(log) if line.startswith("Status=")]


class RenderServiceDies(BatchSandboxTest):
    def service_of(self, process):
        """The render service: the process below the program named pagorax-service."""
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and process.poll() is None:
            for pid in descendants(process.pid):
                try:
                    with open(f"/proc/{pid}/comm") as f:
                        if f.read().strip() == "pagorax-service" and alive(pid):
                            return pid
                except OSError:
                    continue
            time.sleep(0.01)
        return None

    def test_a_new_service_renders_the_rest_of_the_batch(self):
        for sig in (signal.SIGKILL, signal.SIGTERM):
            with self.subTest(signal=sig):
                folder = self.documents(40, name="in%d" % sig)
                out = self.box.path("out%d" % sig)
                log = self.box.path("run%d.log" % sig)
                errors = self.box.path("stderr%d.txt" % sig)
                with open(errors, "w") as stderr:
                    process = self.start(["-i", folder, "-o", out, "-t", "png", "-x", "300",
                                          "-y", "300", "-s", "-g", log], stderr=stderr)
                    self.wait_for_images(out, 4, process)
                    service = self.service_of(process)
                    self.assertIsNotNone(service, "the service runs mid-batch")
                    os.kill(service, sig)
                    process.wait(timeout=600)
                self.assertEqual(process.returncode, 0)
                # What an undisturbed run gives: every document, every page, under its own name.
                self.assertEqual(self.statuses(log), ["Status=Succeed"] * 40)
                expected = sorted("d%03d_%04d.png" % (d, p) for d in range(40) for p in (1, 2, 3))
                self.assertEqual(sorted(os.listdir(out)), expected)
                self.assertEqual(os.listdir(folder), [])
                self.assertEqual(os.listdir(self.box.tmp), [])
                with open(errors) as f:
                    told = [line for line in f if "rendering service" in line]
                self.assertEqual(len(told), 1, told)
                self.assertIn(folder + "/d0", told[0], "the message names its document")


class SignalWhileImagesAreWritten(BatchSandboxTest):
    def test_every_document_whose_images_are_written_is_logged(self):
        for sig, multipage in ((signal.SIGTERM, False), (signal.SIGINT, True)):
            with self.subTest(signal=sig, multipage=multipage):
                folder = self.documents(30, name="in%d" % sig)
                out = self.box.path("out%d" % sig)
                log = self.box.path("run%d.log" % sig)
                kind = ["-m"] if multipage else ["-t", "png"]
                process = self.start(["-i", folder, "-o", out, "-x", "600", "-y", "600", "-s",
                                      "-g", log] + kind)
                self.wait_for_names(out, ["d000.tif"] if multipage
                                    else ["d000_%04d.png" % p for p in (1, 2, 3)], process)
                process.send_signal(sig)
                process.wait(timeout=120)
                self.assertEqual(process.returncode, -sig)
                names = set(os.listdir(out))
                complete = []
                for d in range(30):
                    wanted = (["d%03d.tif" % d] if multipage
                              else ["d%03d_%04d.png" % (d, p) for p in (1, 2, 3)])
                    if not all(name in names for name in wanted):
                        break
                    complete.append(os.path.join(folder, "d%03d.xps" % d))
                self.assertTrue(complete, "a document was complete before the signal")
                lines = log_lines(log)
                logged = [lines[i][len("Input="):] for i in range(1, len(lines), 3)]
                self.assertEqual(logged, complete)
                self.assertEqual(self.statuses(log), ["Status=Succeed"] * len(complete))
                left = os.listdir(folder)
                for path in complete:
                    self.assertNotIn(os.path.basename(path), left)
                self.assertEqual(len(left) + len(complete), 30)
                self.assertEqual(os.listdir(self.box.tmp), [])


class StandardErrorClosed(BatchSandboxTest):
    def test_messages_nobody_reads_do_not_end_the_batch(self):
        # Folders stand under the images' names: with -w every image fails with a message.
        folder = self.documents(3, pages=2)
        out = self.box.path("out")
        for d in range(3):
            for p in (1, 2):
                os.makedirs(os.path.join(out, "d%03d_%04d.png" % (d, p)))
        log = self.box.path("run.log")
        read, write = os.pipe()
        os.close(read)  # as when `| head` has ended
        try:
            process = self.start(["-i", folder, "-o", out, "-t", "png", "-w", "-g", log],
                                 stderr=write)
        finally:
            os.close(write)
        process.wait(timeout=300)
        self.assertEqual(process.returncode, 0)
        self.assertEqual(self.statuses(log), ["Status=Failed"] * 3)

    def test_a_renderer_message_nobody_reads_does_not_end_the_rendering(self):
        # The first document is no package: the renderer's message about it goes nowhere.
        folder = self.documents(3, pages=2)
        with open(os.path.join(folder, "d000.xps"), "wb") as broken:
            broken.write(b"not a package")
        out = self.box.path("out")
        log = self.box.path("run.log")
        read, write = os.pipe()
        os.close(read)
        try:
            process = self.start(["-i", folder, "-o", out, "-t", "png", "-g", log], stderr=write)
        finally:
            os.close(write)
        process.wait(timeout=300)
        self.assertEqual(process.returncode, 0)
        self.assertEqual(self.statuses(log), ["Status=Failed", "Status=Succeed", "Status=Succeed"])


class NamesHeldByOthers(BatchSandboxTest):
    def test_a_name_held_by_a_link_or_a_folder_goes_to_the_next_number(self):
        cases = [
            ("dangling link", {"d_0001.png": "link"}, "d_0001001.png"),
            ("two dangling links", {"d_0001.png": "link", "d_0001001.png": "link"},
             "d_0001002.png"),
            ("folder", {"d_0001.png": "folder"}, "d_0001001.png"),
        ]
        doc = make_xps(self.box.path("in", "d.xps"), [1, 2])
        for name, planted, taken in cases:
            with self.subTest(name):
                out = self.box.path("out", name.replace(" ", "-"))
                os.makedirs(out)
                target = self.box.path("target-" + name.replace(" ", "-"))
                for entry, kind in planted.items():
                    if kind == "link":
                        os.symlink(target, os.path.join(out, entry))
                    else:
                        os.mkdir(os.path.join(out, entry))
                log = self.box.path(name.replace(" ", "-") + ".log")
                run = self.box.run(["-i", doc, "-o", out, "-t", "png", "-g", log])
                self.assertEqual(self.statuses(log), ["Status=Succeed"])
                self.assertEqual(sorted(os.listdir(out)),
                                 sorted(list(planted) + [taken, "d_0002.png"]))
                self.assertFalse(os.path.exists(target), "nothing is written through a link")
                self.assertEqual(run.stderr, "")

    def test_a_clash_with_another_run_is_resolved_without_a_message(self):
        doc = make_xps(self.box.path("in", "d.xps"), [1, 2, 3])
        out = self.box.path("out")
        errors = [self.box.path("stderr%d.txt" % i) for i in range(8)]
        runs = []
        for i, path in enumerate(errors):
            with open(path, "w") as stderr:
                runs.append(self.start(["-i", doc, "-o", out, "-t", "png",
                                        "-g", self.box.path("run%d.log" % i)], stderr=stderr))
        for run in runs:
            self.assertEqual(run.wait(timeout=600), 0)
        self.assertEqual(len(os.listdir(out)), 24)
        for path in errors:
            with open(path) as f:
                self.assertEqual(f.read(), "")


class LongestNames(BatchSandboxTest):
    def test_a_multipage_file_whose_name_fits_is_written(self):
        # NAME.tif fits in 255 bytes up to 251 characters; the scratch pages must not be longer.
        for length in (247, 251):
            with self.subTest(length=length):
                name = "n" * length
                doc = make_xps(self.box.path("in%d" % length, name + ".xps"), [1, 2])
                out = self.box.path("out%d" % length)
                log = self.box.path("run%d.log" % length)
                run = self.box.run(["-i", doc, "-o", out, "-m", "-g", log])
                self.assertEqual(sorted(os.listdir(out)), [name + ".tif"], run.stderr)
                self.assertEqual(self.statuses(log), ["Status=Succeed"])
                self.assertEqual(os.listdir(self.box.tmp), [])


if __name__ == "__main__":
    unittest.main()
