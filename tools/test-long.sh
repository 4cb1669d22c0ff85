#!/usr/bin/env bash
# Runs the long scenarios that .ci/run leaves out for its time: the station
# as a service on a real host (tests/usb/README.md), its short form
# (`ctest -L '^usb-host$'`: install, units on two ports, the journal, a stop)
# and its long one (`ctest -L '^usb-long$'`: a stop in a download, a kill of
# the main process, a rotation and an upgrade while units run, the journal
# sent to a collector, and node_exporter). About three quarters of an hour
# of machine time, and some ten minutes more the first time (the host's
# root); prints the summaries with their figures.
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
for label in usb-host usb-long; do
  ctest --test-dir "$build" -L "^$label\$" --output-on-failure || status=$?
done
for form in short long; do
  summary=$build/tests/usb/host-$form/summary.txt
  [ -f "$summary" ] && cat "$summary"
done
exit "$status"
