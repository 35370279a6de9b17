#!/usr/bin/env python3
"""Writes the fuzz targets' seeds into seeds/<target>/: command lines for the option parser, the
JPEG XR fixture packages for the package rewrite and their image parts for the decoder."""

import os
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "fixtures")

COMMAND_LINES = [
    "-i a.xps -o /out -t png -b 8 -q 50 -x 300 -y 150 -c lzw -g off -# -d -m -s -v -w",
    '-i "a b.xps" -i c.xps -o "/out dir/" -t "  tiff  " -c " g4" -g "/my logs/r.log"',
    '-? -i a.xps -q " -99999999999" -x 4294967296 -b 18446744073709551624',
    '-v1 -w --v - a - b -zq 50 -o"a -v b" -i "dir\\" -v -i "" -g',
    '-g /l/a.log -g -goff -t png -t xyz -i "a -v -w',
    "-x\t300 -v\t-w -I a.xps -q 150dpi -y 71 -c JPG -c packbits -c rle -b 3 -b 7",
]

PACKAGES = ["jxr.xps", "jxr_alpha.xps", "jxr_broken.xps", "jxr_huge.xps"]


def write(target, name, data):
    folder = os.path.join(HERE, "seeds", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def main():
    for i, line in enumerate(COMMAND_LINES, 1):
        write("option_parser", "line%d.txt" % i, line.encode())
    for package in PACKAGES:
        path = os.path.join(FIXTURES, package)
        with open(path, "rb") as f:
            write("jxr_package", package, f.read())
        with zipfile.ZipFile(path) as archive:
            for part in archive.namelist():
                if part.endswith(".wdp"):
                    write("jxr_decode", os.path.basename(part), archive.read(part))


if __name__ == "__main__":
    main()
