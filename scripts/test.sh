#!/usr/bin/env bash
# Builds natjoin and runs every test: the optimised build, then the same suite
# under AddressSanitizer and UndefinedBehaviorSanitizer, then the runs of the
# threaded paths under ThreadSanitizer, then the fuzz target when clang++ can
# build it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# The suites run at the thread count natjoin picks itself, whatever the
# caller's shell has set.
unset NATJOIN_THREADS
for preset in release asan; do
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  ctest --preset "$preset" -j2
done
# ThreadSanitizer: the tests of the tsan preset (the label tsan; which are
# left out, and why, tests/CMakeLists.txt says), at 2 threads, then at 4; the
# thread test compares each of these counts with one thread.
cmake --preset tsan
cmake --build --preset tsan
for threads in 2 4; do
  NATJOIN_THREADS=$threads ctest --preset tsan -j2
done
# The naming rules and the checks of .clang-tidy, when clang-tidy is here;
# its count of the warnings it did not show goes to a log.
if command -v clang-tidy >/dev/null; then
  clang-tidy -p build/release --quiet src/*.cpp 2>build/release/clang-tidy.log ||
    { cat build/release/clang-tidy.log; exit 1; }
else
  echo "test.sh: clang-tidy is not installed; the naming check is skipped"
fi
# The fuzz target: its regressions replayed, then 30 seconds from the seeds.
if echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' |
  clang++ -x c++ -fsanitize=fuzzer - -o /dev/null 2>/dev/null; then
  bash fuzz/replay.sh build/fuzz
  bash fuzz/run.sh 30 build/fuzz
else
  echo "test.sh: fuzz target skipped: no clang++ that links -fsanitize=fuzzer" \
    "(Debian: clang and libclang-rt-14-dev)"
fi
