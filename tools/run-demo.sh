#!/usr/bin/env bash
# Builds the station and starts it from a temporary demo program folder,
# as an operator would run it from its own folder: Setting.ini and Log/ are
# written there, never into the source tree.
#   SELVAR_DEMO_DIR=/some/folder bash tools/run-demo.sh   # keep a folder of your choice
# Without a display (no DISPLAY or WAYLAND_DISPLAY) it runs offscreen; stop
# it with Ctrl+C, which ends it as the close box would.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja > /dev/null
cmake --build build -j "$(nproc)" --target selvar

demo="${SELVAR_DEMO_DIR:-$(mktemp -d -t selvar-demo.XXXXXX)}"
mkdir -p "$demo"
cp build/selvar "$demo/selvar"
echo "demo program folder: $demo"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "no display: running offscreen (Ctrl+C ends it)"
  export QT_QPA_PLATFORM=offscreen
fi
# Started from elsewhere on purpose: the program works in its own folder.
cd /
set +e
"$demo/selvar"
rc=$?
set -e
echo "ended with exit code $rc; files are in $demo"
exit $rc
