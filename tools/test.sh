#!/usr/bin/env bash
# Installs what is missing, builds from scratch and runs every test: a plain
# build in the Release configuration (with short runs of the Linux face
# benchmarks), one with
# AddressSanitizer and UndefinedBehaviorSanitizer, one with
# ThreadSanitizer, a bounded run of the descriptor fuzzer, the Windows build
# under Wine, the packages and the real USB stack in virtual machines (the
# Linux program, the Windows program under Wine, the service on a real host).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/install-deps.sh"
out=${KL_BUILD_ROOT:-$root/out}
rm -rf "$out"
jobs=$(nproc)

# Each stage says when it starts, so that a slow one shows in the log.
stage() {
  echo "=== $* (at $SECONDS s)"
}

# Our own builds treat warnings as errors; a user's build does not.
build_and_test() {  # name, build type, extra cmake arguments..., then -- ctest arguments
  local name=$1 type=$2; shift 2
  local cmake_args=() ctest_args=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do cmake_args+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  ctest_args=("$@")
  stage "$name build"
  cmake -S "$root" -B "$out/$name" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DKL_WERROR=ON "${cmake_args[@]}" >/dev/null
  cmake --build "$out/$name" -j "$jobs"
  stage "$name tests"
  ctest --test-dir "$out/$name" --output-on-failure -j "$jobs" "${ctest_args[@]}"
}

build_and_test plain Release -- -LE usb
stage "Linux face benchmarks (short runs, so that they keep working; rough figures)"
"$out/plain/bench/linux_face_bench" --reports 2000
"$root/bench/syscalls_per_report.sh" "$out/plain/bench/linux_face_bench" 300
"$root/bench/instructions_per_report.sh" "$out/plain/bench/linux_face_bench" 300
"$root/bench/progress_ratio.py" "$out/plain/bench/download_bench" 3
# Line tables only (-g1): the sanitizers' reports still name file and line,
# and the builds take about a quarter less time than with full debug data.
lines_only=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
build_and_test asan RelWithDebInfo -DKL_SANITIZE=address,undefined "${lines_only[@]}" -- -LE usb
build_and_test tsan RelWithDebInfo -DKL_SANITIZE=thread "${lines_only[@]}" -- -LE usb
stage "fuzzing: descriptors, uevents, broadcast records (bounded)"
"$root/tests/fuzz/run-fuzz.sh" "$out/fuzz" 60 2>&1 | tail -n 3
stage "Windows program under Wine"
"$root/tools/test-windows.sh" "$out"
stage "Debian package"
"$root/tools/test-package.sh" "$out"
stage "real USB stack: the Linux program, the Windows program under Wine and the service on a real host, side by side"
"$root/tools/test-usb.sh" "$out"
stage "all tests passed"
