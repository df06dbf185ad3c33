#!/usr/bin/env bash
# Sets up a fresh machine and runs every test that CI runs:
#   1. the C++ suites and the Python suites on a normal build,
#   2. the C++ suites under AddressSanitizer + UndefinedBehaviorSanitizer,
#   3. the concurrency tests under ThreadSanitizer,
#   4. every fuzz target for a bounded time.
# Build folders: build/, build-asan/, build-tsan/, build-fuzz/ (kept between runs).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

scripts/setup.sh

configure_and_build() {  # folder, extra cmake arguments...
  local folder=$1
  shift
  cmake -S . -B "$folder" -G Ninja "$@" >/dev/null
  cmake --build "$folder" -j "$jobs"
}

echo "== normal build"
configure_and_build build -DKX_BUILD_PYTHON=ON -DKX_SANITIZE=
ctest --test-dir build --output-on-failure -j "$jobs"
if [ -d tests/python ] && compgen -G "tests/python/test_*.py" >/dev/null; then
  KX_BUILD_DIR="$PWD/build" /usr/bin/python3 -m pytest -q tests/python
fi

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
configure_and_build build-asan -DKX_SANITIZE=address -DKX_BUILD_PYTHON=OFF -DKX_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -L cpp

echo "== ThreadSanitizer (concurrency tests)"
configure_and_build build-tsan -DKX_SANITIZE=thread -DKX_BUILD_PYTHON=OFF -DKX_BUILD_BENCH=OFF
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j "$jobs" -R 'Concurren'

echo "== fuzzing (bounded)"
scripts/fuzz.sh

echo "All tests passed."
