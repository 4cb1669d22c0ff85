#!/usr/bin/env bash
# profile-summary.sh on a few events whose sums are known: three reports of a
# writer, with one other system call and a progress write among them, the
# device simulator and the idle task taking the CPU in between, and the
# events of another process and of times outside the download, which must
# not count. Timestamps differ in their sixth decimal: the sums must keep
# microseconds.
# shellcheck source=tests/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
make_work

sw() {  # TIME PREV_COMM PREV_PID NEXT_COMM NEXT_PID
  printf '%16s %5s/%-5s %s:     sched:sched_switch: prev_comm=%s prev_pid=%s prev_prio=120 prev_state=S ==> next_comm=%s next_pid=%s next_prio=120\n' \
    "$2" "$3" "$3" "$1" "$2" "$3" "$4" "$5"
}
enter() {  # TIME COMM PID NR COUNT_HEX
  printf '%16s %5s/%-5s %s:  raw_syscalls:sys_enter: NR %s (3, 55d0c0a0, %s, 0, 0, 0)\n' "$2" "$3" "$3" "$1" "$4" "$5"
}
leave() {  # TIME COMM PID NR RESULT
  printf '%16s %5s/%-5s %s:   raw_syscalls:sys_exit: NR %s = %s\n' "$2" "$3" "$3" "$1" "$4" "$5"
}
w=kl_usb_hidraw_l
{
  enter 0.998000 "$w" 100 1 401 # a report written before the writer ran here:
  leave 0.998001 "$w" 100 1 17  # moved in part, not a report
  sw 0.999000 swapper 0 "$w" 100
  enter 1.000000 "$w" 100 1 401
  sw 1.000100 "$w" 100 kl_usb_rom 50
  enter 1.000200 sh 1 0 10
  leave 1.000201 sh 1 0 10
  sw 1.000400 kl_usb_rom 50 swapper 0
  sw 1.000600 swapper 0 "$w" 100
  leave 1.000650 "$w" 100 1 1025
  enter 1.000660 "$w" 100 0 9
  leave 1.000670 "$w" 100 0 9
  enter 1.000701 "$w" 100 1 401
  leave 1.001000 "$w" 100 1 1025
  enter 1.001050 "$w" 100 1 1
  leave 1.001060 "$w" 100 1 1
  enter 1.001100 "$w" 100 1 401
  leave 1.001300 "$w" 100 1 1025
  enter 1.001400 "$w" 100 3 0
  sw 1.002000 "$w" 100 swapper 0
} > "$work/events.txt"

cat > "$work/expected" <<'EXPECTED'
3 reports in 0.00 s, 433 us a report; the writer's system calls: 1.67 a report
gap between report writes: median 399 us, p90 399 us; in the write median 299 us, p90 299 us; between writes median 51 us, p90 51 us
the CPU a report: the writer 267 us, the device simulator 100 us, kernel threads 0 us, perf 0 us, others 0 us, idle 67 us
EXPECTED
"$here/profile-summary.sh" "$work/events.txt" > "$work/got"
diff -u "$work/expected" "$work/got"
echo "PASS"
