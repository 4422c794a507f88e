#!/usr/bin/env bash
# seed.sh DIR: fills DIR with the seed inputs: this folder's corpus/, the
# inputs of the golden cases (tests/cases/*/input and the rows of
# tests/diagnostics.sh) and the examples.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 DIR" >&2; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
dir=$1
mkdir -p "$dir"
n=0
for f in "$here"/corpus/* "$root"/tests/cases/*/input "$root"/examples/*.txt; do
  [ -f "$f" ] || continue
  case $f in
    "$root"/tests/cases/*) name=case-$(basename "$(dirname "$f")") ;;
    "$root"/examples/*) name=example-$(basename "$f" .txt) ;;
    *) name=$(basename "$f") ;;
  esac
  cp "$f" "$dir/$name"
  n=$((n + 1))
done
bash "$root/tests/diagnostics.sh" --inputs "$dir"
n=$((n + $(grep -cE '(fails|warns) "' "$root/tests/diagnostics.sh")))
echo "seed.sh: $n seeds in $dir"
