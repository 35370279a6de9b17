#!/usr/bin/python3
"""Benchmark: pagorax against peer XPS converters on the same documents.

pagorax converts the whole document folder in one run (-i FOLDER -o OUT -t FMT -w -g off); each peer
converts one document per process, eight processes at a time, longest documents first. For every
output format the table gives pages written, wall seconds, pages/s, CPU seconds (user + system of
the whole process tree), peak resident memory of the tree (sum over its processes, sampled every
20 ms), peak scratch bytes (below a fresh TMPDIR per run) and pages/s relative to the fastest peer.

    bench/install-peers                        # peers and the chart library (Debian packages)
    bench/compare.py                           # dev set at 150 dpi with peers, then the 600 dpi set
    bench/compare.py --formats png,jpg --dpi 300 --sets dev
    bench/compare.py --documents LIST          # LIST: one document path a line, '#' comments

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
        return {os.path.join(corpus, r["set"], r["file"]): r for r in rows}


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
        row = rows.get(self.path)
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
    """Runs the argv lists of jobs, at most width at a time, in order; answers the failure count."""
    running = {}
    failed = 0
    pending = list(jobs)
    try:
        while pending or running:
            while pending and len(running) < width:
                argv = pending.pop(0)
                process = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                running[process.pid] = process
            pid, status = os.wait()
            process = running.pop(pid, None)
            if process is not None:
                process.returncode = os.waitstatus_to_exitcode(status)
                failed += process.returncode != 0
    finally:
        for process in running.values():
            process.kill()
            process.wait()
    return failed


def count_files(folder):
    return sum(len(files) for _, _, files in os.walk(folder))


def measure(name, fmt, jobs, width, work, run_index):
    """Runs jobs [(argv, output folder)] with a fresh TMPDIR; answers a result row."""
    scratch = os.path.join(work, f"tmp-{run_index}")
    os.makedirs(scratch)
    for _, out in jobs:
        os.makedirs(out, exist_ok=True)
    env = dict(os.environ, TMPDIR=scratch)
    sampler = Sampler(scratch)
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    sampler.start()
    failed = run_jobs([argv for argv, _ in jobs], width, env)
    seconds = time.perf_counter() - start
    sampler.done.set()
    sampler.join()
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    outs = sorted({out for _, out in jobs})
    row = {
        "format": fmt, "converter": name, "seconds": seconds,
        "cpu": (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime),
        "rss": sampler.peak_rss, "scratch": sampler.peak_scratch, "failed": failed,
        "pages": sum(count_files(o) for o in outs), "output": sum(tree_bytes(o) for o in outs),
    }
    for out in outs:
        shutil.rmtree(out, ignore_errors=True)
    shutil.rmtree(scratch, ignore_errors=True)
    return row


def run_set(title, docs, links, dpi, formats, pagorax, with_peers, jobs, work, counter, notes):
    expected = sum(d.pages for d in docs) if all(d.pages is not None for d in docs) else None
    pages = f", {expected} pages" if expected is not None else ""
    section = {"title": f"{title}: {len(docs)} documents{pages}, {dpi} dpi", "rows": [],
               "expected": expected, "peers": with_peers}
    print(f"\n{section['title']}", flush=True)
    folder = os.path.dirname(links[0])
    for fmt in formats:
        candidates = [("pagorax", None)]
        if with_peers:
            found, missing = peers(fmt)
            candidates += found
            for note in missing:
                if note not in notes:
                    notes.append(note)
                    print(f"  note: {note}", flush=True)
        for name, build in candidates:
            counter[0] += 1
            out = os.path.join(work, f"out-{counter[0]}")
            if build is None:
                argv = [pagorax, "-i", folder, "-o", out, *FORMATS[fmt]["pagorax"],
                        "-x", str(dpi), "-y", str(dpi), "-w", "-g", "off"]
                batch = [(argv, out)]
            else:
                folders = [os.path.join(out, f"{i:04d}") for i in range(len(links))]
                batch = [(build(link, o, dpi), o) for link, o in zip(links, folders)]
            row = measure(name, fmt, batch, 1 if build is None else jobs, work, counter[0])
            section["rows"].append(row)
            print(f"  {FORMATS[fmt]['title']:9} {name:22} {row['pages']:5d} pages "
                  f"{row['seconds']:7.2f} s {row['pages'] / row['seconds']:7.1f} pages/s "
                  f"cpu {row['cpu']:7.2f} s rss {row['rss'] / 1e6:7.1f} MB "
                  f"scratch {row['scratch'] / 1e6:7.1f} MB failed {row['failed']}", flush=True)
    return section


def rate(row):
    return row["pages"] / row["seconds"] if row["seconds"] > 0 else 0.0


def best_peer(rows):
    """Answers the highest pages/s of the peers that converted every document (of all peers when
    none did): a peer that refuses some documents has done less work."""
    peer_rows = [r for r in rows if r["converter"] != "pagorax"]
    complete = [r for r in peer_rows if r["failed"] == 0] or peer_rows
    return max((rate(r) for r in complete), default=0.0)


def machine():
    model = "unknown CPU"
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as f:
            model = next(l.split(":", 1)[1].strip() for l in f if l.startswith("model name"))
    except (OSError, StopIteration):
        pass
    memory = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") / 2**30
    return f"{os.cpu_count()} cores ({model}), {memory:.0f} GiB memory"


def markdown(sections, notes, jobs, load):
    lines = [textwrap.fill(f"Machine: {machine()}; load average {load[0]:.1f} at the start, "
                           f"{load[1]:.1f} at the end. Peers convert {jobs} documents at a time; "
                           "pagorax converts the whole folder in one run. Figures from one run.",
                           100), ""]
    for section in sections:
        lines += [f"### {section['title']}", ""]
        head = ["format", "converter", "pages", "wall s", "pages/s", "CPU s", "peak RSS MB",
                "peak scratch MB", "output MB", "failed"]
        if section["peers"]:
            head.append("vs best peer")
        lines += ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
        for fmt in dict.fromkeys(r["format"] for r in section["rows"]):
            rows = [r for r in section["rows"] if r["format"] == fmt]
            best = best_peer(rows)
            for r in rows:
                cells = [FORMATS[fmt]["title"], r["converter"], str(r["pages"]),
                         f"{r['seconds']:.1f}", f"{rate(r):.1f}", f"{r['cpu']:.1f}",
                         f"{r['rss'] / 1e6:.0f}", f"{r['scratch'] / 1e6:.0f}",
                         f"{r['output'] / 1e6:.0f}", str(r["failed"])]
                if section["peers"]:
                    cells.append(f"{rate(r) / best:.2f}" if best else "no peer")
                lines.append("| " + " | ".join(cells) + " |")
        lines.append("")
    lines.append(textwrap.fill(
        "pages: image files written (one per page); failed: peer processes that exited with an "
        "error (pagorax always exits 0: compare its pages with the set's). vs best peer: pages/s "
        "over that of the fastest peer that converted every document. CPU: user + system of every "
        "process of the run; peak RSS: the largest sum of resident memory over the run's "
        "processes (shared pages count once per process); scratch: bytes below the run's TMPDIR.",
        100))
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
    fig, axes = plt.subplots(len(sections), 1, figsize=(12, 4 * len(sections)), squeeze=False)
    names = list(dict.fromkeys(r["converter"] for s in sections for r in s["rows"]))
    colours = {name: f"C{i % 10}" for i, name in enumerate(names)}
    for axis, section in zip(axes[:, 0], sections):
        formats = list(dict.fromkeys(r["format"] for r in section["rows"]))
        widest = max(sum(r["format"] == f for r in section["rows"]) for f in formats)
        width = 0.8 / widest
        labelled = set()
        for j, fmt in enumerate(formats):
            rows = [r for r in section["rows"] if r["format"] == fmt]
            for i, r in enumerate(rows):
                name = r["converter"]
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


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--pagorax",
                        default=os.path.join(SOURCE, "build", "dev", "stage", "pagorax"),
                        help="the program (default: build/dev/stage/pagorax)")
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
    parser.add_argument("--jobs", type=int, default=8, help="peer processes at a time")
    parser.add_argument("--results", default=os.path.join(HERE, "results.md"),
                        help="markdown table (default: bench/results.md)")
    parser.add_argument("--chart", default=None,
                        help="PNG bar chart of pages/s (default: the results path with .png)")
    args = parser.parse_args()

    formats = [f.strip().lower() for f in args.formats.split(",") if f.strip()]
    sets = [s.strip().lower() for s in args.sets.split(",") if s.strip()]
    bad = [f for f in formats if f not in FORMATS] + [s for s in sets if s not in ("dev", "600dpi")]
    if bad or not formats or not sets:
        parser.error(f"unknown format or set: {', '.join(bad) or 'none given'}")
    if args.jobs < 1 or not 72 <= args.dpi <= 600:
        parser.error("--jobs must be at least 1 and --dpi within 72..600")
    if not (os.path.isfile(args.pagorax) and os.access(args.pagorax, os.X_OK)):
        sys.exit(f"pagorax not found at {args.pagorax}: build it (cmake --preset dev && cmake "
                 "--build --preset dev) or name it with --pagorax")
    pagorax = os.path.abspath(args.pagorax)

    rows = manifest(args.corpus)
    chosen = {}
    if "dev" in sets:
        chosen["dev"] = listed(args.documents) if args.documents else dev_set(rows)
    if "600dpi" in sets:
        chosen["600dpi"] = [os.path.join(args.corpus, "dev", n) for n in SET_600DPI]

    notes = []
    sections = []
    load = [os.getloadavg()[0]]
    work = tempfile.mkdtemp(prefix="pagorax-bench.")
    counter = [0]
    try:
        for key, paths in chosen.items():
            docs, skipped = prepare(paths, rows)
            notes += skipped
            for note in skipped:
                print(f"note: {note}", flush=True)
            if not docs:
                sys.exit(f"{key}: no documents (corpus {args.corpus})")
            links = link_folder(docs, os.path.join(work, f"docs-{key}"))
            if key == "dev":
                title = "document list" if args.documents else "dev set, well-formed .xps"
                sections.append(run_set(title, docs, links, args.dpi, formats, pagorax, True,
                                        args.jobs, work, counter, notes))
            else:
                sections.append(run_set("600 dpi set, pagorax alone", docs, links, 600, formats,
                                        pagorax, False, args.jobs, work, counter, notes))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    chart_path = args.chart or os.path.splitext(args.results)[0] + ".png"
    problem = chart(sections, chart_path)
    if problem:
        notes.append(problem)
    with open(args.results, "w", encoding="utf-8") as f:
        f.write(markdown(sections, notes, args.jobs, load + [os.getloadavg()[0]]))
    print(f"\ntable: {args.results}" + (f"\n{problem}" if problem else f"\nchart: {chart_path}"))


if __name__ == "__main__":
    main()
