#!/usr/bin/env bash
# Times the whole test command on a built tree, on every core and on two
# (taskset -c 0,1), and writes the figures to $BUILD_DIR/test-times.txt, where
# scripts/bench.sh picks them up. The bench never runs the tests itself.
#
#   scripts/time-tests.sh            # builds first (-j 6), then both runs
#   GPIO_TIME_TESTS_NO_BUILD=1 ...   # the tree is already built
#   GPIO_TIME_TESTS_RUNS="all 2cores cold2"   # which runs (default: all 2cores)
#     all     every core, built tree     2cores  taskset -c 0,1, built tree
#     cold2   taskset -c 0,1 with the build, in a fresh $BUILD_DIR/cold-2cores,
#             with an empty ccache (a newcomer's first run)
#   GPIO_TIME_TESTS_REF=/path/to/other/checkout   cold2 times that tree's test
#             command too, in the same way and right before this one's
#             (tests_cold2_ref_*), so that both see the same machine
# The figures of runs not made this time are kept from the file's last run.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export BUILD_DIR=${BUILD_DIR:-$root/build}
out=$BUILD_DIR/test-times.txt
log=$BUILD_DIR/test-times.log
mkdir -p "$BUILD_DIR"
: >"$log"

# The machine is shared: the untimed build runs with at most 6 jobs (nproc,
# which the build and fuzz scripts ask, honours OMP_NUM_THREADS).
runs=${GPIO_TIME_TESTS_RUNS:-all 2cores}
if [ -z "${GPIO_TIME_TESTS_NO_BUILD:-}" ] && [ "$runs" != cold2 ]; then
  echo "time-tests: building (6 jobs)" >&2
  OMP_NUM_THREADS=6 "$root/scripts/build.sh" >>"$log" 2>&1 || { echo "time-tests: build failed" >&2; exit 1; }
  OMP_NUM_THREADS=6 "$root/scripts/fuzz.sh" 1 >>"$log" 2>&1 || true
fi

# The load of the other users of the machine while a run goes on: the
# 1-minute load average every 10 s, its mean and maximum.
sample_load() {  # file
  while :; do
    cut -d' ' -f1 /proc/loadavg >>"$1"
    sleep 10
  done
}

timed() {  # key, cores, command...
  local key=$1 cores=$2
  shift 2
  local loads=$BUILD_DIR/test-times.$key.load
  : >"$loads"
  sample_load "$loads" &
  local sampler=$!
  local start end status
  echo "${key}_date=$(date -u '+%Y-%m-%d %H:%M UTC')" >>"$out.new"
  start=$(date +%s.%N)
  "$@" >>"$log" 2>&1
  status=$?
  end=$(date +%s.%N)
  kill "$sampler" 2>/dev/null
  wait "$sampler" 2>/dev/null
  {
    echo "${key}_s=$(awk "BEGIN {printf \"%.1f\", $end - $start}")"
    echo "${key}_status=$status"
    echo "${key}_cores=$cores"
    awk -v k="$key" '{s += $1; if ($1 > m) m = $1; n++}
      END {if (n) printf "%s_load_mean=%.1f\n%s_load_max=%.1f\n", k, s / n, k, m}' "$loads"
  } >>"$out.new"
  echo "time-tests: $key $(grep "^${key}_s=" "$out.new" | cut -d= -f2) s, exit $status" >&2
}

rm -f "$out.new"
keep=()
for run in all 2cores cold2; do
  case " $runs " in *" $run "*) ;; *) keep+=("-e" "^tests_${run}_") ;; esac
  [ "$run" = cold2 ] && [ -z "${GPIO_TIME_TESTS_REF:-}" ] && keep+=("-e" "^tests_cold2_ref_")
done
[ ${#keep[@]} -gt 0 ] && [ -f "$out" ] && grep "${keep[@]}" "$out" >>"$out.new"
echo "date=$(date -u '+%Y-%m-%d %H:%M UTC')" >>"$out.new"
echo "nproc=$(nproc)" >>"$out.new"
for run in $runs; do
  case $run in
    all) timed tests_all "$(nproc)" "$root/scripts/test.sh" ;;
    2cores) timed tests_2cores 2 taskset -c 0,1 "$root/scripts/test.sh" ;;
    cold2)
      cold() {  # key, tree
        local dir=$BUILD_DIR/cold-2cores
        rm -rf "$dir"
        mkdir -p "$dir"
        timed "$1" 2 env BUILD_DIR="$dir" CCACHE_DIR="$dir/ccache" taskset -c 0,1 \
          "$2/scripts/test.sh"
        rm -rf "$dir"
      }
      if [ -n "${GPIO_TIME_TESTS_REF:-}" ]; then
        cold tests_cold2_ref "$GPIO_TIME_TESTS_REF"
        echo "tests_cold2_ref_commit=$(git -C "$GPIO_TIME_TESTS_REF" rev-parse --short HEAD)" \
          >>"$out.new"
      fi
      cold tests_cold2 "$root"
      ;;
  esac
done
mv "$out.new" "$out"
cat "$out"
