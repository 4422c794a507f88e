#!/usr/bin/env bash
# Installs what the build and the tests need and a fresh Debian machine may
# lack. Only the build's own needs (a C++ compiler, CMake, Ninja) stop it when
# they cannot be installed; the tests' tools are installed when this runs as
# root and apt-get works, and otherwise named in a note: each test whose tool
# is missing reports itself skipped.
set -uo pipefail

# What the build needs, as packages.
build=()
command -v cmake >/dev/null || build+=(cmake)
command -v ninja >/dev/null || build+=(ninja-build)
command -v c++ >/dev/null || command -v g++ >/dev/null || command -v clang++ >/dev/null || build+=(g++)

# What some tests need: GoogleTest (the unit tests), valgrind (memcheck),
# man and groff (the manual page), dpkg-dev (the package's Depends), lintian
# (the package), binutils (readelf), python3 (fault-table inputs), util-linux
# (setpriv, prlimit: the fault table), git (the test of the README's first
# command), clang-tidy (the naming check), clang and its libFuzzer runtime
# (the fuzz target).
tests=()
[ -f /usr/include/gtest/gtest.h ] || tests+=(libgtest-dev)
command -v valgrind >/dev/null || tests+=(valgrind)
command -v man >/dev/null || tests+=(man-db)
command -v groff >/dev/null || tests+=(groff-base)
command -v dpkg-shlibdeps >/dev/null || tests+=(dpkg-dev)
command -v lintian >/dev/null || tests+=(lintian)
command -v readelf >/dev/null || tests+=(binutils)
command -v python3 >/dev/null || tests+=(python3)
{ command -v setpriv && command -v prlimit; } >/dev/null || tests+=(util-linux)
command -v git >/dev/null || tests+=(git)
command -v clang-tidy >/dev/null || tests+=(clang-tidy)
command -v clang++ >/dev/null || tests+=(clang)
echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' |
  clang++ -x c++ -fsanitize=fuzzer - -o /dev/null 2>/dev/null || tests+=(libclang-rt-dev)

# aptinstall PACKAGES...: whether apt-get installed them (as root only).
updated=false
aptinstall() {
  [ $# -gt 0 ] || return 0
  [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null || return 1
  $updated || apt-get update -qq || return 1
  updated=true
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$@"
}

# How to get PACKAGES..., for a message.
how() {
  if [ "$(id -u)" -eq 0 ]; then echo "apt-get could not install them"
  else echo "apt-get install $*, or run this as root"; fi
}
if ! aptinstall "${build[@]}"; then
  echo "setup: the build needs ${build[*]} ($(how "${build[@]}"))" >&2
  exit 1
fi
if ! aptinstall "${tests[@]}"; then
  echo "setup: note: the tests that need ${tests[*]} are skipped ($(how "${tests[@]}"))" >&2
fi
exit 0
