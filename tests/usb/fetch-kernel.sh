#!/usr/bin/env bash
# Prepares Debian's packaged kernel for the USB rig without installing it:
# the decompressed ELF (QEMU boots it directly, faster than the bzImage) and
# the modules the guest loads, in load order. Prints the folder that holds
# them. Kept in the cache folder, keyed by the kernel's ABI name, so later
# runs on this machine skip the download; a newer kernel replaces it.
#   usage: fetch-kernel.sh CACHE_DIR
set -euo pipefail
cache=${1:?cache folder}
# shellcheck source=tests/usb/modules.sh
. "$(dirname "$0")/modules.sh"

# The packages the guest needs as modules (their dependencies follow).
wanted_modules=(dummy_hcd libcomposite usb_f_hid usb_f_fs usbhid hid_generic 9p 9pnet_virtio virtio_pci)

image_package() {
  apt-cache depends linux-image-amd64 2>/dev/null | awk '$1 == "Depends:" && $2 ~ /^linux-image-[0-9]/ { print $2; exit }'
}
# Rigs that start together fetch once.
mkdir -p "$cache"
exec 9> "$cache/.lock"
flock 9

pkg=$(image_package)
if [ -z "$pkg" ]; then
  apt-get update -qq >&2
  pkg=$(image_package)
fi
[ -n "$pkg" ] || { echo "fetch-kernel: no linux-image package found" >&2; exit 1; }
kver=${pkg#linux-image-}
out=$cache/kernel-$kver
# A folder made for other modules is made again.
if [ "$(cat "$out/ready" 2>/dev/null)" = "${wanted_modules[*]}" ]; then
  echo "$out"
  exit 0
fi

scratch=$(mktemp -d "$cache/fetch.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
(cd "$scratch" && apt-get download -q -o APT::Sandbox::User=root "$pkg" >&2)
dpkg-deb -x "$scratch"/"$pkg"_*.deb "$scratch/root"
depmod -b "$scratch/root" "$kver"

vmlinuz=$scratch/root/boot/vmlinuz-$kver
offset=$(LC_ALL=C grep -obUaP '\xfd7zXZ\x00' "$vmlinuz" | awk -F: 'NR == 1 { print $1 }')
[ -n "$offset" ] || { echo "fetch-kernel: no xz stream in $vmlinuz" >&2; exit 1; }
mkdir -p "$scratch/out/modules"
tail -c +"$((offset + 1))" "$vmlinuz" > "$scratch/vmlinux.xz"
xz -dc --single-stream "$scratch/vmlinux.xz" > "$scratch/out/vmlinux"

copy_modules "$scratch/root" "$kver" "$scratch/out/modules" "${wanted_modules[@]}"

echo "$kver" > "$scratch/out/release"
echo "${wanted_modules[*]}" > "$scratch/out/ready"
rm -rf "$out" "$cache"/kernel-*
mv "$scratch/out" "$out"
echo "$out"
