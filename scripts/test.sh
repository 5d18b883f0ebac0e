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
"$root/scripts/netns.sh" "$root/scripts/run-tests.sh" || status=1
# The fuzz targets open no sockets; GPIO_FUZZ_SECONDS runs them longer.
echo "=== fuzz"
"$root/scripts/fuzz.sh" "${GPIO_FUZZ_SECONDS:-20}" || status=1
exit $status
