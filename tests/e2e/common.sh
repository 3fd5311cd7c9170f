# Shared by the end-to-end scripts (sourced, not run). Each script is called as
#   bash <script> <path of the built shoal> <source folder>
# and gets a private temporary folder, its own Xvfb on a free display, and a trap that stops every
# process it started (by its id) and removes the folder, on success and on failure alike.
# From the environment (CTest sets them): SHOAL_E2E_CLOSE_WINDOW, the window-closing helper built
# beside these scripts; SHOAL_E2E_SCREENSHOTS, the folder that keeps screenshots for people to look at.
set -euo pipefail

[ $# -ge 2 ] || { echo "usage: bash $0 <shoal binary> <source folder>" >&2; exit 2; }
SHOAL_BIN=$1
SOURCE_DIR=$2
[ -x "$SHOAL_BIN" ] || { echo "not an executable: $SHOAL_BIN" >&2; exit 2; }
for tool in Xvfb xdotool xwininfo xrdb import sqlite3 timeout; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool (bash scripts/setup.sh installs it)" >&2; exit 2; }
done

E2E_TMP=$(mktemp -d "${TMPDIR:-/tmp}/shoal-e2e.XXXXXX")
E2E_PIDS=()       # every process started here, stopped by the trap
XVFB_PID=""
SHOAL_PID=""      # the program last started
SHOAL_ERR=""      # its stderr, as a file
e2e_runs=0

e2e_stop() {  # <pid>: asks the process to end, then forces it
  local pid=$1 i
  kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for i in $(seq 20); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
}

e2e_cleanup() {
  local rc=$? i
  trap - EXIT
  for ((i = ${#E2E_PIDS[@]} - 1; i >= 0; i--)); do e2e_stop "${E2E_PIDS[i]}"; done
  wait 2>/dev/null || true
  if [ "$rc" -ne 0 ] && [ -n "$SHOAL_ERR" ] && [ -s "$SHOAL_ERR" ]; then
    echo "--- stderr of the program's last run:" >&2
    cat "$SHOAL_ERR" >&2
  fi
  rm -rf "$E2E_TMP"
  exit "$rc"
}
trap e2e_cleanup EXIT
trap 'exit 130' INT TERM HUP

fail() { echo "FAIL: $*" >&2; exit 1; }
pass() { echo "ok: $*"; }
expect_eq() {  # <actual> <expected> <what>
  [ "$1" = "$2" ] || fail "$3"$'\n'"  expected: $2"$'\n'"  got:      $1"
  pass "$3: $2"
}

# Starts Xvfb on a display it picks itself (-displayfd) and exports DISPLAY. -noreset keeps the X
# resources (xrdb) when the last client leaves, between two runs of the program.
start_xvfb() {
  local file=$E2E_TMP/display i
  Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1280x1024x24 3>"$file" 2>"$E2E_TMP/xvfb.log" &
  XVFB_PID=$!
  E2E_PIDS+=("$XVFB_PID")
  for i in $(seq 100); do
    if grep -q '^[0-9][0-9]*$' "$file" 2>/dev/null; then
      DISPLAY=":$(head -n 1 "$file")"
      export DISPLAY
      return 0
    fi
    kill -0 "$XVFB_PID" 2>/dev/null || break
    sleep 0.1
  done
  cat "$E2E_TMP/xvfb.log" >&2
  fail "Xvfb did not start"
}

# A home of its own, and none of the caller's display settings.
isolate_environment() {
  export HOME=$E2E_TMP/home XDG_CONFIG_HOME=$E2E_TMP/home/.config XDG_DATA_HOME=$E2E_TMP/home/.local/share
  export XDG_CACHE_HOME=$E2E_TMP/home/.cache XDG_RUNTIME_DIR=$E2E_TMP/runtime
  mkdir -p "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
  export QT_QPA_PLATFORM=xcb LC_ALL=C.UTF-8
  unset QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS QT_ENABLE_HIGHDPI_SCALING QT_AUTO_SCREEN_SCALE_FACTOR \
    QT_SCALE_FACTOR_ROUNDING_POLICY QT_FONT_DPI QT_USE_PHYSICAL_DPI QT_STYLE_OVERRIDE \
    DBUS_SESSION_BUS_ADDRESS SESSION_MANAGER XAUTHORITY
}

# <file>: a fresh copy of the sample database.
make_sample_db() {
  bash "$SOURCE_DIR/data/make-sample-db.sh" "$1" >/dev/null
  [ -s "$1" ] || fail "the sample database $1 was not built"
}

# <ini file> <database path>: an alias file defining DBDEMOS; SHOAL_ALIASES must name it.
write_aliases() {
  printf '[DBDEMOS]\ndriver=sqlite\ndatabase=%s\n' "$2" >"$1"
}

# A display and a fresh copy of the sample database that DBDEMOS names; sets db to its path.
on_sample_database() {
  isolate_environment
  start_xvfb
  db=$E2E_TMP/dbdemos.sqlite
  make_sample_db "$db"
  write_aliases "$E2E_TMP/aliases.ini" dbdemos.sqlite
  export SHOAL_ALIASES=$E2E_TMP/aliases.ini
}

# [NAME=value...]: starts the program with these extra environment variables; sets SHOAL_PID and SHOAL_ERR.
start_shoal() {
  e2e_runs=$((e2e_runs + 1))
  SHOAL_ERR=$E2E_TMP/shoal-$e2e_runs.err
  env "$@" "$SHOAL_BIN" >"$E2E_TMP/shoal-$e2e_runs.out" 2>"$SHOAL_ERR" &
  SHOAL_PID=$!
  E2E_PIDS+=("$SHOAL_PID")
}

# <exact name> [seconds]: prints the ids of the visible windows with that name, waiting until there is one.
wait_for_window() {
  local name=$1 seconds=${2:-15} ids deadline
  deadline=$((SECONDS + seconds))
  while [ "$SECONDS" -le "$deadline" ]; do
    ids=$(xdotool search --onlyvisible --name "^${name}\$" 2>/dev/null || true)
    if [ -n "$ids" ]; then
      echo "$ids"
      return 0
    fi
    kill -0 "$SHOAL_PID" 2>/dev/null || fail "the program ended before a window '$name' appeared"
    sleep 0.1
  done
  fail "no window '$name' appeared within $seconds s"
}

# <process id> <exact name> [seconds]: like wait_for_window, for the windows of one of several programs
# that run at once (Qt gives each window its program's _NET_WM_PID).
wait_for_window_of() {
  local pid=$1 name=$2 seconds=${3:-15} ids deadline
  deadline=$((SECONDS + seconds))
  while [ "$SECONDS" -le "$deadline" ]; do
    ids=$(xdotool search --all --onlyvisible --pid "$pid" --name "^${name}\$" 2>/dev/null || true)
    if [ -n "$ids" ]; then
      echo "$ids"
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || fail "program $pid ended before a window '$name' appeared"
    sleep 0.1
  done
  fail "no window '$name' of program $pid appeared within $seconds s"
}

# <process id> <exact name>: prints the ids of that program's visible windows with that name, now.
windows_of() { xdotool search --all --onlyvisible --pid "$1" --name "^$2\$" 2>/dev/null || true; }

# <exact name>: prints the ids of the visible windows with that name, now.
windows_named() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null || true; }

# <window>: prints "x y width height" of the window on the screen.
window_geometry() {
  xwininfo -id "$1" | awk '
    /Absolute upper-left X:/ { x = $NF } /Absolute upper-left Y:/ { y = $NF }
    /^ *Width:/ { w = $NF } /^ *Height:/ { h = $NF }
    END { print x, y, w, h }'
}

# <window>: gives the window the keyboard focus (no window manager is needed for this).
focus_window() {
  timeout 10 xdotool windowfocus --sync "$1" || fail "window $1 did not get the focus"
}

# <window>: asks the window to close, as a window manager's close button does.
close_window() {
  local helper=${SHOAL_E2E_CLOSE_WINDOW:-}
  if [ -z "$helper" ] || [ ! -x "$helper" ]; then
    fail "the window-closing helper e2e_close_window was not built (it needs libx11-dev); SHOAL_E2E_CLOSE_WINDOW='$helper'"
  fi
  "$helper" "$1" || fail "could not send the close request to window $1"
}

# [seconds]: waits for the program last started to end and sets SHOAL_RC to its exit code.
# Not for $(...): only this shell can collect the code of its child.
# shellcheck disable=SC2120  # the argument is optional
wait_for_exit() { wait_for_exit_of "$SHOAL_PID" "${1:-15}"; }

# <process id> [seconds]: waits for one of the programs started by start_shoal to end and sets SHOAL_RC.
# shellcheck disable=SC2034  # SHOAL_RC is read by the scripts
wait_for_exit_of() {
  local pid=$1 seconds=${2:-15} deadline
  SHOAL_RC=""
  deadline=$((SECONDS + seconds))
  while [ "$SECONDS" -le "$deadline" ]; do
    if ! kill -0 "$pid" 2>/dev/null; then
      SHOAL_RC=0
      wait "$pid" || SHOAL_RC=$?
      return 0
    fi
    sleep 0.1
  done
  fail "program $pid did not end within $seconds s"
}

# <database> <sql>: one value, read by the sqlite3 command while the program may still hold the file.
sql_value() { sqlite3 -batch -noheader -cmd '.timeout 5000' "$1" "$2"; }

# <database> <species numbers, comma separated>: a fingerprint of every cell of the species table
# except the Common_Name of those species, to show that nothing else changed.
species_fingerprint() {
  sqlite3 -batch -noheader -cmd '.timeout 5000' -cmd '.mode quote' "$1" \
    "SELECT \"Species No\", Category, CASE WHEN \"Species No\" IN ($2) THEN NULL ELSE Common_Name END,
            \"Species Name\", \"Length (cm)\", Length_In, Notes, Graphic
     FROM \"biolife.DB\" ORDER BY \"Species No\"" | md5sum | cut -d' ' -f1
}

# <database> <sql> <old value> [seconds]: waits until the query no longer gives the old value; prints
# the last value (the old one, when nothing changed in time).
wait_for_change() {
  local db=$1 sql=$2 old=$3 seconds=${4:-10} value deadline
  value=$old
  deadline=$((SECONDS + seconds))
  while [ "$SECONDS" -le "$deadline" ]; do
    value=$(sql_value "$db" "$sql" 2>/dev/null) && [ "$value" != "$old" ] && break
    value=$old
    sleep 0.1
  done
  echo "$value"
}

# <window> <file>: a picture of the window.
shoot_window() {
  local x y w h
  read -r x y w h < <(window_geometry "$1")
  import -window root -crop "${w}x${h}+${x}+${y}" +repage "$2"
}

# <file> <r,g,b>: how many pixels of the picture have exactly that colour.
pixels_of() {
  convert "$1" -format %c histogram:info:- | awk -v want="($2)" '
    { gsub(/ /, ""); if (index($0, ":" want) > 0) { split($0, a, ":"); n += a[1] } } END { print n + 0 }'
}

# <window> <file name>: keeps a picture of the window under SHOAL_E2E_SCREENSHOTS (a missing picture is no failure).
keep_screenshot() {
  local dir=${SHOAL_E2E_SCREENSHOTS:-} x y w h
  [ -n "$dir" ] || { echo "note: SHOAL_E2E_SCREENSHOTS is not set, no screenshot kept"; return 0; }
  mkdir -p "$dir"
  read -r x y w h < <(window_geometry "$1")
  if import -window root -crop "${w}x${h}+${x}+${y}" +repage "$dir/$2" 2>"$E2E_TMP/import.log"; then
    echo "screenshot: $dir/$2"
  else
    echo "WARNING: no screenshot: $(cat "$E2E_TMP/import.log")"
  fi
}

# The PostgreSQL test server that CTest starts (fixture postgres), found through SHOAL_TEST_PG_HOST and
# SHOAL_TEST_PG_PORT. E2E_PG_DB is the database made by on_sample_server_database, E2E_PG its conninfo.
E2E_PG_DB=""
E2E_PG=""

# <conninfo> <sql>: runs the SQL through psql, failing on an error; prints the rows unaligned, values
# split by |, so a query of one value prints just that value. Notices (DROP ... IF EXISTS) are not shown.
pg_sql() { PGOPTIONS='-c client_min_messages=warning' timeout 30 psql -X -q -A -t -v ON_ERROR_STOP=1 -d "$1" -c "$2"; }

# The exit trap on the server: drops the script's database (FORCE ends the sessions of programs still
# running), then does the usual cleanup with the script's own exit code.
e2e_pg_cleanup() {
  local rc=$?
  set +e
  if [ -n "$E2E_PG_DB" ]; then
    pg_sql "host='$SHOAL_TEST_PG_HOST' port=$SHOAL_TEST_PG_PORT dbname=postgres" \
      "DROP DATABASE IF EXISTS $E2E_PG_DB WITH (FORCE)" >/dev/null ||
      echo "WARNING: could not drop the database $E2E_PG_DB" >&2
  fi
  (exit "$rc")
  e2e_cleanup
}

# Like on_sample_database, on the test server: a display and a fresh database of this script's own
# holding the sample tables, dropped by the exit trap on success and failure alike, which DBDEMOS names.
on_sample_server_database() {
  : "${SHOAL_TEST_PG_HOST:?is not set (CTest sets it; the server comes from the fixture postgres)}"
  : "${SHOAL_TEST_PG_PORT:?is not set}"
  command -v psql >/dev/null || fail "missing tool: psql (bash scripts/setup.sh installs it)"
  isolate_environment
  start_xvfb
  local server="host='$SHOAL_TEST_PG_HOST' port=$SHOAL_TEST_PG_PORT"
  # Named after the script and this process: scripts running side by side never share one. Only
  # letters, digits and _, so the name needs no quotes in SQL nor in a conninfo.
  E2E_PG_DB=shoal_e2e_$(basename "$0" .sh | tr -c 'a-z0-9_\n' _ | head -c 40)_$$
  trap e2e_pg_cleanup EXIT
  # A database of an earlier, killed run whose process id was the same.
  pg_sql "$server dbname=postgres" "DROP DATABASE IF EXISTS $E2E_PG_DB WITH (FORCE)" >/dev/null
  pg_sql "$server dbname=postgres" "CREATE DATABASE $E2E_PG_DB" >/dev/null || fail "could not create $E2E_PG_DB"
  E2E_PG="$server dbname=$E2E_PG_DB"
  bash "$SOURCE_DIR/data/load-sample-postgres.sh" "$E2E_PG" >/dev/null || fail "could not load the sample into $E2E_PG_DB"
  printf '[DBDEMOS]\ndriver=postgres\nhost=%s\nport=%s\ndbname=%s\n' \
    "$SHOAL_TEST_PG_HOST" "$SHOAL_TEST_PG_PORT" "$E2E_PG_DB" >"$E2E_TMP/aliases.ini"
  export SHOAL_ALIASES=$E2E_TMP/aliases.ini
}

# <conninfo> <species numbers, comma separated>: species_fingerprint of the table on the server.
# quote_nullable tells NULL from an empty text; bytea is shown in hex.
pg_species_fingerprint() {
  pg_sql "$1" \
    "SELECT quote_nullable(\"Species No\"), quote_nullable(\"Category\"),
            quote_nullable(CASE WHEN \"Species No\" IN ($2) THEN NULL ELSE \"Common_Name\" END),
            quote_nullable(\"Species Name\"), quote_nullable(\"Length (cm)\"), quote_nullable(\"Length_In\"),
            quote_nullable(\"Notes\"), quote_nullable(\"Graphic\")
     FROM \"biolife.DB\" ORDER BY \"Species No\"" | md5sum | cut -d' ' -f1
}

# <conninfo> <sql> <old value> [seconds]: wait_for_change, on the server.
pg_wait_for_change() {
  local db=$1 sql=$2 old=$3 seconds=${4:-10} value deadline
  value=$old
  deadline=$((SECONDS + seconds))
  while [ "$SECONDS" -le "$deadline" ]; do
    value=$(pg_sql "$db" "$sql" 2>/dev/null) && [ "$value" != "$old" ] && break
    value=$old
    sleep 0.1
  done
  echo "$value"
}

# The sample database on the engine that SHOAL_E2E_ENGINE names: "postgres", a database of the
# script's own on the test server (on_sample_server_database), else ("sqlite", the default) a file
# (on_sample_database). Defines, to read it the same way on either:
#   db_value <sql>                          one value, while the program may still hold the database
#   db_changed_from <sql> <old> [seconds]   wait_for_change
#   db_fingerprint <species numbers>        species_fingerprint
# and sets E2E_QUOTE, the SQL function that writes a value as a literal (NULL as NULL), and
# E2E_SHOT_PREFIX, "server_" before the names of the screenshots kept on the server.
# shellcheck disable=SC2034  # E2E_QUOTE and E2E_SHOT_PREFIX are read by the scripts
on_sample_database_of_engine() {
  case ${SHOAL_E2E_ENGINE:-sqlite} in
    postgres)
      on_sample_server_database
      db_value() { pg_sql "$E2E_PG" "$1"; }
      db_changed_from() { pg_wait_for_change "$E2E_PG" "$@"; }
      db_fingerprint() { pg_species_fingerprint "$E2E_PG" "$@"; }
      E2E_QUOTE=quote_nullable
      E2E_SHOT_PREFIX=server_
      ;;
    sqlite)
      on_sample_database
      db_value() { sql_value "$db" "$1"; }
      db_changed_from() { wait_for_change "$db" "$@"; }
      db_fingerprint() { species_fingerprint "$db" "$@"; }
      E2E_QUOTE=quote
      E2E_SHOT_PREFIX=
      ;;
    *) fail "SHOAL_E2E_ENGINE is '$SHOAL_E2E_ENGINE': sqlite or postgres" ;;
  esac
}
