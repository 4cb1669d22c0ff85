#!/usr/bin/env bash
# Builds the fuzzers with clang in a folder of its own and runs them for a
# bounded time in all, shared equally: the HID descriptor parser, the kernel
# uevent parser with its broadcasts, and the reading of broadcast records.
# Usage: tests/fuzz/run-fuzz.sh [build folder] [seconds]   (default: build-fuzz, 60)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build-fuzz}
seconds=${2:-60}
CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build"
each=$(( seconds / 3 > 0 ? seconds / 3 : 1 ))
run() {  # fuzzer name, seed folder
  mkdir -p "$build/corpus/$1"
  "$build/${1}_fuzzer" -max_total_time="$each" -seed=1 "$build/corpus/$1" "$here/$2"
}
run hid_descriptor seeds
run uevent uevent_seeds
run broadcast_record broadcast_seeds
