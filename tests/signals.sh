#!/usr/bin/env bash
# signals.sh NATJOIN: stops a large run while it writes its temporary file,
# once with each signal that ends a run, and checks that it ends as the signal
# would (a shell sees 128 + N), says nothing, leaves the old output as it was
# and leaves no temporary file; then an input cut short or appended to under
# the run, a broken pipe (SIGPIPE as given, and ignored), and a SIGKILL,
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
bad() {
  echo "FAIL $case: $*"
  failed=1
}

# Starts the tool on ARGS in the background, every signal as the system
# gives it (a shell's background job would ignore SIGINT), and waits until
# its temporary file exists and holds bytes: the run is writing. Sets pid and
# temp (the temporary file's path from here).
start() {
  env --default-signal "$tool" "$@" </dev/null >stdout 2>stderr &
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

for signal in INT TERM HUP PIPE XCPU; do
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
# output is put in place.
for change in "truncate -s 10" "append to"; do
  case="input changed: $change"
  cp big cut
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
