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

# source_and_load SOURCE_DIR LOAD_BEFORE OUT: the summary's lines on the source measured (its commit,
# and its uncommitted files in framework/ and src/) and on the machine's load before, after and
# during the runs (OUT/load-during.txt).
source_and_load() {
  local rev dirty
  rev="$(git -C "$1" rev-parse --short HEAD 2>/dev/null || echo unknown)"
  dirty="$(git -C "$1" status --porcelain -- framework src 2>/dev/null | wc -l)"
  echo "source: $rev$( [ "$dirty" -gt 0 ] && echo ", with $dirty uncommitted files in framework/ and src/")"
  echo "load average (1, 5, 15 min) before: $2; after: $(cut -d' ' -f1-3 /proc/loadavg); 1-min during the runs:" \
       "$(stats <(sed 's/^/l=/' "$3/load-during.txt") l | awk '{ print "median " $1 ", min " $2 ", max " $3 }')"
}

# busy_before LOAD_BEFORE: whether other work was running at the start (load above half the cores).
busy_before() { awk -v a="${1%% *}" -v c="$(nproc)" 'BEGIN { exit !(a > c / 2) }'; }

# offscreen_in DIR: Qt programs run offscreen, with a runtime folder in DIR when the session has none
# (else Qt warns on every start).
offscreen_in() {
  export QT_QPA_PLATFORM=offscreen
  if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    export XDG_RUNTIME_DIR="$1/runtime"
    mkdir -p -m 700 "$XDG_RUNTIME_DIR"
  fi
}

# A private PostgreSQL 15 server that is kept between runs, in a folder of its own (made by
# tests/support/pg-server.sh the first time; its socket only, no TCP).
#   kept_server_start DIR PORT LOG   starts it (makes it when DIR holds none) with a desktop
#                                    server's durability, or fails
#   kept_server_stop DIR             stops it, keeping its data
#   kept_server_load DIR PORT N FILE the database species_N with the N rows of FILE, once
#                                    (load-species-postgres.sh)
kept_server_owner() { stat -c %U "$(realpath "$1/data")"; }
kept_server_ctl() {
  local dir="$1" owner; shift
  owner="$(kept_server_owner "$dir")"
  if [ "$owner" = "$(id -un)" ]; then /usr/lib/postgresql/15/bin/pg_ctl "$@"
  else runuser -u "$owner" -- /usr/lib/postgresql/15/bin/pg_ctl "$@"; fi
}
kept_server_start() {
  local dir="$1" port="$2" log="$3" here_
  here_="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
  if [ -f "$dir/data/PG_VERSION" ]; then
    if [ -f "$dir/data/postmaster.pid" ]; then
      echo "a server runs in $dir already (another run, or one that was killed: stop it first)" >&2
      return 1
    fi
    kept_server_ctl "$dir" start -D "$(realpath "$dir/data")" -l "$(realpath "$dir/data")/../server.log" -w -t 60 >"$log" 2>&1 || return 1
  else
    bash "$here_/../tests/support/pg-server.sh" start "$dir" "$port" >"$log" 2>&1 || return 1
  fi
  # A desktop server's durability (the test server's is off, for loading): each commit synced to
  # disk, as SQLite's are.
  psql -X -q -v ON_ERROR_STOP=1 -h "$dir/socket" -p "$port" -d postgres -c "ALTER SYSTEM SET fsync = on" \
    -c "ALTER SYSTEM SET synchronous_commit = on" -c "ALTER SYSTEM SET full_page_writes = on" \
    -c "SELECT pg_reload_conf()" >>"$log" 2>&1
}
kept_server_stop() {
  [ -f "$1/data/postmaster.pid" ] || return 0
  kept_server_ctl "$1" stop -D "$(realpath "$1/data")" -m fast -w -t 60 >/dev/null 2>&1 || true
}
kept_server_load() {
  local dir="$1" port="$2" n="$3" file="$4" here_
  here_="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
  psql_() { psql -X -q -v ON_ERROR_STOP=1 -h "$dir/socket" -p "$port" "$@"; }
  [ "$(psql_ -d postgres -A -t -c "SELECT count(*) FROM pg_database WHERE datname = 'species_$n'")" = 1 ] && return 0
  echo "loading $n rows into the server in $dir (kept there for later runs) ..." >&2
  psql_ -d postgres -c "CREATE DATABASE species_$n" || return 1
  if ! bash "$here_/load-species-postgres.sh" "$n" "host=$dir/socket port=$port dbname=species_$n" "$file" >&2; then
    psql_ -d postgres -c "DROP DATABASE species_$n"
    return 1
  fi
  psql_ -d postgres -c CHECKPOINT
}
