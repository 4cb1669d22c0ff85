# The real host's scenario, run by kl-rig.service once the system is up. It
# does what doc/station-service.md tells a plant to do: installs the package
# offline, sets the image and the ports, enables the service; then ROMs
# arrive and the service is stopped while its units pause; last the
# exposure that systemd-analyze security gives. The long form (FORM=long in
# /rig/config) goes on with a stop in a download, a kill of the main
# process, a rotation and an upgrade while units run, the journal sent to a
# collector and node_exporter. Everything it saw goes to /rig/out, which
# check-host.py judges; /rig/out/done marks its end.
set -u
. /rig/config
ln -s /rig/out /out
ln -s /rig/images /images
exec > /out/guest.log 2>&1
cp /rig/bin/kl_usb_rom /usr/bin/kl_usb_rom
. /rig/gadget.sh
. /rig/scenarios.sh

SERVICE=kestrumloader-station
STATE=/var/lib/kestrumloader-station
IMAGE=$STATE/firmware.sb
SETTINGS=/etc/default/kestrumloader-station

log "host: the scenario starts ($FORM)"
systemctl is-system-running --wait > /out/system_state
systemd-analyze time > /out/boot_time 2>&1

modprobe dummy_hcd num=4 && modprobe usb_f_hid || log "host: no USB gadget stack"
gadget_create

# usb_port N: the port (sysfs name) of controller N's high-speed root hub,
# where its gadget appears; known before anything is plugged, for the
# settings.
usb_port() {
  local hub
  for hub in /sys/devices/platform/dummy_hcd.$(($1 - 1))/usb*; do
    [ "$(cat "$hub/speed")" = 480 ] && echo "${hub##*/usb}-1" && return 0
  done
  return 1
}

# node_access NAME N: once udev is done, the owner, group and mode of
# gadget N's hidraw node, to NAME/node.
node_access() {
  local port raw
  port=$(port_of "$2") || return
  udevadm settle
  for raw in /sys/bus/usb/devices/"$port"/"$port":1.0/*/hidraw/hidraw*; do
    stat -c '%U:%G %a' "/dev/${raw##*/}" > "/out/$1/node"
  done
}

# record_in_journal PORT: a record of a unit at PORT is in the journal.
record_in_journal() {
  journalctl -q -u "$SERVICE" KESTRUMLOADER_PORT="$1" -o cat | grep -q .
}

# host_port N [FAULT...]: a ROM on port N, which plays the timeline of
# `success` once it took the image; with a fault, it fails its unit and a
# fresh ROM follows there once the unit's record is in the journal.
host_port() {
  local n=$1 name=host/port$1 port
  shift
  ROM_NODE=hidg$((n - 1))
  rom "$name" station.bin "$@"
  now_ms > "/out/$name/plugged_ms"
  plug_at "$n" $ROM_IDS
  port=$(usb_port "$n")
  echo "$port" > "/out/$name/port"
  # A ROM with a fault may be gone before its node is looked at.
  if [ $# -eq 0 ]; then
    node_access "$name" "$n"
  else
    wait_until 120 record_in_journal "$port" || log "$name: no record in the journal"
    stop_device
    log "$name: unplugged in the download"
    sleep 2
    name=host/replug
    rom "$name" station.bin
    plug_at "$n" $ROM_IDS
    node_access "$name" "$n"
  fi
  leaves_and_returns "$n" "$name"
}

# timed_stop NAME: systemctl stop, its time and the service's state after
# it to NAME_*.
timed_stop() {
  local start
  date -u +%Y-%m-%dT%H:%M:%S.%NZ > "/out/$1_at"
  start=$(now_ms)
  systemctl stop "$SERVICE"
  echo $(($(now_ms) - start)) > "/out/$1_ms"
  systemctl show "$SERVICE" -p Result -p ExecMainStatus -p ActiveState > "/out/$1_state"
  pgrep -a -u kestrumloader > "/out/$1_left" || true
  log "host: $1 took $(cat "/out/$1_ms") ms"
}

# --- Installing, as doc/station-service.md says.
ports="$(usb_port 1) $(usb_port 2)"
log "host: installing the package; ports $ports"
(cd /rig/packages && apt install -y ./kestrumloader_*.deb) > /out/install.log 2>&1
echo $? > /out/install_status
install -d -m 0750 -o kestrumloader -g kestrumloader "$STATE"
install -m 0640 -g kestrumloader /images/station.bin "$IMAGE"
sed -i -e "s|^KESTRUMLOADER_IMAGE=.*|KESTRUMLOADER_IMAGE=$IMAGE|" \
  -e "s|^KESTRUMLOADER_OPTIONS=.*|KESTRUMLOADER_OPTIONS=/p ${ports% *} /p ${ports#* }|" "$SETTINGS"
systemctl enable --now "$SERVICE" > /out/enable.log 2>&1
systemctl is-active "$SERVICE" > /out/active_after_enable

# --- Two ports: a success on the first; a failure, then a success, on the
# second. Then a stop while both successes pause.
log "host: ROMs arrive"
host_port 1 &
first=$!
sleep 5
host_port 2 unplug-after 40 "$G2/UDC"
wait "$first"
log "host: both units pause; stopping the service"
timed_stop stop_in_pause
cp "$STATE/records.jsonl" /out/records.jsonl
journalctl -o json -u "$SERVICE" > /out/journal.json
systemd-analyze security "$SERVICE" > /out/security.txt 2>&1

[ "$FORM" = short ] || . /rig/long.sh
log "host: the scenario ends"
touch /out/done
