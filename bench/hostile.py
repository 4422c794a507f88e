#!/usr/bin/env python3
"""Writes inputs built to make a join tool slow, for timing by hand.

    python3 bench/hostile.py OUTDIR [KEYS] [TABLES]

OUTDIR/flood/input.txt   KEYS (default 200,000) keys in each of two tables,
                         joined 1:1, crafted so that under a fixed, unseeded
                         hash of the tool's kind (the one below, which natjoin
                         used before its hash took a random seed per run) all
                         their hashes share their low 24 bits: every key lands
                         in one bucket of any table of up to 2^24 entries.
OUTDIR/random/input.txt  the same shape with random keys, for comparison.
OUTDIR/tables/input.txt  TABLES (default 100,000) one-row tables of one column
                         each, all joined on one join line: a cross product of
                         TABLES steps.
OUTDIR/tables100/input.txt  the same with 100 tables.

Time them side by side, e.g. `hyperfine -N 'natjoin OUTDIR/flood/input.txt
out.txt' 'natjoin OUTDIR/random/input.txt out.txt'`.
"""

import os
import random
import sys

MASK = (1 << 64) - 1
M1 = 0xBF58476D1CE4E5B9
M2 = 0xFF51AFD7ED558CCD
SEED = 0x9E3779B97F4A7C15
FORBIDDEN = set(b"\n\r,'")


def fixed_hash(data):
    """The fixed hash: 8-byte blocks, then a finaliser."""
    h = SEED ^ len(data)
    for at in range(0, len(data) - len(data) % 8, 8):
        h = ((h ^ int.from_bytes(data[at : at + 8], "little")) * M1) & MASK
        h ^= h >> 31
    tail = data[len(data) - len(data) % 8 :]
    if tail:
        h = ((h ^ int.from_bytes(tail, "little")) * M1) & MASK
    h ^= h >> 33
    h = (h * M2) & MASK
    h ^= h >> 33
    return h


def last_block_for(target, prefix):
    """The 8 bytes that, after the 8 bytes PREFIX, give a 16-byte key whose
    fixed hash is TARGET: every step of the hash is undone in turn."""
    h = SEED ^ 16
    h = ((h ^ int.from_bytes(prefix, "little")) * M1) & MASK
    h ^= h >> 31
    x = target
    x ^= x >> 33
    x = (x * pow(M2, -1, 1 << 64)) & MASK
    x ^= x >> 33
    x ^= (x >> 31) ^ (x >> 62)  # undoes x ^= x >> 31
    x = (x * pow(M1, -1, 1 << 64)) & MASK
    return (x ^ h).to_bytes(8, "little")


def flood_keys(count, rng):
    """COUNT values of 15 bytes whose encoded keys (a length byte, then the
    value) collide in the low 24 bits of the fixed hash."""
    prefix = bytes([15]) + b"flood-k"  # the length byte, then 7 bytes of the value
    keys, seen = [], set()
    while len(keys) < count:
        target = (rng.getrandbits(39) << 24) | 0x5A5A5A  # top bit clear
        block = last_block_for(target, prefix)
        if FORBIDDEN & set(block) or block in seen:
            continue
        seen.add(block)
        key = prefix[1:] + block
        assert fixed_hash(bytes([15]) + key) & 0xFFFFFF == 0x5A5A5A
        keys.append(key)
    return keys


def random_keys(count, rng):
    keys = set()
    while len(keys) < count:
        block = bytes(rng.getrandbits(8) for _ in range(8))
        if not FORBIDDEN & set(block):
            keys.add(b"flood-k" + block)
    return list(keys)


def write_join(folder, keys):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "input.txt"), "wb") as out:
        out.write(b"join(l,r)\n\nl(k char(15), a int)\n")
        out.writelines(b"%s,%d\n" % (k, i) for i, k in enumerate(keys))
        out.write(b"\nr(k char(15), b int)\n")
        out.writelines(b"%s,%d\n" % (k, i) for i, k in enumerate(reversed(keys)))


def write_tables(folder, count):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "input.txt"), "w") as out:
        out.write("join(" + ",".join("t%d" % i for i in range(count)) + ")\n")
        out.writelines("\nt%d(c%d int)\n1\n" % (i, i) for i in range(count))


def main():
    outdir = sys.argv[1]
    keys = int(sys.argv[2]) if len(sys.argv) > 2 else 200_000
    tables = int(sys.argv[3]) if len(sys.argv) > 3 else 100_000
    rng = random.Random(1)
    write_join(os.path.join(outdir, "flood"), flood_keys(keys, rng))
    write_join(os.path.join(outdir, "random"), random_keys(keys, rng))
    write_tables(os.path.join(outdir, "tables"), tables)
    write_tables(os.path.join(outdir, "tables100"), 100)


if __name__ == "__main__":
    main()
