# The window "Form1" keeps its stored place and outer size, 944 x 551 at (63, 111), on a screen of
# 120 pixels per inch, whether the 120 come from Qt's scale factor or from the X resource Xft.dpi;
# at 96 pixels per inch it is scaled down.
source "$(dirname "$0")/common.sh"

isolate_environment
start_xvfb
make_sample_db "$E2E_TMP/dbdemos.sqlite"
write_aliases "$E2E_TMP/aliases.ini" dbdemos.sqlite
export SHOAL_ALIASES=$E2E_TMP/aliases.ini

# [NAME=value...]: starts the program, sets GEOMETRY to "x y width height" of its window, then closes it.
measure_form1() {
  local window
  start_shoal "$@"
  window=$(wait_for_window Form1)
  [ "$(wc -w <<<"$window")" -eq 1 ] || fail "more than one window 'Form1': $window"
  GEOMETRY=$(window_geometry "$window")
  close_window "$window"
  wait_for_exit
  expect_eq "$SHOAL_RC" 0 "exit code after the window was closed"
}

measure_form1 QT_SCALE_FACTOR=1.25
expect_eq "$GEOMETRY" "63 111 944 551" "120 ppi by QT_SCALE_FACTOR=1.25: x y width height"

measure_form1
read -r x y w h <<<"$GEOMETRY"
if [ "$w" -ge 944 ] || [ "$h" -ge 551 ]; then fail "96 ppi: the window is $w x $h, not smaller than 944 x 551"; fi
pass "96 ppi: the window is $w x $h at ($x, $y), smaller than 944 x 551"

echo 'Xft.dpi: 120' | xrdb -nocpp -merge
expect_eq "$(xrdb -query | awk '$1 == "Xft.dpi:" { print $2 }')" 120 "Xft.dpi resource of the X server"
measure_form1
expect_eq "$GEOMETRY" "63 111 944 551" "120 ppi by Xft.dpi: x y width height"
