#!/usr/bin/env bash
# Creates an SQLite file with Shoal's schema (data/schema.sql) and N synthetic rows in "biolife.DB";
# "customer.DB" and "orders.DB" stay empty. One INSERT over a recursive CTE: 1,000,000 rows take a
# few seconds. The content depends on N only, so two files made with the same N are the same rows.
#
# Usage: generate-species.sh N FILE      (refuses to touch an existing FILE)
#
# Columns of row i (i = 1..N):
#   "Species No"   i as a float (1.0, 2.0, ...)
#   Category       one of 17 group names (<= 15 characters)
#   Common_Name    "<adjective> <fish> <i>", 143 combinations  (<= 30 characters for N < 10^9)
#   "Species Name" "<genus> <epithet> <i>", 342 combinations   (<= 36 characters for N < 10^9)
#   "Length (cm)"  10.0 .. 130.0 in steps of 0.1, scattered; about 34 % are at most 50.8
#   Length_In      "Length (cm)" / 2.54
#   Notes          two short sentences (4,200 of them); NULL in every 9th row
#   Graphic        a 166-byte 8x8 PNG in every 50th row, NULL elsewhere
# and an index on Common_Name (no other column has one), for sorted views served by an index.
set -euo pipefail

usage() { echo "usage: $(basename "$0") N FILE" >&2; exit 2; }
[ $# -eq 2 ] || usage
n="$1"
target="$2"
[[ "$n" =~ ^[1-9][0-9]{0,8}$ ]] || { echo "$(basename "$0"): N must be a positive integer below 10^9" >&2; exit 2; }
if [ -e "$target" ]; then
  echo "$(basename "$0"): $target exists; not touching it" >&2
  exit 1
fi
command -v sqlite3 >/dev/null || { echo "$(basename "$0"): sqlite3 not found (scripts/setup.sh installs it)" >&2; exit 1; }

here="$(cd "$(dirname "$0")" && pwd)"
schema="$here/../data/schema.sql"
[ -r "$schema" ] || { echo "$(basename "$0"): cannot read $schema" >&2; exit 1; }

# words TABLE WORD...: SQL making a temporary table TABLE(k, s) with k = 1, 2, ... in the given order.
words() {
  local table="$1" w sep=""; shift
  printf 'CREATE TEMP TABLE %s(k INTEGER PRIMARY KEY, s TEXT NOT NULL);\nINSERT INTO %s(s) VALUES ' "$table" "$table"
  for w in "$@"; do printf "%s('%s')" "$sep" "${w//\'/\'\'}"; sep=", "; done
  printf ';\n'
}

# Word lists; the rows take their strings from the combinations below by integer key, which is much
# faster for a million rows than building each string from its parts.
vocabulary() {
  words category Triggerfish Snapper Wrasse Angelfish Cod Scorpionfish Butterflyfish Shark Ray \
    Eel Grouper Damselfish Parrotfish Goby Barracuda Jack Surgeonfish
  words adjective Spotted Blue Yellowtail Striped Giant Dwarf Painted Golden Black Silver Banded \
    Masked Redfin
  words fish Snapper Wrasse Blenny Tang Grouper Puffer Goby Perch Hogfish Sweetlips Cardinal
  words genus Lutjanus Balistoides Pomacanthus Chaetodon Epinephelus Thalassoma Scarus \
    Synchiropus Pterois Gymnothorax Carcharhinus Acanthurus Cephalopholis Amphiprion Sphyraena \
    Caranx Myripristis Plectropomus Zanclus
  words epithet sebae conspicillum imperator lunula striatus lunare ghobban splendidus volitans \
    javanicus melanopterus leucosternon miniata ocellaris barracuda ignobilis murdjan laevis
  words place "outer reefs" lagoons "sandy flats" "rocky ledges" "kelp beds" "seagrass" wrecks \
    "reef channels" "drop-offs" estuaries
  words habit "It feeds at dawn and dusk." "Often seen in small schools." \
    "Solitary and wary of divers." "Hides in crevices during the day." \
    "Changes colour as it grows." "Popular with anglers and aquarists." \
    "Feeds on crustaceans and small fish."
  # Combinations, each numbered 1..count; the rows pick one with 1 + i % count.
  cat <<'SQL'
CREATE TEMP TABLE common_name(k INTEGER PRIMARY KEY, s TEXT NOT NULL);
INSERT INTO common_name(s) SELECT a.s || ' ' || f.s FROM adjective a, fish f ORDER BY f.k, a.k;
CREATE TEMP TABLE species_name(k INTEGER PRIMARY KEY, s TEXT NOT NULL);
INSERT INTO species_name(s) SELECT g.s || ' ' || e.s FROM genus g, epithet e ORDER BY e.k, g.k;
CREATE TEMP TABLE note(k INTEGER PRIMARY KEY, s TEXT NOT NULL);
WITH RECURSIVE depth(m) AS (SELECT 2 UNION ALL SELECT m + 1 FROM depth WHERE m < 61)
INSERT INTO note(s) SELECT 'Found around ' || p.s || ' at ' || d.m || ' m. ' || h.s
  FROM place p, habit h, depth d ORDER BY d.m, h.k, p.k;
SQL
}

tmp="$(mktemp "$target.XXXXXX")"
trap 'rm -f "$tmp"' EXIT
chmod "$(printf '%o' $((0666 & ~0$(umask))))" "$tmp"     # mktemp makes it private

{
  echo "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA cache_size = -262144;"
  cat "$schema"
  vocabulary
  cat <<SQL
WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < $n),
rows(i, cm) AS (SELECT i, 10.0 + ((i * 7919) % 1201) / 10.0 FROM seq)
INSERT INTO "biolife.DB"
  ("Species No", "Category", "Common_Name", "Species Name", "Length (cm)", "Length_In", "Notes", "Graphic")
SELECT
  CAST(i AS REAL),
  (SELECT s FROM category WHERE k = 1 + i % (SELECT count(*) FROM category)),
  (SELECT s FROM common_name WHERE k = 1 + i % (SELECT count(*) FROM common_name)) || ' ' || i,
  (SELECT s FROM species_name WHERE k = 1 + i % (SELECT count(*) FROM species_name)) || ' ' || i,
  cm,
  cm / 2.54,
  CASE WHEN i % 9 = 0 THEN NULL
       ELSE (SELECT s FROM note WHERE k = 1 + i % (SELECT count(*) FROM note)) END,
  CASE WHEN i % 50 = 0 THEN X'89504E470D0A1A0A0000000D49484452000000080000000808020000004B6D29DC0000006D4944415478DA15CE51110051084251A31885284431CA8D4214A2EC5B3F390CE3CCB083060F373064E830B3ECA2C5CB2D2C59BA0FC40A098B138888EA81592363730613533F38F6D0E1E30E8E1CBD07FFEC1B78D517FE17E87B62C2060587CB1F27340FCA161597EB5F4E69F900DEA86001B49BB46D0000000049454E44AE426082'
       ELSE NULL END
FROM rows;
-- An index on one column, as a user may have made one: a view sorted by it is read through it.
CREATE INDEX "biolife.DB Common_Name" ON "biolife.DB" ("Common_Name");
SQL
  cat "$here/../data/row-counts.sql"  # after the rows: the count starts as theirs
} | sqlite3 -bail "$tmp" >/dev/null

got=$(sqlite3 "$tmp" 'SELECT count(*) FROM "biolife.DB";')
[ "$got" = "$n" ] || { echo "$(basename "$0"): wrote $got rows instead of $n" >&2; exit 1; }
mv -n "$tmp" "$target"      # never replaces a file that appeared meanwhile
[ -e "$tmp" ] && { echo "$(basename "$0"): $target appeared meanwhile; not touching it" >&2; exit 1; }
trap - EXIT
echo "Created $target with $n species rows"
