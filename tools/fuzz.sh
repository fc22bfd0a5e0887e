#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan + UBSan) and runs each for
# a bounded time, all at once; prints executions and crashes per target.
#
#   bash tools/fuzz.sh [seconds-per-target] [target...]
#
# Default 60 s for each of: settings crash owire lpt_address decimal_field web_request.
# Build in build-fuzz/; inputs the engine finds go to build-fuzz/work/<t>/
# (the seeds in fuzz/corpus/<t>/ stay as they are); crash inputs to
# build-fuzz/artifacts/<t>/, logs to build-fuzz/logs/<t>.log.
# Exit status 1 when any target crashed, leaked or hung.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SECONDS_PER_TARGET="${1:-60}"
shift || true
TARGETS=("$@")
[ ${#TARGETS[@]} -gt 0 ] || TARGETS=(settings crash owire lpt_address decimal_field web_request)
BUILD="${FUZZ_BUILD_DIR:-$ROOT/build-fuzz}"
CXX_CLANG="${FUZZ_CXX:-clang++}"

if ! [[ "$SECONDS_PER_TARGET" =~ ^[0-9]+$ ]] || [ "$SECONDS_PER_TARGET" -lt 1 ]; then
  echo "usage: $0 [seconds-per-target] [target...]" >&2
  exit 2
fi

cmake -S "$ROOT/fuzz" -B "$BUILD" -G Ninja -DCMAKE_CXX_COMPILER="$CXX_CLANG" > /dev/null
cmake --build "$BUILD" -j "$(nproc)" > "$BUILD/build.log" 2>&1 || { cat "$BUILD/build.log"; exit 1; }

# Longest input each target takes; short texts are all the readers see.
max_len() {
  case "$1" in
    lpt_address|decimal_field) echo 256 ;;
    crash) echo 16384 ;;
    *) echo 4096 ;;
  esac
}

mkdir -p "$BUILD/logs"
pids=()
for t in "${TARGETS[@]}"; do
  [ -x "$BUILD/${t}_fuzz" ] || { echo "no fuzz target '$t'" >&2; exit 2; }
  mkdir -p "$BUILD/work/$t" "$BUILD/artifacts/$t"
  # The memory port's clock is virtual: one input never takes long, so
  # 10 s is a hang.
  ( cd "$BUILD/work" && exec "$BUILD/${t}_fuzz" \
      -max_total_time="$SECONDS_PER_TARGET" -timeout=10 -rss_limit_mb=2048 \
      -max_len="$(max_len "$t")" -print_final_stats=1 \
      -artifact_prefix="$BUILD/artifacts/$t/" \
      "$BUILD/work/$t" "$ROOT/fuzz/corpus/$t" ) > "$BUILD/logs/$t.log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || true
done

printf '%-14s %14s %10s %8s  %s\n' target executions exec/s crashes artifacts
for t in "${TARGETS[@]}"; do
  log="$BUILD/logs/$t.log"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  # crash-, leak-, timeout- and oom- inputs of this run (slow units are no fault)
  crashes=$(find "$BUILD/artifacts/$t" -type f -newer "$BUILD/build.log" ! -name 'slow-unit-*' | wc -l)
  [ "$crashes" -eq 0 ] || status=1
  printf '%-14s %14s %10s %8s  %s\n' "$t" "${execs:-?}" "${rate:-?}" "$crashes" \
    "$( [ "$crashes" -eq 0 ] || echo "$BUILD/artifacts/$t/ (log: $log)")"
done
exit $status
