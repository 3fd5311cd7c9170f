#!/usr/bin/env bash
# Installs the Debian packages that a step needs, when any is missing:
#   setup.sh                   building and running Shoal (make run)
#   setup.sh --tests           and the tests' tools, with the PostgreSQL server only they start (make test)
#   setup.sh --bench           and the benchmarks' tools (make bench)
#   setup.sh --package         and the Debian package's tools (make package)
#   setup.sh --sample-postgres and psql, to load the sample onto a server (make sample-postgres)
# Through sudo when not run as root; without sudo, or when sudo refuses, it prints the command to run
# as root and stops. Safe to run again: it does nothing when everything is there.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  qt6-base-dev libqt6sql6-sqlite libqt6sql6-psql  # windowing system, SQL layer, its SQLite and PostgreSQL drivers
  libsqlite3-dev sqlite3                          # engine connection settings; sample database builder
)
tests=(
  libgtest-dev                            # the tests
  libasan8 libubsan1                      # the sanitizer runtimes of make test's second suite (come with g++)
  xvfb xdotool x11-utils x11-xserver-utils imagemagick  # end-to-end tests in a real X window
  libx11-dev                              # the end-to-end tests' window closer
  fonts-dejavu-core                       # a known font, so text metrics are the same everywhere
  postgresql-15 postgresql-client-15      # the tests' private server, and psql to fill it
  iproute2                                # a network of the tests' own, whose link they cut (as root)
  at-spi2-core python3-pyatspi dbus-daemon dbus-bin  # the grid as a screen reader sees it
  desktop-file-utils appstream            # checks of the desktop entry and the AppStream metadata
)
case "${1:-}" in
  "") ;;
  --tests) packages+=("${tests[@]}") ;;
  --bench) packages+=(libgtest-dev libbenchmark-dev hyperfine time fonts-dejavu-core) ;;
  --package) packages+=(dpkg-dev file lintian) ;;
  --sample-postgres) packages+=(postgresql-client-15) ;;
  *) echo "usage: $0 [--tests | --bench | --package | --sample-postgres]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

install=(apt-get install -y -q --no-install-recommends "${missing[@]}")
echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${install[@]}"
elif ! command -v sudo >/dev/null || ! sudo apt-get update -q || ! sudo env DEBIAN_FRONTEND=noninteractive "${install[@]}"; then
  echo >&2
  echo "Shoal needs these Debian packages, and they could not be installed from this account. As root, run:" >&2
  echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi
