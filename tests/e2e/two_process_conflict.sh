# Two programs on one database lose nothing: A has a name typed but not posted when B posts its own
# name for the same cell. A's post then finds B's name in the database and asks; "Go on editing" keeps
# the database and A's typing as they are, "Keep mine" writes A's name over B's. Both programs end with
# exit code 0. SHOAL_E2E_ENGINE=postgres runs it on the test server (CTest's fixture postgres), else on
# an SQLite file.
source "$(dirname "$0")/common.sh"
command -v compare >/dev/null || { echo "missing tool: compare (ImageMagick)" >&2; exit 2; }

on_sample_database_of_engine
shots=${E2E_SHOT_PREFIX}two_process_conflict
name_of_90010='SELECT "Common_Name" FROM "biolife.DB" WHERE "Species No" = 90010'
expect_eq "$(db_value "$name_of_90010")" "Clown Triggerfish" "Common_Name of 90010 before"
rest_before=$(db_fingerprint 90010)
box_name='Record changed by another user'

start_shoal
a_pid=$SHOAL_PID a_err=$SHOAL_ERR
a_window=$(wait_for_window_of "$a_pid" Form1)
start_shoal
b_pid=$SHOAL_PID
b_window=$(wait_for_window_of "$b_pid" Form1)
# The cleanup shows the stderr of B, the program last started; A's is shown here.
fail() {
  echo "FAIL: $*" >&2
  if [ -s "$a_err" ]; then echo "--- stderr of program A:" >&2; cat "$a_err" >&2; fi
  exit 1
}
# Side by side, so that pictures of A show A alone (no window manager places them).
xdotool windowmove "$b_window" 63 700

# <file>: a picture of A's window.
shoot_a() {
  local x y w h
  read -r x y w h < <(window_geometry "$a_window")
  import -window root -crop "${w}x${h}+${x}+${y}" +repage "$1"
}
# <picture> <picture>: how many pixels differ.
pixels_differing() { { compare -metric AE "$1" "$2" null: 2>&1 || true; } | awk '{ printf "%d\n", $1 }'; }
# <seconds>: waits for A's conflict box and prints its id.
wait_for_box() {
  local box
  box=$(wait_for_window_of "$a_pid" "$box_name" "$1")
  [ "$(wc -w <<<"$box")" -eq 1 ] || fail "more than one conflict box: $box"
  echo "$box"
}

# A: the current cell starts on the first record's "Species No"; Common_Name is two to the right.
focus_window "$a_window"
xdotool key Right Right
xdotool type --delay 20 'Mine, typed in A first'
# B: the same cell, posted by moving down.
focus_window "$b_window"
xdotool key Right Right
xdotool type --delay 20 'Typed by B'
xdotool key Down
expect_eq "$(db_changed_from "$name_of_90010" 'Clown Triggerfish')" "Typed by B" "Common_Name of 90010 after B's post"

focus_window "$a_window"
sleep 0.5
shoot_a "$E2E_TMP/a-typed.png"
xdotool key Down
box=$(wait_for_box 10)
pass "A's post shows the box '$box_name'"
keep_screenshot "$box" "${shots}_box.png"
expect_eq "$(db_value "$name_of_90010")" "Typed by B" "Common_Name of 90010 while A's box is open"

# The box is a modal child of A's window: Qt gives it the keyboard focus itself, no window manager
# needed; focusing it waits until it has it.
focus_window "$box"
xdotool key Escape
deadline=$((SECONDS + 10))
while [ -n "$(windows_of "$a_pid" "$box_name")" ]; do
  [ "$SECONDS" -le "$deadline" ] || fail "the box did not close on Escape"
  sleep 0.1
done
pass "Escape closes the box"
expect_eq "$(db_value "$name_of_90010")" "Typed by B" "Common_Name of 90010 after 'Go on editing'"
focus_window "$a_window"
sleep 0.5
shoot_a "$E2E_TMP/a-going-on.png"
keep_screenshot "$a_window" "${shots}_going_on.png"
# The editor still shows A's name: the window looks as before the post, but for the text cursor's blink.
differing=$(pixels_differing "$E2E_TMP/a-typed.png" "$E2E_TMP/a-going-on.png")
[ "$differing" -le 60 ] || fail "A's window changed after 'Go on editing': $differing pixels differ"
pass "A's window still shows the editor with A's name ($differing pixels differ)"

xdotool key Down
box=$(wait_for_box 10)
pass "A's second post shows the box again"
focus_window "$box"
xdotool key alt+k
expect_eq "$(db_changed_from "$name_of_90010" 'Typed by B')" "Mine, typed in A first" \
  "Common_Name of 90010 after 'Keep mine'"
[ -z "$(windows_of "$a_pid" "$box_name")" ] || fail "the box is still open after Alt+K"
[ "$(db_fingerprint 90010)" = "$rest_before" ] || fail "other cells of the species table changed"
pass "every other cell of the species table is unchanged"

close_window "$a_window"
wait_for_exit_of "$a_pid"
expect_eq "$SHOAL_RC" 0 "exit code of A after its window was closed"
close_window "$b_window"
wait_for_exit_of "$b_pid"
expect_eq "$SHOAL_RC" 0 "exit code of B after its window was closed"
expect_eq "$(db_value "$name_of_90010")" "Mine, typed in A first" "Common_Name of 90010 after both ended"
