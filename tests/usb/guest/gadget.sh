# The USB device of the rig, built with configfs on dummy_hcd: one HID
# function whose report descriptor matches the recovery ROM's (output reports
# 1 and 2 of 1024 bytes, input report 3 of 8 bytes). Plugging binds it to the
# emulated controller; the IDs may change between plugs.

G=/sys/kernel/config/usb_gadget/kestrum
UDC_FILE=$G/UDC
# A second device on the second controller, for the scenarios with two; a
# third and a fourth for the one with four. Each gadget's node is /dev/hidgN,
# N in the order they were created.
G2=/sys/kernel/config/usb_gadget/second
G3=/sys/kernel/config/usb_gadget/third
G4=/sys/kernel/config/usb_gadget/fourth
ROM_IDS="0x15a2 0x004f"
NORMAL_IDS="0x6a7d 0x0b39"
OTHER_IDS="0x046d 0xc31c"  # a HID device the loader does not know
REPORT_DESCRIPTOR='\x06\x00\xff\x09\x01\xa1\x01\x15\x00\x26\xff\x00\x75\x08\x85\x01\x96\x00\x04\x09\x01\x91\x02\x85\x02\x96\x00\x04\x09\x02\x91\x02\x85\x03\x95\x08\x09\x03\x81\x02\xc0'

# gadget_device_at DIR SERIAL: a gadget's device and its one configuration.
gadget_device_at() {
  mkdir "$1" "$1/strings/0x409" "$1/configs/c.1"
  echo 0x0200 > "$1/bcdUSB"
  echo 0x0100 > "$1/bcdDevice"
  echo "Rig" > "$1/strings/0x409/manufacturer"
  echo "Kestrum" > "$1/strings/0x409/product"
  echo "$2" > "$1/strings/0x409/serialnumber"
  echo 100 > "$1/configs/c.1/MaxPower"
}

# gadget_create_at DIR SERIAL
gadget_create_at() {
  gadget_device_at "$1" "$2"
  F=$1/functions/hid.usb0
  mkdir "$F"
  echo 0 > "$F/protocol"
  echo 0 > "$F/subclass"
  echo 1024 > "$F/report_length"
  printf "$REPORT_DESCRIPTOR" > "$F/report_desc"
  ln -s "$F" "$1/configs/c.1/"
}

gadget_create() {
  gadget_create_at "$G" 0001
  gadget_create_at "$G2" 0002
  gadget_create_at "$G3" 0003
  gadget_create_at "$G4" 0004
}

# Past four ports the kernel's HID function has no instance left: gadgets
# whose HID interface the device simulator plays over FunctionFS, one for
# each controller, gadget N's function mounted at /dev/ffs-N. Such a gadget
# can be plugged only while its simulator runs, and leaves when it ends.
# With FFS set, the functions below take gadget N to be the FunctionFS one;
# unset (the real host sources these files too) it is the kernel's HID one.
FFS=${FFS:-}
FFS_GADGETS=/sys/kernel/config/usb_gadget/ffs

# ffs_create COUNT: gadgets 1 to COUNT, those not made yet.
ffs_create() {
  local n dir
  for n in $(seq "$1"); do
    dir=$FFS_GADGETS$n
    [ -d "$dir" ] && continue
    gadget_device_at "$dir" "$(printf %04d "$n")"
    mkdir "$dir/functions/ffs.port$n" "/dev/ffs-$n"
    mount -t functionfs "port$n" "/dev/ffs-$n"
    ln -s "$dir/functions/ffs.port$n" "$dir/configs/c.1/"
  done
}

# gadget_node N: what the device simulator of gadget N opens, under /dev.
gadget_node() {
  if [ -n "$FFS" ]; then echo "ffs-$1"; else echo "hidg$(($1 - 1))"; fi
}

# plug_at N VENDOR PRODUCT [BCD_DEVICE SERIAL]: gadget N on controller N,
# as bcdDevice 0x0100 with serial N in four digits unless told otherwise:
# another board, or the board in normal operation with its own version.
plug_at() {
  local dir serial=${5:-$(printf %04d "$1")}
  dir=$(gadget_dir "$1")
  echo "$2" > "$dir/idVendor"
  echo "$3" > "$dir/idProduct"
  echo "${4:-0x0100}" > "$dir/bcdDevice"
  echo "$serial" > "$dir/strings/0x409/serialnumber"
  echo "dummy_udc.$(($1 - 1))" > "$dir/UDC"
  log "plugged $2:$3 ${4:-0x0100} serial $serial on controller $1"
}

unplug_at() {
  local dir
  dir=$(gadget_dir "$1")
  [ -n "$(cat "$dir/UDC")" ] && echo "" > "$dir/UDC"
  log "unplugged the device on controller $1"
}

gadget_dir() {
  [ -z "$FFS" ] || { echo "$FFS_GADGETS$1"; return; }
  case $1 in
    1) echo "$G" ;;
    2) echo "$G2" ;;
    3) echo "$G3" ;;
    4) echo "$G4" ;;
  esac
}

# gadget_plug VENDOR PRODUCT
gadget_plug() { plug_at 1 "$@"; }

# second_plug VENDOR PRODUCT: the second device, on the second controller.
second_plug() { plug_at 2 "$@"; }
second_unplug() { unplug_at 2; }

# port_of N: the USB port (sysfs name) of gadget N once the host side has
# its hidraw node; known by the serial number gadget_create gave it.
port_of() {
  local serial
  serial=$(printf %04d "$1")
  for _ in $(seq 200); do
    for dev in /sys/bus/usb/devices/*; do
      [ "$(cat "$dev/serial" 2>/dev/null)" = "$serial" ] || continue
      for raw in "$dev/${dev##*/}:1.0"/*/hidraw/hidraw*; do
        [ -e "/dev/${raw##*/}" ] && echo "${dev##*/}" && return 0
      done
    done
    sleep 0.05
  done
  log "gadget $1 has no port with a hidraw node" >&2
  return 1
}

# wait_for_hidraw_count N: returns once N hidraw nodes exist.
wait_for_hidraw_count() {
  for _ in $(seq 100); do
    [ "$(ls /dev | grep -c '^hidraw')" -ge "$1" ] && return 0
    sleep 0.05
  done
  log "fewer than $1 hidraw nodes"
  return 1
}

# Returns once the host side has let go of the device, so that the next
# scenario cannot meet its stale hidraw node.
gadget_unplug() {
  [ -n "$(cat "$UDC_FILE")" ] && echo "" > "$UDC_FILE"
  for _ in $(seq 100); do
    [ -z "$(ls /sys/class/hidraw)" ] && break
    sleep 0.05
  done
  log "unplugged"
}

# The host side is ready once a hidraw node exists; prints its path.
wait_for_hidraw() {
  for _ in $(seq 100); do
    for node in /sys/class/hidraw/*; do
      [ -e "$node" ] && [ -e "/dev/${node##*/}" ] && echo "/dev/${node##*/}" && return 0
    done
    sleep 0.05
  done
  log "no hidraw node" >&2
  return 1
}
