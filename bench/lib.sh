# What the benchmark scripts share; sourced, not run.

# stats FILE KEY [MATCH]: "median min max count" of KEY=value over the lines of FILE (with MATCH, a
# regular expression, only over the lines it matches); "- - - 0" when there is none.
stats() {
  awk -v key="$2" -v match_="${3:-}" '
    { if (match_ != "" && $0 !~ match_) next
      for (i = 1; i <= NF; i++) if (index($i, key "=") == 1) v[++n] = substr($i, length(key) + 2) + 0 }
    END {
      if (n == 0) { print "- - - 0"; exit }
      for (i = 2; i <= n; i++) { x = v[i]; for (j = i - 1; j >= 1 && v[j] > x; j--) v[j + 1] = v[j]; v[j + 1] = x }
      m = n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
      printf "%s %s %s %d\n", f(m), f(v[1]), f(v[n]), n }
    function f(x) { return x == int(x) ? sprintf("%d", x) : sprintf("%.1f", x) }' "$1" 2>/dev/null || echo "- - - 0"
}

# offscreen_in DIR: Qt programs run offscreen, with a runtime folder in DIR when the session has none
# (else Qt warns on every start).
offscreen_in() {
  export QT_QPA_PLATFORM=offscreen
  if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    export XDG_RUNTIME_DIR="$1/runtime"
    mkdir -p -m 700 "$XDG_RUNTIME_DIR"
  fi
}
