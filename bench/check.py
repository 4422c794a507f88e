#!/usr/bin/env python3
"""Checks one tool's result against a workload's expected.json.

    python3 bench/check.py natjoin EXPECTED.json INPUT.txt OUTPUT
    python3 bench/check.py csv EXPECTED.json OUTPUT.csv

natjoin: the output must start with the input as it is (the generated inputs
already have an empty line 2 and LF line ends), then an empty line, the heading
of expected.json, and the result rows; the rows, with their single quotes
removed, are counted and summed into the checksum.

csv: every line of a CSV file without a header (a CR before the LF is
dropped; a line with a double quote is read as CSV) is a result row, its
values in natjoin's column order.

Both print one line: `ok rows=N checksum=HEX`, or `MISMATCH ...` with what
differs, and exit 0 either way; a file that cannot be read exits 2.
The checksum is the one gen.py writes; see there.
"""

import csv
import hashlib
import json
import sys

MASK = (1 << 64) - 1
CHUNK = 1 << 24


def rowhash(line):
    return int.from_bytes(hashlib.blake2b(line, digest_size=8).digest(), "big")


def unquote(line):
    """A CSV line with double quotes, rewritten as plain values."""
    (cells,) = csv.reader([line.decode()])
    return ",".join(cells).encode()


def tally(f, rest=b"", unquoted=False):
    """Counts and sums the rows in the lines of binary file F, after REST."""
    rows = total = 0
    while True:
        chunk = f.read(CHUNK)
        data = rest + chunk
        if not chunk:
            if not data:
                break
            lines, rest = data.split(b"\n"), b""
            if lines[-1] == b"":
                lines.pop()
        else:
            lines = data.split(b"\n")
            rest = lines.pop()
        if unquoted:
            lines = [l.replace(b"'", b"") for l in lines]
        else:
            lines = [l[:-1] if l.endswith(b"\r") else l for l in lines]
            lines = [unquote(l) if b'"' in l else l for l in lines]
        rows += len(lines)
        total = (total + sum(map(rowhash, lines))) & MASK
        if not chunk:
            break
    return rows, "%016x" % total


def verdict(meta, rows, checksum):
    problems = []
    if rows != meta["rows"]:
        problems.append("rows %d, expected %d" % (rows, meta["rows"]))
    if checksum != meta["checksum"]:
        problems.append("checksum %s, expected %s" % (checksum, meta["checksum"]))
    if problems:
        return "MISMATCH " + "; ".join(problems)
    return "ok rows=%d checksum=%s" % (rows, checksum)


def checknatjoin(meta, inpath, outpath):
    with open(inpath, "rb") as fin, open(outpath, "rb") as fout:
        while True:
            want = fin.read(CHUNK)
            if not want:
                break
            got = fout.read(len(want))
            if got != want:
                return "MISMATCH the output does not start with the input"
        head = b"\n" + meta["heading"].encode() + b"\n"
        got = fout.read(len(head))
        if got != head:
            return "MISMATCH no empty line and heading %r after the input (found %r)" % (
                meta["heading"], got[:80].decode(errors="replace"))
        rows, checksum = tally(fout, unquoted=True)
    return verdict(meta, rows, checksum)


def checkcsv(meta, path):
    with open(path, "rb") as f:
        rows, checksum = tally(f)
    return verdict(meta, rows, checksum)


def main(argv):
    if len(argv) == 5 and argv[1] == "natjoin":
        kind, files = checknatjoin, argv[3:]
    elif len(argv) == 4 and argv[1] == "csv":
        kind, files = checkcsv, argv[3:]
    else:
        sys.stderr.write(__doc__)
        return 2
    try:
        with open(argv[2]) as f:
            meta = json.load(f)
        print(kind(meta, *files))
    except OSError as e:
        print("MISMATCH cannot read: %s" % e)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
