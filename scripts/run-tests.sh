#!/usr/bin/env bash
# Inside the private network namespace: a fresh Wine prefix whose wineserver
# starts here, one Xvfb display for every Wine window, then all CTest suites.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}

# Wine (its prefix and a display) only for suites that run something under
# it: the cross build's, and a native build beside a cross build. The
# sanitizer builds have none, and a prefix's boot costs a core for seconds.
needs_wine=0
for suite in ${GPIO_SUITES:-native win32 native-tsan native-asan native-sim}; do
  [ -d "$build/$suite" ] || continue
  if [ "$suite" = win32 ] || grep -q '^GPIO_WIN32_DIR:PATH=.' "$build/$suite/CMakeCache.txt"; then
    needs_wine=1
  fi
done

if [ $needs_wine = 1 ] && [ -z "${DISPLAY:-}" ] && [ -z "${GPIO_UNDER_XVFB:-}" ]; then
  export GPIO_UNDER_XVFB=1
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$0" "$@"
fi

# GPIO_RUN_TAG names the prefix of a run that goes on beside another.
export WINEPREFIX=$build/wineprefix${GPIO_RUN_TAG:+-$GPIO_RUN_TAG}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
rm -rf "$WINEPREFIX"
if [ $needs_wine = 1 ]; then
  wineserver -p >/dev/null 2>&1 </dev/null
  wineboot -i >/dev/null 2>&1 </dev/null
  trap 'wineserver -k >/dev/null 2>&1' EXIT
fi

# GPIO_SUITES picks suites; further arguments go to ctest (e.g. -R settings).
# The suites run side by side (most of their time is spent waiting on the
# link and on Wine); each one's output is printed whole once it is done.
logs=$build/test-logs
mkdir -p "$logs"
suites=()
for suite in ${GPIO_SUITES:-native win32 native-tsan native-asan native-sim}; do
  [ -d "$build/$suite" ] || continue
  suites+=("$suite")
  ctest --test-dir "$build/$suite" --output-on-failure -j "$(nproc)" "$@" \
    >"$logs/$suite${GPIO_RUN_TAG:+-$GPIO_RUN_TAG}.log" 2>&1 &
  eval "pid_${suite//-/_}=$!"
done
status=0
for suite in "${suites[@]}"; do
  pid_var="pid_${suite//-/_}"
  wait "${!pid_var}" || status=1
  echo "=== $suite"
  cat "$logs/$suite${GPIO_RUN_TAG:+-$GPIO_RUN_TAG}.log"
done
exit $status
