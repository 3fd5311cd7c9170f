#!/usr/bin/env bash
# A private PostgreSQL 15 server for the tests, in a folder of its own:
#   pg-server.sh start DIR [PORT [ADDRESS CLIENT]]
#                                   a new cluster in DIR/data, reached through DIR/socket/.s.PGSQL.PORT, and
#                                   over TCP at ADDRESS:PORT from CLIENT's address alone when they are given
#   pg-server.sh stop DIR           stops it and removes DIR
# Both may be run again: start first stops and wipes whatever an earlier run left in DIR, and stop
# does nothing when DIR is gone. The port only names the socket file: there is no TCP listener (but in
# a network of the caller's own), so neither the system's own cluster (5432) nor a server of another
# build folder is ever in the way.
#
# Local connections are trusted, without a password. That is safe here: the socket's folder is mode
# 0700 and belongs to the server's user, so only that user and root can connect at all, and both can
# read the data files directly anyway. TCP is off (listen_addresses='') and rejected in pg_hba.conf,
# unless ADDRESS and CLIENT are given (netns-pg.sh: a network of the test's own that nobody else is on):
# then the test user's connections from CLIENT alone are trusted there too.
set -euo pipefail

bin=/usr/lib/postgresql/15/bin
[ $# -ge 2 ] && { [ "$1" = start ] || [ "$1" = stop ]; } || { echo "usage: $0 start DIR [PORT [ADDRESS CLIENT]] | stop DIR" >&2; exit 2; }
action=$1
dir=$(realpath -m "$2")
port=${3:-54329}
address=${4:-}
client=${5:-}
if [ -n "$address" ] && [ -z "$client" ]; then echo "$0: ADDRESS needs CLIENT" >&2; exit 2; fi
me=$(id -un)
cd /  # the server's user may not be allowed into the caller's folder

# The server refuses to run as root: root runs it as the package's postgres user (else nobody).
owner=$me
if [ "$(id -u)" -eq 0 ]; then
  owner=postgres
  id -u postgres >/dev/null 2>&1 || owner=nobody
fi
as_owner() {
  if [ "$owner" = "$me" ]; then "$@"; else runuser -u "$owner" -- "$@"; fi
}

stop_and_wipe() {
  if [ -f "$dir/data/PG_VERSION" ]; then
    local data
    data=$(realpath "$dir/data")
    [ "$(id -u)" -eq 0 ] && owner=$(stat -c %U "$data")
    # A server runs there while the process in postmaster.pid lives; a killed one's may linger as a
    # zombie, which pg_ctl would wait for in vain. Whatever stop says, the wipe below removes it all.
    local pid
    pid=$(head -n 1 "$data/postmaster.pid" 2>/dev/null || true)
    if [ -n "$pid" ] && [ -r "/proc/$pid/status" ] && ! grep -q '^State:[[:space:]]*Z' "/proc/$pid/status"; then
      as_owner "$bin/pg_ctl" stop -D "$data" -m fast -w -t 30 >/dev/null ||
        as_owner "$bin/pg_ctl" stop -D "$data" -m immediate -w -t 30 >/dev/null || true
    fi
  fi
  # The private folder in /tmp that DIR points into, when the server's user cannot reach DIR.
  local private
  private=$(dirname "$(readlink "$dir/data" 2>/dev/null || true)")
  case $private in /tmp/shoal-pg.*) rm -rf "$private" ;; esac
  rm -rf "$dir"
}

if [ "$action" = stop ]; then
  stop_and_wipe
  exit 0
fi

stop_and_wipe
mkdir -p "$dir"
base=$dir
if [ "$owner" != "$me" ]; then
  chown "$owner:" "$dir"
  # A build folder under one that only root may enter (a clone in /root): the server's files go to a
  # private folder in /tmp, and DIR/data and DIR/socket point there, so the tests see the same paths.
  if ! as_owner test -w "$dir"; then
    base=$(mktemp -d /tmp/shoal-pg.XXXXXX)
    chown "$owner:" "$base"
    ln -s "$base/data" "$dir/data"
    ln -s "$base/socket" "$dir/socket"
  fi
fi
as_owner mkdir -m 0700 "$base/socket"

# The role of the user who runs the tests (root too) is the cluster's superuser. C locale: byte order,
# the same on every machine. No fsync anywhere: a crashed test server is thrown away, never recovered.
if ! as_owner "$bin/initdb" -D "$base/data" -U "$me" --auth-local=trust --auth-host=reject \
       -E UTF8 --locale=C --no-sync --no-instructions >"$base/initdb.log" 2>&1; then
  cat "$base/initdb.log" >&2
  exit 1
fi
cat >>"$base/data/postgresql.conf" <<EOF

# The tests' private server: no TCP, a socket folder of its own; durability off, for speed.
listen_addresses = ''
unix_socket_directories = '${base//\'/\'\'}/socket'
port = $port
fsync = off
synchronous_commit = off
full_page_writes = off
EOF
if [ -n "$address" ]; then
  echo "listen_addresses = '$address'" >>"$base/data/postgresql.conf"
  echo "host all $me $client/32 trust" >>"$base/data/pg_hba.conf"
fi

# -w waits until the server accepts connections; the query then proves that the test user's role works.
if ! as_owner "$bin/pg_ctl" start -D "$base/data" -l "$base/server.log" -w -t 60 >/dev/null ||
   ! "$bin/psql" -X -q -A -t -h "$dir/socket" -p "$port" -d postgres -c 'select 1' >/dev/null; then
  echo "PostgreSQL did not start; its log ($base/server.log):" >&2
  tail -n 30 "$base/server.log" >&2 || true
  exit 1
fi
echo "PostgreSQL for the tests: host=$dir/socket port=$port user=$me dbname=postgres" \
     "(server runs as $owner, log in $base/server.log)"
