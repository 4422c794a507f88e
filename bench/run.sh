#!/usr/bin/env bash
# Benchmarks natjoin against the tools one would use instead (sqlite3, DuckDB,
# Miller) on the same generated data, and prints one table.
#
#   bash bench/run.sh [--quick|--full] [WORKLOAD ...]
#
# --quick (the default): tiny 10k 100k chain10k cross400 skew2k tables150k, 3 timed runs
#   each; the table and chart go to the scratch folder.
# --full: tiny 10k 100k chain10k 1m chain200k cross skew tables150k, 5 timed runs each;
#   the table and chart are written to bench/results.md and bench/results.png.
# natjoin runs on the threads it picks itself (one for each CPU it may use);
# its timed runs alternate with those of natjoin on one thread
# (NATJOIN_THREADS=1) and of the floor (cat copying its output); 1m also gets
# a run of natjoin in a memory cgroup of 128 MiB.
#
# Environment: NATJOIN=path/to/natjoin skips the release build and times that
# binary; BENCH_RUNS=N sets the timed runs; BENCH_TIMEOUT=S (default 600) drops
# a command whose warm-up run takes longer than S seconds (0: no limit);
# BENCH_LIMITED="W ..." names the workloads that get the cgroup run (default
# 1m, empty for none) and BENCH_LIMIT_MIB its limit; KEEP_DATA=1 keeps the
# generated data and outputs in the scratch folder (under ${TMPDIR:-/tmp});
# BENCH_PEERS="sqlite3 duckdb miller" (the default) names the peers timed,
# empty for none; BENCH_DEST=DIR writes a full run's table and chart there
# instead (a run under `taskset -c 0-3` with the peers that matter, say).
set -euo pipefail

usage() { sed -n '2,22s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; }

mode=quick
names=()
for arg in "$@"; do
  case $arg in
    --quick) mode=quick ;;
    --full) mode=full ;;
    -h | --help) usage; exit 0 ;;
    -*) echo "run.sh: unknown option $arg" >&2; usage >&2; exit 2 ;;
    *) names+=("$arg") ;;
  esac
done

bench=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$bench")
if [[ $mode == full ]]; then
  runs=${BENCH_RUNS:-5}
  ((${#names[@]})) || names=(full)
else
  runs=${BENCH_RUNS:-3}
  ((${#names[@]})) || names=(quick)
fi
limit=${BENCH_TIMEOUT:-600}
dest_given=
if [[ -n ${BENCH_DEST:-} ]]; then
  mkdir -p "$BENCH_DEST" && dest_given=$(cd "$BENCH_DEST" && pwd)
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/natjoin-bench.XXXXXX")
log=$scratch/setup.log
data=$scratch/data
out=$scratch/out
tsv=$scratch/results.tsv
: >"$tsv"
cleanup() {
  if [[ ${KEEP_DATA:-0} != 1 ]]; then rm -rf "$data" "$out"; fi
}
trap cleanup EXIT

say() { printf '%s\n' "$*"; }
loud() { printf '\n!!! %s\n\n' "$*"; }
q() { printf '%q' "$1"; }

# --- tools -------------------------------------------------------------------

apt_updated=0
apt_install() {
  [[ $(id -u) == 0 ]] && command -v apt-get >/dev/null 2>&1 || return 1
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$@" >>"$log" 2>&1 && return 0
  ((apt_updated == 0)) || return 1
  apt_updated=1
  apt-get update -q >>"$log" 2>&1 || return 1
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$@" >>"$log" 2>&1
}

# ensure COMMAND PACKAGE: whether COMMAND is there, installing PACKAGE if not.
ensure() {
  command -v "$1" >/dev/null 2>&1 && return 0
  say "installing $2 (apt-get) ..."
  apt_install "$2" || true
  command -v "$1" >/dev/null 2>&1
}

have_sqlite=0 have_miller=0 have_duckdb=0 have_hyperfine=0 timev=
skip_sqlite='' skip_miller='' skip_duckdb=''
peers=" ${BENCH_PEERS-sqlite3 duckdb miller} "
wanted() { [[ $peers == *" $1 "* ]]; }
if ! wanted sqlite3; then
  skip_sqlite="not in BENCH_PEERS"
else
  ensure sqlite3 sqlite3 && have_sqlite=1 || skip_sqlite="sqlite3 is not installed and apt-get install sqlite3 failed"
fi
if ! wanted miller; then
  skip_miller="not in BENCH_PEERS"
else
  ensure mlr miller && have_miller=1 || skip_miller="mlr is not installed and apt-get install miller failed"
fi
if ensure hyperfine hyperfine; then
  have_hyperfine=1
else
  say "hyperfine is missing and could not be installed: timing with /usr/bin/time instead"
fi
# gnuplot-nox is the gnuplot without a GUI; it draws PNG files all the same.
ensure gnuplot gnuplot-nox || say "gnuplot is missing and could not be installed: no chart"
if [[ -x /usr/bin/time ]] || { say "installing time (apt-get) ..." && apt_install time; }; then
  [[ -x /usr/bin/time ]] && timev=/usr/bin/time
fi
[[ -n $timev ]] || say "GNU time (/usr/bin/time) is missing and could not be installed: no peak memory"
if [[ -z $timev && $have_hyperfine == 0 ]]; then
  echo "run.sh: neither hyperfine nor /usr/bin/time can be had; nothing can be timed" >&2
  exit 1
fi

if ! wanted duckdb; then
  skip_duckdb="not in BENCH_PEERS"
elif ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  say "installing nodejs and npm (apt-get) ..."
  apt_install nodejs npm || true
fi
if [[ -n $skip_duckdb ]]; then
  :
elif ! command -v node >/dev/null 2>&1; then
  skip_duckdb="node is not installed and apt-get install nodejs failed"
else
  if [[ ! -d $bench/node_modules/@duckdb/node-api ]]; then
    say "installing @duckdb/node-api (npm) into bench/node_modules ..."
    (cd "$bench" && npm install --no-package-lock --no-audit --no-fund) >>"$log" 2>&1 || true
  fi
  if duckdb_version=$(cd "$bench" && node -e "import('@duckdb/node-api').then(m => console.log(m.default.version()))" 2>>"$log"); then
    have_duckdb=1
  else
    skip_duckdb="@duckdb/node-api cannot be installed or loaded (npm install in bench/ failed; see the setup log)"
  fi
fi

# --- natjoin -----------------------------------------------------------------

if [[ -n ${NATJOIN:-} ]]; then
  natjoin=$NATJOIN
else
  natjoin=$repo/build/release/natjoin
  say "building natjoin (cmake preset release) ..."
  if ! (cd "$repo" && { [[ -f build/release/build.ninja ]] || cmake --preset release; } &&
    cmake --build --preset release) >>"$log" 2>&1; then
    tail -n 30 "$log" >&2
    echo "run.sh: the release build failed" >&2
    exit 1
  fi
fi
if [[ ! -x $natjoin ]]; then
  echo "run.sh: no natjoin binary at $natjoin" >&2
  exit 1
fi

# --- data --------------------------------------------------------------------

say "generating workloads (${names[*]}) in $data ..."
python3 "$bench/gen.py" "$data" "${names[@]}"
# The workloads in the order asked, group names spelled out.
mapfile -t workloads < <(python3 -B - "$bench" "${names[@]}" <<'EOF'
import sys
sys.path.insert(0, sys.argv[1])
import gen
for name in sys.argv[2:]:
    for w in {"full": gen.FULL, "quick": gen.QUICK}.get(name, [name]):
        print(w)
EOF
)

# --- measuring ---------------------------------------------------------------

mismatches=0
limit_mib=${BENCH_LIMIT_MIB:-128}
limited_label="natjoin ($limit_mib MiB cgroup)"
# natjoin's row is its own choice of threads, one for each CPU this process may
# use; this row is the same binary on one thread.
one_thread="natjoin (1 thread)"
threads=$(nproc)
unset NATJOIN_THREADS
read -r -a limited_for <<<"${BENCH_LIMITED-1m}"

# record WORKLOAD ROWS TOOL MEDIAN MIN MAX PEAK ANON CHECK
record() { printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$@" >>"$tsv"; }

# row TOOL MEDIAN MIN MAX PEAK ANON CHECK: records one row of the table for
# the workload $w and prints it.
row() {
  record "$w" "$rows" "$@"
  local median=$2 spread=-
  [[ $2 == - ]] || median=$(printf '%.4f' "$2")
  [[ $3 == - ]] || spread=$(printf '%.4f–%.4f' "$3" "$4")
  printf '  %-10s %-18s %8s s  %-15s  peak %7s MiB  anon %7s MiB  %s\n' \
    "$w" "$1" "$median" "$spread" "$5" "$6" "$7"
}

skip() { row "$1" - - - - - "skipped: $2"; } # TOOL REASON

# stats FILE: the median, the least and the greatest of the times in FILE, one
# a line; "- - -" when there are none.
stats() {
  sort -g "$1" | awk '{ v[NR] = $1 }
    END {
      if (!NR) { print "- - -"; exit }
      m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      printf "%.6f %.6f %.6f\n", m, v[1], v[NR]
    }'
}

# json_times FILE...: the times of every run in hyperfine JSON exports.
json_times() {
  python3 -c 'import json, sys
for path in sys.argv[1:]:
    for t in json.load(open(path))["results"][0]["times"]:
        print("%.6f" % t)' "$@"
}

# flag TOOL STATUS: a status that is neither ok nor skipped is counted and said
# at once.
flag() {
  if [[ $2 != ok* && $2 != skipped* ]]; then
    mismatches=$((mismatches + 1))
    loud "$w / $1: $2"
  fi
}

# warmup TOOL OUTPUT KIND CMD...: runs CMD once, under GNU time -v for the peak
# memory and under BENCH_TIMEOUT, and checks OUTPUT: against expected.json
# (KIND natjoin: natjoin's output; csv: a peer's) or byte for byte against
# natjoin's output (same). Sets rc, rss and status.
warmup() {
  local tool=$1 output=$2 kind=$3
  shift 3
  local argv=("$@")
  ((limit > 0)) && argv=(timeout "$limit" "${argv[@]}")
  rc=0 rss=-
  rm -f "$output"
  if [[ -n $timev ]]; then
    $timev -v -o "$o/$tool.time" "${argv[@]}" 2>"$o/$tool.err" || rc=$?
    rss=$(awk -F': ' '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }' "$o/$tool.time")
  else
    "${argv[@]}" 2>"$o/$tool.err" || rc=$?
  fi
  if ((rc == 124 && limit > 0)); then
    rss=-
    status="skipped: the warm-up run took over $limit s (BENCH_TIMEOUT)"
  elif ((rc != 0)); then
    status="FAILED (exit $rc): $(head -n 1 "$o/$tool.err" | cut -c1-120)"
  else
    case $kind in
      natjoin) status=$(python3 "$bench/check.py" natjoin "$d/expected.json" "$d/input.txt" "$output" || true) ;;
      csv) status=$(python3 "$bench/check.py" csv "$d/expected.json" "$output" || true) ;;
      same) cmp -s "$o/natjoin.txt" "$output" && status="ok same bytes" ||
        status="MISMATCH the copy differs from natjoin's output" ;;
    esac
  fi
  flag "$tool" "$status"
}

# time_block TOOL CMD: RUNS timed runs of the shell command CMD, one after the
# other; their times go to TOOL.times.
time_block() {
  local tool=$1 cmd=$2 i
  : >"$o/$tool.times"
  if ((have_hyperfine)); then
    if hyperfine --runs "$runs" --warmup 0 --style none --export-json "$o/$tool.json" \
      -- "$cmd" >"$o/$tool.hyperfine" 2>&1; then
      json_times "$o/$tool.json" >"$o/$tool.times"
    else
      loud "$w / $tool: hyperfine failed: $(tail -n 1 "$o/$tool.hyperfine")"
    fi
  else
    for ((i = 0; i < runs; i++)); do
      $timev -f %e -a -o "$o/$tool.times" sh -c "$cmd" 2>/dev/null
    done
  fi
}

# hyperfine_once TOOL K OUTPUT STDOUT CMD...: timed run K of CMD, without a
# shell; OUTPUT is removed before it, untimed, and its standard output goes to
# the file STDOUT when one is given.
hyperfine_once() {
  local tool=$1 k=$2 output=$3 stdout=$4
  shift 4
  local args=(-N --runs 1 --warmup 0 --style none --prepare "rm -f $(q "$output")"
    --export-json "$o/$tool.run$k.json")
  # --output takes a file name only when it has a slash; $o always has one.
  [[ -n $stdout ]] && args+=(--output "$stdout")
  hyperfine "${args[@]}" -- "$(printf '%q ' "$@")" >"$o/$tool.hyperfine" 2>&1 && return 0
  loud "$w / $tool: hyperfine failed in timed run $k: $(tail -n 1 "$o/$tool.hyperfine")"
  return 1
}

# time_turns: RUNS timed runs of natjoin, each followed at once by one of
# natjoin on one thread and one of the floor (cat copying natjoin's output to
# floor.txt), so that whatever else the machine does falls on all three alike.
# All run without a shell and each writes a new file: its output of the run
# before is removed first, untimed. The times go to TOOL.times for each; a
# failed run leaves them all empty.
time_turns() {
  local k tool tools=(natjoin "$one_thread" floor)
  for tool in "${tools[@]}"; do
    : >"$o/$tool.times"
    rm -f "$o/$tool".run*.json
  done
  for ((k = 1; k <= runs; k++)); do
    if ((have_hyperfine)); then
      if ! hyperfine_once natjoin "$k" "$o/natjoin.txt" "" "${nj[@]}" ||
        ! NATJOIN_THREADS=1 hyperfine_once "$one_thread" "$k" "$o/natjoin1.txt" "" "${nj1[@]}" ||
        ! hyperfine_once floor "$k" "$o/floor.txt" "$o/floor.txt" cat "$o/natjoin.txt"; then
        return 1
      fi
    else
      rm -f "$o/natjoin.txt" "$o/natjoin1.txt" "$o/floor.txt"
      if ! $timev -f %e -a -o "$o/natjoin.times" "${nj[@]}" 2>/dev/null ||
        ! NATJOIN_THREADS=1 $timev -f %e -a -o "$o/$one_thread.times" "${nj1[@]}" 2>/dev/null ||
        ! $timev -f %e -a -o "$o/floor.times" cat "$o/natjoin.txt" >"$o/floor.txt"; then
        loud "$w: natjoin, natjoin on one thread or the floor failed in timed run $k"
        for tool in "${tools[@]}"; do : >"$o/$tool.times"; done
        return 1
      fi
    fi
  done
  if ((have_hyperfine)); then
    for tool in "${tools[@]}"; do json_times "$o/$tool".run*.json >"$o/$tool.times"; done
  fi
}

# anon_run TOOL: natjoin once more, untimed, under anon_peak.py (the peak of
# its anonymous memory, polled), with the NATJOIN_THREADS of the caller; its
# output must equal natjoin's warm-up's. Sets anon.
anon_run() {
  local tool=$1
  local argv=(python3 "$bench/anon_peak.py" -o "$o/$tool.anon" "$natjoin" "$d/input.txt" "$o/anon.txt")
  ((limit > 0)) && argv=(timeout "$limit" "${argv[@]}")
  anon=-
  if ! "${argv[@]}" 2>"$o/anon.err"; then
    flag "$tool" "FAILED under anon_peak.py: $(head -n 1 "$o/anon.err" | cut -c1-120)"
  elif ! cmp -s "$o/natjoin.txt" "$o/anon.txt"; then
    flag "$tool" "MISMATCH the output of the run under anon_peak.py differs from natjoin's warm-up's"
  else
    anon=$(<"$o/$tool.anon")
  fi
  rm -f "$o/anon.txt"
}

# limited_row: natjoin once more, in a memory cgroup of its own limited to
# BENCH_LIMIT_MIB (bench/limited.sh), its output compared byte for byte with
# natjoin's; one run, whose wall time goes in the median column when it
# succeeds.
limited_row() {
  local argv=(bash "$bench/limited.sh" "$limit_mib" "$natjoin" "$d/input.txt" "$o/limited.txt")
  local lrc=0 line secs=- status
  local summary='^limited\.sh: limit [0-9]+ MiB: ([^,]*), ([0-9]+\.[0-9]+) s, (.*)$'
  ((limit > 0)) && argv=(timeout "$limit" "${argv[@]}")
  rm -f "$o/limited.txt"
  "${argv[@]}" >"$o/limited.out" 2>"$o/limited.err" || lrc=$?
  line=$(grep '^limited\.sh: ' "$o/limited.out" | tail -n 1 || true)
  if [[ $line == "limited.sh: skipped: "* ]]; then
    status="skipped: ${line#limited.sh: skipped: }"
  elif [[ $line =~ $summary ]]; then
    if ((lrc != 0)); then
      status="FAILED: ${BASH_REMATCH[1]} after ${BASH_REMATCH[2]} s; ${BASH_REMATCH[3]}"
      [[ -s $o/limited.err ]] && status+="; $(head -n 1 "$o/limited.err" | cut -c1-120)"
    elif cmp -s "$o/natjoin.txt" "$o/limited.txt"; then
      secs=${BASH_REMATCH[2]}
      status="ok same bytes; ${BASH_REMATCH[3]} (one run)"
    else
      status="MISMATCH the output differs from natjoin's; ${BASH_REMATCH[3]}"
    fi
  elif ((lrc == 124 && limit > 0)); then
    status="skipped: the run took over $limit s (BENCH_TIMEOUT)"
  else
    status="FAILED (exit $lrc): $(head -n 1 "$o/limited.err" | cut -c1-120)"
  fi
  flag "$limited_label" "$status"
  row "$limited_label" "$secs" - - - - "$status"
  rm -f "$o/limited.txt"
}

# measure TOOL OUTPUT KIND CMD: a peer: the warm-up run of the shell command
# CMD, then RUNS timed runs of it in one block.
measure() {
  local tool=$1 output=$2 kind=$3 cmd=$4 median=- min=- max=-
  warmup "$tool" "$output" "$kind" sh -c "$cmd"
  if ((rc == 0)); then
    time_block "$tool" "$cmd"
    read -r median min max <<<"$(stats "$o/$tool.times")"
  fi
  row "$tool" "$median" "$min" "$max" "$rss" - "$status"
  rm -f "$output"
}

say "timing: $runs runs per command after one warm-up run; natjoin ($threads threads), natjoin on 1 thread and the floor take turns"
# Set by the eval below, for each workload.
tables=() steps=() rows=0 cols='' sqlcols=''
for w in "${workloads[@]}"; do
  d=$data/$w
  o=$out/$w
  mkdir -p "$o"
  eval "$(python3 - "$d/expected.json" <<'PY'
import json, shlex, sys
m = json.load(open(sys.argv[1]))
print("tables=(%s)" % " ".join(shlex.quote(t) for t in m["tables"]))
print("steps=(%s)" % " ".join(shlex.quote(",".join(s) or "-") for s in m["steps"]))
print("rows=%d" % m["rows"])
print("cols=%s" % shlex.quote(",".join(m["columns"])))
print("sqlcols=%s" % shlex.quote(", ".join('"%s"' % c for c in m["columns"])))
PY
)"

  # natjoin, natjoin on one thread and the floor: the warm-up runs (the
  # latter two's outputs must be natjoin's bytes), the anonymous memory of
  # both natjoins, then the timed runs taken in turns. The floor's row is
  # recorded last.
  nj=("$natjoin" "$d/input.txt" "$o/natjoin.txt")
  nj1=("$natjoin" "$d/input.txt" "$o/natjoin1.txt")
  warmup natjoin "$o/natjoin.txt" natjoin "${nj[@]}"
  if ((rc == 0)) && [[ -f $o/natjoin.txt ]]; then
    nj_rss=$rss nj_status=$status
    anon_run natjoin
    nj_anon=$anon
    NATJOIN_THREADS=1 warmup "$one_thread" "$o/natjoin1.txt" same "${nj1[@]}"
    nj1_rss=$rss nj1_status=$status
    NATJOIN_THREADS=1 anon_run "$one_thread"
    nj1_anon=$anon
    # shellcheck disable=SC2016 # $1 and $2 are the inner shell's
    warmup floor "$o/floor.txt" same sh -c 'exec cat -- "$1" >"$2"' sh "$o/natjoin.txt" "$o/floor.txt"
    floor_rss=$rss floor_status=$status
    time_turns || true
    read -r median min max <<<"$(stats "$o/natjoin.times")"
    row natjoin "$median" "$min" "$max" "$nj_rss" "$nj_anon" "$nj_status"
    read -r median min max <<<"$(stats "$o/$one_thread.times")"
    row "$one_thread" "$median" "$min" "$max" "$nj1_rss" "$nj1_anon" "$nj1_status"
    read -r median min max <<<"$(stats "$o/floor.times")"
    floor_row=(floor "$median" "$min" "$max" "$floor_rss" - "$floor_status")
    [[ " ${limited_for[*]} " != *" $w "* ]] || limited_row
  else
    row natjoin - - - "$rss" - "$status"
    skip "$one_thread" "natjoin's warm-up run gave no output to compare with"
    floor_row=(floor - - - - - "skipped: natjoin wrote no output to copy")
    [[ " ${limited_for[*]} " != *" $w "* ]] || skip "$limited_label" "natjoin's warm-up run gave no output"
  fi

  if ((have_sqlite)); then
    {
      for t in "${tables[@]}"; do printf '.import --csv "%s" %s\n' "$d/$t.csv" "$t"; done
      printf '.mode csv\n.headers off\n.once "%s"\n' "$o/sqlite3.csv"
      printf 'SELECT %s FROM %s' "$sqlcols" "${tables[0]}"
      for t in "${tables[@]:1}"; do printf ' NATURAL JOIN %s' "$t"; done
      printf ';\n'
    } >"$o/sqlite3.sql"
    measure sqlite3 "$o/sqlite3.csv" csv "sqlite3 :memory: < $(q "$o/sqlite3.sql")"
  else
    skip sqlite3 "$skip_sqlite"
  fi

  if ((have_duckdb)); then
    cmd="node $(q "$bench/duckdb_join.mjs") $(q "$o/duckdb.csv")"
    for t in "${tables[@]}"; do cmd+=" $(q "$d/$t.csv")"; done
    measure duckdb "$o/duckdb.csv" csv "$cmd"
  else
    skip duckdb "$skip_duckdb"
  fi

  if ((have_miller == 0)); then
    skip miller "$skip_miller"
  elif [[ " ${steps[*]} " == *" - "* ]]; then
    skip miller "a step shares no column: Miller's join needs a key, and it has no cross product"
  else
    # The second table is the stream; the first and every later one are
    # joined to it in turn, then the columns are put in natjoin's order.
    cmd="mlr --icsv --ocsv --headerless-csv-output join -j $(q "${steps[0]}") -f $(q "$d/${tables[0]}.csv")"
    for ((i = 2; i < ${#tables[@]}; i++)); do
      cmd+=" then join -j $(q "${steps[i - 1]}") -f $(q "$d/${tables[i]}.csv")"
    done
    cmd+=" then cut -o -f $(q "$cols") $(q "$d/${tables[1]}.csv") > $(q "$o/miller.csv")"
    measure miller "$o/miller.csv" csv "$cmd"
  fi

  row "${floor_row[@]}"
  rm -f "$o/natjoin.txt" "$o/natjoin1.txt" "$o/floor.txt"
done

# --- report ------------------------------------------------------------------

if [[ $mode == full ]]; then dest=${dest_given:-$bench}; else dest=$scratch; fi
about=$scratch/about.md
{
  echo "Mode: $mode ($runs timed runs per command after one warm-up; \`bash bench/run.sh --$mode\`), $(date -u '+%Y-%m-%d')."
  echo
  cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo 2>/dev/null || true)
  mem=$(awk '/^MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo 2>/dev/null || true)
  echo "- machine: ${cpu:-unknown CPU}, $(nproc) cores, ${mem:-unknown} memory"
  rev=$(git -C "$repo" describe --always --dirty 2>/dev/null || echo unknown)
  if [[ -n ${NATJOIN:-} ]]; then
    echo "- natjoin: tree $rev, binary given by NATJOIN ($(basename "$natjoin"))"
  else
    echo "- natjoin: $rev, build/release/natjoin (cmake preset release)"
  fi
  ((have_sqlite)) && echo "- sqlite3: $(sqlite3 --version | cut -d' ' -f1)"
  ((have_duckdb)) && echo "- DuckDB: $duckdb_version via @duckdb/node-api, Node $(node --version)"
  ((have_miller)) && echo "- Miller: $(mlr --version | sed 's/^mlr //')"
  if ((have_hyperfine)); then
    echo "- timing: $(hyperfine --version); natjoin, natjoin on 1 thread and the floor one run at a time, in turns, without a shell (\`-N\`)"
  else
    echo "- timing: GNU time (hyperfine is missing); natjoin, natjoin on 1 thread and the floor in turns"
  fi
  echo "- peak memory: GNU time -v; natjoin's anonymous memory: bench/anon_peak.py (RssAnon polled every ms)"
  true
} >"$about"
echo
python3 "$bench/report.py" "$tsv" --md "$dest/results.md" --png "$dest/results.png" \
  --title "natjoin benchmark ($mode mode, median of $runs runs)" --about "$about" --threads "$threads"
echo
say "table: $dest/results.md"
[[ -f $dest/results.png ]] && say "chart: $dest/results.png"
say "scratch folder: $scratch"
if ((mismatches)); then
  loud "$mismatches run(s) failed or gave a result that does not match the expected rows or checksum; see the check column"
  exit 1
fi
