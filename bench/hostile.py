#!/usr/bin/env python3
"""Writes inputs built to make a join tool slow, for timing by hand.

    python3 bench/hostile.py OUTDIR [KEYS] [TABLES] [CANCELLING]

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

Strings built so that their hashes are equal under every seed of the seeded
hash natjoin had before its polynomial one (seeded_hash below): flipping bit
63 of one 8-byte word and bits 63 and 32 of the next cancel out, since the
multiplier is odd and `h ^= h >> 31` moves bit 63 to bit 32. One string of
8k bytes gives 2^(k-1) strings of one hash. CANCELLING (default 60,000) of
them, each beside its random counterpart of the same shape:

OUTDIR/cancel-keys/input.txt, OUTDIR/random-keys/input.txt
    two tables of CANCELLING rows joined 1:1 on a 136-byte key;
OUTDIR/cancel-names/input.txt, OUTDIR/random-names/input.txt
    CANCELLING one-row tables with 136-byte names, the join line naming the
    first and the last;
OUTDIR/cancel-declarations/input.txt, OUTDIR/random-declarations/input.txt
    a table of CANCELLING 152-byte declarations, in a cross product with a
    table of one.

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


def seeded_hash(data, seed):
    """The seeded hash natjoin had before: the fixed one under SEED."""
    h = seed ^ len(data)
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


def fixed_hash(data):
    """The fixed hash: 8-byte blocks, then a finaliser."""
    return seeded_hash(data, SEED)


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


def cancelling(count, words, prefix=b""):
    """COUNT strings of WORDS 8-byte words after PREFIX (a multiple of 8
    bytes), all of one seeded hash: string i flips, for each bit j of i, bit
    63 of word j and bits 63 and 32 of word j + 1 of a string of 'a's. Bit 63
    is the top bit of a word's byte 7, bit 32 the low bit of its byte 4."""
    assert count <= 1 << (words - 1)
    keys = []
    for i in range(count):
        key = bytearray(b"a" * (8 * words))
        for j in range(words - 1):
            if i >> j & 1:
                key[8 * j + 7] ^= 0x80
                key[8 * (j + 1) + 7] ^= 0x80
                key[8 * (j + 1) + 4] ^= 0x01
        keys.append(prefix + bytes(key))
    for seed in (0, SEED):
        assert len({seeded_hash(k, seed) for k in keys[:64]}) == 1
    return keys


def like(keys, rng):
    """Strings of the lengths of KEYS, random lower-case letters, all different."""
    out, seen = [], set()
    for k in keys:
        while True:
            r = bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in k)
            if r not in seen:
                break
        seen.add(r)
        out.append(r)
    return out


def write_keys(folder, keys):
    os.makedirs(folder, exist_ok=True)
    n = len(keys[0])
    with open(os.path.join(folder, "input.txt"), "wb") as out:
        out.write(b"join(l,r)\n\nl(k char(%d), a int)\n" % n)
        out.writelines(b"%s,%d\n" % (k, i) for i, k in enumerate(keys))
        out.write(b"\nr(k char(%d), b int)\n" % n)
        out.writelines(b"%s,%d\n" % (k, i) for i, k in enumerate(reversed(keys)))


def write_names(folder, names):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "input.txt"), "wb") as out:
        out.write(b"join(%s,%s)\n" % (names[0], names[-1]))
        out.writelines(b"\n%s(k int)\n1\n" % name for name in names)


def write_declarations(folder, names):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "input.txt"), "wb") as out:
        out.write(b"join(a,b)\n\na(" + b", ".join(n + b" int" for n in names) + b")\n")
        out.write(b",".join(b"1" for _ in names) + b"\n\nb(z int)\n1\n")


def write_cancelling(outdir, count, rng):
    keys = cancelling(count, 17)
    write_keys(os.path.join(outdir, "cancel-keys"), keys)
    write_keys(os.path.join(outdir, "random-keys"), like(keys, rng))
    write_names(os.path.join(outdir, "cancel-names"), keys)
    write_names(os.path.join(outdir, "random-names"), like(keys, rng))
    # A declaration is the name and " int": the words that cancel, then 4
    # more bytes of the name before the type.
    names = [k + b"aaaa" for k in cancelling(count, 18)]
    write_declarations(os.path.join(outdir, "cancel-declarations"), names)
    write_declarations(os.path.join(outdir, "random-declarations"), like(names, rng))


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
    count = int(sys.argv[4]) if len(sys.argv) > 4 else 60_000
    rng = random.Random(1)
    write_join(os.path.join(outdir, "flood"), flood_keys(keys, rng))
    write_join(os.path.join(outdir, "random"), random_keys(keys, rng))
    write_tables(os.path.join(outdir, "tables"), tables)
    write_tables(os.path.join(outdir, "tables100"), 100)
    write_cancelling(outdir, count, rng)


if __name__ == "__main__":
    main()
