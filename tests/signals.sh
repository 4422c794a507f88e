#!/usr/bin/env bash
# signals.sh NATJOIN: stops a large run while it writes its temporary file,
# once with each signal whose default action ends a process, the output in
# the working folder and again in a subfolder, and once more with an input
# that is mapped, not read, and checks that it ends as the
# signal would (its parent's wait sees it killed by that signal, a shell
# 128 + N), says nothing, leaves the old output as it was and leaves no
# temporary file; then an input cut short or appended to under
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
  [ -n "${waiter:-}" ] && kill -KILL "$waiter" 2>/dev/null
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

# A cross product of 4,000 x 4,000 rows, about 150 MB, in an input made
# large enough (2.6 MB) to be mapped by a table whose rows threads find.
awk 'BEGIN {
  print "join(a,b)"; print ""; print "a(x int)"; for (i = 1; i <= 4000; i++) print i
  print ""; print "b(y int)"; for (i = 1; i <= 4000; i++) print i
  print ""; print "c(z int)"; for (i = 1; i <= 400000; i++) print i
}' >mapped

failed=0
env_signals=()  # more options of env(1) for the runs that start() starts
bad() {
  echo "FAIL $case: $*"
  failed=1
}

# The run's parent: a shell's status of 128 + N does not tell a process
# killed by signal N from one that exited with that status; a parent's wait
# does. `python3 -c "$parent" PIDFILE VIEWFILE COMMAND...` runs COMMAND as its
# child, with the streams it was given (its pid written to PIDFILE before it
# starts), waits for it and writes what the wait saw to VIEWFILE ("killed by
# signal N" or "exited with status N"), then exits as a shell reports it.
parent='
import os, sys
pidfile, viewfile, command = sys.argv[1], sys.argv[2], sys.argv[3:]
child = os.fork()
if child == 0:
    try:
        with open(pidfile + ".part", "w") as f:
            f.write("%d\n" % os.getpid())
        os.rename(pidfile + ".part", pidfile)
        os.execvp(command[0], command)
    finally:
        os._exit(127)
_, wait_status = os.waitpid(child, 0)
if os.WIFSIGNALED(wait_status):
    view, code = "killed by signal %d" % os.WTERMSIG(wait_status), 128 + os.WTERMSIG(wait_status)
else:
    view, code = "exited with status %d" % os.WEXITSTATUS(wait_status), os.WEXITSTATUS(wait_status)
with open(viewfile, "w") as f:
    f.write(view)
sys.exit(code)
'
# The interpreter itself, found once, and started without the site's
# imports (-S -E): a version manager's wrapper in front of it may take
# seconds a call, and the site a tenth of a second, in each of a hundred runs.
python=$(python3 -c 'import sys; print(sys.executable)' 2>/dev/null)
if [ -n "$python" ]; then
  parented() { "$python" -S -E -c "$parent" "$work/pid" "$work/view" "$@"; }
else
  echo "skip the parent's view of how each run ended: needs python3 (the shell's status is checked alone)"
  parented() { "$@"; }
fi

# Starts the tool on ARGS in the background under the parent above, every
# signal as the system gives it (a shell's background job would ignore
# SIGINT). Sets waiter (the parent's pid, or the tool's without python3) and
# pid (the tool's, once it is known: see find_pid).
launch() {
  rm -f "$work/pid" "$work/view"
  parented env --default-signal "${env_signals[@]}" "$tool" "$@" </dev/null >stdout 2>stderr &
  waiter=$!
  pid=$waiter
}
# Sets pid to the tool's, which its parent wrote before the tool started.
find_pid() {
  [ -n "$python" ] || return 0
  for _ in $(seq 6000); do
    [ -s "$work/pid" ] && { pid=$(cat "$work/pid"); return 0; }
    kill -0 "$waiter" 2>/dev/null || return 0
    sleep 0.01
  done
}
# launch, then waits until the run's temporary file exists and holds bytes:
# the run is writing. Sets temp too (the temporary file's path from here).
start() {
  launch "$@"
  temp=""
  for _ in $(seq 6000); do
    for f in .natjoin-* sub/.natjoin-*; do [ -s "$f" ] && temp=$f; done
    [ -n "$temp" ] && { find_pid; return 0; }
    kill -0 "$waiter" 2>/dev/null || break
    sleep 0.01
  done
  bad "no temporary file with bytes in it appeared while the run lasted"
  return 1
}

# Waits up to 60 s for the run to end; sets status, and view to what its
# parent saw (empty without python3).
finish() {
  for _ in $(seq 6000); do
    kill -0 "$waiter" 2>/dev/null || break
    sleep 0.01
  done
  if kill -0 "$waiter" 2>/dev/null; then
    bad "still running 60 s after the signal"
    kill -KILL "$pid" "$waiter"
  fi
  wait "$waiter" 2>/dev/null  # without the shell's note of how the job ended
  status=$?
  view=$(cat "$work/view" 2>/dev/null)
  pid="" waiter=""
}

# The run ended as SIGNAL (a name) does: its parent saw it killed by the
# signal, and a shell sees 128 + N.
killed_by() {
  local n
  n=$(kill -l "$1")
  [ "$status" -eq $((128 + n)) ] || bad "exit status $status, expected $((128 + n)) (128 + SIG$1)"
  [ -n "$python" ] || return 0
  [ "$view" = "killed by signal $n" ] || bad "its parent saw it ${view:-end unseen}, not killed by signal $n (SIG$1)"
}

# The old output (OUTPUT, out unless given) and nothing else beside the input.
untouched() {
  local out=${1:-out}
  [ "$(cat "$out")" = old ] || bad "the old output changed: $(head -c 60 "$out" | tr '\n' '|')"
  left=$(find . -name '.natjoin-*')
  [ -z "$left" ] || bad "temporary file left: $left"
  [ ! -s stderr ] || bad "stderr is not empty: $(head -c 200 stderr)"
}

# Every signal whose default action ends the process, the ones that the
# kernel sends on a fault among them (here sent by kill, so that the run
# ends at a moment the test chooses): every signal the shell names, up to
# SIGRTMAX, but those whose default action is to be ignored or to stop or
# continue the process, SIGKILL (below), and SIGXFSZ, which the tool ignores
# so that a write past the file size limit fails with a message. Each with
# the output in the working folder, then in a subfolder: the handler removes
# the temporary file from the output's folder, wherever the run stands; and
# once more with the input mapped, not read, which a handler of its own
# watches for SIGBUS: one sent, not raised by a fault, ends the run as well.
mkdir sub
signals=()
for n in $(seq 1 "$(kill -l RTMAX)"); do
  name=$(kill -l "$n" 2>/dev/null) && [ -n "$name" ] || continue  # 32 and 33: the C library's
  case $name in CHLD | CONT | STOP | TSTP | TTIN | TTOU | URG | WINCH | KILL | XFSZ) continue ;; esac
  signals+=("$name")
done
for need in ILL FPE SEGV BUS ABRT TERM RTMIN RTMAX; do
  [[ " ${signals[*]} " == *" $need "* ]] || bad "the shell names no SIG$need"
done
for signal in "${signals[@]}"; do
  for run in "big out" "big sub/out" "mapped out"; do
    read -r input out <<<"$run"
    case="SIG$signal, input $input, output $out"
    printf 'old\n' >"$out"
    start "$input" "$out" || { finish; continue; }
    kill -s "$signal" "$pid"
    finish
    killed_by "$signal"
    untouched "$out"
    rm -f .natjoin-* sub/.natjoin-*
  done
done
rm -rf sub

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
launch long pipe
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
rm -f "$work/view"
parented env --default-signal "$tool" big - </dev/null 2>stderr | head -c 1000 >/dev/null
status=${PIPESTATUS[0]}
view=$(cat "$work/view" 2>/dev/null)
killed_by PIPE
untouched
case="broken pipe, SIGPIPE ignored"
(trap '' PIPE && exec "$tool" big -) </dev/null 2>stderr | head -c 1000 >/dev/null
status=${PIPESTATUS[0]}
[ "$status" -eq 2 ] || bad "exit status $status, expected 2"
[ "$(cat stderr)" = "natjoin: standard output: Broken pipe" ] ||
  bad "stderr is '$(head -c 200 stderr)', expected the one line 'natjoin: standard output: Broken pipe'"
: >stderr
untouched

# A signal while the temporary file is being made, and the threads that
# found the rows are there to take it: the file is removed all the same.
# The builds with the test hook hold the file made but not yet named.
case="a signal while the temporary file is made"
if grep -q NATJOIN_TEST_HOLD_TEMPORARY "$tool"; then
  printf 'old\n' >out
  env_signals=(NATJOIN_THREADS=4 NATJOIN_TEST_HOLD_TEMPORARY=2)
  launch mapped out
  env_signals=()
  for _ in $(seq 6000); do
    [ -n "$(find . -name '.natjoin-*')" ] && break
    kill -0 "$waiter" 2>/dev/null || break
    sleep 0.01
  done
  [ -n "$(find . -name '.natjoin-*')" ] || bad "no temporary file appeared while the run lasted"
  find_pid
  kill -s TERM "$pid"
  finish
  killed_by TERM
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
