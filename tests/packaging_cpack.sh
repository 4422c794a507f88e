#!/usr/bin/env bash
# Makes the Debian package of a build: CPACK BUILDDIR OUTDIR. cpack works in
# OUTDIR (cpack -B), which must be a scratch folder; the path of the one
# .deb it made is printed. On failure, cpack's log is printed instead.
set -u
cpack=$1
build=$2
out=$3
if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out.log" 2>&1; then
  cat "$out.log"
  echo "cpack -G DEB failed"
  exit 1
fi
debs=("$out"/*.deb)
[ "${#debs[@]}" = 1 ] && [ -f "${debs[0]}" ] || { echo "cpack made no single .deb: ${debs[*]}"; exit 1; }
echo "${debs[0]}"
