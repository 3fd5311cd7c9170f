#!/usr/bin/env bash
# Puts the sample tables and rows into a PostgreSQL database, in one transaction: when any of the
# tables exists already, nothing is created, dropped or overwritten.
# Usage: load-sample-postgres.sh CONNINFO   (a libpq connection string or URI, e.g. "dbname=fish host=/run/postgresql")
# The rows are the same SQL text as for SQLite; only SQLite's blob literals X'...' become decode('...', 'hex').
# The server keeps each table's row count (row-counts-postgres.sql), so that a large table's count is known at once.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $(basename "$0") CONNINFO" >&2; exit 2; }
here="$(cd "$(dirname "$0")" && pwd)"
command -v psql >/dev/null || { echo "$(basename "$0"): psql not found (Debian: apt-get install postgresql-client)" >&2; exit 1; }
{
  cat "$here/schema-postgres.sql" "$here/row-counts-postgres.sql"
  sed -E "s/X'([0-9A-Fa-f]*)'/decode('\1', 'hex')/g" "$here/biolife.sql" "$here/customer.sql" "$here/orders.sql"
} | psql -X -q -v ON_ERROR_STOP=1 --single-transaction -d "$1" -f -
echo "Loaded the sample tables into $1"
