#!/usr/bin/env bash
# Builds every fuzz target (tests/fuzz/*_fuzz.cpp) with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each for FUZZ_SECONDS (default 240) divided by the number of
# targets, but at least FUZZ_MIN_SECONDS (default 10): below that a target hardly gets past its
# seed corpus, so the floor wins over the total when the two disagree. As many targets run at once
# as there are processors, so the run takes about (targets x seconds each) / processors.
# Each target gets an empty TMPDIR of its own; a target that ends normally must leave it empty.
#   scripts/fuzz.sh [extra cmake arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build_folder.sh
if ! compgen -G "tests/fuzz/*_fuzz.cpp" >/dev/null; then
  echo "no fuzz targets"
  exit 0
fi
# The benchmarks run on the tests' simulated world: asked for in a build without tests, they are
# left out, and this build shows that such a build works.
CC=clang CXX=clang++ kx_configure build-fuzz -DKX_BUILD_FUZZ=ON -DKX_BUILD_TESTS=OFF \
  -DKX_BUILD_PYTHON=OFF -DKX_BUILD_BENCH=ON "$@" >/dev/null
cmake --build build-fuzz -j "$(nproc)"
targets=(build-fuzz/fuzz/*_fuzz)
seconds=$(( ${FUZZ_SECONDS:-240} / ${#targets[@]} ))
if [ "$seconds" -lt "${FUZZ_MIN_SECONDS:-10}" ]; then
  seconds=${FUZZ_MIN_SECONDS:-10}
fi
jobs=$(nproc)
echo "fuzzing ${#targets[@]} targets for ${seconds} s each, ${jobs} at once"
logs=build-fuzz/logs
scratch=$PWD/build-fuzz/tmp
rm -rf "$logs" "$scratch"
mkdir -p "$logs"
fuzz_one() {  # target: runs it, keeps its output and its exit status in the log folder
  local target=$1 name corpus work tmp status=0
  name=$(basename "$target")
  corpus=tests/fuzz/corpus/${name%_fuzz}
  work=build-fuzz/corpus/$name
  tmp=$scratch/$name
  mkdir -p "$work" "$tmp"
  local args=("$work")
  [ -d "$corpus" ] && args+=("$corpus")
  TMPDIR=$tmp "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    "${args[@]}" >"$logs/$name.log" 2>&1 || status=$?
  # After a crash the files stay for the reproduction; after a normal end nothing may.
  if [ "$status" -eq 0 ] && [ -n "$(ls -A "$tmp")" ]; then
    echo "left behind in TMPDIR: $(ls -A "$tmp" | tr '\n' ' ')" >>"$logs/$name.log"
    status=1
  fi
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
