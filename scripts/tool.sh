#!/usr/bin/env bash
# Sets up the machine, builds the library, the Python package and the terminal tool, and starts
# the tool pykestroctl from the build folder (build/, or the folder named by KX_BUILD_DIR).
set -euo pipefail
caller=$PWD
cd "$(dirname "$0")/.."
source scripts/build_folder.sh
build=$(kx_build_folder "$caller")
scripts/setup.sh
kx_configure "$build" -DKX_BUILD_PYTHON=ON >/dev/null
# Ninja builds in parallel by itself; make (a folder configured with Makefiles) needs a count.
cmake --build "$build" -j "$(nproc)" --target pyKestroSDK pykestroctl
exec "$build/python/bin/pykestroctl"
