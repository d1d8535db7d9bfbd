#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors and runs
# every test; builds the Debian package and checks it; then builds the tests
# again with the address and undefined-behaviour sanitizers and runs them once
# more. The tests start their own X servers and sound server, so no display or
# sound daemon is needed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"

build="$top/build-test"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVALEN_WERROR=ON >/dev/null
cmake --build "$build"
(cd "$build" && ctest --output-on-failure --timeout 900 "$@")
deb=$("$top/scripts/build-package.sh" "$build")
"$top/scripts/check-package.sh" "$deb"

sanitized="$top/build-sanitize"
cmake -S "$top" -B "$sanitized" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVALEN_WERROR=ON -DCORVALEN_SANITIZE=ON >/dev/null
cmake --build "$sanitized"
export LSAN_OPTIONS="suppressions=$top/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1"
(cd "$sanitized" && ctest --output-on-failure --timeout 900 "$@")
