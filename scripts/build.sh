#!/usr/bin/env bash
# Configures and builds the cross build (the product, under build/win32) and
# the native builds used by the tests. BUILD_DIR moves the build tree;
# GPIO_JOBS sets the parallel jobs (default: the cores, at most 8).
#   scripts/build.sh                  every configuration
#   scripts/build.sh --product-only   win32 and native (what the demo needs)
#   scripts/build.sh --sanitizers     native-tsan and native-asan only
# win32 and native are what the native and Wine suites run; scripts/test.sh
# starts those suites while the sanitizer builds go on.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
jobs=${GPIO_JOBS:-$(nproc)}
[ "$jobs" -gt 8 ] && [ -z "${GPIO_JOBS:-}" ] && jobs=8
# shellcheck source=scripts/cmake-setup.sh
. "$root/scripts/cmake-setup.sh"

configure() {  # dir, cmake args...
  local dir=$1
  shift
  gpio_cmake_configure "$root" "$build/$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
  cmake --build "$build/$dir" -j "$jobs"
}

stage=${1:-all}
if [ "$stage" != --sanitizers ]; then
  configure win32 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake"
  configure native -DGPIO_WIN32_DIR="$build/win32"
fi
if [ "$stage" = all ] || [ "$stage" = --sanitizers ]; then
  # Each builds what its suite runs: the ThreadSanitizer build leaves out the
  # soak, which only the AddressSanitizer suite runs (tests/reliability).
  configure native-tsan -DGPIO_SANITIZE=thread
  configure native-asan -DGPIO_SANITIZE=address
fi
