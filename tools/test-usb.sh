#!/usr/bin/env bash
# Runs the end-to-end tests on a real USB stack (tests/usb): builds what they
# need (the plain configuration and the 64-bit Windows program), then the
# Linux program's scenarios (`ctest -L '^usb$'`) and the Windows program's
# under Wine (`ctest -L '^usb-wine$'`), then prints their summaries: each
# scenario's wall time and the throughput figures. The station as a service
# on a real host is tools/test-long.sh's.
#   tools/test-usb.sh [BUILD_ROOT]    (default: out/, as tools/test.sh uses)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/out}
build=$out/plain
windows=$out/windows-x86_64
"$root/tools/install-deps.sh"
"$root/tools/windows-build.sh" x86_64 "$windows" kestrumloader kl_hid_interfaces
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKL_WERROR=ON -DKL_WINDOWS_BUILD="$windows" >/dev/null
cmake --build "$build" -j "$(nproc)" --target kestrumloader kl_usb_rom kl_usb_hidraw_loop
status=0
for label in usb usb-wine; do
  ctest --test-dir "$build" -L "^$label\$" --output-on-failure || status=$?
done
for rig in rig rig-wine; do
  summary=$build/tests/usb/$rig/summary.txt
  [ -f "$summary" ] && cat "$summary"
done
exit "$status"
