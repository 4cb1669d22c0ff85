#!/usr/bin/env bash
# Where the time between two reports went, from the events of one run of the
# rig's `profile` scenario: perf script's text of the machine's context
# switches and of the system calls of every process but perf and the device
# simulator.
#   profile-summary.sh EVENTS [REPORT_LENGTH]
# The writer is the process that wrote most reports (writes of REPORT_LENGTH
# bytes, default 1025, that moved them whole); its download runs from the
# start of its first report write to the end of its last. Prints three lines:
#   the reports, their time and the writer's system calls a report;
#   the gap from the start of one report write to the next one's (median,
#   p90), split into the time in the write and the time between the two;
#   the CPU's time a report, by who had it (the machine has one CPU).
set -euo pipefail
events=$1
length=${2:-1025}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A line: COMM PID/TID TIME: EVENT: DETAIL (the comm may hold blanks). Sets
# comm, pid, tid, time, event and `at`, the index of DETAIL's first field.
parse='
function parse(   i, k, ids) {
  for (i = 2; i <= NF - 2; i++) if ($i ~ /^[0-9]+\/[0-9]+$/) break
  if (i > NF - 2) return 0
  comm = $1
  for (k = 2; k < i; k++) comm = comm " " $k
  split($i, ids, "/"); pid = ids[1]; tid = ids[2]
  time = $(i + 1); sub(/:$/, "", time)
  event = $(i + 2); sub(/:$/, "", event)
  at = i + 3
  return 1
}
# sys_exit: NR N = RESULT
function wrote_report() { return event == "raw_syscalls:sys_exit" && $(at + 1) == 1 && $(at + 3) == len }'

writer=$(awk "$parse"'
  parse() && wrote_report() { count[pid]++ }
  END { for (p in count) if (count[p] > best) { best = count[p]; who = p }; print who + 0 }' len="$length" "$events")
[ "$writer" != 0 ] || { echo "profile-summary: no report writes in $events" >&2; exit 1; }

# reports: START END of each report write; marks: "call TIME" for each of the
# writer's system calls, "switch TIME KIND" for each context switch, KIND
# being the kind of task that ran until it.
awk "$parse"'
  !parse() { next }
  pid == writer && event == "raw_syscalls:sys_enter" {
    printf "call %s\n", time > marks
    if ($(at + 1) == 1) entered[tid] = time
  }
  pid == writer && wrote_report() { printf "%s %s\n", entered[tid], time > reports }
  event == "sched:sched_switch" {
    # The event is the outgoing task'"'"'s: its pid and comm.
    if (pid == 0) kind = "idle"
    else if (pid == writer) kind = "writer"
    else if (comm == "kl_usb_rom") kind = "device"
    else if (comm == "perf") kind = "perf"
    else if (comm ~ /^(kworker|ksoftirqd|rcu_|migration|kcompactd|khugepaged|kswapd|irq\/|cpuhp|watchdog)/) kind = "kernel"
    else kind = "other"
    printf "switch %s %s\n", time, kind > marks
  }' writer="$writer" len="$length" reports="$work/reports" marks="$work/marks" "$events"

awk '{ s[NR] = $1; e[NR] = $2 }
     END { for (i = 2; i <= NR; i++) {
             printf "%.0f\n", (s[i] - s[i - 1]) * 1e6 > gap
             printf "%.0f\n", (e[i - 1] - s[i - 1]) * 1e6 > in_write
             printf "%.0f\n", (s[i] - e[i - 1]) * 1e6 > between } }' \
  gap="$work/gap" in_write="$work/in" between="$work/between" "$work/reports"

# quantiles FILE: the median and p90 of its numbers (us).
quantiles() {
  sort -n "$1" | awk '{ v[NR] = $1 }
    END { printf "median %d us, p90 %d us", v[int((NR - 1) * 0.5) + 1], v[int((NR - 1) * 0.9) + 1] }'
}

awk -v reports="$(wc -l < "$work/reports")" '
  FNR == NR { if (FNR == 1) begin = $1; end = $2; next }
  $1 == "call" && $2 >= begin && $2 <= end { calls++ }
  $1 == "switch" {
    # The task that ran until this switch ran since the one before: the
    # part of that within the download counts.
    from = last > begin ? last : begin; to = $2 < end ? $2 : end
    if (last != "" && to > from) cpu[$3] += to - from
    last = $2
  }
  END {
    # The last report write ends on the writer, which ran since the last switch.
    if (last < end) cpu["writer"] += end - (last > begin ? last : begin)
    span = end - begin
    printf "%d reports in %.2f s, %.0f us a report; the writer'"'"'s system calls: %.2f a report\n",
      reports, span, span * 1e6 / reports, calls / reports
    n = split("writer device kernel perf other idle", kinds, " ")
    split("the writer,the device simulator,kernel threads,perf,others,idle", names, ",")
    printf "the CPU a report:"
    for (i = 1; i <= n; i++) printf "%s %s %.0f us", (i > 1 ? "," : ""), names[i], cpu[kinds[i]] * 1e6 / reports
    printf "\n"
  }' "$work/reports" "$work/marks" > "$work/totals"
sed -n 1p "$work/totals"
echo "gap between report writes: $(quantiles "$work/gap"); in the write $(quantiles "$work/in");" \
  "between writes $(quantiles "$work/between")"
sed -n 2p "$work/totals"
