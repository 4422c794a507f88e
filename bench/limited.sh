#!/usr/bin/env bash
# Runs a command in a memory cgroup of its own, limited to LIMIT_MIB MiB, and
# says how it ended and how much memory the cgroup was charged.
#
#   bash bench/limited.sh LIMIT_MIB CMD [ARG ...]
#
# The cgroup is made under the v1 memory controller (CGROUP_MEMORY, default
# /sys/fs/cgroup/memory) with a unique name; memory.limit_in_bytes, and
# memory.memsw.limit_in_bytes when the kernel has it and swap is in use, are
# set to the limit.
# The command is moved into it before it starts; whatever is left in the
# cgroup is killed and the cgroup removed on every way out. When the command
# ends, one line goes to stdout:
#   limited.sh: limit 128 MiB: exit 0, 0.512 s, max usage 97.3 MiB, failcnt 0, oom kills 0
# ("killed by SIGKILL (status 137)" instead of "exit N" when a signal ended it)
# and the script exits with the command's status. Without root or without the
# controller it prints "limited.sh: skipped: WHY" and exits with status 77.
set -uo pipefail

usage() { sed -n '2,17s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; }
fail() { echo "limited.sh: $*" >&2; exit 125; }
skip() { echo "limited.sh: skipped: $*"; exit 77; }

if (($# < 2)) || [[ ! $1 =~ ^[1-9][0-9]*$ ]]; then
  usage >&2
  exit 2
fi
limit_mib=$1
shift
root=${CGROUP_MEMORY:-/sys/fs/cgroup/memory}

[[ $(id -u) == 0 ]] || skip "not root: making a memory cgroup needs root"
[[ -f $root/memory.limit_in_bytes ]] || skip "no cgroup v1 memory controller is mounted at $root"

cg=$(mktemp -d "$root/natjoin-limited.XXXXXX") || fail "cannot make a cgroup under $root"
child=

# shellcheck disable=SC2317 # run by the trap
cleanup() {
  trap - EXIT INT TERM HUP
  # child is empty once the command has been waited for, so a PID that has
  # been given to another process since is never signalled.
  if [[ -n $child ]]; then
    kill -KILL "$child" 2>/dev/null
    wait "$child" 2>/dev/null
  fi
  local pid tries
  for ((tries = 0; tries < 100; tries++)); do
    rmdir "$cg" 2>/dev/null && return
    # Processes the command started may still be in the cgroup.
    while read -r pid; do kill -KILL "$pid" 2>/dev/null; done <"$cg/cgroup.procs"
    sleep 0.05
  done
  echo "limited.sh: could not remove the cgroup $cg" >&2
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

bytes=$((limit_mib * 1048576))
echo "$bytes" >"$cg/memory.limit_in_bytes" 2>/dev/null || fail "cannot set $cg/memory.limit_in_bytes"
# With swap in use, memory and swap are limited alike, so that swapping out
# cannot take the command past the limit. Without swap the memory limit alone
# is the same limit, and the memory+swap one is left unset: the kernel tries a
# charge against it first, and some kernels do not count its refusals, which
# would keep memory.failcnt at 0 however often the limit is reached.
if [[ -f $cg/memory.memsw.limit_in_bytes ]] && (($(wc -l </proc/swaps) > 1)); then
  echo "$bytes" >"$cg/memory.memsw.limit_in_bytes" 2>/dev/null ||
    fail "cannot set $cg/memory.memsw.limit_in_bytes"
fi

start=$EPOCHREALTIME
# In the background, so that a signal to this script is handled at once;
# standard input is passed on explicitly, as a background job would get
# /dev/null instead.
# shellcheck disable=SC2016 # $$ and $@ are the inner shell's
sh -c 'echo $$ >"$1" || exit 125; shift; exec "$@"' sh "$cg/cgroup.procs" "$@" <&0 &
child=$!
# (without the shell's own "Killed" notice: the summary says so)
wait "$child" 2>/dev/null
rc=$?
end=$EPOCHREALTIME
child=

# EPOCHREALTIME has six decimals: without the separator it counts microseconds.
us=$((10#${end//[.,]/} - 10#${start//[.,]/}))
mib() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }
usage_mib=$(mib "$(<"$cg/memory.max_usage_in_bytes")")
failcnt=$(<"$cg/memory.failcnt")
oom=$(awk '$1 == "oom_kill" { print ", oom kills " $2 }' "$cg/memory.oom_control" 2>/dev/null)
if ((rc > 128)) && signame=$(kill -l $((rc - 128)) 2>/dev/null); then
  how="killed by SIG$signame (status $rc)"
else
  how="exit $rc"
fi
printf 'limited.sh: limit %d MiB: %s, %d.%03d s, max usage %s MiB, failcnt %s%s\n' \
  "$limit_mib" "$how" $((us / 1000000)) $((us / 1000 % 1000)) "$usage_mib" "$failcnt" "$oom"
exit "$rc"
