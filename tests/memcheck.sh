#!/usr/bin/env bash
# memcheck.sh NATJOIN EXAMPLES: runs the tool under valgrind's memcheck on
# every example input; any error or leak fails the test.
set -u
bin=$1
examples=$2
command -v valgrind >/dev/null || { echo "valgrind is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bad=0
for input in "$examples"/*.txt; do
  if ! valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect \
      "$bin" "$input" "$work/out" 2>"$work/log"; then
    echo "$(basename "$input"): memcheck found errors:"
    cat "$work/log"
    bad=1
  elif ! cmp -s "$work/out" "${input%.txt}.out"; then
    echo "$(basename "$input"): output under valgrind differs from ${input%.txt}.out"
    bad=1
  fi
done
exit $bad
