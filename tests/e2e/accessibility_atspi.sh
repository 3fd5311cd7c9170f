# A screen reader's view of the grid: over AT-SPI (the Linux accessibility bus) the program shows a
# table of 8 columns titled with the fields, and each key that moves the current cell gives the focus
# to the new cell, whose text is the database's value. The script runs its own D-Bus session bus and
# accessibility bus (no service is activated: every process is started here and stopped by the trap),
# and the program with accessibility on as when a screen reader runs.
source "$(dirname "$0")/common.sh"

for tool in dbus-daemon dbus-send; do
  command -v "$tool" >/dev/null || fail "missing tool: $tool (bash scripts/setup.sh --tests installs it)"
done
AT_SPI_BUS_LAUNCHER=/usr/libexec/at-spi-bus-launcher
[ -x "$AT_SPI_BUS_LAUNCHER" ] || fail "missing $AT_SPI_BUS_LAUNCHER (package at-spi2-core)"
# The system's Python, where the package python3-pyatspi puts its module (a python3 found first on
# the PATH, e.g. pyenv's, does not see it).
ATSPI_PYTHON=${ATSPI_PYTHON:-/usr/bin/python3}
"$ATSPI_PYTHON" -c 'import pyatspi' 2>/dev/null ||
  fail "$ATSPI_PYTHON has no module pyatspi (package python3-pyatspi; bash scripts/setup.sh --tests installs it)"

on_sample_database

# <name>: true when the name has an owner on the session bus (asking starts nothing).
bus_has_owner() {
  dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q true
}

# A session bus of the script's own that activates no services, then the accessibility bus on it.
start_accessibility_bus() {
  local config=$E2E_TMP/session-bus.conf address=$E2E_TMP/bus.address
  cat >"$config" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$E2E_TMP/session-bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
  dbus-daemon --config-file="$config" --nofork --nopidfile --print-address=3 3>"$address" 2>"$E2E_TMP/dbus.log" &
  E2E_PIDS+=("$!")
  for _ in $(seq 100); do
    [ -s "$address" ] && break
    sleep 0.1
  done
  [ -s "$address" ] || { cat "$E2E_TMP/dbus.log" >&2; fail "the session bus did not start"; }
  DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$address")
  export DBUS_SESSION_BUS_ADDRESS
  # The launcher owns org.a11y.Bus and starts the accessibility bus (whose registry it activates);
  # settings in memory, so it looks for no settings service.
  GSETTINGS_BACKEND=memory "$AT_SPI_BUS_LAUNCHER" --launch-immediately >"$E2E_TMP/at-spi.log" 2>&1 &
  E2E_PIDS+=("$!")
  for _ in $(seq 100); do
    bus_has_owner org.a11y.Bus && return 0
    sleep 0.1
  done
  cat "$E2E_TMP/at-spi.log" >&2
  fail "the accessibility bus did not start"
}
start_accessibility_bus

start_shoal QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
window=$(wait_for_window Form1)
focus_window "$window"

# The record after the first, in the table's order: Down lands on it.
second='FROM "biolife.DB" ORDER BY "Species No" LIMIT 1 OFFSET 1'
species_no=$(sql_value "$db" "SELECT CAST(\"Species No\" AS INTEGER) $second")
category=$(sql_value "$db" "SELECT Category $second")
common_name=$(sql_value "$db" "SELECT Common_Name $second")
records=$(sql_value "$db" 'SELECT count(*) FROM "biolife.DB"')

out=$E2E_TMP/atspi.out
timeout 45 "$ATSPI_PYTHON" "$(dirname "$0")/atspi_cells.py" "$SHOAL_PID" Down Right Right >"$out" 2>"$E2E_TMP/atspi.err" || {
  cat "$out" "$E2E_TMP/atspi.err" >&2
  fail "reading the grid over AT-SPI"
}
sed 's/^/  at-spi: /' "$out"

# <kind> [<key> [<n>]]: the fields after the kind (and the key) on the nth such line, tab separated.
fact() {
  awk -F'\t' -v kind="$1" -v key="${2-}" -v n="${3:-1}" '
    $1 == kind && (key == "" || $2 == key) && ++seen == n {
      from = key == "" ? 2 : 3
      line = $from
      for (i = from + 1; i <= NF; i++) line = line "\t" $i
      print line
      exit
    }' "$out"
}
tab=$'\t'

expect_eq "$(fact table)" "DBGrid1" "the table's name"
expect_eq "$(fact columns)" 8 "columns of the table"
rows=$(fact rows)
{ [ "$rows" -ge 2 ] && [ "$rows" -lt "$records" ]; } || fail "the rows of the table are not the records on screen: $rows of $records"
pass "the rows of the table are the records on screen: $rows of $records"
headers=$(awk -F'\t' '$1 == "header" { printf "%s%s", sep, $3; sep = "|" }' "$out")
expect_eq "$headers" "Species No|Category|Common_Name|Species Name|Length (cm)|Length_In|Notes|Graphic" "column headers"

# The focused cell lies inside the program's window on the screen.
read -r wx wy ww wh < <(window_geometry "$window")
read -r cx cy cw ch < <(fact extents | tr '\t' ' ')
{ [ "$cw" -gt 0 ] && [ "$ch" -gt 0 ] && [ "$cx" -ge "$wx" ] && [ "$cy" -ge "$wy" ] &&
  [ $((cx + cw)) -le $((wx + ww)) ] && [ $((cy + ch)) -le $((wy + wh)) ]; } ||
  fail "the focused cell at $cx,$cy ${cw}x$ch is not inside the window at $wx,$wy ${ww}x$wh"
pass "the focused cell at $cx,$cy ${cw}x$ch is inside the window at $wx,$wy ${ww}x$wh"

first_no=$(sql_value "$db" 'SELECT CAST("Species No" AS INTEGER) FROM "biolife.DB" ORDER BY "Species No" LIMIT 1')
expect_eq "$(fact focused start)" "0${tab}0${tab}$first_no" "the focused cell at the start (row, column, text)"
# After each key: the object a screen reader is told has the focus, and the cell the table says is
# focused, as row, column and text.
expect_eq "$(fact event Down)" "table cell${tab}$species_no" "the focus event after Down"
expect_eq "$(fact focused Down)" "1${tab}0${tab}$species_no" "the focused cell after Down"
expect_eq "$(fact event Right 1)" "table cell${tab}$category" "the focus event after Right"
expect_eq "$(fact focused Right 1)" "1${tab}1${tab}$category" "the focused cell after Right"
expect_eq "$(fact event Right 2)" "table cell${tab}$common_name" "the focus event after another Right"
expect_eq "$(fact focused Right 2)" "1${tab}2${tab}$common_name" "the focused cell after another Right"

close_window "$window"
wait_for_exit
expect_eq "$SHOAL_RC" 0 "exit code after the window was closed"
