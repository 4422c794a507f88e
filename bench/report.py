#!/usr/bin/env python3
"""Turns the measurements of run.sh into the results table and chart.

    python3 bench/report.py RESULTS.tsv --md OUT.md --png OUT.png
                            [--title TEXT] [--about FILE] [--threads N]

RESULTS.tsv has one line per workload and tool:
    workload  result-rows  tool  median-s  min-s  max-s  peak-MiB  anon-MiB  check
with "-" for a value that was not measured. The floor's row of a workload
gives the "vs floor" ratio of the rows of natjoin and of natjoin on one
thread: their runs were taken in turns. N, the threads natjoin's own row ran
on, heads the table and ends the chart's title. The table goes to stdout and,
as markdown, to OUT.md (ABOUT's lines, the machine and tool versions, go
above it); the chart, drawn by gnuplot when it is installed, to OUT.png.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

ONE_THREAD = "natjoin (1 thread)"
TOOLS = ["natjoin", ONE_THREAD, "sqlite3", "duckdb", "miller", "floor"]


def number(text):
    try:
        return float(text)
    except ValueError:
        return None


def load(path):
    rows = []
    with open(path) as f:
        for line in f:
            w, n, tool, median, lo, hi, rss, anon, check = line.rstrip("\n").split("\t")
            rows.append({"workload": w, "rows": int(n), "tool": tool, "median": number(median),
                         "min": number(lo), "max": number(hi), "rss": number(rss),
                         "anon": number(anon), "check": check})

    def medians(tool):
        return {r["workload"]: r["median"] for r in rows if r["tool"] == tool}

    def over(a, b):
        return a / b if a is not None and b else None

    natjoin, floor = medians("natjoin"), medians("floor")
    for r in rows:
        r["ratio"] = over(r["median"], natjoin.get(r["workload"]))
        timed_with_floor = r["tool"] in ("natjoin", ONE_THREAD)
        r["vs_floor"] = over(r["median"], floor.get(r["workload"])) if timed_with_floor else None
    return rows


def fmt(pattern, value):
    return "-" if value is None else pattern % value


def cells(r):
    spread = None if r["min"] is None or r["max"] is None else (r["min"], r["max"])
    return [
        r["workload"],
        "{:,}".format(r["rows"]),
        r["tool"] + (" (cat)" if r["tool"] == "floor" else ""),
        fmt("%.4f", r["median"]),
        fmt("%.4f\u2013%.4f", spread),
        fmt("%.1f", r["rss"]),
        fmt("%.1f", r["anon"]),
        fmt("%.2fx", r["ratio"]),
        fmt("%.2fx", r["vs_floor"]),
        r["check"],
    ]


HEAD = ["workload", "result rows", "tool", "median s", "min\u2013max s", "peak MiB", "anon MiB",
        "vs natjoin", "vs floor", "check"]
RIGHT = {1, 3, 4, 5, 6, 7, 8}


def threads_line(threads, code=lambda s: s):
    """The line above the table: how many threads natjoin's own row ran on."""
    return ("natjoin: %d threads, its default (the CPUs it may use, %s); %s: the same binary "
            "with %s" % (threads, code("nproc"), ONE_THREAD, code("NATJOIN_THREADS=1")))


def text(rows, threads):
    table = [HEAD] + [cells(r) for r in rows]
    widths = [max(len(row[i]) for row in table) for i in range(len(HEAD) - 1)]
    out = [] if threads is None else [threads_line(threads), ""]
    for k, row in enumerate(table):
        parts = [c.rjust(w) if i in RIGHT else c.ljust(w) for i, (c, w) in enumerate(zip(row, widths))]
        out.append("  ".join(parts + [row[-1]]))
        if k == 0:
            out.append("  ".join("-" * w for w in widths + [len(HEAD[-1])]))
    return "\n".join(out)


def markdown(rows, title, about, png, threads):
    out = ["# " + title, ""]
    out += about
    if threads is not None:
        out += ["", threads_line(threads, lambda s: "`%s`" % s)]
    out += ["", "| " + " | ".join(HEAD) + " |",
            "|" + "|".join("---:" if i in RIGHT else "---" for i in range(len(HEAD))) + "|"]
    for r in rows:
        out.append("| " + " | ".join(c.replace("|", "\\|") for c in cells(r)) + " |")
    out += ["", "*median s*, *min\u2013max s*: median and range of the wall times of the timed "
            "runs; *peak MiB*: peak resident memory of the warm-up run (the largest process; "
            "for natjoin it counts the pages of the input file it maps); *anon MiB*: natjoin's "
            "peak anonymous memory, polled every millisecond in a run of its own; "
            "*vs natjoin*: the tool's median over natjoin's; *vs floor*: the median of natjoin, "
            "or of natjoin on one thread, over the floor's, their runs taken in turns; *floor*: "
            "`cat` copying natjoin's output file to a file; *natjoin (1 thread)*: natjoin with "
            "`NATJOIN_THREADS=1`, its output the same bytes as natjoin's; *natjoin (N MiB cgroup)*: one run in a memory cgroup limited to "
            "N MiB, its output compared with natjoin's, with the cgroup's "
            "`memory.max_usage_in_bytes` and `memory.failcnt`.", ""]
    if png:
        out += ["![median wall time per workload and tool](%s)" % os.path.basename(png), ""]
    return "\n".join(out)


def chart(rows, title, png):
    gnuplot = shutil.which("gnuplot")
    if not gnuplot:
        print("report: gnuplot is not installed; no chart", file=sys.stderr)
        return False
    workloads = list(dict.fromkeys(r["workload"] for r in rows))
    tools = [t for t in TOOLS if any(r["tool"] == t for r in rows)]
    times = {(r["workload"], r["tool"]): r["median"] for r in rows}
    with tempfile.TemporaryDirectory() as tmp:
        data = os.path.join(tmp, "data")
        with open(data, "w") as f:
            # Quoted: a tool's name may hold blanks.
            f.write("workload " + " ".join('"%s"' % t for t in tools) + "\n")
            for w in workloads:
                vals = [times.get((w, t)) for t in tools]
                f.write(w + " " + " ".join("-" if v is None or v <= 0 else "%g" % v
                                           for v in vals) + "\n")
        script = "\n".join([
            "set terminal pngcairo size 1100,600 font 'sans,10'",
            "set output '%s'" % png.replace("'", "''"),
            "set title '%s'" % title.replace("'", "''"),
            "set datafile missing '-'",
            "set style data histograms",
            "set style histogram clustered gap 1",
            "set style fill solid 0.85 border -1",
            "set boxwidth 0.9",
            "set logscale y",
            "set format y '%g'",
            "set ylabel 'median wall time (s), log scale'",
            "set xlabel 'workload'",
            "set grid ytics",
            "set key top left",
            "plot for [i=2:%d] '%s' using i:xtic(1) title columnheader(i)" % (len(tools) + 1, data),
        ])
        res = subprocess.run([gnuplot], input=script, text=True, capture_output=True)
        if res.returncode != 0:
            print("report: gnuplot failed: " + res.stderr.strip(), file=sys.stderr)
            return False
    return True


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tsv")
    ap.add_argument("--md")
    ap.add_argument("--png")
    ap.add_argument("--title", default="natjoin benchmark")
    ap.add_argument("--about", help="a file of lines to put above the markdown table")
    ap.add_argument("--threads", type=int, help="the threads natjoin's own row ran on")
    args = ap.parse_args()
    rows = load(args.tsv)
    print(text(rows, args.threads))
    chart_title = args.title
    if args.threads is not None:
        chart_title += "; natjoin on %d threads" % args.threads
    png = args.png if args.png and chart(rows, chart_title, args.png) else None
    if args.md:
        about = []
        if args.about:
            with open(args.about) as f:
                about = [l.rstrip("\n") for l in f]
        with open(args.md, "w") as f:
            f.write(markdown(rows, args.title, about, png, args.threads))
    return 0


if __name__ == "__main__":
    sys.exit(main())
