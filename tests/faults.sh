#!/usr/bin/env bash
# faults.sh NATJOIN: runs the built tool against files that cannot be read or
# written, files that are the same file, links, pipes, devices and hostile
# inputs. Each row of the table at the bottom is one run in a fresh folder
# with an existing output file `out` ("old\n"). A failing run must leave the
# folder exactly as it was (the output untouched, no temporary file left),
# print nothing on stdout and one line on stderr. A row that needs what the
# machine lacks (root, python3, setpriv, prlimit) says why it is skipped.
set -u -o pipefail
export LC_ALL=C

[ $# -eq 1 ] || { echo "usage: $0 NATJOIN" >&2; exit 64; }
tool=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
here=$(cd "$(dirname "$0")" && pwd)
[ -x "$tool" ] || { echo "faults.sh: $1 is not an executable" >&2; exit 64; }
for need in mkfifo timeout cmp cksum; do
  command -v "$need" >/dev/null || { echo "faults.sh: needs $need" >&2; exit 64; }
done

# shellcheck source-path=SCRIPTDIR source=tally.sh
. "$here/tally.sh"
skipped=0
umask0=$(umask)
row_name="" row_dir="" row_errors=() row_skip=""

# ---- rows ------------------------------------------------------------------

# Ends the row before, if any.
endrow() {
  [ -n "$row_name" ] || return 0
  if [ -n "$row_skip" ]; then
    echo "skip $row_name ($row_skip)"
    skipped=$((skipped + 1))
  else
    tally "$row_name" "${row_errors[@]}"
  fi
  cd / || exit 70
  chmod -R u+rwx "$row_dir" && rm -rf "$row_dir"
  row_name="" row_errors=() row_skip=""
}

# row NAME: starts a row in a fresh folder holding `out` and the input `in`.
row() {
  endrow
  row_name=$1
  exe=$tool as=()
  row_dir=$(mktemp -d)
  mkdir "$row_dir/w"
  cd "$row_dir/w" || exit 70
  printf 'old\n' >out
  printf 'join(a,b)\n\na(k int, s char(3))\n1,'"'"'x'"'"'\n2,'"'"'y'"'"'\n\nb(k int)\n2\n' >in
  printf 'join(a,b)\n\na(k int, s char(3))\n1,'"'"'x'"'"'\n2,'"'"'y'"'"'\n\nb(k int)\n2\n\nresult(k int, s char(3))\n2,'"'"'y'"'"'\n' \
    >"$row_dir/expected"
  expected=$row_dir/expected
}

bad() { row_errors+=("$*"); }

# skip REASON: the row is not run here; fails, so that `skip ... || { ... }`
# and `needs ... && { ... }` leave out the rest of the row.
skip() { row_skip=$1; return 1; }
# needs COMMAND...: the row needs these commands.
needs() {
  local c
  for c in "$@"; do command -v "$c" >/dev/null || { skip "needs $c"; return 1; }; done
}

# The row's runs are made by an unprivileged user, for whom file modes count:
# as root, by the user nobody (65534) on a copy of the tool it can reach.
unprivileged() {
  [ "$(id -u)" -eq 0 ] || return 0
  needs setpriv || return 1
  cp "$tool" "$row_dir/natjoin"
  chmod 755 "$row_dir" "$row_dir/w"
  exe=$row_dir/natjoin as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  "${as[@]}" test -x "$exe" || bad "the user nobody cannot reach $row_dir (set TMPDIR to a folder it can)"
}

# A listing of the folder: every entry's name, type, mode and link target, and
# every regular file's checksum.
snapshot() {
  find . -mindepth 1 -printf '%P %y %m %l\n' | sort
  # A file this user may not read (mode 000) is listed without a checksum.
  find . -type f -exec cksum {} + 2>/dev/null | sort -k3
}

# Runs the tool on ARGS; sets status, and leaves its stdout and stderr in
# $row_dir/stdout and $row_dir/stderr.
runtool() {
  timeout -k 5 300 "${as[@]}" "$exe" "$@" </dev/null >"$row_dir/stdout" 2>"$row_dir/stderr"
  status=$?
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    bad "did not finish within 300 s"
  elif [ "$status" -gt 128 ]; then
    bad "killed by signal $((status - 128)): $(head -c 300 "$row_dir/stderr")"
  fi
}

# The stderr of the run, shown for a report.
errtext() { head -c 300 "$row_dir/stderr" | cat -v | tr '\n' '|'; }

stdout_empty() { [ ! -s "$row_dir/stdout" ] || bad "stdout is not empty: $(head -c 100 "$row_dir/stdout" | cat -v | tr '\n' '|')"; }
stderr_empty() { [ ! -s "$row_dir/stderr" ] || bad "stderr is not empty: $(errtext)"; }
# A warning: of the input's content, at a line; of a file as the command line
# names it, at none.
warning_line='^natjoin: [^ ]*(:[0-9]+)?: warning: '
# Whether every line on stderr is a warning.
stderr_warnings() { ! grep -qvE "$warning_line" "$row_dir/stderr" || bad "stderr holds more than warnings: $(errtext)"; }

# Whether stderr is one line that matches the glob PATTERN.
stderr_is() {
  local lines text
  lines=$(tr -cd '\n' <"$row_dir/stderr" | wc -c)
  text=$(head -c 1000 "$row_dir/stderr")
  if [ "$lines" -ne 1 ] || [ "$(tail -c 1 "$row_dir/stderr" | od -An -c | tr -d ' ')" != '\n' ]; then
    bad "stderr is not one line: $(errtext)"
  elif [[ $text != $1 ]]; then
    bad "stderr is '$text', expected '$1'"
  fi
}

# Whether stderr ends in one line that matches the glob PATTERN, after lines
# that are warnings alone.
stderr_ends_in() {
  local last
  last=$(tail -n 1 "$row_dir/stderr")
  if [[ $last != $1 ]] || [[ $last == *": warning: "* ]]; then
    bad "stderr does not end in an error: $(errtext)"
  elif head -n -1 "$row_dir/stderr" | grep -qvE "$warning_line"; then
    bad "stderr holds more than warnings before its error: $(errtext)"
  fi
}

# No temporary file of the tool anywhere in the folder.
notemp() {
  local left
  left=$(find . -name '.natjoin-*' | head -5)
  [ -z "$left" ] || bad "temporary files left: $left"
}

# fails STATUS PATTERN ARGS...: the run fails with STATUS and the one stderr
# line PATTERN, and the folder is as it was.
fails() {
  local want=$1 pattern=$2 before
  shift 2
  before=$(snapshot)
  runtool "$@"
  [ "$status" -eq "$want" ] || bad "exit status $status, expected $want"
  stderr_is "$pattern"
  stdout_empty
  [ "$(snapshot)" = "$before" ] || bad "the folder changed: $(diff <(echo "$before") <(snapshot) | head -8 | tr '\n' ' ')"
}

# fails_warned STATUS WARNING ERROR ARGS...: as fails, but stderr is the
# line WARNING, then the line ERROR, exactly.
fails_warned() {
  local want=$1 warning=$2 error=$3 before
  shift 3
  before=$(snapshot)
  runtool "$@"
  [ "$status" -eq "$want" ] || bad "exit status $status, expected $want"
  printf '%s\n' "$warning" "$error" | cmp -s - "$row_dir/stderr" || bad "stderr is not the warning, then the error: $(errtext)"
  stdout_empty
  [ "$(snapshot)" = "$before" ] || bad "the folder changed: $(diff <(echo "$before") <(snapshot) | head -8 | tr '\n' ' ')"
}

# works ARGS...: the run succeeds silently and leaves no temporary file.
works() {
  runtool "$@"
  [ "$status" -eq 0 ] || bad "exit status $status, expected 0; stderr: $(errtext)"
  stderr_empty
  stdout_empty
  notemp
}

# succeeds ARGS...: the run succeeds with nothing but warnings, if any, on
# stderr, and leaves no temporary file.
succeeds() {
  runtool "$@"
  [ "$status" -eq 0 ] || bad "exit status $status, expected 0; stderr: $(errtext)"
  stderr_warnings
  stdout_empty
  notemp
}

# warns ARGS...: the run succeeds with warnings alone on stderr, and leaves
# no temporary file.
warns() {
  runtool "$@"
  [ "$status" -eq 0 ] || bad "exit status $status, expected 0; stderr: $(errtext)"
  [ -s "$row_dir/stderr" ] || bad "no warning on stderr"
  stderr_warnings
  stdout_empty
  notemp
}

# wrong LINE ARGS...: a call of none of the forms: the 21-byte message on
# stdout, status 1, the one line LINE on stderr that says what is wrong,
# nothing created.
wrong() {
  local line=$1 before
  shift
  before=$(snapshot)
  runtool "$@"
  [ "$status" -eq 1 ] || bad "exit status $status, expected 1"
  printf 'Hib\341s param\351terez\351s!\n' | cmp -s - "$row_dir/stdout" ||
    bad "stdout is not the usage message: $(head -c 60 "$row_dir/stdout" | cat -v | tr '\n' '|')"
  stderr_is "$line"
  [ "$(snapshot)" = "$before" ] || bad "the folder changed: $(diff <(echo "$before") <(snapshot) | head -8 | tr '\n' ' ')"
}
# usage EXPECTED GOT ARGS...: a wrong call whose line says that it expected
# EXPECTED and got GOT.
usage() {
  local expected=$1 got=$2
  shift 2
  wrong "natjoin: expected $expected, got $got (natjoin --help lists the forms)" "$@"
}
# unknown OPTION ARGS...: a wrong call whose line names the option not known.
unknown() {
  local option=$1
  shift
  wrong "natjoin: unknown option '$option' (natjoin --help lists the options)" "$@"
}

# strict_fails ARGS...: a --strict run of a warned input: status 2, the
# warnings, then the error that counts them, last; nothing on stdout, the
# folder as it was.
strict_fails() {
  local before
  before=$(snapshot)
  runtool "$@"
  [ "$status" -eq 2 ] || bad "exit status $status, expected 2"
  [ "$(wc -l <"$row_dir/stderr")" -ge 2 ] || bad "no warning before the error: $(errtext)"
  stderr_ends_in 'natjoin: *: [0-9]* warnings, and --strict makes them errors'
  stdout_empty
  [ "$(snapshot)" = "$before" ] || bad "the folder changed: $(diff <(echo "$before") <(snapshot) | head -8 | tr '\n' ' ')"
}

# helps ARGS...: --help or -h: the usage text on stdout, status 0, nothing
# on stderr, nothing touched.
helps() {
  local before
  before=$(snapshot)
  runtool "$@"
  [ "$status" -eq 0 ] || bad "exit status $status, expected 0"
  stderr_empty
  head -n 1 "$row_dir/stdout" | grep -qx 'Usage: natjoin \[--strict\] \[--all-warnings\] \[--\] INPUT OUTPUT' ||
    bad "stdout does not begin with the usage line: $(head -c 60 "$row_dir/stdout" | cat -v | tr '\n' '|')"
  for word in --strict --help --version NATJOIN_THREADS 'Exit status' 'man natjoin'; do
    grep -qF -- "$word" "$row_dir/stdout" || bad "the usage text does not tell of $word"
  done
  LC_ALL=C grep -q '[^ -~]' "$row_dir/stdout" && bad "the usage text is not plain ASCII"
  [ "$(snapshot)" = "$before" ] || bad "the folder changed"
}

# survives ARGS...: any input gets status 0 or 2, never a signal; a success
# may warn, a failure writes one stderr line and leaves the folder as it was.
survives() {
  local before
  before=$(snapshot)
  runtool "$@"
  case $status in
    0) stderr_warnings; notemp ;;
    2) stderr_ends_in 'natjoin: *'
       [ "$(snapshot)" = "$before" ] || bad "the folder changed after a failed run" ;;
    *) bad "exit status $status, expected 0 or 2; stderr: $(errtext)" ;;
  esac
  stdout_empty
}

# same FILE EXPECTED: FILE holds exactly the bytes of the file EXPECTED.
# EXPECTED is read once: it may be a pipe.
same() {
  local differs
  if [ ! -f "$1" ]; then bad "$1 is not a regular file"
  elif ! differs=$(cmp "$1" "$2" 2>&1); then bad "$1 differs from the expected output: ${differs%%$'\n'*}"; fi
}
islink() { [ -L "$1" ] && [ "$(readlink "$1")" = "$2" ] || bad "$1 is no longer a link to $2"; }
mode_is() { [ "$(stat -c %a "$1" 2>&1)" = "$2" ] || bad "$1 has mode $(stat -c %a "$1" 2>&1), expected $2"; }
# otherowner FILE: gives FILE an owner that is not the one a new file gets,
# and sets owner to it: as root the user nobody; otherwise the same user and
# another of its groups, when it has one.
otherowner() {
  local group
  if [ "$(id -u)" -eq 0 ]; then
    owner=65534:65534
  else
    group=$(id -G | tr ' ' '\n' | grep -vxF "$(id -g)" | head -n 1)
    [ -n "$group" ] || { skip "needs root, or a second group of this user, to give the output another owner"; return 1; }
    owner=$(id -u):$group
  fi
  chown "$owner" "$1" || { bad "chown $owner $1 failed"; return 1; }
}
owner_is() { [ "$(stat -c %u:%g "$1" 2>&1)" = "$2" ] || bad "$1 is owned by $(stat -c %u:%g "$1" 2>&1), expected $2"; }
# Runs the tool with its address space limited to BYTES; a sanitizer build
# needs far more room for its own bookkeeping, so the row is kept to the
# plain build there.
memory_limit() {
  needs prlimit || return 1
  if readelf -d "$tool" 2>/dev/null | grep -q 'libasan'; then
    skip "the sanitizer build reserves more address space than the limit"
    return 1
  fi
  as=(prlimit --as="$1" --)
}
# An input whose first step is an N x N cross product, too large to hold
# under the memory limit, joined with one more table.
crossinput() {
  printf 'join(a,b,c)\n\na(x int)\n'; seq 1 "$1"
  printf '\nb(y int)\n'; seq 1 "$1"
  printf '\nc(z int)\n1\n'
}
# The least address space, to 100 kB, under which `natjoin in probe`
# succeeds on THREADS threads, found by halving between the size of the
# input and four times it; fails when the run fails even there.
least_address_space() {
  local low high middle
  low=$(($(stat -c %s in) / 100000)) high=$((4 * low))
  NATJOIN_THREADS=$1 prlimit --as=$((high * 100000)) -- "$tool" in probe 2>/dev/null || return 1
  while [ $((high - low)) -gt 1 ]; do
    middle=$(((low + high) / 2))
    if NATJOIN_THREADS=$1 prlimit --as=$((middle * 100000)) -- "$tool" in probe 2>/dev/null; then
      high=$middle
    else
      low=$middle
    fi
  done
  rm -f probe
  echo $((high * 100000))
}
# Whether FILE starts with the bytes of the file PREFIX.
startswith() { head -c "$(stat -c %s "$2")" "$1" | cmp -s - "$2" || bad "$1 does not start with the bytes of $2"; }

# The device is still the character device MAJOR:MINOR (in hex), not a file a
# broken run renamed over it.
isdevice() { [ "$(stat -c %F:%t:%T "$1")" = "character special file:$2" ] || bad "$1 is no longer the device $2 but: $(ls -l "$1")"; }

# ---- fixtures ----------------------------------------------------------------

big=$((100 * 1024 * 1024))
# N bytes of the character C.
repeat() { head -c "$1" /dev/zero | tr '\0' "$2"; }

# One table t of N attributes a0..a(N-1), all int, with the rows 0..N-1 and
# 1..N; the join line is $1.
wide() {
  local n=$2
  printf '%s\n\nt(' "$1"
  seq -f 'a%.0f int' 0 $((n - 1)) | paste -sd, | sed 's/,/, /g' | tr -d '\n'
  printf ')\n'
  seq 0 $((n - 1)) | paste -sd,
  seq 1 "$n" | paste -sd,
}
# The output for wide JOIN N.
widejoined() {
  wide "$1" "$2"
  printf '\nresult('
  seq -f 'a%.0f int' 0 $(($2 - 1)) | paste -sd, | sed 's/,/, /g' | tr -d '\n'
  printf ')\n'
  seq 0 $(($2 - 1)) | paste -sd,
  seq 1 "$2" | paste -sd,
}

# 1,000 tables t0..t999, each t$i(k int, v$i int) with the rows 1,$i and 2,$i.
many() {
  printf 'join(t17,t999)\n'
  for i in $(seq 0 999); do printf '\nt%d(k int, v%d int)\n1,%d\n2,%d\n' "$i" "$i" "$i" "$i"; done
}

# N one-row tables t0..tN-1, each t$i(c$i int) holding 1, all on the join
# line: a cross product of N steps; and the result block that it gives.
tables() { awk -v n="$1" 'BEGIN { printf "join("; for (i = 0; i < n; i++) printf "%st%d", (i ? "," : ""), i; printf ")\n"; for (i = 0; i < n; i++) printf "\nt%d(c%d int)\n1\n", i, i }'; }
tablesjoined() { awk -v n="$1" 'BEGIN { printf "\nresult("; for (i = 0; i < n; i++) printf "%sc%d int", (i ? ", " : ""), i; printf ")\n"; for (i = 0; i < n; i++) printf "%s1", (i ? "," : ""); printf "\n" }'; }

# 100,000 bytes from a fixed seed: the same bytes on every run.
randombytes() { python3 -c 'import random, sys; random.seed(int(sys.argv[1])); sys.stdout.buffer.write(random.randbytes(100000))' "$1"; }
# A valid head, then 3,000 random row lines of odd bytes (commas, quotes, NUL,
# 0xff, parentheses); with BLANKS, CRs and empty lines among them too.
randomrows() {
  printf 'join(a,b,a)\n\na(k int, s char(9))\n1,x\n'
  python3 -c '
import random, sys
random.seed(int(sys.argv[1]))
alphabet = b"0123456789,,,\x27\x27\x00\xff ab()t"
if sys.argv[2] == "blanks":
    alphabet += b"\r\r\n"
for _ in range(3000):
    sys.stdout.buffer.write(bytes(random.choice(alphabet) for _ in range(random.randint(1, 60))) + b"\n")
' "$1" "$2"
  printf '\nb(k int)\n1\n'
}

# A join of two tables of N rows, every key distinct: a(k int, x int) with
# the rows i,i and b(k int, y int) with the rows i,N+1-i, each in its own
# order; and the result block it gives.
distinct() { awk -v n="$1" 'BEGIN { print "join(a,b)"; print ""; print "a(k int, x int)"; for (i = 1; i <= n; i++) print i "," i; print ""; print "b(k int, y int)"; for (i = n; i >= 1; i--) print i "," n + 1 - i }'; }
distinctjoined() { awk -v n="$1" 'BEGIN { print ""; print "result(k int, x int, y int)"; for (i = 1; i <= n; i++) print i "," i "," n + 1 - i }'; }

# The output for the input hostile.py writes, a 1:1 join of l(k, a) and
# r(k, b), its keys in reverse order on the right: l's rows, each followed by
# the b of its key.
hostilejoined() {
  python3 -c '
import sys
data = open(sys.argv[1], "rb").read()
left = data.split(b"\n\n")[1].split(b"\n")[1:]
out = sys.stdout.buffer
out.write(data + b"\nresult(k char(15), a int, b int)\n")
for i, row in enumerate(left):
    key, a = row.split(b",")
    out.write(b"\x27%s\x27,%s,%d\n" % (key, a, len(left) - 1 - i))
' "$1"
}

# An input of exactly BYTES bytes, a multiple of the page size, whose last
# row, of 7s, has no line end; and its output.
pagesized() { printf 'join(a)\n\na(s int)\n'; repeat $(($1 - 18)) 7; }
pagesizedjoined() { pagesized "$1"; printf '\n\nresult(s int)\n'; repeat $(($1 - 18)) 7; printf '\n'; }

# A join whose added texts are long: rows of b of 2^23 bytes, the most a
# text of the input can be held as, and of 9 MiB, beyond it.
longtexts() { printf 'join(a,b)\n\na(k int)\n1\n2\n\nb(k int, v int)\n1,'; repeat $((1 << 23)) x; printf '\n2,'; repeat $((9 << 20)) y; printf '\n'; }
longjoined() { longtexts; printf '\nresult(k int, v int)\n1,'; repeat $((1 << 23)) x; printf '\n2,'; repeat $((9 << 20)) y; printf '\n'; }

# A join of a(k int, v int), 30,000 rows, every thousandth key with a blank
# after it (a warning that the last step finds as it reads the rows), and
# b(k int, w int), 3,000 rows: an input of 366 KB, enough rows to be written
# in pieces on two threads.
lateblanks() { awk 'BEGIN { print "join(a,b)"; print ""; print "a(k int, v int)"; for (i = 0; i < 30000; i++) print i (i % 1000 == 7 ? " ," : ",") i; print ""; print "b(k int, w int)"; for (i = 0; i < 3000; i++) print i "," i }'; }

# ---- fixtures: paths, owners, streams and limits -------------------------------

# An input of 5,000 rows: its output (about 48 KB) is larger than the little
# room the rows below leave for it.
biginput() { { printf 'join(a)\n\na(k int)\n'; seq 1 5000; } >in; }

# A folder full/ on a filesystem of 64 KiB that is full, holding victim.txt
# ("old\n"). Mounting needs root; the row is skipped, with mount's reason,
# where it cannot mount. The row unmounts it with `umount full`.
fullfs() {
  mkdir full
  if ! mount -t tmpfs -o size=64k natjoin-full full 2>"$row_dir/mount"; then
    rmdir full
    skip "cannot mount a small filesystem: $(head -n 1 "$row_dir/mount")"
  fi
  printf 'old\n' >full/victim.txt
  head -c 1M /dev/zero >full/filler 2>/dev/null
  biginput
}

# A folder small/ on an empty filesystem of 1 MiB, a TMPDIR that fills up
# midway through an output of several MiB. Mounting needs root, as for
# fullfs; the row unmounts it with `umount small`.
smallfs() {
  mkdir small
  if ! mount -t tmpfs -o size=1m natjoin-small small 2>"$row_dir/mount"; then
    rmdir small
    skip "cannot mount a small filesystem: $(head -n 1 "$row_dir/mount")"
  fi
}

# An input of 5.5 MB whose echo is more than 1 MiB; one of 18 KB whose
# result, a cross product, is 25 MB.
longecho() { printf 'join(a)\n\na(s int)\n'; seq 1 800000; }
longresult() { awk 'BEGIN { print "join(a,b)"; print ""; print "a(x int)"; for (i = 0; i < 3000; i++) print i; print ""; print "b(y int)"; for (i = 0; i < 1000; i++) print i }'; }

# held_back_to_pipe LIMIT ENV...: runs `--strict in -` into a pipe, on 1
# and 4 threads, with the settings ENV (TMPDIR=...) and, when LIMIT is not
# empty, a file size limit of LIMIT bytes on the tool alone (the pipe has
# none); the run must succeed silently and the pipe get the bytes of the
# same run without --strict, in $row_dir/plain.
held_back_to_pipe() {
  local limit=$1 threads
  shift
  "$tool" in "$row_dir/plain" || bad "the run without --strict failed"
  for threads in 1 4; do
    as=(env "$@" NATJOIN_THREADS=$threads bash -c 'set -o pipefail; ${0:+prlimit --fsize="$0" --} "$@" | cat' "$limit")
    runtool --strict in -
    [ "$status" -eq 0 ] || bad "$threads threads: exit status $status: $(errtext)"
    stderr_empty
    cmp -s "$row_dir/stdout" "$row_dir/plain" || bad "$threads threads: the pipe got $(stat -c %s "$row_dir/stdout") bytes, not the $(stat -c %s "$row_dir/plain") bytes of the run without --strict"
  done
}

# Skips the row unless run as root, which it needs to WHY.
root_only() {
  [ "$(id -u)" -eq 0 ] && return 0
  skip "needs root to $1"
}

# Gives FILES to the user the row runs as (after unprivileged): nobody when
# run as root, else the caller, who owns them already.
runner_owns() { [ "$(id -u)" -ne 0 ] || chown 65534:65534 "$@"; }

# The tool's standard streams for the row's runs: REDIRECTIONS as a shell
# writes them ('<in', '1<>in').
redirect() { as=(bash -c "exec \"\$0\" \"\$@\" $1"); }

# Runs the tool as `natjoin - -` with standard input and output both one end
# of a socket, the way a terminal is both: sends the file IN, then reads the
# output into $row_dir/stdout.
twoway() {
  python3 - "$exe" "$1" >"$row_dir/stdout" 2>"$row_dir/stderr" <<'PY'
import socket, subprocess, sys
ours, theirs = socket.socketpair()
run = subprocess.Popen([sys.argv[1], "-", "-"], stdin=theirs, stdout=theirs)
theirs.close()
ours.sendall(open(sys.argv[2], "rb").read())
ours.shutdown(socket.SHUT_WR)
sys.stdout.buffer.write(b"".join(iter(lambda: ours.recv(65536), b"")))
sys.exit(run.wait())
PY
  status=$?
}

# ---- the table -----------------------------------------------------------------

# Reading the input.
row "input missing";                     fails 2 'natjoin: nosuch: No such file or directory' nosuch out
row "input is a directory";              mkdir d; fails 2 'natjoin: d: Is a directory' d out
row "input unreadable (unprivileged)";   unprivileged && chmod 000 in && fails 2 'natjoin: in: Permission denied' in out
row "input is empty";                    : >empty; fails 2 'natjoin: empty: the file is empty' empty out
row "input from a pipe";                 works <(cat in) out; same out "$expected"
row "input from a named FIFO";           mkfifo f; (timeout 60 cat in >f &); works f out; same out "$expected"
row "input of 300 KiB through a FIFO";   mkfifo f; { cat in; repeat 300000 z; printf '\n'; } >"$row_dir/in"; (timeout 60 cat "$row_dir/in" >f &); works f out; { cat "$row_dir/in"; printf '\nresult(k int, s char(3))\n2,'"'"'y'"'"'\n'; } >"$row_dir/e"; same out "$row_dir/e"
row "input named '*'";                   cp in '*'; works '*' out; same out "$expected"

# Writing the output.
row "output in a missing directory";     fails 2 'natjoin: nodir/out: No such file or directory' in nodir/out
# The output file is opened, and a large input's echo written, while the
# tables are read: the input's own error still comes first, and a failed
# run leaves no temporary file.
row "a bad input, an output in a missing directory"; printf 'join(a,b)\n\na(k int)\n1\n' >in; fails 2 "natjoin: in:1: no table is named 'b'" in nodir/out
row "a bad input of 4 MB, echoed as it is read"; { printf 'join(a,b)\n\na(k int)\n'; seq 1 600000; } >in; fails 2 "natjoin: in:1: no table is named 'b'" in out
row "output folder unwritable (unprivileged)"; unprivileged && mkdir ro && printf 'old\n' >ro/out; chmod 555 ro; fails 2 'natjoin: ro/out: Permission denied' in ro/out
row "output is a directory";             mkdir d; fails 2 'natjoin: d: Is a directory' in d
row "output /dev/full";                  fails 2 'natjoin: /dev/full: *No space left on device*' in /dev/full; isdevice /dev/full 1:7
row "a warning, then a full disk's error"; printf 'join(a,b)\n\na(Dno int)\n1\n\nb(dno int)\n1\n' >in; printf '%s\n' "natjoin: in:1: warning: 'a' and 'b' share no declaration, so their join is a cross product, though 'Dno int' and 'dno int' differ only in letter case" 'natjoin: /dev/full: No space left on device' >"$row_dir/want"; runtool in /dev/full; [ "$status" -eq 2 ] || bad "exit status $status, expected 2"; same "$row_dir/stderr" "$row_dir/want"
row "output /dev/null";                  works in /dev/null; isdevice /dev/null 1:3
row "output /dev/stdout";                runtool in /dev/stdout; [ "$status" -eq 0 ] || bad "exit status $status"; stderr_empty; same "$row_dir/stdout" "$expected"; [ -L /dev/stdout ] || bad "/dev/stdout is no longer a link"
row "output is a named FIFO";            mkfifo o; timeout 60 cat o >"$row_dir/got" & works in o; wait $!; same "$row_dir/got" "$expected"
row "output named '*'";                  works in '*'; same '*' "$expected"; same out <(printf 'old\n')
row "output is new";                     rm out; umask 027; works in out; umask "$umask0"; same out "$expected"; mode_is out 640
row "output keeps its owner";            otherowner out && { works in out; same out "$expected"; owner_is out "$owner"; }
row "output keeps its mode 640";         chmod 640 out; works in out; same out "$expected"; mode_is out 640
row "output keeps its mode 2755";        chmod 2755 out; works in out; same out "$expected"; mode_is out 2755
row "output of the caller's own keeps its mode 2775 (unprivileged)"; unprivileged && { runner_owns . out; chmod 2775 out; works in out; same out "$expected"; mode_is out 2775; }
row "output keeps its group";            root_only "give the output a group of its own" && { chown 0:65534 out; works in out; same out "$expected"; owner_is out 0:65534; }
row "output is a link to a file";        mv out real; ln -s real out; works in out; islink out real; same real "$expected"
row "output is a link into a subfolder"; mkdir sub; mv out sub/real; ln -s sub/real out; works in out; islink out sub/real; same sub/real "$expected"; notemp
row "output is a dangling link";         mkdir sub; ln -s new sub/out; works in sub/out; islink sub/out new; same sub/new "$expected"

# The output is the input.
row "output is the input";               fails 2 'natjoin: in: is the input file; writing it would destroy the input' in in
row "output is a link to the input";     ln -s in lnk; fails 2 'natjoin: lnk: is the input file; writing it would destroy the input' in lnk
row "output is a hard link to the input"; ln in hard; fails 2 'natjoin: hard: is the input file; writing it would destroy the input' in hard

# Which outputs are replaced: by what the path leads to, however it is spelled.
# A regular file gets a temporary file and a rename in its real folder, so a
# run that fails on a full filesystem or at the file size limit leaves it as it
# was; only the process's own descriptors and non-regular files are written in
# place.
row "full filesystem, output via /proc/self/cwd"; fullfs && { fails 2 'natjoin: /proc/self/cwd/full/victim.txt: No space left on device' in /proc/self/cwd/full/victim.txt; umount full; }
row "full filesystem, output via /dev/fd/.."; fullfs && { fails 2 "natjoin: /dev/fd/../../..$PWD/full/victim.txt: No space left on device" in "/dev/fd/../../..$PWD/full/victim.txt"; umount full; }
row "full filesystem, a link to /proc/self/cwd/..."; fullfs && { ln -s /proc/self/cwd/full/victim.txt lnk; fails 2 'natjoin: lnk: No space left on device' in lnk; umount full; }
row "full filesystem, a link to /dev/fd/../..."; fullfs && { ln -s "/dev/fd/../../..$PWD/full/victim.txt" lnk; fails 2 'natjoin: lnk: No space left on device' in lnk; umount full; }
row "file size limit";                   biginput; as=(prlimit --fsize=4096 --); fails 2 'natjoin: out: File too large' in out
row "warnings found while the rows are written, then the file size limit, on 1 and 2 threads"
lateblanks >in; runtool in new; rm -f new; grep -q ': warning: ' "$row_dir/stderr" || bad "no warning without the limit"
{ cat "$row_dir/stderr"; echo 'natjoin: out: File too large'; } >"$row_dir/want"
for threads in 1 2; do
  for size in 4096 $(($(stat -c %s in) + 100)); do  # in the echo, in the rows
    before=$(snapshot); as=(env NATJOIN_THREADS=$threads prlimit --fsize=$size --); runtool in out
    [ "$status" -eq 2 ] || bad "$threads threads, a limit of $size bytes: exit status $status, expected 2"
    cmp -s "$row_dir/stderr" "$row_dir/want" || bad "$threads threads, a limit of $size bytes: stderr is not the warnings of the run without the limit, then the error: $(errtext)"
    [ "$(snapshot)" = "$before" ] || bad "$threads threads, a limit of $size bytes: the folder changed"
  done
done
row "file size limit, output via /proc/self/cwd"; biginput; as=(prlimit --fsize=4096 --); fails 2 'natjoin: /proc/self/cwd/out: File too large' in /proc/self/cwd/out
row "file size limit, output via /dev/fd/.."; biginput; as=(prlimit --fsize=4096 --); fails 2 "natjoin: /dev/fd/../../..$PWD/out: File too large" in "/dev/fd/../../..$PWD/out"
row "output via /proc/self/fd of a regular file"; redirect '3>>out'; works in /proc/self/fd/3; same out <(printf 'old\n'; cat "$expected")
row "output via /proc/thread-self/fd of a regular file"; redirect '3>>out'; works in /proc/thread-self/fd/3; same out <(printf 'old\n'; cat "$expected")

# Whose files may be replaced: what the caller could overwrite, and no more.
row "output of the caller's own, mode 444 (unprivileged)"; unprivileged; runner_owns . out; chmod 444 out; fails 2 'natjoin: out: Permission denied' in out
row "output of another user, mode 644 (unprivileged)"; root_only "give the output to another user" && { unprivileged; runner_owns .; fails 2 'natjoin: out: Permission denied' in out; }
row "output of another user, group-writable (unprivileged)"; root_only "give the output to another user" && { unprivileged; runner_owns .; chown 0:65534 out; chmod 664 out; fails 2 "natjoin: out: cannot keep the file's owner and group: Operation not permitted" in out; }

# File names in messages: every byte that is not printable as \xNN, one line.
row "input named with a newline";        fails 2 'natjoin: no\\x0asuch: No such file or directory' $'no\nsuch' out
row "input named with escape bytes";     printf 'join(a\n' >$'\e]0;owned\a'; fails 2 "natjoin: \\\\x1b]0;owned\\\\x07:1: the join line does not end in ')': it has none" $'\e]0;owned\a' out
row "output named with a newline";       fails 2 'natjoin: nodir\\x0a/out: No such file or directory' in $'nodir\n/out'

# "-" is standard input as INPUT and standard output as OUTPUT; "./-" is a file.
row "input -";                           redirect '<in'; works - out; same out "$expected"; [ ! -e ./- ] || bad "a file named - was made"
row "input - read from where it stands";  { printf 'a header\n'; cat in; } >hin; as=(bash -c 'exec <hin; read -r header; exec "$0" "$@"'); works - out; same out "$expected"
row "input - of 300 KiB read from where it stands"; { printf 'a header\n'; printf 'join(a)\n\na(s char(9))\n'; repeat 300000 z; printf '\n'; } >hin; tail -n +2 hin >e; printf "\nresult(s char(9))\n'%s'\n" "$(repeat 300000 z)" >>e; as=(bash -c 'exec <hin; read -r header; exec "$0" "$@"'); works - out; same out e
row "input - of 3 MB mapped from where it stands"; { printf 'a header\n'; printf 'join(a)\n\na(s char(9))\n'; repeat 3000000 z; printf '\n'; } >hin; tail -n +2 hin >e; printf "\nresult(s char(9))\n'%s'\n" "$(repeat 3000000 z)" >>e; as=(bash -c 'exec <hin; read -r header; exec "$0" "$@"'); works - out; same out e
row "input - of 3 MB mapped leaves its offset at its end"; { printf 'a header\n'; printf 'join(a)\n\na(s char(9))\n'; repeat 3000000 z; printf '\n'; } >hin; tail -n +2 hin >e; printf "\nresult(s char(9))\n'%s'\n" "$(repeat 3000000 z)" >>e; as=(bash -c 'exec <hin; read -r header; "$0" "$@" && exec cat >../rest'); works - out; same out e; [ -f ../rest ] && [ ! -s ../rest ] || bad "what the run left unread is $(stat -c %s ../rest 2>&1) bytes, not none"
row "an endless stream whose join line fails"; as=(bash -c '(printf "join(a\n"; exec yes 1) | exec "$0" "$@"'); readelf -d "$tool" 2>/dev/null | grep -q libasan || as=(prlimit --as=500000000 -- "${as[@]}"); fails 2 "natjoin: standard input:1: the join line does not end in ')': it has none" - out
row "input - in messages";               printf 'join(a\n' >bad; redirect '<bad'; fails 2 "natjoin: standard input:1: the join line does not end in ')': it has none" - out
row "output -";                          runtool in -; [ "$status" -eq 0 ] || bad "exit status $status"; stderr_empty; same "$row_dir/stdout" "$expected"; [ ! -e ./- ] || bad "a file named - was made"
row "standard output closed";          redirect '>&-'; fails 2 "natjoin: standard output: Bad file descriptor" in -
row "standard input closed";           redirect '<&-'; fails 2 "natjoin: standard input: Bad file descriptor" - out
row "output - in messages";              redirect '>/dev/full'; fails 2 'natjoin: standard output: No space left on device' in -
row "output - is the input";             redirect '1<>in'; fails 2 'natjoin: standard output: is the input file; writing it would destroy the input' in -
row "input - is the output";             redirect '<out'; fails 2 'natjoin: out: is the input file; writing it would destroy the input' - out
row "input and output - on one two-way stream"; twoway in; [ "$status" -eq 0 ] || bad "exit status $status: $(errtext)"; stderr_empty; same "$row_dir/stdout" "$expected"
row "input ./- is a file";               cp in ./-; works ./- out; same out "$expected"
row "output ./- is a file";              works in ./-; same ./- "$expected"; same out <(printf 'old\n')

# Hostile inputs.
row "a 100 MiB join line without ')'";   repeat $big j >in; fails 2 "natjoin: in:1: the join line does not end in ')': it has none" in out
row "a 100 MiB join line, no such table"; { printf 'join('; repeat $big n; printf ')\n\na(k int)\n1\n'; } >in; fails 2 "natjoin: in:1: no table is named '$(repeat 60 n)...'" in out
row "a 100 MiB row line";                { printf 'join(a)\n\na(s char(9))\n'; repeat $big r; printf '\n'; } >in; works in out; same out <(cat in; printf "\nresult(s char(9))\n'"; repeat $big r; printf "'\n")
row "a join line of NUL bytes";          { repeat 1000 '\0'; printf '\n\na(k int)\n1\n'; } >in; fails 2 "natjoin: in:1: the join line does not end in ')': it has none" in out
row "a row line of NUL bytes";           printf 'join(a)\n\na(s char(3), k int)\n\0\0\0,\0\0\n' >in; works in out; same out <(printf "join(a)\n\na(s char(3), k int)\n\0\0\0,\0\0\n\nresult(s char(3), k int)\n'\0\0\0',\0\0\n")
row "random bytes (seed 1)";             needs python3 && { randombytes 1 >in; survives in out; }
row "random row lines (seed 2)";         needs python3 && { randomrows 2 rows >in; warns in out; startswith out in; grep -q '^result(k int, s char(9))$' out || bad "no result heading"; }
row "random lines with blanks (seed 3)"; needs python3 && { randomrows 3 blanks >in; survives in out; }
row "the file ends inside a schema line"; printf 'join(a)\n\na(x int' >in; fails 2 "natjoin: in:3: the attribute list is not closed: the line has no ')' after its '('" in out
row "100,000 attributes, join(t)";       wide 'join(t)' 100000 >in; works in out; same out <(widejoined 'join(t)' 100000)
row "100,000 attributes, join(t,t)";     wide 'join(t,t)' 100000 >in; works in out; same out <(widejoined 'join(t,t)' 100000)
row "1,000 tables, a join of two";       many >in; works in out; same out <(cat in; printf '\nresult(k int, v17 int, v999 int)\n1,17,999\n2,17,999\n')
row "keys crafted to share a fixed hash"; needs python3 && { python3 "$here/../bench/hostile.py" "$row_dir/h" 20000 10 100 && cp "$row_dir/h/flood/input.txt" in; succeeds in out; same out <(hostilejoined in); }
row "a right side of 70,000 distinct keys"; distinct 70000 >in; works in out; same out <(cat in; distinctjoined 70000)
row "added texts of 2^23 bytes and of 9 MiB"; longtexts >in; works in out; same out <(longjoined)
row "4 KiB of input, the last row without LF"; pagesized 4096 >in; works in out; same out <(pagesizedjoined 4096)
row "2 MiB of input, the last row without LF"; pagesized $((2 << 20)) >in; works in out; same out <(pagesizedjoined $((2 << 20)))
row "keys that share a hash under every seed of a word hash"; needs python3 && { python3 "$here/../bench/hostile.py" "$row_dir/h" 10 10 5000 && cp "$row_dir/h/cancel-keys/input.txt" in; succeeds in out; sed -n '/^result(k char(136), a int, b int)$/,$p' out | awk -F, 'NR > 1 && $2 + $3 == 4999 { n++ } END { exit n != 5000 }' || bad "the result is not the 5,000 rows k,i,4999-i"; }
row "100,000 one-row tables joined";     tables 100000 >in; works in out; same out <(cat in; tablesjoined 100000)
# On many threads too: a thread's heap of its own reserves address space.
row "100 MB of long keys, none copied, on 1 and 16 threads"; memory_limit 250000000 && { { printf 'join(l,r)\n\nl(k int)\n'; awk 'BEGIN { printf("%02500d\n", 7); printf("\nr(k int, v int)\n"); for (i = 0; i < 40000; i++) printf("%02500d,%d\n", i, i) }'; } >in; for threads in 1 16; do NATJOIN_THREADS=$threads works in out; same out <(cat in; printf '\nresult(k int, v int)\n'; awk 'BEGIN { printf("%02500d,7\n", 7) }'); done; }
# A thread's stack and output blocks take address space as well: at 16
# threads and more they took the room that the rows needed.
row "200,000 rows under a 50 MB address limit, on 1 and 64 threads"; memory_limit 50000000 && { distinct 200000 >in; for threads in 1 64; do NATJOIN_THREADS=$threads works in out; same out <(cat in; distinctjoined 200000); done; }
# The threads get a quarter of the room the limit leaves beside the mapped
# input. The limit here is just above what the run needs on one thread: as
# far above what it needs on two as that is above one, both found on this
# machine by halving. On 64 threads the run gives the output of one; were
# the input's 98 MB not counted, a dozen threads would start, which the
# room cannot hold.
row "a mapped input of 98 MB just above the room one thread needs, on 64 threads"
memory_limit $((1 << 40)) && { "${as[@]}" true 2>/dev/null || skip "prlimit cannot set a limit on the address space here"; } && {
  { printf 'join(a)\n\na(k int, s char(9))\n'; awk 'BEGIN { s = sprintf("%0990d", 0); for (i = 0; i < 98000; i++) printf("%d,%s\n", i, s) }'; } >in
  NATJOIN_THREADS=1 "$tool" in "$row_dir/one" || bad "the run on one thread without a limit failed"
  if one=$(least_address_space 1) && two=$(least_address_space 2); then
    memory_limit $((two + two - one))
    as=(env NATJOIN_THREADS=64 "${as[@]}")
    works in out
    same out "$row_dir/one"
  else
    bad "the run fails under a limit of four times the input's size"
  fi
}
row "out of memory";                     memory_limit 1000000000 && { crossinput 20000 >in; fails 2 'natjoin: in: out of memory' in out; }
# A run that can start no thread (RLIMIT_NPROC binds a user without privilege)
# does the work that threads would have done itself, the echo among it.
# (LeakSanitizer's check at the end needs a thread of its own: off.)
row "no thread to be had, an input of 3 MB (unprivileged)"; needs prlimit && unprivileged && { runner_owns . out; { printf 'join(a)\n\na(k int)\n'; seq 1 400000; } >in; as+=(env NATJOIN_THREADS=4 ASAN_OPTIONS=detect_leaks=0 prlimit --nproc=1 --); works in out; same out <(cat in; printf '\nresult(k int)\n'; seq 1 400000); }

# The command line. Exactly two arguments are the two files, whatever they
# look like; otherwise the options come first.
row "no arguments";                      usage 'INPUT OUTPUT' 'no arguments'
row "one argument";                      usage 'INPUT OUTPUT' '1 argument' in
row "three arguments";                   usage 'INPUT OUTPUT' '3 arguments' in new out
row "three arguments, the option last";  usage 'INPUT OUTPUT' '3 arguments' in out --strict
row "input named --strict, of two arguments"; cp in ./--strict; works --strict out; same out "$expected"
# Two arguments are files even when the first looks like an option: a
# missing one says how the option is given.
row "--strict and one file, of two arguments"; fails 2 "natjoin: --strict: No such file or directory (as an option, '--strict' comes before both files: natjoin --strict INPUT OUTPUT)" --strict in
row "two arguments --help out are files"; fails 2 "natjoin: --help: No such file or directory (as an option, '--help' stands alone: natjoin --help)" --help out
row "a missing input named -x, of two arguments"; fails 2 "natjoin: -x: No such file or directory (as an option, '-x' is unknown: natjoin --help lists the options)" -x out
row "a missing input named --strict after --"; fails 2 'natjoin: --strict: No such file or directory' -- --strict out
# An output named like an option is a file all the same, with a warning,
# unless -- said so: under --strict the warning fails the run.
output_warning() { echo "natjoin: $1: warning: taken as the output file's name, not as an option (options come before both files; ./$1 names that file without this warning)"; }
row "output named --x, of two arguments"; warns in --x; stderr_is "$(output_warning --x)"; same ./--x "$expected"; same out <(printf 'old\n')
row "output named --strict, of two arguments"; warns in --strict; stderr_is "$(output_warning --strict)"; same ./--strict "$expected"; same out <(printf 'old\n')
row "output named -x, of two arguments"; works in -x; same ./-x "$expected"
row "output named --x after --";         works -- in --x; same ./--x "$expected"
row "output named --x under --strict";   fails_warned 2 "$(output_warning --x)" 'natjoin: in: 1 warning, and --strict makes it an error' --strict in --x
row "two arguments --help --version are files"; fails_warned 2 "$(output_warning --version)" "natjoin: --help: No such file or directory (as an option, '--help' stands alone: natjoin --help)" --help --version
row "output named --x under --strict --"; works --strict -- in --x; same ./--x "$expected"
row "--help";                            helps --help
row "-h";                                helps -h
row "--version";                         runtool --version; [ "$status" -eq 0 ] || bad "exit status $status"; stderr_empty; grep -qxE 'natjoin [0-9]+\.[0-9]+\.[0-9]+' "$row_dir/stdout" && [ "$(wc -l <"$row_dir/stdout")" = 1 ] || bad "stdout is not 'natjoin X.Y.Z': $(head -c 60 "$row_dir/stdout" | cat -v)"
row "--help and --version to a full standard output"; redirect '>/dev/full'; for option in --help --version; do fails 2 'natjoin: standard output: No space left on device' "$option"; done
row "--help with more arguments";        usage "'--help' alone" '3 arguments' --help in out
row "-h with more arguments";            usage "'-h' alone" '3 arguments' -h in out
row "--version with more arguments";     usage "'--version' alone" '4 arguments' --strict --version in out
row "--strict alone";                    usage "INPUT OUTPUT after '--strict'" 'no arguments' --strict
row "--strict and one file";             usage "INPUT OUTPUT after '--'" '1 argument' --strict -- in
row "--strict and three files";          usage "INPUT OUTPUT after '--strict'" '3 arguments' --strict in new out
row "an unknown option";                 unknown --frobnicate --frobnicate in out
row "an unknown option alone";           unknown -x -x
row "an unknown option after --strict";  unknown --stric --strict --stric in out
row "-- before a file named -x";         cp in ./-x; works -- -x out; same out "$expected"
row "--strict -- before a file named -x"; cp in ./-x; works --strict -- -x out; same out "$expected"
row "-- and - for standard input";       redirect '<in'; works -- - out; same out "$expected"
row "--strict and - for standard input"; redirect '<in'; works --strict - out; same out "$expected"

# --strict: a clean input runs as without it; a warned one fails before its
# output is put in place, an output written in place (standard output, a
# descriptor, a FIFO) getting nothing.
warned_input() { printf 'join(a,b)\n\na(k int)\n1 \n2\n\nb(k int)\n3\n' >in; }
row "--strict, a clean input";           works --strict in out; same out "$expected"
row "--strict, a clean input to -";      runtool --strict in -; [ "$status" -eq 0 ] || bad "exit status $status"; stderr_empty; same "$row_dir/stdout" "$expected"
row "--strict, a clean input to /proc/self/fd of a file in append mode"; redirect '3>>out'; works --strict in /proc/self/fd/3; same out <(printf 'old\n'; cat "$expected")
row "--strict, a clean input to a named FIFO"; mkfifo o; timeout 60 cat o >"$row_dir/got" & works --strict in o; wait $!; same "$row_dir/got" "$expected"
row "--strict, a clean input to -, TMPDIR missing"; export TMPDIR=/nonexistent; runtool --strict in -; unset TMPDIR; [ "$status" -eq 0 ] || bad "exit status $status: $(errtext)"; stderr_empty; same "$row_dir/stdout" "$expected"
row "--strict, 3 MB of clean input to -"; { printf 'join(a)\n\na(s int)\n'; seq 1 400000; } >in; { cat in; printf '\nresult(s int)\n'; seq 1 400000; } >"$row_dir/e"; runtool --strict in -; [ "$status" -eq 0 ] || bad "exit status $status: $(errtext)"; stderr_empty; same "$row_dir/stdout" "$row_dir/e"
# Held back in TMPDIR until it has no room for more, then in memory: the
# run never fails for want of that room.
row "--strict, to -, TMPDIR on a full filesystem"; fullfs && { as=(env "TMPDIR=$PWD/full"); runtool --strict in -; umount full; [ "$status" -eq 0 ] || bad "exit status $status: $(errtext)"; stderr_empty; same "$row_dir/stdout" <(cat in; printf '\nresult(k int)\n'; seq 1 5000); }
row "--strict, a long echo to a pipe, TMPDIR fills up midway"; smallfs && { longecho >in; held_back_to_pipe '' "TMPDIR=$PWD/small"; umount small; }
row "--strict, a long result to a pipe, TMPDIR fills up midway"; smallfs && { longresult >in; held_back_to_pipe '' "TMPDIR=$PWD/small"; umount small; }
row "--strict, a long echo and result to a pipe, the file size limit below them"; needs prlimit && { longecho >in; held_back_to_pipe 1000000; longresult >in; held_back_to_pipe 1000000; }
row "--strict, a long result to a pipe, TMPDIR missing, the file size limit below it"; needs prlimit && { longresult >in; held_back_to_pipe 1000000 TMPDIR=/nonexistent; }
row "--strict, a clean input to /dev/full"; fails 2 'natjoin: /dev/full: No space left on device' --strict in /dev/full
row "--strict, a warned input";          warned_input; strict_fails --strict in out
row "--strict, a warned input, no output yet"; warned_input; rm out; strict_fails --strict in out
row "--strict, a warned input to -";     warned_input; strict_fails --strict in -
row "--strict, a warned input to /proc/self/fd of a file"; warned_input; redirect '3>>out'; strict_fails --strict in /proc/self/fd/3
row "--strict, a warned input to a named FIFO"; warned_input; mkfifo o; timeout 60 cat o >"$row_dir/got" & strict_fails --strict in o; wait $!; [ ! -s "$row_dir/got" ] || bad "the FIFO got $(wc -c <"$row_dir/got") bytes"
row "--strict, a warned input without --strict"; warned_input; warns in out

endrow
echo "$passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
