#!/usr/bin/env bash
# The soak on its own, as long as you like: the native plugin in the console
# host against a module simulator that restarts every few seconds at random
# points of a frame. Builds what is missing, then runs it inside a private
# network namespace.
#
#   scripts/soak.sh [SECONDS] [SUITE]
#
# SECONDS defaults to 3600; SUITE is native-asan (LeakSanitizer checks the
# host at its exit; the default), native-tsan or native. GPIO_SOAK_SEED
# repeats the random sequence of an earlier run (each run prints its seed).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export BUILD_DIR=${BUILD_DIR:-$root/build}
export GPIO_SOAK_SECONDS=${1:-3600}
suite=${2:-native-asan}
case $suite in
  native | native-tsan | native-asan) ;;
  *)
    echo "soak: SUITE is native, native-tsan or native-asan, not $suite" >&2
    exit 2
    ;;
esac
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
# The ThreadSanitizer build makes the soak only when asked.
cmake --build "$BUILD_DIR/$suite" --target reliability_soak >/dev/null
program=$BUILD_DIR/$suite/tests/reliability/reliability_soak
if [ "$suite" = native-tsan ]; then
  export TSAN_OPTIONS="suppressions=$root/tests/reliability/tsan.supp"
fi
echo "soak: $GPIO_SOAK_SECONDS s in $suite"
exec "$root/scripts/netns.sh" "$program"
