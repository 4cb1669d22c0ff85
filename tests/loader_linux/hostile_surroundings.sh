#!/usr/bin/env bash
# The real Linux program in hostile surroundings, with no Kestrum attached:
# closed standard descriptors, lost output, few descriptors left. Every run
# must end with a documented status, none may hang; the slow cases (each
# waits its 30 s for the device) run side by side, so the whole takes
# about 35 s.
# Usage: hostile_surroundings.sh path/to/kestrumloader
# shellcheck source=tests/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
# Each run's status is looked at here: a failing command is no reason to stop.
set +e
keep_going
program=$1
# Descriptors inherited from whatever started this script (a test runner's
# pipes) would count against the limits below.
for fd in /proc/$$/fd/*; do
  fd=${fd##*/}
  [ "$fd" -gt 2 ] && eval "exec $fd>&-" 2>/dev/null
done
make_work
printf '\000\001\002\003\004\005\006\007' >"$work/fw.sb"

# Usage text to a full disk: printing was the whole job, so it failed.
"$program" /h >/dev/full 2>"$work/full.err"
expect_status "/h >/dev/full" $? 12
expect_text "/h >/dev/full" 'standard output could not be written' "$work/full.err"

# Standard input and output closed: both are /dev/null in the running
# program, so nothing it opens later takes their numbers.
"$program" /f "$work/fw.sb" <&- >&- 2>"$work/closed.err" &
closed_pid=$!

# Standard output a pipe whose reader goes away after 10 bytes: the run
# goes on to its normal end (no device: status 6) and says output was lost.
( "$program" /f "$work/fw.sb" 2>"$work/head.err"; echo $? >"$work/head.status" ) | head -c 10 >/dev/null &
head_pid=$!

# Few descriptors left, several processes at once for each limit. The
# descriptor limit cuts in at any step: the image (2), the monitor or a
# wait (1), the device listing or its events (6, after the search). With 3
# the system's loader cannot even open the program's libraries (127).
limit_pids=()
for n in 3 4 5 6 7 8 9 10 11 12; do
  for copy in 1 2; do
    ( timeout 40 prlimit --nofile="$n:$n" "$program" /f "$work/fw.sb" >"$work/limit-$n-$copy.out" 2>&1
      echo $? >"$work/limit-$n-$copy.status" ) &
    limit_pids+=($!)
  done
done

sleep 2
for fd in 0 1; do
  target=$(readlink "/proc/$closed_pid/fd/$fd" || echo gone)
  [ "$target" = /dev/null ] || fail "closed descriptor $fd is $target, not /dev/null"
done
wait "$closed_pid"
expect_status "stdout closed" $? 6
grep -q 'Kestrum' "$work/closed.err" && fail "stdout closed: console text reached stderr"

wait "$head_pid"
expect_status "| head -c 10" "$(cat "$work/head.status")" 6
expect_text "| head -c 10" 'standard output could not be written' "$work/head.err"

for pid in "${limit_pids[@]}"; do wait "$pid"; done
for n in 3 4 5 6 7 8 9 10 11 12; do
  for copy in 1 2; do
    status=$(cat "$work/limit-$n-$copy.status")
    case "$n:$status" in
      3:127 | *:1 | *:2 | *:6) ;;
      *) fail "--nofile=$n: status $status$([ "$status" = 124 ] && echo ', hung')"; cat "$work/limit-$n-$copy.out" ;;
    esac
  done
done

checks_done "all cases passed"
