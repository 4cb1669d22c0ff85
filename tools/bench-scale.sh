#!/usr/bin/env bash
# How far one host's station scales, on the USB rig (tests/usb/README.md):
# one boot plays the station on 1, 4, 16 and 32 ports (FunctionFS devices,
# each scenario checked as in tools/test-long.sh) and 16 units of a 64 MiB
# image; then prints the figures with the date and the machine: units per
# hour, the station's processor time while every unit pauses, the memory of
# the program's processes, the time from a ROM's arrival to its first data
# report, and the status reads that timed out although the ROM had answered.
# About 40 minutes of machine time under TCG with one emulated CPU, much
# less with the two it takes by default (KL_USB_CPUS).
#   tools/bench-scale.sh [BUILD_ROOT]    (default: out/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/out}/plain
work=$build/tests/usb/rig-scale
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKL_WERROR=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target kestrumloader kl_usb_rom kl_usb_hidraw_loop

status=0
# Two emulated CPUs unless told otherwise: with one, the simulated ROMs and
# the emulated bus, not the station, set the figures on 32 ports.
KL_USB_CPUS=${KL_USB_CPUS:-2} KL_USB_QEMU_LIMIT=${KL_USB_QEMU_LIMIT:-4800} "$root/tests/usb/run-rig.sh" --loader "$build/kestrumloader" \
  --rom "$build/tests/usb/kl_usb_rom" --loop "$build/tests/usb/kl_usb_hidraw_loop" \
  --work "$work" --scenarios "station1 station4 station16 station32 memory64" > "$work.log" 2>&1 || status=$?

echo "scale, $(date -u '+%Y-%m-%d %H:%M UTC'), $(uname -srm), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg):"
grep -E '^(run-rig: (accelerator|the machine)|PASS|FAIL|       |station(1|4|16|32):|memory64:)' "$work/summary.txt" || cat "$work.log"
# The goals: 32 ports at least 30 times one port's units per hour, and the
# arrival to the first data report at most twice one port's.
summary=$work/summary.txt
rate() { sed -n "s/^station$1: .* ports\? so: \([0-9]*\) units\/h.*/\1/p" "$summary"; }
arrival() { sed -n "s/^station$1: from the plug to the first data report, median \([0-9]*\) ms.*/\1/p" "$summary"; }
one=$(rate 1) many=$(rate 32)
[ -z "$one" ] || [ -z "$many" ] ||
  echo "units per hour, 32 ports over 1: $(awk -v a="$many" -v b="$one" 'BEGIN { printf "%.1f", a / b }') (goal at least 30)"
one=$(arrival 1) many=$(arrival 32)
[ -z "$one" ] || [ -z "$many" ] ||
  echo "arrival to first data report (median), 32 ports over 1: $(awk -v a="$many" -v b="$one" 'BEGIN { printf "%.2f", a / b }') (goal at most 2)"
exit "$status"
