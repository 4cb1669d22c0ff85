#!/usr/bin/env bash
# Runs the long tests that .ci/run leaves out for its time, then prints their
# summaries with their figures (tests/usb/README.md):
# - runs of the USB rig, each a boot of its own: `four` and `throughput`
#   (four loaders side by side; the download against the plain loop), and
#   the station on 16 and on 32 ports of FunctionFS devices;
# - the long form of the station as a service on a real host
#   (`ctest -L '^usb-long$'`: the short form that tools/test-usb.sh runs,
#   then a stop in a download, a kill of the main process, a rotation and an
#   upgrade while units run, the journal sent to a collector, and
#   node_exporter).
# About an hour and a quarter of machine time without KVM, and some ten
# minutes more the first time (the host's root).
#   tools/test-long.sh [BUILD_ROOT]    (default: out/, as tools/test.sh uses)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/out}
build=$out/plain
"$root/tools/install-deps.sh"
"$root/tools/package.sh" "$out" deb >/dev/null
deb=$(ls "$out"/packages/kestrumloader_*.deb)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKL_WERROR=ON -DKL_DEB_PACKAGE="$deb" >/dev/null
cmake --build "$build" -j "$(nproc)" --target kestrumloader kl_usb_rom kl_usb_hidraw_loop

# rig WORK LIMIT_S SCENARIOS: one boot, stopped after LIMIT_S.
rig() {
  KL_USB_QEMU_LIMIT=$2 "$root/tests/usb/run-rig.sh" --loader "$build/kestrumloader" \
    --rom "$build/tests/usb/kl_usb_rom" --loop "$build/tests/usb/kl_usb_hidraw_loop" \
    --work "$build/tests/usb/$1" --scenarios "$3"
}

status=0
rig rig-long 1500 "four throughput" || status=$?
# Two emulated CPUs: with one, the simulated ROMs and the emulated bus
# starve the units on 32 ports (doc/results.md, 2026-12-18).
KL_USB_CPUS=2 rig rig-many-ports 3600 "station16 station32" || status=$?
ctest --test-dir "$build" -L '^usb-long$' --output-on-failure || status=$?
for summary in rig-long rig-many-ports host-long; do
  summary=$build/tests/usb/$summary/summary.txt
  [ -f "$summary" ] && cat "$summary"
done
exit "$status"
