#!/usr/bin/env bash
# The station as its service starts it, on a system that refuses the device
# monitor its netlink socket (a sandbox without AF_NETLINK): it tells the
# system's own error, ends with the status that the unit file keeps from
# restarts, and writes its developer traces only when asked, at debug
# priority. The shipped unit file's exposure stays at its figure or below.
# Usage: service_start.sh path/to/kestrumloader path/to/librefusing_system.so path/to/kestrumloader-station.service
# shellcheck source=tests/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
set +e  # each status is a case's own check
keep_going
program=$1
refusing_system=$2
unit=$3
make_work
printf '\000\001\002\003' >"$work/fw.sb"
# What systemd-analyze security --offline prints for the unit file now.
highest_exposure=1.0

refused="kestrumloader: the device monitor could not be started: error $((0x20000000 + 97)): Address family not supported by protocol (errno 97)."
for trace in "" 1; do
  rm -f "$work/syslog"
  LC_ALL=C KESTRUMLOADER_TRACE=$trace KL_SYSLOG_FILE=$work/syslog LD_PRELOAD=$refusing_system \
    timeout 20 "$program" /w /f "$work/fw.sb" -q >"$work/out" 2>"$work/err"
  expect_status "a station whose monitor is refused (KESTRUMLOADER_TRACE=$trace)" $? 27 "$(cat "$work/err")"
  expect_text "the station's message" "$refused" "$work/err"
  if [ -z "$trace" ]; then
    [ ! -s "$work/syslog" ] || fail "traces written without KESTRUMLOADER_TRACE:"$'\n'"$(cat "$work/syslog")"
  else
    grep -q '^<7>.*socket(netlink) failed: errno 97' "$work/syslog" ||
      fail "no debug trace of the refused socket with KESTRUMLOADER_TRACE=1:"$'\n'"$(cat "$work/syslog" 2>&1)"
  fi
done

grep -E '^RestartPreventExitStatus=' "$unit" | grep -qw 27 || fail "$unit restarts a station whose monitor is refused"

if command -v systemd-analyze >/dev/null; then
  exposure=$(systemd-analyze security --offline=yes "$unit" 2>&1 |
    sed -n 's/^.*Overall exposure level for [^:]*: \([0-9.]*\) .*$/\1/p')
  [ -n "$exposure" ] || fail "systemd-analyze security gave no exposure for $unit"
  awk -v got="$exposure" -v most="$highest_exposure" 'BEGIN { exit !(got <= most) }' ||
    fail "the exposure of $unit is $exposure, above $highest_exposure"
else
  echo "service_start: systemd-analyze is missing: the exposure is not checked"
fi
checks_done
