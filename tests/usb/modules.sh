# Sourced by fetch-kernel.sh and host/build-root.sh, not run.
# copy_modules ROOT KVER OUT MODULE...: the modules that load MODULE... (and
# their dependencies), each once, from the unpacked kernel tree ROOT into
# OUT, with OUT/order listing them in the order modprobe would load them.
copy_modules() {
  local root=$1 kver=$2 out=$3 m ko
  shift 3
  mkdir -p "$out"
  for m in "$@"; do
    modprobe -d "$root" -S "$kver" --show-depends "$m"
  done | awk '$1 == "insmod" && !seen[$2]++ { print $2 }' | while read -r ko; do
    cp "$ko" "$out/"
    basename "$ko" >> "$out/order"
  done
}
