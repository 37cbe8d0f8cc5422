#!/usr/bin/env python3
"""Every skin picture has an "@2x" twin of exactly twice its size, which Qt
shows on a screen at scale 2 instead of blowing the picture up.

    check_skin_2x.py SKIN_DIR
"""
import pathlib
import struct
import sys


def size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    return struct.unpack(">II", head[16:24])


def main():
    skin = pathlib.Path(sys.argv[1])
    pictures = [p for p in skin.rglob("*.png") if not p.stem.endswith("@2x")]
    if not pictures:
        print(f"no pictures in {skin}")
        return 1
    bad = 0
    for p in sorted(pictures):
        twin = p.with_name(p.stem + "@2x.png")
        if not twin.exists():
            print(f"no twin: {twin.relative_to(skin)}")
            bad += 1
            continue
        w, h = size(p)
        if size(twin) != (2 * w, 2 * h):
            print(f"{twin.relative_to(skin)} is {size(twin)}, not {(2 * w, 2 * h)}")
            bad += 1
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
