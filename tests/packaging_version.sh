#!/usr/bin/env bash
# The version is set once, in CMake's project(), and the rest takes it from
# there: BINARY VERSION PAGE CHANGELOG. `BINARY --version` prints "natjoin
# VERSION" and exits 0, the built manual page PAGE says "natjoin VERSION" in
# its header (.TH), and the package's changelog CHANGELOG begins with an
# entry of that version.
set -u
bin=$1
version=$2
page=$3
changelog=$4
bad=0
complain() { echo "$*"; bad=1; }

[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || complain "project()'s version is '$version', not X.Y.Z"
out=$("$bin" --version 2>&1)
status=$?
[ "$status" = 0 ] || complain "--version exits with $status"
[ "$out" = "natjoin $version" ] || complain "--version prints '$out', want 'natjoin $version'"
if [ -f "$page" ]; then
  grep -qxF ".TH NATJOIN 1 $(sed -n 's/^\.TH NATJOIN 1 \([^ ]*\) .*/\1/p' "$page") \"natjoin $version\" \"User Commands\"" "$page" ||
    complain "$page: the header is '$(grep '^\.TH' "$page")', want the version $version in it"
else
  complain "no manual page built at $page"
fi
if [ -f "$changelog" ]; then
  top=$(head -n 1 "$changelog")
  [[ $top == "natjoin ($version) "* ]] || complain "$changelog: the latest entry is '$top', want version $version"
else
  complain "no changelog configured at $changelog"
fi
exit $bad
