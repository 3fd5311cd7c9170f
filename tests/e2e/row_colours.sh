# The real window shows the species in the two stripe colours, the current row black with white
# text and short species in red; the black row follows the current record down.
source "$(dirname "$0")/common.sh"

on_sample_database

start_shoal
window=$(wait_for_window Form1)
focus_window "$window"
sleep 0.5

shoot() { shoot_window "$window" "$1"; }
# <file>: top edge, on the window, of the black current row: the first run of ten black pixels down
# the window's middle column (black text is never that tall).
black_row_top() {
  local w
  w=$(convert "$1" -format %w info:)
  convert "$1" -crop "1x+$((w / 2))+0" +repage "$1.column.txt"
  awk -F'[,: ]+' 'NR > 1 && !found { run = ($0 ~ /#000000/) ? run + 1 : 0; if (run == 10) { print $2 - 9; found = 1 } }' \
    "$1.column.txt"
}

shoot "$E2E_TMP/before.png"
for colour in "235,254,235 odd-record stripe" "202,236,215 even-record stripe" "0,0,0 current row"; do
  rgb=${colour%% *}
  n=$(pixels_of "$E2E_TMP/before.png" "$rgb")
  [ "$n" -gt 2000 ] || fail "too few pixels of $rgb (${colour#* }): $n"
  pass "${colour#* } ($rgb) covers $n pixels"
done
red=$(convert "$E2E_TMP/before.png" -fx 'r>0.6 && g<0.35 && b<0.35 ? 1 : 0' -format '%[fx:mean*w*h]' info:)
[ "${red%.*}" -gt 50 ] || fail "no red text of short species ($red pixels)"
pass "short species are written in red ($red pixels)"

top1=$(black_row_top "$E2E_TMP/before.png")
xdotool key Down Down
sleep 0.5
shoot "$E2E_TMP/after.png"
top2=$(black_row_top "$E2E_TMP/after.png")
[ "$top2" -gt "$top1" ] || fail "the black row did not move down with the current record ($top1 -> $top2)"
pass "the black row moved down from y=$top1 to y=$top2"
keep_screenshot "$window" row_colours.png

close_window "$window"
wait_for_exit
expect_eq "$SHOAL_RC" 0 "exit code after the window was closed"
