# A name typed into the grid is in the database as soon as the cursor leaves the row, while the
# program still runs; closing the window then ends the program with exit code 0. SHOAL_E2E_ENGINE=postgres
# runs it on the test server (CTest's fixture postgres), else on an SQLite file.
source "$(dirname "$0")/common.sh"

on_sample_database_of_engine
name_of_90010='SELECT "Common_Name" FROM "biolife.DB" WHERE "Species No" = 90010'
expect_eq "$(db_value "$name_of_90010")" "Clown Triggerfish" "Common_Name of 90010 before"
rest_before=$(db_fingerprint 90010)

start_shoal QT_SCALE_FACTOR=1.25
window=$(wait_for_window Form1)
focus_window "$window"
# The current cell starts on the first record's "Species No"; then Category, then Common_Name.
xdotool key Right Right
xdotool type --delay 20 'Picasso Triggerfish'
xdotool key Down

expect_eq "$(db_changed_from "$name_of_90010" 'Clown Triggerfish')" "Picasso Triggerfish" \
  "Common_Name of 90010 in the database, read while the program runs"
[ "$(db_fingerprint 90010)" = "$rest_before" ] || fail "other cells of the species table changed"
pass "every other cell of the species table is unchanged"

keep_screenshot "$window" "${E2E_SHOT_PREFIX}edit_lands_in_file.png"

close_window "$window"
wait_for_exit
expect_eq "$SHOAL_RC" 0 "exit code after the window was closed"
