#!/usr/bin/env bash
# Sets up the machine, builds the library, the Python package and the terminal tool, and starts
# the tool pykestroctl from the build folder (build/, or the folder named by KX_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KX_BUILD_DIR:-build}
# A folder configured before keeps its generator (CMake refuses to switch); a new one gets Ninja.
generator=Ninja
if [ -f "$build/CMakeCache.txt" ]; then
  cached=$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$build/CMakeCache.txt")
  generator=${cached:-$generator}
fi
scripts/setup.sh
cmake -S . -B "$build" -G "$generator" -DKX_BUILD_PYTHON=ON >/dev/null
cmake --build "$build" --target pyKestroSDK pykestroctl
exec "$build/python/bin/pykestroctl"
