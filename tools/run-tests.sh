#!/usr/bin/env bash
# Builds the station and runs every test (unit, GUI offscreen, end to end):
# first each case in a process of its own, in random order, then each test
# program whole with its cases shuffled (the seed is printed;
# SELVAR_TEST_SEED=n repeats an order).
# SELVAR_SANITIZE=1 builds and runs the same tests under ASan + UBSan, with
# leak checking.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build
extra=()
if [ "${SELVAR_SANITIZE:-0}" = 1 ]; then
  dir=build-asan
  extra=(-DSELVAR_SANITIZE=ON -DSELVAR_BENCH=OFF)
fi
jobs="$(nproc)"
cmake -S . -B "$dir" -G Ninja "${extra[@]}" > /dev/null
cmake --build "$dir" -j "$jobs"
cd "$dir"
export QT_QPA_PLATFORM=offscreen
ctest --output-on-failure -j "$jobs" --schedule-random -L case
seed="${SELVAR_TEST_SEED:-$(( (RANDOM * 32768 + RANDOM) % 99999 + 1 ))}"
echo "whole test programs, cases shuffled with seed $seed (SELVAR_TEST_SEED=$seed repeats it)"
GTEST_SHUFFLE=1 GTEST_RANDOM_SEED="$seed" ctest --output-on-failure -j "$jobs" -L whole
