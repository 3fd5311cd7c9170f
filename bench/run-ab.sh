#!/usr/bin/env bash
# Two builds of Shoal against each other on the same rows, machine and run: launch, moves and posts
# of build B divided by those of build A (the one before a change), each marked against a limit.
#
# Usage: run-ab.sh BUILD_A BUILD_B
#   SIZES="1000000 10000000"  row counts
#   ENGINES="sqlite postgres"
#   RUNS=5                    runs of each shoal-bench mode per build, engine and size
#   GRID_RUNS=3               runs of grid-benchmarks' posts per build and engine (5 repetitions each)
#   LIMIT=1.10                B / A at most
#   BENCH_DATA=DIR            the generated files, kept and reused (default BUILD_B/bench-data)
#   PG_DIR=DIR, PG_PORT=54341 the private server, kept and reused (default BENCH_DATA/pg-stalls)
#
# Each build must have shoal-bench and grid-benchmarks built (cmake --build DIR --target shoal-bench
# grid-benchmarks). The two builds run the same modes on the same files, taking turns run by run
# (A then B, then B then A), so that a change of the machine's load hits both alike:
#   shoal-bench first-paint (launch), ctrl-end, pagedown and down (50 steps each, the median kept),
#   jumps (Ctrl+End / Ctrl+Home and SetRecNo), jump-random (ten scroll-bar jumps);
#   grid-benchmarks BM_PostEdit and BM_PostNearStart (an edited name posted near the end and the start).
# The harnesses are each build's own: when the two builds' bench/shoal_bench.cpp or
# bench/grid_benchmarks.cpp differ, the table says so. Raw output and the table:
# BUILD_B/bench-results/ab-<date-time>/, the table also in summary.txt there.
set -euo pipefail

me="$(basename "$0")"
die() { echo "$me: $*" >&2; exit 1; }
[ $# -eq 2 ] || { echo "usage: $me BUILD_A BUILD_B   (env SIZES, ENGINES, RUNS, GRID_RUNS, LIMIT, BENCH_DATA, PG_DIR, PG_PORT)" >&2; exit 2; }
declare -A build src
for side in A B; do
  dir="$1"; [ "$side" = B ] && dir="$2"
  [ -f "$dir/CMakeCache.txt" ] || die "$dir is not a configured build folder"
  build[$side]="$(cd "$dir" && pwd)"
  src[$side]="$(awk -F= '/^CMAKE_HOME_DIRECTORY:/ { print $2 }' "$dir/CMakeCache.txt")"
  for b in shoal-bench grid-benchmarks; do [ -x "${build[$side]}/bin/$b" ] || die "${build[$side]}/bin/$b is not built"; done
done
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/lib.sh"
read -r -a sizes <<<"${SIZES:-1000000 10000000}"
read -r -a engines <<<"${ENGINES:-sqlite postgres}"
runs="${RUNS:-5}"
grid_runs="${GRID_RUNS:-3}"
limit="${LIMIT:-1.10}"
data="${BENCH_DATA:-${build[B]}/bench-data}"
pg_dir="${PG_DIR:-$data/pg-stalls}"
port="${PG_PORT:-54341}"
for n in "${sizes[@]}"; do [[ "$n" =~ ^[1-9][0-9]{0,8}$ ]] || die "SIZES: $n is not a row count"; done
[[ "$runs" =~ ^[1-9][0-9]*$ && "$grid_runs" =~ ^[1-9][0-9]*$ ]] || die "RUNS and GRID_RUNS must be positive numbers"
uses_server=0
for e in "${engines[@]}"; do
  case "$e" in sqlite) ;; postgres) uses_server=1 ;; *) die "ENGINES: $e is neither sqlite nor postgres" ;; esac
done
started=$SECONDS
load_before="$(cut -d' ' -f1-3 /proc/loadavg)"

mkdir -p "$data"
exec 9>"$data/.stalls.lock"
flock -n 9 || die "another benchmark uses $data (run-stalls.sh or $me)"
for n in "${sizes[@]}"; do [ -e "$data/species-$n.sqlite" ] || "$here/generate-species.sh" "$n" "$data/species-$n.sqlite" >&2; done

out="${build[B]}/bench-results/ab-$(date +%Y%m%d-%H%M%S)"
mkdir -p "$out"
offscreen_in "$out"

if [ "$uses_server" = 1 ]; then
  kept_server_start "$pg_dir" "$port" "$out/pg-server.txt" || { cat "$out/pg-server.txt" >&2; die "the server in $pg_dir did not start"; }
  trap 'kept_server_stop "$pg_dir"' EXIT
  trap 'exit 130' INT TERM HUP
  for n in "${sizes[@]}"; do
    kept_server_load "$pg_dir" "$port" "$n" "$data/species-$n.sqlite" 2>>"$out/load.txt" || { cat "$out/load.txt" >&2; die "loading $n rows failed"; }
    # The kept counts folded into one row per table: the form that builds from before the counts of
    # a row per write statement read too (they take a table's row as its count).
    psql -X -q -v ON_ERROR_STOP=1 -h "$pg_dir/socket" -p "$port" -d "species_$n" -c "DO \$\$ BEGIN
        IF to_regproc('shoal_fold_row_counts') IS NOT NULL THEN
          PERFORM shoal_fold_row_counts(t) FROM unnest(ARRAY['biolife.DB', 'customer.DB', 'orders.DB']) t;
        END IF; END \$\$" || die "folding the kept counts of species_$n failed"
    printf '[DBDEMOS]\ndriver=postgres\nhost=%s\nport=%s\ndbname=species_%s\nuser=%s\n' \
      "$pg_dir/socket" "$port" "$n" "$(id -un)" >"$out/aliases-postgres-$n.ini"
  done
fi
target() { if [ "$1" = sqlite ]; then echo "$data/species-$2.sqlite"; else echo "$out/aliases-postgres-$2.ini"; fi; }

# ---- the runs -----------------------------------------------------------------------------------

# bench SIDE ENGINE MODE N: one shoal-bench run, its lines appended to SIDE-ENGINE-MODE-N.txt.
bench() {
  local dest="$out/$1-$2-$3-$4"
  timeout 600 "${build[$1]}/bin/shoal-bench" "$(target "$2" "$4")" "$3" >>"$dest.txt" 2>>"$dest.stderr" ||
    die "shoal-bench $3 of build $1 failed on $2 at $4 rows; see $dest.stderr"
  cut -d' ' -f1 /proc/loadavg >>"$out/load-during.txt"
}
modes=(first-paint ctrl-end pagedown down jumps jump-random)
for n in "${sizes[@]}"; do for e in "${engines[@]}"; do for side in A B; do bench "$side" "$e" first-paint "$n"; done; done; done
rm -f "$out"/[AB]-*-first-paint-*.txt   # warm-ups
for ((r = 1; r <= runs; r++)); do
  order=(A B); [ $((r % 2)) = 0 ] && order=(B A)
  echo "shoal-bench run $r of $runs (${order[*]}) ..." >&2
  for n in "${sizes[@]}"; do for mode in "${modes[@]}"; do for e in "${engines[@]}"; do
    for side in "${order[@]}"; do bench "$side" "$e" "$mode" "$n"; done
  done; done; done
done

for ((r = 1; r <= grid_runs; r++)); do
  order=(A B); [ $((r % 2)) = 0 ] && order=(B A)
  echo "grid-benchmarks posts, run $r of $grid_runs (${order[*]}) ..." >&2
  for e in "${engines[@]}"; do
    for side in "${order[@]}"; do
      env_=(SHOAL_BENCH_DATA="$data" SHOAL_BENCH_SIZES="${sizes[*]}")
      [ "$e" = postgres ] && env_+=(SHOAL_BENCH_ALIASES="$out/aliases-postgres-{rows}.ini")
      json="$out/grid-$side-$e-$r.json"
      if ! env "${env_[@]}" "${build[$side]}/bin/grid-benchmarks" --benchmark_filter='^BM_Post(Edit|NearStart)/' \
             --benchmark_out="$json" --benchmark_out_format=json >>"$out/grid-$side-$e.txt" 2>>"$out/grid-$side-$e.stderr" ||
         grep -q '"error_occurred": true' "$json"; then
        die "grid-benchmarks of build $side failed on $e; see $out/grid-$side-$e.stderr"
      fi
      # One line per run and benchmark: the median of its repetitions.
      awk -v side="$side" '
        /"name":/ { gsub(/[",]/, ""); name = $2 }
        /"aggregate_name": "median"/ { median = 1 }
        median && /"real_time":/ { gsub(/[",]/, ""); split(name, p, "/"); print p[1] "/" p[2], "real_us=" $2; median = 0 }' \
        "$json" >>"$out/grid-$side-$e.lines"
    done
  done
done

# ---- the table ----------------------------------------------------------------------------------

# fig SIDE ENGINE N ID: "median min max count" of a figure over the runs.
fig() {
  local f="$out/$1-$2"
  case "$4" in
    first_paint_ms) stats "$f-first-paint-$3.txt" first_paint_ms ;;
    ctrl_end_ms) stats "$f-ctrl-end-$3.txt" ctrl_end_ms ;;
    pagedown_us) stats "$f-pagedown-$3.txt" pagedown_us_median ;;
    down_us) stats "$f-down-$3.txt" down_us_median ;;
    jump_key_ms) stats "$f-jumps-$3.txt" jump_ms 'how=ctrl-(end|home)' ;;
    jump_set_rec_no_ms) stats "$f-jumps-$3.txt" jump_ms 'how=set-rec-no' ;;
    jump_random_ms) stats "$f-jump-random-$3.txt" jump_random_ms_median ;;
    post_edit_us) stats "$out/grid-$1-$2.lines" real_us "^BM_PostEdit/$3 " ;;
    post_near_start_us) stats "$out/grid-$1-$2.lines" real_us "^BM_PostNearStart/$3 " ;;
  esac
}
figures=(first_paint_ms "launch to first paint, ms"
         ctrl_end_ms "Ctrl+End to painted, ms"
         pagedown_us "Page Down + repaint, us (median of 50)"
         down_us "Down + repaint, us (median of 50)"
         jump_key_ms "jumps: Ctrl+End / Ctrl+Home + paint, ms"
         jump_set_rec_no_ms "jumps: SetRecNo + paint, ms"
         jump_random_ms "scroll-bar jump + paint, ms (median of 10)"
         post_edit_us "post near the end, us"
         post_near_start_us "post near the start, us")
cell() { read -r m a b c <<<"$1"; [ "$c" = 0 ] && echo "-" || echo "$m [$a-$b] x$c"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-" || a + 0 == 0) print "-"; else printf "%.2f", b / a }'; }
verdict() { awk -v r="$1" -v l="$limit" 'BEGIN { if (r == "-") print "n/a"; else print (r + 0 <= l + 0 ? "holds" : "OVER") }'; }
describe() {   # describe SIDE: the source a build was made from
  local s="${src[$1]}" rev dirty
  rev="$(git -C "$s" rev-parse --short HEAD 2>/dev/null || echo unknown)"
  dirty="$(git -C "$s" status --porcelain -- framework src bench 2>/dev/null | wc -l)"
  echo "${build[$1]} ($s at $rev$( [ "$dirty" -gt 0 ] && echo ", $dirty files changed in framework/, src/ or bench/"))"
}

summary="$out/summary.txt"
{
  echo "Build B against build A, $(date '+%Y-%m-%d %H:%M'), $(nproc) cores, offscreen, RUNS=$runs, GRID_RUNS=$grid_runs"
  echo "A: $(describe A)"
  echo "B: $(describe B)"
  for h in shoal_bench.cpp grid_benchmarks.cpp; do
    cmp -s "${src[A]}/bench/$h" "${src[B]}/bench/$h" || echo "NOTE: the builds' bench/$h differ: each ran its own"
  done
  echo "load average (1, 5, 15 min) before: $load_before; after: $(cut -d' ' -f1-3 /proc/loadavg); 1-min during:" \
       "$(stats <(sed 's/^/l=/' "$out/load-during.txt") l | awk '{ print "median " $1 ", min " $2 ", max " $3 }')"
  echo "figures: median [min-max] xN over the runs (grid-benchmarks: each run's median of 5 repetitions);"
  echo "ratio: B / A of the medians; min: of the fastest runs; limit $limit"
  echo
  printf '%-44s %-30s %-30s %6s %6s  %s\n' "figure" "A" "B" "ratio" "min" "verdict"
  for n in "${sizes[@]}"; do
    for e in "${engines[@]}"; do
      echo "$e, $n rows"
      for ((i = 0; i < ${#figures[@]}; i += 2)); do
        a="$(fig A "$e" "$n" "${figures[i]}")"; b="$(fig B "$e" "$n" "${figures[i]}")"
        r="$(ratio "${a%% *}" "${b%% *}")"
        read -r _ amin _ _ <<<"$a"; read -r _ bmin _ _ <<<"$b"
        printf '  %-42s %-30s %-30s %6s %6s  %s\n' "${figures[i + 1]}" "$(cell "$a")" "$(cell "$b")" "$r" \
          "$(ratio "$amin" "$bmin")" "$(verdict "$r")"
      done
    done
  done
  echo
  echo "took $((SECONDS - started)) s; raw output in $out"
} | tee "$summary"
