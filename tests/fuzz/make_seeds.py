#!/usr/bin/env python3
"""Writes the fuzz targets' seeds into seeds/<target>/: command lines for the option parser, the
JPEG XR fixture packages for the package rewrite and their image parts for the decoder."""

import os
import struct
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


def with_entry(stream, tag, new_tag, kind, value):
    """The JPEG XR stream with its container entry `tag` made `new_tag` of type `kind` holding
    one `value`."""
    data = bytearray(stream)
    (entries_at,) = struct.unpack_from("<I", data, 4)
    (entries,) = struct.unpack_from("<H", data, entries_at)
    for i in range(entries):
        at = entries_at + 2 + 12 * i
        if struct.unpack_from("<H", data, at)[0] == tag:
            struct.pack_into("<HHII", data, at, new_tag, kind, 1, value)
            return bytes(data)
    raise ValueError("no entry %#x" % tag)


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
    # Containers the codec asserts on: an orientation past its last (7), and a description entry
    # (text) that holds a number.
    with open(os.path.join(HERE, "seeds", "jxr_decode", "blue.wdp"), "rb") as f:
        blue = f.read()
    write("jxr_decode", "orientation_out_of_range.wdp", with_entry(blue, 0xBC02, 0xBC02, 4, 8))
    write("jxr_decode", "description_of_wrong_type.wdp", with_entry(blue, 0xBC02, 0x010E, 4, 0))


if __name__ == "__main__":
    main()
