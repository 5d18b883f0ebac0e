#!/usr/bin/env bash
# Every test: installs what is missing, builds, then runs the native, the
# sanitizer and the Wine tests inside private network namespaces, and the
# fuzz targets for a bounded time. The native and Wine suites start as soon
# as their builds are done and run while the sanitizer and fuzz builds go on
# (their tests mostly wait on the link and on Wine); those builds run at a
# lower priority, so that the timed tests keep the CPU they need. GPIO_SUITES
# picks suites, as in scripts/run-tests.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export BUILD_DIR=${BUILD_DIR:-$root/build}
"$root/scripts/setup.sh"
mkdir -p "$BUILD_DIR"
wanted=${GPIO_SUITES:-native win32 native-tsan native-asan}
pick() {  # suites... -> those of them that are wanted
  local s out=()
  for s in "$@"; do case " $wanted " in *" $s "*) out+=("$s") ;; esac; done
  echo "${out[*]:-}"
}
first=$(pick native win32)
sanitized=$(pick native-tsan native-asan)

"$root/scripts/build.sh" --product-only
firstLog=$BUILD_DIR/test-first.log
if [ -n "$first" ]; then
  GPIO_SUITES=$first GPIO_RUN_TAG=first "$root/scripts/netns.sh" "$root/scripts/run-tests.sh" \
    >"$firstLog" 2>&1 &
  firstPid=$!
fi

# The sanitizer builds, then their suites beside the fuzz targets (which open
# no sockets; GPIO_FUZZ_SECONDS runs them longer).
buildLog=$BUILD_DIR/build-sanitizers.log
secondLog=$BUILD_DIR/test-sanitizers.log
fuzzLog=$BUILD_DIR/fuzz.log
sanitizer_part() {
  nice -n 10 "$root/scripts/build.sh" --sanitizers >"$buildLog" 2>&1 || {
    echo "test: the sanitizer builds failed ($buildLog)"
    return 1
  }
  nice -n 10 "$root/scripts/fuzz.sh" "${GPIO_FUZZ_SECONDS:-20}" >"$fuzzLog" 2>&1 &
  local fuzz=$! status=0
  if [ -n "$sanitized" ]; then
    GPIO_SUITES=$sanitized GPIO_RUN_TAG=sanitizers "$root/scripts/netns.sh" \
      "$root/scripts/run-tests.sh" >"$secondLog" 2>&1 || status=1
  fi
  wait "$fuzz" || status=1
  return $status
}
: >"$secondLog"
: >"$fuzzLog"
sanitizer_part >"$BUILD_DIR/test-part.log" 2>&1 &
partPid=$!

status=0
if [ -n "$first" ]; then
  wait "$firstPid" || status=1
  cat "$firstLog"
fi
wait "$partPid" || status=1
cat "$buildLog" "$BUILD_DIR/test-part.log" "$secondLog"
echo "=== fuzz"
cat "$fuzzLog"
exit $status
