#!/usr/bin/env bash
# Builds the sample database from the SQL text beside this script, only when the file does not exist:
# an existing file may hold the user's edits and is never touched.
# Usage: make-sample-db.sh [target-file]   (default: the built-in location of the alias "DBDEMOS")
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
target="${1:-${XDG_DATA_HOME:-$HOME/.local/share}/shoal/dbdemos.sqlite}"
[ -e "$target" ] && exit 0

mkdir -p "$(dirname "$target")"
# A name of this process's own, created with the user's usual file mode (mktemp would make it 0600).
tmp="$target.$$.tmp"
trap 'rm -f "$tmp"' EXIT
(set -o noclobber; : >"$tmp")
cat "$here/schema.sql" "$here/biolife.sql" "$here/customer.sql" "$here/orders.sql" "$here/row-counts.sql" \
  | sqlite3 -bail "$tmp"
mv -n "$tmp" "$target"      # never replaces a file that appeared meanwhile
echo "Created the sample database $target"
