#!/usr/bin/env bash
# The main job, for a newcomer: builds the plugin, then loads it into the
# console host under Wine inside a private network namespace.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export BUILD_DIR=${BUILD_DIR:-$root/build}
"$root/scripts/setup.sh"
"$root/scripts/build.sh" --product-only
exec "$root/scripts/netns.sh" "$root/scripts/run-demo.sh" "$@"
