#!/usr/bin/env bash
# run.sh SECONDS [BUILD_DIR]: builds natjoin_fuzz with clang++ and runs it for
# SECONDS seconds on one core over a working corpus grown from the seeds.
# The build and the working corpus live in BUILD_DIR (default:
# ${TMPDIR:-/tmp}/natjoin-fuzz-build); crash reproducers land in
# BUILD_DIR/artifacts/. Prints the executions count at the end.
set -euo pipefail
[ $# -ge 1 ] && [ $# -le 2 ] || { echo "usage: $0 SECONDS [BUILD_DIR]" >&2; exit 1; }
seconds=$1
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${2:-${TMPDIR:-/tmp}/natjoin-fuzz-build}

if [ ! -f "$build/CMakeCache.txt" ]; then
  CXX=${CXX:-clang++} cmake -S "$root" -B "$build" -G Ninja -DNATJOIN_FUZZ=ON \
    -DNATJOIN_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
ninja -C "$build" -j1 natjoin_fuzz >/dev/null

corpus=$build/corpus
mkdir -p "$corpus" "$build/artifacts"
bash "$here/seed.sh" "$corpus"

log=$build/fuzz.log
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
# One execution allocates far less than 16 MiB, so a smaller quarantine than
# the default 256 MiB still catches a use after free within it, and spares the
# page faults of cycling through fresh memory on every allocation.
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=16}
start=$SECONDS
set +e
# 2 KiB hold a few tables of dozens of rows each; at 4 KiB the executions
# were half again as slow.
"$build/fuzz/natjoin_fuzz" "$corpus" -dict="$here/natjoin.dict" -max_len=2048 \
  -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$build/artifacts/" 2>"$log"
status=$?
set -e
# The log holds libFuzzer's progress and its recommended dictionary; only a
# run that failed shows its end.
[ "$status" -eq 0 ] || tail -n 40 "$log"
figure() { grep -o "stat::$1: *[0-9]*" "$log" | grep -o '[0-9]*$' || echo '?'; }
echo "run.sh: status $status, $(figure number_of_executed_units) executions in" \
  "$((SECONDS - start))s, $(figure average_exec_per_sec) a second; log in $log"
exit "$status"
