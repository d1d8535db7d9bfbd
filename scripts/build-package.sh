#!/usr/bin/env bash
# Builds the Debian package of Corvalen: the two programs, the manual pages,
# then `cpack -G DEB`. Prints the path of the .deb file.
#   scripts/build-package.sh [BUILD_DIR]   (default: build-package, a release
#   build of the program alone, without the tests and their tools)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$top/build-package"}
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
fi
cmake --build "$build" --target corvalen corvalen-record corvalen_man_pages >&2
(cd "$build" && cpack -G DEB >&2)
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
ls "$build/corvalen_${version}_$(dpkg --print-architecture).deb"
