#!/usr/bin/env bash
# Renders one manual page, roff or gzipped roff: PAGE.
# Fails when man or groff warns about anything or the page does not render
# as natjoin(1). Exits 77, which CTest counts as skipped, when man is not
# installed (apt-get install man-db).
set -u
page=$1
if ! command -v man >/dev/null; then
  echo "man is not installed (apt-get install man-db): not checked"
  exit 77
fi
[ -f "$page" ] || { echo "no manual page at $page"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bad=0

MANWIDTH=80 man --warnings -l "$page" >"$work/page" 2>"$work/warnings"
status=$?
if [ "$status" != 0 ] || [ -s "$work/warnings" ]; then
  echo "man -l exited with $status and said:"
  cat "$work/warnings"
  bad=1
fi
# groff's own strictest warnings, beyond what man asks for.
if command -v groff >/dev/null; then
  if ! gzip -dcf "$page" | groff -man -ww -z 2>"$work/groff" || [ -s "$work/groff" ]; then
    echo "groff -ww said:"
    cat "$work/groff"
    bad=1
  fi
fi
head -n 1 "$work/page" | grep -q '^NATJOIN(1) ' || { echo "the page does not render as NATJOIN(1)"; bad=1; }
for section in NAME SYNOPSIS DESCRIPTION 'EXIT STATUS' DIAGNOSTICS EXAMPLES; do
  grep -qx "$section" "$work/page" || { echo "no $section section"; bad=1; }
done
exit $bad
