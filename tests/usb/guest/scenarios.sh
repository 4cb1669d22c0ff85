# The scenarios of the USB rig, each on its own timeline of plugs and
# unplugs. Each leaves in /out/NAME/: console (the loader's standard output),
# stderr, status (its exit status), wall_ms, and device (the summary of the
# device simulator). Names of the configuration: LOADER, ROM, LOOP, IMAGES.

# Milliseconds since boot. The hundredths get a leading 1 so that "08" is
# not read as an octal number.
now_ms() {
  read -r up _ < /proc/uptime
  echo $(( ${up%.*} * 1000 + (1${up#*.} - 100) * 10 ))
}

log() {
  echo "[$(now_ms)] $*"
}

# timed NAME LIMIT_S COMMAND...: runs the host-side program of a scenario,
# killed if it is still running after LIMIT_S seconds.
# Its output goes to the machine's memory first: a write over 9p for each
# progress dot would slow the download it is part of.
timed() {
  name=$1 limit=$2
  shift 2
  mkdir -p "/tmp/$name" "/out/$name"
  log "$name: host program starts"
  start=$(now_ms)
  timeout -s KILL "$limit" "$@" > "/tmp/$name/console" 2> "/tmp/$name/stderr"
  echo $? > "/tmp/$name/status"
  echo $(( $(now_ms) - start )) > "/tmp/$name/wall_ms"
  cp "/tmp/$name"/* "/out/$name/"
  log "$name: host program ended with $(cat "/tmp/$name/status")"
}

# run_loader NAME IMAGE LIMIT_S: the loader under test, in the host's chroot.
run_loader() {
  timed "$1" "$3" chroot /host "$LOADER" -f "$IMAGES/$2"
}

# start_device ARGS...: the device program in the background; returns once
# it has its image and waits for the gadget's node. The gadget buffers only
# a few reports, and a host write that finds them all taken fails after the
# kernel's 5 s: on a loaded host, starting the program from the 9p share and
# reading its image can take longer than that.
# ROM_NODE names the gadget's node when it is not the first gadget's.
start_device() {
  local node=${ROM_NODE:-hidg0}
  rm -f "/tmp/device.ready.$node"
  KL_USB_ROM_READY=/tmp/device.ready.$node KL_USB_ROM_NODE=/dev/$node /bin/kl_usb_rom "$@" &
  rom_pid=$!
  wait_for_file "/tmp/device.ready.$node" || log "the device program did not get ready"
}

# wait_for_file FILE: up to 60 s.
wait_for_file() {
  for _ in $(seq 1200); do
    [ -e "$1" ] && return 0
    sleep 0.05
  done
  return 1
}

# rom NAME IMAGE [FAULT...]: the recovery ROM; rom_log its summary.
rom() {
  name=$1 image=$2
  shift 2
  mkdir -p "/out/$name"
  rom_log=/out/$name/device
  rm -f "$rom_log"
  start_device rom "/images/$image" "$rom_log" "$@"
}

# listen FILE: the device in normal operation, counting what reaches it.
listen() {
  start_device listen "$1"
}

# device_played LIMIT_S: returns once the device program has played its
# part (it ends once it sent the status report; on FunctionFS it stays, with
# its summary written), or after LIMIT_S seconds.
device_played() {
  for _ in $(seq $(($1 * 10))); do
    kill -0 "$rom_pid" 2>/dev/null || return 0
    [ -e "$rom_log" ] && return 0
    sleep 0.1
  done
}

stop_device() {
  kill -TERM "$rom_pid" 2>/dev/null
  wait "$rom_pid" 2>/dev/null
}

# device_ended LIMIT_S: returns once the device program on the kernel's HID
# function has ended (it does once it sent the status report), or is stopped
# after LIMIT_S seconds. The shell waits without polling: a sleep forked
# every 0.1 s would take the single CPU from the download being timed.
device_ended() {
  local guard
  (sleep "$1"; kill "$rom_pid") 2>/dev/null &
  guard=$!
  wait "$rom_pid"
  { kill "$guard"; wait "$guard"; } 2>/dev/null
}

# The plain hidraw loop: the yardstick for the loader's throughput.
scenario_loop() {
  gadget_plug $ROM_IDS
  rom loop large.bin
  if node=$(wait_for_hidraw); then
    sleep 0.2
    timed loop 60 "/host$LOOP" "$node" "/host$IMAGES/large.bin"
  fi
  stop_device
  gadget_unplug
}

# The device arrives a few seconds after the start, takes the whole image,
# leaves, comes back (as the device in normal operation) and leaves again
# during the extraction pause. The loader confirms the update: once it waits
# for the board, the board comes back in normal operation as version 1.02,
# with a serial number of its own.
scenario_success() {
  timed success 400 chroot /host "$LOADER" -f "$IMAGES/large.bin" --confirm 60 --log /run/success-record.jsonl &
  loader_pid=$!
  sleep 4
  rom success large.bin
  gadget_plug $ROM_IDS
  device_played 60
  stop_device
  log "success: download over"
  sleep 2
  gadget_unplug
  sleep 4
  gadget_plug $NORMAL_IDS
  listen /out/success/returned
  sleep 15
  stop_device
  gadget_unplug
  wait_until 300 grep -qF "Waiting for Kestrum for 60 seconds..." /tmp/success/console ||
    log "success: the loader did not wait for the board in normal operation"
  sleep 2
  gadget_plug $NORMAL_IDS 0x0102 N0001
  wait "$loader_pid"
  cp /host/run/success-record.jsonl /out/success/record.jsonl
  gadget_unplug
}

# Three rounds of the plain loop and the loader's download of the same image,
# side by side, for a throughput figure that one slow spell of the host does
# not decide. The loader is stopped once the device has sent its status
# report: what follows the download is not timed.
scenario_throughput() {
  # `name` is the scenario's own: rom and timed set it.
  local round name
  for round in 1 2 3; do
    gadget_plug $ROM_IDS
    rom "throughput/loop$round" large.bin
    if node=$(wait_for_hidraw); then
      sleep 0.2
      timed "throughput/loop$round" 60 "/host$LOOP" "$node" "/host$IMAGES/large.bin"
    fi
    stop_device
    gadget_unplug

    gadget_plug $ROM_IDS
    rom "throughput/loader$round" large.bin
    wait_for_hidraw > /dev/null
    log "throughput/loader$round: the loader starts"
    chroot /host "$LOADER" -f "$IMAGES/large.bin" > /dev/null 2>&1 &
    loader_pid=$!
    device_ended 60
    kill "$loader_pid" 2>/dev/null
    wait "$loader_pid" 2>/dev/null
    stop_device
    gadget_unplug
  done
}

# The plain loop and the loader once each on large.bin, each under perf
# record: the machine's context switches, and the system calls of every
# process but perf and the device simulator, on CLOCK_MONOTONIC (the device
# simulator's clock). Both runs start and end alike: the shell waits for the
# device program without polling (a busybox sleep forked every 0.1 s would
# take the single CPU from the download), and the loader, which would go on
# to wait for the extraction, is stopped once the device has played its
# part. Each leaves in /out/profile/NAME/ the device's summary, the console,
# perf.data and events.txt, its events as text; check-results.sh sums them up.
scenario_profile() {
  local who node perf_pid name
  mkdir -p /out/profile /host/run/profile
  if ! chroot /host perf version > /out/profile/perf-version 2>&1; then
    log "profile: no perf in the host's files"
    return
  fi
  mount -t tracefs tracefs /host/sys/kernel/tracing || log "profile: no tracefs"
  for who in loop loader; do
    gadget_plug $ROM_IDS
    rom "profile/$who" large.bin
    if node=$(wait_for_hidraw); then
      sleep 0.2
      if [ "$who" = loop ]; then set -- "$LOOP" "$node" "$IMAGES/large.bin"; else set -- "$LOADER" -f "$IMAGES/large.bin"; fi
      log "profile/$who: starts under perf"
      chroot /host perf record -q -N -B -a -k CLOCK_MONOTONIC -e sched:sched_switch \
        -e raw_syscalls:sys_enter,raw_syscalls:sys_exit --filter "common_pid != $rom_pid" --exclude-perf \
        -o "/run/profile/$who.data" -- "$@" > "/tmp/profile-$who.console" 2>&1 &
      perf_pid=$!
      device_ended 120
      # Stopped, perf stops the program it runs.
      [ "$who" = loop ] || kill -INT "$perf_pid"
      wait "$perf_pid"
      log "profile/$who: perf ended with $?"
      cp "/tmp/profile-$who.console" "/out/profile/$who/console"
      chroot /host perf script -i "/run/profile/$who.data" -F trace:comm,pid,tid,time,event,trace \
        > "/tmp/profile-$who.events" 2> "/out/profile/$who/script.stderr"
      cp "/tmp/profile-$who.events" "/out/profile/$who/events.txt"
      cp "/host/run/profile/$who.data" "/out/profile/$who/perf.data"
      rm -f "/tmp/profile-$who.events" "/host/run/profile/$who.data"
    else
      stop_device
    fi
    gadget_unplug
  done
}

# The device in normal operation is present: nothing may be written to it.
scenario_normal() {
  gadget_plug $NORMAL_IDS
  mkdir -p /out/normal
  listen /out/normal/device
  wait_for_hidraw > /dev/null
  run_loader normal small.bin 60
  stop_device
  gadget_unplug
}

# runs a faulty ROM that is present from the start: fault_run NAME IMAGE FAULT...
fault_run() {
  gadget_plug $ROM_IDS
  rom "$@"
  wait_for_hidraw > /dev/null
  run_loader "$1" "$2" 60
  stop_device
  gadget_unplug
}

scenario_silent() { fault_run silent small.bin silent; }
scenario_unplug() { fault_run unplug medium.bin unplug-after 40 "$UDC_FILE"; }
scenario_stall() { fault_run stall medium.bin stall-after 40; }

# A ROM takes the image and never leaves; another HID device on the other
# controller is unplugged during the extraction pause. Its removal is not
# the ROM's: the update must not be reported as a success.
scenario_other() {
  second_plug $OTHER_IDS
  gadget_plug $ROM_IDS
  rom other small.bin
  wait_for_hidraw_count 2
  run_loader other small.bin 330 &
  loader_pid=$!
  device_played 60
  stop_device
  # After the 20 s wait and the second search: within the 180 s pause.
  sleep 60
  second_unplug
  wait "$loader_pid"
  gadget_unplug
}

# A ROM and a device in normal operation, each on its own controller: /l
# lists both with their ports, and opens nothing for writing.
scenario_list() {
  gadget_plug $ROM_IDS
  second_plug $NORMAL_IDS
  wait_for_hidraw_count 2
  sleep 0.2
  timed list 30 chroot /host "$LOADER" /l
  second_unplug
  gadget_unplug
}

# leaves_and_returns N NAME: once the ROM on port N has played its part,
# the timeline of `success` there: the device leaves after its status
# report, comes back in normal operation and leaves again during the pause.
# A FunctionFS device is there only while its program runs.
leaves_and_returns() {
  device_played 120
  log "$2: download over"
  sleep 2
  stop_device
  unplug_at "$1"
  sleep 4
  [ -z "$FFS" ] || listen "/out/$2/returned"
  plug_at "$1" $NORMAL_IDS
  sleep 15
  [ -z "$FFS" ] || stop_device
  unplug_at "$1"
}

# One update on port N, started with the others at /tmp/go: the ROM plugged
# and ready, the loader with /p for that port and image portN.bin, then the
# timeline of `success` on that port alone: the device leaves after its
# status report, comes back in normal operation and leaves again.
update_at() {
  local n=$1 name="$2/port$1" port json=""
  ROM_NODE=hidg$((n - 1))
  rom "$name" "port$n.bin"
  plug_at "$n" $ROM_IDS
  port=$(port_of "$n")
  # The fourth of the four writes JSON lines and a record of its run (in
  # the chroot's writable /run), checked against their schema afterwards.
  [ "$name" = four/port4 ] && json="--json --log /run/port4-record.jsonl"
  touch "/tmp/plugged.$n"
  wait_for_file /tmp/go
  # shellcheck disable=SC2086 # $json is two options or none
  timed "$name" 400 chroot /host "$LOADER" /p "$port" -f "$IMAGES/port$n.bin" $json &
  loader_pid=$!
  leaves_and_returns "$n" "$name"
  wait "$loader_pid"
  if [ -n "$json" ]; then cp /host/run/port4-record.jsonl "/out/$name/record.jsonl"; fi
}

# updates_together GROUP COUNT: updates on ports 1 to COUNT, their loaders
# started at once; GROUP/wall_ms is the time from that start to the last
# loader's end.
updates_together() {
  local group=$1 n pids="" start
  rm -f /tmp/go /tmp/plugged.*
  mkdir -p "/out/$group"
  for n in $(seq "$2"); do
    (update_at "$n" "$group") &
    pids="$pids $!"
  done
  for n in $(seq "$2"); do
    wait_for_file "/tmp/plugged.$n" || log "port $n was not plugged"
  done
  start=$(now_ms)
  touch /tmp/go
  wait $pids
  echo $(( $(now_ms) - start )) > "/out/$group/wall_ms"
  gadget_unplug
}

# One update alone, then four side by side on four ports, each with its own
# image and its real extraction pause: each ROM must receive its own image,
# and the time of the four is measured against the one.
scenario_four() {
  updates_together four/single 1
  updates_together four 4
}

# The station's JSON lines so far, in a station scenario.
STATION_OUT=/tmp/station/console

# station_port GROUP N: port N's ROMs for the station, on the timeline of
# `success` once its download is over. Port 2's first ROM unplugs itself
# after 40 data reports; once the station has its unit's verdict, a fresh
# ROM arrives there. Port 1's board is swapped for another in its pause.
# Each ROM's directory gets the time of its plug (plugged_ms, the machine's
# clock) and its port.
station_port() {
  local n=$2 name="$1/port$2" port
  ROM_NODE=$(gadget_node "$n")
  if [ "$n" = 2 ]; then
    rom "$name" station.bin unplug-after 40 "$(gadget_dir 2)/UDC"
  else
    rom "$name" station.bin
  fi
  now_ms > "/out/$name/plugged_ms"
  plug_at "$n" $ROM_IDS
  # Port 2's ROM may take its 40 reports and leave before it could be
  # looked for: the port is known from its controller.
  port=$(controller_port "$n")
  echo "$port" > "/out/$name/port"
  if [ "$n" = 2 ]; then
    # The ROM unplugs itself; the unit's verdict follows. A ROM that
    # arrives before the verdict finds the port busy and is held: the
    # operator waits for the failure to show.
    wait_until 120 station_ended_at "$port" || log "$name: no verdict for the port"
    stop_device
    log "$name: unplugged in the download"
    sleep 2
    name=$1/replug
    rom "$name" station.bin
    now_ms > "/out/$name/plugged_ms"
    plug_at "$n" $ROM_IDS
    echo "$port" > "/out/$name/port"
  fi
  leaves_and_returns "$n" "$name"
  if [ "$1" = station ] && [ "$n" = 1 ]; then swapped_in_the_pause "$port"; fi
}

# swapped_in_the_pause PORT: once port 1's own board has left in its
# unit's pause, another ROM (serial 0005) arrives there and stays through
# the unit's verdict. Plugged again after it, that board is a unit of its
# own: it takes the image, then leaves and does not come back.
swapped_in_the_pause() {
  local name=station/other
  mkdir -p "/out/$name"
  echo "$1" > "/out/$name/port"
  sleep 5
  plug_at 1 $ROM_IDS 0x0100 0005
  wait_until 400 station_ended_at "$1" || log "$name: no verdict for the port"
  unplug_at 1
  sleep 2
  rom "$name" station.bin
  now_ms > "/out/$name/plugged_ms"
  plug_at 1 $ROM_IDS 0x0100 0005
  device_played 120
  stop_device
  sleep 2
  unplug_at 1
}

# station_ended_at PORT: the station's output has a unit's end at PORT.
station_ended_at() {
  grep '"event":"unit_end"' "$STATION_OUT" | grep -q "\"port\":\"$1\""
}

# wait_until LIMIT_S COMMAND...: true once COMMAND is, false after LIMIT_S.
wait_until() {
  local tries=$(($1 * 10))
  shift
  for _ in $(seq "$tries"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# program_memory: the sum of the Pss of all the program's processes (KiB),
# and their number.
program_memory() {
  local pid files="" count=0
  for pid in $(pidof kestrumloader); do
    files="$files /proc/$pid/smaps_rollup"
    count=$((count + 1))
  done
  # shellcheck disable=SC2086 # $files is a list
  echo "$(cat $files 2>/dev/null | awk '$1 == "Pss:" { s += $2 } END { print s + 0 }') $count"
}

# station_cpu PID: a line a second while the station runs: the machine's
# clock (ms), the station's own processor time in clock ticks (its threads,
# not its units), how many units have begun their extraction pause and
# ended it, from its output so far, the memory of all the program's
# processes (the sum of their Pss, KiB) and their number, the processor
# time of the units that have ended (ticks), and the machine's busy and
# total ticks (/proc/stat).
station_cpu() {
  local stat=/proc/$1/stat line own machine
  while read -r line < "$stat"; do
    # shellcheck disable=SC2086 # the fields of stat, by number
    set -- $line
    own="$((${14} + ${15})) $(grep -c '"event":"pause"' "$STATION_OUT")"
    own="$own $(grep -c '"which":"final"' "$STATION_OUT") $(program_memory) $((${16} + ${17}))"
    machine=$(awk '$1 == "cpu" { print $2 + $3 + $4 + $7 + $8 + $9, $2 + $3 + $4 + $5 + $6 + $7 + $8 + $9; exit }' /proc/stat)
    echo "$(now_ms) $own $machine"
    sleep 1
  done 2>/dev/null
}

# station_run GROUP PORTS GAP_S LIMIT_S: the station serves every port
# until each port's units have ended: a ROM on each port, plugged GAP_S
# apart, port 2's unplugged in its download and plugged again as a fresh
# ROM; in `station`, port 1's board swapped for another in its pause. One
# image for all; the station writes JSON lines and a record per unit (in the
# chroot's writable /run); it is killed after LIMIT_S.
station_run() {
  local group=$1 count=$2 gap=$3 dir=/tmp/$1 n start pid guard sampler ports="" units
  STATION_OUT=$dir/console
  units=$((count == 1 ? 1 : count + 1))
  [ "$group" != station ] || units=$((units + 1))
  mkdir -p "$dir" "/out/$group"
  log "$group: starts"
  start=$(now_ms)
  chroot /host "$LOADER" /w /f "$IMAGES/station.bin" --units "$units" --json --log "/run/$group-record.jsonl" \
    > "$STATION_OUT" 2> "$dir/stderr" &
  pid=$!
  (sleep "$4"; kill -KILL "$pid") 2>/dev/null &
  guard=$!
  station_cpu "$pid" > "$dir/cpu" &
  sampler=$!
  for n in $(seq "$count"); do
    (sleep $(((n - 1) * gap)); station_port "$group" "$n") &
    ports="$ports $!"
  done
  wait "$pid"
  echo $? > "$dir/status"
  echo $(( $(now_ms) - start )) > "$dir/wall_ms"
  echo "$start" > "$dir/start_ms"
  log "$group: ended with $(cat "$dir/status")"
  { kill "$guard"; wait "$guard" "$sampler"; } 2>/dev/null
  wait $ports
  cp "$dir"/* "/out/$group/"
  cp "/host/run/$group-record.jsonl" "/out/$group/record.jsonl"
  gadget_unplug
}

scenario_station() { station_run station 4 5 480; }

# The same on 16 and 32 ports, beyond the kernel's four HID functions: the
# devices play theirs over FunctionFS. ROMs arrive 2 s apart; the last one
# on 32 ports some 62 s after the first. station1 and station4 are for the
# figures only (tools/bench-scale.sh).
# The ROMs answer at once, as real ones with processors of their own do,
# however busy the units keep the machine.
many_ports() {
  FFS=1
  ffs_create "$2"
  export KL_USB_ROM_REALTIME=1
  station_run "$1" "$2" 2 "$3"
  unset KL_USB_ROM_REALTIME
  FFS=""
}
# memory64 (only when named, for the figures): the station on 16 ports
# with a 64 MiB image; the ROMs, plugged 0.5 s apart, stop reading after 20
# data reports, so that every unit holds its image at once and then fails
# on the kernel's write limit. Only the memory of the program's processes
# is looked at (station_cpu, in cpu).
scenario_memory64() {
  local dir=/tmp/memory64 n pid guard sampler ports=""
  FFS=1
  ffs_create 16
  STATION_OUT=$dir/console
  mkdir -p "$dir" /out/memory64
  chroot /host "$LOADER" /w /f "$IMAGES/large64.bin" --units 16 --json > "$STATION_OUT" 2> "$dir/stderr" &
  pid=$!
  (sleep 600; kill -KILL "$pid") 2>/dev/null &
  guard=$!
  station_cpu "$pid" > "$dir/cpu" &
  sampler=$!
  for n in $(seq 16); do
    (
      sleep "$((n / 2)).$((n % 2 * 5))"
      ROM_NODE=$(gadget_node "$n")
      rom "memory64/port$n" large64.bin stall-after 20
      plug_at "$n" $ROM_IDS
      wait_until 600 test -e "$dir/status"
      stop_device
    ) &
    ports="$ports $!"
  done
  wait "$pid"
  echo $? > "$dir/status"
  { kill "$guard"; wait "$guard" "$sampler"; } 2>/dev/null
  wait $ports
  cp "$dir"/* /out/memory64/
  FFS=""
}

scenario_station1() { many_ports station1 1 420; }
scenario_station4() { many_ports station4 4 420; }
scenario_station16() { many_ports station16 16 900; }
scenario_station32() { many_ports station32 32 1200; }

# The station_records scenario's folders: what it leaves, and its
# timeline's marks in the machine's memory.
RECORDS_OUT=/out/station_records
RECORDS_TMP=/tmp/station_records
# The log's own small file system, filled and freed while units run.
RECORDS_FS=/host/run/records

# controller_port N: the port a device on controller N takes, known before
# any plug: the first port of that controller's root hub.
controller_port() {
  local hub
  for hub in /sys/devices/platform/dummy_hcd.$(($1 - 1))/usb*; do
    echo "$(cat "$hub/busnum")-1"
  done
}

# records_station NAME: the station of station_records in the background
# (its pid in station_pid), the same command each time; its output in
# RECORDS_TMP/NAME. It serves four ports: the second station holds the
# first one's two for as long as their boards may be extracting, so its own
# boards come at the other two.
records_station() {
  local n served=""
  for n in 1 2 3 4; do served="$served /p $(controller_port "$n")"; done
  mkdir -p "$RECORDS_TMP/$1"
  log "station_records: station $1 starts"
  # shellcheck disable=SC2086 # $served is options
  chroot /host "$LOADER" /w $served /f "$IMAGES/station.bin" \
    --json --log /run/records/station.jsonl --state /run/station-state \
    > "$RECORDS_TMP/$1/console" 2> "$RECORDS_TMP/$1/stderr" &
  station_pid=$!
}

# events_seen NAME EVENT N...: station NAME has written an EVENT at the
# port of each controller N.
events_seen() {
  local name=$1 event=$2 n
  shift 2
  for n in "$@"; do
    grep "\"event\":\"$event\"" "$RECORDS_TMP/$name/console" 2>/dev/null |
      grep -qF "\"port\":\"$(controller_port "$n")\"" || return 1
  done
}

# records_first_board N: a board on port N updated by the first station,
# which is killed in its pause. The board leaves after its status report
# and comes back still in recovery mode, as the second search allows:
# what a station that knew nothing of its predecessor would update again.
# The device that came back counts what reaches it, and stays until the
# second station has had a few seconds to see it.
records_first_board() {
  local name=station_records/first$1
  ROM_NODE=hidg$(($1 - 1))
  rom "$name" station.bin
  plug_at "$1" $ROM_IDS
  port_of "$1" > "/out/$name/port"
  device_played 120
  stop_device
  log "$name: download over"
  sleep 2
  unplug_at "$1"
  sleep 4
  plug_at "$1" $ROM_IDS
  listen "/out/$name/returned"
  sleep 15
  wait_for_file "$RECORDS_TMP/restarted" || log "$name: the second station did not start"
  sleep 5
  stop_device
  unplug_at "$1"
}

# records_second_board N DELAY_S: a fresh board on port N for the second
# station, DELAY_S after its start, on the timeline of success.
records_second_board() {
  local name=station_records/second$1
  sleep "$2"
  ROM_NODE=hidg$(($1 - 1))
  rom "$name" station.bin
  plug_at "$1" $ROM_IDS
  port_of "$1" > "/out/$name/port"
  leaves_and_returns "$1" "$name"
}

# log_has_records COUNT: the log (after its rename) has COUNT lines.
log_has_records() {
  local count
  count=$(grep -c . "$RECORDS_FS/station.jsonl" 2>/dev/null)
  [ "${count:-0}" -ge "$1" ]
}

# Three faults against one log (tests/usb/README.md): the first station is
# killed while its two units pause, and started again while their boards
# are still extracting and present in recovery mode;
# between its units and the second station's the log is renamed away; while
# the second station's units pause the log's file system is filled, and
# freed once their records have waited. The second station is then stopped,
# and no process of the program may be left.
scenario_station_records() {
  local boards="" n first_status guard start
  mkdir -p "$RECORDS_OUT" "$RECORDS_TMP" "$RECORDS_FS"
  rm -rf /host/run/station-state && mkdir /host/run/station-state
  mount -t tmpfs -o size=64k tmpfs "$RECORDS_FS"
  start=$(now_ms)
  records_station first
  for n in 1 2; do
    records_first_board "$n" &
    boards="$boards $!"
  done
  wait_until 240 events_seen first pause 1 2 || log "station_records: the first units did not pause"
  kill -KILL "$station_pid"
  wait "$station_pid"
  first_status=$?
  log "station_records: the first station killed ($first_status)"
  records_station second
  wait_until 120 grep -q '"event":"station_start"' "$RECORDS_TMP/second/console" 2>/dev/null ||
    log "station_records: the second station did not start"
  touch "$RECORDS_TMP/restarted"
  for n in 3 4; do
    records_second_board "$n" $(((n - 3) * 10)) &
    boards="$boards $!"
  done
  wait_until 120 events_seen second unit_start 3 4 || log "station_records: the second units did not start"
  mv "$RECORDS_FS/station.jsonl" "$RECORDS_FS/station.jsonl.1"
  log "station_records: the log renamed"
  wait_until 240 events_seen second pause 3 4 || log "station_records: the second units did not pause"
  dd if=/dev/zero of="$RECORDS_FS/filler" bs=4k 2>/dev/null
  log "station_records: the log's file system full"
  wait_until 300 events_seen second unit_end 3 4 || log "station_records: the second units did not end"
  # Two of the station's retries, 5 s apart, meet the full file system.
  sleep 12
  cat "$RECORDS_FS/station.jsonl" > "$RECORDS_OUT/before_free.jsonl" 2>/dev/null
  rm "$RECORDS_FS/filler"
  log "station_records: the log's file system freed"
  wait_until 30 log_has_records 2 || log "station_records: the waiting records did not reach the log"
  # Its units have ended, so the first SIGTERM ends it; a second one, were
  # any unit left, ends that unit's wait rather than the scenario's.
  kill -TERM "$station_pid"
  (sleep 30; kill -TERM "$station_pid"; sleep 60; kill -KILL "$station_pid") 2>/dev/null &
  guard=$!
  wait "$station_pid"
  echo $? > "$RECORDS_TMP/second/status"
  { kill "$guard"; wait "$guard"; } 2>/dev/null
  wait $boards
  echo $(( $(now_ms) - start )) > "$RECORDS_OUT/wall_ms"
  log "station_records: the second station ended with $(cat "$RECORDS_TMP/second/status")"
  # Any process of the program still there is named, then ended so that it
  # cannot disturb the scenarios after this one.
  ps -o pid,comm,args | awk '$2 == "kestrumloader"' > "$RECORDS_OUT/left"
  awk '{ print $1 }' "$RECORDS_OUT/left" | xargs -r kill -KILL
  cp -r "$RECORDS_TMP/first" "$RECORDS_TMP/second" "$RECORDS_OUT/"
  echo "$first_status" > "$RECORDS_OUT/first/status"
  cp "$RECORDS_FS/station.jsonl.1" "$RECORDS_OUT/renamed.jsonl"
  cp "$RECORDS_FS/station.jsonl" "$RECORDS_OUT/new.jsonl"
  umount "$RECORDS_FS"
  gadget_unplug
}

scenario_absent() {
  run_loader absent small.bin 90
}

# The ROM is present, but its node is root's (no udev here to hand it to the
# user): the loader, run as nobody, searches the whole 30 s and says which
# node it was refused. It runs from the machine's /run, which user nobody can
# reach whatever the permissions of the host's build and work folders.
scenario_noaccess() {
  gadget_plug $ROM_IDS
  rom noaccess small.bin
  wait_for_hidraw > /out/noaccess/node
  mkdir -p /host/run/noaccess
  cp "/host$LOADER" /host/run/noaccess/kestrumloader
  cp /images/small.bin /host/run/noaccess/
  chmod -R a+rX /host/run/noaccess
  # By its full path: the machine's busybox would run its own setpriv,
  # which cannot change the user.
  timed noaccess 90 chroot /host /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups \
    /run/noaccess/kestrumloader -f /run/noaccess/small.bin
  stop_device
  gadget_unplug
}

run_scenarios() {
  gadget_create
  for name in "$@"; do
    log "scenario $name"
    "scenario_$name"
    log "scenario $name over"
  done
}
