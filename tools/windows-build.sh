#!/usr/bin/env bash
# Configures (once) and builds the Windows program with mingw-w64.
#   tools/windows-build.sh ARCH BUILD_DIR [TARGET...]   ARCH: i686 or x86_64
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
arch=$1 build=$2
shift 2
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKL_WERROR=ON \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-$arch.cmake" >/dev/null
fi
targets=()
for target in "$@"; do targets+=(--target "$target"); done
cmake --build "$build" -j "$(nproc)" "${targets[@]}"
