#!/usr/bin/env bash
# Judges the scenarios the rig's guest played: the loader's console output,
# its exit status and what the device received. Prints one line a scenario
# with its wall time, then the throughput figure; fails if any check fails.
#   check-results.sh OUT_DIR SCENARIO...
set -uo pipefail
out=$1
here=$(cd "$(dirname "$0")" && pwd)
shift

# Exit statuses the loader documents.
readonly EXIT_SUCCESS=0 EXIT_NOT_FOUND=6 EXIT_NOT_IN_RECOVERY=7 EXIT_NOT_BACK=9 EXIT_EXTRACTION_FAILED=10
readonly EXIT_ACCESS_DENIED=11
readonly EXIT_TRANSFER_INCOMPLETE=13 EXIT_DEVICE_TIMEOUT=15 EXIT_TRANSFER_ERROR=17
readonly EXIT_UNIT_FAILED=18
readonly KILLED_BY_TIMEOUT=137

problems=()
remarks=()  # what a passing scenario has to say beside its verdict
dir=""
who=""  # which of a scenario's runs a problem is about, where it has several

problem() { problems+=("${who:+$who: }$*"); }
value() { sed -n "s/^$2=//p" "$dir/$1" 2>/dev/null | head -n1; }
console_has() {
  grep -qF -- "$1" "$dir/console" 2>/dev/null || problem "console lacks \"$1\""
}
# Each text appears, and after the one before it.
console_in_order() {
  local rest text
  rest=$(cat "$dir/console" 2>/dev/null)
  for text in "$@"; do
    case $rest in
      *"$text"*) rest=${rest#*"$text"} ;;
      *) problem "console lacks \"$text\" (after the texts before it)"; return ;;
    esac
  done
}
stderr_has() {
  grep -qF -- "$1" "$dir/stderr" 2>/dev/null || problem "stderr lacks \"$1\""
}
console_lacks() {
  ! grep -qF -- "$1" "$dir/console" 2>/dev/null || problem "console has \"$1\""
}
status_is() {
  local got
  got=$(cat "$dir/status" 2>/dev/null)
  [ "$got" = "$1" ] || problem "exit status ${got:-none}, expected $1"
}
status_failed_without_hang() {
  local got
  got=$(cat "$dir/status" 2>/dev/null)
  case $got in
    0|"") problem "exit status ${got:-none}, expected a failure" ;;
    $KILLED_BY_TIMEOUT) problem "hung: killed at the time limit" ;;
  esac
}
# The download's code in the console and the exit status tell the same story.
download_error_matches_status() {
  local code expected got
  code=$(grep -o "Error(-\?[0-9]*) during download\." "$dir/console" 2>/dev/null | grep -o -- "-\?[0-9]*")
  got=$(cat "$dir/status" 2>/dev/null)
  case $code in
    "") problem "console lacks the download error message"; return ;;
    -13) expected=$EXIT_TRANSFER_INCOMPLETE ;;
    258) expected=$EXIT_DEVICE_TIMEOUT ;;
    *) expected=$EXIT_TRANSFER_ERROR ;;
  esac
  [ "$got" = "$expected" ] || problem "download error $code but exit status $got, expected $expected"
}
wall_below() {
  local ms
  ms=$(cat "$dir/wall_ms" 2>/dev/null || echo 0)
  [ "$ms" -lt $(($1 * 1000)) ] || problem "took $ms ms, more than $1 s"
}
device_is() {
  local got
  got=$(value device "$1")
  [ "$got" = "$2" ] || problem "device $1=${got:-none}, expected $2 ($(value device fault)$(value device note))"
}

check_loop() {
  status_is 0
  device_is result complete
  device_is status_sent 1
}

# The whole update: the image byte for byte, then the extraction.
updated() {
  status_is $EXIT_SUCCESS
  console_in_order "Downloading " \
    "Waiting for Kestrum to begin firmware extraction..." \
    "File download successfull. Waiting for extraction process to begin.." \
    "Extracting firmware. This can take up to 5 minutes.." \
    "Firmware update successful."
  device_is result complete
  device_is status_sent 1
}

check_success() {
  updated
  # The device arrives once the loader waits for it.
  console_in_order "Waiting for Kestrum for 30 seconds..." "Downloading "
  # The device that came back after the download is only looked for.
  [ "$(value returned bytes)" = 0 ] || problem "the returned device received $(value returned bytes) bytes"
  # Back in normal operation after the pause: the record names the board
  # as it came back, its version and its own serial.
  console_in_order "Firmware update successful." "Waiting for Kestrum for 60 seconds..." \
    "Kestrum back in normal operation, firmware version 1.02."
  json_valid records record.jsonl
  [ "$(json_fields "$dir/record.jsonl" - status serial confirmed normal_mode)" = \
    "0 0001 True {'vid': '6A7D', 'pid': '0B39', 'bcd_device': '0102', 'serial': 'N0001'}" ] ||
    problem "the record is not confirmed with the board back as 1.02, serial N0001: $(cat "$dir/record.jsonl")"
}

check_normal() {
  status_is $EXIT_NOT_IN_RECOVERY
  console_has "The Kestrum is not in recovery mode."
  console_lacks "Downloading "
  device_is bytes 0
}

check_silent() {
  status_is $EXIT_DEVICE_TIMEOUT
  download_error_matches_status
  console_lacks "Waiting for Kestrum for"
  console_has "Error(258) during read."
  console_has "Error(258) during download."
  device_is result complete
  device_is status_sent 0
}

# The write that meets the fault fails; its report number is the fault's
# point or one of the two reports the host side had buffered by then.
write_failed_near() {
  local k
  k=$(grep -o "during Write data [0-9]*\." "$dir/console" 2>/dev/null | grep -o "[0-9]*")
  if [ -z "$k" ]; then
    problem "console lacks the data-write error message"
  elif [ "$k" -lt "$1" ] || [ "$k" -gt $(($1 + 3)) ]; then
    problem "write of data report $k failed, expected one from $1 to $(($1 + 3))"
  fi
  console_has "Quitting."
}

# Which error the write meets depends on where the unplug catches it.
check_unplug() {
  status_failed_without_hang
  download_error_matches_status
  write_failed_near 40
  wall_below 15
  device_is data_reports 40
}

# Once two reports wait in the controller the host's write blocks; either
# the kernel's own 5 s limit on it (-13) or the loader's bound (258) ends it.
check_stall() {
  status_failed_without_hang
  download_error_matches_status
  write_failed_near 40
  wall_below 20
  device_is data_reports 40
}

check_throughput() {
  local round
  for round in 1 2 3; do
    dir=$out/throughput/loop$round
    status_is 0
    device_is result complete
    dir=$out/throughput/loader$round
    device_is result complete
  done
  dir=$out/throughput
}

# Both downloads went through under perf, and their events sum up. The
# summaries are printed after the verdicts.
profile_lines=()
check_profile() {
  local run label lines line
  for run in loop loader; do
    dir=$out/profile/$run who=$run
    device_is result complete
    [ "$run" = loop ] && label="plain hidraw loop" || label=kestrumloader
    if lines=$("$here/profile-summary.sh" "$dir/events.txt" 2>&1); then
      profile_lines+=("profile, $label:")
      while IFS= read -r line; do profile_lines+=("  $line"); done <<< "$lines"
    else
      problem "no profile: $lines $(head -c 300 "$dir/script.stderr" 2>/dev/null)"
    fi
  done
  dir=$out/profile who=""
}

check_other() {
  status_is $EXIT_EXTRACTION_FAILED
  console_lacks "Firmware update successful."
  console_has "Firmware extraction failed."
  device_is result complete
}

# Each ROM got its own image (they differ), each loader went all the way;
# port 4's loader wrote JSON lines and its record, valid and telling the
# same: status 0, its port, the ROM's IDs.
check_four() {
  local run
  for run in single/port1 port1 port2 port3 port4; do
    dir=$out/four/$run who=$run
    updated
  done
  dir=$out/four/port4 who=port4
  json_valid events console
  json_valid records record.jsonl
  grep -q '"status":0,"result":"success"' "$dir/record.jsonl" || problem "the record does not say success"
  grep -q '"vid":"15A2","pid":"004F"' "$dir/record.jsonl" || problem "the record lacks the ROM's IDs"
  [ "$(wc -l < "$dir/record.jsonl")" -eq 1 ] || problem "not one record"
  dir=$out/four who=""
}

# json_fields FILE EVENT|- FIELD...: a line per JSON line of FILE (per event
# EVENT, or every line with -): its FIELDs, "-" for one it lacks.
json_fields() {
  python3 - "$@" <<'PY' 2>/dev/null
import json, sys
path, event, *fields = sys.argv[1:]
for line in open(path, encoding="utf-8"):
    obj = json.loads(line)
    if event in ("-", obj.get("event")):
        print(" ".join(str(obj.get(field, "-")) for field in fields))
PY
}

# station_roms GROUP PORTS: a station scenario's ROMs, port1 to portPORTS
# plugged a few seconds apart, port2 unplugged in its download, replug the
# fresh ROM at the same port afterwards; in `station`, other, the board that
# took port1's place in its pause.
station_roms() {
  seq -f 'port%g' "$2"
  [ "$2" -lt 2 ] || echo replug
  [ "$1" != station ] || echo other
}

# check_station_on PORTS: every ROM that went through got the image byte
# for byte; the one unplugged got 40 data reports. One record per unit, each
# valid and telling its own ROM's story (a port's units in the order of
# their numbers: port2's, then replug's), with the ROM's IDs and serial; the
# station's unit_end events tell the same; the station ends with 18, one
# unit having failed (on one port, with 0 and its one unit). In `station`,
# the one arrival at a busy port that the station shows is the board swapped
# in at port1: that unit's verdict is for its own board, whose departure
# another board's arrival followed (extraction-failed); the other board,
# plugged again after it, took the image and did not come back (not-back).
check_station_on() {
  local rom port records record serial verdict group=${dir##*/} units=1 ending="0 1 1 0"
  [ "$1" -lt 2 ] || units=$(($1 + 1)) ending="$EXIT_UNIT_FAILED $(($1 + 1)) $1 1"
  [ "$group" != station ] || units=6 ending="$EXIT_UNIT_FAILED 6 3 3"
  status_is "${ending%% *}"
  json_valid station console
  json_valid records record.jsonl
  records=$(json_fields "$dir/record.jsonl" - unit port status result vid pid serial | sort -n)
  [ "$(grep -c . <<< "$records")" -eq "$units" ] || problem "$(grep -c . <<< "$records") records, expected $units"
  [ "$(json_fields "$dir/console" unit_end unit port status result | sort -n)" = "$(cut -d' ' -f1-4 <<< "$records")" ] ||
    problem "the unit_end events do not tell what the records do"
  [ "$(json_fields "$dir/console" station_end status units passed failed)" = "$ending" ] ||
    problem "station_end is not {status, units, passed, failed} $ending"
  if [ "$group" = station ]; then
    [ "$(json_fields "$dir/console" arrived_while_busy port unit)" = "$(cat "$out/station/port1/port" 2>/dev/null) 1" ] ||
      problem "arrivals at a busy port are not the one of the board swapped in at port1's unit 1"
  fi
  for rom in $(station_roms "$group" "$1"); do
    dir=$out/$group/$rom who=$rom
    port=$(cat "$dir/port" 2>/dev/null)
    record=$(awk -v p="$port" '$2 == p' <<< "$records" | sed -n "$([[ $rom == replug || $rom == other ]] && echo 2 || echo 1)p")
    [ "$(cut -d' ' -f5-6 <<< "$record")" = "15A2 004F" ] || problem "its unit's record lacks the ROM's IDs: \"$record\""
    case $rom in
      other) serial=0005 ;;
      replug) serial=0002 ;;
      *) serial=$(printf %04d "${rom#port}") ;;
    esac
    [ "$(cut -d' ' -f7 <<< "$record")" = "$serial" ] || problem "its unit's record lacks the ROM's serial $serial: \"$record\""
    if [ "$rom" = port2 ]; then
      device_is data_reports 40
      device_is status_sent 0
      # The download's failure, with the status that goes with its result.
      case $(cut -d' ' -f3-4 <<< "$record") in
        "$EXIT_TRANSFER_INCOMPLETE download-failed" | "$EXIT_DEVICE_TIMEOUT download-timeout" | \
          "$EXIT_TRANSFER_ERROR download-error") ;;
        *) problem "its unit's record is \"$record\", expected a failed download" ;;
      esac
    else
      device_is result complete
      device_is status_sent 1
      case $group/$rom in
        station/port1) verdict="$EXIT_EXTRACTION_FAILED extraction-failed" ;;
        station/other) verdict="$EXIT_NOT_BACK not-back" ;;
        *) verdict="$EXIT_SUCCESS success" ;;
      esac
      [ "$(cut -d' ' -f2-4 <<< "$record")" = "$port $verdict" ] ||
        problem "its unit's record is \"$record\", expected $verdict at $port"
    fi
  done
  dir=$out/$group who=""
}
check_station() { check_station_on 4; }
check_station1() { check_station_on 1; }
check_station4() { check_station_on 4; }
check_station16() { check_station_on 16; }
check_station32() { check_station_on 32; }

# Sixteen units of the 64 MiB image, each failed on its stalled ROM.
check_memory64() {
  status_is $EXIT_UNIT_FAILED
  [ "$(json_fields "$dir/console" station_end status units passed failed)" = "$EXIT_UNIT_FAILED 16 0 16" ] ||
    problem "station_end is not {status 18, units 16, passed 0, failed 16}"
}

# The station_records scenario's figures, printed after the verdicts.
records_lines=()

# torn_lines: how many lines of standard input are not one whole JSON object.
torn_lines() {
  python3 -c '
import json, sys
torn = 0
for line in sys.stdin.buffer:
    try:
        if not isinstance(json.loads(line), dict):
            torn += 1
    except ValueError:
        torn += 1
print(torn)
'
}

# logged_on_each_port FILE RESULT PORTS: FILE holds one record with RESULT
# for each of PORTS (a line each, sorted), and no other.
logged_on_each_port() {
  local got
  [ -f "$dir/$1" ] || { problem "no $1"; return; }
  json_valid records "$1"
  got=$(json_fields "$dir/$1" - port result | sort)
  if [ -z "$3" ] || [ "$got" != "$(sed "s/\$/ $2/" <<< "$3")" ]; then
    problem "$1 holds \"$(tr '\n' '|' <<< "$got")\", expected $2 on each of $(tr '\n' ' ' <<< "$3")"
  fi
}

# Four units, each with exactly one record in the log: the first station's
# two (ports 1 and 2), interrupted by its death, in the file renamed away;
# the second station's two (ports 3 and 4), successes written once the full
# file system was freed, in the new file in the order of their ends and none
# before. No board received the image twice: those that came back in
# recovery mode while the second station started got nothing. The second
# station said that the records waited, then that none did; stopped, it
# ends with 0, and no process of the program is left.
check_station_records() {
  local board units new torn twice=0 written lost waiting
  dir=$out/station_records/second
  status_is $EXIT_SUCCESS
  json_valid station console
  # The records_waiting events: two waiting for the full file system, then
  # none.
  waiting=$(json_fields "$dir/console" records_waiting count error)
  grep -q "^2 .*No space left on device" <<< "$waiting" && [ "$(tail -n1 <<< "$waiting")" = "0 -" ] ||
    problem "records_waiting said \"$(tr '\n' '|' <<< "$waiting")\", expected 2 waiting for a full file system, then 0"
  dir=$out/station_records
  logged_on_each_port renamed.jsonl interrupted "$(cat "$dir"/first[12]/port 2>/dev/null | sort)"
  logged_on_each_port new.jsonl success "$(cat "$dir"/second[34]/port 2>/dev/null | sort)"
  new=$(json_fields "$dir/new.jsonl" - unit port)
  [ "$new" = "$(json_fields "$dir/second/console" unit_end unit port | grep -Fwf <(cat "$dir"/second[34]/port))" ] ||
    problem "the new log's records are not in the order of their units' ends"
  [ ! -s "$dir/before_free.jsonl" ] || problem "records reached the full log: $(head -c 300 "$dir/before_free.jsonl")"
  units=$(( $(grep -c '"event":"unit_start"' "$dir/first/console" "$dir/second/console" 2>/dev/null | awk -F: '{ s += $2 } END { print s }') ))
  written=$(cat "$dir/renamed.jsonl" "$dir/new.jsonl" 2>/dev/null | sort -u | grep -c .)
  [ "$units/$written" = 4/4 ] || problem "$units units and $written records, expected 4 of each"
  [ -z "$(sort "$dir/renamed.jsonl" "$dir/new.jsonl" 2>/dev/null | uniq -d)" ] || problem "a record is in both logs"
  torn=$(cat "$dir/renamed.jsonl" "$dir/new.jsonl" 2>/dev/null | torn_lines)
  [ -s "$dir/left" ] && problem "processes of the program left: $(tr '\n' '|' < "$dir/left")"
  for board in first1 first2 second3 second4; do
    dir=$out/station_records/$board who=$board
    device_is result complete
    device_is status_sent 1
  done
  for board in first1 first2; do
    dir=$out/station_records/$board who=$board
    [ "$(value returned bytes)" = 0 ] || { problem "came back and received $(value returned bytes) bytes"; twice=$((twice + 1)); }
  done
  dir=$out/station_records who=""
  lost=$((units > written ? units - written : 0))
  records_lines+=("station_records: 3 faults tried (the log's file system full, the log renamed, the station killed), $units units, $written records written, $lost lost, $torn torn lines, $twice boards updated twice")
}

# json_valid events|station|records FILE: every line valid against the schema.
json_valid() {
  python3 "$here/../json/validate.py" "$here/../../doc/kestrumloader-events.schema.json" "$1" "$dir/$2" \
    > "$dir/$2.validation" 2>&1 || problem "$2: $(head -n 3 "$dir/$2.validation")"
}

# listed_both PORT: the ROM and the device in normal operation, one line
# each ("PORT<TAB>IDS<TAB>mode", PORT a grep -P pattern), on two ports.
listed_both() {
  status_is $EXIT_SUCCESS
  grep -qP "^$1\t15A2:004F\trecovery mode$" "$dir/console" || problem "the ROM is not listed with its port"
  grep -qP "^$1\t6A7D:0B39\tnormal operation$" "$dir/console" || problem "the device in normal operation is not listed"
  [ "$(wc -l < "$dir/console")" -eq 2 ] || problem "not two lines"
}
on_two_ports() {
  [ "$(cut -f1 "$dir/console" | sort -u | wc -l)" -eq 2 ] || problem "the two devices are not on two ports"
}

# A port on its own bus: N-1.
check_list() {
  listed_both '[0-9]+-1'
  on_two_ports
}

# The whole first search, then the usual text on the console; the run
# ends within LIMIT_S seconds (default 40).
searched_30_s_in_vain() {
  console_has "Waiting for Kestrum for 30 seconds..."
  console_has "Kestrum was not found."
  local ms
  ms=$(cat "$dir/wall_ms" 2>/dev/null || echo 0)
  [ "$ms" -ge 30000 ] || problem "gave up after $ms ms, before the 30 s"
  wall_below "${1:-40}"
}

check_absent() {
  status_is $EXIT_NOT_FOUND
  searched_30_s_in_vain
}

# The refused node is named, with the advice about the udev rule.
check_noaccess() {
  status_is $EXIT_ACCESS_DENIED
  searched_30_s_in_vain
  local node
  node=$(cat "$dir/node" 2>/dev/null)
  [ -n "$node" ] || problem "the machine saw no hidraw node"
  stderr_has "a Kestrum is present at $node, but it could not be opened"
  stderr_has "udev rule"
  device_is bytes 0
}

# The Windows program under Wine. Its runs take Wine's start of a program
# (6-13 s seen, more on a loaded host) beyond the loader's own time.

# Wine's services started, and the diagnostic ran.
check_wine_start() {
  status_is 0
  grep -q '^search' "$dir/console" 2>/dev/null || problem "the diagnostic printed no search line"
}

check_wine_normal() { check_normal; }

# A device of the first row of known devices is never taken.
check_wine_row0() {
  status_is $EXIT_NOT_FOUND
  searched_30_s_in_vain 90
  device_is bytes 0
}

# Wine 8.0 gives no HID device a parent (CM_Get_Parent fails), so the port
# of its USB device cannot be told: "?".
check_wine_list() {
  listed_both '[^\t]+'
  if [ "$(cut -f1 "$dir/console" 2>/dev/null | sort -u)" = "?" ]; then
    remarks+=("Wine's limit: no HID device has a parent, so no port can be told")
  else
    on_two_ports
  fi
}

# The ROM, as the program's own search code saw it under Wine: opened, with
# the report lengths its descriptor gives. The command report then reaches
# it whole. Wine 8.0 completes a numbered report's write one byte short (the
# device receives every byte): the program must take that as Windows would
# a short write. A Wine without that limit goes on through the download.
check_wine_rom() {
  grep -qP '^search\tstatus 0\tkind 1\t.*\tinput 9\toutput 1025$' "$dir/interfaces" 2>/dev/null ||
    problem "the search did not open the ROM with reports of 9 and 1025 bytes: $(grep '^search' "$dir/interfaces" 2>/dev/null)"
  device_is announced "$(wc -c < "$out/../images/small.bin")"
  if grep -qF "Error(-13) during Write cbw." "$dir/console" 2>/dev/null; then
    status_is $EXIT_TRANSFER_INCOMPLETE
    device_is bytes 1025
    device_is data_reports 0
    remarks+=("Wine's limit: the command report arrived whole, but its write completed one byte short")
  else
    console_has "File download successfull."
    device_is result complete
    device_is status_sent 1
  fi
}

failed=0
for name in "$@"; do
  dir=$out/$name
  problems=()
  remarks=()
  "check_$name"
  wall=$(awk '{ printf "%.1f s", $1 / 1000 }' "$dir/wall_ms" 2>/dev/null)
  if [ ${#problems[@]} -eq 0 ]; then
    printf 'PASS %-8s %s\n' "$name" "$wall"
    [ ${#remarks[@]} -eq 0 ] || printf '       %s\n' "${remarks[@]}"
  else
    failed=$((failed + 1))
    printf 'FAIL %-8s %s\n' "$name" "$wall"
    printf '       %s\n' "${problems[@]}"
    [ -f "$dir/console" ] && printf '       console: %s\n' "$(tr '\n' '|' < "$dir/console" | cut -c1-400)"
    [ -s "$dir/stderr" ] && printf '       stderr: %s\n' "$(tr '\n' '|' < "$dir/stderr" | cut -c1-400)"
  fi
done

# Both downloads are timed by the device, from the first byte of the command
# report to the last data report, so the figures compare like with like.
rate() {
  dir=$out/$1
  local us reports
  us=$(value device download_us) reports=$(value device reports)
  [ -n "$us" ] && [ -n "$reports" ] && awk -v r="$reports" -v us="$us" 'BEGIN { printf "%.0f", r * 1e6 / us }'
}
if loop_rate=$(rate loop) && loader_rate=$(rate success); then
  echo "throughput: plain hidraw loop $loop_rate reports/s, kestrumloader $loader_rate reports/s," \
    "ratio $(awk -v a="$loader_rate" -v b="$loop_rate" 'BEGIN { printf "%.2f", a / b }')"
fi
# The median of the three rounds' ratios, each round's loop and loader run
# one right after the other.
if [ -d "$out/throughput" ]; then
  ratios=()
  for round in 1 2 3; do
    if loop_rate=$(rate throughput/loop$round) && loader_rate=$(rate throughput/loader$round); then
      ratios+=("$(awk -v a="$loader_rate" -v b="$loop_rate" 'BEGIN { printf "%.2f", a / b }')")
      echo "throughput round $round: plain hidraw loop $loop_rate reports/s, kestrumloader $loader_rate reports/s"
    fi
  done
  [ ${#ratios[@]} -eq 3 ] &&
    echo "throughput: loader/loop ratios ${ratios[*]}, median $(printf '%s\n' "${ratios[@]}" | sort -n | sed -n 2p)"
fi

# Where the time between two reports went, in the loop and in the loader.
[ ${#profile_lines[@]} -eq 0 ] || printf '%s\n' "${profile_lines[@]}"

# From the first ROM's first byte of the command report to the last ROM's
# status report, in ms: download_span RUN...
download_span() {
  local run
  for run in "$@"; do cat "$out/four/$run/device"; done 2>/dev/null |
    awk -F= '$1 == "first_at_us" && (!s || $2 < s) { s = $2 }
             $1 == "answered_at_us" && $2 > e { e = $2 }
             END { if (!s || !e) exit 1; printf "%.0f", (e - s) / 1000 }'
}
# station_figures DIR PORTS: units per hour on PORTS ports, from the first
# ROM's plug to the station's end (which follows the last verdict), against
# one port serving one unit after another (3600 / the passed units' mean
# `seconds`) and PORTS ports each doing so; the station's own processor
# time over its whole run and while every unit that went through was in its
# extraction pause; the memory of all the program's processes then (the sum
# of their Pss) and at its highest; each ROM's wait from its plug to its
# first data report (the machine's uptime and the device's CLOCK_MONOTONIC,
# the same clock in a machine that never sleeps), with their median and
# worst; and the units whose status read timed out although their ROM had
# sent its status report.
station_figures() {
  local dir=$1 ports=$2 name=${1##*/} rom first end units mean plugged data waits="" timeouts on
  on="on $ports ports"
  [ "$ports" != 1 ] || on="on 1 port"
  first=$(cat "$dir"/port*/plugged_ms 2>/dev/null | sort -n | head -n1)
  end=$(( $(cat "$dir/start_ms") + $(cat "$dir/wall_ms") ))
  units=$(grep -c . "$dir/record.jsonl" 2>/dev/null)
  mean=$(json_fields "$dir/record.jsonl" - status seconds | awk '$1 == 0 { s += $2; n++ } END { if (n) printf "%.1f", s / n }')
  if [ -n "$first" ] && [ -n "$mean" ]; then
    echo "$name: $units units in $(( (end - first) / 1000 )) s from the first plug to the last verdict," \
      "$(awk -v u="$units" -v ms=$((end - first)) 'BEGIN { printf "%.0f", u * 3600000 / ms }') units/h $on;" \
      "one port, one unit after another: 3600 / $mean s = $(awk -v s="$mean" 'BEGIN { printf "%.0f", 3600 / s }') units/h," \
      "$on so: $(awk -v s="$mean" -v p="$ports" 'BEGIN { printf "%.0f", p * 3600 / s }') units/h"
  fi
  # cpu: ms ticks paused ended pss processes units_ticks busy total, a line
  # a second; ticks of 10 ms.
  awk -v start="$(cat "$dir/start_ms")" -v passed="$ports" -v name="$name" '
    NR == 1 { busy0 = $8; total0 = $9 }
    { last = $0; lms = $1; lticks = $2; uticks = $7; busy = $8; total = $9; if ($5 > peak) { peak = $5; peakn = $6 } }
    $3 >= passed && $4 == 0 { if (!ws) { ws = $1; wt = $2; wpss = $5; wn = $6 } we = $1; wet = $2 }
    END {
      if (!lms) exit
      printf "%s: its own processor time %.2f s over %.0f s (%.2f %%)", name, lticks / 100, (lms - start) / 1000, lticks * 1000 / (lms - start)
      if (we > ws) printf "; while every unit waited in its pause %.2f s over %.0f s (%.2f %%)", (wet - wt) / 100, (we - ws) / 1000, (wet - wt) * 1000 / (we - ws)
      printf "\n"
      if (total > total0) printf "%s: its units'"'"' processor time %.2f s (%.2f %% of the run); the machine busy %.1f %% of it\n", name, uticks / 100, uticks * 1000 / (lms - start), (busy - busy0) * 100 / (total - total0)
      if (wpss) printf "%s: the program'"'"'s processes'"'"' memory (sum of Pss) as every unit paused %d KiB in %d processes; at its highest %d KiB in %d\n", name, wpss, wn, peak, peakn
    }' "$dir/cpu" 2>/dev/null
  for rom in $(station_roms "$name" "$ports"); do
    plugged=$(cat "$dir/$rom/plugged_ms" 2>/dev/null) data=$(sed -n 's/^first_data_at_us=//p' "$dir/$rom/device" 2>/dev/null)
    [ -n "$plugged" ] && [ -n "$data" ] && waits="$waits $rom $(( data / 1000 - plugged )) ms,"
  done
  [ -z "$waits" ] || echo "$name: from the plug to the first data report:${waits%,}"
  [ -z "$waits" ] || tr ',' '\n' <<< "$waits" | awk 'NF { print $2 }' | sort -n | awk -v name="$name" '{ v[NR] = $1 } END {
      printf "%s: from the plug to the first data report, median %d ms, worst %d ms\n", name, v[int((NR + 1) / 2)], v[NR] }'
  # The ROMs that answered, whose units' records say the status read timed out.
  timeouts=$(for rom in $(station_roms "$name" "$ports"); do
    [ "$(sed -n 's/^status_sent=//p' "$dir/$rom/device" 2>/dev/null)" = 1 ] || continue
    json_fields "$dir/record.jsonl" - port result | awk -v p="$(cat "$dir/$rom/port")" '$1 == p' |
      sed -n "$([[ $rom == replug || $rom == other ]] && echo 2 || echo 1)p"
  done | grep -c ' download-timeout$')
  echo "$name: status reads timed out although the ROM had answered: $timeouts"
}

# Four updates side by side against one alone, both from this run: figures
# only, the machine's load decides them.
if [ -f "$out/four/wall_ms" ] && [ -f "$out/four/single/wall_ms" ]; then
  all=$(cat "$out/four/wall_ms") one=$(cat "$out/four/single/wall_ms")
  echo "four ports: whole updates $all ms side by side, $one ms alone," \
    "ratio $(awk -v a="$all" -v b="$one" 'BEGIN { printf "%.2f", a / b }')"
  if all=$(download_span port1 port2 port3 port4) && one=$(download_span single/port1); then
    echo "four ports: downloads (command report to status report) $all ms side by side, $one ms alone," \
      "ratio $(awk -v a="$all" -v b="$one" 'BEGIN { printf "%.2f", a / b }')"
  fi
fi

[ ${#records_lines[@]} -eq 0 ] || printf '%s\n' "${records_lines[@]}"

# The stations: figures only, like the others.
[ ! -f "$out/station/wall_ms" ] || station_figures "$out/station" 4
[ ! -f "$out/memory64/cpu" ] || awk '$5 > peak { peak = $5; n = $6 } END {
    printf "memory64: the program'"'"'s processes'"'"' memory (sum of Pss) with 16 units of a 64 MiB image at its highest %d KiB in %d processes\n", peak, n }' \
  "$out/memory64/cpu"
for ports in 1 4 16 32; do
  [ ! -f "$out/station$ports/wall_ms" ] || station_figures "$out/station$ports" "$ports"
done

echo "$(( $# - failed )) passed, $failed failed"
[ "$failed" -eq 0 ]
