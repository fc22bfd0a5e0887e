#!/usr/bin/env bash
# Checks that the suite catches four small changes that once passed it:
# each is applied in turn, the build folder is rebuilt, the cases that must
# catch it run, and the source is put back. Prints one line per change.
# Usage: bash tools/mutants.sh [build-folder]   (default: build)
set -uo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
export QT_QPA_PLATFORM=offscreen
caught=0
run() {
  local name=$1 file=$2 from=$3 to=$4 filter=$5
  cp "$file" "$file.orig"
  python3 - "$file" "$from" "$to" <<'PY' || { mv "$file.orig" "$file"; echo "$name: the code to change is not there"; return; }
import sys
p, a, b = sys.argv[1:]
s = open(p).read()
if s.count(a) != 1: sys.exit(1)
open(p, 'w').write(s.replace(a, b))
PY
  if cmake --build "$dir" > "$dir/mutant-$name.log" 2>&1; then
    if (cd "$dir" && ctest -j "$(nproc)" -L case -R "$filter" >> "mutant-$name.log" 2>&1); then
      echo "$name: NOT caught"
    else
      echo "$name: caught by $(grep -cE '^\s+[0-9]+ - .*(Failed|aborted)' "$dir/mutant-$name.log") case(s)"
      caught=$((caught + 1))
    fi
  else
    echo "$name: does not build"
  fi
  mv "$file.orig" "$file"
  touch "$file"  # newer than the objects built from the change, so they are built again
}
run chain-limit Src/records/Crash.cpp "ProgVar.Crash.Count >= MaxCrashRestarts" "ProgVar.Crash.Count > MaxCrashRestarts" "Crash|Victim"
run port-bound Src/bus/OWire_Module.cpp $'SerialPort* PortOf(int id)\n{\n    if (id < 0 || id > MaxPortId)' \
  $'SerialPort* PortOf(int id)\n{\n    if (id < 0 || id >= MaxPortId)' "OWire|Port|Serial"
run com-digits Src/platform/SerialPort.cpp "c > '9' || i > 8)" "c > '9' || i > 9)" "Serial|Port"
run empty-record Src/records/Crash.cpp "FileSize(g_recordPath) > 0" "FileSize(g_recordPath) >= 0" "Crash|Victim"
cmake --build "$dir" > /dev/null 2>&1
echo "$caught of 4 caught"
[ "$caught" = 4 ]
