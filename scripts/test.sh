#!/usr/bin/env bash
# Installs what is missing, checks the format of changed lines, builds
# everything with warnings as errors, runs clang-tidy over the program's
# sources and runs every test; builds the Debian package from that build and
# checks it; then builds the tests again with the address and
# undefined-behaviour sanitizers and runs them once more; last,
# builds the tests that run code on several threads with the thread sanitizer
# and runs those. The tests start their own X servers and sound server, so no
# display or sound daemon is needed.
#
# Compiles go through ccache when it is there (its cache, ~/.cache/ccache,
# serves later runs and other clones), GoogleTest and Qt Widgets come from
# precompiled headers, and CTest runs tests side by side: they mostly wait for
# their X and sound servers. The cases that time themselves run alone
# (cmake/CorvalenTest.cmake). CORVALEN_TEST_JOBS sets how many tests run at
# once; arguments go to every ctest run.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/check-format.sh"

jobs=${CORVALEN_TEST_JOBS:-$(($(nproc) + 2))}
# Each phase's line gives the seconds so far, the processor time that the
# commands before it used (user and system) and the load, to tell a slow
# machine from a slow step.
phase() {
  local ticks
  ticks=$(sed 's/.*) //' /proc/$$/stat | awk '{print $14 + $15}')  # cutime + cstime
  echo "== $1: ${SECONDS}s, processor $((ticks / $(getconf CLK_TCK)))s, load $(cut -d' ' -f1-3 /proc/loadavg)"
}
run_ctest() { (cd "$1" && shift && ctest --output-on-failure --timeout 900 -j "$jobs" "$@"); }

build="$top/build-test"
phase "normal build"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVALEN_WERROR=ON >/dev/null
cmake --build "$build"
phase "clang-tidy"
"$top/scripts/check-tidy.sh" "$build"
phase "tests"
run_ctest "$build" "$@"
phase "package"
deb=$("$top/scripts/build-package.sh" "$build")
"$top/scripts/check-package.sh" "$deb"

# The sanitizer builds keep line tables only (-g1): stack traces still name
# every line. The address sanitizer's compiles at -O1, quicker to build and to
# run than -O0; the thread sanitizer's stays at -O2, where GCC 12 sees no
# uninitialized std::optional that is not. Neither builds the benchmarks.
sanitized="$top/build-sanitize"
phase "address and undefined-behaviour sanitizer build"
cmake -S "$top" -B "$sanitized" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
  -DCORVALEN_WERROR=ON -DCORVALEN_SANITIZE=ON -DCORVALEN_BENCHMARKS=OFF >/dev/null
cmake --build "$sanitized"
export LSAN_OPTIONS="suppressions=$top/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1"
phase "tests with the address and undefined-behaviour sanitizers"
run_ctest "$sanitized" "$@"

threaded="$top/build-tsan"
phase "thread sanitizer build"
cmake -S "$top" -B "$threaded" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCORVALEN_WERROR=ON -DCORVALEN_SANITIZE_THREAD=ON \
  -DCORVALEN_BENCHMARKS=OFF >/dev/null
cmake --build "$threaded" --target threaded_tests
export TSAN_OPTIONS="suppressions=$top/scripts/tsan.supp:print_suppressions=0:second_deadlock_stack=1"
phase "threaded tests with the thread sanitizer"
run_ctest "$threaded" -L threads "$@"
phase "done"
