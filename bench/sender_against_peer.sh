# Sourced by the per-report counters, whose arguments are BENCH [REPORTS]:
# $bench and $reports from them, $work, a folder removed at exit, and
# run_sender BENCH WORKLOAD SENDER REPORTS COMMAND..., which runs the
# linux_face_bench program BENCH as one sender of REPORTS reports under
# COMMAND (a counter and its options), against a peer in a process of its
# own, so that only the sender's work is counted.
bench=$1
reports=${2:-2000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# require_counter NAME: the counting program, or the script ends.
require_counter() {
  command -v "$1" >/dev/null || { echo "$1 is missing (tools/deps/bench.txt)" >&2; exit 1; }
}

run_sender() {
  local bench=$1 workload=$2 sender=$3 reports=$4 socket=$work/peer
  shift 4
  coproc PEER { "$bench" --serve "$socket"; }
  # Bash forgets the coprocess's variables once it has ended.
  local peer=$PEER_PID ready
  read -r ready <&"${PEER[0]}"
  [ "$ready" = ready ] || { echo "the peer did not start" >&2; exit 1; }
  "$@" "$bench" --connect "$socket" --only "$sender" --reports "$reports" "$workload"
  wait "$peer"
}
