#!/usr/bin/env python3
"""Generates a directory tree for the disk-usage benchmark.

make-tree.py DEST [FILES]  (default 100000 files)

Three levels of folders (20 x 10 x 5 leaves) with an even share of the files
each, apparent sizes 0..65535 bytes made with truncate (sparse, so the tree
costs almost no disk), every tenth file hidden, every other file owned by
uid/gid 1 (daemon) so owner-based sizing has something to choose from.
Prints the byte total of the files and the total of those owned by uid 1.
"""
import os
import random
import sys


def main() -> int:
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    dest = sys.argv[1]
    files = int(sys.argv[2]) if len(sys.argv) > 2 else 100000
    rng = random.Random(20240501)
    leaves = [os.path.join(dest, f"d{a:02d}", f"e{b:02d}", f"f{c:02d}")
              for a in range(20) for b in range(10) for c in range(5)]
    total = 0
    daemons = 0
    for i in range(files):
        leaf = leaves[i % len(leaves)]
        if i < len(leaves):
            os.makedirs(leaf, exist_ok=True)
        name = (".h" if i % 10 == 0 else "file") + f"{i:06d}.dat"
        path = os.path.join(leaf, name)
        size = rng.randrange(65536)
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        os.ftruncate(fd, size)
        if i % 2:
            os.fchown(fd, 1, 1)
            daemons += size
        os.close(fd)
        total += size
    print(total, daemons)
    return 0


if __name__ == "__main__":
    sys.exit(main())
