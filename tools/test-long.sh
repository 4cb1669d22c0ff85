#!/usr/bin/env bash
# The long tests, too long for tools/test.sh and .ci/run's budget: runs of
# the USB rig (tests/usb/README.md), each a boot of its machine of its own.
# Builds what they need in the plain configuration first.
#   tools/test-long.sh [BUILD_ROOT]    (default: out/, as tools/test.sh uses)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/out}/plain
"$root/tools/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKL_WERROR=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target kestrumloader kl_usb_rom kl_usb_hidraw_loop

# rig WORK LIMIT_S SCENARIOS: one boot, stopped after LIMIT_S.
rig() {
  KL_USB_QEMU_LIMIT=$2 "$root/tests/usb/run-rig.sh" --loader "$build/kestrumloader" \
    --rom "$build/tests/usb/kl_usb_rom" --loop "$build/tests/usb/kl_usb_hidraw_loop" \
    --work "$build/tests/usb/$1" --scenarios "$3"
}

status=0
rig rig-many-ports 3600 "station16 station32" || status=$?
exit "$status"
