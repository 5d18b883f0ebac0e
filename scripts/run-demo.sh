#!/usr/bin/env bash
# Inside the private network namespace (scripts/demo.sh puts it there): the
# module simulator on 127.0.0.1 with inputs toggling on a timer, a copy of the
# DLL with a .cfg pointing at it, and the console host running it under Wine.
#
#   run-demo.sh [--seconds N | --forever] [--toggle-every MS] [--port N]
#               [--input-variables] [--keepalive-period MS] [--push]
#
# --input-variables writes InputVariables=1 into the .cfg: each input then
# has a host variable of its own (gpiovoxmiraInput1 ... gpiovoxmiraInput8).
# --keepalive-period MS writes KeepalivePeriod=MS: the plugin asks the module
# every MS ms (100 to 3600000), so a change shows within that time.
# --push makes the simulator send a frame unasked at every change.
#
# Lines typed while it runs go to the simulator (mask 5, input 3 on, flood 1,
# silent on, close, help ...); "quit" or Ctrl+C ends the run with Disconnect.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}

seconds=35
toggle_ms=7000
port=9761
device_lines=""
period=""
push=""
while [ $# -gt 0 ]; do
  case $1 in
    --seconds) seconds=$2; shift 2 ;;
    --forever) seconds=""; shift ;;
    --toggle-every) toggle_ms=$2; shift 2 ;;
    --port) port=$2; shift 2 ;;
    --input-variables) device_lines+='InputVariables=1\r\n'; shift ;;
    --keepalive-period) period=$2; device_lines+="KeepalivePeriod=$2\\r\\n"; shift 2 ;;
    --push) push=--push; shift ;;
    -h | --help) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run-demo: unknown option $1 (try --help)" >&2; exit 2 ;;
  esac
done

# Never the open network: only loopback may exist here.
if tail -n +3 /proc/self/net/dev | cut -d: -f1 | tr -d ' ' | grep -vqx lo; then
  echo "run-demo: not inside a private network namespace; run scripts/demo.sh" >&2
  exit 1
fi

dll=$build/win32/plugin/GpioVoxmira.dll
host_exe=$build/win32/tools/plugin-host/plugin-host.exe
iosim=$build/native/tools/iosim/iosim
for f in "$dll" "$host_exe" "$iosim"; do
  [ -f "$f" ] || { echo "run-demo: $f is missing; build first (scripts/build.sh)" >&2; exit 1; }
done

run=$build/demo
rm -rf "$run"
mkdir -p "$run"
cp "$dll" "$run/GpioVoxmira.dll"
printf "[Device]\r\nAddress=127.0.0.1\r\nPort=%s\r\n$device_lines" "$port" >"$run/GpioVoxmira.cfg"
mkfifo "$run/to-iosim" "$run/to-host"

extra_text=""
if [[ $device_lines == *InputVariables* ]]; then
  extra_text+='With InputVariables=1 each input also has a variable of its own:
all eight (gpiovoxmiraInput1 ... gpiovoxmiraInput8, "1" or "0") after the
first mask of a link, then only those that changed after each later mask.

'
fi
if [ -n "$period" ]; then
  extra_text+="With KeepalivePeriod=$period the plugin asks every $period ms, so each change
of the inputs shows within that time; requests that find nothing changed are
not logged, and an unchanged mask is published only about every 10 s.

"
fi
if [ -n "$push" ]; then
  extra_text+='The simulator pushes: it sends a frame unasked at every change, and
the plugin publishes it at once.

'
fi

cat <<EOF
=== GpioVoxmira demo
The plugin watches an I/O module with eight digital inputs over TCP and
publishes them in two host variables. Here the module is the simulator
(lines "iosim: ...") on 127.0.0.1:$port, in a network namespace of its own,
and the host is the console host under Wine, which prints every log line
(LOG), every variable (SET / CLEAR) and, after each gpiovoxmiraState, the
eight inputs at a glance: [X . . . . . . X] is input 1 and input 8 on.

Watch for: "Connected to device" and "TX: 11B" (the status request), then
gpiovoxmiraConn=1 (link up) and the first gpiovoxmiraState (the input mask).
The plugin asks again every 10 s ("Keepalive, counter = ..."); the simulator
flips input 1 every $toggle_ms ms and input 8 every second time, so
the masks change. At the end Disconnect stops the link threads and writes
$run/GpioVoxmira.cfg back.

${extra_text}Type a line for the simulator at any time: "input 3 on", "mask 255",
"flood 1" (answer now instead of at the next request), "silent on" (no
answers: the link is dropped 3 s after the next keepalive), "help".
"quit" or Ctrl+C ends the run.
${seconds:+The run lasts $seconds s (--seconds N, or --forever).}
===
EOF

export WINEPREFIX=$build/wineprefix-demo
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
rm -rf "$WINEPREFIX"
echo "(preparing a fresh Wine prefix ...)"
wineserver -p >/dev/null 2>&1 </dev/null || true  # starts it here, inside the namespace
wineboot -i >/dev/null 2>&1 </dev/null

sim_pid="" host_pid="" reader_pid=""
cleanup() {
  [ -n "$reader_pid" ] && kill "$reader_pid" 2>/dev/null || true
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null || true
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  wineserver -k >/dev/null 2>&1 || true
}
trap cleanup EXIT

# Both in process groups of their own: Ctrl+C reaches only this script, which
# then asks the host to Disconnect while the module still answers.
setsid "$iosim" --port "$port" --mask 0x81 --toggle-every "$toggle_ms" $push <"$run/to-iosim" &
sim_pid=$!
host_args=(--stdin-control)
[ -n "$seconds" ] && host_args+=(--seconds "$seconds")
win_dll="Z:${run//\//\\}\\GpioVoxmira.dll"
setsid wine "$host_exe" "${host_args[@]}" "$win_dll" <"$run/to-host" &
host_pid=$!
exec 3>"$run/to-iosim" 4>"$run/to-host"
trap 'echo quit >&4 2>/dev/null || true' INT TERM

# Typed lines: "quit" to the host, everything else to the simulator. (A
# background job reads /dev/null unless told otherwise.)
exec 5<&0
(
  while IFS= read -r line; do
    case $line in
      quit | q | exit) echo quit >&4 ;;
      *) echo "$line" >&3 ;;
    esac
  done
) <&5 &
reader_pid=$!

while kill -0 "$host_pid" 2>/dev/null; do
  wait "$host_pid" 2>/dev/null || true
done
host_pid=""
echo quit >&3 2>/dev/null || true
wait "$sim_pid" 2>/dev/null || true
sim_pid=""
echo "=== demo over; the plugin's settings file:"
sed 's/\r$//' "$run/GpioVoxmira.cfg"
