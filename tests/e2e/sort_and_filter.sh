# In the real window: the context menu (Shift+F10) sorts by the current column, so Ctrl+Home reaches
# the record whose name sorts first, and "Show Only This Value" keeps one category, so Ctrl+End
# reaches the last of that category by name. Edits made there land on those records in the file.
source "$(dirname "$0")/common.sh"

on_sample_database
table='"biolife.DB"'
start_shoal
window=$(wait_for_window Form1)
focus_window "$window"
sleep 0.5

first=$(sql_value "$db" "SELECT \"Species No\" FROM $table ORDER BY \"Common_Name\" IS NOT NULL, \"Common_Name\", \"Species No\" LIMIT 1")
category=$(sql_value "$db" "SELECT \"Category\" FROM $table WHERE \"Species No\" = $first")
name_of() { sql_value "$db" "SELECT \"Common_Name\" FROM $table WHERE \"Species No\" = $1"; }
first_name=$(name_of "$first")

xdotool key Right Right        # Common_Name
xdotool key shift+F10
sleep 0.3
xdotool key a                  # Sort Ascending
sleep 0.5
xdotool key ctrl+Home Home Right Right
xdotool type --delay 20 'Sorted First'
xdotool key Return Down
expect_eq "$(wait_for_change "$db" "SELECT \"Common_Name\" FROM $table WHERE \"Species No\" = $first" "$first_name")" \
  "Sorted First" "the name of the record that sorted first"

# Back on it, then only its category.
xdotool key Up Home Right      # its Category
last=$(sql_value "$db" "SELECT \"Species No\" FROM $table WHERE \"Category\" = '$category' ORDER BY \"Common_Name\" DESC, \"Species No\" DESC LIMIT 1")
last_name=$(name_of "$last")
xdotool key shift+F10
sleep 0.3
xdotool key o                  # Show Only This Value
sleep 0.5
keep_screenshot "$window" sort_and_filter.png
xdotool key ctrl+End Home Right Right
xdotool type --delay 20 'Filtered Last'
xdotool key Return Up          # posts
expect_eq "$(wait_for_change "$db" "SELECT \"Common_Name\" FROM $table WHERE \"Species No\" = $last" "$last_name")" \
  "Filtered Last" "the name of the last record of category $category"

close_window "$window"
wait_for_exit
expect_eq "$SHOAL_RC" 0 "exit code after the window was closed"
