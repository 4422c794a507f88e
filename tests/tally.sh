# shellcheck shell=bash
# Sourced by the tests that run a table of checks: the counts of checks passed
# and failed, and the one way a check's verdict is printed.
passed=0 failed=0

# tally NAME [PROBLEM...]: "ok   NAME" when no PROBLEM is given, else
# "FAIL NAME" and each problem on a line of its own below it, indented.
tally() {
  local name=$1
  shift
  if [ $# -eq 0 ]; then
    echo "ok   $name"
    passed=$((passed + 1))
  else
    echo "FAIL $name"
    printf '       %s\n' "$@"
    failed=$((failed + 1))
  fi
}
