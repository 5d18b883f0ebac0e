#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer with ASan and UBSan) in
# $BUILD_DIR/fuzz and runs them side by side for [seconds] each (default 20).
# Seeds come from tests/fuzz/corpus/<name>/; inputs a run finds are kept in
# $BUILD_DIR/fuzz/corpus/<name>/ for the next run; a failing input is saved
# as $BUILD_DIR/fuzz/artifacts/<name>/crash-* (rerun: <name>_fuzz <file>).
# Exits 1 if any target failed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}/fuzz
seconds=${1:-20}

# One line per target: its name (tests/fuzz/<name>_fuzz.cc, seeds in
# tests/fuzz/corpus/<name>/), then any libFuzzer options of its own.
targets=(
  "ini -max_len=16384"
  "rx -max_len=4096"
)

names=()
for line in "${targets[@]}"; do
  read -r name _ <<<"$line"
  names+=("$name")
done

# -g1: the line tables a crash report names files and lines from. These are
# the whole flags: the build type adds only NDEBUG (its own -O2 -g would come
# after them and win).
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g1 -O1"
# shellcheck source=scripts/cmake-setup.sh
. "$root/scripts/cmake-setup.sh"
gpio_cmake_configure "$root/tests/fuzz" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO=-DNDEBUG -DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-DNDEBUG \
  -DGPIO_FUZZ_TARGETS="$(IFS=';'; echo "${names[*]}")"
cmake --build "$build" -j "$(( $(nproc) > 8 ? 8 : $(nproc) ))" --target "${names[@]/%/_fuzz}" >/dev/null

pids=()
for line in "${targets[@]}"; do
  read -r name options <<<"$line"
  mkdir -p "$build/corpus/$name" "$build/artifacts/$name"
  # shellcheck disable=SC2086 # options are separate words
  "$build/${name}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$name/" $options \
    "$build/corpus/$name" "$root/tests/fuzz/corpus/$name" >"$build/$name.log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!names[@]}"; do
  name=${names[$i]}
  if wait "${pids[$i]}"; then
    echo "fuzz $name: ok, $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$build/$name.log" |
      grep -o '[0-9]*$') runs in ${seconds} s"
  else
    echo "fuzz $name: FAILED (log $build/$name.log)"
    tail -n 40 "$build/$name.log"
    status=1
  fi
done
exit $status
