#!/usr/bin/env bash
# Instructions per report that the Linux face adds to a plain send loop: each
# sender runs under callgrind once with N reports and once with one report,
# against a peer in a process of its own; the difference divided by N - 1 is
# its count per report, and the face's less the loop's is what it adds.
#   instructions_per_report.sh BENCH [REPORTS]     BENCH: the linux_face_bench program
set -euo pipefail
. "$(dirname "$0")/sender_against_peer.sh"
require_counter valgrind

# instructions WORKLOAD SENDER REPORTS: the sender's instructions, all told.
instructions() {
  local log=$work/$1-$2-$3.log
  run_sender "$bench" "$1" "$2" "$3" valgrind --tool=callgrind --callgrind-out-file=/dev/null --log-file="$log"
  awk '/Collected :/ { print $NF }' "$log"
}

per_report() {
  local many one
  many=$(instructions "$1" "$2" "$reports")
  one=$(instructions "$1" "$2" 1)
  echo $(((many - one) / (reports - 1)))
}

for workload in transfers download; do
  plain=$(per_report "$workload" plain)
  face=$(per_report "$workload" face)
  echo "$workload: instructions per report over $reports reports (callgrind)"
  echo "  plain loop  $plain"
  echo "  face        $face"
  echo "  face - plain  $((face - plain))"
done
