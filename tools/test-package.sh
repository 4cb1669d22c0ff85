#!/usr/bin/env bash
# The Debian package as a user gets it: built by tools/package.sh and
# checked by lintian (no error or warning), installed with dpkg -i; the
# program answers --version, the manual page reads without warnings and has
# its table of result words, the JSON Schema is beside the README, the udev
# rule sits where udev reads rules; then dpkg --purge leaves none of the
# package's files behind. Needs root (through sudo).
# Usage: tools/test-package.sh [build root]   (default: out/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/out}
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)

"$root/tools/package.sh" "$out" deb >/dev/null
deb=$(ls "$out"/packages/kestrumloader_*.deb)
version=$(dpkg-deb -f "$deb" Version)
fail() { echo "test-package: $*" >&2; exit 1; }

# lintian, as Debian checks packages: any error or warning fails; its
# informational tags are shown only.
tags=$(lintian --display-info --fail-on error,warning "$deb" 2> >(grep -v 'running with root privileges' >&2)) ||
  fail "lintian finds errors or warnings in $deb:"$'\n'"$tags"
[ -z "$tags" ] || echo "$tags"

if dpkg-query -W -f='${Status}' kestrumloader 2>/dev/null | grep -q 'install ok installed'; then
  fail "kestrumloader is installed already; remove it first"
fi
"${as_root[@]}" dpkg -i "$deb" >/dev/null
trap '"${as_root[@]}" dpkg --purge kestrumloader >/dev/null 2>&1 || true' EXIT
installed=$(dpkg -L kestrumloader)

[ "$(kestrumloader --version)" = "kestrumloader $version" ] || fail "kestrumloader --version: $(kestrumloader --version)"
page=$(grep '/man1/kestrumloader.1' <<<"$installed") || fail "no manual page in the package"
warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man -l $page: $warnings"
man -l "$page" 2>/dev/null | grep -q 'EXIT STATUS' || fail "man -l $page shows no exit statuses"
man -l "$page" 2>/dev/null | grep -q 'log-open-failed' || fail "man -l $page shows no result words"
grep -q '/doc/kestrumloader/kestrumloader-events.schema.json$' <<<"$installed" || fail "no JSON Schema in the package"
rule=70-kestrumloader.rules
[ -f "/lib/udev/rules.d/$rule" ] || [ -f "/usr/lib/udev/rules.d/$rule" ] || fail "no $rule where udev reads rules"

"${as_root[@]}" dpkg --purge kestrumloader >/dev/null
trap - EXIT
left=()
while IFS= read -r path; do
  # Directories shared with other packages stay; the package's own go.
  if [ -e "$path" ] && { [ ! -d "$path" ] || [ "$path" = /usr/share/doc/kestrumloader ]; }; then left+=("$path"); fi
done <<<"$installed"
[ ${#left[@]} -eq 0 ] || fail "left behind after purge: ${left[*]}"
echo "package $deb: installed, checked and purged"
