#!/usr/bin/env bash
# Makes the README's two pictures of a run: the main window during the body
# of a rectification (docs/run-main-window.png) and the graph of the whole
# demo run with its phase marks (docs/run-graph.png). It runs the demo
# (tools/run-demo.sh, the simulated column and the emulated relay board) on
# a virtual X display, presses "Пуск" of the rectification as an operator
# would, and waits for the run's phases in the program's message log.
#
#   bash tools/demo-pictures.sh            # speed 20: about a quarter of an hour
#   SELVAR_DEMO_SPEED=60 bash tools/demo-pictures.sh
#
# Needs Xvfb and xdotool (tools/install-deps.sh installs both).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
cmake -S . -B build -G Ninja > /dev/null
cmake --build build -j "$(nproc)" --target selvar owsim selvar_romid selvar_shot > /dev/null

work="$(mktemp -d -t selvar-pictures.XXXXXX)"
demo="$work/demo"
display=":$((90 + RANDOM % 100))"
xvfb_pid="" demo_pid=""
cleanup() {
  if [ -n "$demo_pid" ]; then kill -TERM "$demo_pid" 2> /dev/null || true; wait "$demo_pid" 2> /dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2> /dev/null || true; wait "$xvfb_pid" 2> /dev/null || true; fi
}
trap cleanup EXIT

Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp > "$work/xvfb.out" 2>&1 &
xvfb_pid=$!
sleep 1
export DISPLAY="$display"
# No desktop session here: no session bus, no sound server to wait for.
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus NO_AT_BRIDGE=1 QT_QPA_PLATFORM=xcb
SELVAR_DEMO_DIR="$demo" setsid bash tools/run-demo.sh > "$work/demo.out" 2>&1 &
demo_pid=$!

logged() { grep -qh "$1" "$demo"/Log/[0-9]*.log 2> /dev/null; }
wait_for() {  # wait_for TEXT SECONDS
  for _ in $(seq "$2"); do
    if logged "$1"; then return 0; fi
    sleep 1
  done
  echo "no \"$1\" in the program's log within $2 s; the demo's output is in $work/demo.out" >&2
  return 1
}

window=""
for _ in $(seq 120); do
  pid="$(pgrep -f "^$demo/selvar" | head -1 || true)"
  if [ -n "$pid" ]; then window="$(xdotool search --onlyvisible --pid "$pid" 2> /dev/null | head -1 || true)"; fi
  [ -n "$window" ] && break
  sleep 1
done
[ -n "$window" ] || { echo "the program's window did not come up; see $work/demo.out" >&2; exit 1; }
sleep 3
# Spin 23: 10 tens of ml of heads, the model's light heads. Then button 30,
# "Пуск" of the rectification. Both at their places in the main window,
# below its 16 px menu bar.
xdotool mousemove --window "$window" 240 262 click --repeat 3 1
xdotool key ctrl+a
xdotool type 10
xdotool key Tab
sleep 1
xdotool mousemove --window "$window" 64 386 click 1
wait_for "Ректификация: головы" 3600
wait_for "Ректификация: спирт" 3600
sleep 60  # some body taken and the curves past the heads
build/tools/selvar_shot --grab "$window" "$root/docs/run-main-window.png"
wait_for "Ректификация: завершена" 7200
sleep 20
kill -TERM "$demo_pid"
wait "$demo_pid" 2> /dev/null || true
demo_pid=""

record="$(ls "$demo"/Log/Termo_*.log | head -1)"
QT_QPA_PLATFORM=offscreen build/tools/selvar_shot --folder "$demo" --record "$record" "$work/shots" > /dev/null
cp "$work/shots/graph.png" "$root/docs/run-graph.png"
echo "docs/run-main-window.png, docs/run-graph.png; the run's folder: $demo"
grep -h "Ректификация" "$demo"/Log/[0-9]*.log
