#!/usr/bin/env bash
# Installs a build into a scratch prefix and runs what it installed:
# CMAKE BUILDDIR SOURCEDIR. bin/natjoin must join the installed examples as
# examples/*.out says, the examples must be installed as they are in the
# source tree, and the installed manual page must render without a warning.
set -u
cmake=$1
build=$2
source=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

if ! "$cmake" --install "$build" --prefix "$prefix" >"$work/log" 2>&1; then
  cat "$work/log"
  echo "cmake --install failed"
  exit 1
fi
bad=0
complain() { echo "$*"; bad=1; }

[ -x "$prefix/bin/natjoin" ] || complain "no bin/natjoin"
examples=$prefix/share/doc/natjoin/examples
for want in "$source"/examples/*.txt "$source"/examples/*.out; do
  cmp -s "$want" "$examples/$(basename "$want")" ||
    complain "share/doc/natjoin/examples/$(basename "$want") is missing or differs"
done
if [ -x "$prefix/bin/natjoin" ]; then
  for input in "$examples"/*.txt; do
    out=$(bash "$here/packaging_example.sh" "$prefix/bin/natjoin" "$input") ||
      complain "installed bin/natjoin on $(basename "$input"): $out"
  done
fi

pages=("$prefix"/share/man/man1/natjoin.1*)
if [ ! -f "${pages[0]}" ]; then
  complain "no share/man/man1/natjoin.1*"
else
  out=$(bash "$here/packaging_man.sh" "${pages[0]}")
  case $? in
    0) ;;
    77) echo "$out" ;;
    *) complain "installed ${pages[0]#"$prefix"/}: $out" ;;
  esac
fi
exit $bad
