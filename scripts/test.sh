#!/usr/bin/env bash
# Every test: installs what is missing, builds, then runs the native, the
# sanitizer and the Wine tests inside a private network namespace.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export BUILD_DIR=${BUILD_DIR:-$root/build}
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
exec "$root/scripts/netns.sh" "$root/scripts/run-tests.sh"
