#!/usr/bin/env bash
# Boots Debian's kernel under QEMU with a USB HID gadget on dummy_hcd and runs
# the loader's end-to-end scenarios against it, then checks what the loader
# printed, its exit status and what the device received.
#
#   run-rig.sh --loader PATH --rom PATH --loop PATH [--work DIR] [--scenarios "a b"]
#              [--windows-loader EXE --windows-tool EXE]
#
# The Windows program's scenarios (wine_*) run the 64-bit build and its
# diagnostic under Wine in the machine, in a prefix made here on the host.
#
# Environment:
#   KL_USB_CACHE        the cache folder (default /var/cache/kestrumloader-usb)
#   KL_USB_KERNEL_DIR   a prepared kernel folder (vmlinux, modules/); skips
#                       fetch-kernel.sh
#   KL_USB_QEMU         the QEMU program (default qemu-system-x86_64)
#   KL_USB_ACCEL        kvm or tcg, taken as given; otherwise choose-accel.sh
#                       takes KVM only if a probe machine boots with it
#   KL_USB_KVM_DEVICE   the KVM device the choice looks at (default /dev/kvm)
#   KL_USB_PROBE_LIMIT  seconds the KVM probe may take (default 20)
#   KL_USB_BOOT_LIMIT   seconds until the guest's first line, or it is stopped
#                       (default 60 under TCG, 20 under KVM)
#   KL_USB_QEMU_LIMIT   seconds the whole machine may run (default 2100)
#   KL_USB_CPUS         the machine's emulated CPUs (default 1)
# The guest is stopped at once when the console shows a fatal QEMU or KVM
# error (QEMU pauses a machine KVM cannot run and would wait out the limit).
# shellcheck source=tests/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
# shellcheck source=tests/usb/qemu.sh
. "$here/qemu.sh"

# `profile`, `memory64`, `four`, `throughput` and the station scenarios on
# more than four ports (tests/usb/README.md) are played only when named, as
# tools/test-long.sh does.
scenarios="loop normal silent unplug stall absent noaccess success list other station station_records"
work=""
loader="" rom="" loop="" windows_loader="" windows_tool=""
while [ $# -gt 0 ]; do
  case $1 in
    --loader) loader=$2 ;;
    --rom) rom=$2 ;;
    --loop) loop=$2 ;;
    --work) work=$2 ;;
    --scenarios) scenarios=$2 ;;
    --windows-loader) windows_loader=$2 ;;
    --windows-tool) windows_tool=$2 ;;
    *) echo "run-rig: unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done
for tool in "$loader" "$rom" "$loop"; do
  [ -x "$tool" ] || { echo "run-rig: --loader, --rom and --loop must name programs (got '$tool')" >&2; exit 2; }
done
absolute() { (cd "$(dirname "$1")" && echo "$PWD/$(basename "$1")"); }
loader=$(absolute "$loader") rom=$(absolute "$rom") loop=$(absolute "$loop")
wine_prefix="" memory=512
if [ -n "$windows_loader$windows_tool" ]; then
  for tool in "$windows_loader" "$windows_tool"; do
    [ -f "$tool" ] || { echo "run-rig: --windows-loader and --windows-tool must name programs (got '$tool')" >&2; exit 2; }
  done
  windows_loader=$(absolute "$windows_loader") windows_tool=$(absolute "$windows_tool")
  # Wine's services and the program beside the scenario's own processes.
  memory=1024
fi

cache=${KL_USB_CACHE:-/var/cache/kestrumloader-usb}
mkdir -p "$cache"
[ -n "$work" ] || work=$(mktemp -d)
rm -rf "$work/out" "$work/initramfs" "$work/summary.txt" "$work/wine-prefix"
mkdir -p "$work/out" "$work/images" "$work/initramfs"
work=$(cd "$work" && pwd)

kernel=${KL_USB_KERNEL_DIR:-$("$here/fetch-kernel.sh" "$cache")}

# Fresh random images every run; sizes chosen for the protocol's edges: the
# large one fills its reports exactly, the others end in a padded report.
head -c $((4 * 1024 * 1024)) /dev/urandom > "$work/images/large.bin"
head -c $((0x12345)) /dev/urandom > "$work/images/small.bin"
head -c $((200 * 1024 + 7)) /dev/urandom > "$work/images/medium.bin"
# One image for each of four ports, each its own; and the station's one for all.
for name in port1 port2 port3 port4 station; do
  head -c $((1024 * 1024)) /dev/urandom > "$work/images/$name.bin"
done
rm -f "$work/images/large64.bin"
case " $scenarios " in
  # Sixteen units holding it, beside the sixteen device simulators' copies.
  *" memory64 "*) head -c $((64 * 1024 * 1024)) /dev/urandom > "$work/images/large64.bin"; memory=3072 ;;
esac

# No machine outlives the rig, whatever ends it.
cleanup() {
  qemu_stop || true
  [ -z "$wine_prefix" ] || rm -rf "$wine_prefix"
}
at_exit cleanup

if [ -n "$windows_loader" ]; then
  # Made here, where it takes seconds rather than minutes; the machine
  # links to it. Wine's hidraw bus starts only with the SDL bus off (Wine
  # counts a missing SDL library as a started SDL bus).
  echo "run-rig: making the Wine prefix"
  . "$here/../face_windows/wine_prefix.sh"
  wine_prefix="$work/wine-prefix"
  mkdir "$wine_prefix"
  (wine_prefix_init "$wine_prefix" &&
    wine_prefix_set 'HKLM\System\CurrentControlSet\Services\winebus' /v 'Enable SDL' /t REG_DWORD /d 0 &&
    wine_prefix_stop) || fail "no Wine prefix"
fi

cat > "$work/out/config" <<CONFIG
LOADER='$loader'
ROM='$rom'
LOOP='$loop'
IMAGES='$work/images'
SCENARIOS='$scenarios'
WINDOWS_LOADER='$windows_loader'
WINDOWS_TOOL='$windows_tool'
WINE_PREFIX='$wine_prefix'
CONFIG

root=$work/initramfs
mkdir -p "$root/bin" "$root/modules" "$root/rig"
# A controller a port: four, or as many as the scenarios with more use.
controllers=4
for name in $scenarios; do
  case $name in station16 | memory64) controllers=$((controllers > 16 ? controllers : 16)) ;; station32) controllers=32 ;; esac
done
echo "$controllers" > "$root/rig/controllers"
cp /bin/busybox "$root/bin/busybox"
cp "$kernel"/modules/* "$root/modules/"
cp "$here/guest/init" "$root/init"
cp "$here/guest/gadget.sh" "$here/guest/scenarios.sh" "$here/guest/wine.sh" "$here/guest/windows-run" "$root/rig/"
pack_initramfs "$root" "$work/initrd.gz"

accel=$("$here/choose-accel.sh" "$kernel" "$work" 2> "$work/accel.log") || {
  cat "$work/accel.log" >&2
  exit 2
}
echo "run-rig: accelerator $accel ($(cat "$work/accel.log"))" | tee "$work/summary.txt"
boot_limit=${KL_USB_BOOT_LIMIT:-60}
[ "$accel" = tcg ] || boot_limit=${KL_USB_BOOT_LIMIT:-20}

# The guest's console and what it left, after the reason the rig failed.
guest_failed() {
  local console
  console=$(tail -n 40 "$work/serial.log"; [ ! -f "$work/out/guest.log" ] || tail -n 40 "$work/out/guest.log")
  fail "$*; its console:"$'\n'"$console"
}

echo "run-rig: booting ($accel), scenarios: $scenarios"
start=$(date +%s)
qemu_boot "${KL_USB_QEMU_LIMIT:-2100}" "$work/serial.log" "$accel" "$memory" \
  "$kernel/vmlinux" "$work/initrd.gz" \
  -virtfs local,path=/,mount_tag=host0,security_model=none,readonly=on,multidevs=remap,id=host0 \
  -virtfs local,path="$work/out",mount_tag=out0,security_model=none,id=out0
qemu_await_end "$work/serial.log" "$boot_limit"
qemu_status=0
qemu_stop || qemu_status=$?
echo "run-rig: the machine ran $(( $(date +%s) - start )) s (status $qemu_status)" | tee -a "$work/summary.txt"
grep -q "rig: scenarios done" "$work/serial.log" || guest_failed "the guest did not finish"
if ! "$here/check-results.sh" "$work/out" $scenarios | tee -a "$work/summary.txt"; then
  echo "run-rig: the guest's timeline (all it left is in $work):"
  cat "$work/out/guest.log"
  exit 1
fi
