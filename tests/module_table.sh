#!/usr/bin/env bash
# module_table.sh ROOT: the table of modules in ROOT/HACKING.md (the rows of
# its first table, each naming one module or more in backticks before the
# first '|' that follows) names every module of ROOT/src (a .h or .cpp
# stem), and only those.
set -u
root=${1:?usage: module_table.sh ROOT}
listed=$(awk '/^\| module \| job \|$/ { table = 1; next }
              table && /^\|---/ { next }
              table && !/^\|/ { exit }
              table { split($0, cell, "|"); print cell[2] }' "$root/HACKING.md" |
  grep -o '`[^`]*`' | tr -d '`' | sort -u)
present=$(cd "$root/src" && ls | sed -E 's/\.(h|cpp)$//' | sort -u)
[ -n "$listed" ] || { echo "module_table.sh: HACKING.md holds no table of modules"; exit 1; }
missing=$(comm -13 <(echo "$listed") <(echo "$present"))
stale=$(comm -23 <(echo "$listed") <(echo "$present"))
status=0
[ -z "$missing" ] || { echo "modules of src/ that HACKING.md's table does not name:" $missing; status=1; }
[ -z "$stale" ] || { echo "modules HACKING.md's table names that src/ does not hold:" $stale; status=1; }
[ "$status" -eq 0 ] && echo "HACKING.md's table names the $(echo "$present" | wc -l) modules of src/"
exit "$status"
