#!/usr/bin/env bash
# The seeded simulation of the whole plugin: its threads, the host, the
# module, the name server and the disk in virtual time, one seed for every
# choice. Builds build/native-sim when needed, then runs the simulator.
#
#   scripts/simulate.sh --seeds N [--jobs J]   N seeds from a random start
#   scripts/simulate.sh --seconds T            fresh seeds for T seconds
#   scripts/simulate.sh --seed-file F          the seeds listed in F
#   scripts/simulate.sh --seed S [--trace]     one seed, replayed exactly
#   --minutes M (simulated minutes per seed, 3), --start S, --hashes
#   --asan first: the same under AddressSanitizer (build/native-sim-asan),
#   slower, and a use after free or a double free names its lines
#
# A failing seed prints its seed, its options, the invariant that broke and
# the end of its trace, and the run exits 1; a usage error exits 2.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
config=native-sim
if [ "${1:-}" = --asan ]; then
  config=native-sim-asan
  shift
fi
"$root/scripts/setup.sh" >&2
mkdir -p "$build"
GPIO_BUILD_TARGETS=simulate "$root/scripts/build.sh" $config >"$build/build-simulate.log" 2>&1 || {
  echo "simulate: the build failed ($build/build-simulate.log)" >&2
  tail -n 30 "$build/build-simulate.log" >&2
  exit 1
}
# The simulation opens no socket of the system's; it runs in the private
# namespace all the same.
exec "$root/scripts/netns.sh" "$build/$config/tools/simulate/simulate" "$@"
