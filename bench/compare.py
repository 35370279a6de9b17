#!/usr/bin/python3
"""Benchmark: pagorax against peer XPS converters on real documents.

Runs each converter over the same documents at the same resolution and output type and reports
wall time, CPU time, peak memory and output bytes. Not part of the test suite.

    bench/compare.py [--pagorax PATH] [--dpi 150] [--type png] [--limit N] [DOCUMENT_OR_FOLDER ...]

Peers (Debian packages, installed by bench/install-peers): mutool draw (MuPDF) and xpstopng /
xpstojpeg (libgxps). A peer that is not installed is skipped.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
DEFAULT_CORPUS = os.path.normpath(os.path.join(SOURCE, "..", "shared", "corpus", "dev"))


def documents(paths, limit):
    found = []
    for path in paths:
        if os.path.isdir(path):
            found += sorted(os.path.join(path, n) for n in os.listdir(path)
                            if n.lower().endswith(".xps"))
        else:
            found.append(path)
    return found[:limit] if limit else found


def measure(argv, cwd):
    """Runs one command; answers (seconds, cpu seconds, peak kB, return code)."""
    start = time.perf_counter()
    process = subprocess.Popen(argv, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    seconds = time.perf_counter() - start
    return seconds, usage.ru_utime + usage.ru_stime, usage.ru_maxrss, os.waitstatus_to_exitcode(status)


def folder_bytes(folder):
    total = 0
    for base, _, files in os.walk(folder):
        total += sum(os.path.getsize(os.path.join(base, f)) for f in files)
    return total


def converters(args):
    kind = args.type.lower()
    table = {
        "pagorax": lambda doc, out: [args.pagorax, "-i", doc, "-o", out, "-t", kind,
                                     "-x", str(args.dpi), "-y", str(args.dpi), "-g", "off", "-w"],
    }
    if shutil.which("mutool"):
        table["mutool draw"] = lambda doc, out: [
            "mutool", "draw", "-q", "-r", str(args.dpi), "-o",
            os.path.join(out, "page_%04d." + ("png" if kind == "png" else "pnm")), doc]
    if kind == "png" and shutil.which("xpstopng"):
        table["xpstopng"] = lambda doc, out: ["xpstopng", "-r", str(args.dpi), doc,
                                              os.path.join(out, "page")]
    if kind == "jpg" and shutil.which("xpstojpeg"):
        table["xpstojpeg"] = lambda doc, out: ["xpstojpeg", "-r", str(args.dpi), doc,
                                               os.path.join(out, "page")]
    return table


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pagorax", default=os.path.join(SOURCE, "build", "dev", "stage", "pagorax"))
    parser.add_argument("--dpi", type=int, default=150)
    parser.add_argument("--type", default="png")
    parser.add_argument("--limit", type=int, default=0)
    parser.add_argument("inputs", nargs="*", default=[DEFAULT_CORPUS])
    args = parser.parse_args()

    docs = documents(args.inputs, args.limit)
    if not docs:
        sys.exit("no documents")
    print(f"{len(docs)} documents, {args.dpi} dpi, {args.type}")
    print(f"{'converter':14} {'wall s':>8} {'cpu s':>8} {'peak MB':>8} {'out MB':>8} {'failed':>6}")
    for name, command in converters(args).items():
        wall = cpu = 0.0
        peak = failed = 0
        size = 0
        for doc in docs:
            out = tempfile.mkdtemp(prefix="pagorax-bench.")
            try:
                seconds, cpu_seconds, kb, code = measure(command(doc, out), out)
                wall += seconds
                cpu += cpu_seconds
                peak = max(peak, kb)
                failed += code != 0 or not os.listdir(out)
                size += folder_bytes(out)
            finally:
                shutil.rmtree(out, ignore_errors=True)
        print(f"{name:14} {wall:8.2f} {cpu:8.2f} {peak / 1024:8.1f} {size / 1e6:8.1f} {failed:6d}")


if __name__ == "__main__":
    main()
