#!/usr/bin/env bash
# Checks a built Corvalen Debian package: its desktop entry and AppStream data
# validate, it unpacks into a fresh root where both programs find every
# shared library, run and document themselves, and every file the program
# opens or the desktop entry names is there. Prints the package's size and
# its Depends line.
#   scripts/check-package.sh corvalen_VERSION_ARCH.deb
set -euo pipefail
deb=$(realpath "$1")
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

fail() {
  echo "check-package: $*" >&2
  exit 1
}

dpkg-deb -x "$deb" "$root"
app_id=org.corvalen.Corvalen
desktop="$root/usr/share/applications/$app_id.desktop"
metainfo="$root/usr/share/metainfo/$app_id.metainfo.xml"
desktop-file-validate "$desktop" || fail "desktop entry does not validate"
appstreamcli validate --no-net "$metainfo" >/dev/null || fail "AppStream data do not validate"

for program in corvalen corvalen-record; do
  binary="$root/usr/bin/$program"
  [[ -x "$binary" ]] || fail "$program is not installed"
  missing=$(ldd "$binary" | grep 'not found' || true)
  [[ -z "$missing" ]] || fail "$program lacks shared libraries:"$'\n'"$missing"
  page="$root/usr/share/man/man1/$program.1.gz"
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || fail "man cannot render $page"
  [[ -z "$warnings" ]] || fail "$page renders with warnings:"$'\n'"$warnings"
done

# Read whole before looking: grep -q leaves at the first match, and the rest
# of the text would then meet a closed pipe, failing the check at random.
usage=$("$root/usr/bin/corvalen-record" --help) || fail "corvalen-record --help failed"
grep -q '^Usage: corvalen-record' <<<"$usage" || fail "corvalen-record --help prints no usage"

# The guide the installed program opens is the one in the package, with every
# file it refers to.
guide=$("$root/usr/bin/corvalen" --help | sed -n 's/^User guide: //p')
[[ "$guide" == "$root/usr/share/corvalen/guide/index.html" ]] || fail "the installed program looks for its guide at '$guide'"
[[ -f "$guide" ]] || fail "the user guide is not installed"
for ref in $(grep -o -E '(href|src)="[^"#:]+"' "$guide" | sed -E 's/^[a-z]+="(.*)"$/\1/' | sort -u); do
  [[ -f "$(dirname "$guide")/$ref" ]] || fail "the guide refers to $ref, which is not installed"
done

icon=$(sed -n 's/^Icon=//p' "$desktop")
exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
[[ -x "$root/usr/bin/$exec_name" ]] || fail "the desktop entry starts $exec_name, which is not installed"
[[ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ]] || fail "no scalable icon $icon"
for size in 16 22 24 32 48 64 128 256; do
  [[ -f "$root/usr/share/icons/hicolor/${size}x$size/apps/$icon.png" ]] || fail "no ${size}px icon $icon"
done
[[ -f "$root/usr/share/doc/corvalen/README.md" ]] || fail "the README is not installed"

depends=$(dpkg-deb -f "$deb" Depends)
[[ "$depends" == *xdg-utils* ]] || fail "Depends lacks xdg-utils: $depends"
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes, installed size $(dpkg-deb -f "$deb" Installed-Size) KiB"
echo "Depends: $depends"
