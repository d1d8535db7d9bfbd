#!/usr/bin/env bash
# Installs the Debian packages listed in packages.txt that are not there yet;
# with --program, only those the program itself needs (the list above the
# "# Tests only" line). Quick when nothing is missing: it only asks dpkg.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
list=$(cat "$here/packages.txt")
[[ "${1:-}" == "--program" ]] && list=$(sed '/^# Tests only/,$d' <<<"$list")
mapfile -t wanted < <(grep -v -E '^\s*(#|$)' <<<"$list")
missing=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0
sudo=()
[[ $(id -u) -ne 0 ]] && sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
