#!/usr/bin/env bash
# Makes the packages: the Debian package of the Linux program (cpack -G DEB:
# program, udev rule, manual page, README, JSON Schema) and a zip of the
# 32-bit Windows program with a short readme. Both land in
# <build root>/packages/.
# Usage: tools/package.sh [build root] [deb|zip]...   (default: out/, both)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/out}
shift || true
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(deb zip)
jobs=$(nproc)
packages="$out/packages"
mkdir -p "$packages"

for kind in "${kinds[@]}"; do
  case $kind in
    deb)
      "$root/tools/install-deps.sh" base package
      build="$out/package-linux"
      # Debian's hardening flags (fortified functions, stack protector, full
      # RELRO, immediate binding), as Debian's own packages are built.
      flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
      cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKL_BUILD_TESTS=OFF \
        -DCMAKE_C_FLAGS="$(flags CPPFLAGS) $(flags CFLAGS)" -DCMAKE_CXX_FLAGS="$(flags CPPFLAGS) $(flags CXXFLAGS)" \
        -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" >/dev/null
      # What the package installs: the program, the manual page and changelog compressed.
      cmake --build "$build" -j "$jobs" --target kestrumloader debian_files
      rm -f "$build"/*.deb
      (cd "$build" && cpack -G DEB >/dev/null)
      mv "$build"/*.deb "$packages/"
      ;;
    zip)
      "$root/tools/install-deps.sh" base windows
      build="$out/package-windows"
      cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKL_BUILD_TESTS=OFF \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" >/dev/null
      cmake --build "$build" -j "$jobs" --target kestrumloader
      version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
      name="kestrumloader-$version-win32"
      rm -rf "${build:?}/$name"
      mkdir -p "$build/$name"
      cp "$build/kestrumloader.exe" "$build/$name/"
      sed "s/@PROJECT_VERSION@/$version/" "$root/doc/README-windows.txt" | sed 's/$/\r/' >"$build/$name/README.txt"
      rm -f "$packages/$name.zip"
      (cd "$build" && cmake -E tar cf "$packages/$name.zip" --format=zip "$name")
      ;;
    *) echo "Unknown package kind: $kind (deb or zip)" >&2; exit 2 ;;
  esac
done
ls -l "$packages"
