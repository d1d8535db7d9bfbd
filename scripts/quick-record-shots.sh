#!/usr/bin/env bash
# Remakes the user guide's Quick Record pictures: the program's own windows
# on the test X server, taken by the Quick Record test as it runs.
# Usage: scripts/quick-record-shots.sh [BUILD_DIR]   (default build-test)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build-test}
cmake --build "$build" --target quick_record_tests
CORVALEN_QUICK_SHOTS="$top/docs/guide" "$build/app/quick_record_tests" \
  --gtest_filter='QuickRecordTest.TheCountdownOutlineAndControlStayOutsideTheArea'
ls -l "$top"/docs/guide/quick-record-*.png
