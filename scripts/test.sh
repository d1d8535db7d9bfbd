#!/usr/bin/env bash
# Installs what is missing, checks the format of changed lines, builds
# everything with warnings as errors and runs every test; builds the Debian
# package and checks it; then builds the tests again with the address and
# undefined-behaviour sanitizers and runs them once more; last, builds the
# tests that run code on several threads with the thread sanitizer and runs
# those. The tests start their own X servers and sound server, so no display
# or sound daemon is needed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/check-format.sh"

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

threaded="$top/build-tsan"
cmake -S "$top" -B "$threaded" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVALEN_WERROR=ON \
  -DCORVALEN_SANITIZE_THREAD=ON >/dev/null
cmake --build "$threaded" --target threaded_tests
export TSAN_OPTIONS="suppressions=$top/scripts/tsan.supp:print_suppressions=0:second_deadlock_stack=1"
(cd "$threaded" && ctest -L threads --output-on-failure --timeout 900 "$@")
