#!/usr/bin/env bash
# Builds natjoin and runs every test: the optimised build, then the same suite
# under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
for preset in release asan; do
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  ctest --preset "$preset" -j2
done
# The naming rules and the checks of .clang-tidy, when clang-tidy is here.
if command -v clang-tidy >/dev/null; then
  clang-tidy -p build/release --quiet src/*.cpp
else
  echo "test.sh: clang-tidy is not installed; the naming check is skipped"
fi
