# Another program holds the database's write lock while the user posts: the program waits for it
# with its window alive. The window answers the window manager's ping meanwhile, the keys typed are
# carried out once the post is in, Esc cancels the wait (nothing is written, the edit stays), and a
# close during the wait posts what was typed and ends the program once the lock is gone.
source "$(dirname "$0")/common.sh"

ping_helper=${SHOAL_E2E_PING_WINDOW:-}
[ -x "$ping_helper" ] || fail "the window-pinging helper e2e_ping_window was not built (it needs libx11-dev)"

on_sample_database
printf '[DBDEMOS]\ndriver=sqlite\ndatabase=dbdemos.sqlite\nbusy_timeout=30000\n' >"$E2E_TMP/aliases.ini"
name_of() { sql_value "$db" "SELECT \"Common_Name\" FROM \"biolife.DB\" WHERE \"Species No\" = $1"; }

# The sqlite3 command holding the write lock until hold_lock's fifo is closed by release_lock.
LOCK_PID=""
hold_lock() {
  rm -f "$E2E_TMP/lock.fifo" && mkfifo "$E2E_TMP/lock.fifo"
  sqlite3 "$db" <"$E2E_TMP/lock.fifo" >/dev/null &
  LOCK_PID=$!
  E2E_PIDS+=("$LOCK_PID")
  exec 7>"$E2E_TMP/lock.fifo"
  echo 'BEGIN IMMEDIATE; SELECT 1;' >&7
  local i
  for i in $(seq 50); do
    sqlite3 -cmd '.timeout 0' "$db" 'BEGIN IMMEDIATE; ROLLBACK;' 2>/dev/null || return 0
    sleep 0.1
  done
  fail "the other program did not get the write lock"
}
release_lock() {
  echo 'ROLLBACK;' >&7
  exec 7>&-
  wait "$LOCK_PID" 2>/dev/null || true
}
# The window answers its ping while the program waits (a frozen GUI thread would not).
expect_answers() {
  local ms
  ms=$("$ping_helper" "$window" 1500) || fail "the window did not answer its ping $1"
  pass "the window answered its ping $1 (in $ms ms)"
}

start_shoal
window=$(wait_for_window Form1)
focus_window "$window"

# A post that waits for the lock, and two Downs typed meanwhile.
hold_lock
xdotool key Right Right
xdotool type --delay 20 'Waited Triggerfish'
xdotool key Down
sleep 0.5
expect_answers "during a post that waits for another program's lock"
keep_screenshot "$window" waits_for_a_lock.png
xdotool key Down Down
expect_eq "$(name_of 90010)" "Clown Triggerfish" "Common_Name of 90010 while the lock is held"
release_lock
expect_eq "$(wait_for_change "$db" 'SELECT "Common_Name" FROM "biolife.DB" WHERE "Species No" = 90010' 'Clown Triggerfish')" \
  "Waited Triggerfish" "Common_Name of 90010 once the lock is gone"

# Esc cancels the next wait: nothing is written. The Downs typed before have made record 4 current.
hold_lock
before=$(name_of 90040)
xdotool type --delay 20 'Cancelled'
xdotool key Down
sleep 0.5
expect_answers "during a second wait"
xdotool key Escape
sleep 0.5
release_lock
sleep 0.5
expect_eq "$(name_of 90040)" "$before" "Common_Name of 90040 after Esc cancelled its post"

# A close during a wait: the edit that Esc kept is posted, then the program ends.
hold_lock
xdotool key Down
sleep 0.5
close_window "$window"
sleep 0.5
kill -0 "$SHOAL_PID" 2>/dev/null || fail "the program ended while its post still waited for the lock"
pass "the program still waits for the lock after the close"
release_lock
wait_for_exit 20
expect_eq "$SHOAL_RC" 0 "exit code after the close"
expect_eq "$(name_of 90040)" "Cancelled" "Common_Name of 90040, posted by the close"
