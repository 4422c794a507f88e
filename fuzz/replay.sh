#!/usr/bin/env bash
# replay.sh [BUILD_DIR]: builds natjoin_fuzz (as run.sh does) and runs it once
# on each reproducer in regressions/, under the same memory and time limits as
# a fuzzing run. Prints one line per reproducer and exits non-zero if any of
# them still fails.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${1:-${TMPDIR:-/tmp}/natjoin-fuzz-build}
if [ ! -f "$build/CMakeCache.txt" ]; then
  CXX=${CXX:-clang++} cmake -S "$root" -B "$build" -G Ninja -DNATJOIN_FUZZ=ON \
    -DNATJOIN_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
fi
ninja -C "$build" -j1 natjoin_fuzz >/dev/null || exit 1
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
passed=0 failed=0
for f in "$here"/regressions/*; do
  [ -f "$f" ] || continue
  if "$build/fuzz/natjoin_fuzz" -rss_limit_mb=2048 -timeout=30 "$f" >"$build/replay.log" 2>&1; then
    echo "ok   $(basename "$f")"
    passed=$((passed + 1))
  else
    echo "FAIL $(basename "$f"): $(grep -m1 -E 'SUMMARY|ERROR|invariant' "$build/replay.log")"
    failed=$((failed + 1))
  fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
