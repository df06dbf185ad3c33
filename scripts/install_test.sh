#!/usr/bin/env bash
# Installs a build folder into a staging root (DESTDIR) and uses the result as a new user would:
# a program built through pkg-config and one built through find_package(KestroSDK) link and run,
# /usr/bin/python3 imports the installed package with no LD_LIBRARY_PATH, and the configuration
# files land in the folder the library reads.
#   scripts/install_test.sh [build folder]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
prefix=/usr/local
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root

greets() {  # command...: runs it and checks that it printed the library's greeting
  local output
  output=$("$@" 2>&1) || { echo "$* failed: $output"; return 1; }
  grep -q "Hello KestroSDK" <<<"$output" || { echo "$* did not greet: $output"; return 1; }
}

DESTDIR=$root cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$root$prefix/lib
for file in KxConfig.conf KxExposure.yaml; do
  test -f "$root/usr/share/kestrosdk/$file" || { echo "missing /usr/share/kestrosdk/$file"; exit 1; }
done
soname=$(readelf -d "$libdir/libKestroSDK.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
test -n "$soname" -a -e "$libdir/$soname" || { echo "library without a versioned SONAME"; exit 1; }

# pkg-config, with the staging root as sysroot.
PKG_CONFIG_SYSROOT_DIR=$root PKG_CONFIG_PATH=$libdir/pkgconfig \
  g++ -std=c++20 tests/install/consumer.cpp $(PKG_CONFIG_SYSROOT_DIR=$root \
  PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs kestrosdk) \
  -Wl,-rpath,"$libdir" -o "$work/consumer-pkg-config"
greets "$work/consumer-pkg-config"

# find_package(KestroSDK).
cmake -S tests/install -B "$work/consumer-build" -G Ninja -DCMAKE_PREFIX_PATH="$root$prefix" \
  -DCMAKE_BUILD_RPATH="$libdir" >/dev/null
cmake --build "$work/consumer-build" >/dev/null
greets "$work/consumer-build/consumer"

# The Python package from the staged dist-packages, in a clean environment.
if grep -q '^KX_BUILD_PYTHON:BOOL=ON' "$build/CMakeCache.txt"; then
  site=$root$prefix/$(sed -n 's/^KX_PYTHON_INSTALL_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")
  (cd "$work" && greets env -i PYTHONPATH="$site" /usr/bin/python3 -c \
    "import pykestrosdk; pykestrosdk.HelloKestroSDK()")
  # The terminal tool: compiled (its source is not shipped), started by the launcher, which finds
  # its own tree; without a terminal it says so and ends with status 1.
  compgen -G "$site/pykestrosdk/pykestroctl.cpython-*.so" >/dev/null || { echo "no compiled pykestroctl"; exit 1; }
  test -f "$site/pykestrosdk/kxprompt.py" || { echo "no kxprompt.py"; exit 1; }
  test ! -e "$site/pykestrosdk/pykestroctl.py" || { echo "pykestroctl.py was installed"; exit 1; }
  test -x "$root$prefix/bin/pykestroctl" || { echo "no launcher $prefix/bin/pykestroctl"; exit 1; }
  status=0
  output=$(cd "$work" && env -i "$root$prefix/bin/pykestroctl" </dev/null 2>&1) || status=$?
  [ "$status" -eq 1 ] && grep -q "needs an interactive terminal" <<<"$output" \
    || { echo "the installed launcher did not start the tool ($status): $output"; exit 1; }
fi
echo "install test passed: library $soname, pkg-config and CMake consumers, Python package, terminal tool"
