#!/usr/bin/env bash
# Builds the Debian package of a build and runs what it holds:
# CPACK BUILDDIR SOURCEDIR VERSION. The package is made in a scratch folder
# (cpack -B) and unpacked with dpkg -x into a scratch root, whose
# usr/bin/natjoin must join every example as examples/*.out says. The
# package carries the licence of LICENSE and a changelog whose latest entry
# is its version. Exits 77 (skipped) without dpkg, which unpacks it.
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

deb=$(bash "$here/packaging_cpack.sh" "$cpack" "$build" "$work/out") || { echo "$deb"; exit 1; }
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

# Debian ships no fully static binary: the C library is shared. Depends
# names the package of every shared library the binary needs.
readelf -d "$root/usr/bin/natjoin" | grep -q 'Shared library: \[libc\.so' ||
  complain "usr/bin/natjoin does not link the shared C library (statically linked?)"
for so in $(readelf -d "$root/usr/bin/natjoin" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p'); do
  # Debian names a library's package after its soname: libNAME.so.N is in
  # libNAME N (an '_' written '-'), but for the parts of the C library.
  case $so in
    libm.so.* | libpthread.so.* | libdl.so.* | librt.so.* | ld-linux*.so.*) lib=libc6 ;;
    *) name=${so%%.so.*} lib=${name//_/-}${so##*.so.} ;;
  esac
  field Depends | tr ',|' '\n\n' | sed 's/^ *//; s/[ (].*//' | grep -qxF "$lib" ||
    complain "Depends: $(field Depends) (no $lib for $so)"
done
if ls "$root"/usr/share/man/man1/natjoin.1* >/dev/null 2>&1; then
  gzip -dcf "$root"/usr/share/man/man1/natjoin.1* | grep -q "^\.TH NATJOIN 1 [^ ]* \"natjoin $version\" " ||
    complain "the package's manual page does not carry the version $version in its header"
else
  complain "no usr/share/man/man1/natjoin.1* in the package"
fi
[ -x "$root/usr/bin/natjoin" ] && [ "$("$root/usr/bin/natjoin" --version)" != "natjoin $version" ] &&
  complain "usr/bin/natjoin --version: $("$root/usr/bin/natjoin" --version), want natjoin $version"

# The copyright file, in Debian's machine-readable format: a Files: *
# paragraph whose Copyright is LICENSE's and whose licence text (one space
# in, an empty line written " .") is LICENSE's from its permission notice on.
doc=$root/usr/share/doc/natjoin
if [ ! -f "$doc/copyright" ]; then
  complain "no usr/share/doc/natjoin/copyright in the package"
else
  head -n 1 "$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    complain "copyright: the first line is not the format's Format: line: $(head -n 1 "$doc/copyright")"
  grep -qx 'Files: \*' "$doc/copyright" || complain "copyright: no 'Files: *' paragraph"
  want=$(sed -n 's/^Copyright (c) //p' "$source/LICENSE")
  grep -qxF "Copyright: $want" "$doc/copyright" || complain "copyright: no 'Copyright: $want'"
  grep -qx 'License: Expat' "$doc/copyright" || complain "copyright: no 'License: Expat'"
  diff <(sed -n '/^License: /,$p' "$doc/copyright" | tail -n +2 | sed 's/^ //; s/^\.$//') \
       <(sed -n '/^Permission is hereby granted/,$p' "$source/LICENSE") >"$work/licence" ||
    complain "copyright: the licence text differs from LICENSE: $(head -5 "$work/licence")"
fi
# The changelog of a native package (its version has no Debian revision):
# changelog.gz, its latest entry the package's version.
if [ ! -f "$doc/changelog.gz" ]; then
  complain "no usr/share/doc/natjoin/changelog.gz in the package"
else
  top=$(gzip -dc "$doc/changelog.gz" | head -n 1)
  [[ $top == "natjoin ($version) "*";"* ]] || complain "changelog.gz: the latest entry is '$top', want version $version"
fi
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
