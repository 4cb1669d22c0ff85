#!/usr/bin/env bash
# The real program's record of its run (--log): several loaders appending to
# one log at once leave one whole line each, none lost or torn, each valid
# against the schema's record, while a loader killed mid-run leaves nothing;
# a record that cannot be written whole leaves none of itself in the log, is
# said and written on standard error, and the run's status stands.
# Usage: run_log.sh path/to/kestrumloader path/to/validate.py path/to/schema
# shellcheck source=tests/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
set +e  # the runs' statuses are checked one by one
keep_going
program=$1
validator=$2
schema=$3
make_work
log=$work/runs.log

# Waits for a device at a port that no machine has, after its check that
# the log opens (which makes it), until it is killed.
printf '\000\001\002\003\004\005\006\007' >"$work/fw.sb"
"$program" /q /f "$work/fw.sb" /p 99-99 --log "$log" >/dev/null 2>&1 &
waiting=$!
for _ in $(seq 100); do
  [ -e "$log" ] && break
  sleep 0.1
done
[ -e "$log" ] || fail "the waiting run never opened the log"

runs=8
pids=()
for i in $(seq "$runs"); do
  "$program" /v --log "$log" >"$work/out-$i" 2>&1 &
  pids+=($!)
done
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || fail "run $((i + 1)) ended with status $?: $(cat "$work/out-$((i + 1))")"
done
kill -KILL "$waiting"
wait "$waiting" 2>/dev/null

lines=$(wc -l <"$log")
[ "$lines" = "$runs" ] || fail "$lines lines in the log, not $runs"
[ "$(grep -c '"status":0,"result":"version"' "$log")" = "$runs" ] || fail "not every line is a run's record"
python3 "$validator" "$schema" records "$log" || fail "lines that are no valid record"

# A log that can grow by `room` bytes only (a file size limit of 1 KiB, its
# signal ignored): nothing of the record goes in, or its first 60 bytes do
# and are cut back. The log ends as it was, with a whole line; the record is
# on standard error after the message, and the run's status stands; once
# there is room, the next record follows whole.
whole_json_lines() {
  python3 -c 'import json, sys; [json.loads(line) for line in open(sys.argv[1])]' "$1"
}
for room in 0 60; do
  limited=$work/limited-$room.log
  "$program" /v --log "$limited" >/dev/null 2>&1 || fail "the first record of the limited log"
  padding=$((1024 - room - $(stat -c %s "$limited") - 11))
  printf '{"pad":"%s"}\n' "$(head -c "$padding" /dev/zero | tr '\0' x)" >>"$limited"
  [ "$(stat -c %s "$limited")" = $((1024 - room)) ] || fail "room $room: the log was not filled as meant"
  cp "$limited" "$work/before.log"
  # Standard error, a file too, stays well within the limit.
  (ulimit -f 1; trap '' XFSZ; exec "$program" /v --log "$limited") 2>"$work/limited.err" >/dev/null
  expect_status "room $room: a record that could not be written" $? 0
  expect_text "room $room: stderr" "the run's record could not be written to $limited" "$work/limited.err"
  cmp -s "$limited" "$work/before.log" || fail "room $room: the log is not as it was: $(tail -c 100 "$limited")"
  tail -n 1 "$work/limited.err" >"$work/told.jsonl"
  python3 "$validator" "$schema" records "$work/told.jsonl" || fail "room $room: no record on stderr"
  "$program" /v --log "$limited" >/dev/null 2>&1 || fail "room $room: the record once there is room"
  [ "$(wc -l <"$limited")" = 3 ] || fail "room $room: $(wc -l <"$limited") lines, not 3"
  whole_json_lines "$limited" || fail "room $room: a line that is not whole JSON"
done

checks_done "all cases passed"
