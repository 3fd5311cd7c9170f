#!/usr/bin/env bash
# Measures shoal-baseline (the plain QTableView over a QSqlTableModel) on 30 and 1,000,000 species
# rows, so that Shoal's own figures can be given as ratios to it from the same machine and run.
#
# Usage: run-baseline.sh BUILD_DIR        (RUNS=n sets the runs per mode and size, default 10)
#
# Makes BUILD_DIR/bench-data/species-{30,1000000}.sqlite once (kept for later runs), runs every
# mode of shoal-baseline RUNS times on the offscreen platform, each under /usr/bin/time -v for its
# peak RSS, times the whole first-paint process with hyperfine, and prints medians with min-max.
# The ctrl-end mode on 1,000,000 rows loads the whole table (seconds, over half a GB): it runs once.
# Raw output goes to BUILD_DIR/bench-results/baseline-<date>/, the table also to summary.txt there.
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: $(basename "$0") BUILD_DIR" >&2; exit 2; }
[ -d "$1" ] || { echo "$(basename "$0"): no build directory $1" >&2; exit 1; }
build="$(cd "$1" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/lib.sh"
runs="${RUNS:-10}"
sizes=(30 1000000)
started=$SECONDS

for tool in hyperfine /usr/bin/time sqlite3; do
  command -v "$tool" >/dev/null || { echo "$(basename "$0"): $tool not found (scripts/setup.sh installs it)" >&2; exit 1; }
done
bin="$build/bin/shoal-baseline"
[ -x "$bin" ] || cmake --build "$build" --target shoal-baseline
[ -x "$bin" ] || { echo "$(basename "$0"): $bin was not built" >&2; exit 1; }

data="$build/bench-data"
mkdir -p "$data"
for n in "${sizes[@]}"; do
  [ -e "$data/species-$n.sqlite" ] || "$here/generate-species.sh" "$n" "$data/species-$n.sqlite"
done

out="$build/bench-results/baseline-$(date +%Y%m%d-%H%M%S)"
mkdir -p "$out"
offscreen_in "$out"

# run MODE N: one run; appends the program's lines to MODE-N.txt and its peak RSS to MODE-N.rss.
run() {
  local mode="$1" n="$2" timing
  timing="$(mktemp "$out/time.XXXXXX")"
  if ! /usr/bin/time -v -o "$timing" "$bin" "$data/species-$n.sqlite" "$mode" \
         >>"$out/$mode-$n.txt" 2>>"$out/$mode-$n.stderr"; then
    echo "$(basename "$0"): shoal-baseline $mode failed on $n rows; see $out/$mode-$n.stderr" >&2
    exit 1
  fi
  awk -F': ' '/Maximum resident set size/ { print "max_rss_kb=" $2 }' "$timing" >>"$out/$mode-$n.rss"
  rm -f "$timing"
}

for n in "${sizes[@]}"; do
  echo "shoal-baseline on $n rows: $runs runs of each mode ..." >&2
  for mode in first-paint repaint down pagedown; do
    for ((r = 0; r < runs; r++)); do run "$mode" "$n"; done
  done
  if [ "$n" -le 100000 ]; then
    for ((r = 0; r < runs; r++)); do run ctrl-end "$n"; done
  else
    run ctrl-end "$n"
  fi
  hyperfine -N --warmup 2 --runs 10 --export-json "$out/hyperfine-first-paint-$n.json" \
    "$bin $data/species-$n.sqlite first-paint" >"$out/hyperfine-first-paint-$n.log" 2>&1
done


# hyperfine_stats FILE: "median min max count" of the wall times in ms.
hyperfine_stats() {
  awk '/"(median|min|max)":/ { gsub(/[",]/, ""); s[$1] = $2 * 1000 }
       /"times":/ { intimes = 1; next } intimes && /\]/ { intimes = 0 } intimes { c++ }
       END { printf "%.1f %.1f %.1f %d\n", s["median:"], s["min:"], s["max:"], c }' "$1"
}

summary="$out/summary.txt"
{
  echo "shoal-baseline, $(date '+%Y-%m-%d %H:%M'), $(nproc) cores, Qt $(qmake6 -query QT_VERSION 2>/dev/null || echo 6), offscreen"
  echo "median and min-max over runs; *_us_median lines give the median of each run's 50 timings"
  printf '%-34s %10s %12s %12s %12s %5s\n' "figure" "rows" "median" "min" "max" "runs"
  line() {   # line LABEL N "median min max count"
    local label="$1" n="$2"; set -- $3
    printf '%-34s %10s %12s %12s %12s %5s\n' "$label" "$n" "$1" "$2" "$3" "$4"
  }
  for n in "${sizes[@]}"; do
    line "first_paint_ms (in process)" "$n" "$(stats "$out/first-paint-$n.txt" first_paint_ms)"
    line "first-paint process ms (hyperfine)" "$n" "$(hyperfine_stats "$out/hyperfine-first-paint-$n.json")"
    line "first-paint rss_kb" "$n" "$(stats "$out/first-paint-$n.txt" rss_kb)"
    line "first-paint max_rss_kb (time -v)" "$n" "$(stats "$out/first-paint-$n.rss" max_rss_kb)"
    line "ctrl_end_ms" "$n" "$(stats "$out/ctrl-end-$n.txt" ctrl_end_ms ^ctrl_end_ms=)"
    line "ctrl-end reached_row" "$n" "$(stats "$out/ctrl-end-$n.txt" reached_row ^ctrl_end_ms=)"
    line "ctrl-end rss_kb" "$n" "$(stats "$out/ctrl-end-$n.txt" rss_kb ^ctrl_end_ms=)"
    line "true_end_ms" "$n" "$(stats "$out/ctrl-end-$n.txt" true_end_ms ^true_end_ms=)"
    line "true-end reached_row" "$n" "$(stats "$out/ctrl-end-$n.txt" reached_row ^true_end_ms=)"
    line "true-end rss_kb" "$n" "$(stats "$out/ctrl-end-$n.txt" rss_kb ^true_end_ms=)"
    line "ctrl-end max_rss_kb (time -v)" "$n" "$(stats "$out/ctrl-end-$n.rss" max_rss_kb)"
    line "repaint_us_median" "$n" "$(stats "$out/repaint-$n.txt" repaint_us_median)"
    line "down_us_median" "$n" "$(stats "$out/down-$n.txt" down_us_median)"
    line "pagedown_us_median" "$n" "$(stats "$out/pagedown-$n.txt" pagedown_us_median)"
  done
  echo "took $((SECONDS - started)) s; raw output in $out"
} | tee "$summary"
