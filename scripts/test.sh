#!/usr/bin/env bash
# Every test: installs what is missing, builds, then runs the native, the
# sanitizer and the Wine tests inside private network namespaces, and the
# fuzz targets for a bounded time. The soak (the longest test, in the
# AddressSanitizer build) comes first: its program is built alone and runs
# while the other builds go on, each suite starting when its build is done:
# native and Wine (the next longest), the seeded simulation, the rest of
# AddressSanitizer, then ThreadSanitizer, then the fuzz targets. Builds
# that run beside a suite run at a lower priority, so that the timed tests
# keep the CPU they need. GPIO_SUITES picks suites, as in
# scripts/run-tests.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export BUILD_DIR=${BUILD_DIR:-$root/build}
"$root/scripts/setup.sh"
mkdir -p "$BUILD_DIR"
wanted=${GPIO_SUITES:-native win32 native-tsan native-asan native-sim}
pick() {  # suites... -> those of them that are wanted
  local s out=()
  for s in "$@"; do case " $wanted " in *" $s "*) out+=("$s") ;; esac; done
  echo "${out[*]:-}"
}

# start_suites TAG "SUITES" [ctest arguments...]: the suites' tests in a
# namespace of their own, in the background; their output in
# $BUILD_DIR/test-TAG.log.
pids=()
tags=()
start_suites() {
  local tag=$1 suites=$2
  shift 2
  [ -n "$suites" ] || return 0
  echo "test: +${SECONDS} s: $tag suites ($suites) start"
  GPIO_SUITES=$suites GPIO_RUN_TAG=$tag "$root/scripts/netns.sh" "$root/scripts/run-tests.sh" \
    "$@" >"$BUILD_DIR/test-$tag.log" 2>&1 &
  pids+=($!)
  tags+=("$tag")
}
status=0
build() {  # log name, configurations... (at a lower priority once a suite runs)
  local log=$BUILD_DIR/build-$1.log
  shift
  local prio=()
  [ ${#pids[@]} -gt 0 ] && prio=(nice -n 10)
  echo "test: +${SECONDS} s: $* build starts"
  "${prio[@]}" "$root/scripts/build.sh" "$@" >"$log" 2>&1 || {
    echo "test: the build of $* failed ($log)"
    tail -n 40 "$log"
    status=1
    return 1
  }
}

soak='^reliability_soak$'
GPIO_BUILD_TARGETS=reliability_soak build soak native-asan &&
  start_suites soak "$(pick native-asan)" -R "$soak"
build product win32 native && start_suites first "$(pick native win32)"
# The seeded simulation: a small build, and a bounded time of fresh seeds
# beside the seeds that ever failed.
[ -n "$(pick native-sim)" ] && build sim native-sim && start_suites sim "$(pick native-sim)"
build asan native-asan && start_suites asan "$(pick native-asan)" -E "$soak"
build tsan native-tsan && start_suites tsan "$(pick native-tsan)"
# The fuzz targets open no sockets (GPIO_FUZZ_SECONDS runs them longer).
fuzzLog=$BUILD_DIR/fuzz.log
echo "test: +${SECONDS} s: the fuzz build and run start"
nice -n 10 "$root/scripts/fuzz.sh" "${GPIO_FUZZ_SECONDS:-20}" >"$fuzzLog" 2>&1 || status=1
echo "test: +${SECONDS} s: the fuzz run ends"

for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || status=1
  echo "test: +${SECONDS} s: ${tags[$i]} suites end"
  cat "$BUILD_DIR/test-${tags[$i]}.log"
done
echo "=== fuzz"
cat "$fuzzLog"
exit $status
