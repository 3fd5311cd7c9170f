# The program as a package installs it: `cmake --install` into a temporary root (DESTDIR, prefix
# /usr), started from there by a fresh account whose XDG_DATA_DIRS names that root and which has no
# alias file. The first start makes the user's own copy of the installed sample and shows its rows in
# a window of the desktop's class with Shoal's icon; an edit lands in the copy and is still there
# after the next start; the installed sample never changes. Needs SHOAL_E2E_BUILD_DIR (CTest sets it).
source "$(dirname "$0")/common.sh"
: "${SHOAL_E2E_BUILD_DIR:?is not set: the build folder to install from}"

isolate_environment
start_xvfb
root=$E2E_TMP/root
DESTDIR=$root cmake --install "$SHOAL_E2E_BUILD_DIR" --prefix /usr >"$E2E_TMP/install.log" 2>&1 ||
  { cat "$E2E_TMP/install.log" >&2; fail "cmake --install failed"; }
for file in bin/shoal share/shoal/dbdemos.sqlite share/applications/shoal.desktop \
            share/metainfo/org.example.shoal.metainfo.xml share/icons/hicolor/scalable/apps/shoal.svg \
            share/icons/hicolor/48x48/apps/shoal.png share/man/man1/shoal.1.gz share/doc/shoal/copyright; do
  [ -f "$root/usr/$file" ] || fail "not installed: /usr/$file"
done
pass "the program, its sample, desktop entry, metadata, icons, manual page and licence are installed"
stray=$(cd "$root/usr" && find . -type f | grep -E 'test|bench|e2e|baseline|worker' || true)
[ -z "$stray" ] || fail "test or benchmark files were installed: $stray"
pass "no test or benchmark file is installed"

sample=$root/usr/share/shoal/dbdemos.sqlite
sample_sum=$(md5sum <"$sample")
copy=$XDG_DATA_HOME/shoal/dbdemos.sqlite
export XDG_DATA_DIRS=$root/usr/share
unset SHOAL_ALIASES
SHOAL_BIN=$root/usr/bin/shoal
name_of_90010='SELECT "Common_Name" FROM "biolife.DB" WHERE "Species No" = 90010'

umask 022
start_shoal
window=$(wait_for_window Form1)
[ -f "$copy" ] || fail "the first start made no copy of the sample at $copy"
expect_eq "$(stat -c %a "$copy")" 644 "mode of the user's copy (the usual one under umask 022)"
expect_eq "$(xprop -id "$window" WM_CLASS)" 'WM_CLASS(STRING) = "shoal", "shoal"' "the window's class"
# Read whole first: grep -q would end the pipe early, and xprop's SIGPIPE fails it under pipefail.
icons=$(xprop -id "$window" _NET_WM_ICON)
grep -q 'Icon (48 x 48)' <<<"$icons" || fail "the window has no 48x48 icon"
pass "the window carries Shoal's icon"
focus_window "$window"
sleep 0.5
shoot_window "$window" "$E2E_TMP/first.png"
for rgb in 235,254,235 202,236,215; do
  n=$(pixels_of "$E2E_TMP/first.png" "$rgb")
  [ "$n" -gt 2000 ] || fail "the sample's rows are not shown: too few pixels of the stripe colour $rgb ($n)"
done
pass "the window shows the sample's rows in their stripes"
keep_screenshot "$window" installed_program.png

xdotool key Right Right
xdotool type --delay 20 'Picasso Triggerfish'
xdotool key Down
expect_eq "$(wait_for_change "$copy" "$name_of_90010" 'Clown Triggerfish')" "Picasso Triggerfish" \
  "Common_Name of 90010 in the user's copy"
close_window "$window"
wait_for_exit
expect_eq "$SHOAL_RC" 0 "exit code of the first run"

start_shoal
window=$(wait_for_window Form1)
close_window "$window"
wait_for_exit
expect_eq "$SHOAL_RC" 0 "exit code of the second run"
expect_eq "$(sql_value "$copy" "$name_of_90010")" "Picasso Triggerfish" "the edit, after the second start"
expect_eq "$(ls "$(dirname "$copy")")" dbdemos.sqlite "the files beside the user's copy"
expect_eq "$(md5sum <"$sample")" "$sample_sum" "checksum of the installed sample"
