#!/usr/bin/env bash
# Benchmarks natjoin against the tools one would use instead (sqlite3, DuckDB,
# Miller) on the same generated data, and prints one table.
#
#   bash bench/run.sh [--quick|--full] [WORKLOAD ...]
#
# --quick (the default): tiny 10k chain10k cross400 skew2k, 3 timed runs each;
#   the table and chart go to the scratch folder.
# --full: tiny 10k chain10k 1m chain200k cross skew, 5 timed runs each; the
#   table and chart are written to bench/results.md and bench/results.png.
#
# Environment: NATJOIN=path/to/natjoin skips the release build and times that
# binary; BENCH_RUNS=N sets the timed runs; BENCH_TIMEOUT=S (default 600) drops
# a command whose warm-up run takes longer than S seconds (0: no limit);
# KEEP_DATA=1 keeps the generated data and outputs in the scratch folder
# (under ${TMPDIR:-/tmp}).
set -euo pipefail

usage() { sed -n '2,16s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; }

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
skip_sqlite= skip_miller= skip_duckdb=
ensure sqlite3 sqlite3 && have_sqlite=1 || skip_sqlite="sqlite3 is not installed and apt-get install sqlite3 failed"
ensure mlr miller && have_miller=1 || skip_miller="mlr is not installed and apt-get install miller failed"
ensure hyperfine hyperfine && have_hyperfine=1 ||
  say "hyperfine is missing and could not be installed: timing with /usr/bin/time instead"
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

if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  say "installing nodejs and npm (apt-get) ..."
  apt_install nodejs npm || true
fi
if ! command -v node >/dev/null 2>&1; then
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

# record WORKLOAD ROWS TOOL MEDIAN RSS CHECK
record() { printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$@" >>"$tsv"; }

# median_of FILE: the median of the numbers in FILE, one a line.
median_of() { sort -g "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# measure TOOL OUTPUT KIND CMD: one warm-up run (under GNU time, for the peak
# memory) whose output is checked, then RUNS timed runs.
measure() {
  local tool=$1 output=$2 kind=$3 cmd=$4
  local rss=- median=- status rc=0
  local warmup=(sh -c "$cmd")
  ((limit > 0)) && warmup=(timeout "$limit" "${warmup[@]}")
  rm -f "$output"
  if [[ -n $timev ]]; then
    $timev -v -o "$o/$tool.time" "${warmup[@]}" 2>"$o/$tool.err" || rc=$?
    rss=$(awk -F': ' '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }' "$o/$tool.time")
  else
    "${warmup[@]}" 2>"$o/$tool.err" || rc=$?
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
  if [[ $status != ok* && $status != skipped* ]]; then
    mismatches=$((mismatches + 1))
    loud "$w / $tool: $status"
  fi
  if ((rc == 0)); then
    if ((have_hyperfine)); then
      if hyperfine --runs "$runs" --warmup 0 --style none --export-json "$o/$tool.json" \
        -- "$cmd" >"$o/$tool.hyperfine" 2>&1; then
        median=$(python3 -c 'import json, sys; print("%.6f" % json.load(open(sys.argv[1]))["results"][0]["median"])' "$o/$tool.json" || echo -)
      else
        loud "$w / $tool: hyperfine failed: $(tail -n 1 "$o/$tool.hyperfine")"
      fi
    else
      : >"$o/$tool.times"
      for ((i = 0; i < runs; i++)); do
        $timev -f %e -a -o "$o/$tool.times" sh -c "$cmd" 2>/dev/null
      done
      median=$(median_of "$o/$tool.times")
    fi
  fi
  record "$w" "$rows" "$tool" "$median" "$rss" "$status"
  printf '  %-10s %-8s %10s s %9s MiB  %s\n' "$w" "$tool" "$median" "$rss" "$status"
  [[ $tool == natjoin ]] || rm -f "$output"
}

skip() { # TOOL REASON
  record "$w" "$rows" "$1" - - "skipped: $2"
  printf '  %-10s %-8s skipped: %s\n' "$w" "$1" "$2"
}

say "timing: $runs runs per command after one warm-up run"
for w in "${workloads[@]}"; do
  d=$data/$w
  o=$out/$w
  mkdir -p "$o"
  eval "$(python3 - "$d/expected.json" <<'EOF'
import json, shlex, sys
m = json.load(open(sys.argv[1]))
print("tables=(%s)" % " ".join(shlex.quote(t) for t in m["tables"]))
print("steps=(%s)" % " ".join(shlex.quote(",".join(s) or "-") for s in m["steps"]))
print("rows=%d" % m["rows"])
print("cols=%s" % shlex.quote(",".join(m["columns"])))
print("sqlcols=%s" % shlex.quote(", ".join('"%s"' % c for c in m["columns"])))
EOF
)"

  measure natjoin "$o/natjoin.txt" natjoin "$(q "$natjoin") $(q "$d/input.txt") $(q "$o/natjoin.txt")"
  natjoin_ok=0
  [[ -f $o/natjoin.txt ]] && natjoin_ok=1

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

  if ((natjoin_ok)); then
    measure floor "$o/floor.txt" same "cat $(q "$o/natjoin.txt") > $(q "$o/floor.txt")"
  else
    skip floor "natjoin wrote no output to copy"
  fi
  rm -f "$o/natjoin.txt"
done

# --- report ------------------------------------------------------------------

if [[ $mode == full ]]; then dest=$bench; else dest=$scratch; fi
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
  ((have_hyperfine)) && echo "- timing: $(hyperfine --version), peak memory: GNU time -v"
  true
} >"$about"
echo
python3 "$bench/report.py" "$tsv" --md "$dest/results.md" --png "$dest/results.png" \
  --title "natjoin benchmark ($mode mode, median of $runs runs)" --about "$about"
echo
say "table: $dest/results.md"
[[ -f $dest/results.png ]] && say "chart: $dest/results.png"
say "scratch folder: $scratch"
if ((mismatches)); then
  loud "$mismatches run(s) failed or gave a result that does not match the expected rows or checksum; see the check column"
  exit 1
fi
