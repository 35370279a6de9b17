#!/usr/bin/python3
"""Benchmark: pagorax against peer XPS converters on the same documents.

pagorax converts the whole document folder in one run (-i FOLDER -o OUT -t FMT -w -g off); each peer
converts one document per process, eight processes at a time, longest documents first. For every
output format the table gives documents, pages written, wall seconds, pages/s, CPU seconds (user +
system of the whole process tree) and the system part of them, peak resident memory of the tree
(sum over its processes, sampled every 20 ms), peak scratch bytes (below a fresh TMPDIR per run)
and pages/s relative to the fastest peer. A peer that does not convert every document whole gets a
second comparison on the documents it does convert whole: pagorax and that peer run again on just
those. With --baseline, a second pagorax build runs beside each pagorax run, and a column gives
pages/s of the new build over the baseline's.

    bench/install-peers                        # peers and the chart library (Debian packages)
    bench/compare.py                           # dev set at 150 dpi with peers, then the 600 dpi set
    bench/compare.py --formats png,jpg --dpi 300 --sets dev
    bench/compare.py --documents LIST          # LIST: one document path a line, '#' comments
    bench/compare.py --baseline OLD/build/dev/stage/pagorax --cpus 0,1 --limit 10

Run it with Debian's /usr/bin/python3, which finds python3-matplotlib for the chart.
Not part of the test suite.
"""

import argparse
import csv
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import textwrap
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)


def default_corpus():
    """Answers the nearest shared/corpus beside the source tree or one of its parents."""
    folder = SOURCE
    while True:
        candidate = os.path.join(os.path.dirname(folder), "shared", "corpus")
        if os.path.isfile(os.path.join(candidate, "MANIFEST.tsv")) or folder == "/":
            return candidate
        folder = os.path.dirname(folder)


SAMPLE_SECONDS = 0.02

# Ten documents of the dev set for the 600 dpi run, chosen to span the work a page can take: a bare
# path page, alpha bitmaps, dense vector art, gradients, a JPEG XR image, a 2 MB page of TIFF and
# palette images in scRGB, a 2.7 MB landscape page of photos, and three multi-page documents (6
# pages with opacity masks, 11 pages of image fills, 14 pages of embedded fonts). 38 pages in all:
# at 600 dpi (16 times the pixels of 150 dpi) that keeps the run to a few minutes.
SET_600DPI = [
    "wpftest-PrintingDrt.xps",
    "mssample-wpf-BitmapsWithAlpha.xps",
    "ghostpdl-xps-tools-tiger.xps",
    "mssample-handcrafted-RadialGradientBrush.xps",
    "mssample-wpf-WMPhotoImage_RGBText.xps",
    "wdksample-qualitylogic-mb04.xps",
    "mssample-showcase-XPS_and_Enterprises.xps",
    "mssample-office2007-Tables.xps",
    "mssample-office2007-Powerpoint_Drawing_Fills_Texture.xps",
    "mssample-mxdw-TypeSamples.xps",
]

# Output formats: the pagorax options and the file type the peers write.
FORMATS = {
    "png": {"title": "PNG", "pagorax": ["-t", "png"]},
    "tiff-lzw": {"title": "TIFF LZW", "pagorax": ["-t", "tiff", "-c", "lzw"]},
    "tiff-jpeg": {"title": "TIFF JPEG", "pagorax": ["-t", "tiff"]},
    "jpg": {"title": "JPG", "pagorax": ["-t", "jpg"]},
}

# Peers write JPEG at pagorax's default quality and LZW with the horizontal predictor it uses.
# MuPDF's mutool draw writes PNG itself; for TIFF and JPG it writes PPM pages into scratch that a
# Debian codec tool encodes (ppm2tiff from libtiff-tools, cjpeg from libjpeg-turbo-progs).
ENCODE_PPM = {
    "tiff-lzw": ("ppm2tiff", 'ppm2tiff -c lzw:2 "$f" "$out/${name%.ppm}.tif"'),
    "tiff-jpeg": ("ppm2tiff", 'ppm2tiff -c jpeg:75 "$f" "$out/${name%.ppm}.tif"'),
    "jpg": ("cjpeg", 'cjpeg -quality 75 -outfile "$out/${name%.ppm}.jpg" "$f"'),
}
MUTOOL_THEN_ENCODE = """set -e
doc=$1 out=$2 dpi=$3
scratch=$(mktemp -d "${TMPDIR:-/tmp}/peer.XXXXXX")
mutool draw -q -c rgb -r "$dpi" -F pnm -o "$scratch/page_%04d.ppm" "$doc"
for f in "$scratch"/page_*.ppm; do
    [ -e "$f" ] || continue
    name=${f##*/}
    ENCODE
    rm "$f"
done
rmdir "$scratch"
"""


def peers(fmt):
    """Answers [(name, argv builder)] of the installed peers for a format, and notes on the rest."""
    found, notes = [], []

    def need(tools, name):
        missing = [t for t in tools if not shutil.which(t)]
        if missing:
            notes.append(f"{name} skipped: {', '.join(missing)} not installed "
                         "(bench/install-peers)")
        return not missing

    if fmt == "png":
        if need(["mutool"], "mutool draw"):
            found.append(("mutool draw", lambda doc, out, dpi: [
                "mutool", "draw", "-q", "-r", str(dpi), "-o", os.path.join(out, "page_%04d.png"),
                doc]))
        if need(["xpstopng"], "xpstopng"):
            found.append(("xpstopng", lambda doc, out, dpi: [
                "xpstopng", "-r", str(dpi), doc, os.path.join(out, "page")]))
    else:
        tool, encode = ENCODE_PPM[fmt]
        name = f"mutool draw + {tool}"
        if need(["mutool", tool], name):
            script = MUTOOL_THEN_ENCODE.replace("ENCODE", encode)
            found.append((name, lambda doc, out, dpi, script=script: [
                "sh", "-c", script, "sh", doc, out, str(dpi)]))
    if fmt == "jpg" and need(["xpstojpeg"], "xpstojpeg"):
        found.append(("xpstojpeg", lambda doc, out, dpi: [
            "xpstojpeg", "-r", str(dpi), doc, os.path.join(out, "page")]))
    return found, notes


def manifest(corpus):
    """Answers {document path: row} of the corpus manifest (empty when there is none)."""
    path = os.path.join(corpus, "MANIFEST.tsv")
    if not os.path.isfile(path):
        return {}
    with open(path, newline="", encoding="utf-8") as f:
        rows = csv.DictReader(f, delimiter="\t", quoting=csv.QUOTE_NONE)
        return {os.path.realpath(os.path.join(corpus, r["set"], r["file"])): r for r in rows}


def dev_set(rows):
    return sorted(p for p, r in rows.items()
                  if r["set"] == "dev" and r["malformed"] == "no" and p.lower().endswith(".xps"))


def listed(path):
    base = os.path.dirname(os.path.abspath(path))
    with open(path, encoding="utf-8") as f:
        lines = [line.split("#", 1)[0].strip() for line in f]
    return [os.path.join(base, line) for line in lines if line]


class Document:
    def __init__(self, path, rows):
        self.path = os.path.abspath(path)
        self.bytes = os.path.getsize(self.path)
        row = rows.get(os.path.realpath(self.path))
        self.pages = int(row["pages"]) if row and row["pages"].isdigit() else None


def prepare(paths, rows):
    """Answers the documents, longest first (manifest page count, then file size), and notes."""
    docs, notes = [], []
    for path in paths:
        if not os.path.isfile(path):
            notes.append(f"{path}: no such file, left out")
        elif not path.lower().endswith(".xps"):
            notes.append(f"{path}: pagorax takes only .xps files from a folder, left out")
        else:
            docs.append(Document(path, rows))
    docs.sort(key=lambda d: (d.pages or 0, d.bytes), reverse=True)
    return docs, notes


def link_folder(docs, folder):
    """Fills folder with one symbolic link per document; answers the link paths in order."""
    os.makedirs(folder)
    links = []
    for index, doc in enumerate(docs):
        name = os.path.basename(doc.path)
        if os.path.lexists(os.path.join(folder, name)):
            name = f"{index:04d}-{name}"
        link = os.path.join(folder, name)
        os.symlink(doc.path, link)
        links.append(link)
    return links


def tree_bytes(folder):
    total = 0
    stack = [folder]
    while stack:
        try:
            with os.scandir(stack.pop()) as entries:
                for entry in entries:
                    try:
                        if entry.is_dir(follow_symlinks=False):
                            stack.append(entry.path)
                        else:
                            total += entry.stat(follow_symlinks=False).st_size
                    except OSError:
                        pass  # removed while we looked
        except OSError:
            pass
    return total


def descendants_rss(root):
    """Answers the summed resident bytes of every process below root (root itself excluded)."""
    parent = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat", "rb") as f:
                stat = f.read()
            parent[int(name)] = int(stat[stat.rindex(b")") + 2:].split()[1])
        except (OSError, ValueError):
            pass
    children = {}
    for pid, ppid in parent.items():
        children.setdefault(ppid, []).append(pid)
    total = 0
    stack = list(children.get(root, []))
    while stack:
        pid = stack.pop()
        stack += children.get(pid, [])
        try:
            with open(f"/proc/{pid}/statm", "rb") as f:
                total += int(f.read().split()[1]) * PAGE_BYTES
        except (OSError, ValueError, IndexError):
            pass
    return total


PAGE_BYTES = os.sysconf("SC_PAGE_SIZE")


class Sampler(threading.Thread):
    """Samples the peak memory of this process's children and the bytes below a scratch folder."""

    def __init__(self, scratch):
        super().__init__(daemon=True)
        self.scratch = scratch
        self.peak_rss = 0
        self.peak_scratch = 0
        self.done = threading.Event()

    def run(self):
        me = os.getpid()
        while True:
            self.peak_rss = max(self.peak_rss, descendants_rss(me))
            self.peak_scratch = max(self.peak_scratch, tree_bytes(self.scratch))
            if self.done.wait(SAMPLE_SECONDS):
                return


def run_jobs(jobs, width, env):
    """Runs the argv lists of jobs, at most width at a time, in order; answers their exit codes."""
    running = {}
    codes = [None] * len(jobs)
    pending = list(enumerate(jobs))
    try:
        while pending or running:
            while pending and len(running) < width:
                index, argv = pending.pop(0)
                process = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                running[process.pid] = (index, process)
            pid, status = os.wait()
            index, process = running.pop(pid, (None, None))
            if process is not None:
                process.returncode = os.waitstatus_to_exitcode(status)
                codes[index] = process.returncode
    finally:
        for _, process in running.values():
            process.kill()
            process.wait()
    return codes


def count_files(folder):
    return sum(len(files) for _, _, files in os.walk(folder))


def measure(name, fmt, jobs, width, work, run_index, documents):
    """Runs jobs [(argv, output folder)] with a fresh TMPDIR; answers a result row. The row's
    "outcomes" are (exit code, files written) per job."""
    scratch = os.path.join(work, f"tmp-{run_index}")
    os.makedirs(scratch)
    for _, out in jobs:
        os.makedirs(out, exist_ok=True)
    env = dict(os.environ, TMPDIR=scratch)
    sampler = Sampler(scratch)
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    sampler.start()
    codes = run_jobs([argv for argv, _ in jobs], width, env)
    seconds = time.perf_counter() - start
    sampler.done.set()
    sampler.join()
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    outs = sorted({out for _, out in jobs})
    system = after.ru_stime - before.ru_stime
    row = {
        "format": fmt, "converter": name, "seconds": seconds, "documents": documents,
        "cpu": (after.ru_utime - before.ru_utime) + system, "system": system,
        "rss": sampler.peak_rss, "scratch": sampler.peak_scratch,
        "failed": sum(code != 0 for code in codes),
        "outcomes": [(code, count_files(out)) for code, (_, out) in zip(codes, jobs)],
        "pages": sum(count_files(o) for o in outs), "output": sum(tree_bytes(o) for o in outs),
    }
    for out in outs:
        shutil.rmtree(out, ignore_errors=True)
    shutil.rmtree(scratch, ignore_errors=True)
    return row


def warm(docs):
    """Reads every document once, so that the first run of a set does not also pay for the disk."""
    for doc in docs:
        with open(doc.path, "rb") as f:
            while f.read(1 << 20):
                pass


class Runner:
    """Runs the converters on folders of documents, with the options of the benchmark run."""

    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.counter = 0
        self.notes = []
        # Every converter's command starts with this: taskset when the run is pinned to CPUs.
        self.prefix = ["taskset", "-c", args.cpus] if args.cpus else []
        self.links = {}  # folder: its links, in the order of its documents

    def note(self, text):
        if text not in self.notes:
            self.notes.append(text)
            print(f"  note: {text}", flush=True)

    def folder(self, docs, key):
        """Answers a new folder of links to docs, for pagorax's -i."""
        folder = os.path.join(self.work, f"docs-{key}")
        self.links[folder] = link_folder(docs, folder)
        return folder

    def run(self, name, fmt, dpi, docs, folder, group, build=None, program=None):
        """One row: a pagorax program on the folder, or the peer that build makes the command
        of on each document of it."""
        self.counter += 1
        out = os.path.join(self.work, f"out-{self.counter}")
        if build is None:
            argv = [program, "-i", folder, "-o", out, *FORMATS[fmt]["pagorax"],
                    "-x", str(dpi), "-y", str(dpi), "-w", "-g", "off"]
            batch, width = [(self.prefix + argv, out)], 1
        else:
            outs = [os.path.join(out, f"{i:04d}") for i in range(len(docs))]
            batch = [(self.prefix + build(link, o, dpi), o)
                     for link, o in zip(self.links[folder], outs)]
            width = self.args.jobs
        row = measure(name, fmt, batch, width, self.work, self.counter, len(docs))
        row["group"] = group
        if build is not None:
            row["whole"] = whole(docs, row)
        print(f"  {FORMATS[fmt]['title']:9} {name:22} {len(docs):4d} docs {row['pages']:5d} pages "
              f"{row['seconds']:7.2f} s {rate(row):7.1f} pages/s cpu {row['cpu']:7.2f} s "
              f"(sys {row['system']:6.2f}) rss {row['rss'] / 1e6:7.1f} MB "
              f"scratch {row['scratch'] / 1e6:7.1f} MB failed {row['failed']}", flush=True)
        return row

    def pagorax_rows(self, fmt, dpi, docs, folder, group):
        rows = [self.run("pagorax", fmt, dpi, docs, folder, group, program=self.args.pagorax)]
        if self.args.baseline:
            rows.append(self.run("pagorax (baseline)", fmt, dpi, docs, folder, group,
                                 program=self.args.baseline))
        return rows


def whole(docs, row):
    """Answers the documents a peer's row converted whole: exit code 0 and, where the manifest
    knows the page count, that many pages (otherwise at least one)."""
    return [d for d, (code, pages) in zip(docs, row["outcomes"])
            if code == 0 and (pages == d.pages if d.pages is not None else pages > 0)]


def run_set(runner, key, title, docs, dpi, with_peers):
    expected = total_pages(docs)
    pages = f", {expected} pages" if expected is not None else ""
    cpus = f", on CPUs {runner.args.cpus}" if runner.args.cpus else ""
    section = {"title": f"{title}: {len(docs)} documents{pages}, {dpi} dpi{cpus}", "rows": [],
               "expected": expected, "peers": with_peers}
    print(f"\n{section['title']}", flush=True)
    warm(docs)
    folder = runner.folder(docs, key)
    for fmt in runner.args.formats:
        section["rows"] += runner.pagorax_rows(fmt, dpi, docs, folder, "all")
        if not with_peers:
            continue
        found, missing = peers(fmt)
        for note in missing:
            runner.note(note)
        for name, build in found:
            row = runner.run(name, fmt, dpi, docs, folder, "all", build)
            section["rows"].append(row)
            done = row["whole"]
            if len(done) == len(docs) or not done:
                continue
            # A peer that refuses some documents or draws only part of them has done less work:
            # compare it with pagorax on just the documents it converts whole.
            group = name
            subset = runner.folder(done, f"{key}-{fmt}-{name.replace(' ', '_')}")
            section["rows"] += runner.pagorax_rows(fmt, dpi, done, subset, group)
            section["rows"].append(runner.run(name, fmt, dpi, done, subset, group, build))
    return section


def total_pages(docs):
    return sum(d.pages for d in docs) if all(d.pages is not None for d in docs) else None


def rate(row):
    return row["pages"] / row["seconds"] if row["seconds"] > 0 else 0.0


def is_pagorax(row):
    return row["converter"].startswith("pagorax")


def complete(row):
    """A peer's row converted every one of its documents whole."""
    return len(row["whole"]) == row["documents"]


def best_peer(rows):
    """Answers the highest pages/s of the peers that converted every document of the group whole
    (0 when none did): a peer that refuses some documents has done less work."""
    return max((rate(r) for r in rows if not is_pagorax(r) and complete(r)), default=0.0)


def machine():
    model = "unknown CPU"
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as f:
            model = next(l.split(":", 1)[1].strip() for l in f if l.startswith("model name"))
    except (OSError, StopIteration):
        pass
    memory = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") / 2**30
    return f"{os.cpu_count()} cores ({model}), {memory:.0f} GiB memory"


def markdown(sections, notes, args, load):
    baseline = f" The baseline build is {args.baseline}." if args.baseline else ""
    pinned = (f" Every converter ran on CPUs {args.cpus} only (taskset)." if args.cpus else "")
    lines = [textwrap.fill(f"Machine: {machine()}; load average {load[0]:.1f} at the start, "
                           f"{load[1]:.1f} at the end. Peers convert {args.jobs} documents at a "
                           "time; pagorax converts the whole folder in one run." + pinned
                           + baseline + " Figures from one run.", 100), ""]
    for section in sections:
        lines += [f"### {section['title']}", ""]
        head = ["format", "converter", "documents", "pages", "wall s", "pages/s", "CPU s",
                "sys s", "peak RSS MB", "peak scratch MB", "output MB", "failed"]
        if section["peers"]:
            head.append("vs best peer")
        if args.baseline:
            head.append("new / baseline")
        lines += ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
        keys = dict.fromkeys((r["format"], r["group"]) for r in section["rows"])
        for fmt, group in keys:
            rows = [r for r in section["rows"] if r["format"] == fmt and r["group"] == group]
            best = best_peer(rows)
            old = next((rate(r) for r in rows if r["converter"] == "pagorax (baseline)"), 0.0)
            for r in rows:
                documents = str(r["documents"]) + (f" ({group}'s)" if group != "all" else "")
                cells = [FORMATS[fmt]["title"], r["converter"], documents, str(r["pages"]),
                         f"{r['seconds']:.1f}", f"{rate(r):.1f}", f"{r['cpu']:.1f}",
                         f"{r['system']:.1f}", f"{r['rss'] / 1e6:.0f}",
                         f"{r['scratch'] / 1e6:.0f}", f"{r['output'] / 1e6:.0f}", str(r["failed"])]
                if section["peers"]:
                    if not is_pagorax(r) and not complete(r):
                        cells.append("partial")
                    else:
                        cells.append(f"{rate(r) / best:.2f}" if best else "no peer")
                if args.baseline:
                    cells.append(f"{rate(r) / old:.2f}" if r["converter"] == "pagorax" and old
                                 else "")
                lines.append("| " + " | ".join(cells) + " |")
        lines.append("")
    legend = (
        "pages: image files written (one per page); failed: peer processes that exited with an "
        "error (pagorax always exits 0: compare its pages with the set's). vs best peer: pages/s "
        "over that of the fastest peer that converted every document of the rows' documents "
        "whole; a peer that did not is marked partial and compared again on just the documents it "
        "converts whole, in the rows whose documents read (NAME's). CPU: user + system of every "
        "process of the run, sys: the system part; peak RSS: the largest sum of resident memory "
        "over the run's processes (shared pages count once per process); scratch: bytes below "
        "the run's TMPDIR.")
    if args.baseline:
        legend += " new / baseline: pages/s of pagorax over that of the baseline build."
    lines.append(textwrap.fill(legend, 100))
    if notes:
        lines.append("")
    lines += [textwrap.fill(f"- {n}", 100, subsequent_indent="  ") for n in notes]
    return "\n".join(lines) + "\n"


def chart(sections, path):
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        return "chart skipped: matplotlib not found (python3-matplotlib, run with /usr/bin/python3)"

    def label(row):
        return row["converter"] + (f" ({row['group']}'s documents)" if row["group"] != "all"
                                   else "")

    fig, axes = plt.subplots(len(sections), 1, figsize=(12, 4 * len(sections)), squeeze=False)
    names = list(dict.fromkeys(label(r) for s in sections for r in s["rows"]))
    colours = {name: f"C{i % 10}" for i, name in enumerate(names)}
    for axis, section in zip(axes[:, 0], sections):
        formats = list(dict.fromkeys(r["format"] for r in section["rows"]))
        widest = max(sum(r["format"] == f for r in section["rows"]) for f in formats)
        width = 0.8 / widest
        labelled = set()
        for j, fmt in enumerate(formats):
            rows = [r for r in section["rows"] if r["format"] == fmt]
            for i, r in enumerate(rows):
                name = label(r)
                bars = axis.bar(j + width * (i - (len(rows) - 1) / 2), rate(r), width,
                                color=colours[name], label=None if name in labelled else name)
                labelled.add(name)
                axis.bar_label(bars, fmt="%.1f", fontsize=7)
        axis.set_xticks(range(len(formats)), [FORMATS[f]["title"] for f in formats])
        axis.set_ylabel("pages/s")
        axis.set_title(section["title"])
        axis.margins(y=0.12)
        axis.legend(fontsize=8, loc="upper left", bbox_to_anchor=(1.01, 1.0))
    fig.tight_layout()
    fig.savefig(path, dpi=100)
    plt.close(fig)
    return None


def cpu_list(text):
    """Answers the CPU numbers of a taskset list such as 0,1 or 0-3,6 (None when malformed)."""
    cpus = set()
    try:
        for part in text.split(","):
            first, _, last = part.partition("-")
            cpus.update(range(int(first), int(last or first) + 1))
    except ValueError:
        return None
    return sorted(cpus) or None


def spread(paths, limit):
    """Answers at most limit of the paths, evenly spaced over them in name order."""
    paths = sorted(paths)
    if not limit or limit >= len(paths):
        return paths
    return [paths[i * len(paths) // limit] for i in range(limit)]


def program(parser, path, option):
    if not (os.path.isfile(path) and os.access(path, os.X_OK)):
        parser.exit(1, f"pagorax not found at {path}: build it (cmake --preset dev && cmake "
                    f"--build --preset dev) or name it with {option}\n")
    return os.path.abspath(path)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--pagorax",
                        default=os.path.join(SOURCE, "build", "dev", "stage", "pagorax"),
                        help="the program (default: build/dev/stage/pagorax)")
    parser.add_argument("--baseline", metavar="PATH",
                        help="a second pagorax (an older build) run beside each pagorax run")
    parser.add_argument("--corpus", default=default_corpus(),
                        help="corpus folder with MANIFEST.tsv (default: the nearest "
                        "../shared/corpus)")
    parser.add_argument("--documents", metavar="LIST",
                        help="document list (one path a line) in place of the dev set")
    parser.add_argument("--sets", default="dev,600dpi",
                        help="comma list of: dev (with peers, at --dpi), 600dpi (pagorax alone)")
    parser.add_argument("--formats", default=",".join(FORMATS),
                        help=f"comma list of: {', '.join(FORMATS)}")
    parser.add_argument("--dpi", type=int, default=150, help="resolution of the dev set run")
    parser.add_argument("--cpus", metavar="LIST",
                        help="run every converter on these CPUs only (taskset -c LIST, e.g. 0,1)")
    parser.add_argument("--jobs", type=int, default=None,
                        help="peer processes at a time (default: 8, or the --cpus count)")
    parser.add_argument("--limit", type=int, default=0, metavar="N",
                        help="at most N documents of each set, evenly spaced in name order")
    parser.add_argument("--results", default=os.path.join(HERE, "results.md"),
                        help="markdown table (default: bench/results.md)")
    parser.add_argument("--chart", default=None,
                        help="PNG bar chart of pages/s (default: the results path with .png)")
    args = parser.parse_args()

    args.formats = [f.strip().lower() for f in args.formats.split(",") if f.strip()]
    sets = [s.strip().lower() for s in args.sets.split(",") if s.strip()]
    bad = ([f for f in args.formats if f not in FORMATS]
           + [s for s in sets if s not in ("dev", "600dpi")])
    if bad or not args.formats or not sets:
        parser.error(f"unknown format or set: {', '.join(bad) or 'none given'}")
    cpus = None
    if args.cpus:
        cpus = cpu_list(args.cpus)
        if cpus is None:
            parser.error(f"--cpus: not a CPU list: {args.cpus}")
        if not shutil.which("taskset"):
            parser.error("--cpus needs taskset (util-linux)")
    if args.jobs is None:
        args.jobs = len(cpus) if cpus else 8
    if args.jobs < 1 or not 72 <= args.dpi <= 600 or args.limit < 0:
        parser.error("--jobs must be at least 1, --dpi within 72..600, --limit not negative")
    args.pagorax = program(parser, args.pagorax, "--pagorax")
    if args.baseline:
        args.baseline = program(parser, args.baseline, "--baseline")

    rows = manifest(args.corpus)
    chosen = {}
    if "dev" in sets:
        chosen["dev"] = listed(args.documents) if args.documents else dev_set(rows)
    if "600dpi" in sets:
        chosen["600dpi"] = [os.path.join(args.corpus, "dev", n) for n in SET_600DPI]

    sections = []
    load = [os.getloadavg()[0]]
    work = tempfile.mkdtemp(prefix="pagorax-bench.")
    runner = Runner(args, work)
    try:
        for key, paths in chosen.items():
            docs, skipped = prepare(spread(paths, args.limit), rows)
            for note in skipped:
                runner.note(note)
            if not docs:
                sys.exit(f"{key}: no documents (corpus {args.corpus})")
            if key == "dev":
                title = "document list" if args.documents else "dev set, well-formed .xps"
                sections.append(run_set(runner, key, title, docs, args.dpi, True))
            else:
                sections.append(run_set(runner, key, "600 dpi set, pagorax alone", docs, 600,
                                        False))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    notes = runner.notes
    chart_path = args.chart or os.path.splitext(args.results)[0] + ".png"
    problem = chart(sections, chart_path)
    if problem:
        notes.append(problem)
    with open(args.results, "w", encoding="utf-8") as f:
        f.write(markdown(sections, notes, args, load + [os.getloadavg()[0]]))
    print(f"\ntable: {args.results}" + (f"\n{problem}" if problem else f"\nchart: {chart_path}"))


if __name__ == "__main__":
    main()
