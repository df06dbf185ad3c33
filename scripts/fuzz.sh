#!/usr/bin/env bash
# Builds every fuzz target (tests/fuzz/*_fuzz.cpp) with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each for a bounded time (FUZZ_SECONDS, default 30).
set -euo pipefail
cd "$(dirname "$0")/.."
if ! compgen -G "tests/fuzz/*_fuzz.cpp" >/dev/null; then
  echo "no fuzz targets"
  exit 0
fi
seconds=${FUZZ_SECONDS:-30}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DKX_BUILD_FUZZ=ON -DKX_BUILD_TESTS=OFF \
  -DKX_BUILD_PYTHON=OFF -DKX_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$(nproc)"
for target in build-fuzz/fuzz/*_fuzz; do
  name=$(basename "$target")
  corpus=tests/fuzz/corpus/${name%_fuzz}
  work=build-fuzz/corpus/$name
  mkdir -p "$work"
  echo "-- $name for ${seconds}s"
  args=("$work")
  [ -d "$corpus" ] && args+=("$corpus")
  "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "${args[@]}" \
    2>&1 | tail -n 15
done
