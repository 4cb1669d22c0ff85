#!/usr/bin/env bash
# The real program's record of its run (--log): several loaders appending to
# one log at once leave one whole line each, none lost or torn, each valid
# against the schema's record, while a loader killed mid-run leaves nothing;
# a record that cannot be written is said on standard error and the run's
# status stands.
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

# Waits for a device at a port that no machine has, holding the log open,
# until it is killed.
printf '\000\001\002\003\004\005\006\007' >"$work/fw.sb"
"$program" /q /f "$work/fw.sb" /p 99-99 --log "$log" >/dev/null 2>&1 &
waiting=$!
holds_log() { ls -l "/proc/$waiting/fd" 2>/dev/null | grep -qF "$log"; }
for _ in $(seq 100); do
  holds_log && break
  sleep 0.1
done
holds_log || fail "the waiting run never opened the log"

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

# No file may grow (and the signal for it is ignored): the write fails.
# Standard error goes through a pipe, which the limit does not stop.
errors=$( (ulimit -f 0; trap '' XFSZ; exec "$program" /v --log "$work/limited.log") 2>&1 >/dev/null)
expect_status "a record that could not be written" $? 0
echo "$errors" >"$work/limited.err"
expect_text "stderr" "the run's record could not be written to $work/limited.log" "$work/limited.err"
[ -s "$work/limited.log" ] && fail "part of a record was written"

checks_done "all cases passed"
