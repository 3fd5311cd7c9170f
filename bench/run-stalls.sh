#!/usr/bin/env bash
# The longest time Shoal's GUI thread does not answer, case by case, on SQLite and on a PostgreSQL
# server, at 10,000,000 rows: a table of the median, min and max over the runs of each case, marked
# against the goal of 100 ms, and how long each action took.
#
# Usage: run-stalls.sh BUILD_DIR
#   RUNS=5                 runs of each case on each engine (medians over them)
#   ROWS=10000000          rows of the table
#   ENGINES="sqlite postgres"
#   BENCH_DATA=DIR         where the generated files are kept and reused (default BUILD_DIR/bench-data)
#   PG_DIR=DIR             the private server's folder, kept and reused (default BENCH_DATA/pg-stalls)
#   PG_PORT=54341          names the server's socket (it listens on no TCP port)
#   NO_BUILD=1             use shoal-stalls as built
#
# What is measured, and how, is in bench/shoal_stalls.cpp: a 1 ms QTimer on the GUI thread notes its
# firings, and a stall is the time between two of them. Every case runs in a process of its own:
#   open; ctrl-end, jumps (ten scroll-bar jumps), find (the find bar, a value near the end), insert
#   (a record near the end, posted), each right after the first paint (the key index still being
#   built) and again once the index is built;
#   SQLite: cold-click (the file dropped from the page cache first, by posix_fadvise), lock-post
#   (`sqlite3` holds BEGIN IMMEDIATE for 2 s while a name is posted);
#   server: lock-read (a `psql` session holds ACCESS EXCLUSIVE for 3 s while Ctrl+End and Page Up are
#   pressed);
#   close and close-busy on a table without kept counts (a copy of the file without shoal_row_counts;
#   on the server a login that may not read it): the time from the close to the process's exit.
# The engines take turns, case by case, so that a change of the machine's load hits both alike.
#
# The SQLite files (species-N.sqlite by generate-species.sh, species-N-nocounts.sqlite from it) are
# made once and kept. The server is made once in PG_DIR by tests/support/pg-server.sh, loaded by
# load-species-postgres.sh (10,000,000 rows take two to three minutes), given a desktop server's
# durability (fsync, synchronous_commit, full_page_writes on), and kept; each run starts it and stops
# it at the end, also on failure. Rows that the insert case adds are deleted after each run.
# Raw output and the table: BUILD_DIR/bench-results/stalls-<date-time>/, the table also in summary.txt.
set -euo pipefail

me="$(basename "$0")"
die() { echo "$me: $*" >&2; exit 1; }
[ $# -eq 1 ] || { echo "usage: $me BUILD_DIR   (env RUNS, ROWS, ENGINES, BENCH_DATA, PG_DIR, PG_PORT, NO_BUILD)" >&2; exit 2; }
[ -f "$1/CMakeCache.txt" ] || die "$1 is not a configured build folder"
build="$(cd "$1" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/lib.sh"
source_dir="$(cd "$here/.." && pwd)"
runs="${RUNS:-5}"
n="${ROWS:-10000000}"
read -r -a engines <<<"${ENGINES:-sqlite postgres}"
data="${BENCH_DATA:-$build/bench-data}"
pg_dir="${PG_DIR:-$data/pg-stalls}"
port="${PG_PORT:-54341}"
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || die "RUNS must be a positive number"
[[ "$n" =~ ^[1-9][0-9]{0,8}$ ]] || die "ROWS must be a row count"
for e in "${engines[@]}"; do [ "$e" = sqlite ] || [ "$e" = postgres ] || die "ENGINES: $e is neither sqlite nor postgres"; done
started=$SECONDS
load_before="$(cut -d' ' -f1-3 /proc/loadavg)"

for tool in sqlite3 cmake timeout flock; do command -v "$tool" >/dev/null || die "$tool not found (scripts/setup.sh --tests installs it)"; done
uses_server=0
for e in "${engines[@]}"; do [ "$e" = postgres ] && uses_server=1; done
if [ "$uses_server" = 1 ]; then
  command -v psql >/dev/null || die "psql not found (scripts/setup.sh --tests installs it)"
  [ -x /usr/lib/postgresql/15/bin/initdb ] || die "PostgreSQL 15 is not installed (scripts/setup.sh --tests installs it)"
fi

mkdir -p "$data"
exec 9>"$data/.stalls.lock"
flock -n 9 || die "another $me uses $data"

if [ -z "${NO_BUILD:-}" ]; then
  cmake --build "$build" --target shoal-stalls >&2 || die "the build failed"
  # Only with Google Benchmark: the cost of one hop through a connection's thread, shown at the end.
  cmake --build "$build" --target hop-benchmarks >/dev/null 2>&1 || true
fi
stalls="$build/bin/shoal-stalls"
[ -x "$stalls" ] || die "$stalls was not built"

file="$data/species-$n.sqlite"
nocounts="$data/species-$n-nocounts.sqlite"
[ -e "$file" ] || "$here/generate-species.sh" "$n" "$file" >&2
if [ ! -e "$nocounts" ]; then
  echo "making $nocounts (the same rows, no kept counts) ..." >&2
  cp "$file" "$nocounts.tmp"
  sqlite3 "$nocounts.tmp" 'DROP TRIGGER "shoal_count_inserts_biolife.DB"; DROP TRIGGER "shoal_count_deletes_biolife.DB";
                           DROP TABLE shoal_row_counts;'
  mv "$nocounts.tmp" "$nocounts"
fi

out="$build/bench-results/stalls-$(date +%Y%m%d-%H%M%S)"
mkdir -p "$out"
offscreen_in "$out"

# ---- the server ---------------------------------------------------------------------------------

socket="$pg_dir/socket"
db="species_$n"
conninfo="host=$socket port=$port dbname=$db"
pg() { psql -X -q -v ON_ERROR_STOP=1 -h "$socket" -p "$port" "$@"; }
if [ "$uses_server" = 1 ]; then
  kept_server_start "$pg_dir" "$port" "$out/pg-server.txt" || { cat "$out/pg-server.txt" >&2; die "the server in $pg_dir did not start"; }
  trap 'kept_server_stop "$pg_dir"' EXIT
  trap 'exit 130' INT TERM HUP
  kept_server_load "$pg_dir" "$port" "$n" "$file" 2>"$out/load.txt" || { cat "$out/load.txt" >&2; die "loading the rows failed"; }
  # A login that may read the rows but not the kept counts: the table is counted in the background.
  pg -d "$db" -c "DO \$\$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'stall_nocounts') THEN
                    CREATE ROLE stall_nocounts LOGIN; END IF; END \$\$" -c 'GRANT SELECT ON "biolife.DB" TO stall_nocounts'
  pg -d postgres -A -t -c "SELECT name || '=' || current_setting(name) FROM pg_settings WHERE name IN
    ('server_version', 'shared_buffers', 'fsync', 'synchronous_commit', 'max_parallel_workers_per_gather') ORDER BY name" \
    >"$out/pg-settings.txt"
  got="$(pg -d "$db" -A -t -c 'SELECT count(*) FROM "biolife.DB"')"
  [ "$got" = "$n" ] || die "the server's table holds $got rows, not $n"
  user="$(id -un)"
  printf '[DBDEMOS]\ndriver=postgres\nhost=%s\nport=%s\ndbname=%s\nuser=%s\n' "$socket" "$port" "$db" "$user" >"$out/aliases-postgres.ini"
  printf '[DBDEMOS]\ndriver=postgres\nhost=%s\nport=%s\ndbname=%s\nuser=stall_nocounts\n' "$socket" "$port" "$db" >"$out/aliases-postgres-nocounts.ini"
fi

# ---- the runs -----------------------------------------------------------------------------------

# target ENGINE [nocounts]: what shoal-stalls opens.
target() {
  if [ "$1" = sqlite ]; then
    if [ "${2:-}" = nocounts ]; then echo "$nocounts"; else echo "$file"; fi
  else
    if [ "${2:-}" = nocounts ]; then echo "$out/aliases-postgres-nocounts.ini"; else echo "$out/aliases-postgres.ini"; fi
  fi
}
# The rows the insert case adds (Species No ending in .5), as if it had never run.
tidy() {
  local near="\"Species No\" > $((n - 10))"
  if [ "$1" = sqlite ]; then sqlite3 "$file" "DELETE FROM \"biolife.DB\" WHERE $near AND \"Species No\" <> CAST(\"Species No\" AS INTEGER)"
  else pg -d "$db" -c "DELETE FROM \"biolife.DB\" WHERE $near AND \"Species No\" <> trunc(\"Species No\")" >/dev/null; fi
}
# The files back in the page cache, as after any earlier use of them.
warm() { cat "$file" "$nocounts" >/dev/null; }

# run ENGINE CASE [after-index] [nocounts]: one run, its line appended to ENGINE-CASE-INDEX.txt.
run() {
  local engine="$1" kase="$2" index=before extra=() counts="" dest
  [ "${3:-}" = after-index ] && { index=after; extra=(after-index); }
  [ "${4:-}" = nocounts ] && counts=nocounts
  dest="$out/$engine-$kase-$index"
  if [ "$kase" = cold-click ]; then "$stalls" "$file" evict >>"$dest.evict" 2>&1 || die "evicting $file failed"; fi
  local said status=0
  said="$(SHOAL_STALLS_CONNINFO="$conninfo" timeout 900 "$stalls" "$(target "$engine" "$counts")" "$kase" "${extra[@]}" \
            2>>"$dest.stderr")" || status=$?
  [ -n "$said" ] || said="case=$kase index=$index ok=0 failed=1"
  echo "$said" >>"$dest.txt"
  [ "$status" = 0 ] || echo "$me: shoal-stalls $kase $index on $engine ended with $status (see $dest.stderr); going on" >&2
  [ "$kase" = insert ] && tidy "$engine"
  [ "$kase" = cold-click ] && warm
  cut -d' ' -f1 /proc/loadavg >>"$out/load-during.txt"
}

cases_for() {   # cases_for ENGINE: "case index counts" per line, in the order run
  echo "open - -"
  for c in ctrl-end jumps find insert; do echo "$c - -"; echo "$c after-index -"; done
  if [ "$1" = sqlite ]; then echo "cold-click - -"; echo "lock-post - -"; else echo "lock-read - -"; fi
  echo "close - nocounts"
  echo "close-busy - nocounts"
}

for e in "${engines[@]}"; do tidy "$e"; done
warm
for ((r = 1; r <= runs; r++)); do
  echo "run $r of $runs ..." >&2
  # The engines take turns case by case; the cases differ between them only at the end.
  mapfile -t sqlite_cases < <(cases_for sqlite)
  mapfile -t postgres_cases < <(cases_for postgres)
  for ((i = 0; i < ${#sqlite_cases[@]}; i++)); do
    for e in "${engines[@]}"; do
      if [ "$e" = sqlite ]; then line="${sqlite_cases[i]}"; else line="${postgres_cases[i]:-}"; fi
      [ -n "$line" ] || continue
      read -r kase index counts <<<"$line"
      args=("$e" "$kase")
      [ "$index" = after-index ] && args+=(after-index) || args+=("")
      [ "$counts" = nocounts ] && args+=(nocounts)
      run "${args[@]}"
    done
  done
done

hop="$build/bin/hop-benchmarks"
if [ -x "$hop" ]; then
  echo "hop-benchmarks ..." >&2
  "$hop" --benchmark_out="$out/hop.json" --benchmark_out_format=json >"$out/hop.txt" 2>"$out/hop.stderr" ||
    echo "$me: hop-benchmarks failed; see $out/hop.stderr" >&2
fi
# hop NAME: "median ±stddev us" of hop-benchmarks' NAME.
hop_figure() {
  awk -v want="$1/" '
    /"name":/ { gsub(/[",]/, ""); name = index($2, want) == 1 ? $2 : ""; sub(/.*_/, "", name) }
    name != "" && /"real_time":/ { gsub(/[",]/, ""); t[name] = $2 }
    END { if ("median" in t) printf "%.3g us (stddev %.3g)", t["median"], t["stddev"]; else printf "-" }' "$out/hop.json" 2>/dev/null
}

# ---- the table ----------------------------------------------------------------------------------

# cell FILE KEY: "median [min-max] xN" of KEY over the runs that did what they should (ok=1).
cell() {
  local m a b c
  read -r m a b c <<<"$(stats "$1" "$2" ' ok=1')"
  [ "$c" = 0 ] && { echo "-"; return; }
  echo "$m [$a-$b] x$c"
}
failed_runs() { grep -c ' ok=0' "$1" 2>/dev/null || true; }
# verdict FILE: the goal holds when the slowest run's longest stall is under 100 ms.
verdict() {
  local m a b c
  read -r m a b c <<<"$(stats "$1" stall_ms ' ok=1')"
  [ "$c" = 0 ] && { echo "n/a"; return; }
  awk -v m="$m" -v b="$b" 'BEGIN { if (b < 100) print "holds"; else if (m < 100) print "max over"; else print "OVER" }'
}
# worst FILE: where the longest stall of the slowest run began.
worst() {
  awk '/ ok=1/ { s = ""; w = ""
         for (i = 1; i <= NF; i++) { if ($i ~ /^stall_ms=/) s = substr($i, 10) + 0; if ($i ~ /^worst_at=/) w = substr($i, 10) }
         if (s >= best) { best = s; at = w } }
       END { print at }' "$1"
}

summary="$out/summary.txt"
{
  echo "Shoal's longest GUI stalls at $n rows, $(date '+%Y-%m-%d %H:%M'), $(nproc) cores, offscreen, RUNS=$runs"
  source_and_load "$source_dir" "$load_before" "$out"
  if busy_before "$load_before"; then
    echo "NOTE: other work was running (load above half the cores): a stall can be the scheduler's, not Shoal's"
  fi
  [ "$uses_server" = 1 ] && echo "server: $(tr '\n' ' ' <"$out/pg-settings.txt")(private, socket only)"
  echo "probe: a 1 ms Qt::PreciseTimer on the GUI thread; a stall is the time between two of its firings"
  echo "stall: the longest one from the action's start to its result painted and 300 ms after, in ms,"
  echo "       median [min-max] xN over the runs; goal: under 100 ms in every run"
  echo "action: the action's start to its result painted, ms (the GUI thread answers meanwhile)"
  echo
  printf '%-22s %-7s' "case" "index"
  for e in "${engines[@]}"; do printf ' %-28s %-8s %-30s' "$e stall" "verdict" "$e action"; done
  echo
  lines=()
  mapfile -t lines < <({ cases_for sqlite; cases_for postgres; } | awk '!seen[$1 " " $2]++')
  for line in "${lines[@]}"; do
    read -r kase index _ <<<"$line"
    idx=before; [ "$index" = after-index ] && idx=after
    printf '%-22s %-7s' "$kase" "$idx"
    for e in "${engines[@]}"; do
      f="$out/$e-$kase-$idx.txt"
      if [ -f "$f" ]; then
        key=action_ms; case "$kase" in close*) key=close_to_exit_ms ;; esac
        printf ' %-28s %-8s %-30s' "$(cell "$f" stall_ms)" "$(verdict "$f")" "$(cell "$f" "$key")"
      else
        printf ' %-28s %-8s %-30s' "" "" ""
      fi
    done
    echo
  done
  echo "(for close and close-busy the action column is the time from the close to the process's exit)"
  echo
  echo "More, per engine (median [min-max] xN):"
  for e in "${engines[@]}"; do
    o="$out/$e-open-before.txt"; [ -f "$o" ] && echo "  $e open: first_paint_ms $(cell "$o" first_paint_ms); launch gaps before the window exists: $(cell "$o" before_window_ms)"
    for kase in close close-busy; do
      f="$out/$e-$kase-before.txt"
      [ -f "$f" ] || continue
      echo "  $e $kase: close to hidden $(cell "$f" close_to_hidden_ms) ms; to exit $(cell "$f" close_to_exit_ms) ms;" \
           "exited $(grep -c 'exited=1' "$f" || true) of $(grep -c '^case=' "$f" || true)"
    done
    f="$out/$e-cold-click-before.txt"
    [ -f "$f" ] && echo "  $e cold-click: open stall $(cell "$f" open_stall_ms) ms; first click $(cell "$f" first_click_ms)," \
                        "page click $(cell "$f" page_click_ms), drag to 90 % $(cell "$f" drag_ms) ms"
    f="$out/$e-lock-post-before.txt"
    [ -f "$f" ] && echo "  $e lock-post: the post waited $(cell "$f" post_ms) ms for the lock"
    f="$out/$e-lock-read-before.txt"
    [ -f "$f" ] && echo "  $e lock-read: boxes saying the table is busy $(cell "$f" busy_boxes)"
    for idx in before after; do
      f="$out/$e-find-$idx.txt"
      [ -f "$f" ] && echo "  $e find ($idx index): Enter to the record painted $(cell "$f" find_ms) ms"
      f="$out/$e-insert-$idx.txt"
      [ -f "$f" ] && echo "  $e insert ($idx index): the post (Up) to the window painted $(cell "$f" post_ms) ms"
    done
  done
  if [ -f "$out/hop.json" ]; then
    echo "  one hop of an empty job through a connection's thread (hop-benchmarks, median of 5 repetitions):"
    echo "    from the GUI thread, waited for in the window waiter's loop: $(hop_figure BM_HopWaiting);" \
         "the same after 2 ms idle: $(hop_figure BM_HopAfterIdle);"
    echo "    blocking: $(hop_figure BM_HopBlocking); the job called directly: $(hop_figure BM_DirectCall)"
  fi
  echo
  echo "Where the longest stall of the slowest run began (step+ms into it), cases whose slowest run is 50 ms or more:"
  for line in "${lines[@]}"; do
    read -r kase index _ <<<"$line"
    idx=before; [ "$index" = after-index ] && idx=after
    for e in "${engines[@]}"; do
      f="$out/$e-$kase-$idx.txt"
      [ -f "$f" ] || continue
      read -r _ _ b c <<<"$(stats "$f" stall_ms ' ok=1')"
      [ "$c" != 0 ] && awk -v b="$b" 'BEGIN { exit !(b >= 50) }' && echo "  $e $kase ($idx): $b ms at $(worst "$f")"
    done
  done
  bad=0
  for f in "$out"/*.txt; do case "$f" in *summary.txt|*load-during.txt) continue ;; esac; bad=$((bad + $(failed_runs "$f"))); done
  [ "$bad" -gt 0 ] && echo "runs that did not do what they should (ok=0, left out above): $bad; see the .txt and .stderr files"
  echo
  echo "took $((SECONDS - started)) s; raw output in $out"
} | tee "$summary"
