#!/usr/bin/env bash
# Builds the station and runs every test (unit, GUI offscreen, end to end).
# SELVAR_SANITIZE=1 builds and runs the same tests under ASan + UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build
extra=()
if [ "${SELVAR_SANITIZE:-0}" = 1 ]; then
  dir=build-asan
  extra=(-DSELVAR_SANITIZE=ON -DSELVAR_BENCH=OFF)
fi
cmake -S . -B "$dir" -G Ninja "${extra[@]}" > /dev/null
cmake --build "$dir" -j "$(nproc)"
cd "$dir"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$(nproc)"
