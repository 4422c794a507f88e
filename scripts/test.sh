#!/usr/bin/env bash
# Builds natjoin and runs every test: the optimised build, then the same suite
# under AddressSanitizer and UndefinedBehaviorSanitizer, then the runs of the
# threaded paths under ThreadSanitizer, then the naming check, then the fuzz
# target when clang++ can build it. A suite that fails does not stop the
# others; the last line sums up every suite: what passed, what failed, what
# was skipped and why. The exit status is 0 only when nothing failed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# The suites run at the thread count natjoin picks itself, whatever the
# caller's shell has set.
unset NATJOIN_THREADS

summary=()  # one entry a suite, for the last line
failures=0

# note FAILED TEXT: adds TEXT to the summary; FAILED (0 or 1) counts a failure.
note() {
  failures=$((failures + $1))
  summary+=("$2")
}

# Why TEST skipped in the preset's last run: the line after a unit test's
# "Skipped", or else the first line of the test's output.
first_output_line() {
  awk -v test="$2" '
    /^[0-9]+\/[0-9]+ Test: / { mine = (substr($0, index($0, "Test: ") + 6) == test); next }
    mine && /^Output:$/ { getline; output = 1; first = ""; next }
    mine && output && /: Skipped$/ { getline; print; exit }
    mine && output && /^<end of output>$/ { print first; exit }
    mine && output && first == "" { first = $0 }
  ' "build/$1/Testing/Temporary/LastTest.log" 2>/dev/null
}

# run_tests NAME PRESET: runs the preset's tests and adds their counts to the
# summary under NAME.
run_tests() {
  local name=$1 preset=$2 log=build/$2/ctest.log status total failed skipped=() line test
  set +e
  ctest --preset "$preset" -j2 2>&1 | tee "$log"
  status=${PIPESTATUS[0]}
  set -e
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1 || true)
  if [ -z "$line" ]; then
    note 1 "$name: ctest exited with $status and ran nothing"
    return
  fi
  total=${line##* out of }
  failed=$(sed -E 's/.* ([0-9]+) tests? failed.*/\1/' <<<"$line")
  while IFS= read -r test; do
    skipped+=("$test: $(first_output_line "$preset" "$test")")
  done < <(sed -nE 's/^[[:space:]]*[0-9]+ - (.*) \(Skipped\)$/\1/p' "$log")
  line="$name: $((total - failed - ${#skipped[@]})) passed, $failed failed"
  if [ "${#skipped[@]}" -gt 0 ]; then
    line+=", ${#skipped[@]} skipped ($(printf '%s; ' "${skipped[@]}" | sed 's/; $//'))"
  fi
  [ "$status" -eq 0 ] || [ "$failed" -gt 0 ] || line+=" (ctest exited with $status)"
  if [ "$status" -ne 0 ] || [ "$failed" -gt 0 ]; then note 1 "$line"; else note 0 "$line"; fi
}

# build_preset NAME PRESET: configures and builds the preset; false, with a note,
# when it fails.
build_preset() {
  if cmake --preset "$2" && cmake --build --preset "$2"; then return 0; fi
  note 1 "$1: the build failed, no test ran"
  return 1
}

for preset in release asan; do
  if build_preset "$preset" "$preset"; then run_tests "$preset" "$preset"; fi
done
# ThreadSanitizer: the tests of the tsan preset (the label tsan; which are
# left out, and why, tests/CMakeLists.txt says), at 2 threads, then at 4; the
# thread test compares each of these counts with one thread.
if build_preset tsan tsan; then
  for threads in 2 4; do
    NATJOIN_THREADS=$threads run_tests "tsan at $threads threads" tsan
  done
fi
# The naming rules and the checks of .clang-tidy, when clang-tidy is here;
# its count of the warnings it did not show goes to a log.
if ! command -v clang-tidy >/dev/null; then
  echo "test.sh: clang-tidy is not installed; the naming check is skipped"
  note 0 "naming check: skipped (clang-tidy is not installed: apt-get install clang-tidy)"
elif [ ! -f build/release/compile_commands.json ]; then
  note 1 "naming check: not run, for want of the release build's compile_commands.json"
else
  sources=(src/*.cpp)
  echo "test.sh: naming check: clang-tidy over the ${#sources[@]} files of src/ (.clang-tidy; about 2 minutes, silent unless it finds something)"
  if clang-tidy -p build/release --quiet "${sources[@]}" 2>build/release/clang-tidy.log; then
    note 0 "naming check: passed (${#sources[@]} files)"
  else
    cat build/release/clang-tidy.log
    note 1 "naming check: FAILED (clang-tidy's findings above; build/release/clang-tidy.log)"
  fi
fi
# The fuzz target: its regressions replayed, then 30 seconds from the seeds.
if echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' |
  clang++ -x c++ -fsanitize=fuzzer - -o /dev/null 2>/dev/null; then
  if replay=$(bash fuzz/replay.sh build/fuzz); then
    echo "$replay"
    note 0 "fuzz regressions: $(tail -n 1 <<<"$replay")"
  else
    echo "$replay"
    note 1 "fuzz regressions: FAILED ($(tail -n 1 <<<"$replay"))"
  fi
  if bash fuzz/run.sh 30 build/fuzz; then
    note 0 "fuzz run: 30 s, nothing found"
  else
    note 1 "fuzz run: FAILED (build/fuzz/fuzz.log)"
  fi
else
  echo "test.sh: fuzz target skipped: no clang++ that links -fsanitize=fuzzer" \
    "(Debian: clang and libclang-rt-14-dev)"
  note 0 "fuzz: skipped (no clang++ that links -fsanitize=fuzzer: apt-get install clang libclang-rt-14-dev)"
fi

verdict="all passed"
[ "$failures" -eq 0 ] || verdict="FAILED in $failures place$([ "$failures" -eq 1 ] || echo s)"
echo "test.sh: $verdict: $(printf '%s; ' "${summary[@]}" | sed 's/; $//')"
[ "$failures" -eq 0 ]
