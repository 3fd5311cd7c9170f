#!/usr/bin/env bash
# Shoal on SQLite and on a PostgreSQL server, side by side on the same generated rows: the figures of
# each engine at each size, and the ratios PostgreSQL / SQLite (limit 2.0) and largest / smallest size
# on each engine (limit 1.5), each marked holds or over.
#
# Usage: run-engines.sh BUILD_DIR
#   SIZES="1000000 10000000"  row counts; the first is the one the others are divided by
#   RUNS=3                    runs of each shoal-bench mode per engine and size (medians over them)
#   PG_PORT=54331             names the private server's socket (it listens on no TCP port)
#   NO_BUILD=1                use the programs as built (else shoal-bench and grid-benchmarks are
#                             brought up to date first, which is quick when nothing changed)
#
# The SQLite files are made once into BUILD_DIR/bench-data and kept. Each run starts a private
# PostgreSQL 15 server in BUILD_DIR/bench-pg (tests/support/pg-server.sh: a socket only), loads every
# size into a database of its own from those files (load-species-postgres.sh; 10,000,000 rows take
# about two minutes), and stops and removes it at the end, also on failure. The load runs with the
# test server's durability off; then the server gets a desktop server's settings (fsync,
# synchronous_commit and full_page_writes on, shared_buffers and the rest as initdb leaves them), so
# that a commit costs on the server what it costs on SQLite (a sync to disk).
#
# shoal-bench runs first-paint, ctrl-end, down, pagedown, jump-random and jumps RUNS times, the two
# engines taking turns so that a change of the machine's load hits both alike, after one discarded
# warm-up of each; grid-benchmarks runs the open, window and post benchmarks once per engine (five
# repetitions each). Raw output and the table: BUILD_DIR/bench-results/engines-<date-time>/, the
# table also in summary.txt there.
set -euo pipefail

me="$(basename "$0")"
die() { echo "$me: $*" >&2; exit 1; }
[ $# -eq 1 ] || { echo "usage: $me BUILD_DIR   (env SIZES, RUNS, PG_PORT, NO_BUILD)" >&2; exit 2; }
[ -f "$1/CMakeCache.txt" ] || die "$1 is not a configured build folder"
build="$(cd "$1" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/lib.sh"
source_dir="$(cd "$here/.." && pwd)"
read -r -a sizes <<<"${SIZES:-1000000 10000000}"
runs="${RUNS:-3}"
port="${PG_PORT:-54331}"
engines=(sqlite postgres)
[ "${#sizes[@]}" -ge 1 ] || die "SIZES names no row count"
for n in "${sizes[@]}"; do [[ "$n" =~ ^[1-9][0-9]{0,8}$ ]] || die "SIZES: $n is not a row count"; done
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || die "RUNS must be a positive number"
started=$SECONDS
load_before="$(cut -d' ' -f1-3 /proc/loadavg)"

for tool in sqlite3 psql cmake /usr/bin/time timeout flock; do
  command -v "$tool" >/dev/null || die "$tool not found (scripts/setup.sh --tests installs it)"
done
pg_server="$source_dir/tests/support/pg-server.sh"
[ -x /usr/lib/postgresql/15/bin/initdb ] || die "PostgreSQL 15 is not installed (scripts/setup.sh --tests installs it)"

# One run at a time per build folder: a second would wipe the first one's server.
exec 9>"$build/.bench-engines.lock"
flock -n 9 || die "another $me runs on $build"

if [ -z "${NO_BUILD:-}" ]; then
  cmake --build "$build" --target shoal-bench grid-benchmarks >&2 || die "the build failed"
fi
shoal="$build/bin/shoal-bench"
grid="$build/bin/grid-benchmarks"
for b in "$shoal" "$grid"; do [ -x "$b" ] || die "$b was not built"; done

data="$build/bench-data"
mkdir -p "$data"
# Room for what is missing: a file of ~170 bytes a row, the server's copy (~250) and grid-benchmarks'
# copy of the file for the posts, with a fifth to spare.
need_kb=0
for n in "${sizes[@]}"; do
  [ -e "$data/species-$n.sqlite" ] || need_kb=$((need_kb + n * 170 / 1024))
  need_kb=$((need_kb + n * (250 + 170) / 1024))
done
free_kb="$(df -Pk "$build" | awk 'NR == 2 { print $4 }')"
df_before="$(df -h "$build" | awk 'NR == 2 { print $4 " free of " $2 " on " $6 }')"
[ "$free_kb" -ge $((need_kb * 6 / 5)) ] ||
  die "about $((need_kb * 6 / 5 / 1024 / 1024)) GB needed in $build, $((free_kb / 1024 / 1024)) GB free"
for n in "${sizes[@]}"; do
  [ -e "$data/species-$n.sqlite" ] || "$here/generate-species.sh" "$n" "$data/species-$n.sqlite" >&2
done

out="$build/bench-results/engines-$(date +%Y%m%d-%H%M%S)"
mkdir -p "$out"
offscreen_in "$out"

# ---- the server ---------------------------------------------------------------------------------

pg_dir="$build/bench-pg"
# At the end, also on failure: the server goes, and so does a copy for the posts that a failed
# grid-benchmarks left behind.
posts_before="$(ls -d "$data"/post-* 2>/dev/null || true)"
clean_up() {
  bash "$pg_server" stop "$pg_dir" >/dev/null 2>&1 || true
  local p
  for p in "$data"/post-*; do
    [ -d "$p" ] && ! grep -qxF "$p" <<<"$posts_before" && rm -rf "$p"
  done
  return 0
}
trap clean_up EXIT
trap 'exit 130' INT TERM HUP
bash "$pg_server" start "$pg_dir" "$port" >"$out/pg-server.txt" 2>&1 ||
  { cat "$out/pg-server.txt" >&2; die "the PostgreSQL server did not start"; }
socket="$pg_dir/socket"
user="$(id -un)"
pg() { psql -X -q -v ON_ERROR_STOP=1 -h "$socket" -p "$port" "$@"; }

declare -A load_s
for n in "${sizes[@]}"; do
  echo "loading $n rows into the server ..." >&2
  pg -d postgres -c "CREATE DATABASE species_$n"
  t=$SECONDS
  bash "$here/load-species-postgres.sh" "$n" "host=$socket port=$port dbname=species_$n" \
    "$data/species-$n.sqlite" >>"$out/load.txt" 2>&1 || { cat "$out/load.txt" >&2; die "loading $n rows failed"; }
  load_s[$n]=$((SECONDS - t))
  printf '[DBDEMOS]\ndriver=postgres\nhost=%s\nport=%s\ndbname=species_%s\nuser=%s\n' \
    "$socket" "$port" "$n" "$user" >"$out/aliases-postgres-$n.ini"
done
# A desktop server's durability: each commit synced to disk, as SQLite's are.
pg -d postgres -c "ALTER SYSTEM SET fsync = on" -c "ALTER SYSTEM SET synchronous_commit = on" \
   -c "ALTER SYSTEM SET full_page_writes = on" -c "SELECT pg_reload_conf()" >/dev/null
sleep 1
pg -d postgres -c CHECKPOINT
pg -d postgres -A -t -c "SELECT name || '=' || current_setting(name) FROM pg_settings WHERE name IN
  ('server_version', 'shared_buffers', 'work_mem', 'effective_cache_size', 'max_wal_size', 'fsync',
   'synchronous_commit', 'full_page_writes', 'wal_level', 'jit', 'max_parallel_workers_per_gather',
   'autovacuum') ORDER BY name" >"$out/pg-settings.txt"
grep -q '^fsync=on$' "$out/pg-settings.txt" || die "the server did not take fsync = on"
pg_data="$(realpath "$pg_dir/data")"
pg_size="$(du -sh "$pg_data" | cut -f1)"

# ---- shoal-bench --------------------------------------------------------------------------------

# target ENGINE N: what shoal-bench opens.
target() { if [ "$1" = sqlite ]; then echo "$data/species-$2.sqlite"; else echo "$out/aliases-postgres-$2.ini"; fi; }

# run ENGINE MODE N [discard]: one run; appends its lines to ENGINE-MODE-N.txt, its peak RSS to
# ENGINE-MODE-N.rss and the load average to load-during.txt.
run() {
  local engine="$1" mode="$2" n="$3" timing dest="$out/$1-$2-$3"
  [ "${4:-}" = discard ] && dest="$out/warm-up"
  timing="$(mktemp "$out/time.XXXXXX")"
  if ! timeout 600 /usr/bin/time -v -o "$timing" "$shoal" "$(target "$engine" "$n")" "$mode" \
         >>"$dest.txt" 2>>"$dest.stderr"; then
    die "shoal-bench $mode failed on $engine at $n rows; see $dest.stderr"
  fi
  awk -F': ' '/Maximum resident set size/ { print "max_rss_kb=" $2 }' "$timing" >>"$dest.rss"
  rm -f "$timing"
  cut -d' ' -f1 /proc/loadavg >>"$out/load-during.txt"
}

modes=(first-paint ctrl-end down pagedown jump-random jumps)
for n in "${sizes[@]}"; do
  for engine in "${engines[@]}"; do run "$engine" first-paint "$n" discard; run "$engine" ctrl-end "$n" discard; done
done
for ((r = 1; r <= runs; r++)); do
  for n in "${sizes[@]}"; do
    echo "shoal-bench run $r of $runs at $n rows ..." >&2
    for mode in "${modes[@]}"; do
      for engine in "${engines[@]}"; do run "$engine" "$mode" "$n"; done
    done
  done
done

# ---- grid-benchmarks ----------------------------------------------------------------------------

grid_filter='^BM_(OpenTable|FetchWindow|ScrollByOne|PostEdit|PostNearStart)/'
for engine in "${engines[@]}"; do
  echo "grid-benchmarks on $engine ..." >&2
  env_=(SHOAL_BENCH_DATA="$data" SHOAL_BENCH_SIZES="${sizes[*]}")
  [ "$engine" = postgres ] && env_+=(SHOAL_BENCH_ALIASES="$out/aliases-postgres-{rows}.ini")
  if ! env "${env_[@]}" "$grid" --benchmark_filter="$grid_filter" --benchmark_enable_random_interleaving=true \
         --benchmark_out="$out/grid-$engine.json" --benchmark_out_format=json \
         >"$out/grid-$engine.txt" 2>"$out/grid-$engine.stderr" ||
     grep -q '"error_occurred": true' "$out/grid-$engine.json"; then
    die "grid-benchmarks failed on $engine; see $out/grid-$engine.stderr and .txt"
  fi
  cut -d' ' -f1 /proc/loadavg >>"$out/load-during.txt"
done

# ---- the table ----------------------------------------------------------------------------------


# gb ENGINE NAME: "median stddev cv% repetitions" of the real time (us) of grid-benchmarks' NAME
# (e.g. BM_PostEdit/1000000) on ENGINE.
gb() {
  awk -v want="$2/" '
    /"name":/ { gsub(/[",]/, ""); name = index($2, want) == 1 ? $2 : ""; sub(/.*_/, "", name) }
    name != "" && /"repetitions":/ { gsub(/[",]/, ""); reps = $2 }
    name != "" && /"real_time":/ { gsub(/[",]/, ""); t[name] = $2 }
    END {
      if (!("median" in t)) { print "- - - 0"; exit }
      printf "%.1f %.1f %.1f %d\n", t["median"], t["stddev"], t["cv"] * 100, reps }' "$out/grid-$1.json"
}

figures="$out/figures.txt"   # one line per figure: "id median min max count" (grid: median stddev cv count)
: >"$figures"
fig() { echo "$1 $2" >>"$figures"; }
for n in "${sizes[@]}"; do
  for e in "${engines[@]}"; do
    p="$out/$e"
    fig "$e.first_paint_ms.$n" "$(stats "$p-first-paint-$n.txt" first_paint_ms)"
    fig "$e.ctrl_end_ms.$n" "$(stats "$p-ctrl-end-$n.txt" ctrl_end_ms)"
    fig "$e.ctrl_end_at_end.$n" "$(stats "$p-ctrl-end-$n.txt" at_end)"
    fig "$e.down_us.$n" "$(stats "$p-down-$n.txt" down_us_median)"
    fig "$e.pagedown_us.$n" "$(stats "$p-pagedown-$n.txt" pagedown_us_median)"
    fig "$e.jump_random_ms.$n" "$(stats "$p-jump-random-$n.txt" jump_random_ms_median)"
    fig "$e.jump_random_worst_ms.$n" "$(stats "$p-jump-random-$n.txt" ms_max '^jump_random_ms_median=')"
    fig "$e.jump_random_reached.$n" "$(stats "$p-jump-random-$n.txt" reached_all)"
    fig "$e.jumps_rss_kb.$n" "$(stats "$p-jumps-$n.txt" jumps_rss_kb_last)"
    fig "$e.jumps_rss_spread_kb.$n" "$(stats "$p-jumps-$n.txt" rss_spread_kb '^jumps_rss_kb_last=')"
    fig "$e.jumps_max_rss_kb.$n" "$(stats "$p-jumps-$n.rss" max_rss_kb)"
    for b in BM_PostEdit BM_PostNearStart BM_OpenTable BM_FetchWindow BM_ScrollByOne; do
      fig "$e.$b.$n" "$(gb "$e" "$b/$n")"
    done
  done
done

get() { awk -v id="$1" -v f="${2:-1}" '$1 == id { print $(f + 1); found = 1 } END { if (!found) print "-" }' "$figures"; }
cell() {   # the table's text of figure ID
  local m a b c; read -r m a b c <<<"$(awk -v id="$1" '$1 == id { print $2, $3, $4, $5 }' "$figures")"
  if [ "${m:--}" = - ]; then echo "-"; return; fi
  case "$1" in
    *.BM_*) printf '%s ±%s (cv %s%%) x%s' "$m" "$a" "$b" "$c" ;;
    *) printf '%s [%s-%s] x%s' "$m" "$a" "$b" "$c" ;;
  esac
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-" || b + 0 == 0) print "-"; else printf "%.2f", a / b }'; }
verdict() { awk -v r="$1" -v l="$2" 'BEGIN { if (r == "-") print "n/a"; else print (r + 0 <= l + 0 ? "holds" : "over") }'; }

# The figures the limits apply to: id, label.
judged=(first_paint_ms "launch to first painted rows, ms"
        ctrl_end_ms "Ctrl+End to the last record, painted, ms"
        down_us "one row down + repaint, us"
        pagedown_us "one page down + repaint, us"
        BM_PostEdit "post near the end (grid-benchmarks), us"
        jump_random_ms "random scroll-bar jump + paint, ms"
        jumps_rss_kb "VmRSS after ten jumps, KB")
shown=(jump_random_worst_ms "  slowest of the ten random jumps, ms"
       jumps_rss_spread_kb "RSS spread over ten jumps (max-min), KB"
       jumps_max_rss_kb "peak RSS of the jumps run (time -v), KB"
       BM_OpenTable "open: Close, Open, paint and count, us"
       BM_FetchWindow "SetRecNo to a random record, us"
       BM_ScrollByOne "MoveBy(1) fetching one record, us"
       BM_PostNearStart "post near the start, us")

small="${sizes[0]}"
summary="$out/summary.txt"
{
  echo "Shoal on SQLite and on PostgreSQL, $(date '+%Y-%m-%d %H:%M'), $(nproc) cores, offscreen, RUNS=$runs"
  source_and_load "$source_dir" "$load_before" "$out"
  if busy_before "$load_before"; then
    echo "NOTE: other work was running before the start (load above half the cores): wall-clock figures are noisy;"
    echo "      the min-ratio column (of the fastest runs) is less moved by it"
  fi
  echo "server: $(tr '\n' ' ' <"$out/pg-settings.txt")"
  echo "        private, socket only (tests/support/pg-server.sh), loaded with durability off, then the settings above"
  printf 'data:'
  for n in "${sizes[@]}"; do
    printf ' species-%s.sqlite %s, loaded into the server in %s s;' "$n" "$(du -h "$data/species-$n.sqlite" | cut -f1)" "${load_s[$n]}"
  done
  echo " server data folder $pg_size"
  echo "disk: $df_before before; $(df -h "$build" | awk 'NR == 2 { print $4 }') free with the server loaded"
  echo "figures: median [min-max] xN over the runs; grid-benchmarks: median ±stddev (cv) over N repetitions"
  echo
  printf '%-42s' "figure"
  for n in "${sizes[@]}"; do for e in "${engines[@]}"; do printf ' %-30s' "$e $n"; done; done
  echo
  line() {   # line ID LABEL
    printf '%-42s' "$2"
    for n in "${sizes[@]}"; do for e in "${engines[@]}"; do printf ' %-30s' "$(cell "$e.$1.$n")"; done; done
    echo
  }
  for ((i = 0; i < ${#judged[@]}; i += 2)); do
    line "${judged[i]}" "${judged[i + 1]}"
    if [ "${judged[i]}" = jump_random_ms ]; then line "${shown[0]}" "${shown[1]}"; fi
  done
  for ((i = 2; i < ${#shown[@]}; i += 2)); do line "${shown[i]}" "${shown[i + 1]}"; done
  printf '%-42s' "Ctrl+End reached the last record"
  for n in "${sizes[@]}"; do for e in "${engines[@]}"; do
    printf ' %-30s' "$( [ "$(get "$e.ctrl_end_at_end.$n" 2)" = 1 ] && echo "at_end=1 every run" || echo "NO (see $e-ctrl-end-$n.txt)")"
  done; done
  echo
  printf '%-42s' "random jumps showed their targets"
  for n in "${sizes[@]}"; do for e in "${engines[@]}"; do
    printf ' %-30s' "$( [ "$(get "$e.jump_random_reached.$n" 2)" = 1 ] && echo "every run" || echo "NO (see $e-jump-random-$n.txt)")"
  done; done
  echo
  echo
  echo "ratio: of the medians, which the verdict judges; min: of the fastest runs (where runs keep one)"
  row() { printf '%-50s %10s %10s %7s %7s %6s  %s\n' "$@"; }
  check() {   # check LABEL NUM_ID DEN_ID LIMIT
    local r rmin="-" v
    r="$(ratio "$(get "$2")" "$(get "$3")")"
    case "$2" in *.BM_*) ;; *) rmin="$(ratio "$(get "$2" 2)" "$(get "$3" 2)")" ;; esac
    v="$(verdict "$r" "$4")"
    [ "$rmin" = - ] || [ "$(verdict "$rmin" "$4")" = "$v" ] || v="$v (on minima: $(verdict "$rmin" "$4"))"
    row "$1" "$(get "$2")" "$(get "$3")" "$r" "$rmin" "$4" "$v"
  }
  row "" "numerator" "denominator" "ratio" "min" "limit" "verdict"
  for n in "${sizes[@]}"; do
    echo "PostgreSQL / SQLite at $n rows"
    for ((i = 0; i < ${#judged[@]}; i += 2)); do
      check "  ${judged[i + 1]}" "postgres.${judged[i]}.$n" "sqlite.${judged[i]}.$n" 2.0
    done
  done
  for n in "${sizes[@]:1}"; do
    for e in "${engines[@]}"; do
      echo "$n / $small rows on $e"
      for ((i = 0; i < ${#judged[@]}; i += 2)); do
        check "  ${judged[i + 1]}" "$e.${judged[i]}.$n" "$e.${judged[i]}.$small" 1.5
      done
    done
  done
  echo
  echo "took $((SECONDS - started)) s; raw output in $out"
} | tee "$summary"
