#!/usr/bin/env bash
# Inside the private network namespace: a fresh Wine prefix whose wineserver
# starts here, one Xvfb display for every Wine window, then all CTest suites.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}

if [ -z "${DISPLAY:-}" ] && [ -z "${GPIO_UNDER_XVFB:-}" ]; then
  export GPIO_UNDER_XVFB=1
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$0" "$@"
fi

export WINEPREFIX=$build/wineprefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
rm -rf "$WINEPREFIX"
wineserver -p >/dev/null 2>&1 </dev/null
wineboot -i >/dev/null 2>&1 </dev/null
trap 'wineserver -k >/dev/null 2>&1' EXIT

status=0
# GPIO_SUITES picks suites; further arguments go to ctest (e.g. -R settings).
for suite in ${GPIO_SUITES:-native win32 native-tsan native-asan}; do
  [ -d "$build/$suite" ] || continue
  echo "=== $suite"
  ctest --test-dir "$build/$suite" --output-on-failure -j "$(nproc)" "$@" || status=1
done
exit $status
