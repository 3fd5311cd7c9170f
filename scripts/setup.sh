#!/usr/bin/env bash
# Installs the Debian packages Shoal needs to build, run, test and benchmark, when any is missing.
# With --tests also the PostgreSQL server that only the tests start (a desktop that just runs Shoal
# does not get a database service installed). Uses sudo when not run as root. Safe to run again: it
# does nothing when everything is there.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  qt6-base-dev libqt6sql6-sqlite          # windowing system and SQL driver layer
  libsqlite3-dev sqlite3                  # engine connection settings; sample database builder
  libqt6sql6-psql postgresql-client-15    # Qt's PostgreSQL driver; psql, to load the sample onto a server
  libgtest-dev libbenchmark-dev           # tests and benchmarks
  libasan8 libubsan1                      # the sanitizer runtimes of make test's second suite (come with g++)
  xvfb xdotool x11-utils x11-xserver-utils imagemagick  # end-to-end tests in a real X window
  libx11-dev                              # the end-to-end tests' window closer
  fonts-dejavu-core                       # a known font, so text metrics are the same everywhere
  hyperfine time                          # whole-process benchmarks
)
# The tests' private server; a D-Bus session bus and the accessibility bus, with Python's client of it,
# to check the grid as a screen reader sees it.
[ "${1:-}" = --tests ] && packages+=(postgresql-15 at-spi2-core python3-pyatspi dbus-daemon dbus-bin)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
