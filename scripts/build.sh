#!/usr/bin/env bash
# Configures and builds the cross build (the product, under build/win32) and
# the native builds used by the tests. BUILD_DIR moves the build tree.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
jobs=$(nproc)

configure() {  # dir, cmake args...
  local dir=$1
  shift
  cmake -S "$root" -B "$build/$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$build/$dir" -j "$jobs"
}

configure win32 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake"
configure native -DGPIO_WIN32_DIR="$build/win32"
if [ "${1:-}" != --product-only ]; then
  configure native-tsan -DGPIO_SANITIZE=thread
  configure native-asan -DGPIO_SANITIZE=address
fi
