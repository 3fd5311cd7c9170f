# When the database cannot be opened at start-up, the program shows one "Application Error" box and
# no window "Form1", writes the same report to stderr, and ends with exit code 1 once the box is
# dismissed with Enter. It leaves the alias's file as it was: a missing file stays missing.
source "$(dirname "$0")/common.sh"

isolate_environment
start_xvfb
folder=$E2E_TMP/data
mkdir "$folder"
listing() { (cd "$folder" && ls -lA --time-style=+%s.%N) | md5sum; }

# <case> <ini text> <text the report must contain>: one start that must fail.
expect_failed_start() {
  local case=$1 ini=$folder/$1.ini box report
  printf '%s\n' "$2" >"$ini"
  local before
  before=$(listing)
  start_shoal SHOAL_ALIASES="$ini"
  box=$(wait_for_window 'Application Error')
  expect_eq "$(wc -w <<<"$box")" 1 "$case: number of 'Application Error' windows"
  expect_eq "$(windows_named Form1 | wc -w)" 0 "$case: number of 'Form1' windows"
  focus_window "$box"
  xdotool key Return
  wait_for_exit
  expect_eq "$SHOAL_RC" 1 "$case: exit code after Enter on the box"
  report=$(tr -d '\r' <"$SHOAL_ERR")
  grep -Eq '^Exception [A-Za-z_][A-Za-z0-9_]* in module shoal at [0-9A-F]+\.$' <<<"$report" ||
    fail "$case: stderr has no line 'Exception <class> in module shoal at <address>.': $report"
  grep -Fq -- "$3" <<<"$report" || fail "$case: stderr does not mention '$3': $report"
  pass "$case: stderr reports the exception and mentions '$3'"
  [ "$(listing)" = "$before" ] || fail "$case: the files in $folder changed: $(ls -lA "$folder")"
  pass "$case: the files in the data folder are as they were"
}

# (a) the alias file defines other aliases, not DBDEMOS
expect_failed_start no_alias "$(printf '[OTHER]\ndriver=sqlite\ndatabase=other.sqlite')" "DBDEMOS"

# (b) the alias names a file that does not exist
expect_failed_start missing_file "$(printf '[DBDEMOS]\ndriver=sqlite\ndatabase=missing.sqlite')" \
  "$folder/missing.sqlite"
[ ! -e "$folder/missing.sqlite" ] || fail "missing_file: the program created $folder/missing.sqlite"
pass "missing_file: $folder/missing.sqlite is still missing"

# (c) the alias names a text file
printf 'Species, as a list:\nClown Triggerfish\nRed Emperor\n' >"$folder/text.sqlite"
cp "$folder/text.sqlite" "$E2E_TMP/text.copy"
expect_failed_start text_file "$(printf '[DBDEMOS]\ndriver=sqlite\ndatabase=text.sqlite')" "not a database"
grep -Fq "$folder/text.sqlite" "$SHOAL_ERR" || fail "text_file: stderr does not name $folder/text.sqlite"
cmp -s "$folder/text.sqlite" "$E2E_TMP/text.copy" || fail "text_file: the program changed $folder/text.sqlite"
pass "text_file: stderr names the file, and the file is unchanged"
