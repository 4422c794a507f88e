#!/usr/bin/env python3
"""Runs a command and prints the peak of its anonymous resident memory.

    python3 bench/anon_peak.py [-o FILE] [-i SECONDS] CMD [ARG ...]

Starts CMD, reads the RssAnon: line of /proc/PID/status every SECONDS
(default 0.001) until CMD ends, and prints the highest value seen in MiB, one
decimal, on stdout or into FILE. Exits with CMD's exit status (128 + N when
signal N ended it). SIGINT, SIGTERM and SIGHUP are passed on to CMD.

Anonymous memory is what the process allocated itself (heap, stacks, private
writable mappings); the pages of a file it maps are not in it, while GNU
time's maximum resident set size counts them too. Polling can miss a peak
that lasts less than the interval, and only CMD's own process is watched, not
processes it starts.
"""

import os
import re
import signal
import subprocess
import sys
import time

RSS_ANON = re.compile(rb"^RssAnon:\s+(\d+) kB", re.M)


def usage(message):
    print("anon_peak.py: %s" % message, file=sys.stderr)
    print(__doc__.split("\n\n")[1], file=sys.stderr)
    return 2


def main(argv):
    out, interval = None, 0.001
    while argv and argv[0].startswith("-"):
        opt = argv.pop(0)
        if opt == "--":
            break
        if opt not in ("-o", "-i") or not argv:
            return usage("unknown option or missing value: %s" % opt)
        value = argv.pop(0)
        if opt == "-o":
            out = value
        else:
            try:
                interval = float(value)
            except ValueError:
                return usage("not a number of seconds: %s" % value)
    if not argv:
        return usage("no command given")

    try:
        # Popen returns once the child has run exec, so every reading below is
        # of CMD itself, never of the copy of this interpreter it was forked from.
        child = subprocess.Popen(argv)
    except OSError as e:
        print("anon_peak.py: %s: %s" % (argv[0], e.strerror), file=sys.stderr)
        return 127 if isinstance(e, FileNotFoundError) else 126
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, lambda signum, _frame: child.send_signal(signum))

    peak_kib = 0
    # The child is not reaped before the loop ends, so its PID cannot be
    # reused meanwhile; once it has exited the file has no RssAnon line.
    fd = os.open("/proc/%d/status" % child.pid, os.O_RDONLY)
    try:
        while True:
            try:
                found = RSS_ANON.search(os.pread(fd, 1 << 14, 0))
            except OSError:
                found = None
            if found:
                peak_kib = max(peak_kib, int(found.group(1)))
            if child.poll() is not None:
                break
            time.sleep(interval)
    finally:
        os.close(fd)

    line = "%.1f\n" % (peak_kib / 1024)
    if out is None:
        sys.stdout.write(line)
    else:
        with open(out, "w") as f:
            f.write(line)
    status = child.returncode
    return 128 - status if status < 0 else status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
