#!/usr/bin/env bash
# Builds every fuzz target (tests/fuzz/*_fuzz.cpp) with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs them for a bounded processor time altogether: FUZZ_SECONDS
# (default 240) shared evenly, at least FUZZ_MIN_SECONDS (default 10) each, as many at once as there
# are processors (so the run takes about FUZZ_SECONDS / processors).
#   scripts/fuzz.sh [extra cmake arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
if ! compgen -G "tests/fuzz/*_fuzz.cpp" >/dev/null; then
  echo "no fuzz targets"
  exit 0
fi
# The benchmarks run on the tests' simulated world: asked for in a build without tests, they are
# left out, and this build shows that such a build works.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DKX_BUILD_FUZZ=ON -DKX_BUILD_TESTS=OFF \
  -DKX_BUILD_PYTHON=OFF -DKX_BUILD_BENCH=ON "$@" >/dev/null
cmake --build build-fuzz -j "$(nproc)"
targets=(build-fuzz/fuzz/*_fuzz)
seconds=$(( ${FUZZ_SECONDS:-240} / ${#targets[@]} ))
if [ "$seconds" -lt "${FUZZ_MIN_SECONDS:-10}" ]; then
  seconds=${FUZZ_MIN_SECONDS:-10}
fi
jobs=$(nproc)
logs=build-fuzz/logs
rm -rf "$logs"
mkdir -p "$logs"
fuzz_one() {  # target: runs it, keeps its output and its exit status in the log folder
  local target=$1 name corpus work status=0
  name=$(basename "$target")
  corpus=tests/fuzz/corpus/${name%_fuzz}
  work=build-fuzz/corpus/$name
  mkdir -p "$work"
  local args=("$work")
  [ -d "$corpus" ] && args+=("$corpus")
  "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "${args[@]}" \
    >"$logs/$name.log" 2>&1 || status=$?
  echo "$status" >"$logs/$name.status"
}
for target in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
    wait -n || true
  done
  fuzz_one "$target" &
done
wait
failed=0
for target in "${targets[@]}"; do
  name=$(basename "$target")
  echo "-- $name for ${seconds}s"
  tail -n 15 "$logs/$name.log"
  if [ "$(cat "$logs/$name.status")" != 0 ]; then
    echo "-- $name FAILED (whole output: $logs/$name.log)"
    failed=1
  fi
done
exit "$failed"
