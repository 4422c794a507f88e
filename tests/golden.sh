#!/usr/bin/env bash
# Runs one end-to-end case: BINARY CASEDIR.
# The case folder holds `input` and either `expected` (the output file, byte
# for byte) or `status` and `stderr` (a failing run); a `stderr` beside
# `expected` gives the warnings of a run that succeeds, and without one
# stderr must stay empty. An `existing` file is put in place as the output
# first; a failing run must leave it unchanged, and must not create the
# output when there is none. `args` replaces the command line (default:
# input output). Standard output must stay empty unless `stdout` gives it.
set -u
bin=$1
case=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cp "$case/input" "$work/input"
[ -f "$case/existing" ] && cp "$case/existing" "$work/output"
args=(input output)
[ -f "$case/args" ] && read -r -a args <"$case/args"
want_status=0
[ -f "$case/status" ] && want_status=$(cat "$case/status")

(cd "$work" && "$bin" "${args[@]}" >stdout 2>stderr)
status=$?
bad=0
complain() { echo "$(basename "$case"): $*"; bad=1; }

[ "$status" = "$want_status" ] || complain "exit status $status, want $want_status"
if [ -f "$case/stderr" ]; then
  cmp -s "$work/stderr" "$case/stderr" || complain "stderr: $(cat "$work/stderr"), want: $(cat "$case/stderr")"
else
  [ -s "$work/stderr" ] && complain "unexpected stderr: $(cat "$work/stderr")"
fi
if [ -f "$case/stdout" ]; then
  cmp -s "$work/stdout" "$case/stdout" || complain "stdout differs"
else
  [ -s "$work/stdout" ] && complain "unexpected stdout: $(cat "$work/stdout")"
fi
if [ -f "$case/expected" ]; then
  if ! cmp -s "$work/output" "$case/expected"; then
    complain "output differs from expected:"
    diff <(od -c "$case/expected") <(od -c "$work/output") | head -20
  fi
elif [ -f "$case/existing" ]; then
  cmp -s "$work/output" "$case/existing" || complain "the existing output file was changed"
else
  [ -e "$work/output" ] && complain "an output file was created"
fi
# Nothing else may be left behind (a temporary output file, say).
extra=$(cd "$work" && ls -A | grep -vxE 'input|output|stdout|stderr')
[ -z "$extra" ] || complain "files left behind: $extra"
exit $bad
