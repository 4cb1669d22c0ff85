#!/usr/bin/env bash
# Runs the long scenarios that .ci/run leaves out for its time: the station
# as a service on a real host in its long form (`ctest -L '^usb-long$'`,
# tests/usb/README.md): a stop in a download, a kill of the main process, a
# rotation and an upgrade while units run, the journal sent to a collector,
# and node_exporter. About half an hour of machine time; prints
# the summary with its figures.
#   tools/test-long.sh [BUILD_ROOT]    (default: out/, as tools/test.sh uses)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/out}
build=$out/plain
"$root/tools/install-deps.sh"
"$root/tools/package.sh" "$out" deb >/dev/null
deb=$(ls "$out"/packages/kestrumloader_*.deb)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKL_WERROR=ON -DKL_DEB_PACKAGE="$deb" >/dev/null
cmake --build "$build" -j "$(nproc)" --target kl_usb_rom
status=0
ctest --test-dir "$build" -L '^usb-long$' --output-on-failure || status=$?
summary=$build/tests/usb/host-long/summary.txt
[ -f "$summary" ] && cat "$summary"
exit "$status"
