#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need: every
# tools/deps/*.txt lists some, one a line. Names of lists (such as "demo" or
# "base package") install only those; none installs them all. Safe to run
# again.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lists=()
for name in "$@"; do
  [ -f "$here/deps/$name.txt" ] || { echo "No list tools/deps/$name.txt" >&2; exit 2; }
  lists+=("$here/deps/$name.txt")
done
[ ${#lists[@]} -gt 0 ] || lists=("$here"/deps/*.txt)
mapfile -t wanted < <(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "${lists[@]}" | sort -u)
missing=()
for pkg in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null; then exec sudo "$0" "$@"; fi
  echo "Missing packages: ${missing[*]}. Run this script as root to install them." >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
echo "Installing: ${missing[*]}"
apt-get update -qq >/dev/null
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
