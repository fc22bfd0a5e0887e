#!/usr/bin/env bash
# clang-tidy's bugprone and performance checks (.clang-tidy) on Src/, through
# a clang compile database in build-tidy/ (configured only; Qt's generated
# headers are made first). Exit status 1 on any finding.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${TIDY_BUILD_DIR:-$ROOT/build-tidy}"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DSELVAR_TESTS=OFF -DSELVAR_BENCH=OFF > /dev/null
cmake --build "$BUILD" --target selvar_core_autogen > /dev/null
log="$BUILD/tidy.log"
status=0
run-clang-tidy -p "$BUILD" -quiet -j "$(nproc)" "$ROOT/Src/" > "$log" 2>&1 || status=1
# One line per finding, without the colour codes.
findings=$(sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E '^/.*: (warning|error): ' | sort -u || true)
count=$(printf '%s' "$findings" | grep -c . || true)
echo "clang-tidy on Src/: $count findings"
[ "$count" -eq 0 ] || printf '%s\n' "$findings"
[ "$count" -eq 0 ] && [ "$status" -eq 0 ] || { [ "$count" -ne 0 ] || tail -20 "$log"; exit 1; }
