#!/usr/bin/env bash
# Sound against picture at exactly 25, 30 and 60 frames per second, a
# minute each (the test suite runs them shorter): a window flashes and a
# beep plays at the same instant every second, with three pauses half-way;
# prints each beep's offset from the first frame of its flash, before and
# after the pauses, the mean, the trend per minute, and both lengths.
#
# Usage: bench/in_step_at_rates.sh [BUILD_DIR] [SECONDS]   (defaults: build, 60)
set -euo pipefail

build_dir=${1:-build}
seconds=${2:-60}
tests=$build_dir/capture/session_tests
[[ -x $tests ]] || { echo "missing $tests: build the session_tests target first" >&2; exit 2; }

CORVALEN_IN_STEP_SECONDS=$seconds "$tests" --gtest_filter='Rates/InStepAtRateTest.*' 2>&1 |
  grep -E '^(beep minus|mean|[0-9]+ frames per second|\[ +(OK|FAILED) +\])'
