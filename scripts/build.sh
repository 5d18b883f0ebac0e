#!/usr/bin/env bash
# Configures and builds the cross build (the product, under build/win32) and
# the native builds used by the tests. BUILD_DIR moves the build tree;
# GPIO_JOBS sets the parallel jobs (default: the cores, at most 8);
# GPIO_BUILD_TARGETS names the targets to build (default: all of them).
#   scripts/build.sh                  every configuration
#   scripts/build.sh --product-only   win32 and native (what the demo needs)
#   scripts/build.sh --sanitizers     native-tsan and native-asan only
#   scripts/build.sh CONFIG...        those of win32 native native-tsan native-asan native-sim
# win32 and native are what the native and Wine suites run; scripts/test.sh
# builds native-asan first and starts its suite (the longest) at once, then
# builds the others beside it.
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
  local targets=()
  # shellcheck disable=SC2206 # target names are separate words
  [ -n "${GPIO_BUILD_TARGETS:-}" ] && targets=(--target $GPIO_BUILD_TARGETS)
  cmake --build "$build/$dir" -j "$jobs" "${targets[@]}"
}

build_config() {  # name
  case $1 in
    win32) configure win32 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" ;;
    native) configure native -DGPIO_WIN32_DIR="$build/win32" ;;
    # Each builds what its suite runs: the ThreadSanitizer build leaves out
    # the soak, which only the AddressSanitizer suite runs (tests/reliability).
    native-tsan) configure native-tsan -DGPIO_SANITIZE=thread ;;
    native-asan) configure native-asan -DGPIO_SANITIZE=address ;;
    # The seeded simulation (scripts/simulate.sh): the plugin over the
    # simulated OS backend, and its tests.
    native-sim) configure native-sim -DGPIO_SIMULATION=ON ;;
    native-sim-asan) configure native-sim-asan -DGPIO_SIMULATION=ON -DGPIO_SANITIZE=address ;;
    *) echo "build: no configuration $1" >&2; return 2 ;;
  esac
}

case ${1:-all} in
  all) configs=(win32 native native-tsan native-asan) ;;
  --product-only) configs=(win32 native) ;;
  --sanitizers) configs=(native-tsan native-asan) ;;
  *) configs=("$@") ;;
esac
for config in "${configs[@]}"; do build_config "$config"; done
