#!/usr/bin/env bash
# Renders the PNG icons from corvalen.svg at the hicolor theme's usual sizes.
# Run after changing the SVG and commit the result (needs librsvg2-bin).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
for size in 16 22 24 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" "$here/corvalen.svg" -o "$here/corvalen-$size.png"
done
