# A note opened with Enter in its own window, added to and closed with OK is in the database file
# once the cursor leaves the row; nothing else of the species changes.
source "$(dirname "$0")/common.sh"

on_sample_database
notes_of_90010='SELECT "Notes" FROM "biolife.DB" WHERE "Species No" = 90010'
before=$(sql_value "$db" "$notes_of_90010")
[ -n "$before" ] || fail "the sample's first species has no note"
# Every cell but the note of 90010.
rest() {
  sqlite3 -batch -noheader -cmd '.timeout 5000' -cmd '.mode quote' "$db" \
    "SELECT \"Species No\", Category, Common_Name, \"Species Name\", \"Length (cm)\", Length_In,
            CASE WHEN \"Species No\" = 90010 THEN NULL ELSE Notes END, Graphic
     FROM \"biolife.DB\" ORDER BY \"Species No\"" | md5sum
}
rest_before=$(rest)

start_shoal
window=$(wait_for_window Form1)
focus_window "$window"
# From "Species No" of the first record to "Notes", six columns on; Enter opens its window.
xdotool key Right Right Right Right Right Right Return
note=$(wait_for_window Notes)
focus_window "$note"
xdotool key ctrl+End
xdotool type --delay 20 ' Seen off Lizard Island.'
xdotool key ctrl+Return               # OK
focus_window "$window"
xdotool key Down                      # the record is posted

expect_eq "$(wait_for_change "$db" "$notes_of_90010" "$before")" "$before Seen off Lizard Island." \
  "Notes of 90010 in the file, read while the program runs"
[ "$(rest)" = "$rest_before" ] || fail "other cells of the species table changed"
pass "every other cell of the species table is unchanged"

close_window "$window"
wait_for_exit
expect_eq "$SHOAL_RC" 0 "exit code after the window was closed"
