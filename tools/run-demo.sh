#!/usr/bin/env bash
# Builds the station and starts it from a demo program folder, as an operator
# would run it from its own folder: Setting.ini and Log/ are written there,
# never into the source tree.
#
# With no hardware configured (a fresh folder, or one an earlier demo made)
# the bus is the emulator with a simulated column behind it: build/owsim
# --column serves COM1 of the demo folder with five thermometers, one per
# role (the vent tube's a DS18S20), each reading the model at its place, the
# model running SELVAR_DEMO_SPEED (20) times faster than a real column. The
# same owsim serves an emulated 8-relay USB board on COM2, which the
# folder's Control.ini names the program's output device: the program's
# frames to the board switch the model's heater, valves and wash tank
# (pressing "Пуск" starts a run; without one only the pulse toggles).
#
#   bash tools/run-demo.sh
#   SELVAR_DEMO_DIR=/some/folder bash tools/run-demo.sh   # keep a folder of your choice
#   SELVAR_DEMO_SECONDS=60 bash tools/run-demo.sh         # end by itself after a minute
#   SELVAR_DEMO_SPEED=60 bash tools/run-demo.sh           # a faster column
#   SELVAR_DEMO_RELAYS=script bash tools/run-demo.sh      # no board: this script drives the relays
#
# With SELVAR_DEMO_RELAYS=script the program has no output device and this
# script plays the column's controller on the model's relays itself:
# heating, stabilisation, heads, spirit, tails, off, the wash tank kept in
# its band, and the heater off when the condenser or the vent tube overheats.
#
# Beside it: build/owsim ctl <bus folder>/control cooling off (the script
# prints the folder) cuts the condenser's water; ... board shows the relays.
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

speed="${SELVAR_DEMO_SPEED:-20}"
if ! [[ "$speed" =~ ^[0-9]+$ ]] || ((speed < 1 || speed > 600)); then
  echo "SELVAR_DEMO_SPEED takes a whole number 1..600, not '$speed'" >&2
  exit 2
fi
# Who switches the model's relays: the program through the emulated board
# (board), or this script through owsim's control channel (script).
relays="${SELVAR_DEMO_RELAYS:-board}"
if [ "$relays" != board ] && [ "$relays" != script ]; then
  echo "SELVAR_DEMO_RELAYS takes board or script, not '$relays'" >&2
  exit 2
fi

marker="$demo/.selvar-demo"  # this folder's Setting.ini is the demo's
simulate=1
if [ -f "$demo/Setting.ini" ] && [ ! -f "$marker" ]; then
  simulate=0
  echo "$demo/Setting.ini is not the demo's: starting on its configuration, without the emulator"
fi

# place  role  ROM (14 hex digits, family first; the CRC byte is appended)
sensors=(
  "vent 1 10A1B2C3040801"       # vent tube (ав. ТСА), DS18S20: half degrees
  "condenser 2 28C0FFEE160302"  # emergency condenser
  "column 3 28C0FFEE160303"     # column head
  "still 4 28C0FFEE160304"      # still
  "wash 5 28C0FFEE160305"       # wash tank
)
roms=()
ids=()
for entry in "${sensors[@]}"; do
  read -r _ _ rom <<< "$entry"
  read -r full id < <(build/tools/selvar_romid "$rom")
  roms+=("$full")
  ids+=("$id")
done

# The model's plant, and the program's settings for the same plant.
throughput=1000       # ml/h through an open valve (Logic.Performance)
stabilise_min=10      # at total reflux before the heads (Logic.TimeStable)
spirit_stable_min=4   # back within the margin before the spirit valve reopens (Logic.Valve2_Stable)
heads_ml=100          # the light heads of 20 l of 10 % wash
tails_end=900         # the run ends with the column past 90.0 degrees (Logic.Valve3_Termo)
vent_limit=400        # emergency: vent tube over 40.0 (WinMain.d1_Limit)
condenser_limit=500   # emergency: condenser over 50.0 (WinMain.d2_Limit)
wash_min=240          # the wash tank's band, 24.0 .. 28.0 (WinMain.d5_LimitMin/Max)
wash_max=280
# Output n is relay n (bit n - 1); the functions on the default pin table
# (LPT.Pin 1..8): 2 rectification, 3 heads, 4 spirit, 5 tails, 7 wash high
# (cooler), 8 wash low (heater).
rect=$((1 << 1)) heads=$((1 << 2)) spirit=$((1 << 3)) tails=$((1 << 4))
wash_cool=$((1 << 6)) wash_heat=$((1 << 7))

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
    the bus as usual; the column's temperatures and phase are printed below
    every 10 s, and the program's messages go to $demo/Log/.
  Ctrl+C ends it as the close box would.

EOF
  export QT_QPA_PLATFORM=offscreen
fi

degrees() { printf '%d.%d' $(($1 / 10)) $(($1 % 10)); }

if [ "$simulate" = 1 ]; then
  touch "$marker"
  if [ ! -f "$demo/Setting.ini" ]; then
    # As the program writes it: BOM, CR LF. Every message level to the file.
    {
      printf '\xEF\xBB\xBF\r\n'
      # The program counts its minutes and volumes on its own clock, the
      # model runs $speed times faster: the plant's figures as the program
      # sees them, so that its phases and volumes match the model's.
      printf '[Logic]\r\nPerformance = %d\r\nTimeStable = %d\r\nValve1_PWM = 100\r\nValve2_Stable = %d\r\n' \
        $((throughput * speed)) $(((stabilise_min + speed / 2) / speed)) $(((spirit_stable_min + speed / 2) / speed))
      printf 'Valve3_PWM = 50\r\nValve3_Termo = %d\r\n' "$tails_end"
      printf '[Log]\r\nInfoShow = 1\r\nInfoFile = 1\r\nWarnShow = 1\r\nWarnFile = 1\r\nErrShow = 1\r\nErrFile = 1\r\n'
      printf '[Sensor]\r\nNumPort = 1\r\nSerial = 0\r\nSensorsCount = %d\r\n' "${#sensors[@]}"
      for i in "${!sensors[@]}"; do
        read -r _ role _ <<< "${sensors[$i]}"
        printf 'ID_%d = %s\r\nUse_%d = %d\r\n' $((i + 1)) "${ids[$i]}" $((i + 1)) "$role"
      done
      printf '[WinMain]\r\nd1_Limit = %d\r\nd2_Limit = %d\r\nd3_Limit = 790\r\nd4_Limit = 960\r\n' \
        "$vent_limit" "$condenser_limit"
      printf 'd5_LimitMax = %d\r\nd5_LimitMin = %d\r\n' "$wash_max" "$wash_min"
    } > "$demo/Setting.ini"
  fi

  # The output device, rewritten each time: the folder is the demo's. As
  # the program writes it: BOM, CR LF. Device 2 is a USB relay board on
  # "COM" + Port; 0 none (the script's relays reach the model only).
  if [ "$relays" = board ]; then device=2; else device=0; fi
  # Margin: the model's light heads hold the head a few tenths low while the
  # working temperature is taken (the end of the stabilisation); the body
  # then runs about 0.3 degrees above it, past the default 0.2 margin.
  printf '\xEF\xBB\xBF\r\n[Output]\r\nDevice = %d\r\nPort = 2\r\nRelays = 8\r\n[Run]\r\nMargin = 5\r\n' "$device" \
    > "$demo/Control.ini"

  bus="$(mktemp -d -t selvar-demo-bus.XXXXXX)"
  args=(--no-stdin --link "$demo/COM1" --control "$bus/control"
    --column --speed "$speed" --throughput "$throughput" --heads "$heads_ml" --tank 25)
  if [ "$relays" = board ]; then args+=(--relay-link "$demo/COM2" --relays 8); fi
  for i in "${!sensors[@]}"; do
    read -r place _ _ <<< "${sensors[$i]}"
    args+=(--device "${roms[$i]}" --role "$place=${roms[$i]}")
  done
  build/owsim "${args[@]}" > "$bus/owsim.out" 2>&1 &
  owsim_pid=$!
  for _ in $(seq 50); do
    if [ -L "$demo/COM1" ] && [ -p "$bus/control" ] && { [ "$relays" = script ] || [ -L "$demo/COM2" ]; }; then break; fi
    if ! kill -0 "$owsim_pid" 2> /dev/null; then cat "$bus/owsim.out" >&2; echo "the emulator did not start" >&2; exit 1; fi
    sleep 0.1
  done
  echo "bus emulator on $(head -n 1 "$bus/owsim.out"), linked as $demo/COM1; a column at speed $speed"
  if [ "$relays" = board ]; then
    echo "relay board (8 relays) linked as $demo/COM2, the program's output device (Control.ini)"
    echo "  the board's relays:         build/owsim ctl $bus/control board   (the reply goes to $bus/owsim.out)"
  fi
  echo "  cut the condenser's water:  build/owsim ctl $bus/control cooling off"

  interval=$((headless ? 10 : 30))
  # Reads the model every second and prints it every interval; in script
  # mode also plays the controller.
  (
    set +e
    exec 3> "$bus/control"
    # Tenths of a degree (or ml) of a field of the model's last state line.
    field() {
      local v=" $2 "
      v="${v#* $1=}"
      v="${v%% *}"
      awk -v v="$v" 'BEGIN { printf "%d", v * 10 + (v < 0 ? -0.5 : 0.5) }'
    }
    phase="Разгон" since=0 working=0 washing=0 byte=-1
    for ((tick = 0; ; tick++)); do
      echo column >&3
      sleep 1
      state="$(grep '^ok t=' "$bus/owsim.out" | tail -n 1)"
      [ -n "$state" ] || continue
      t=$(($(field t "$state") / 10)) vent=$(field vent "$state") cond=$(field condenser "$state")
      col=$(field column "$state") still=$(field still "$state") wash=$(field wash "$state")
      took_heads=$(($(field heads "$state") / 10))
      if [ "$relays" = board ]; then
        # The program drives: tell what the board's relays do to the model.
        # The pulse (output 1) toggles every second: left out of the line.
        relay_byte="${state#* relays=}" heater="${state#* heater=}" mode="${state#* mode=}"
        new="$(printf 'реле 0x%02X без импульса, нагрев %s (%s)' $((${relay_byte%% *} & ~1)) "${heater%% *}" "${mode%% *}")"
        if [ "$new" != "$phase" ]; then
          phase="$new"
          printf '[%2d:%02d model] %s\n' $((t / 3600)) $((t / 60 % 60)) "$phase"
        fi
      else
        new="$phase"
        case "$phase" in
          Разгон) if [[ "$state" == *" vapour=yes "* ]]; then new="Стабилизация"; fi ;;
          Стабилизация) if ((t - since >= stabilise_min * 60)); then new="Головы"; fi ;;
          Головы) if ((took_heads >= heads_ml)); then new="Спирт"; working=$col; fi ;;
          # Stands in for the start-stop of the body: the tails begin when
          # the head leaves the working temperature.
          Спирт) if ((col > working + 3)); then new="Хвосты"; fi ;;
          Хвосты) if ((col > tails_end)); then new="Завершено"; fi ;;
        esac
        if ((cond > condenser_limit || vent > vent_limit)) && [ "$phase" != "Завершено" ]; then new="Авария"; fi
        if [ "$new" != "$phase" ]; then
          phase="$new" since=$t
          printf '[%2d:%02d model] %s\n' $((t / 3600)) $((t / 60 % 60)) "$phase"
        fi
        # The wash tank: heat below the band, cool above it, to its middle.
        if ((wash < wash_min)); then washing=$wash_heat; elif ((wash > wash_max)); then washing=$wash_cool; fi
        if ((washing == wash_heat && wash >= (wash_min + wash_max) / 2)) ||
          ((washing == wash_cool && wash <= (wash_min + wash_max) / 2)); then washing=0; fi
        case "$phase" in
          Разгон | Стабилизация) want=$rect ;;
          Головы) want=$((rect | heads)) ;;
          Спирт) want=$((rect | spirit)) ;;
          Хвосты) want=$((rect | tails)) ;;
          *) want=0 ;;
        esac
        want=$((want | washing))
        if ((want != byte)); then byte=$want; echo "relays $byte" >&3; fi
      fi
      if ((tick % interval == 0)); then
        printf '[%2d:%02d model] %s  ТСА %s  конденсатор %s  колонна %s  куб %s  брага %s °C  головы %s  спирт %s  хвосты %s мл\n' \
          $((t / 3600)) $((t / 60 % 60)) "$phase" "$(degrees "$vent")" "$(degrees "$cond")" "$(degrees "$col")" \
          "$(degrees "$still")" "$(degrees "$wash")" "$took_heads" $(($(field spirit "$state") / 10)) \
          $(($(field tails "$state") / 10))
      fi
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
