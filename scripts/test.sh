#!/usr/bin/env bash
# Every test: installs what is missing, builds, then runs the native, the
# sanitizer and the Wine tests inside a private network namespace, then the
# fuzz targets for a bounded time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export BUILD_DIR=${BUILD_DIR:-$root/build}
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
status=0
# The fuzz targets open no sockets; they run beside the suites.
# GPIO_FUZZ_SECONDS runs them longer.
fuzzLog=$BUILD_DIR/fuzz.log
mkdir -p "$BUILD_DIR"
"$root/scripts/fuzz.sh" "${GPIO_FUZZ_SECONDS:-20}" >"$fuzzLog" 2>&1 &
fuzzPid=$!
"$root/scripts/netns.sh" "$root/scripts/run-tests.sh" || status=1
wait "$fuzzPid" || status=1
echo "=== fuzz"
cat "$fuzzLog"
exit $status
