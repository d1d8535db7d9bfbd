#!/usr/bin/env bash
# Checks that changed C++ lines follow .clang-format, without touching files.
#
# Which lines: those changed since BASE in the files that commits made after
# BASE touched, or that are changed and not yet committed. BASE is the commit that brought this script in, unless
# CORVALEN_FORMAT_BASE names another. Work from branches that began before
# that commit is merged without the check having been part of it, so lines
# that only such work changed are reported but do not fail the check; lines
# in files touched by later commits must be formatted.
#
# Needs the history back to BASE (a full clone, not a shallow one). A source
# tree that is no git checkout (a release tarball) has no changed lines to
# tell apart: the check is skipped there, and says so.
# --fix formats those lines in place instead of checking them.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

if [[ "$(git rev-parse --show-toplevel 2>/dev/null)" != "$(pwd -P)" ]]; then
  echo "check-format: $top is not a git checkout; the format check is skipped." >&2
  exit 0
fi

fix=0
[[ "${1:-}" == "--fix" ]] && fix=1

base=${CORVALEN_FORMAT_BASE:-$(git log --diff-filter=A --format=%H -- scripts/check-format.sh | tail -n 1)}
if [[ -z "$base" ]] || ! git cat-file -e "$base^{commit}" 2>/dev/null; then
  echo "check-format: cannot find the base commit ('$base'); is this a shallow clone?" >&2
  exit 2
fi

cxx_files() { grep -E '\.(cpp|h)$' | sort -u | while read -r f; do [[ -f "$f" ]] && echo "$f"; done; }
mapfile -t checked < <({
  git log --ancestry-path --no-merges --format= --name-only "$base..HEAD"
  git diff --name-only HEAD
  git ls-files --others --exclude-standard
} | cxx_files)
mapfile -t changed < <({ git diff --name-only "$base"; git ls-files --others --exclude-standard; } | cxx_files)
mapfile -t reported < <(comm -13 <(printf '%s\n' "${checked[@]}") <(printf '%s\n' "${changed[@]}") | grep -v '^$' || true)

if [[ $fix -eq 1 ]]; then
  [[ ${#checked[@]} -eq 0 ]] || git clang-format --quiet --force "$base" -- "${checked[@]}"
  exit 0
fi

status=0
if [[ ${#checked[@]} -gt 0 ]]; then
  out=$(git clang-format --diff "$base" -- "${checked[@]}" || true)
  if [[ -n "$out" && "$out" != *"no modified files to format"* && "$out" != *"did not modify any files"* ]]; then
    echo "$out"
    echo "check-format: the lines above do not follow .clang-format (scripts/check-format.sh --fix formats them)." >&2
    status=1
  fi
fi
# git clang-format sees tracked files only; a new file is new in every line.
while read -r f; do
  [[ -n "$f" ]] || continue
  if ! clang-format --dry-run -Werror "$f" 2>/dev/null; then
    echo "check-format: $f does not follow .clang-format (clang-format -i formats it)." >&2
    status=1
  fi
done < <(git ls-files --others --exclude-standard | cxx_files)
# One run over all of them: a run for each file took minutes.
if [[ ${#reported[@]} -gt 0 ]]; then
  while read -r f; do
    echo "check-format: note: changed lines of $f, from work begun before the check, do not follow .clang-format" >&2
  done < <(git clang-format --diff "$base" -- "${reported[@]}" | sed -n 's|^+++ b/||p' | sort -u || true)
fi
exit $status
