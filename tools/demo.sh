#!/usr/bin/env bash
# Builds the loader and plays a whole firmware update against the simulated
# Kestrum recovery ROM: no hardware needed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/install-deps.sh" demo
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKL_BUILD_TESTS=OFF >/dev/null
cmake --build "$root/build" --target kestrumloader kestrumloader-demo >/dev/null
exec "$root/build/kestrumloader-demo" "$@"
