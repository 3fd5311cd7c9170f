# Enter closes the in-place editor and leaves the current cell where it was, and Down keeps the
# column: a person who types a name, presses Enter and Down, and types the next name, has changed
# the Common_Name of two consecutive records, and nothing else. SHOAL_E2E_ENGINE=postgres runs it on
# the test server (CTest's fixture postgres), else on an SQLite file.
source "$(dirname "$0")/common.sh"

on_sample_database_of_engine
row_of() {
  echo "SELECT $E2E_QUOTE(\"Category\") || ' ' || $E2E_QUOTE(\"Common_Name\") || ' ' || $E2E_QUOTE(\"Species Name\")
        FROM \"biolife.DB\" WHERE \"Species No\" = $1"
}
row_90010=$(db_value "$(row_of 90010)")
row_90020=$(db_value "$(row_of 90020)")
expect_eq "$row_90020" "'Snapper' 'Red Emperor' 'Lutjanus sebae'" "record 90020 before"
rest_before=$(db_fingerprint 90010,90020)

start_shoal QT_SCALE_FACTOR=1.25
window=$(wait_for_window Form1)
focus_window "$window"
xdotool key Right Right                      # Common_Name of the first record
xdotool type --delay 20 'Queen Triggerfish'
xdotool key Return Down                      # Common_Name of the second record
xdotool type --delay 20 'Emperor Snapper'
xdotool key Return Down                      # the second record is posted

expect_eq "$(db_changed_from "$(row_of 90010)" "$row_90010")" \
  "'Triggerfish' 'Queen Triggerfish' 'Balistoides conspicillum'" "record 90010 after the first name"
expect_eq "$(db_changed_from "$(row_of 90020)" "$row_90020")" \
  "'Snapper' 'Emperor Snapper' 'Lutjanus sebae'" "record 90020 after the second name"
[ "$(db_fingerprint 90010,90020)" = "$rest_before" ] || fail "other cells of the species table changed"
pass "every other cell of the species table is unchanged"

close_window "$window"
wait_for_exit
expect_eq "$SHOAL_RC" 0 "exit code after the window was closed"
