#!/usr/bin/env python3
"""real_text.py NATJOIN [DIR]: joins real names that hold commas and
apostrophes (the ISO 3166 countries and subdivisions, ISO 639 languages and
ISO 4217 currencies of the iso-codes package, tzdata's zone1970.tab and
iso3166.tab), each join also run through sqlite3's NATURAL JOIN, and compares
the rows, in natjoin's order (left rows outer, right rows in their order).
Prints one line a join and exits 1 on any difference. Needs the iso-codes
and tzdata packages (Debian) and Python's sqlite3 module."""
import json
import os
import sqlite3
import subprocess
import sys
import tempfile

ISO = "/usr/share/iso-codes/json"
ZONES = "/usr/share/zoneinfo"


def load(name, key):
    with open(os.path.join(ISO, name), encoding="utf-8") as f:
        return json.load(f)[key]


def tab(name):
    with open(os.path.join(ZONES, name), encoding="utf-8") as f:
        return [line.rstrip("\n").split("\t") for line in f if not line.startswith("#")]


def tables():
    """Every table: name -> (declarations, rows of values)."""
    countries = load("iso_3166-1.json", "3166-1")
    subdivisions = load("iso_3166-2.json", "3166-2")
    t = {}
    t["country"] = (["alpha_2 char(2)", "country char(80)", "official char(120)"],
                    [[c["alpha_2"], c["name"], c.get("official_name", "")] for c in countries])
    t["subdivision"] = (
        ["code char(6)", "alpha_2 char(2)", "subdivision char(80)", "kind char(40)",
         "parent char(6)"],
        [[s["code"], s["code"][:2], s["name"], s["type"],
          s["code"][:3] + s["parent"] if "parent" in s else ""] for s in subdivisions])
    t["parent"] = (["parent char(6)", "parent_name char(80)"],
                   [[s["code"], s["name"]] for s in subdivisions])
    t["zone"] = (["alpha_2 char(2)", "tz char(40)", "comment char(80)"],
                 [[code, z[2], z[3] if len(z) > 3 else ""]
                  for z in tab("zone1970.tab") for code in z[0].split(",")])
    t["tzcountry"] = (["alpha_2 char(2)", "tz_name char(80)"], [z[:2] for z in tab("iso3166.tab")])
    t["language"] = (["alpha_3 char(3)", "language char(80)", "scope char(1)"],
                     [[l["alpha_3"], l["name"], l["scope"]]
                      for l in load("iso_639-3.json", "639-3")])
    t["bibliographic"] = (["alpha_3 char(3)", "name_639_2 char(80)"],
                          [[l["alpha_3"], l["name"]] for l in load("iso_639-2.json", "639-2")])
    t["currency"] = (["currency char(3)", "currency_name char(60)", "numeric int"],
                     [[c["alpha_3"], c["name"], c["numeric"]]
                      for c in load("iso_4217.json", "4217")])
    return t


JOINS = [
    ["country", "subdivision"],
    ["zone", "country"],
    ["subdivision", "parent"],
    ["country", "subdivision", "zone"],
    ["tzcountry", "country"],
    ["language", "bibliographic"],
    ["country", "tzcountry", "zone"],
]


def written(value, declaration):
    """A value as a row line holds it: between apostrophes, each doubled."""
    if declaration.endswith("t") and "," not in value and "'" not in value:
        return value
    return "'" + value.replace("'", "''") + "'"


def read_row(line):
    """The values of a row line of quoted and bare fields."""
    values, at = [], 0
    while True:
        if line.startswith("'", at):
            value, i = "", at + 1
            while True:
                j = line.index("'", i)
                value += line[i:j]
                if line.startswith("''", j):
                    value, i = value + "'", j + 2
                    continue
                break
            values.append(value)
            at = j + 1
        else:
            end = line.find(",", at)
            values.append(line[at:] if end < 0 else line[at:end])
            at = len(line) if end < 0 else end
        if at >= len(line):
            return values
        at += 1  # the comma


def natjoin_rows(tool, names, all_tables, work):
    text = "join(" + ",".join(names) + ")\n"
    for name, (decls, rows) in all_tables.items():
        text += "\n" + name + "(" + ", ".join(decls) + ")\n"
        for row in rows:
            text += ",".join(written(v, d) for v, d in zip(row, decls)) + "\n"
    path, out = os.path.join(work, "input.txt"), os.path.join(work, "output.txt")
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    run = subprocess.run([tool, path, out], capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit(f"natjoin failed: {run.stderr}")
    with open(out, encoding="utf-8") as f:
        lines = f.read().split("\n")
    head = lines.index("result(" + ", ".join(result_declarations(names, all_tables)) + ")")
    return [read_row(line) for line in lines[head + 1:-1]], run.stderr


def result_declarations(names, all_tables):
    decls = list(all_tables[names[0]][0])
    for name in names[1:]:
        decls += [d for d in all_tables[name][0] if d not in decls]
    return decls


def sqlite_rows(names, all_tables):
    db = sqlite3.connect(":memory:")
    for name, (decls, rows) in all_tables.items():
        columns = [d.split(" ")[0] for d in decls]
        db.execute(f"CREATE TABLE {name} ({', '.join(columns)})")
        db.executemany(f"INSERT INTO {name} VALUES ({', '.join('?' * len(columns))})", rows)
    columns = [d.split(" ")[0] for d in result_declarations(names, all_tables)]
    order = ", ".join(f"{n}.rowid" for n in names)
    query = (f"SELECT {', '.join(columns)} FROM {' NATURAL JOIN '.join(names)} ORDER BY {order}")
    return [list(map(str, row)) for row in db.execute(query)]


def main():
    tool = os.path.abspath(sys.argv[1])
    all_tables = tables()
    bad = 0
    with tempfile.TemporaryDirectory() as work:
        for names in JOINS:
            got, warnings = natjoin_rows(tool, names, all_tables, work)
            want = sqlite_rows(names, all_tables)
            same = got == want
            bad += not same
            print(f"{'ok  ' if same else 'FAIL'} join({','.join(names)}): {len(got)} rows"
                  f" (sqlite3 {len(want)}), {warnings.count(chr(10))} warning lines")
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
