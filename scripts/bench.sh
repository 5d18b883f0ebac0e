#!/usr/bin/env bash
# The benchmark command, separate from the tests: installs what is missing,
# builds the benchmarks natively and cross-built, runs every figure that opens
# a socket inside a private network namespace (Wine with a fresh prefix booted
# there), prints one table and regenerates docs/performance.md.
#
#   scripts/bench.sh                 # idle CPU over the full 60 s
#   GPIO_BENCH_IDLE_S=15 scripts/bench.sh   # a shorter idle window
#   GPIO_BENCH_FLOOD=1000000         # frames of the native flood (default 10^6)
#   GPIO_BENCH_WINE_FLOOD=20000      # frames of the Wine flood: Wine's one-byte
#                                    # receives are slow, 10^6 take about 15 min
#   GPIO_BENCH_JOBS=6                # build jobs (the machine is shared)
#   scripts/bench.sh --report        # measures nothing: rewrites the table and
#                                    # docs/performance.md from the last run's
#                                    # raw figures (after the notes changed)
# The wall time of the test command comes from $BUILD_DIR/test-times.txt,
# written by scripts/time-tests.sh; the bench never runs the tests itself.
#   GPIO_BENCH_CHANGES=200           # input changes timed at a short period / pushed
#   GPIO_BENCH_ROUNDS=5              # rounds of the flood and latency rows
#   GPIO_BENCH_PUSH_ROUNDS=11        # rounds of the pushed change (its tail moves
#                                    # with the CPU each round's threads land on)
#   GPIO_BENCH_LOG_ROUNDS=5          # processes of the log file's latency (each
#                                    # turns the key on one link: off, on, on, off, x4)
#   GPIO_BENCH_PHASES="latency push" # only these phases (micro flood latency
#                                    # disconnect connect stops timers speed log
#                                    # live idle); the doc is then left as it is
# The rows whose figure moves with the machine's load (the flood against the
# raw 64-byte loop, the last byte's latency and the pushed change against
# their cold reference and the hot ping-pong, the log file's latency, the
# idle wake-ups and CPU) are taken in short rounds, the plugin's and its
# references' in turn; each figure is the median over the
# rounds, shown with its range (scripts/bench-rounds.awk). The idle window is
# cut into rounds of 10 s, one keepalive period each; its CPU above the floor
# is taken round by round (each plugin round less the floor round beside it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export BUILD_DIR=${BUILD_DIR:-$root/build}
build=$BUILD_DIR
export GPIO_BENCH_IDLE_S=${GPIO_BENCH_IDLE_S:-60}
export GPIO_BENCH_FLOOD=${GPIO_BENCH_FLOOD:-1000000}
export GPIO_BENCH_WINE_FLOOD=${GPIO_BENCH_WINE_FLOOD:-20000}
export GPIO_BENCH_FRAMES=${GPIO_BENCH_FRAMES:-2000}
export GPIO_BENCH_ROUNDS=${GPIO_BENCH_ROUNDS:-5}
export GPIO_BENCH_LOG_ROUNDS=${GPIO_BENCH_LOG_ROUNDS:-5}
export GPIO_BENCH_PUSH_ROUNDS=${GPIO_BENCH_PUSH_ROUNDS:-11}

out=$build/bench-run
results=$out/results.txt
native=$build/bench-native
win32=$build/bench-win32
report_only=false
[ "${1:-}" = --report ] && report_only=true
[ -n "${GPIO_BENCH_TABLE_ONLY:-}" ] && report_only=true  # the same, by its older name

if [ "${1:-}" != --inside ] && ! $report_only; then
  "$root/scripts/setup.sh"
  jobs=${GPIO_BENCH_JOBS:-6}
  # shellcheck source=scripts/cmake-setup.sh
  . "$root/scripts/cmake-setup.sh"
  configure() {  # dir, cmake args...
    local dir=$1
    shift
    gpio_cmake_configure "$root" "$build/$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DGPIO_BUILD_BENCH=ON -DGPIO_BUILD_TESTS=OFF "$@"
    cmake --build "$build/$dir" -j "$jobs" >/dev/null
  }
  echo "bench: building into $build/bench-native and $build/bench-win32" >&2
  configure bench-win32 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake"
  configure bench-native
  # The seeded simulation, for its pace on two cores.
  GPIO_BUILD_TARGETS=simulate "$root/scripts/build.sh" native-sim >/dev/null
  exec "$root/scripts/netns.sh" "$0" --inside
fi

if ! $report_only; then
# ---- inside the private network namespace from here on ----
# One Xvfb display for every Wine process, as the tests have: without a
# display Wine's first screen-size query (Settings::Read asks for it) stalls
# for seconds, which no Windows desktop does.
if [ -z "${DISPLAY:-}" ] && [ -z "${GPIO_UNDER_XVFB:-}" ]; then
  export GPIO_UNDER_XVFB=1
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$0" --inside
fi
rm -rf "$out"
mkdir -p "$out/native/coarse" "$out/wine/coarse" "$out/rounds"
# What the run was, for a later --report.
printf 'run.date=%s\nrun.idle_s=%s\n' "$(date -u '+%Y-%m-%d %H:%M UTC')" "$GPIO_BENCH_IDLE_S" \
  >"$results"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

# Each run gets its own copy of the library, so its settings file beside it
# belongs to that run alone.
cp "$native/plugin/GpioVoxmira.so" "$out/native/"
cp "$win32/plugin/GpioVoxmira.dll" "$out/wine/"
# The library whose timed waits end on Windows' 15.625 ms timer grid.
cp "$native/bench/coarse/GpioVoxmira.so" "$out/native/coarse/"
cp "$win32/bench/coarse/GpioVoxmira.dll" "$out/wine/coarse/"
cp "$win32/bench/plugin_bench.exe" "$win32/bench/raw_loopback.exe" \
  "$win32/bench/reference_bench.exe" "$win32/bench/input_speed_bench.exe" "$out/wine/"
# The log file's libraries: the product's, and the one whose log writes stall.
for lib in log:plugin stall:bench/stalled-log; do
  mkdir -p "$out/native-${lib%%:*}" "$out/wine-${lib%%:*}"
  cp "$native/${lib#*:}/GpioVoxmira.so" "$out/native-${lib%%:*}/"
  cp "$win32/${lib#*:}/GpioVoxmira.dll" "$out/wine/plugin_bench.exe" "$out/wine-${lib%%:*}/"
done

winpath() { echo "Z:${1//\//\\}"; }

# A fresh Wine prefix whose wineserver starts here, in the foreground of a
# background job so that its pid is known (its CPU counts towards Wine's).
boot_wine() {  # prefix, pid file
  rm -rf "$1"
  mkdir -p "$1"  # the wineserver needs its prefix folder to exist
  WINEPREFIX=$1 wineserver -f -p >/dev/null 2>&1 </dev/null &
  echo $! >"$2"
  sleep 0.5
  WINEPREFIX=$1 wineboot -i >/dev/null 2>&1 </dev/null
}
stop_wine() {  # prefix, pid file
  WINEPREFIX=$1 wineserver -k >/dev/null 2>&1 || true
  wait "$(cat "$2")" 2>/dev/null || true
}
trap 'stop_wine "$out/prefix" "$out/ws.pid"' EXIT

# Input changes at KeepalivePeriod=100 and from a pushing module, then a
# window of unchanged inputs at 100 ms and at the default period side by
# side, each run with a library copy of its own (its .cfg is beside it).
input_speed_phases() {
  echo "bench: input changes at a short period and pushed; ${GPIO_BENCH_IDLE_S} s unchanged" >&2
  local n=${GPIO_BENCH_CHANGES:-200} k p pids=()
  run_native speed input_speed_bench "$out/native/GpioVoxmira.so" period 47300 "$n"
  run_wine "$out/prefix" "$out/wine" speed input_speed_bench.exe \
    "$(winpath "$out/wine/GpioVoxmira.dll")" period 48300 "$n"
  # The pushed change, its cold reference and the ping-pong, in turns.
  GPIO_BENCH_ROUNDS=$GPIO_BENCH_PUSH_ROUNDS in_turns push 47301 "input_speed_bench push PORT $n" \
    "reference_bench push PORT $n" "raw_loopback pingpong TRIPS PORT"
  for p in 100 10000; do
    mkdir -p "$out/native-q$p" "$out/wine-q$p"
    cp "$out/native/GpioVoxmira.so" "$out/native-q$p/"
    cp "$out/wine/GpioVoxmira.dll" "$out/wine/input_speed_bench.exe" "$out/wine-q$p/"
    run_native "quiet$p" input_speed_bench "$out/native-q$p/GpioVoxmira.so" quiet \
      "$((47310 + p % 7))" "$GPIO_BENCH_IDLE_S" "$p" &
    pids+=($!)
    run_wine "$out/prefix" "$out/wine-q$p" "quiet$p" input_speed_bench.exe \
      "$(winpath "$out/wine-q$p/GpioVoxmira.dll")" quiet "$((48310 + p % 7))" \
      "$GPIO_BENCH_IDLE_S" "$p" &
    pids+=($!)
  done
  wait "${pids[@]}"
}

# The log file: last byte to setVariable with LogToFile=0 and =1 in turn,
# each process turning the key on one link (off, on, on, off, four times),
# on the product library and on the one whose log writes stall for 1 s, in
# rounds; each library in a folder of its own.
log_file_phases() {
  echo "bench: the log file, off and on, on a working and a stalled disk, $GPIO_BENCH_LOG_ROUNDS rounds" >&2
  GPIO_BENCH_ROUNDS=$GPIO_BENCH_LOG_ROUNDS in_turns log 47700 "log:plugin_bench latency-log PORT $GPIO_BENCH_FRAMES" \
    "stall:plugin_bench latency-log PORT $GPIO_BENCH_FRAMES"
}

# The settings file edited while the plugin runs: a saved port to the first
# request there, Disconnect with an edit to read again beside one without,
# and an idle window with the folder watched (an edit applied after it); each
# library copy in a folder of its own, whose .cfg the phase edits.
live_settings_phases() {
  echo "bench: settings that follow the file: a moved port, Disconnect with a re-read, idle" >&2
  local k
  for k in move disc idle; do
    mkdir -p "$out/native-live-$k" "$out/wine-live-$k"
    cp "$out/native/GpioVoxmira.so" "$out/native-live-$k/"
    cp "$out/wine/GpioVoxmira.dll" "$win32/bench/live_settings_bench.exe" "$out/wine/plugin_bench.exe" \
      "$out/wine-live-$k/"
  done
  run_native live live_settings_bench "$out/native-live-move/GpioVoxmira.so" move 47800 20
  run_wine "$out/prefix" "$out/wine-live-move" live live_settings_bench.exe \
    "$(winpath "$out/wine-live-move/GpioVoxmira.dll")" move 48800 20
  run_native live live_settings_bench "$out/native-live-disc/GpioVoxmira.so" disconnect-edited \
    47802 10
  run_wine "$out/prefix" "$out/wine-live-disc" live live_settings_bench.exe \
    "$(winpath "$out/wine-live-disc/GpioVoxmira.dll")" disconnect-edited 48802 10
  # An editor holding the .cfg during Disconnect, and a viewer holding the
  # log's .1 while 20,000 lines come: Wine only (POSIX has no sharing modes).
  for k in held log-held; do
    mkdir -p "$out/wine-live-$k"
    cp "$out/wine/GpioVoxmira.dll" "$win32/bench/live_settings_bench.exe" "$out/wine-live-$k/"
  done
  run_wine "$out/prefix" "$out/wine-live-held" live live_settings_bench.exe \
    "$(winpath "$out/wine-live-held/GpioVoxmira.dll")" disconnect-held 48804 10
  run_wine "$out/prefix" "$out/wine-live-log-held" live live_settings_bench.exe \
    "$(winpath "$out/wine-live-log-held/GpioVoxmira.dll")" log-held 48806 20000
}

# Each appends its key=value lines, tagged with the build, to results.<tag>
# (a tag rounds/<phase>.r<k>: to that round's file); a program that fails
# leaves its figures out (n/a in the table).
sink() {  # tag
  case $1 in rounds/*) echo "$out/$1" ;; *) echo "$results.$1" ;; esac
}
run_native() {  # tag, program, args...
  local tag=$1 program=$2
  shift 2
  "$native/bench/$program" "$@" 2>>"$out/native/stderr.txt" |
    sed -e "s/^/native./" -e "${key_edit:-}" >>"$(sink "$tag")" ||
    echo "bench: native $program $* failed" >&2
}
run_wine() {  # prefix, dir, tag, program, args...
  local prefix=$1 dir=$2 tag=$3
  shift 3
  (cd "$dir" && WINEPREFIX=$prefix wine "$@" 2>>"$dir/stderr.txt" </dev/null) | tr -d '\r' |
    sed -e "s/^/wine./" -e "${key_edit:-}" >>"$(sink "$tag")" || echo "bench: wine $* failed" >&2
}
# GPIO_BENCH_ROUNDS rounds of a phase, each running the phase's programs in
# turn, each in a process of its own, natively and then under Wine: the
# plugin's and its references'; then each figure as one: median, range and
# count (results.<phase>). A program is "[folder:]program args": the plugin's
# programs get the library of $out/native[-folder] (wine[-folder]) first; in
# the arguments PORT is the program's own port (base + its place, Wine's
# 1000 above), TRIPS the ping-pong's round trips and FLOOD the flood's frames
# of that build. key_edit (a sed expression) renames a program's keys.
in_turns() {  # phase, native base port, program...
  local phase=$1 base=$2 k i build cmd folder program port dir trips flood
  shift 2
  local -a args
  for k in $(seq "$GPIO_BENCH_ROUNDS"); do
    for build in native wine; do
      trips=20000 flood=$GPIO_BENCH_FLOOD port=$base
      [ $build = wine ] && trips=5000 flood=$GPIO_BENCH_WINE_FLOOD port=$((base + 1000))
      for cmd in "$@"; do
        folder=""
        case $cmd in *:*) folder=-${cmd%%:*} cmd=${cmd#*:} ;; esac
        key_edit=""
        case "$folder $cmd" in "-stall plugin_bench latency-log"*) key_edit='s/\.log_/.stalled_log_/' ;; esac
        cmd=${cmd//PORT/$port}
        cmd=${cmd//TRIPS/$trips}
        cmd=${cmd//FLOOD/$flood}
        read -r -a args <<<"$cmd"
        program=${args[0]}
        args=("${args[@]:1}")
        dir=$out/$build$folder
        case $program in
          plugin_bench | input_speed_bench)
            if [ $build = native ]; then
              args=("$dir/GpioVoxmira.so" "${args[@]}")
            else
              args=("$(winpath "$dir/GpioVoxmira.dll")" "${args[@]}")
            fi ;;
        esac
        if [ $build = native ]; then
          run_native rounds/$phase.r$k "$program" "${args[@]}"
        else
          run_wine "$out/prefix" "$dir" rounds/$phase.r$k "$program.exe" "${args[@]}"
        fi
        port=$((port + 1))
      done
    done
  done
  key_edit=""
  awk -f "$root/scripts/bench-rounds.awk" "$out/rounds/$phase".r* >"$results.$phase"
}

# The phases to run (GPIO_BENCH_PHASES, all by default); a run of only some
# prints its table and leaves docs/performance.md as it is.
want() {  # phase
  case " ${GPIO_BENCH_PHASES:-all} " in *" all "* | *" $1 "*) return 0 ;; esac
  return 1
}

boot_wine "$out/prefix" "$out/ws.pid"

if want micro; then
  echo "bench: microbenchmarks" >&2
  "$native/bench/micro_bench" --benchmark_format=csv 2>/dev/null >"$out/micro.csv" || true
fi

# The flood and the raw loop that reads as the plugin reads, in turns.
if want flood; then
  echo "bench: flood and the 64-byte receive loop, $GPIO_BENCH_ROUNDS rounds in turn" >&2
  in_turns flood 47200 "plugin_bench flood PORT FLOOD" "reference_bench flood PORT FLOOD"
fi
# The last byte's latency, its cold reference (a receiver that waits as the
# plugin does, at the same pace) and the hot ping-pong (the machine's limit),
# in turns; the ping-pong's keys get a name of their own (the pushed change
# has its own).
if want latency; then
  echo "bench: latency, its cold reference and the ping-pong, $GPIO_BENCH_ROUNDS rounds in turn" >&2
  in_turns latency 47200 "plugin_bench latency PORT $GPIO_BENCH_FRAMES" \
    "reference_bench latency PORT $GPIO_BENCH_FRAMES" "raw_loopback pingpong TRIPS PORT"
  sed -i 's/\.pingpong_/.latency_pingpong_/' "$results.latency"
fi
for phase in disconnect connect; do
  want $phase || continue
  echo "bench: plugin $phase" >&2
  run_native "$phase" plugin_bench "$out/native/GpioVoxmira.so" "$phase" 47200 7
  run_wine "$out/prefix" "$out/wine" "$phase" plugin_bench.exe \
    "$(winpath "$out/wine/GpioVoxmira.dll")" "$phase" 48200 7
done
# Disconnect in the middle of a fault, and the length of a connect that no
# SYN answers (up to the system's own SYN retries, about 2 min, on a link
# that does not end it sooner); each run with a library copy of its own.
if want stops; then
echo "bench: Disconnect in a fault; a connect that no SYN answers" >&2
stop_pids=()
for n in 1 2 3; do
  mkdir -p "$out/native-stop$n" "$out/wine-stop$n"
  cp "$out/native/GpioVoxmira.so" "$out/native-stop$n/"
  cp "$out/wine/GpioVoxmira.dll" "$win32/bench/stop_bench.exe" "$out/wine-stop$n/"
done
stop_bench_native() {  # n, args...
  local n=$1
  shift
  run_native stops$n stop_bench "$out/native-stop$n/GpioVoxmira.so" "$@"
}
stop_bench_wine() {  # n, args...
  local n=$1
  shift
  run_wine "$out/prefix" "$out/wine-stop$n" stops$n stop_bench.exe \
    "$(winpath "$out/wine-stop$n/GpioVoxmira.dll")" "$@"
}
stop_bench_native 3 no-syn 47730 &
stop_pids+=($!)
stop_bench_wine 3 no-syn 48730 &
stop_pids+=($!)
# The lookups, one at a time (each plays the name server on 127.0.0.1:53),
# beside the other stops.
(stop_bench_native 2 lookup 47710 7 && stop_bench_wine 2 lookup 48710 7) &
stop_pids+=($!)
stop_bench_native 1 half-open 47700 7
stop_bench_wine 1 half-open 48700 7
stop_bench_wine 1 sync-reconnect 48720 7
wait "${stop_pids[@]}"
fi
# The protocol's timers (about 45 s each, mostly waiting), all four at once:
# the library whose waits end on the 15.625 ms grid, and the product library
# beside it, natively and under Wine. The coarse figures get keys of their own.
if want timers; then
echo "bench: the link's timers, waits on the 15.625 ms grid and as they come" >&2
timer_pids=()
for lib in coarse product; do
  dir=""
  [ $lib = coarse ] && dir=/coarse
  port_offset=0
  [ $lib = coarse ] && port_offset=1
  run_native "timers-$lib" plugin_bench "$out/native$dir/GpioVoxmira.so" timers \
    $((47600 + port_offset)) &
  timer_pids+=($!)
  run_wine "$out/prefix" "$out/wine" "timers-$lib" plugin_bench.exe \
    "$(winpath "$out/wine$dir/GpioVoxmira.dll")" timers $((48600 + port_offset)) &
  timer_pids+=($!)
done
wait "${timer_pids[@]}"
sed -i 's/\.timer_/.coarse_timer_/' "$results.timers-coarse"
fi

want speed && input_speed_phases
want log && log_file_phases
want live && live_settings_phases
# The idle windows come last, in the same Wine prefix, so that the
# wineserver's share of the plugin and of its floor (a thread blocked on an
# event and one blocked in a read, in the same kind of process) are taken
# alike.
# Rounds of 10 s (a window of fewer than 20 s is one round), the plugin's
# and the floor's in turn, and beside them the plugin with LogToFile=1 and
# the plugin whose round ends with an edit of its settings file (proof that
# the folder was watched all along), each in the folder of its library copy.
if want idle; then
idle_rounds=$((GPIO_BENCH_IDLE_S >= 20 ? GPIO_BENCH_IDLE_S / 10 : 1))
idle_round_s=$((GPIO_BENCH_IDLE_S / idle_rounds))
echo "bench: idle windows of ${GPIO_BENCH_IDLE_S} s in $idle_rounds rounds, the plugin and its floor" >&2
for k in $(seq "$idle_rounds"); do
  for phase in idle idle-floor idle-log idle-watch; do
    case $phase in
      idle-log) dir=log port=1 ;;
      idle-watch) dir=live-idle port=2 ;;
      *) dir="" port=0 ;;
    esac
    run_native rounds/idle.r$k plugin_bench "$out/native${dir:+-$dir}/GpioVoxmira.so" $phase \
      $((47500 + port)) "$idle_round_s" 0 &
    native_idle=$!
    run_wine "$out/prefix" "$out/wine${dir:+-$dir}" rounds/idle.r$k plugin_bench.exe \
      "$(winpath "$out/wine${dir:+-$dir}/GpioVoxmira.dll")" $phase $((48500 + port)) \
      "$idle_round_s" "$(cat "$out/ws.pid")"
    wait "$native_idle"
  done
  # The round's plugin above the floor taken beside it: the process's own
  # CPU, and the wineserver's (which serves the whole prefix) apart.
  awk -F= '{v[$1] = $2}
    END {for (k in v) if (sub(/\.idle_cpu_pct$/, "", k)) {
           printf "%s.idle_above_cpu_pct=%.4f\n", k, v[k ".idle_cpu_pct"] - v[k ".idle_floor_cpu_pct"]
           if ((k ".idle_wineserver_pct") in v)
             printf "%s.idle_above_wineserver_pct=%.4f\n", k,
               v[k ".idle_wineserver_pct"] - v[k ".idle_floor_wineserver_pct"]
         }}' "$out/rounds/idle.r$k" >>"$out/rounds/idle.r$k"
done
awk -f "$root/scripts/bench-rounds.awk" "$out/rounds/idle".r* >"$results.idle"
fi
if want simulation; then
  # The seeded simulation's pace on two cores: fresh seeds for 20 s, each
  # 3 simulated minutes of the plugin's life.
  # Its output is kept: a seed that fails there is a finding, with its replay.
  taskset -c 0,1 "$build/native-sim/tools/simulate/simulate" --seconds 20 --jobs 2 \
    >"$out/simulate.txt" 2>/dev/null || true
  awk '/ seeds, .* failed, .* seeds\/min$/ {
      printf "sim.seeds=%s\nsim.failed=%s\nsim.seeds_per_min=%s\n", $1, $3, $5}
    /^seed [0-9]+ failed: / {seeds = seeds (seeds == "" ? "" : " ") $2}
    END {if (seeds != "") print "sim.failed_seeds=" seeds}' "$out/simulate.txt" >"$results.sim"
fi
cat "$results".* >>"$results"
fi

# ---- the library itself ----
dll=$win32/plugin/GpioVoxmira.dll
dll_size=$(stat -c %s "$dll")
dll_imports=$(i686-w64-mingw32-objdump -p "$dll" | sed -n 's/^\s*DLL Name: //p' | sort -u |
  tr '\n' ' ' | sed 's/ $//')

# ---- the table ----
val() {  # key [default]
  local v
  v=$(grep -m1 "^$1=" "$results" 2>/dev/null | cut -d= -f2-)
  echo "${v:-${2:-n/a}}"
}
micro() {  # benchmark name [column: 4 cpu time, 3 real time] -> ns per iteration
  local v
  v=$(awk -F, -v n="\"$1\"" -v c="${2:-4}" '$1==n {printf "%.0f", $c}' "$out/micro.csv" 2>/dev/null)
  echo "${v:-n/a}"
}
# calc EXPR: awk arithmetic, "n/a" when any input is n/a
calc() {
  case "$*" in *n/a*) echo n/a ;; *) awk "BEGIN {print $*}" ;; esac
}
# The range of a figure taken in rounds, for beside it: " (a to b, n rounds)".
spread() {  # key
  local n
  n=$(grep -m1 "^$1.rounds=" "$results" 2>/dev/null | cut -d= -f2-)
  [ -n "$n" ] && echo " (range $(val "$1.min") to $(val "$1.max"), $n rounds)"
  return 0
}
verdict() {  # awk condition -> yes / NO / n/a
  case "$*" in *n/a*) echo n/a ;; *) awk "BEGIN {print (($*) ? \"yes\" : \"NO\")}" ;; esac
}

# The rows of input speed, each beside its reference of the same run.
input_speed_rows() {
  local k p50 p99 rp50 rp99 bound w50 q l0 l1 s0 s1
  local w  # one request of the default period in the window, per minute
  w=$(calc "60 / $GPIO_BENCH_IDLE_S")
  for k in native wine; do
    rp50=$(val $k.pingpong_rtt_p50_us)
    rp99=$(val $k.pingpong_rtt_p99_us)
    p50=$(val $k.period_p50_us)
    p99=$(val $k.period_p99_us)
    bound=$(calc "sprintf(\"%.0f\", 100000 + 20000 + $rp50)")
    row "input change to setVariable, KeepalivePeriod=100, p50 / p99 ($k, $(val $k.period_changes) changes)" \
      "$p50 / $p99 us" "period + 1 tick + ping-pong $bound us" \
      "$(calc "sprintf(\"%.2f\", $p99 / $bound)")" "p99 <= period + 1 tick + round trip" \
      "$(verdict "$p99 <= $bound")"
    cold_row "pushing module: change to setVariable, p50 / p99 ($k, $(val $k.push_changes) changes, median of $(val $k.push_p99_us.rounds) rounds)" \
      $k.push $k.cold_push $k.pingpong_rtt "a whole frame 1 ms after the last"
    w50=$(val $k.latency_whole_p50_us)
    row "whole 16-byte frame in one send to setVariable, p50 ($k)" "$w50 us" \
      "ping-pong round trip $rp50 us" "$(calc "sprintf(\"%.2f\", $w50 / $rp50)")" \
      "<= 1.5 x round trip" "$(verdict "$w50 <= 1.5 * $rp50")"
    l1=$(val $k.quiet100_log_per_min)
    s1=$(val $k.quiet100_sets_per_min)
    l0=$(val $k.quiet10000_log_per_min)
    s0=$(val $k.quiet10000_sets_per_min)
    q=$(val $k.quiet100_requests_per_min)
    row "unchanged inputs, KeepalivePeriod=100: log lines / setVariable per minute ($k, $q requests)" \
      "$l1 / $s1" "default period $l0 / $s0 ($(val $k.quiet10000_requests_per_min) requests)" "" \
      "<= the default period's (a window holds 5 or 6 of its requests: 3 lines, 1 update each)" \
      "$(verdict "$l1 <= $l0 + 3 * $w && $s1 <= $s0 + $w")"
  done
}

# The rows of the log file, each beside the same run's figure with the key off.
log_file_rows() {
  local k s p50 p99 r50 r99 q50 q99
  for k in native wine; do
    for s in "" stalled_; do
      p50=$(val $k.${s}log_on_p50_us)
      p99=$(val $k.${s}log_on_p99_us)
      r50=$(val $k.${s}log_off_p50_us)
      r99=$(val $k.${s}log_off_p99_us)
      q50=$(val $k.${s}log_on_off_p50)
      q99=$(val $k.${s}log_on_off_p99)
      row "last byte of a frame to setVariable, LogToFile=1$([ -n "$s" ] && echo ", every log write stalled 1 s"), p50 / p99 ($k, $(val $k.${s}log_frames) frames each, median of $(val $k.${s}log_on_off_p99.rounds) rounds)" \
        "$p50 / $p99 us$(spread $k.${s}log_on_p99_us)" \
        "LogToFile=0, same processes $r50 / $r99 us$(spread $k.${s}log_off_p99_us); cold reference (latency rounds) $(val $k.cold_latency_p50_us) / $(val $k.cold_latency_p99_us) us" \
        "$q50 / $q99 (process by process$(spread $k.${s}log_on_off_p99 | sed 's/ (range/, p99/;s/)$//')); p99 $(calc "sprintf(\"%.2f\", $p99 / $(val $k.cold_latency_p99_us))") x cold" \
        "ratio <= 1.1" "$(verdict "$q50 <= 1.1 && $q99 <= 1.1")"
    done
    idle_variant_row $k idle_log "LogToFile=1" "" "LogToFile=0"
  done
}

# The wake-ups of an idle variant taken in the idle rounds, beside the
# plain idle row's: build, phase key, what differs, more of the label, the
# reference's name.
idle_variant_row() {
  local k=$1 p=$2 w
  w=$(val $k.${p}_new_wakeups_per_s)
  row "wake-ups per second, connected and idle, $3, the plugin's $(val $k.${p}_new_threads) threads ($k, median of $(val $k.${p}_seconds.rounds) rounds of $(val $k.${p}_seconds) s beside the idle row's$4)" \
    "$w /s$(spread $k.${p}_new_wakeups_per_s) (by thread $(val $k.${p}_thread_wakeups_per_s) /s)" \
    "$5 $(val $k.idle_new_wakeups_per_s) /s" "" "<= 1 /s" "$(verdict "$w <= 1")"
}

# The rows of the settings that follow the file, each beside its reference
# of the same run.
live_settings_rows() {
  local k m mx cx bound s sx
  for k in native wine; do
    m=$(val $k.live_move_median_ms)
    mx=$(val $k.live_move_max_ms)
    cx=$(val $k.live_move_connect_max_ms)
    bound=$(calc "300 + 20 + $cx")
    row "a saved Port to the first request at it, median / worst ($k, $(val $k.live_move_saves) saves)" \
      "$m / $mx ms" \
      "quiet time 300 ms + 1 tick 20 ms + the connect (median / worst $(val $k.live_move_connect_median_ms) / $cx ms) = $bound ms" \
      "$(calc "sprintf(\"%.2f\", $mx / $bound)")" "worst <= quiet time + 1 tick + connect" \
      "$(verdict "$mx <= $bound")"
    s=$(val $k.live_disc_edited_stop_median_ms)
    sx=$(val $k.live_disc_edited_stop_max_ms)
    row "Disconnect 100 ms after an edit, which it reads again, median / max ($k, $(val $k.live_disc_cycles) cycles, $(val $k.live_disc_missed) read first by the watch)" \
      "$(val $k.live_disc_edited_median_ms) / $(val $k.live_disc_edited_max_ms) ms" \
      "unedited file $(val $k.live_disc_plain_median_ms) / $(val $k.live_disc_plain_max_ms) ms" "" \
      "<= 10 ms + the write (median)" "$(verdict "$s <= 10")"
    row "  of which the read again and the write, median / max ($k)" \
      "$(val $k.live_disc_edited_write_median_ms) / $(val $k.live_disc_edited_write_max_ms) ms" \
      "the write alone $(val $k.live_disc_plain_write_median_ms) / $(val $k.live_disc_plain_write_max_ms) ms" \
      "$(calc "sprintf(\"%.2f\", $(val $k.live_disc_edited_write_median_ms) / $(val $k.live_disc_plain_write_median_ms))")" \
      "" ""
    row "  after the write (stopping the link), median / max ($k)" "$s / $sx ms" \
      "unedited file $(val $k.live_disc_plain_stop_median_ms) / $(val $k.live_disc_plain_stop_max_ms) ms" \
      "" "<= 10 ms (median)" "$(verdict "$s <= 10")"
    idle_variant_row $k idle_watch "the settings file's folder watched" \
      "; an edit after each applied in $(val $k.idle_watch_applied_ms) ms, median" "the idle row's"
  done
  # An editor holding the file during Disconnect, and a viewer of the log's
  # .1 (Wine: POSIX has no sharing modes).
  local ax px
  ax=$(val wine.live_held_after_release_max_ms)
  px=$(val wine.live_held_plain_max_ms)
  row "Disconnect while an editor holds the .cfg and saves it 300 ms in, median / worst (wine, $(val wine.live_held_cycles) cycles, $(val wine.live_held_lost) saves lost)" \
    "$(val wine.live_held_median_ms) / $(val wine.live_held_max_ms) ms" \
    "plain Disconnect $(val wine.live_held_plain_median_ms) / $px ms" "" "" ""
  row "  from the editor's close to its return, median / worst (wine)" \
    "$(val wine.live_held_after_release_median_ms) / $ax ms" "plain Disconnect, worst $px ms" "" \
    "worst <= 10 ms + the plain Disconnect's worst; no save lost" \
    "$(verdict "$ax <= 10 + $px && $(val wine.live_held_lost) == 0")"
  row "the log file and its .1 after $(val wine.live_log_held_lines) lines, a viewer holding the .1 without delete sharing (wine)" \
    "$(val wine.live_log_held_log_bytes) / $(val wine.live_log_held_old_bytes) bytes" \
    "the bound 1048576 bytes each" "" "each <= the bound" \
    "$(verdict "$(val wine.live_log_held_log_bytes) <= 1048576 && $(val wine.live_log_held_old_bytes) <= 1048576")"
}

# Its own section of docs/performance.md, with its own table.
live_settings_section() {
  local rows=()  # row() below appends to this one
  live_settings_rows
  echo "## Settings that follow the file"
  echo
  echo "$header"
  echo "$rule"
  printf '%s\n' "${rows[@]}"
}

# A latency row held to its cold reference, with the hot ping-pong beside
# it: label, the plugin's key, the reference's, the ping-pong's (each with
# _p50_us and _p99_us), the reference's pace. The tail is p99 - p50, each
# round's own (X_tail_us), its median over the rounds.
cold_row() {
  local p50 p99 c50 c99 t ct
  p50=$(val $2_p50_us)
  p99=$(val $2_p99_us)
  c50=$(val $3_p50_us)
  c99=$(val $3_p99_us)
  t=$(calc "sprintf(\"%.1f\", $(val $2_tail_us))")
  ct=$(calc "sprintf(\"%.1f\", $(val $3_tail_us))")
  row "$1" "$p50 / $p99 us$(spread $2_p99_us); tail $t us$(spread $2_tail_us)" \
    "cold reference ($5) $c50 / $c99 us$(spread $3_p99_us); tail $ct us$(spread $3_tail_us); hot ping-pong round trip $(val $4_p50_us) / $(val $4_p99_us) us$(spread $4_p99_us)" \
    "$(calc "sprintf(\"%.2f / %.2f; tail %.2f\", $p50 / $c50, $p99 / $c99, $ct > 0 ? $t / $ct : 99)")" \
    "p99 <= 1.5 x cold; tail <= 2 x cold's" "$(verdict "$p99 <= 1.5 * $c99 && $t <= 2 * $ct")"
}

rows=()
row() { rows+=("$(printf '| %s | %s | %s | %s | %s | %s |' "$@")"); }

for k in native wine; do
  cold_row "last byte of a frame to setVariable, p50 / p99 ($k, $(val $k.latency_frames) frames, median of $(val $k.latency_p99_us.rounds) rounds)" \
    $k.latency $k.cold_latency $k.latency_pingpong_rtt "the last byte 2 ms after the rest"
  w50=$(val $k.latency_whole_p50_us)
  w99=$(val $k.latency_whole_p99_us)
  c50=$(val $k.cold_latency_whole_p50_us)
  c99=$(val $k.cold_latency_whole_p99_us)
  row "whole 16-byte frame in one send to setVariable, p50 / p99 ($k, median of rounds)" "$w50 / $w99 us" \
    "reference receiver, frames back to back $c50 / $c99 us; hot ping-pong round trip $(val $k.latency_pingpong_rtt_p50_us) / $(val $k.latency_pingpong_rtt_p99_us) us" \
    "$(calc "sprintf(\"%.2f / %.2f\", $w50 / $c50, $w99 / $c99)")" "none (one read of 16 bytes)" ""
done
for k in native wine; do
  c=$(val $k.disc_connected_median_ms)
  d=$(val $k.disc_disconnected_median_ms)
  b=$(val $k.disc_blocked_max_ms)
  cs=$(val $k.disc_connected_stop_median_ms)
  ds=$(val $k.disc_disconnected_stop_median_ms)
  row "Disconnect: connected / disconnected, median of 7 each ($k)" "$c / $d ms" \
    "max $(val $k.disc_connected_max_ms) / $(val $k.disc_disconnected_max_ms) ms" "" \
    "<= 10 ms + the write" "$(verdict "$cs <= 10 && $ds <= 10")"
  row "  of which Settings::Write, median / max over all Disconnects ($k)" \
    "$(val $k.disc_settings_write_median_ms) / $(val $k.disc_settings_write_max_ms) ms" "" "" \
    "" ""
  row "  after the write (stopping the link), connected / disconnected, median ($k)" \
    "$cs / $ds ms" \
    "max $(val $k.disc_connected_stop_max_ms) / $(val $k.disc_disconnected_stop_max_ms) ms" "" \
    "<= 10 ms" "$(verdict "$cs <= 10 && $ds <= 10")"
  row "Disconnect: first connect blocked on a full backlog, worst of 3 ($k)" "$b ms" \
    "median $(val $k.disc_blocked_median_ms) ms" "" "<= 1000 ms" "$(verdict "$b <= 1000")"
  r=$(val $k.disc_blocked_reconnect_ms)
  row "Disconnect: reconnect blocked on a full backlog ($k)" "$r ms" "" "" "<= 1000 ms" \
    "$(verdict "$r <= 1000")"
done
# Stops in a fault, beside the plain Disconnect of the same run: natively
# within 10 ms plus the settings write, under Wine within Wine's own
# Disconnect plus 10 ms. A Disconnect that never returned shows as hung.
stop_figure() {  # prefix
  if [ "$(val "$1_hung" 0)" = 1 ]; then
    echo "hung (> 15 s), after $(val "$1_samples" 0) that returned"
  else
    echo "$(val "$1_median_ms") / $(val "$1_max_ms") ms"
  fi
}
stop_verdict() {  # k, prefix
  local m bound
  m=$(val "$2_median_ms")
  [ "$(val "$2_hung" 0)" = 1 ] && m=15000
  if [ "$1" = native ]; then
    bound=$(calc "10 + $(val native.disc_settings_write_median_ms)")
  else
    bound=$(calc "10 + $(val wine.disc_connected_median_ms)")
  fi
  verdict "$m <= $bound"
}
for k in native wine; do
  ref="Disconnect connected median $(val $k.disc_connected_median_ms) ms"
  target="<= 10 ms + the write"
  [ $k = wine ] && target="<= Wine's Disconnect + 10 ms"
  patched=""
  [ $k = wine ] && patched=", cancels failing ($(val wine.stop_half_open_patched) entries)"
  row "Disconnect: half-open module$patched, connected, median / worst of 7 ($k)" \
    "$(stop_figure $k.stop_half_open)" "$ref" "" "$target" "$(stop_verdict $k stop_half_open)"
  if [ $k = wine ]; then
    row "Disconnect: reconnect blocked on a full backlog, synchronous-log host, median / worst of 7 ($k)" \
      "$(stop_figure $k.stop_sync_reconnect)" "$ref" "" "$target" \
      "$(stop_verdict $k stop_sync_reconnect)"
  fi
  row "Disconnect: stalled reconnect lookup, median / worst of 7 ($k)" \
    "$(stop_figure $k.stop_lookup)" "$ref" "" "$target" "$(stop_verdict $k stop_lookup)"
  a=$(val $k.stop_no_syn_attempt_s)
  [ "$a" = n/a ] && [ "$(val $k.stop_no_syn_attempt_over_s)" != n/a ] &&
    a="> $(val $k.stop_no_syn_attempt_over_s)"
  row "connect to a module that answers no SYN: the attempt's length ($k)" "$a s" \
    "retry period $(val $k.timer_retry_s) s" "" "<= 20 s" \
    "$(case "$a" in ">"*) echo NO ;; *) verdict "$a <= 20" ;; esac)"
done
for k in native wine; do
  row "first Connect of a fresh host process to \"1\" ($k)" "$(val $k.connect_first_ticks) ticks" \
    "of which Settings::Read $(val $k.connect_first_settings_ms) ms" "" "" ""
  t=$(val $k.connect_ticks_max)
  row "Connect to link variable \"1\" on loopback, running host, worst of $(val $k.connect_samples) ($k)" \
    "$t ticks" "median $(val $k.connect_ticks_median) ticks of 20 ms" "" "<= 2 ticks" \
    "$(verdict "$t <= 2")"
  sm=$(val $k.state_ticks_median)
  row "Connect to the first State value on loopback, running host, median of $(val $k.state_samples) ($k)" \
    "$sm ticks ($(calc "sprintf(\"%.2f\", $sm * 20)") ms)" "worst $(val $k.state_ticks_max) ticks of 20 ms" "" \
    "<= 1 tick" "$(verdict "$sm <= 1")"
done
# The link's timers with every wait ending on Windows' 15.625 ms grid, beside
# the product library's (waits as the platform ends them) from the same run.
for k in native wine; do
  ck=$(val $k.coarse_timer_keepalive_s)
  cd=$(val $k.coarse_timer_drop_s)
  cr=$(val $k.coarse_timer_retry_s)
  g=$(val $k.coarse_timer_grid_sleep_tick_ms)
  ratios="$(calc "sprintf(\"%.4f / %.4f / %.4f\", $ck / 10, $cd / 3, $cr / 20)")"
  row "keepalive / drop / retry period, waits on the 15.625 ms grid ($k)" \
    "$ck / $cd / $cr s (first retry $(val $k.coarse_timer_first_retry_s) s)" \
    "waits as they come: $(val $k.timer_keepalive_s) / $(val $k.timer_drop_s) / $(val $k.timer_retry_s) s; Sleep(20) ticks on the grid $g ms, 500 / 150 / 1000 of them $(calc "sprintf(\"%.1f / %.1f / %.1f\", $g * 0.5, $g * 0.15, $g)") s" \
    "$ratios of 10 / 3 / 20 s" "10 / 3 / 20 s within 1 %" \
    "$(verdict "$ck >= 9.9 && $ck <= 10.1 && $cd >= 2.97 && $cd <= 3.03 && $cr >= 19.8 && $cr <= 20.2")"
done
for k in native wine; do
  w=$(val $k.idle_new_wakeups_per_s)
  fw=$(val $k.idle_floor_new_wakeups_per_s)
  pw=$(val $k.idle_wakeups_per_s)
  pfw=$(val $k.idle_floor_wakeups_per_s)
  extra=""
  [ $k = wine ] && extra=", wineserver $(val $k.idle_wineserver_wakeups_per_s) / $(val $k.idle_floor_wineserver_wakeups_per_s)"
  row "wake-ups per second, connected and idle, the plugin's $(val $k.idle_new_threads) threads ($k, median of $(val $k.idle_seconds.rounds) rounds of $(val $k.idle_seconds) s)" \
    "$w /s$(spread $k.idle_new_wakeups_per_s) (supervisor / receive $(val $k.idle_thread_wakeups_per_s) /s; whole process $pw /s)" \
    "blocking-only threads $fw /s$(spread $k.idle_floor_new_wakeups_per_s) (whole process $pfw /s)$extra" \
    "process above floor $(calc "sprintf(\"%.3f\", $pw - $pfw)") /s" "<= 1 /s" "$(verdict "$w <= 1")"
done
for k in native wine; do
  cpu=$(val $k.idle_cpu_pct)
  ws=$(val $k.idle_wineserver_pct 0)
  total=$(calc "sprintf(\"%.3f\", $cpu + $ws)")
  fcpu=$(val $k.idle_floor_cpu_pct)
  fws=$(val $k.idle_floor_wineserver_pct 0)
  floor=$(calc "sprintf(\"%.3f\", $fcpu + $fws)")
  above=$(calc "sprintf(\"%.3f\", $total - $floor)")
  pabove=$(val $k.idle_above_cpu_pct)
  wabove=""
  [ $k = wine ] && wabove="; wineserver $(val $k.idle_above_wineserver_pct)$(spread $k.idle_above_wineserver_pct) apart"
  row "idle connected CPU, median of $(val $k.idle_seconds.rounds) rounds of $(val $k.idle_seconds) s, share of one core ($k)" \
    "$total % (process $cpu, wineserver $ws)" \
    "threads that only block: $floor % (process $fcpu, wineserver $fws)" \
    "above floor, round by round: process $pabove %$(spread $k.idle_above_cpu_pct)$wabove (medians' difference with wineserver $above %)" \
    "process <= 0.01 % above floor" "$(verdict "$pabove <= 0.01")"
done
for k in native wine; do
  f=$(val $k.flood_fps)
  r=$(val $k.raw64_fps)
  row "flood: frames/s published against the raw 64-byte receive loop ($k, $(val $k.flood_frames) frames, median of $(val $k.flood_fps.rounds) rounds)" \
    "$f frames/s$(spread $k.flood_fps), $(val $k.flood_lost) lost" \
    "raw loop that waits and reads as the plugin does (up to 64 bytes a call, no log line, no host call) $r frames/s$(spread $k.raw64_fps), $(val $k.raw64_lost) lost" \
    "share $(calc "sprintf(\"%.2f\", $f / $r)")" "0 lost (the share has no target)" \
    "$(verdict "$(val $k.flood_lost) == 0 && $(val $k.raw64_lost) == 0")"
done
for k in native wine; do
  b=$(val $k.private_before_kb)
  h=$(val $k.private_half_kb)
  a=$(val $k.private_after_kb)
  grow=$(calc "$a - $h")
  row "private bytes before / half-way / after $(val $k.flood_frames) frames ($k)" \
    "$b / $h / $a KiB" "second half grew $grow KiB" "" "flat (second half < 64 KiB)" \
    "$(verdict "$grow < 64")"
done
# The test command's wall time, from scripts/time-tests.sh (a file of its own:
# the bench does not run the tests). The reference is the figure of the tree
# before the link's clock changed, taken on this machine in an earlier run.
times=$BUILD_DIR/test-times.txt
tval() {  # key
  local v
  v=$(grep -m1 "^$1=" "$times" 2>/dev/null | cut -d= -f2-)
  echo "${v:-n/a}"
}
mmss() {  # seconds -> "5 min 19 s"
  case $1 in n/a) echo n/a ;; *) awk -v t="$1" 'BEGIN {printf "%d min %02d s", int(t / 60), t % 60}' ;; esac
}
for cfg in "all 319" "2cores 530" "cold2 530"; do
  read -r key before <<<"$cfg"
  t=$(tval tests_${key}_s)
  status=$(tval tests_${key}_status)
  # A run that failed is no figure of the test command's time.
  ok=$([ "$status" = 0 ] && echo 1 || echo 0)
  [ "$status" = 0 ] && status=passed || status="exit $status"
  case $key in
    all) label="on a built tree, $(tval tests_all_cores) cores" ;;
    2cores) label="on a built tree, 2 cores (taskset -c 0,1)" ;;
    cold2) label="with the build, 2 cores (taskset -c 0,1)" ;;
  esac
  reference="before the clock change: $(mmss $before)$([ $before = 530 ] && echo ", with the build" || true)"
  target=0.5
  ref=$(tval tests_${key}_ref_s)
  if [ "$ref" != n/a ]; then
    # The reference tree's test command timed in the same way, in the same
    # run of scripts/time-tests.sh, right before this one.
    before=$ref
    target=0.55
    reference="$(tval tests_${key}_ref_commit), same run: $(mmss "$ref") ($ref s, exit $(tval tests_${key}_ref_status); load mean $(tval tests_${key}_ref_load_mean), max $(tval tests_${key}_ref_load_max))"
  fi
  row "wall time of scripts/test.sh $label" \
    "$(mmss "$t") ($t s, $status; load mean $(tval tests_${key}_load_mean), max $(tval tests_${key}_load_max))" \
    "$reference" "$(calc "sprintf(\"%.2f\", $t / $before)")" "<= $target" \
    "$(verdict "$ok == 1 && $t / $before <= $target")"
done

input_speed_rows
log_file_rows
row "GpioVoxmira.dll size" "$dll_size B" "" "" "<= 262144 B" "$(verdict "$dll_size <= 262144")"
sim_failed="$(val sim.failed) failed"
[ "$(val sim.failed_seeds)" = n/a ] ||
  sim_failed="$sim_failed: seed $(val sim.failed_seeds), its replay in build/bench-run/simulate.txt"
row "seeded simulation: seeds per minute on 2 cores (taskset -c 0,1, 3 simulated minutes each; $(val sim.seeds) seeds in 20 s, $sim_failed)" \
  "$(val sim.seeds_per_min) seeds/min" "" "" ">= 500 seeds/min, 0 failed" \
  "$(verdict "$(val sim.seeds_per_min) >= 500 && $(val sim.failed) == 0")"
system_only=yes
for d in $dll_imports; do
  case ${d,,} in kernel32.dll | user32.dll | ws2_32.dll | msvcrt.dll | advapi32.dll | gdi32.dll) ;;
    *) system_only=NO ;;
  esac
done
row "GpioVoxmira.dll imports" "$dll_imports" "" "" "system DLLs only" "$system_only"
row "CLog::Print, \"RX buf\" line, no-op host log (native)" "$(micro BM_LogPrintRxLine) ns" \
  "short line $(micro BM_LogPrintShortLine) ns" "" "" ""
row "StatusReporter::OnRxByte, one 16-byte frame (native)" "$(micro BM_OnRxByteFrame) ns" "" \
  "" "" ""
row "Settings::Read / Settings::Write, ten keys, CPU (native)" \
  "$(micro BM_SettingsRead) / $(micro BM_SettingsWrite) ns" \
  "wall $(micro BM_SettingsRead 3) / $(micro BM_SettingsWrite 3) ns" "" "" ""

header='| Figure | Measured | Reference, same run | Ratio | Target | Met |'
rule='|---|---|---|---|---|---|'
table=$(printf '%s\n%s\n' "$header" "$rule"; printf '%s\n' "${rows[@]}")
echo
echo "$table"
live_section=$(live_settings_section)
echo
echo "$live_section"

if [ "${GPIO_BENCH_PHASES:-all}" != all ]; then
  echo "bench: phases $GPIO_BENCH_PHASES only: docs/performance.md left as it is (raw figures in $results)" >&2
  exit 0
fi
cpu_model=$(sed -n 's/^model name\s*:\s*//p' /proc/cpuinfo | head -1)
{
  echo "# Performance"
  echo
  echo "Generated by \`scripts/bench.sh\` from its run of $(val run.date); do not edit by hand."
  echo
  echo "| Machine | |"
  echo "|---|---|"
  echo "| CPU | $cpu_model |"
  echo "| cores (nproc) | $(nproc) |"
  echo "| kernel | $(uname -sr) |"
  echo "| Wine | $(wine --version 2>/dev/null) |"
  echo "| idle window | $(val run.idle_s) s (GPIO_BENCH_IDLE_S) |"
  echo
  echo "$table"
  echo
  cat "$root/bench/performance-notes.md"
  echo
  echo "$live_section"
  echo
  cat "$root/bench/live-settings-notes.md"
} >"$root/docs/performance.md"
echo
echo "bench: wrote $root/docs/performance.md (raw figures in $results)" >&2
