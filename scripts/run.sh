#!/usr/bin/env bash
# Installs what is missing, builds Corvalen and starts it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh" --program
# The program alone: no test tools (GoogleTest, Xvfb, openbox, ...) needed.
cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build "$top/build" --target corvalen
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "corvalen: no display to show its window on (DISPLAY is not set)." >&2
  echo "Start it from a desktop session, or under a virtual one: xvfb-run $top/build/app/corvalen" >&2
  exit 1
fi
exec "$top/build/app/corvalen" "$@"
