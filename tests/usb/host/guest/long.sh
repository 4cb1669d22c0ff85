# The long form of the real host's scenario, sourced by scenario.sh after
# the short one, on the same boot and with its functions. The service is
# stopped when it begins. Each step leaves its files in /rig/out for
# check-host.py.

# The collector and the uploader on one host, over loopback, and the
# search, as doc/station-service.md gives them.
mkdir -p /etc/systemd/system/systemd-journal-remote.service.d
printf '[Service]\nExecStart=\nExecStart=/lib/systemd/systemd-journal-remote --listen-http=-3 --output=/var/log/journal/remote/\n' |
  tee /etc/systemd/system/systemd-journal-remote.service.d/http.conf
install -d -o systemd-journal-remote -g systemd-journal-remote /var/log/journal/remote
systemctl daemon-reload
systemctl enable --now systemd-journal-remote.socket
printf '[Upload]\nURL=http://127.0.0.1:19532\n' | tee /etc/systemd/journal-upload.conf
systemctl enable --now systemd-journal-upload.service > /out/collector_enable.log 2>&1

# node_exporter's textfile collector reads the station's metrics, set up as
# doc/station-service.md gives it; the station takes the option at its next
# start.
chgrp kestrumloader /var/lib/prometheus/node-exporter
chmod g+w /var/lib/prometheus/node-exporter
adduser prometheus kestrumloader
systemctl restart prometheus-node-exporter
sed -i -e "s|^KESTRUMLOADER_OPTIONS=.*|& --metrics /var/lib/prometheus/node-exporter/kestrumloader-station.prom|" "$SETTINGS"

# kestrumloader_holds NODE: a process of the service's user has NODE open.
kestrumloader_holds() {
  local fd
  for fd in /proc/[0-9]*/fd/*; do
    [ "$(readlink "$fd" 2>/dev/null)" = "$1" ] && [ "$(stat -c %U "${fd%/fd/*}")" = kestrumloader ] && return 0
  done
  return 1
}

# hidraw_of N: gadget N's hidraw node.
hidraw_of() {
  local port raw
  port=$(port_of "$1") || return 1
  for raw in /sys/bus/usb/devices/"$port"/"$port":1.0/*/hidraw/hidraw*; do echo "/dev/${raw##*/}"; done
}

# main_pid: the service's main process.
main_pid() { systemctl show -p MainPID --value "$SERVICE"; }
restarted() { [ "$(systemctl show -p NRestarts --value "$SERVICE")" -ge 1 ] && [ "$(systemctl is-active "$SERVICE")" = active ]; }

# --- A stop in a download: a large image, so that the download lasts
# seconds; the stop comes once the unit holds the node.
install -m 0640 -g kestrumloader /images/large.bin "$IMAGE"
systemctl start "$SERVICE"
ROM_NODE=hidg0
rom host/download large.bin
plug_at 1 $ROM_IDS
node=$(hidraw_of 1)
wait_until 60 kestrumloader_holds "$node" || log "host/download: no unit opened $node"
timed_stop stop_in_download &
stopping=$!
leaves_and_returns 1 host/download
wait "$stopping"

# --- kill -9 of the main process once a unit has its board's image; the
# board comes back still in recovery mode while systemd restarts the
# station, which must not update it again.
install -m 0640 -g kestrumloader /images/station.bin "$IMAGE"
systemctl start "$SERVICE"
rom host/killed station.bin
plug_at 1 $ROM_IDS
device_played 120
stop_device
sleep 2
unplug_at 1
main_pid > /out/killed_pid
kill -KILL "$(cat /out/killed_pid)"
log "host: killed the station's main process"
rom host/returned station.bin
plug_at 1 $ROM_IDS
wait_until 420 restarted || log "host: the station was not restarted"
systemctl show "$SERVICE" -p NRestarts -p MainPID -p ActiveState > /out/after_kill_state
sleep 20
stop_device
unplug_at 1

# --- A unit on port 2 under the restarted station; while it runs, the
# shipped rotation by the real logrotate, then an upgrade with dpkg -i.
ROM_NODE=hidg1
rom host/upgraded station.bin
plug_at 2 $ROM_IDS
device_played 120
# node_exporter serves the station's figures while the unit runs.
curl -s http://127.0.0.1:9100/metrics > /out/node_exporter.txt
logrotate -f /etc/logrotate.d/kestrumloader-station > /out/logrotate.log 2>&1
echo $? > /out/logrotate_status
log "host: rotated the log; upgrading"
(
  start=$(now_ms)
  dpkg-deb -f /rig/packages/newer/kestrumloader_*.deb Version > /out/newer_version
  dpkg -i /rig/packages/newer/kestrumloader_*.deb > /out/upgrade.log 2>&1
  echo $? > /out/upgrade_status
  echo $(($(now_ms) - start)) > /out/upgrade_ms
) &
upgrading=$!
leaves_and_returns 2 host/upgraded
wait "$upgrading"
dpkg-query -W -f='${Version}' kestrumloader > /out/version_after_upgrade
systemctl is-active "$SERVICE" > /out/active_after_upgrade

# Every unit's record: three of the short form, one each for the download,
# the kill and the upgrade.
all_logged() { [ "$(cat "$STATE"/records.jsonl* 2>/dev/null | wc -l)" -ge 6 ]; }
wait_until 300 all_logged || log "host: fewer than 6 records"
timed_stop final_stop
for file in "$STATE"/records.jsonl*; do cp "$file" "/out/long_${file##*/}"; done
journalctl -o json -u "$SERVICE" > /out/long_journal.json

# The collector's copy, searched by field.
successes=$(journalctl -q -u "$SERVICE" KESTRUMLOADER_RESULT=success -o cat | wc -l)
collected() { [ "$(journalctl -D /var/log/journal/remote -q KESTRUMLOADER_RESULT=success -o cat | wc -l)" -ge "$successes" ]; }
wait_until 120 collected || log "host: the collector lacks records"
journalctl -D /var/log/journal/remote KESTRUMLOADER_RESULT=success -o json > /out/collector.json
