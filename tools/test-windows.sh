#!/usr/bin/env bash
# The Windows program: builds the 32-bit release kestrumloader.exe and the
# 64-bit build of the same source with mingw-w64, checks that the release
# .exe is a console program that needs only the system's DLLs, and runs the
# Windows tests of the 64-bit build under Wine (this machine cannot run
# 32-bit code) in a throw-away prefix.
# Usage: tools/test-windows.sh [build root]   (default: out/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/out}
jobs=$(nproc)
"$root/tools/install-deps.sh"

for arch in i686 x86_64; do
  echo "=== windows-$arch build"
  "$root/tools/windows-build.sh" "$arch" "$out/windows-$arch"
done

echo "=== windows-i686 release program"
"$root/tests/face_windows/check_release_exe.sh" "$out/windows-i686/kestrumloader.exe"

echo "=== windows-x86_64 tests under Wine"
. "$root/tests/face_windows/wine_prefix.sh"
trap wine_prefix_remove EXIT
trap 'exit 130' INT TERM
wine_prefix_create
ctest --test-dir "$out/windows-x86_64" --output-on-failure -j "$jobs"
