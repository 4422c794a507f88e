#!/usr/bin/env bash
# Builds the Debian package of a build and runs what it holds:
# CPACK BUILDDIR SOURCEDIR VERSION. The package is made in a scratch folder
# (cpack -B) and unpacked with dpkg -x into a scratch root, whose
# usr/bin/natjoin must join every example as examples/*.out says.
# Exits 77 (skipped) without dpkg, which unpacks it.
set -u
cpack=$1
build=$2
source=$3
version=$4
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v dpkg >/dev/null; then
  echo "dpkg is not installed: the package is not checked"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/log" 2>&1; then
  cat "$work/log"
  echo "cpack -G DEB failed"
  exit 1
fi
debs=("$work"/out/*.deb)
[ "${#debs[@]}" = 1 ] && [ -f "${debs[0]}" ] || { echo "cpack made no single .deb: ${debs[*]}"; exit 1; }
deb=${debs[0]}
bad=0
complain() { echo "$*"; bad=1; }

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = natjoin ] || complain "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || complain "Version: $(field Version), want $version"
[ "$(field Section)" = utils ] || complain "Section: $(field Section)"
[ -n "$(field Maintainer)" ] || complain "no Maintainer"
[ -n "$(field Description)" ] || complain "no Description"
root=$work/root
dpkg -x "$deb" "$root" || { echo "dpkg -x failed"; exit 1; }
[ -x "$root/usr/bin/natjoin" ] || complain "no usr/bin/natjoin in the package"

# Depends names the package of every shared library the binary needs (none
# for a static binary).
for so in $(readelf -d "$root/usr/bin/natjoin" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p'); do
  # Debian names a library's package after its soname: libNAME.so.N is in
  # libNAME N (an '_' written '-'), but for the parts of the C library.
  case $so in
    libm.so.* | libpthread.so.* | libdl.so.* | librt.so.*) lib=libc6 ;;
    *) name=${so%%.so.*} lib=${name//_/-}${so##*.so.} ;;
  esac
  field Depends | tr ',|' '\n\n' | sed 's/^ *//; s/[ (].*//' | grep -qxF "$lib" ||
    complain "Depends: $(field Depends) (no $lib for $so)"
done
ls "$root"/usr/share/man/man1/natjoin.1* >/dev/null 2>&1 || complain "no usr/share/man/man1/natjoin.1* in the package"
# The package's binary on the source tree's examples, so that a missing
# example in the package does not hide a wrong output.
if [ -x "$root/usr/bin/natjoin" ]; then
  for input in "$source"/examples/*.txt; do
    out=$(bash "$here/packaging_example.sh" "$root/usr/bin/natjoin" "$input") ||
      complain "the package's usr/bin/natjoin on $(basename "$input"): $out"
    cmp -s "$input" "$root/usr/share/doc/natjoin/examples/$(basename "$input")" ||
      complain "usr/share/doc/natjoin/examples/$(basename "$input") is missing or differs"
  done
fi
exit $bad
