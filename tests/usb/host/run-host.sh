#!/usr/bin/env bash
# Boots a real host on the rig's kernel: Debian 12 from Debian's packages
# (build-root.sh) with systemd as PID 1, udev and the journal, plus the USB
# gadget stack and the simulated ROMs. In it the package is installed and the
# station runs as its service, as a plant runs it (guest/scenario.sh); then
# check-host.py judges what the machine left.
#
#   run-host.sh --deb DEB --rom PATH --work DIR [--long]
#
# The short form is one boot of some six minutes of machine time: install,
# two ports, a failure, a stop while units pause, the exposure that
# systemd-analyze security gives. --long adds a stop in a download, a kill
# of the main process, an upgrade (to DEB as its next Debian revision) and a
# rotation while units run, the journal sent to a collector and
# node_exporter.
#
# Environment: KL_USB_CACHE, KL_USB_KERNEL_DIR, KL_USB_QEMU, KL_USB_ACCEL and
# KL_USB_BOOT_LIMIT as for run-rig.sh; KL_USB_QEMU_LIMIT, the seconds the
# machine may run (default 1500, or 3000 with --long).
# shellcheck source=tests/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../lib.sh"
usb=$(cd "$here/.." && pwd)
# shellcheck source=tests/usb/qemu.sh
. "$usb/qemu.sh"

deb="" rom="" work="" form=short
while [ $# -gt 0 ]; do
  case $1 in
    --deb) deb=$2 ;;
    --rom) rom=$2 ;;
    --work) work=$2 ;;
    --long) form=long; shift; continue ;;
    *) echo "run-host: unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done
[ -f "$deb" ] || { echo "run-host: --deb must name the package (got '$deb')" >&2; exit 2; }
[ -x "$rom" ] || { echo "run-host: --rom must name the device simulator (got '$rom')" >&2; exit 2; }
[ -n "$work" ] || work=$(mktemp -d)

cache=${KL_USB_CACHE:-/var/cache/kestrumloader-usb}
mkdir -p "$cache"
kernel=${KL_USB_KERNEL_DIR:-$("$usb/fetch-kernel.sh" "$cache")}
host_root=$("$here/build-root.sh" "$cache" "$kernel")

# The share the machine mounts at /rig: the scripts, the package, the
# device simulator and the image in; the verdicts out.
rm -rf "$work/share" "$work/initramfs" "$work/summary.txt"
mkdir -p "$work/share/out" "$work/share/packages" "$work/share/images" "$work/share/bin" "$work/initramfs/bin" "$work/initramfs/modules"
work=$(cd "$work" && pwd)
share=$work/share
cp "$here/guest/scenario.sh" "$here/guest/long.sh" "$usb/guest/gadget.sh" "$usb/guest/scenarios.sh" "$share/"
cp "$deb" "$share/packages/"
cp "$rom" "$share/bin/kl_usb_rom"
head -c $((1024 * 1024)) /dev/urandom > "$share/images/station.bin"
if [ "$form" = long ]; then
  # The upgrade's newer build: the same package with the next Debian
  # revision of its version, as a rebuild of the same source is numbered.
  dpkg-deb -R "$deb" "$work/newer"
  sed -i 's/^Version: .*/&-2/' "$work/newer/DEBIAN/control"
  mkdir "$share/packages/newer"
  dpkg-deb -b "$work/newer" "$share/packages/newer/" > /dev/null
  rm -rf "$work/newer"
  # An image whose download lasts seconds, for a stop in the middle of one.
  head -c $((16 * 1024 * 1024)) /dev/urandom > "$share/images/large.bin"
fi
echo "FORM=$form" > "$share/config"

initramfs=$work/initramfs
cp /bin/busybox "$initramfs/bin/busybox"
cp "$host_root"/modules/* "$initramfs/modules/"
cp "$here/guest/init" "$here/guest/kl-rig.service" "$initramfs/"
pack_initramfs "$initramfs" "$work/initrd.gz"

cleanup() { qemu_stop || true; }
at_exit cleanup

accel=$("$usb/choose-accel.sh" "$kernel" "$work" 2> "$work/accel.log") || {
  cat "$work/accel.log" >&2
  exit 2
}
boot_limit=${KL_USB_BOOT_LIMIT:-60}
[ "$accel" = tcg ] || boot_limit=${KL_USB_BOOT_LIMIT:-20}
limit=1500
[ "$form" = short ] || limit=3000
limit=${KL_USB_QEMU_LIMIT:-$limit}

guest_failed() {
  fail "$*; its console:"$'\n'"$(tail -n 60 "$work/serial.log")"
}

echo "run-host: booting the real host ($accel, $(cat "$work/accel.log")), the $form form" | tee "$work/summary.txt"
start=$(now_us)
# The disk is a snapshot: the cached root stays as it was built.
qemu_boot "$limit" "$work/serial.log" "$accel" 1024 "$kernel/vmlinux" "$work/initrd.gz" \
  -drive file="$host_root/root.img",format=raw,if=virtio,snapshot=on \
  -virtfs local,path="$share",mount_tag=rig0,security_model=none,id=rig0
qemu_await_end "$work/serial.log" "$boot_limit"
qemu_status=0
qemu_stop || qemu_status=$?
echo "run-host: the machine ran $((($(now_us) - start) / 1000000)) s (status $qemu_status)" | tee -a "$work/summary.txt"
[ -f "$share/out/done" ] || guest_failed "the scenario did not finish"
if ! python3 "$here/check-host.py" "$share/out" "$form" | tee -a "$work/summary.txt"; then
  echo "run-host: the guest's timeline (all it left is in $work):"
  cat "$share/out/guest.log"
  exit 1
fi
