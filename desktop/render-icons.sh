#!/bin/sh
# Renders shoal.svg into the fixed-size PNGs under icons/ that the hicolor theme installs beside the
# scalable icon (for menus and panels that do not draw SVG). Run it after changing the SVG, then
# commit the PNGs. Needs rsvg-convert (Debian package librsvg2-bin).
set -eu
cd "$(dirname "$0")"
for n in 16 22 24 32 48 64 128 256; do
  mkdir -p "icons/${n}x${n}"
  rsvg-convert --width "$n" --height "$n" --format png --output "icons/${n}x${n}/shoal.png" shoal.svg
done
