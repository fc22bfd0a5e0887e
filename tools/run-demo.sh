#!/usr/bin/env bash
# Builds the station and starts it from a demo program folder, as an operator
# would run it from its own folder: Setting.ini and Log/ are written there,
# never into the source tree.
#
# With no hardware configured (a fresh folder, or one an earlier demo made)
# the bus is the emulator: build/owsim serves COM1 of the demo folder with
# five thermometers, one per role (the vent tube's a DS18S20), and this
# script moves their temperatures like a column heating up: the charge and
# the still first, then the column, then the condenser's water.
#
#   bash tools/run-demo.sh
#   SELVAR_DEMO_DIR=/some/folder bash tools/run-demo.sh   # keep a folder of your choice
#   SELVAR_DEMO_SECONDS=60 bash tools/run-demo.sh         # end by itself after a minute
#
# A folder holding a Setting.ini of its own (not made by the demo) is started
# on that configuration, without the emulator. The program ends with its
# close box or Ctrl+C; the emulator goes with it.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja > /dev/null
cmake --build build -j "$(nproc)" --target selvar owsim selvar_romid

demo="${SELVAR_DEMO_DIR:-$(mktemp -d -t selvar-demo.XXXXXX)}"
mkdir -p "$demo"
demo="$(cd "$demo" && pwd)"
cp build/selvar "$demo/selvar"
echo "demo program folder: $demo"

marker="$demo/.selvar-demo"  # this folder's Setting.ini is the demo's
simulate=1
if [ -f "$demo/Setting.ini" ] && [ ! -f "$marker" ]; then
  simulate=0
  echo "$demo/Setting.ini is not the demo's: starting on its configuration, without the emulator"
fi

# role  ROM (14 hex digits, family first; the CRC byte is appended)
sensors=(
  "1 10A1B2C3040801"  # vent tube (ав. ТСА), DS18S20: half degrees
  "2 28C0FFEE160302"  # emergency condenser
  "3 28C0FFEE160303"  # column
  "4 28C0FFEE160304"  # still
  "5 28C0FFEE160305"  # wash (the charge in the still)
)
roms=()
ids=()
for entry in "${sensors[@]}"; do
  read -r _ rom <<< "$entry"
  read -r full id < <(build/tools/selvar_romid "$rom")
  roms+=("$full")
  ids+=("$id")
done

# Temperatures in tenths of a degree at second t, into t_vent .. t_wash. The
# heat-up runs about ten times faster than at a real column.
profile() {
  local t=$1 s
  # The charge: 0.5 degC a second to 78.0, then slower to 93.0.
  if ((t < 120)); then t_wash=$((180 + 5 * t)); elif ((t < 420)); then t_wash=$((780 + (t - 120) / 2)); else t_wash=930; fi
  # The still's vapour follows the charge 20 s behind.
  s=$((t - 20))
  if ((s < 0)); then s=0; fi
  if ((s < 120)); then t_still=$((165 + 5 * s)); elif ((s < 420)); then t_still=$((765 + (s - 120) / 2)); else t_still=915; fi
  if ((t_still < 200)); then t_still=200; fi
  # The column stays cold until the vapour arrives, then settles at 78.3;
  # the tails push it up at the end.
  if ((t < 140)); then t_column=200; else t_column=$((200 + 20 * (t - 140))); fi
  if ((t_column > 783)); then t_column=783; fi
  if ((t > 420)); then t_column=$((783 + (t - 420) / 10)); fi
  if ((t_column > 810)); then t_column=810; fi
  # The condenser's water warms as it takes the heat; the vent tube hardly.
  if ((t < 150)); then t_condenser=180; else t_condenser=$((180 + (t - 150))); fi
  if ((t_condenser > 350)); then t_condenser=350; fi
  if ((t < 160)); then t_vent=200; else t_vent=$((200 + (t - 160) / 10)); fi
  if ((t_vent > 230)); then t_vent=230; fi
  # Sensors are never perfectly still.
  t_column=$((t_column + RANDOM % 3 - 1))
  t_still=$((t_still + RANDOM % 3 - 1))
  t_wash=$((t_wash + RANDOM % 3 - 1))
}
degrees() { printf '%d.%d' $(($1 / 10)) $(($1 % 10)); }

owsim_pid=""
driver_pid=""
bus=""
cleanup() {
  if [ -n "$driver_pid" ]; then kill "$driver_pid" 2> /dev/null || true; wait "$driver_pid" 2> /dev/null || true; fi
  if [ -n "$owsim_pid" ]; then kill "$owsim_pid" 2> /dev/null || true; wait "$owsim_pid" 2> /dev/null || true; fi
  if [ -n "$bus" ]; then rm -rf "$bus"; fi
}
trap cleanup EXIT

headless=0
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  headless=1
  if command -v xvfb-run > /dev/null; then xvfb="xvfb-run is installed"; else xvfb="install it with: sudo apt-get install xvfb"; fi
  cat << EOF

No display: \$DISPLAY and \$WAYLAND_DISPLAY are empty, so the window cannot be shown here.
  * To see the window, run the demo in a desktop session, or over ssh -X.
  * To run the windowed program on a virtual screen (nothing to look at, but
    the real X11 platform, e.g. for a VNC viewer or screenshots):
        xvfb-run -a bash tools/run-demo.sh        ($xvfb)
  * This run goes on headless (QT_QPA_PLATFORM=offscreen): the program polls
    the bus as usual; the temperatures the bus gives are printed below every
    10 s, and the program's messages go to $demo/Log/.
  Ctrl+C ends it as the close box would.

EOF
  export QT_QPA_PLATFORM=offscreen
fi

if [ "$simulate" = 1 ]; then
  touch "$marker"
  if [ ! -f "$demo/Setting.ini" ]; then
    # As the program writes it: BOM, CR LF. Every message level to the file.
    {
      printf '\xEF\xBB\xBF\r\n'
      printf '[Log]\r\nInfoShow = 1\r\nInfoFile = 1\r\nWarnShow = 1\r\nWarnFile = 1\r\nErrShow = 1\r\nErrFile = 1\r\n'
      printf '[Sensor]\r\nNumPort = 1\r\nSerial = 0\r\nSensorsCount = %d\r\n' "${#sensors[@]}"
      for i in "${!sensors[@]}"; do
        read -r role _ <<< "${sensors[$i]}"
        printf 'ID_%d = %s\r\nUse_%d = %d\r\n' $((i + 1)) "${ids[$i]}" $((i + 1)) "$role"
      done
      printf '[WinMain]\r\nd1_Limit = 400\r\nd2_Limit = 450\r\nd3_Limit = 790\r\nd4_Limit = 960\r\n'
      printf 'd5_LimitMax = 950\r\nd5_LimitMin = 200\r\n'
    } > "$demo/Setting.ini"
  fi

  bus="$(mktemp -d -t selvar-demo-bus.XXXXXX)"
  profile 0
  now=("$t_vent" "$t_condenser" "$t_column" "$t_still" "$t_wash")
  for i in "${!roms[@]}"; do echo "${roms[$i]} ${now[$i]}"; done > "$bus/devices.txt"
  build/owsim --no-stdin --devices "$bus/devices.txt" --link "$demo/COM1" --control "$bus/control" \
    > "$bus/owsim.out" 2>&1 &
  owsim_pid=$!
  for _ in $(seq 50); do
    if [ -L "$demo/COM1" ] && [ -p "$bus/control" ]; then break; fi
    if ! kill -0 "$owsim_pid" 2> /dev/null; then cat "$bus/owsim.out" >&2; echo "the emulator did not start" >&2; exit 1; fi
    sleep 0.1
  done
  echo "bus emulator on $(head -n 1 "$bus/owsim.out"), linked as $demo/COM1"

  interval=$((headless ? 10 : 30))
  (
    exec 3> "$bus/control"
    t=0
    while :; do
      profile "$t"
      now=("$t_vent" "$t_condenser" "$t_column" "$t_still" "$t_wash")
      for i in "${!roms[@]}"; do printf 'temp %s %d\n' "${roms[$i]}" "${now[$i]}" >&3; done
      if ((t % interval == 0)); then
        echo "[$(printf '%4d' "$t") s] bus: ТСА $(degrees "$t_vent")  конденсатор $(degrees "$t_condenser")" \
          " колонна $(degrees "$t_column")  куб $(degrees "$t_still")  брага $(degrees "$t_wash") °C"
      fi
      sleep 1
      t=$((t + 1))
    done
  ) &
  driver_pid=$!
fi

# Started from elsewhere on purpose: the program works in its own folder.
cd /
set +e
if [ -n "${SELVAR_DEMO_SECONDS:-}" ]; then
  timeout --foreground --preserve-status "$SELVAR_DEMO_SECONDS" "$demo/selvar"
else
  "$demo/selvar"
fi
rc=$?
set -e
echo "ended with exit code $rc; files are in $demo"
exit $rc
