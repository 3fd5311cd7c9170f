# Enter closes the in-place editor and leaves the current cell where it was, and Down keeps the
# column: a person who types a name, presses Enter and Down, and types the next name, has changed
# the Common_Name of two consecutive records, and nothing else.
source "$(dirname "$0")/common.sh"

on_sample_database
row_of() { echo "SELECT quote(Category) || ' ' || quote(Common_Name) || ' ' || quote(\"Species Name\") FROM \"biolife.DB\" WHERE \"Species No\" = $1"; }
row_90010=$(sql_value "$db" "$(row_of 90010)")
row_90020=$(sql_value "$db" "$(row_of 90020)")
expect_eq "$row_90020" "'Snapper' 'Red Emperor' 'Lutjanus sebae'" "record 90020 before"
rest_before=$(species_fingerprint "$db" 90010,90020)

start_shoal QT_SCALE_FACTOR=1.25
window=$(wait_for_window Form1)
focus_window "$window"
xdotool key Right Right                      # Common_Name of the first record
xdotool type --delay 20 'Queen Triggerfish'
xdotool key Return Down                      # Common_Name of the second record
xdotool type --delay 20 'Emperor Snapper'
xdotool key Return Down                      # the second record is posted

expect_eq "$(wait_for_change "$db" "$(row_of 90010)" "$row_90010")" \
  "'Triggerfish' 'Queen Triggerfish' 'Balistoides conspicillum'" "record 90010 after the first name"
expect_eq "$(wait_for_change "$db" "$(row_of 90020)" "$row_90020")" \
  "'Snapper' 'Emperor Snapper' 'Lutjanus sebae'" "record 90020 after the second name"
[ "$(species_fingerprint "$db" 90010,90020)" = "$rest_before" ] || fail "other cells of the species table changed"
pass "every other cell of the species table is unchanged"

close_window "$window"
wait_for_exit
expect_eq "$SHOAL_RC" 0 "exit code after the window was closed"
