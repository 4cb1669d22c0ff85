#!/usr/bin/env bash
# Runs the end-to-end tests on a real USB stack (tests/usb): builds what they
# need in the plain configuration, then `ctest -L usb`, then prints the
# scenarios' wall times and the throughput figure.
#   tools/test-usb.sh [BUILD_ROOT]    (default: out/, as tools/test.sh uses)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/out}
build=$out/plain
"$root/tools/install-deps.sh"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target kestrumloader kl_usb_rom kl_usb_hidraw_loop
status=0
ctest --test-dir "$build" -L usb --output-on-failure || status=$?
summary=$build/tests/usb/rig/summary.txt
[ -f "$summary" ] && cat "$summary"
exit "$status"
