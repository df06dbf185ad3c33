#!/usr/bin/env bash
# Sets up a fresh machine and runs every test that CI runs:
#   1. normal build: what the library needs from this machine at run time, the C++ suites, the
#      Python suites and the install test;
#   2. the C++ suites again, linked with the library built under AddressSanitizer +
#      UndefinedBehaviorSanitizer (same build folder: the test code is compiled once), and the
#      Python tests marked "sanitized" on the scenario build compiled once more under both;
#   3. the concurrency tests, with everything built under ThreadSanitizer;
#   4. every fuzz target, for a bounded time altogether (FUZZ_SECONDS, default 240).
# Build folders: build/ (or the folder named by KX_BUILD_DIR), build-tsan/, build-fuzz/ (kept
# between runs). Each stage prints its time, and a table of all of them closes the run.
set -euo pipefail
caller=$PWD
cd "$(dirname "$0")/.."
source scripts/build_folder.sh
build=$(kx_build_folder "$caller")
jobs=$(nproc)
started=$SECONDS
stage_name=""
stage_started=$SECONDS
timings=""

cpu_seconds() {  # processor time (user + system) of every finished child process of this script
  # Fields 16 and 17 of /proc/PID/stat, after the command name in parentheses, in clock ticks.
  local stat
  stat=$(</proc/$$/stat)
  stat=${stat##*) }
  awk -v ticks="$(getconf CLK_TCK)" '{ printf "%d", ($14 + $15) / ticks }' <<<"$stat"
}
stage_cpu=$(cpu_seconds)

stage() {  # name: closes the running stage and opens the next one (none for an empty name)
  if [ -n "$stage_name" ]; then
    local took=$((SECONDS - stage_started)) cpu=$(($(cpu_seconds) - stage_cpu))
    echo "-- $stage_name: ${took} s (processor time ${cpu} s)"
    timings+=$(printf '  %-40s %5d s   processor %6d s' "$stage_name" "$took" "$cpu")$'\n'
  fi
  stage_name=$1
  stage_started=$SECONDS
  stage_cpu=$(cpu_seconds)
  if [ -n "$stage_name" ]; then
    echo "== $stage_name"
  fi
}

# Line tables only: sanitizer reports keep file and line, and the builds stay quick.
build_flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
             "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")

configure() {  # folder, extra cmake arguments...
  local folder=$1
  shift
  kx_configure "$folder" "${build_flags[@]}" "$@" >/dev/null
}

# The suites keep their temporary files in a folder of their own, which they must leave as they
# found it (pytest's own folders aside).
suite_tmp=$(mktemp -d)
trap 'rm -rf "$suite_tmp"' EXIT
check_leftovers() {  # suites: fails when they left something in their temporary folder
  local left
  left=$(find "$suite_tmp" -mindepth 1 -maxdepth 1 ! -name 'pytest-of-*' -printf '  %f\n')
  if [ -n "$left" ]; then
    printf '%s left these in the temporary folder:\n%s\n' "$1" "$left"
    exit 1
  fi
}

stage "set-up"
scripts/setup.sh

stage "normal build"
configure "$build" -DKX_BUILD_PYTHON=ON -DKX_SANITIZE= -DKX_TEST_ASAN_TWINS=ON
cmake --build "$build" -j "$jobs"

stage "run-time needs on this machine"
# Against the machine's own GStreamer and programs, not the simulated world.
ctest --test-dir "$build" --output-on-failure -L machine

stage "C++ suites"
TMPDIR=$suite_tmp ctest --test-dir "$build" --output-on-failure -j "$jobs" -L cpp
check_leftovers "the C++ suites"

stage "Python suites"
if [ -d tests/python ] && compgen -G "tests/python/test_*.py" >/dev/null; then
  TMPDIR=$suite_tmp KX_BUILD_DIR="$build" /usr/bin/python3 -m pytest -q tests/python
  check_leftovers "the Python suites"
fi

stage "install test"
scripts/install_test.sh "$build"

stage "AddressSanitizer + UBSan build"
cmake --build "$build" -j "$jobs" --target kx_asan_tests

stage "suites under ASan + UBSan"
TMPDIR=$suite_tmp ctest --test-dir "$build" --output-on-failure -j "$jobs" -L asan
check_leftovers "the suites under ASan + UBSan"

stage "ThreadSanitizer build"
configure build-tsan -DKX_SANITIZE=thread -DKX_TEST_ASAN_TWINS=OFF -DKX_BUILD_PYTHON=OFF \
  -DKX_BUILD_BENCH=OFF
cmake --build build-tsan -j "$jobs" --target kx_tests_concurrency

stage "concurrency tests under TSan"
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L concurrency

stage "fuzzing (bounded)"
scripts/fuzz.sh "${build_flags[@]}"

stage ""
echo "Stage times:"
printf '%s' "$timings"
printf '  %-40s %5d s   processor %6d s\n' "total" $((SECONDS - started)) "$(cpu_seconds)"
echo "All tests passed."
