#!/usr/bin/env bash
# Shoal's speed and memory as ratios, all measured in this one run on this machine: Shoal's own window
# (shoal-bench, grid-benchmarks) against itself on 30 and 1,000,000 species rows, and against the
# plain QTableView over QSqlTableModel (shoal-baseline).
#
# Usage: run.sh BUILD_DIR        (RUNS=n sets the runs per program, mode and size, default 10)
#
# Builds shoal-baseline, shoal-bench and grid-benchmarks when missing, makes
# BUILD_DIR/bench-data/species-{30,1000000}.sqlite once (kept for later runs), then on the offscreen
# platform runs every mode of both programs RUNS times per size (shoal-bench also jumps and
# repaint-default), the two programs taking turns so that a change in the machine's load hits both alike, each run under /usr/bin/time -v for its peak RSS;
# times the whole first-paint process of both with hyperfine; runs grid-benchmarks; and prints the
# ratios with the medians and spreads they come from, and whether each holds its limit.
# The baseline's ctrl-end on 1,000,000 rows loads the whole table (seconds, over half a GB): it runs
# once. Raw output goes to BUILD_DIR/bench-results/<date-time>/, the table also to summary.txt there.
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: $(basename "$0") BUILD_DIR" >&2; exit 2; }
[ -d "$1" ] || { echo "$(basename "$0"): no build directory $1" >&2; exit 1; }
build="$(cd "$1" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/lib.sh"
runs="${RUNS:-10}"
sizes=(30 1000000)
big=1000000
small=30
started=$SECONDS
load_before="$(cut -d' ' -f1-3 /proc/loadavg)"

for tool in hyperfine /usr/bin/time sqlite3 cmake; do
  command -v "$tool" >/dev/null || { echo "$(basename "$0"): $tool not found (scripts/setup.sh installs it)" >&2; exit 1; }
done
targets=(shoal-baseline shoal-bench grid-benchmarks)
for t in "${targets[@]}"; do
  [ -x "$build/bin/$t" ] || cmake --build "$build" --target "$t"
  [ -x "$build/bin/$t" ] || { echo "$(basename "$0"): $build/bin/$t was not built" >&2; exit 1; }
done
baseline="$build/bin/shoal-baseline"
shoal="$build/bin/shoal-bench"
grid="$build/bin/grid-benchmarks"

data="$build/bench-data"
mkdir -p "$data"
for n in "${sizes[@]}"; do
  [ -e "$data/species-$n.sqlite" ] || "$here/generate-species.sh" "$n" "$data/species-$n.sqlite"
done

out="$build/bench-results/$(date +%Y%m%d-%H%M%S)"
mkdir -p "$out"
offscreen_in "$out"

# run PROGRAM MODE N: one run of shoal-baseline (PROGRAM "baseline") or shoal-bench ("shoal");
# appends its lines to PROGRAM-MODE-N.txt and its peak RSS to PROGRAM-MODE-N.rss.
run() {
  local program="$1" mode="$2" n="$3" bin timing
  bin="$baseline"; [ "$program" = shoal ] && bin="$shoal"
  timing="$(mktemp "$out/time.XXXXXX")"
  if ! /usr/bin/time -v -o "$timing" "$bin" "$data/species-$n.sqlite" "$mode" \
         >>"$out/$program-$mode-$n.txt" 2>>"$out/$program-$mode-$n.stderr"; then
    echo "$(basename "$0"): $(basename "$bin") $mode failed on $n rows; see $out/$program-$mode-$n.stderr" >&2
    exit 1
  fi
  awk -F': ' '/Maximum resident set size/ { print "max_rss_kb=" $2 }' "$timing" >>"$out/$program-$mode-$n.rss"
  rm -f "$timing"
}

for n in "${sizes[@]}"; do
  echo "shoal-baseline and shoal-bench on $n rows: $runs runs of each mode ..." >&2
  for mode in first-paint repaint down pagedown ctrl-end; do
    for ((r = 0; r < runs; r++)); do
      if [ "$mode" != ctrl-end ] || [ "$n" -le 100000 ] || [ "$r" -eq 0 ]; then run baseline "$mode" "$n"; fi
      run shoal "$mode" "$n"
    done
  done
  for ((r = 0; r < runs; r++)); do run shoal jumps "$n"; run shoal repaint-default "$n"; done
done

echo "hyperfine: whole first-paint processes ..." >&2
for n in "${sizes[@]}"; do
  for program in baseline shoal; do
    bin="$baseline"; [ "$program" = shoal ] && bin="$shoal"
    hyperfine -N --warmup 2 --runs 10 --export-json "$out/hyperfine-$program-first-paint-$n.json" \
      "$bin $data/species-$n.sqlite first-paint" >"$out/hyperfine-$program-first-paint-$n.log" 2>&1
  done
done

echo "grid-benchmarks ..." >&2
# Repetitions of all benchmarks in random order: a change of load during the run spreads over all.
SHOAL_BENCH_DATA="$data" "$grid" --benchmark_enable_random_interleaving=true \
  --benchmark_out="$out/grid-benchmarks.json" --benchmark_out_format=json \
  >"$out/grid-benchmarks.txt" 2>"$out/grid-benchmarks.stderr" ||
  { echo "$(basename "$0"): grid-benchmarks failed; see $out/grid-benchmarks.stderr" >&2; exit 1; }

# ---- the summary --------------------------------------------------------------------------------


# hyperfine_stats FILE: "median min max count" of the wall times in ms.
hyperfine_stats() {
  awk '/"(median|min|max)":/ { gsub(/[",]/, ""); s[$1] = $2 * 1000 }
       /"times":/ { intimes = 1; next } intimes && /\]/ { intimes = 0 } intimes { c++ }
       END { printf "%.1f %.1f %.1f %d\n", s["median:"], s["min:"], s["max:"], c }' "$1"
}

# hyperfine_cpu FILE: "mean - - count" of user + system CPU time in ms (hyperfine keeps only means).
hyperfine_cpu() {
  awk '/"(user|system)":/ { gsub(/[",]/, ""); s += $2 * 1000 }
       /"times":/ { intimes = 1; next } intimes && /\]/ { intimes = 0 } intimes { c++ }
       END { printf "%.1f - - %d\n", s, c }' "$1"
}

# gb NAME [KEY]: "median stddev cv% repetitions" of the real time (us) of grid-benchmarks' NAME, e.g.
# BM_Repaint/30; with KEY cpu_time, of its CPU time.
gb() {
  # Names carry the options, e.g. BM_Repaint/30/min_time:0.200/repeats:5/real_time_median.
  awk -v want="$1/" -v key="\"${2:-real_time}\":" '
    /"name":/ { gsub(/[",]/, ""); name = index($2, want) == 1 ? $2 : ""; sub(/.*_/, "", name) }
    name != "" && /"repetitions":/ { gsub(/[",]/, ""); reps = $2 }
    name != "" && index($0, key) { gsub(/[",]/, ""); t[name] = $2 }
    END {
      if (!("median" in t)) { print "- - - 0"; exit }
      printf "%.2f %.2f %.1f %d\n", t["median"], t["stddev"], t["cv"] * 100, reps }' \
    "$out/grid-benchmarks.json"
}

figures="$out/figures.txt"   # one line per figure: "id median min max count"
: >"$figures"
fig() { echo "$1 $2" >>"$figures"; }
for n in "${sizes[@]}"; do
  for program in baseline shoal; do
    p="$out/$program"
    fig "$program.first_paint_ms.$n" "$(stats "$p-first-paint-$n.txt" first_paint_ms)"
    fig "$program.first_paint_process_ms.$n" "$(hyperfine_stats "$out/hyperfine-$program-first-paint-$n.json")"
    fig "$program.first_paint_process_cpu_ms.$n" "$(hyperfine_cpu "$out/hyperfine-$program-first-paint-$n.json")"
    fig "$program.first_paint_rss_kb.$n" "$(stats "$p-first-paint-$n.txt" rss_kb)"
    fig "$program.first_paint_max_rss_kb.$n" "$(stats "$p-first-paint-$n.rss" max_rss_kb)"
    fig "$program.ctrl_end_ms.$n" "$(stats "$p-ctrl-end-$n.txt" ctrl_end_ms '^ctrl_end_ms=')"
    fig "$program.ctrl_end_reached_row.$n" "$(stats "$p-ctrl-end-$n.txt" reached_row '^ctrl_end_ms=')"
    fig "$program.ctrl_end_rss_kb.$n" "$(stats "$p-ctrl-end-$n.txt" rss_kb '^ctrl_end_ms=')"
    fig "$program.repaint_us.$n" "$(stats "$p-repaint-$n.txt" repaint_us_median)"
    fig "$program.down_us.$n" "$(stats "$p-down-$n.txt" down_us_median)"
    fig "$program.pagedown_us.$n" "$(stats "$p-pagedown-$n.txt" pagedown_us_median)"
  done
  fig "baseline.true_end_ms.$n" "$(stats "$out/baseline-ctrl-end-$n.txt" true_end_ms '^true_end_ms=')"
  fig "baseline.true_end_reached_row.$n" "$(stats "$out/baseline-ctrl-end-$n.txt" reached_row '^true_end_ms=')"
  fig "baseline.true_end_rss_kb.$n" "$(stats "$out/baseline-ctrl-end-$n.txt" rss_kb '^true_end_ms=')"
  fig "baseline.ctrl_end_max_rss_kb.$n" "$(stats "$out/baseline-ctrl-end-$n.rss" max_rss_kb)"
  fig "shoal.repaint_default_us.$n" "$(stats "$out/shoal-repaint-default-$n.txt" repaint_default_us_median)"
  fig "shoal.ctrl_end_at_end.$n" "$(stats "$out/shoal-ctrl-end-$n.txt" at_end)"
  fig "shoal.jumps_rss_kb.$n" "$(stats "$out/shoal-jumps-$n.txt" jumps_rss_kb_last '^jumps_rss_kb_last=')"
  fig "shoal.jumps_rss_spread_kb.$n" "$(stats "$out/shoal-jumps-$n.txt" rss_spread_kb '^jumps_rss_kb_last=')"
  fig "shoal.jumps_max_rss_kb.$n" "$(stats "$out/shoal-jumps-$n.rss" max_rss_kb)"
  fig "shoal.jump_key_ms.$n" "$(stats "$out/shoal-jumps-$n.txt" jump_ms 'how=ctrl-(end|home)')"
  fig "shoal.jump_set_rec_no_ms.$n" "$(stats "$out/shoal-jumps-$n.txt" jump_ms 'how=set-rec-no')"
  for b in BM_OpenTable BM_FetchWindow BM_MoveByOne BM_ScrollByOne BM_Repaint BM_RepaintDefaultDrawing \
           BM_PostEdit BM_PostNearStart; do
    fig "grid.$b.$n" "$(gb "$b/$n")"
  done
  # A post's wall time is mostly the commit's syncs to disk; its CPU time shows the work around them.
  for b in BM_PostEdit BM_PostNearStart; do fig "grid.$b.cpu.$n" "$(gb "$b/$n" cpu_time)"; done
done

# get ID [FIELD]: field 1 (median, default), 2 (min), 3 (max) or 4 (count) of a figure.
get() { awk -v id="$1" -v f="${2:-1}" '$1 == id { print $(f + 1); found = 1 } END { if (!found) print "-" }' "$figures"; }
# spread ID: "median [min-max] xN" for the table; for grid-benchmarks "median ±stddev (cv%) xN".
spread() {
  local m a b c; read -r m a b c <<<"$(awk -v id="$1" '$1 == id { print $2, $3, $4, $5 }' "$figures")"
  case "$1" in
    grid.*) printf '%s ±%s (cv %s%%) x%s' "$m" "$a" "$b" "$c" ;;
    *_cpu_ms.*) printf '%s (mean) x%s' "$m" "$c" ;;
    *) printf '%s [%s-%s] x%s' "$m" "$a" "$b" "$c" ;;
  esac
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-" || b + 0 == 0) print "-"; else printf "%.2f", a / b }'; }
holds() { awk -v r="$1" -v l="$2" 'BEGIN { if (r == "-") print "n/a"; else print (r + 0 <= l + 0 ? "holds" : "FAILS") }'; }
at() { awk -v v="$1" -v l="$2" 'BEGIN { if (v == "-") print "n/a"; else print (v + 0 <= l + 0 ? "holds" : "FAILS") }'; }

summary="$out/summary.txt"
{
  echo "Shoal against shoal-baseline, $(date '+%Y-%m-%d %H:%M'), $(nproc) cores, Qt $(qmake6 -query QT_VERSION 2>/dev/null || echo 6), offscreen"
  load_after="$(cut -d' ' -f1-3 /proc/loadavg)"
  echo "load average before: $load_before, after: $load_after"
  # Before the run the load is other work; after it, it includes this run's own (about one core).
  if awk -v a="${load_before%% *}" -v b="${load_after%% *}" -v c="$(nproc)" 'BEGIN { exit !(a > c / 2 || b > c / 2 + 1) }'; then
    echo "NOTE: other work was running (1-minute load average above half the cores besides this run): wall-clock figures are noisy;"
    echo "      the CPU-time and grid-benchmarks rows are steadier, and a rerun on a quiet machine settles a close call"
  fi
  echo "figures: median [min-max] xN over N runs (the *_us figures: per run, the median of 50 steps);"
  echo "grid-benchmarks: median ±stddev (cv) over N repetitions, real time in us; ms, us and KB as named"
  echo
  echo "ratio: of the medians, which the verdict judges; min ratio: of the fastest runs, less moved by"
  echo "other work on the machine (shown where the runs keep a minimum; a differing verdict is named)"
  echo
  row() { printf '%-46s %-34s %-34s %7s %7s %6s  %s\n' "$@"; }
  row "ratio (numerator / denominator)" "numerator" "denominator" "ratio" "min" "limit" "verdict"
  row "----------------------------------------------" "----------------------------------" \
      "----------------------------------" "-------" "-------" "------" "-------"
  check() {   # check LABEL NUM_ID DEN_ID LIMIT
    local r rmin verdict vmin
    r="$(ratio "$(get "$2")" "$(get "$3")")"
    rmin="-"
    case "$2$3" in *grid.*|*_cpu_ms.*) ;; *) rmin="$(ratio "$(get "$2" 2)" "$(get "$3" 2)")" ;; esac
    verdict="$(holds "$r" "$4")"
    if [ "$rmin" != "-" ]; then
      vmin="$(holds "$rmin" "$4")"
      [ "$vmin" = "$verdict" ] || verdict="$verdict (on minima: $vmin)"
    fi
    row "$1" "$(spread "$2")" "$(spread "$3")" "$r" "$rmin" "$4" "$verdict"
  }
  echo "Launch to first paint: Shoal at $big rows / baseline at $small rows"
  check "  in process, first_paint_ms" "shoal.first_paint_ms.$big" "baseline.first_paint_ms.$small" 1.2
  check "  whole process, hyperfine ms" "shoal.first_paint_process_ms.$big" "baseline.first_paint_process_ms.$small" 1.2
  check "  whole process, CPU user+sys ms" "shoal.first_paint_process_cpu_ms.$big" "baseline.first_paint_process_cpu_ms.$small" 1.2
  info() {   # info LABEL NUM_ID DEN_ID: a ratio shown for explanation, without a limit
    local rmin="-"
    case "$2$3" in *grid.*|*_cpu_ms.*) ;; *) rmin="$(ratio "$(get "$2" 2)" "$(get "$3" 2)")" ;; esac
    row "$1" "$(spread "$2")" "$(spread "$3")" "$(ratio "$(get "$2")" "$(get "$3")")" "$rmin" "" ""
  }
  info "  Shoal alone: first_paint_ms $big / $small" "shoal.first_paint_ms.$big" "shoal.first_paint_ms.$small"
  info "  open Table1 (grid-benchmarks) $big / $small" "grid.BM_OpenTable.$big" "grid.BM_OpenTable.$small"
  echo "Shoal at $big rows / Shoal at $small rows"
  check "  Ctrl+End to painted, ms" "shoal.ctrl_end_ms.$big" "shoal.ctrl_end_ms.$small" 1.5
  check "  one row down + repaint, us" "shoal.down_us.$big" "shoal.down_us.$small" 1.5
  check "  one page down + repaint, us" "shoal.pagedown_us.$big" "shoal.pagedown_us.$small" 1.5
  check "  full repaint, us" "shoal.repaint_us.$big" "shoal.repaint_us.$small" 1.5
  check "  full repaint (grid-benchmarks), us" "grid.BM_Repaint.$big" "grid.BM_Repaint.$small" 1.5
  echo "  steps of the record window (grid-benchmarks), for explanation:"
  info "    MoveBy(+1/-1) inside the window, us" "grid.BM_MoveByOne.$big" "grid.BM_MoveByOne.$small"
  info "    MoveBy(1) fetching one record, us" "grid.BM_ScrollByOne.$big" "grid.BM_ScrollByOne.$small"
  info "    SetRecNo to a random record, us" "grid.BM_FetchWindow.$big" "grid.BM_FetchWindow.$small"
  info "    jumps: SetRecNo + paint, ms" "shoal.jump_set_rec_no_ms.$big" "shoal.jump_set_rec_no_ms.$small"
  info "    jumps: Ctrl+End / Ctrl+Home + paint, ms" "shoal.jump_key_ms.$big" "shoal.jump_key_ms.$small"
  row "  Ctrl+End reaches the last record ($big)" "$(spread "shoal.ctrl_end_reached_row.$big")" \
      "record count $big" "" "" "" "$( [ "$(get "shoal.ctrl_end_at_end.$big" 2)" = 1 ] && echo "holds (every run)" || echo FAILS)"
  echo "  for contrast, the baseline at $big rows:"
  row "    Ctrl+End reaches row" "$(spread "baseline.ctrl_end_reached_row.$big")" "" "" "" "" ""
  info "    Ctrl+End ms / baseline at $small rows" "baseline.ctrl_end_ms.$big" "baseline.ctrl_end_ms.$small"
  info "    true end (fetch all + Ctrl+End) ms" "baseline.true_end_ms.$big" "baseline.ctrl_end_ms.$small"
  info "    true end rss_kb / first screen" "baseline.true_end_rss_kb.$big" "baseline.first_paint_rss_kb.$big"
  echo "Post of one edited name (grid-benchmarks; on a copy of each file), for explanation:"
  info "  near the end, us $big / $small" "grid.BM_PostEdit.$big" "grid.BM_PostEdit.$small"
  info "  near the start, us $big / $small" "grid.BM_PostNearStart.$big" "grid.BM_PostNearStart.$small"
  info "  near the end, CPU us $big / $small" "grid.BM_PostEdit.cpu.$big" "grid.BM_PostEdit.cpu.$small"
  info "  near the start, CPU us $big / $small" "grid.BM_PostNearStart.cpu.$big" "grid.BM_PostNearStart.cpu.$small"
  echo "Memory: Shoal's VmRSS after ten jumps at $big rows / the baseline's after its first screen"
  check "  / baseline first screen at $small rows, KB" "shoal.jumps_rss_kb.$big" "baseline.first_paint_rss_kb.$small" 1.2
  check "  / baseline first screen at $big rows, KB" "shoal.jumps_rss_kb.$big" "baseline.first_paint_rss_kb.$big" 1.2
  check "  peak RSS (time -v) / baseline's at $small rows" "shoal.jumps_max_rss_kb.$big" "baseline.first_paint_max_rss_kb.$small" 1.2
  spread_max="$(get "shoal.jumps_rss_spread_kb.$big" 3)"
  row "  flat: max-min over the ten jumps, KB" "$(spread "shoal.jumps_rss_spread_kb.$big")" \
      "(worst run $spread_max KB)" "" "" "1024" "$(at "$spread_max" 1024)"
  echo "Repaint with the row-colouring handler / default drawing only (grid-benchmarks)"
  for n in "${sizes[@]}"; do
    check "  at $n rows" "grid.BM_Repaint.$n" "grid.BM_RepaintDefaultDrawing.$n" 1.10
  done
  for n in "${sizes[@]}"; do
    check "  at $n rows, shoal-bench repaint modes" "shoal.repaint_us.$n" "shoal.repaint_default_us.$n" 1.10
  done
  echo
  echo "All figures"
  printf '%-44s %12s %12s %12s %12s %5s\n' "figure" "rows" "median" "min/stddev" "max/cv%" "n"
  awk '{ split($1, p, "."); id = p[1]; for (i = 2; i < length(p); i++) id = id "." p[i]
         printf "%-44s %12s %12s %12s %12s %5s\n", id, p[length(p)], $2, $3, $4, $5 }' "$figures"
  echo
  echo "took $((SECONDS - started)) s; raw output in $out"
} | tee "$summary"
