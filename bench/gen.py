#!/usr/bin/env python3
"""Writes the benchmark workloads of natjoin.

    python3 bench/gen.py OUTDIR [--verify] [WORKLOAD ... | full | quick]
    python3 bench/gen.py --list

Each workload goes to OUTDIR/NAME/:
  input.txt      the natjoin input: join(t1,t2,...), an empty line, then the
                 tables separated by empty lines;
  TABLE.csv      one CSV file per table: a header of attribute names, then
                 the rows, values without quotes;
  expected.json  the join order, the shared columns of each step, the result's
                 heading and column names, its row count and its checksum.

The checksum does not depend on the order of the rows: every result row is
written as CSV (its values in result column order, joined by ",", no quotes,
no line end), hashed with BLAKE2b with an 8-byte digest (`b2sum -l 64`), the
digest read as a big-endian unsigned integer; the checksum is the sum of these
over all rows, modulo 2**64, as 16 hex digits.

Values are integers in `int` columns and words of lower-case letters and
digits, starting with a letter, in `char(20)` columns: no commas, quotes or
spaces, so the CSV files need no quoting. Every run writes the same bytes.

--verify reads the CSV files back, joins them with a plain hash join written
here and checks that it gives the row count and checksum in expected.json
(meant for the small workloads; it holds whole tables in memory).
"""

import argparse
import csv
import hashlib
import json
import os
import random
import sys

MASK = (1 << 64) - 1


def rowhash(line):
    """The hash of one result row given as CSV text (str or bytes)."""
    if isinstance(line, str):
        line = line.encode()
    return int.from_bytes(hashlib.blake2b(line, digest_size=8).digest(), "big")


class Checksum:
    def __init__(self):
        self.rows = 0
        self.total = 0

    def add(self, line):
        self.rows += 1
        self.total = (self.total + rowhash(line)) & MASK

    def addmany(self, lines):
        lines = [l.encode() for l in lines]
        self.rows += len(lines)
        self.total = (self.total + sum(map(rowhash, lines))) & MASK

    def hex(self):
        return "%016x" % self.total


class Values:
    """Deterministic cell values: integers, and words from a fixed pool."""

    ALPHA = "abcdefghijklmnopqrstuvwxyz"
    ALNUM = ALPHA + "0123456789"

    def __init__(self, rng):
        self.rng = rng
        self.words = [
            rng.choice(self.ALPHA) + "".join(rng.choices(self.ALNUM, k=rng.randint(5, 7)))
            for _ in range(1 << 16)
        ]

    def cell(self, ctype):
        if ctype == "int":
            return str(self.rng.getrandbits(20))
        return self.words[self.rng.getrandbits(16)]


def natcell(value, ctype):
    return value if ctype == "int" else "'" + value + "'"


def schema(name, cols):
    return "%s(%s)" % (name, ", ".join("%s %s" % c for c in cols))


class Table:
    def __init__(self, name, cols):
        self.name = name
        self.cols = cols  # [(name, type)]
        self.csv = []  # row lines for the CSV file
        self.nat = []  # row lines for the natjoin input

    def add(self, cells):
        self.csv.append(",".join(cells))
        self.nat.append(",".join(natcell(v, t) for v, (_, t) in zip(cells, self.cols)))

    def reorder(self, order):
        self.csv = [self.csv[i] for i in order]
        self.nat = [self.nat[i] for i in order]


def resultcols(tables):
    """natjoin's result columns: the first table's, then each next table's
    declarations that the join so far does not have, in their order; and the
    shared column names of each step."""
    cols, steps = list(tables[0].cols), []
    for t in tables[1:]:
        steps.append([c[0] for c in t.cols if c in cols])
        cols += [c for c in t.cols if c not in cols]
    return cols, steps


def writeout(folder, name, description, tables, check, echoed=()):
    """ECHOED: tables of the input after TABLES that the join line does not
    name, which get no CSV file."""
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "input.txt"), "w", newline="\n") as f:
        f.write("join(%s)\n" % ",".join(t.name for t in tables))
        for t in list(tables) + list(echoed):
            f.write("\n" + schema(t.name, t.cols) + "\n")
            if t.nat:
                f.write("\n".join(t.nat) + "\n")
    for t in tables:
        with open(os.path.join(folder, t.name + ".csv"), "w", newline="\n") as f:
            f.write(",".join(c[0] for c in t.cols) + "\n")
            if t.csv:
                f.write("\n".join(t.csv) + "\n")
    cols, steps = resultcols(tables)
    meta = {
        "workload": name,
        "description": description,
        "tables": [t.name for t in tables],
        "steps": steps,
        "columns": [c[0] for c in cols],
        "heading": schema("result", cols),
        "rows": check.rows,
        "checksum": check.hex(),
    }
    with open(os.path.join(folder, "expected.json"), "w") as f:
        json.dump(meta, f, indent=1)
        f.write("\n")
    return meta


# ---------------------------------------------------------------- workloads


def tiny(rng):
    part = Table("part", [("pno", "int"), ("pname", "char(20)"), ("colour", "char(10)")])
    part.add(["1", "bolt", "red"])
    part.add(["2", "nut", "blue"])
    stock = Table("stock", [("pno", "int"), ("qty", "int")])
    stock.add(["1", "5"])
    stock.add(["2", "40"])
    tables = [part, stock]
    check = Checksum()
    for line in hashjoin([(t.cols, [r.split(",") for r in t.csv]) for t in tables]):
        check.add(line)
    return tables, check


def chain(rng, n, layout):
    """Tables linked one to one: table i shares key column LINKS[i-1] with the
    table before it and LINKS[i] with the table after it. LAYOUT lists, per
    table, its name, the columns it links on and its other columns."""
    vals = Values(rng)
    links = []  # every link column's values, one per entity
    for _ in range(len(layout) - 1):
        links.append(rng.sample(range(10 * n), n))
    tables = [Table(name, [(k, "int") for k in keys] + payload) for name, keys, payload in layout]
    check = Checksum()
    pending = []
    for r in range(n):
        parts = []
        for i, ((_, keys, payload), t) in enumerate(zip(layout, tables)):
            cells = []
            if i > 0:
                cells.append(str(links[i - 1][r]))
            if i < len(layout) - 1:
                cells.append(str(links[i][r]))
            cells += [vals.cell(ct) for _, ct in payload]
            t.add(cells)
            # A table after the first adds every column but the one it shares.
            parts.append(t.csv[-1] if i == 0 else t.csv[-1].split(",", 1)[1])
        pending.append(",".join(parts))
        if len(pending) == 65536:
            check.addmany(pending)
            pending = []
    check.addmany(pending)
    for t in tables[1:]:
        order = list(range(n))
        rng.shuffle(order)
        t.reorder(order)
    return tables, check


def payload(prefix, count):
    return [("%s%d" % (prefix, i), "int" if i % 2 else "char(20)") for i in range(1, count + 1)]


def pair(rng, n):
    return chain(rng, n, [("t1", ["k"], payload("a", 9)), ("t2", ["k"], payload("b", 4))])


def chain5(rng, n):
    return chain(
        rng,
        n,
        [
            ("t1", ["k1"], payload("a", 4)),
            ("t2", ["k1", "k2"], payload("b", 3)),
            ("t3", ["k2", "k3"], payload("c", 3)),
            ("t4", ["k3", "k4"], payload("d", 3)),
            ("t5", ["k4"], payload("e", 4)),
        ],
    )


def cross(rng, n1, n2):
    vals = Values(rng)
    t1 = Table("t1", [("x1", "int"), ("x2", "char(20)")])
    t2 = Table("t2", [("y1", "int"), ("y2", "char(20)")])
    for t, n in ((t1, n1), (t2, n2)):
        for _ in range(n):
            t.add([vals.cell(ct) for _, ct in t.cols])
    check = Checksum()
    right = [r.encode() for r in t2.csv]
    for left in t1.csv:
        prefix = left.encode() + b","
        check.total = (check.total + sum(rowhash(prefix + r) for r in right)) & MASK
        check.rows += len(right)
    return [t1, t2], check


def skew(rng, n, distinct):
    vals = Values(rng)
    keys = [str(k) for k in rng.sample(range(1_000_000), distinct)]
    t1 = Table("t1", [("k", "int"), ("a", "char(20)")])
    t2 = Table("t2", [("k", "int"), ("b", "int")])
    for t in (t1, t2):
        for i in range(n):
            t.add([keys[i % distinct]] + [vals.cell(ct) for _, ct in t.cols[1:]])
        order = list(range(n))
        rng.shuffle(order)
        t.reorder(order)
    byk = {}
    for row in t2.csv:
        k, rest = row.split(",", 1)
        byk.setdefault(k, []).append(("," + rest).encode())
    check = Checksum()
    for row in t1.csv:
        left = row.encode()
        right = byk.get(row.split(",", 1)[0], [])
        check.total = (check.total + sum(rowhash(left + r) for r in right)) & MASK
        check.rows += len(right)
    return [t1, t2], check


def many_tables(rng, count):
    """COUNT tables of two rows each, t0 to tCOUNT-1; t0 and t1 joined, the
    rest only echoed. Returns the joined tables, the checksum and the rest."""
    vals = Values(rng)
    tables = []
    for i in range(count):
        t = Table("t%d" % i, [("k", "int"), ("v%d" % i, "char(20)")])
        t.add(["1", vals.cell("char(20)")])
        t.add(["2", vals.cell("char(20)")])
        tables.append(t)
    check = Checksum()
    for line in hashjoin([(t.cols, [r.split(",") for r in t.csv]) for t in tables[:2]]):
        check.add(line)
    return tables[:2], check, tables[2:]


WORKLOADS = {
    "tiny": ("the part/stock example: 2 x 2 rows, 2 result rows", tiny),
    "10k": ("10,000 x 10,000 rows, 10 and 5 columns, one key column, 1:1",
            lambda rng: pair(rng, 10_000)),
    "100k": ("100,000 x 100,000 rows, shaped like 10k", lambda rng: pair(rng, 100_000)),
    "chain10k": ("5 tables of 10,000 rows, each sharing one key with the next, 1:1",
                 lambda rng: chain5(rng, 10_000)),
    "1m": ("1,000,000 x 1,000,000 rows, shaped like 10k", lambda rng: pair(rng, 1_000_000)),
    "chain200k": ("5 tables of 200,000 rows, shaped like chain10k",
                  lambda rng: chain5(rng, 200_000)),
    "cross": ("cross product 3,000 x 3,000 rows, no shared column: 9,000,000 result rows",
              lambda rng: cross(rng, 3_000, 3_000)),
    "skew": ("40,000 x 40,000 rows over 100 key values: 16,000,000 result rows",
             lambda rng: skew(rng, 40_000, 100)),
    "cross400": ("cross product 400 x 400 rows (quick size of cross): 160,000 result rows",
                 lambda rng: cross(rng, 400, 400)),
    "skew2k": ("2,000 x 2,000 rows over 100 key values (quick size of skew): "
               "40,000 result rows", lambda rng: skew(rng, 2_000, 100)),
    "tables150k": ("150,000 tables of 2 rows, two of them joined: 2 result rows",
                   lambda rng: many_tables(rng, 150_000)),
}
FULL = ["tiny", "10k", "100k", "chain10k", "1m", "chain200k", "cross", "skew", "tables150k"]
QUICK = ["tiny", "10k", "100k", "chain10k", "cross400", "skew2k", "tables150k"]


def generate(outdir, name):
    description, build = WORKLOADS[name]
    rng = random.Random("natjoin-bench:" + name)
    tables, check, *echoed = build(rng)
    return writeout(os.path.join(outdir, name), name, description, tables, check, *echoed)


# ---------------------------------------------------------------- verification


def hashjoin(tables):
    """Joins (cols, rows) tables left to right on every shared (name, type)
    column, a cross product when none is shared; yields the result rows as CSV
    lines."""
    cols, rows = tables[0][0], tables[0][1]
    for rcols, rrows in tables[1:]:
        shared = [c for c in rcols if c in cols]
        lkey = [cols.index(c) for c in shared]
        rkey = [rcols.index(c) for c in shared]
        rest = [i for i, c in enumerate(rcols) if c not in cols]
        index = {}
        for r in rrows:
            index.setdefault(tuple(r[i] for i in rkey), []).append([r[i] for i in rest])
        rows = [l + add for l in rows for add in index.get(tuple(l[i] for i in lkey), [])]
        cols = cols + [rcols[i] for i in rest]
    for r in rows:
        yield ",".join(r)


def verify(folder):
    with open(os.path.join(folder, "expected.json")) as f:
        meta = json.load(f)
    with open(os.path.join(folder, "input.txt")) as f:
        schemas = [l for l in f.read().split("\n") if "(" in l][1:]
    tables = []
    for name, line in zip(meta["tables"], schemas):
        decls = line[line.index("(") + 1 : -1]
        types = [d.split(" ", 1)[1] for d in decls.split(", ")]
        with open(os.path.join(folder, name + ".csv"), newline="") as f:
            rows = list(csv.reader(f))
        cols = list(zip(rows[0], types))
        tables.append((cols, rows[1:]))
    check = Checksum()
    for line in hashjoin(tables):
        check.add(line)
    ok = check.rows == meta["rows"] and check.hex() == meta["checksum"]
    print("%s: verify %s (rows %d, checksum %s)" % (meta["workload"], "ok" if ok else "FAILED",
                                                   check.rows, check.hex()))
    return ok


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("outdir", nargs="?")
    ap.add_argument("workloads", nargs="*",
                    help="names, or 'full' (%s) or 'quick' (%s); default: full"
                    % (" ".join(FULL), " ".join(QUICK)))
    ap.add_argument("--verify", action="store_true",
                    help="check expected.json against a plain join of the CSV files")
    ap.add_argument("--list", action="store_true", help="list the workloads and stop")
    args = ap.parse_intermixed_args()
    if args.list:
        for name, (description, _) in WORKLOADS.items():
            print("%-10s %s" % (name, description))
        return 0
    if not args.outdir:
        ap.error("OUTDIR is missing")
    names = []
    for name in args.workloads or ["full"]:
        names += {"full": FULL, "quick": QUICK}.get(name, [name])
    for name in names:
        if name not in WORKLOADS:
            ap.error("no workload is named %r (see --list)" % name)
    ok = True
    for name in names:
        meta = generate(args.outdir, name)
        print("%s: %d result rows, checksum %s" % (name, meta["rows"], meta["checksum"]))
        if args.verify:
            ok = verify(os.path.join(args.outdir, name)) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
