#!/usr/bin/env bash
# Runs the README's first command as a new user would, on a machine without
# GoogleTest: SOURCEDIR. The command runs in a copy of the source tree (the
# files git shows: tracked and not ignored), GoogleTest hidden from
# configuration. It must succeed, configuration must say in one line that the
# unit tests are off, the command must show the example's output, the
# end-to-end cases must still be there and pass, and nothing outside build/
# may be added or changed. Exits 77 (skipped) without git, which lists the
# tree.
set -u
source=$1
if ! command -v git >/dev/null || ! git -C "$source" rev-parse --git-dir >/dev/null 2>&1; then
  echo "git, or the source tree's repository, is missing: the README's first command is not run"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree=$work/tree
mkdir "$tree"
(cd "$source" && git ls-files -z --cached --others --exclude-standard |
  xargs -0 sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh |
  xargs -0 cp --parents -t "$tree") || { echo "could not copy the source tree"; exit 1; }

# The command: the first indented line after the README's first "Build it".
command=$(awk '/^Build it/ { found = 1; next } found && /^    [^ ]/ { sub(/^    /, ""); print; exit }' "$tree/README.md")
[[ $command == "cmake --preset release "* ]] || { echo "the README's first command is not 'cmake --preset release ...': $command"; exit 1; }
# GoogleTest is hidden by having find_package look under no system prefix,
# so that configuration takes the path of a machine that lacks it.
hidden=${command/#cmake --preset release /cmake --preset release -DCMAKE_IGNORE_PREFIX_PATH=\'/usr/local;/usr;/\' }
bad=0
complain() { echo "$*"; bad=1; }

listing() { (cd "$tree" && find . -path ./build -prune -o -type f -print0 | sort -z | xargs -0 cksum); }
before=$(listing)
(cd "$tree" && CMAKE_BUILD_PARALLEL_LEVEL=1 bash -c "$hidden") >"$work/log" 2>&1
status=$?
if [ "$status" != 0 ]; then
  tail -20 "$work/log"
  complain "the README's first command exited with $status: $command"
fi
notes=$(grep -ci 'unit tests' "$work/log")
[ "$notes" = 1 ] && grep -qi 'unit tests are off' "$work/log" ||
  complain "configuration says $notes times that unit tests are off, want once: $(grep -i 'unit tests\|gtest' "$work/log" | head -3)"
grep -qi 'could not find' "$work/log" && complain "configuration warns: $(grep -i 'could not find' "$work/log" | head -1)"
tail -c "$(stat -c %s "$source/examples/parts.out")" "$work/log" | cmp -s - "$source/examples/parts.out" ||
  complain "the command does not end by showing examples/parts.out"
after=$(listing)
[ "$before" = "$after" ] || complain "the command changed the tree outside build/: $(diff <(echo "$before") <(echo "$after") | grep '^[<>]' | head -5)"

# The end-to-end cases need nothing but the tool; the unit tests report that
# they are skipped.
if [ -d "$tree/build/release" ]; then
  (cd "$tree/build/release" && ctest -R '^(unit_tests|golden\.)' >"$work/ctest" 2>&1) ||
    { tail -20 "$work/ctest"; complain "ctest failed on the end-to-end cases"; }
  grep -q 'golden\..*Passed' "$work/ctest" || complain "no end-to-end case ran"
  grep -q 'unit_tests .*Skipped' "$work/ctest" || complain "the unit tests are not reported as skipped"
fi
exit $bad
