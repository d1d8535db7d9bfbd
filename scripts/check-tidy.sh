#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy over the program's sources
# and fails on any finding. The sources are those the build compiles, taken
# from its compile_commands.json (so a backend that is not built is not
# checked), less the tests, the benchmarks, the test support and the files
# the build itself generates: those are the program's code that ships.
#
# Usage: check-tidy.sh [BUILD_DIR]   (default: build-test at the top)
# CORVALEN_TIDY_JOBS sets how many files are checked at once (default: one
# for each processor).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build-test}" && pwd)
database="$build/compile_commands.json"
if [[ ! -f "$database" ]]; then
  echo "check-tidy: no $database; configure and build first." >&2
  exit 2
fi
tidy=$(command -v clang-tidy) || {
  echo "check-tidy: clang-tidy is not installed (scripts/install-deps.sh installs it)." >&2
  exit 2
}

# CMake writes one "file" line for each entry.
mapfile -t sources < <(sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$database" | sort -u |
  while read -r file; do
    [[ "$file" == "$top"/* && "$file" != "$build"/* ]] || continue
    relative=${file#"$top"/}
    [[ "$relative" =~ ^(bench|testing)/ || "$relative" =~ (^|/)tests/ ]] && continue
    echo "$file"
  done)
if [[ ${#sources[@]} -eq 0 ]]; then
  echo "check-tidy: $database names none of the program's sources." >&2
  exit 2
fi

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
# The compile commands are GCC's. Clang's driver, given a prefix header with
# -include, would take the precompiled header that GCC made beside it, which
# Clang cannot read; handed straight to the compiler proper, the header is
# read as text. Clang does not know some of GCC's warning options either;
# its own warnings fail the check, as the build makes warnings errors.
sed 's| -include \([^ ]*/cmake_pch\.hxx\) | -Xclang -include -Xclang \1 |g' "$database" >"$logs/compile_commands.json"
check_one() {
  local index=$1 file=$2
  "$tidy" -p "$logs" --quiet --extra-arg=-Wno-unknown-warning-option "$file" >"$logs/$index.log" 2>&1 ||
    echo "$file" >"$logs/$index.failed"
}
export -f check_one
export tidy logs
for i in "${!sources[@]}"; do printf '%s\0%s\0' "$i" "${sources[$i]}"; done |
  xargs -0 -n 2 -P "${CORVALEN_TIDY_JOBS:-$(nproc)}" bash -c 'check_one "$@"' _

failed=0
for i in "${!sources[@]}"; do
  if [[ -f "$logs/$i.failed" ]]; then
    grep -v -E '^[0-9]+ (warning|error)s? (and [0-9]+ errors? )?generated\.$' "$logs/$i.log" || true
    failed=$((failed + 1))
  fi
done
if [[ $failed -gt 0 ]]; then
  echo "check-tidy: clang-tidy reports findings in $failed of ${#sources[@]} files (above)." >&2
  exit 1
fi
echo "check-tidy: ${#sources[@]} files, no findings."
