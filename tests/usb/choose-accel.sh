#!/usr/bin/env bash
# Chooses the rig's accelerator: prints kvm or tcg, and one line of why on
# standard error. KVM only once a machine has been seen to boot with it: on
# some hosts /dev/kvm is writable but the processor has no virtualisation,
# and every guest dies at once ("KVM internal error") while QEMU waits on.
#   choose-accel.sh KERNEL_DIR WORK_DIR
# KL_USB_ACCEL=kvm|tcg   takes that one, no probe (anything else: status 2)
# KL_USB_KVM_DEVICE      the KVM device (default /dev/kvm)
# KL_USB_QEMU            the QEMU program (default qemu-system-x86_64)
# KL_USB_PROBE_LIMIT     seconds the probe machine has to say it is alive (20)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
kernel=${1:?kernel folder}
work=${2:?work folder}

choose() {
  echo "$1"
  echo "$2" >&2
  exit 0
}

case ${KL_USB_ACCEL:-} in
  kvm | tcg) choose "$KL_USB_ACCEL" "set by KL_USB_ACCEL" ;;
  "") ;;
  *) echo "choose-accel: KL_USB_ACCEL must be kvm or tcg, not '$KL_USB_ACCEL'" >&2; exit 2 ;;
esac
device=${KL_USB_KVM_DEVICE:-/dev/kvm}
[ -e "$device" ] || choose tcg "no $device"
[ -w "$device" ] || choose tcg "$device not writable"

# A machine that says it is alive first thing and powers off.
# shellcheck source=tests/usb/qemu.sh
. "$here/qemu.sh"
probe=$work/kvm-probe
rm -rf "$probe"
mkdir -p "$probe/root/bin"
cp /bin/busybox "$probe/root/bin/busybox"
sign="kvm-probe: alive"
printf '#!/bin/busybox sh\n/bin/busybox echo "%s"\n/bin/busybox poweroff -f\n' "$sign" > "$probe/root/init"
chmod +x "$probe/root/init"
pack_initramfs "$probe/root" "$probe/initrd.gz"

limit=${KL_USB_PROBE_LIMIT:-20}
trap 'qemu_stop || true' EXIT
start=$(now_us)
# QEMU's own limit later than the watch's, so that a silent machine is
# reported as one rather than as QEMU's end.
qemu_boot $((limit + 10)) "$probe/console.log" kvm 128 "$kernel/vmlinux" "$probe/initrd.gz"
outcome=0
qemu_watch "$probe/console.log" "$sign" "$limit" 0.2 || outcome=$?
tenths=$((($(now_us) - start) / 100000))
case $outcome in
  0) choose kvm "probe booted in $((tenths / 10)).$((tenths % 10)) s" ;;
  1) choose tcg "KVM probe failed: $qemu_fatal" ;;
  2) choose tcg "KVM probe failed: no sign of life within $limit s" ;;
  *)
    status=0
    qemu_stop || status=$?
    choose tcg "KVM probe failed: QEMU ended with status $status and no sign of life"
    ;;
esac
