#!/usr/bin/env bash
# Inside the private network namespace: loads the plugin into the console host.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
export WINEPREFIX=$build/wineprefix-demo
export WINEDEBUG=-all
rm -rf "$WINEPREFIX"
wineboot -i >/dev/null 2>&1 </dev/null
trap 'wineserver -k >/dev/null 2>&1' EXIT
i686-w64-mingw32-objdump -p "$build/win32/plugin/GpioVoxmira.dll" | sed -n '/Ordinal\/Name/,/^$/p'
