#!/usr/bin/env bash
# Makes the real host's root for the USB rig: Debian 12 from Debian's own
# packages (packages.txt) with systemd as PID 1, and the modules of the rig's
# kernel, as an ext4 disk image; beside it the modules the first boot stage
# needs to mount that disk and the rig's share. Kept in the cache folder,
# keyed by its inputs (this script, the package list, the kernel), so a
# machine builds it once; prints the folder that holds it.
#   usage: build-root.sh CACHE_DIR KERNEL_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=${1:?cache folder}
kernel=${2:?kernel folder}
# shellcheck source=tests/usb/modules.sh
. "$here/../modules.sh"
kver=$(cat "$kernel/release")
packages=$(grep -v -e '^#' -e '^$' "$here/packages.txt" | paste -sd, -)
key=$(cat "$0" "$here/../modules.sh" "$here/packages.txt" "$kernel/release" | sha256sum | cut -c1-16)
out=$cache/host-root-$key

exec 9> "$cache/.host-root.lock"
flock 9
if [ -f "$out/ready" ]; then
  echo "$out"
  exit 0
fi

scratch=$(mktemp -d "$cache/host-root.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root
mmdebstrap --variant=minbase --include="$packages" \
  --customize-hook='echo kestrum-host > "$1/etc/hostname"' \
  --customize-hook='chroot "$1" passwd -d root' \
  bookworm "$root" >&2
# The kernel's modules, from the package the rig boots, unpacked as
# fetch-kernel.sh does: the rig does not install a kernel into the root.
(cd "$scratch" && apt-get download -q -o APT::Sandbox::User=root "linux-image-$kver" >&2)
dpkg-deb --fsys-tarfile "$scratch"/linux-image-"$kver"_*.deb | tar -x -C "$root" ./lib/modules
depmod -b "$root" "$kver"
# Where the first stage mounts the rig's share.
mkdir -p "$root/rig"
copy_modules "$root" "$kver" "$scratch/out/modules" virtio_blk ext4 9p 9pnet_virtio virtio_pci
# Room for the package, its records and the journals of a long run.
# Its standard output is this script's answer: mke2fs's note of the file it
# creates goes to standard error.
mke2fs -q -t ext4 -d "$root" -L kestrum-host "$scratch/out/root.img" 2G >&2
touch "$scratch/out/ready"
rm -rf "$cache"/host-root-*
mv "$scratch/out" "$out"
echo "$out"
