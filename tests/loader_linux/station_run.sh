#!/usr/bin/env bash
# The real station on a machine with no Kestrum: it waits without spending
# the processor, a first SIGINT or SIGTERM ends it with status 0 and its
# last words, its JSON lines are valid against the schema, and what it
# cannot take on its command line or from its image ends it at once with
# the manual page's status. A unit alone (--unit) stops when its input ends,
# and leaves its record.
# Usage: station_run.sh path/to/kestrumloader path/to/validate.py path/to/schema
# shellcheck source=tests/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
set +e  # each status is a case's own check
keep_going
program=$1
validator=$2
schema=$3
make_work
printf '\000\001\002\003\004\005\006\007' >"$work/fw.sb"
sha=$(sha256sum "$work/fw.sb" | cut -d' ' -f1)

# Starts the station with "$@", lets it wait, stops it with one signal;
# its output in $work/out, its status in $status.
station() {
  local signal=$1
  shift
  "$program" /w /f "$work/fw.sb" "$@" >"$work/out" 2>"$work/err" &
  local pid=$!
  # Its processor time while it waits, after its start: clock ticks, user
  # and system. A station that polled would spend them all.
  sleep 0.7
  local before
  before=$(awk '{print $14 + $15}' "/proc/$pid/stat")
  sleep 1.5
  ticks=$(($(awk '{print $14 + $15}' "/proc/$pid/stat") - before))
  kill "-$signal" "$pid"
  wait "$pid"
  status=$?
}

station INT --json --log "$work/records.log"
expect_status "--json after SIGINT" "$status" 0 "$(cat "$work/err")"
python3 "$validator" "$schema" station "$work/out" || fail "--json: lines that are not valid"
expect_text "--json" "\"image_sha256\":\"$sha\"" "$work/out"
[ -s "$work/records.log" ] && fail "a record without a unit"
[ "$ticks" -le 5 ] || fail "the waiting station used $ticks clock ticks in 1.5 s"

station TERM /p 1-1 /p 2-1
expect_status "plain after SIGTERM" "$status" 0 "$(cat "$work/err")"
head -n 1 "$work/out" | grep -q "kestrumloader station: $work/fw.sb, 8 bytes, SHA-256 ${sha:0:12}...; ports 1-1 2-1$" ||
  fail "plain: first line: $(head -n 1 "$work/out")"
expect_text "plain" ' stopping: no new units; 0 running' "$work/out"
tail -n 1 "$work/out" | grep -q ' station ended: status 0; 0 units' || fail "plain: last line: $(tail -n 1 "$work/out")"
grep -q $'\e' "$work/out" && fail "plain: terminal sequences without a terminal"

# Refused at once: status, and the word on standard error or standard output.
check_refusal() {  # expected status, text, arguments...
  local expected=$1 text=$2
  shift 2
  timeout 10 "$program" "$@" >"$work/out" 2>&1
  expect_status "$*" $? "$expected"
  expect_text "$*" "$text" "$work/out"
}
check_refusal 22 "--units takes a value" /w /f "$work/fw.sb" --units 0
check_refusal 22 "--units takes a value" /w /f "$work/fw.sb" --units 12x
check_refusal 22 "--image-sha256 takes a value" /f "$work/fw.sb" --image-sha256 "${sha^^}"
check_refusal 5 "No firmware image named" /w
check_refusal 2 "failed to open" /w /f "$work/missing.sb"
check_refusal 2 "could not be opened for appending" /w /f "$work/fw.sb" --log "$work"

# A unit whose image changed since its station checked it sends nothing.
sleep 5 | "$program" /f "$work/fw.sb" /p 99-99 --unit 1 --image-sha256 "$(printf '0%.0s' {1..64})" >"$work/out" 2>&1
expect_status "changed image" $? 19
expect_text "changed image" '"result":"image-changed"' "$work/out"

# A unit waiting for its device ends as soon as its station closes its input.
start=$(date +%s)
sleep 1 | "$program" /f "$work/fw.sb" /p 99-99 --unit 1 --image-sha256 "$sha" >"$work/out" 2>&1
expect_status "unit stopped" $? 21
[ $(($(date +%s) - start)) -lt 10 ] || fail "unit stopped: it went on waiting"

# A unit whose station is gone (its input ended, its output read by no one)
# leaves its record in the log itself; one whose log fails too, on
# standard error.
sleep 1 | "$program" /f "$work/fw.sb" /p 99-99 --unit 4 --image-sha256 "$sha" --log "$work/unit.log" 2>"$work/err" |
  true
expect_status "unit alone" "${PIPESTATUS[1]}" 21
[ "$(wc -l <"$work/unit.log")" -eq 1 ] || fail "unit alone: not one record: $(cat "$work/unit.log")"
expect_text "unit alone" '"result":"interrupted","seconds":' "$work/unit.log"
expect_text "unit alone" '"unit":4}' "$work/unit.log"
sleep 1 | "$program" /f "$work/fw.sb" /p 99-99 --unit 5 --image-sha256 "$sha" --log "$work" 2>"$work/err" | true
expect_text "unit alone without its log" '"result":"interrupted",' "$work/err"

checks_done "all cases passed"
