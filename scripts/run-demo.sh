#!/usr/bin/env bash
# Inside the private network namespace: loads the built plugin into the
# console host under Wine, as the telephony host would, and shows what it
# says. Builds nothing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
dll=$build/win32/plugin/GpioVoxmira.dll
host=$build/win32/tools/plugin-host/plugin-host.exe
for file in "$dll" "$host"; do
  if [ ! -f "$file" ]; then
    echo "run-demo: $file is missing; build first (scripts/build.sh --product-only)" >&2
    exit 1
  fi
done

export WINEPREFIX=$build/wineprefix-demo
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
rm -rf "$WINEPREFIX"
wineserver -p >/dev/null 2>&1 </dev/null || true
wineboot -i >/dev/null 2>&1 </dev/null
trap 'wineserver -k >/dev/null 2>&1' EXIT

# A copy of its own, so that the .cfg it writes at Disconnect stays out of the
# build output.
demo=$build/demo
mkdir -p "$demo"
cp "$dll" "$demo/GpioVoxmira.dll"
echo "== GpioVoxmira.dll in the console host (plugin-host.exe --records --seconds 2)"
wine "$host" --records --seconds 2 "Z:$(echo "$demo/GpioVoxmira.dll" | tr / '\\')"
if [ -f "$demo/GpioVoxmira.cfg" ]; then
  echo "== $demo/GpioVoxmira.cfg, written at Disconnect"
  cat "$demo/GpioVoxmira.cfg"
fi
