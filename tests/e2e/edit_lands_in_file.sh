# A name typed into the grid is in the database file as soon as the cursor leaves the row, while the
# program still runs; closing the window then ends the program with exit code 0.
source "$(dirname "$0")/common.sh"

on_sample_database
name_of_90010='SELECT Common_Name FROM "biolife.DB" WHERE "Species No" = 90010'
expect_eq "$(sql_value "$db" "$name_of_90010")" "Clown Triggerfish" "Common_Name of 90010 before"
rest_before=$(species_fingerprint "$db" 90010)

start_shoal QT_SCALE_FACTOR=1.25
window=$(wait_for_window Form1)
focus_window "$window"
# The current cell starts on the first record's "Species No"; then Category, then Common_Name.
xdotool key Right Right
xdotool type --delay 20 'Picasso Triggerfish'
xdotool key Down

expect_eq "$(wait_for_change "$db" "$name_of_90010" 'Clown Triggerfish')" "Picasso Triggerfish" \
  "Common_Name of 90010 in the file, read while the program runs"
[ "$(species_fingerprint "$db" 90010)" = "$rest_before" ] || fail "other cells of the species table changed"
pass "every other cell of the species table is unchanged"

keep_screenshot "$window" edit_lands_in_file.png

close_window "$window"
wait_for_exit
expect_eq "$SHOAL_RC" 0 "exit code after the window was closed"
