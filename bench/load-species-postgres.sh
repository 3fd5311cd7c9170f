#!/usr/bin/env bash
# Puts the N species rows of generate-species.sh into "biolife.DB" of a PostgreSQL database, so that
# the benchmarks see the same rows on both engines.
#
# Usage: load-species-postgres.sh N CONNINFO [SQLITE_FILE]
#   CONNINFO     a libpq connection string or URI of an existing database
#   SQLITE_FILE  the species file to copy from: used when it exists (it must hold N rows), else
#                generated there and kept; without it, one is generated in a temporary folder
#
# The table is made from data/schema-postgres.sql: all three tables when the database has none of
# them, only "biolife.DB" when the others are there already, none when "biolife.DB" exists and is
# empty. A table with rows is refused. Everything runs in one transaction, so a failure leaves the
# database as it was: this script never drops anything.
#
# The rows go through sqlite3 as CSV into psql's \copy: floats with 17 significant digits (every
# double reads back exactly), blobs as "\x<hex>", which is bytea's own input form; NULL is an
# unquoted empty field and an empty string a quoted one, in both programs. Then the index on
# Common_Name that the file has, and VACUUM (ANALYZE):
# the statistics and visibility map that autovacuum would give the table soon after a bulk load,
# taken now so that no benchmark runs beside it. 10,000,000 rows take two to three minutes.
set -euo pipefail

me="$(basename "$0")"
usage() { echo "usage: $me N CONNINFO [SQLITE_FILE]" >&2; exit 2; }
[ $# -eq 2 ] || [ $# -eq 3 ] || usage
n="$1"
conninfo="$2"
source_file="${3:-}"
[[ "$n" =~ ^[1-9][0-9]{0,8}$ ]] || { echo "$me: N must be a positive integer below 10^9" >&2; exit 2; }
for tool in sqlite3 psql; do
  command -v "$tool" >/dev/null || { echo "$me: $tool not found (scripts/setup.sh installs it)" >&2; exit 1; }
done
here="$(cd "$(dirname "$0")" && pwd)"
schema="$here/../data/schema-postgres.sql"
[ -r "$schema" ] || { echo "$me: cannot read $schema" >&2; exit 1; }

tmpdir="$(mktemp -d)"
trap 'rm -rf "$tmpdir"' EXIT
if [ -z "$source_file" ]; then
  source_file="$tmpdir/species-$n.sqlite"
fi
[ -e "$source_file" ] || "$here/generate-species.sh" "$n" "$source_file" >&2
got="$(sqlite3 -readonly "$source_file" 'SELECT count(*) FROM "biolife.DB";')"
[ "$got" = "$n" ] || { echo "$me: $source_file holds $got rows, not $n" >&2; exit 1; }

psql_() { psql -X -q -v ON_ERROR_STOP=1 -d "$conninfo" "$@"; }

# What is there already: decides which CREATE TABLEs run. The transaction checks again, under a lock.
state="$(psql_ -A -t -c "SELECT CASE
    WHEN to_regclass('\"biolife.DB\"') IS NOT NULL THEN 'species'
    WHEN to_regclass('\"customer.DB\"') IS NOT NULL OR to_regclass('\"orders.DB\"') IS NOT NULL THEN 'others'
    ELSE 'none' END")"

columns='"Species No", "Category", "Common_Name", "Species Name", "Length (cm)", "Length_In", "Notes", "Graphic"'
script="$tmpdir/load.sql"
{
  case "$state" in
    none) cat "$schema" "$(dirname "$schema")/row-counts-postgres.sql" ;;
    # The one statement of the schema that makes "biolife.DB".
    others) awk '/^CREATE TABLE "biolife\.DB"/ { on = 1 } on { print } on && /^\);/ { exit }' "$schema" ;;
    species) cat <<'SQL' ;;
LOCK TABLE "biolife.DB" IN EXCLUSIVE MODE;
DO $$ BEGIN
  IF EXISTS (SELECT FROM "biolife.DB") THEN
    RAISE EXCEPTION '"biolife.DB" in database % has rows already: not loading into it', current_database();
  END IF;
END $$;
SQL
  esac
  # FREEZE (no later rewrite for hint bits) is allowed only into a table made in this transaction.
  freeze=""; [ "$state" != species ] && freeze=", FREEZE"
  echo "\\copy \"biolife.DB\" ($columns) FROM pstdin WITH (FORMAT csv$freeze)"
  cat <<SQL
DO \$\$ BEGIN
  IF (SELECT count(*) FROM "biolife.DB") <> $n THEN
    RAISE EXCEPTION 'copied % rows instead of $n', (SELECT count(*) FROM "biolife.DB");
  END IF;
END \$\$;
SQL
} >"$script"
grep -q '^CREATE TABLE "biolife\.DB"\|^LOCK TABLE' "$script" || { echo "$me: no CREATE TABLE \"biolife.DB\" in $schema" >&2; exit 1; }

# float FIELD: the exact value, or NULL.
float() { printf "CASE WHEN %s IS NULL THEN NULL ELSE printf('%%!.17g', %s) END" "$1" "$1"; }
started=$SECONDS
{
  printf '.mode csv\n.headers off\n.separator "," "\\n"\n'
  cat <<SQL
SELECT $(float '"Species No"'), "Category", "Common_Name", "Species Name",
       $(float '"Length (cm)"'), $(float '"Length_In"'), "Notes",
       CASE WHEN "Graphic" IS NULL THEN NULL ELSE '\\x' || hex("Graphic") END
  FROM "biolife.DB" ORDER BY "Species No";
SQL
} | sqlite3 -bail -readonly "$source_file" | psql_ --single-transaction -f "$script"

psql_ -c 'CREATE INDEX "biolife.DB Common_Name" ON "biolife.DB" ("Common_Name")'  # as the file has
psql_ -c 'VACUUM (ANALYZE) "biolife.DB"'

# The copy holds what the file holds: counts, NULLs and lengths of every column, and the keys' range.
check='SELECT count(*), count("Category"), count("Common_Name"), count("Species Name"), count("Length (cm)"),
  count("Length_In"), count("Notes"), count("Graphic"), sum(length("Category")), sum(length("Common_Name")),
  sum(length("Species Name")), sum(length("Notes")), sum(length("Graphic")),
  min("Species No"), max("Species No") FROM "biolife.DB"'
from_file="$(sqlite3 -readonly -separator '|' "$source_file" "$check;")"
from_server="$(psql_ -A -t -F '|' -c "$check")"
# SQLite writes whole floats as 1.0, the server as 1.
normalise() { sed -E 's/\.0(\||$)/\1/g'; }
if [ "$(normalise <<<"$from_file")" != "$(normalise <<<"$from_server")" ]; then
  echo "$me: the server's rows differ from $source_file:" >&2
  echo "  file:   $from_file" >&2
  echo "  server: $from_server" >&2
  exit 1
fi
echo "Loaded $n species rows into \"biolife.DB\" of $conninfo in $((SECONDS - started)) s"
