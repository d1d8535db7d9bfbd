#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors and runs
# every test. The tests start their own X servers and sound server, so no
# display or sound daemon is needed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
build="$top/build-test"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVALEN_WERROR=ON >/dev/null
cmake --build "$build"
cd "$build"
ctest --output-on-failure --timeout 900 "$@"
