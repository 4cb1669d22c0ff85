#!/usr/bin/env bash
# Builds the HID descriptor fuzzer with clang in a folder of its own and runs
# it for a bounded time.
# Usage: tests/fuzz/run-fuzz.sh [build folder] [seconds]   (default: build-fuzz, 60)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build-fuzz}
seconds=${2:-60}
CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build"
mkdir -p "$build/corpus"
"$build/hid_descriptor_fuzzer" -max_total_time="$seconds" -seed=1 "$build/corpus" "$here/seeds"
