#!/usr/bin/env bash
# The main job, for a newcomer: builds the plugin, then runs it in the console
# host under Wine against the module simulator, inside a private network
# namespace. Options go to run-demo.sh: --seconds N (default 35), --forever
# (until Ctrl+C or "quit"), --toggle-every MS, --port N, --input-variables
# (each input in a host variable of its own), --keepalive-period MS (ask the
# module every MS ms), --push (the simulator sends every change unasked).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export BUILD_DIR=${BUILD_DIR:-$root/build}
"$root/scripts/setup.sh"
"$root/scripts/build.sh" --product-only
exec "$root/scripts/netns.sh" "$root/scripts/run-demo.sh" "$@"
