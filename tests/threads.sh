#!/usr/bin/env bash
# threads.sh NATJOIN: inputs large enough for the threaded paths, each of a
# different shape, joined with NATJOIN_THREADS set to 1, 2, 3 and 7: every
# run must write the output, the standard error and the exit status of the
# run on one thread, byte for byte. A count already in NATJOIN_THREADS takes
# the place of 2, 3 and 7 (each ThreadSanitizer run sets a count of its own,
# and compares it with one thread, no more). The one-thread output of the
# shapes whose result the generator works out itself (the 1:1 join, the cross
# product, the skewed keys, the long keys) must be that result. Then the values of
# NATJOIN_THREADS that are not a thread count must fail, the greatest that is
# must not, and an empty one must count as none.
set -u
export LC_ALL=C

[ $# -eq 1 ] || { echo "usage: $0 NATJOIN" >&2; exit 64; }
tool=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
here=$(cd "$(dirname "$0")" && pwd)
[ -x "$tool" ] || { echo "threads.sh: $1 is not an executable" >&2; exit 64; }
# Without python3 there are no inputs: the test is skipped (77).
command -v python3 >/dev/null || { echo "python3 is not installed (apt-get install python3): not checked"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 70

counts=(1 2 3 7)
[ -n "${NATJOIN_THREADS-}" ] && counts=(1 "$NATJOIN_THREADS")
unset NATJOIN_THREADS

# shellcheck source-path=SCRIPTDIR source=tally.sh
. "$here/tally.sh"
errors=()
bad() { errors+=("$*"); }
# Ends a check named NAME: ok, or FAIL and what went wrong.
verdict() {
  tally "$1" "${errors[@]}"
  errors=()
}

# The inputs, SHAPE.txt, and for the shapes whose result is worked out here,
# SHAPE.result: the empty line and the result block the output must end in.
# Each shape has tables of 60,000 rows or more, so that it is split among
# threads, or 60,000 tables. SHAPE.lines holds lines its output must hold, SHAPE.late a line
# number its warnings must reach. The same bytes on every run (fixed seeds).
python3 - <<'PY' || { echo "threads.sh: the inputs could not be written" >&2; exit 70; }
import random

def table(out, name, decls, rows):
    out.append("\n%s(%s)\n" % (name, ", ".join(decls)))
    out.append("".join(r + "\n" for r in rows))

def write(shape, joined, tables, result=None, lines=None, late=None):
    text = ["join(%s)\n" % ",".join(joined)]
    for name, decls, rows in tables:
        table(text, name, decls, rows)
    open(shape + ".txt", "w").write("".join(text))
    if result is not None:
        heading, rows = result
        with open(shape + ".result", "w") as f:
            f.write("\nresult(%s)\n" % ", ".join(heading))
            f.writelines(r + "\n" for r in rows)
    if lines is not None:
        open(shape + ".lines", "w").write("".join(l + "\n" for l in lines))
    if late is not None:
        open(shape + ".late", "w").write("%d\n" % late)

# A natural join of two tables of 150,000 rows, every key on both sides once,
# the right side's in another order.
rng = random.Random(18)
n = 150000
a = ["%d,%d,'w%d'" % (k, k * 7919 % 1000003, k % 977) for k in range(n)]
order = list(range(n))
rng.shuffle(order)
y = {k: k * 31 % 65536 for k in order}
b = ["%d,%d" % (k, y[k]) for k in order]
write("one_to_one", ["a", "b"],
      [("a", ["k int", "x int", "s char(8)"], a), ("b", ["k int", "y int"], b)],
      (["k int", "x int", "s char(8)", "y int"], ["%s,%d" % (row, y[k]) for k, row in enumerate(a)]))

# A cross product of 2,000 x 2,000 rows: 4,000,000 rows out of 4,000 in.
xs = ["%d" % (i * 3) for i in range(2000)]
ws = ["'c%d'" % (i * 5 % 2003) for i in range(2000)]
write("cross", ["a", "b"], [("a", ["x int"], xs), ("b", ["w char(5)"], ws)],
      (["x int", "w char(5)"], [x + "," + w for x in xs for w in ws]))

# Skewed keys: of 70,000 rows a side, key 7 stands 3,000 times on the right
# and 4 times on the left, key 77 2,500 times on the right and twice on the
# left, key 5 5,000 times on the left and twice on the right; the rest are
# drawn from 60,000 values, some on one side only.
rng = random.Random(1818)
left = [7] * 4 + [77] * 2 + [5] * 5000
left += [rng.randrange(100, 60100) for _ in range(70000 - len(left))]
rng.shuffle(left)
right = [7] * 3000 + [77] * 2500 + [5] * 2
right += [rng.randrange(100, 60100) for _ in range(70000 - len(right))]
rng.shuffle(right)
a = ["%d,%d" % (k, i) for i, k in enumerate(left)]
b = ["%d,'v%d'" % (k, i) for i, k in enumerate(right)]
matches = {}
for k, row in zip(right, b):
    matches.setdefault(k, []).append(row[row.index(",") + 1:])
write("skew", ["a", "b"], [("a", ["k int", "i int"], a), ("b", ["k int", "v char(9)"], b)],
      (["k int", "i int", "v char(9)"], [row + "," + v for k, row in zip(left, a) for v in matches.get(k, [])]))

# A chain of four tables of 70,000 rows, each step on its own key, with keys
# missing on one side and keys that stand more than once.
rng = random.Random(181818)
m = 70000
t1 = ["%d,%d" % (i, i * 13 % 9973) for i in range(m)]
t2 = ["%d,%d" % (rng.randrange(75000), i) for i in range(m)]
perm = list(range(m))
rng.shuffle(perm)
t3 = ["%d,%d" % (perm[i], i % 50000) for i in range(m)]
t4 = ["%d,'d%d'" % (i, i % 313) for i in range(m)]
write("chain", ["t1", "t2", "t3", "t4"],
      [("t1", ["k1 int", "a int"], t1), ("t2", ["k1 int", "k2 int"], t2),
       ("t3", ["k2 int", "k3 int"], t3), ("t4", ["k3 int", "d char(6)"], t4)])

# Keys of 40 bytes, which the index compares where they stand in the input:
# 140,000 rows a side, more than are looked up at once, the right side's in
# another order, some keys on one side only, some twice on the right. In
# long_keys the first table is read row by row; in long_keys_chain the last
# step's left side is the join of two tables.
rng = random.Random(1818181)
n = 140000
def long_key(k):
    return "'%s'" % ("%040d" % (k * 2654435761 % 10 ** 40))
keys = list(range(n))
rng.shuffle(keys)
twice = set(keys[:3000])
right = [k + 5000 for k in range(n)] + sorted(twice)
rng.shuffle(right)
a = ["%s,%d" % (long_key(k), i) for i, k in enumerate(keys)]
b = ["%s,%d" % (long_key(k), i) for i, k in enumerate(right)]
ys = {}
for i, k in enumerate(right):
    ys.setdefault(k, []).append(i)
write("long_keys", ["a", "b"], [("a", ["s char(40)", "i int"], a), ("b", ["s char(40)", "y int"], b)],
      (["s char(40)", "i int", "y int"], ["%s,%d" % (row, y) for k, row in zip(keys, a) for y in ys.get(k, [])]))
c = ["%d,%d" % (i, i * 7 % 1009) for i in range(n)]
write("long_keys_chain", ["c", "a", "b"],
      [("c", ["i int", "z int"], c), ("a", ["s char(40)", "i int"], a), ("b", ["s char(40)", "y int"], b)],
      (["i int", "z int", "s char(40)", "y int"],
       ["%d,%d,%s,%d" % (i, i * 7 % 1009, long_key(keys[i]), y) for i in range(n) for y in ys.get(keys[i], [])]))

# join(a,b,a): the last step's right side is the join of a and b itself.
rng = random.Random(18181818)
a = ["%d,%d" % (i % 40000, i) for i in range(80000)]
b = ["%d,%d" % (rng.randrange(50000), i) for i in range(80000)]
write("selfjoin", ["a", "b", "a"], [("a", ["k int", "v int"], a), ("b", ["k int", "w int"], b)])

# Values the output writes otherwise than the input (an int in apostrophes, a
# char value without them, one with an apostrophe dropped), values that hold
# a comma or a doubled apostrophe, rows with a field
# missing, and from row 100,000 on, every 997th, a key with a blank after it,
# on the left (read row by row) and on the right (cut ahead). WHAT(i) is the
# row line of i, LINES the lines the output must hold for some of them.
def rewritten(i, blank):
    key = "'k%06d'" % i
    if blank and i >= 100000 and i % 997 == 0:
        key += " "
    kind = i % 5
    if kind == 0:
        return "%s,'%d','t%d'" % (key, i % 1000, i)  # n in apostrophes: written bare
    if kind == 1:
        return "%s,%d,t%d" % (key, i % 1000, i)  # s bare: written in apostrophes
    if kind == 2:
        return "%s,%d,'O'Brien%d'" % (key, i % 1000, i)  # the inner apostrophe goes
    if kind == 3:
        return "%s,%d" % (key, i % 1000)  # s missing: empty
    if i % 10 == 4:
        return "%s,%d,'t%d, x'" % (key, i % 1000, i)  # a comma inside the quoted value
    if i % 20 == 9:
        return "%s,%d,'t''%d'" % (key, i % 1000, i)  # a doubled apostrophe: one kept
    return "%s,%d,'t%d'" % (key, i % 1000, i)

n = 150000
rng = random.Random(1812)
a = [rewritten(i, True) for i in range(n)]
keys = list(range(n))
rng.shuffle(keys)
b = ["%s,'%d'" % (rewritten(k, True).split(",")[0], k % 71) for k in keys]
write("rewrite", ["a", "b"],
      [("a", ["k char(7)", "n int", "s char(12)"], a), ("b", ["k char(7)", "m int"], b)],
      lines=["'k000010',10,'t10',10", "'k000011',11,'t11',11", "'k000012',12,'OBrien12',12",
             "'k000013',13,'',13", "'k000014',14,'t14, x',14", "'k000029',29,'t''29',29",
             "'k099715',715,'t99715',31"],
      late=100000)

# A table alone, read row by row: the same kinds of values, and rows with
# more fields than attributes.
rows = [rewritten(i, False) + (",extra" if i >= 100000 and i % 1009 == 0 else "")
        for i in range(n)]
write("single", ["a"], [("a", ["k char(7)", "n int", "s char(12)"], rows)],
      lines=["'k000010',10,'t10'", "'k000011',11,'t11'", "'k000012',12,'OBrien12'",
             "'k000013',13,''", "'k000014',14,'t14, x'", "'k000029',29,'t''29'",
             "'k100900',900,'t100900'"],
      late=100000)

# Many small tables: 60,000 of two rows each, t0 to t59999, each
# t(k int, vI int) with the rows 1,I and 2,I; two of them joined.
tables = [("t%d" % i, ["k int", "v%d int" % i], ["1,%d" % i, "2,%d" % i]) for i in range(60000)]
write("many_tables", ["t17", "t59999"], tables,
      (["k int", "v17 int", "v59999 int"], ["1,17,59999", "2,17,59999"]))

# A small input, for the values of NATJOIN_THREADS at and past the edges.
write("small", ["a", "b"], [("a", ["k int"], ["1", "2"]), ("b", ["k int"], ["2"])],
      (["k int"], ["2"]))
PY

# Runs natjoin on SHAPE.txt with NATJOIN_THREADS set to COUNT ("unset": not
# set at all), writing the output file out; the status goes to status, the
# standard streams to stdout and stderr.
run() {
  local shape=$1 count=$2
  if [ "$count" = unset ]; then
    "$tool" "$shape.txt" out >stdout 2>stderr
  else
    NATJOIN_THREADS=$count "$tool" "$shape.txt" out >stdout 2>stderr
  fi
  status=$?
  [ ! -s stdout ] || bad "NATJOIN_THREADS=$count: stdout is not empty"
}

# The first difference between two files, for a report.
difference() { cmp "$1" "$2" 2>&1 | head -n 1; }

# Whether the run just made gave what the one-thread run gave (base.*).
same_as_one_thread() {
  local count=$1
  [ "$status" = "$(cat base.status)" ] || bad "NATJOIN_THREADS=$count: exit status $status, on one thread $(cat base.status)"
  cmp -s out base.out || bad "NATJOIN_THREADS=$count: the output differs from the one-thread output: $(difference base.out out)"
  cmp -s stderr base.stderr || bad "NATJOIN_THREADS=$count: stderr differs from the one-thread stderr: $(difference base.stderr stderr)"
}

# The one-thread run of SHAPE is what the input says: status 0, the output
# the input and the result worked out above, or holding the lines listed;
# stderr empty, or warnings that reach the line given.
check_one_thread() {
  local shape=$1 line
  [ "$status" -eq 0 ] || bad "NATJOIN_THREADS=1: exit status $status, expected 0: $(head -c 200 stderr)"
  if [ -f "$shape.result" ]; then
    cat "$shape.txt" "$shape.result" | cmp -s - out ||
      bad "NATJOIN_THREADS=1: the output is not the input and the result worked out for it: $(cat "$shape.txt" "$shape.result" | difference - out)"
  else
    head -c "$(stat -c %s "$shape.txt")" out | cmp -s - "$shape.txt" || bad "NATJOIN_THREADS=1: the output does not begin with the input"
  fi
  if [ -f "$shape.lines" ]; then
    while IFS= read -r line; do
      grep -qxF -e "$line" out || bad "NATJOIN_THREADS=1: the output has no line $line"
    done <"$shape.lines"
  fi
  if [ -f "$shape.late" ]; then
    grep -qv ': warning: ' stderr && bad "NATJOIN_THREADS=1: stderr holds more than warnings: $(head -c 200 stderr)"
    awk -F: -v late="$(cat "$shape.late")" '$3 + 0 >= late { found = 1 } END { exit !found }' stderr ||
      bad "NATJOIN_THREADS=1: no warning names a line from $(cat "$shape.late") on: $(head -c 200 stderr)"
  elif [ -s stderr ]; then
    bad "NATJOIN_THREADS=1: stderr is not empty: $(head -c 200 stderr)"
  fi
}

# The one-thread run of SHAPE, checked and kept as base.*.
one_thread() {
  run "$1" 1
  check_one_thread "$1"
  mv out base.out
  mv stderr base.stderr
  echo "$status" >base.status
}

# Every shape at every thread count.
for shape in one_to_one cross skew chain long_keys long_keys_chain selfjoin rewrite single many_tables; do
  one_thread "$shape"
  for count in "${counts[@]:1}"; do
    run "$shape" "$count"
    same_as_one_thread "$count"
    rm -f out
  done
  verdict "$shape at ${counts[*]} threads"
  # An empty NATJOIN_THREADS counts as none: both take the default.
  if [ "$shape" = one_to_one ]; then
    for count in unset ''; do
      run "$shape" "$count"
      same_as_one_thread "$count"
    done
    verdict "$shape with NATJOIN_THREADS unset and empty"
  fi
done

# The greatest count is one.
one_thread small
run small 1024
same_as_one_thread 1024
verdict "NATJOIN_THREADS=1024 is taken"

# A value that is not a thread count: status 2, one line, the existing output
# as it was and no file left behind.
for value in 0 -1 abc 2x 1025; do
  printf 'old\n' >out
  run small "$value"
  [ "$status" -eq 2 ] || bad "NATJOIN_THREADS=$value: exit status $status, expected 2"
  printf "natjoin: NATJOIN_THREADS: '%s' is not a number of threads from 1 to 1024\n" "$value" |
    cmp -s - stderr || bad "NATJOIN_THREADS=$value: stderr is '$(cat stderr)', expected natjoin: NATJOIN_THREADS: '$value' is not a number of threads from 1 to 1024"
  printf 'old\n' | cmp -s - out || bad "NATJOIN_THREADS=$value: the existing output was changed"
  left=$(find . -name '.natjoin-*')
  [ -z "$left" ] || bad "NATJOIN_THREADS=$value: left behind: $left"
  verdict "NATJOIN_THREADS='$value' is refused"
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
