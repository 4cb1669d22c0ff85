# The USB device of the rig, built with configfs on dummy_hcd: one HID
# function whose report descriptor matches the recovery ROM's (output reports
# 1 and 2 of 1024 bytes, input report 3 of 8 bytes). Plugging binds it to the
# emulated controller; the IDs may change between plugs.

G=/sys/kernel/config/usb_gadget/kestrum
UDC_FILE=$G/UDC
# A second device on the second controller, for the scenarios with two.
G2=/sys/kernel/config/usb_gadget/second
ROM_IDS="0x15a2 0x004f"
NORMAL_IDS="0x6a7d 0x0b39"
OTHER_IDS="0x046d 0xc31c"  # a HID device the loader does not know
REPORT_DESCRIPTOR='\x06\x00\xff\x09\x01\xa1\x01\x15\x00\x26\xff\x00\x75\x08\x85\x01\x96\x00\x04\x09\x01\x91\x02\x85\x02\x96\x00\x04\x09\x02\x91\x02\x85\x03\x95\x08\x09\x03\x81\x02\xc0'

# gadget_create_at DIR SERIAL
gadget_create_at() {
  mkdir "$1" "$1/strings/0x409" "$1/configs/c.1" "$1/functions/hid.usb0"
  echo 0x0200 > "$1/bcdUSB"
  echo 0x0100 > "$1/bcdDevice"
  echo "Rig" > "$1/strings/0x409/manufacturer"
  echo "Kestrum" > "$1/strings/0x409/product"
  echo "$2" > "$1/strings/0x409/serialnumber"
  echo 100 > "$1/configs/c.1/MaxPower"
  F=$1/functions/hid.usb0
  echo 0 > "$F/protocol"
  echo 0 > "$F/subclass"
  echo 1024 > "$F/report_length"
  printf "$REPORT_DESCRIPTOR" > "$F/report_desc"
  ln -s "$F" "$1/configs/c.1/"
}

gadget_create() {
  gadget_create_at "$G" 0001
  gadget_create_at "$G2" 0002
}

# gadget_plug VENDOR PRODUCT
gadget_plug() {
  echo "$1" > "$G/idVendor"
  echo "$2" > "$G/idProduct"
  echo dummy_udc.0 > "$UDC_FILE"
  log "plugged $1:$2"
}

# second_plug VENDOR PRODUCT: the second device, on the second controller.
second_plug() {
  echo "$1" > "$G2/idVendor"
  echo "$2" > "$G2/idProduct"
  echo dummy_udc.1 > "$G2/UDC"
  log "plugged $1:$2 on the second controller"
}

second_unplug() {
  [ -n "$(cat "$G2/UDC")" ] && echo "" > "$G2/UDC"
  log "unplugged the second device"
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
