#!/usr/bin/env bash
# Runs the end-to-end tests on a real USB stack (tests/usb): builds what they
# need (the plain configuration, the 64-bit Windows program and the Debian
# package), then three machines side by side: the Linux program's scenarios
# (`ctest -L '^usb$'`), the Windows program's under Wine
# (`ctest -L '^usb-wine$'`) and the short form of the station as a service
# on a real host (`ctest -L '^usb-host$'`); then prints their summaries:
# each scenario's wall time and the figures. Each machine has one emulated
# CPU and waits out most of its time in the loader's pauses, so three share
# two cores; the long forms are tools/test-long.sh's.
#   tools/test-usb.sh [BUILD_ROOT]    (default: out/, as tools/test.sh uses)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/out}
build=$out/plain
windows=$out/windows-x86_64
"$root/tools/install-deps.sh"
"$root/tools/windows-build.sh" x86_64 "$windows" kestrumloader kl_hid_interfaces
"$root/tools/package.sh" "$out" deb >/dev/null
deb=$(ls "$out"/packages/kestrumloader_*.deb)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKL_WERROR=ON -DKL_WINDOWS_BUILD="$windows" \
  -DKL_DEB_PACKAGE="$deb" >/dev/null
cmake --build "$build" -j "$(nproc)" --target kestrumloader kl_usb_rom kl_usb_hidraw_loop
status=0
ctest --test-dir "$build" -L '^(usb|usb-wine|usb-host)$' -j 3 --output-on-failure || status=$?
for summary in rig rig-wine host-short; do
  summary=$build/tests/usb/$summary/summary.txt
  [ -f "$summary" ] && cat "$summary"
done
exit "$status"
