#!/usr/bin/env bash
# Runs one example: BINARY NAME.txt. The output must equal NAME.out, beside
# the input, byte for byte; the run must succeed and say nothing.
set -u
bin=$1
input=$2
expected=${input%.txt}.out
[ -f "$expected" ] || { echo "no $(basename "$expected") beside $(basename "$input")"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$bin" "$input" "$work/output" >"$work/stdout" 2>"$work/stderr"
status=$?
bad=0
[ "$status" = 0 ] || { echo "exit status $status"; bad=1; }
[ -s "$work/stdout" ] && { echo "stdout: $(cat "$work/stdout")"; bad=1; }
[ -s "$work/stderr" ] && { echo "stderr: $(cat "$work/stderr")"; bad=1; }
if ! cmp -s "$work/output" "$expected"; then
  echo "the output differs from $(basename "$expected"):"
  diff "$expected" "$work/output" | head -20
  bad=1
fi
exit $bad
