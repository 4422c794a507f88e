#!/usr/bin/env bash
# Runs lintian, Debian's package checker, on the package of a build:
# CPACK BUILDDIR. Any error fails; warnings and notes are shown. Exits 77
# (skipped) when lintian is not installed (apt-get install lintian).
set -u
cpack=$1
build=$2
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v lintian >/dev/null; then
  echo "lintian is not installed (apt-get install lintian): the package is not checked"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
deb=$(bash "$here/packaging_cpack.sh" "$cpack" "$build" "$work/out") || { echo "$deb"; exit 1; }

lintian --fail-on error --display-level '>=info' "$deb"
status=$?
[ "$status" = 0 ] || echo "lintian found errors in $(basename "$deb") (exit status $status)"
exit $status
