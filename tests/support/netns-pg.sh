#!/usr/bin/env bash
# A PostgreSQL 15 server (pg-server.sh) reached over TCP through a network of its own, whose link can
# be cut the way a real outage cuts it: the packets vanish on the way and neither end is told.
#   netns-pg.sh up OWNER     makes the network, starts the server in it and prints
#                            "host=ADDRESS port=PORT socket=FOLDER" (the socket still works while cut)
#   netns-pg.sh cut OWNER    the router in the middle drops every packet, both ways, without a word
#   netns-pg.sh mend OWNER   it forwards them again
#   netns-pg.sh down OWNER   stops the server, removes the network and the folder
# OWNER is the pid of the test process. Every name is made from it, so runs side by side never meet:
#
#   this machine  shcOh 198.18.b.1 <-> 198.18.b.2 shcOr  [router]  shcOs 198.18.b.3 <-> 198.18.b.4 shcOd  [server]
#
# (namespaces shoal-cut-O-router and shoal-cut-O-server, addresses in the benchmarking range, one block
# of 8 per run). The cut is a rule in the router that blackholes everything it would forward: such a
# packet is dropped without an ICMP error, and both ends keep their carrier, routes and neighbours, as
# across a dead link further away. Taking an end's link down instead is noticed by that end's kernel.
#
# Nothing outlives OWNER: a watchdog in a session of its own takes the run down once OWNER has gone
# (killed too), and every "up" first removes what runs of owners that are gone have left.
# Exit status 77: this machine cannot do it (not root, no network namespaces or veth links).
set -euo pipefail

self=$(realpath "${BASH_SOURCE[0]}")
pg_server=$(dirname "$self")/pg-server.sh
lock=/tmp/shoal-netcut.lock
port=5432

[ $# -eq 2 ] && [[ $2 =~ ^[0-9]+$ ]] || { echo "usage: $0 up|cut|mend|down OWNER-PID" >&2; exit 2; }
action=$1
owner=$2
cd /

names() {
  run=/tmp/shoal-netcut.$1
  router=shoal-cut-$1-router
  server=shoal-cut-$1-server
  vh=shc$1h vr=shc$1r vs=shc$1s vd=shc$1d
}

# Address k (1 to 4) of block b of 198.18.0.0/15.
address() {
  local o=$(($1 * 8 + $2))
  echo "198.$((18 + o / 65536)).$((o / 256 % 256)).$((o % 256))"
}

# The start time of process $1, empty once it is gone: a pid may be reused, the pair is not.
started() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  stat=${stat##*) }  # after the command's name, which may hold anything
  set -- $stat
  echo "${20}"
}

# Held while runs are made and removed, so that two never take the same block of addresses and a
# sweep never meets a run half made.
take_lock() {
  exec 9>"$lock"
  flock 9
}
drop_lock() { exec 9>&-; }

# Everything of OWNER's run $1, whatever is left of it.
teardown() {
  names "$1"
  local w
  w=$(cat "$run/watchdog" 2>/dev/null || true)
  [ -n "$w" ] && [ "$w" != $$ ] && kill "$w" 2>/dev/null || true
  [ -d "$run/pg" ] && bash "$pg_server" stop "$run/pg" >/dev/null 2>&1 9>&- || true
  # A process left in the server's namespace would keep it alive (ours: the server's).
  local p
  for p in $(ip netns pids "$server" 2>/dev/null); do kill -KILL "$p" 2>/dev/null || true; done
  ip netns del "$router" 2>/dev/null || true  # takes both pairs with it
  ip netns del "$server" 2>/dev/null || true
  ip link del "$vh" 2>/dev/null || true
  rm -rf "$run"
}

# Runs whose owner is gone.
sweep() {
  local o recorded now
  for o in $({ ip netns list 2>/dev/null | sed -n 's/^shoal-cut-\([0-9]*\)-\(router\|server\).*/\1/p'
               for d in /tmp/shoal-netcut.*/; do [[ $d =~ ^/tmp/shoal-netcut\.([0-9]+)/$ ]] && echo "${BASH_REMATCH[1]}"; done
             } | sort -u); do
    names "$o"
    recorded=$(cat "$run/owner-start" 2>/dev/null || true)
    now=$(started "$o")
    if [ -z "$now" ] || { [ -n "$recorded" ] && [ "$recorded" != "$now" ]; }; then teardown "$o"; fi
  done
}

up() {
  [ "$(id -u)" -eq 0 ] || { echo "not root: network namespaces and links need root" >&2; exit 77; }
  command -v ip >/dev/null || { echo "no ip command (iproute2)" >&2; exit 77; }
  local start
  start=$(started "$owner")
  [ -n "$start" ] || { echo "no process $owner" >&2; exit 2; }
  take_lock
  sweep
  teardown "$owner"  # an earlier run of the same process that did not come down
  names "$owner"
  built=0
  trap '[ $built = 1 ] || { take_lock; teardown "$owner"; }' EXIT
  mkdir -m 0755 "$run"
  echo "$start" >"$run/owner-start"
  local why
  if ! why=$({ ip netns add "$router" && ip netns exec "$router" true; } 2>&1); then
    echo "ip netns does not work here: $why" >&2
    exit 77
  fi
  ip netns add "$server"

  local b=$((owner % 16384)) i
  for ((i = 0; i < 16384; i++)); do  # a block no other run has
    [ -z "$(ip -o addr show to "$(address $b 1)/32")" ] && [ -z "$(ip route show "$(address $b 4)/32")" ] && break
    b=$(((b + 1) % 16384))
  done
  local h r1 r2 d
  h=$(address $b 1) r1=$(address $b 2) r2=$(address $b 3) d=$(address $b 4)

  if ! why=$(ip link add "$vh" type veth peer name "$vr" 2>&1); then
    echo "no veth links here: $why" >&2
    exit 77
  fi
  ip link set "$vr" netns "$router"
  ip link add "$vs" type veth peer name "$vd"
  ip link set "$vs" netns "$router"
  ip link set "$vd" netns "$server"
  ip addr add "$h" peer "$r1" dev "$vh"
  ip link set "$vh" up
  ip route add "$d/32" via "$r1" dev "$vh"
  ip -n "$router" addr add "$r1" peer "$h" dev "$vr"
  ip -n "$router" addr add "$r2" peer "$d" dev "$vs"
  ip -n "$router" link set "$vr" up
  ip -n "$router" link set "$vs" up
  ip netns exec "$router" sh -c 'echo 1 >/proc/sys/net/ipv4/ip_forward'  # its own, not this machine's
  ip -n "$server" addr add "$d" peer "$r2" dev "$vd"
  ip -n "$server" link set lo up
  ip -n "$server" link set "$vd" up
  ip -n "$server" route add default via "$r2"
  setsid bash "$self" watch "$owner" </dev/null >/dev/null 2>&1 9>&- &
  echo $! >"$run/watchdog"
  drop_lock

  ip netns exec "$server" bash "$pg_server" start "$run/pg" "$port" "$d" "$h" >"$run/pg-server.out"
  built=1
  echo "host=$d port=$port socket=$run/pg/socket"
}

# In the background from "up": waits for OWNER to go, then takes its run down.
watch() {
  names "$owner"
  local start
  start=$(cat "$run/owner-start" 2>/dev/null) || exit 0
  while [ -d "$run" ] && [ "$(started "$owner")" = "$start" ]; do sleep 1; done
  [ "$(started "$owner")" = "$start" ] && exit 0  # taken down already
  take_lock
  teardown "$owner"
}

case $action in
up) up ;;
cut)
  names "$owner"
  ip -n "$router" rule del pref 100 2>/dev/null || true
  ip -n "$router" rule add pref 100 blackhole
  ;;
mend)
  names "$owner"
  while ip -n "$router" rule del pref 100 2>/dev/null; do :; done
  ;;
down)
  names "$owner"
  [ -f "$run/watchdog" ] && kill "$(cat "$run/watchdog")" 2>/dev/null || true
  # The server first, without the lock: it is ours alone, and other runs need not wait for it.
  [ -d "$run/pg" ] && bash "$pg_server" stop "$run/pg" >/dev/null 2>&1 || true
  take_lock
  teardown "$owner"
  ;;
watch) watch ;;
*) echo "usage: $0 up|cut|mend|down OWNER-PID" >&2; exit 2 ;;
esac
