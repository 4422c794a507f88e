#!/usr/bin/env bash
# signals.sh NATJOIN: stops a large run while it writes its temporary file,
# once with each signal that ends a run, and checks that it ends as the signal
# would (a shell sees 128 + N), says nothing, leaves the old output as it was
# and leaves no temporary file; then an input cut short or appended to under
# the run, a SIGBUS sent to a run that ignores it, a broken pipe (SIGPIPE as
# given, and ignored), and a SIGKILL,
# which no handler sees, leaving the temporary file under the name the manual
# gives.
set -u
export LC_ALL=C

[ $# -eq 1 ] || { echo "usage: $0 NATJOIN" >&2; exit 64; }
tool=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=$(mktemp -d)
cleanup() {
  [ -n "${pid:-}" ] && kill -KILL "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 70
ulimit -c 0  # SIGXCPU ends a process with a core dump

# A cross product of 10,000 x 10,000 rows: about 1 GB of output, seconds of
# writing, of which each run below writes the first few MB.
awk 'BEGIN {
  print "join(a,b)"; print ""; print "a(x int)"; for (i = 1; i <= 10000; i++) print i
  print ""; print "b(y int)"; for (i = 1; i <= 10000; i++) print i
}' >big

failed=0
env_signals=()  # more options of env(1) for the runs that start() starts
bad() {
  echo "FAIL $case: $*"
  failed=1
}

# Starts the tool on ARGS in the background, every signal as the system
# gives it (a shell's background job would ignore SIGINT), and waits until
# its temporary file exists and holds bytes: the run is writing. Sets pid and
# temp (the temporary file's path from here).
start() {
  env --default-signal "${env_signals[@]}" "$tool" "$@" </dev/null >stdout 2>stderr &
  pid=$!
  temp=""
  for _ in $(seq 6000); do
    for f in .natjoin-* sub/.natjoin-*; do [ -s "$f" ] && temp=$f; done
    [ -n "$temp" ] && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.01
  done
  bad "no temporary file with bytes in it appeared while the run lasted"
  return 1
}

# Waits up to 60 s for the run to end; sets status.
finish() {
  for _ in $(seq 600); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    bad "still running 60 s after the signal"
    kill -KILL "$pid"
  fi
  wait "$pid" 2>/dev/null  # without the shell's note of how the job ended
  status=$?
  pid=""
}

# The old output and nothing else beside the input.
untouched() {
  [ "$(cat out)" = old ] || bad "the old output changed: $(head -c 60 out | tr '\n' '|')"
  left=$(find . -name '.natjoin-*')
  [ -z "$left" ] || bad "temporary file left: $left"
  [ ! -s stderr ] || bad "stderr is not empty: $(head -c 200 stderr)"
}

# Every signal whose default action ends the process, a few that the
# kernel sends on a fault among them (here sent by kill, so that the run
# ends at a moment the test chooses).
for signal in INT TERM HUP PIPE XCPU QUIT ABRT SEGV BUS TRAP SYS ALRM USR1 USR2 VTALRM PROF \
  IO PWR STKFLT RTMIN RTMIN+5 RTMAX; do
  case=SIG$signal
  printf 'old\n' >out
  start big out || { finish; continue; }
  kill -s "$signal" "$pid"
  finish
  [ "$status" -eq $((128 + $(kill -l "$signal"))) ] ||
    bad "exit status $status, expected $((128 + $(kill -l "$signal"))) (128 + SIG$signal)"
  untouched
  rm -f .natjoin-*
done

# An input cut short or appended to while the run reads it, here while it is
# stopped: the run ends with one line and status 2, and leaves nothing
# behind. A cut is noticed as it is read; an append, by the check before the
# output is put in place. The input is big's tables and one more, which is
# only echoed, to make it large enough (2.6 MB) to be mapped, not read.
for change in "truncate -s 10" "append to"; do
  case="input changed: $change"
  { cat big; echo; echo 'c(z int)'; awk 'BEGIN { for (i = 1; i <= 400000; i++) print i }'; } >cut
  printf 'old\n' >out
  if start cut out; then
    kill -STOP "$pid"
    if [ "$change" = "append to" ]; then printf '1\n' >>cut; else $change cut; fi
    kill -CONT "$pid"
  fi
  finish
  [ "$status" -eq 2 ] || bad "exit status $status, expected 2"
  [ "$(cat stderr)" = "natjoin: cut: changed while it was being read" ] ||
    bad "stderr is '$(head -c 200 stderr)', expected the one line 'natjoin: cut: changed while it was being read'"
  : >stderr
  untouched
done

# An input cut short while the output is written straight from its mapping
# (a row of 100 MB given as it stands, into a pipe that is read no further
# than the row's first bytes): the write fails, and the run says that the
# input changed.
case="input cut short under a write from it"
{ printf 'join(a)\n\na(s int)\n'; head -c 100000000 /dev/zero | tr '\0' r; printf '\n'; } >long
mkfifo pipe
env --default-signal "$tool" long pipe </dev/null >stdout 2>stderr &
pid=$!
exec 3<pipe
# The echo, the heading and the row's first bytes.
head -c $(($(stat -c %s long) + 1000)) <&3 >/dev/null
truncate -s 10 long
cat <&3 >/dev/null
exec 3<&-
finish
[ "$status" -eq 2 ] || bad "exit status $status, expected 2"
[ "$(cat stderr)" = "natjoin: long: changed while it was being read" ] ||
  bad "stderr is '$(head -c 200 stderr)', expected the one line 'natjoin: long: changed while it was being read'"
rm -f long pipe

# The output's folder moved away, and another made in its place, while the
# run writes: the output is put in place in the folder it was in when the run
# began, and the new folder stays empty.
# The run must last long enough to be caught writing: a cross product of
# 4,000 x 4,000 rows, about 150 MB.
case="output folder moved under the run"
awk 'BEGIN {
  print "join(a,b)"; print ""; print "a(x int)"; for (i = 1; i <= 4000; i++) print i
  print ""; print "b(y int)"; for (i = 1; i <= 4000; i++) print i
}' >mid
"$tool" mid want || bad "the run without a race failed"
mkdir sub
printf 'old\n' >sub/out
if start mid sub/out; then
  kill -STOP "$pid"
  mv sub moved
  mkdir sub
  kill -CONT "$pid"
fi
finish
[ "$status" -eq 0 ] || bad "exit status $status, expected 0: $(head -c 200 stderr)"
cmp -s moved/out want || bad "the output in the moved folder is not the run's output"
[ -z "$(ls -A sub)" ] || bad "the new folder is not empty: $(ls -A sub)"
[ -z "$(find . -name '.natjoin-*')" ] || bad "temporary file left: $(find . -name '.natjoin-*')"
rm -rf sub moved mid want

# A reader that goes away: the run ends by SIGPIPE, silently; or, when
# SIGPIPE was ignored from the start, by the failed write, with its message.
case="broken pipe"
printf 'old\n' >out
env --default-signal "$tool" big - </dev/null 2>stderr | head -c 1000 >/dev/null
status=${PIPESTATUS[0]}
[ "$status" -eq $((128 + $(kill -l PIPE))) ] || bad "exit status $status, expected 141 (128 + SIGPIPE)"
untouched
case="broken pipe, SIGPIPE ignored"
(trap '' PIPE && exec "$tool" big -) </dev/null 2>stderr | head -c 1000 >/dev/null
status=${PIPESTATUS[0]}
[ "$status" -eq 2 ] || bad "exit status $status, expected 2"
[ "$(cat stderr)" = "natjoin: standard output: Broken pipe" ] ||
  bad "stderr is '$(head -c 200 stderr)', expected the one line 'natjoin: standard output: Broken pipe'"
: >stderr
untouched

# A cross product of 4,000 x 4,000 rows, about 150 MB, in an input made
# large enough (2.6 MB) to be mapped by a table whose rows threads find.
awk 'BEGIN {
  print "join(a,b)"; print ""; print "a(x int)"; for (i = 1; i <= 4000; i++) print i
  print ""; print "b(y int)"; for (i = 1; i <= 4000; i++) print i
  print ""; print "c(z int)"; for (i = 1; i <= 400000; i++) print i
}' >mapped

# A signal while the temporary file is being made, and the threads that
# found the rows are there to take it: the file is removed all the same.
# The builds with the test hook hold the file made but not yet named.
case="a signal while the temporary file is made"
if grep -q NATJOIN_TEST_HOLD_TEMPORARY "$tool"; then
  printf 'old\n' >out
  NATJOIN_THREADS=4 NATJOIN_TEST_HOLD_TEMPORARY=2 env --default-signal "$tool" mapped out \
    </dev/null >stdout 2>stderr &
  pid=$!
  for _ in $(seq 6000); do
    [ -n "$(find . -name '.natjoin-*')" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.01
  done
  [ -n "$(find . -name '.natjoin-*')" ] || bad "no temporary file appeared while the run lasted"
  kill -s TERM "$pid"
  finish
  [ "$status" -eq $((128 + $(kill -l TERM))) ] || bad "exit status $status, expected $((128 + $(kill -l TERM)))"
  untouched
  rm -f .natjoin-*
else
  echo "skip $case: this build has no hook to hold the file's making"
fi

# SIGBUS ignored from the start stays ignored while the input is mapped:
# only a fault of the mapping ends the run.
case="SIGBUS ignored from the start"
"$tool" mapped want || bad "the run without a signal failed"
printf 'old\n' >out
# (AddressSanitizer's runtime would take SIGBUS for itself before main.)
env_signals=(--ignore-signal=BUS ASAN_OPTIONS=handle_sigbus=0)
if start mapped out; then
  kill -s BUS "$pid"
fi
env_signals=()
finish
[ "$status" -eq 0 ] || bad "exit status $status, expected 0: $(head -c 200 stderr)"
cmp -s out want || bad "the output is not the run's output"
[ ! -s stderr ] || bad "stderr is not empty: $(head -c 200 stderr)"
[ -z "$(find . -name '.natjoin-*')" ] || bad "temporary file left: $(find . -name '.natjoin-*')"
rm -f mapped want

# SIGKILL cannot be handled: the temporary file stays, named .natjoin-XXXXXX,
# in the folder where the output really is (here through a link).
case=SIGKILL
mkdir sub
printf 'old\n' >sub/real
rm out
ln -s sub/real out
if start big out; then
  kill -KILL "$pid"
  finish
  left=$(find . -name '.natjoin-*')
  [[ $left == ./sub/.natjoin-?????? ]] || bad "the file left is '$left', expected one sub/.natjoin-XXXXXX"
  [ "$(cat sub/real)" = old ] || bad "the old output changed"
else
  finish
fi

[ "$failed" -eq 0 ] && echo "signals: every run ended as expected"
exit "$failed"
