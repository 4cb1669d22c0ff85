#!/usr/bin/env bash
# System calls per report on the Linux face, beside a plain send loop: each
# sender runs once under `strace -c -f` with N reports and once with one
# report, against a peer in a process of its own (so that only the sender's
# calls are counted), and the difference is divided by N - 1.
#   syscalls_per_report.sh BENCH [REPORTS]     BENCH: the linux_face_bench program
set -euo pipefail
. "$(dirname "$0")/sender_against_peer.sh"
require_counter strace

# count WORKLOAD SENDER REPORTS: the sender's system calls, by name, into
# $work/WORKLOAD-SENDER-REPORTS as "NAME CALLS" lines and a "total" line.
count() {
  local out=$work/$1-$2-$3
  run_sender "$bench" "$1" "$2" "$3" strace -c -f -o "$out.strace"
  # Rows: % time, seconds, usecs/call, calls, [errors,] name.
  awk '$1 ~ /^[0-9.]+$/ && NF >= 5 { print $NF, $4 }' "$out.strace" > "$out"
}

# per_report WORKLOAD SENDER: "TOTAL NAME=N NAME=N..." per report, the names
# being those that come at least once in 100 reports.
per_report() {
  count "$1" "$2" "$reports"
  count "$1" "$2" 1
  awk -v n=$((reports - 1)) '
    FNR == NR { one[$1] = $2; next }
    { many[$1] = $2 }
    END {
      printf "%.3f", (many["total"] - one["total"]) / n
      for (name in many) {
        d = (many[name] - one[name]) / n
        if (name != "total" && d >= 0.01) printf " %s=%.3f", name, d
      }
      printf "\n"
    }' "$work/$1-$2-1" "$work/$1-$2-$reports"
}

for workload in transfers download; do
  read -r plain plain_detail < <(per_report "$workload" plain)
  read -r face face_detail < <(per_report "$workload" face)
  echo "$workload: system calls per report over $reports reports (strace -c -f)"
  echo "  plain loop  $plain  ($plain_detail)"
  echo "  face        $face  ($face_detail)"
  awk -v f="$face" -v p="$plain" 'BEGIN { printf "  face/plain  %.2f\n", f / p }'
done
