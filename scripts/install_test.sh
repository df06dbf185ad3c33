#!/usr/bin/env bash
# Installs a build folder into a staging root (DESTDIR) and uses the result as a new user would:
# a program built through pkg-config and one built through find_package(KestroSDK) link and run,
# /usr/bin/python3 imports the installed package with no LD_LIBRARY_PATH, and the configuration
# files land in the folder the library reads. Then a user without root installs into a prefix of
# their own (as root, the test runs that install as the user nobody): everything lands below that
# prefix and works from there.
#   scripts/install_test.sh [build folder]   (default: build)
set -euo pipefail
# A folder named here is a path typed at the shell: a relative one starts where the script was
# started.
build=""
if [ -n "${1:-}" ]; then
  build=$(realpath "$1")
fi
cd "$(dirname "$0")/.."
build=${build:-$(realpath build)}
prefix=/usr/local
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root

greets() {  # command...: runs it and checks that it printed the library's greeting
  local output
  output=$("$@" 2>&1) || { echo "$* failed: $output"; return 1; }
  grep -q "Hello KestroSDK" <<<"$output" || { echo "$* did not greet: $output"; return 1; }
}

has_config() {  # folder: checks that both configuration files are in it
  local file
  for file in KxConfig.conf KxExposure.yaml; do
    test -f "$1/$file" || { echo "missing $1/$file"; return 1; }
  done
}

DESTDIR=$root cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$root$prefix/lib
# The manifest names the files as installed, without the staging root, as packagers read it.
manifest=$build/install_manifest.txt
while read -r file; do
  case $file in
    "$root"/*) echo "the install manifest names $file with DESTDIR"; exit 1 ;;
  esac
  test -e "$root$file" || { echo "the install manifest names $file, which was not installed"; exit 1; }
done <"$manifest"
has_config "$root/usr/share/kestrosdk"
# The configuration goes to the folder the library reads for a system prefix, below any other.
for case in /usr:/usr/share/kestrosdk /opt/kx:/opt/kx/share/kestrosdk; do
  DESTDIR=$work/case cmake --install "$build" --prefix "${case%%:*}" >/dev/null
  has_config "$work/case${case#*:}"
  rm -rf "$work/case"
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

# A user without root, into a prefix of their own given at install time.
own=$(mktemp -d)
trap 'rm -rf "$work" "$own"' EXIT
as_user=()
nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
if [ "$(id -u)" -eq 0 ]; then
  if "${nobody[@]}" test -r "$build/cmake_install.cmake" -a -r config/KxConfig.conf; then
    as_user=("${nobody[@]}")
    chown nobody:nogroup "$own"
    # cmake --install writes its manifest into the build folder, which such a user owns.
    touch "$manifest"
    chown nobody "$manifest"
  else
    # A checkout below a private folder (such as /root): the manifest still shows whether
    # anything would have needed root.
    echo "note: the user nobody cannot read $build; installing into a prefix of one's own as root"
  fi
fi
status=0
output=$("${as_user[@]}" env -i PATH="$PATH" cmake --install "$build" --prefix "$own/prefix" 2>&1) \
  || status=$?
if [ ${#as_user[@]} -gt 0 ]; then
  chown "$(stat -c %u:%g "$build")" "$manifest"
fi
[ "$status" -eq 0 ] || { echo "install without root into $own/prefix failed: $output"; exit 1; }
outside=$(grep -v "^$own/prefix/" "$manifest" || true)
[ -z "$outside" ] || { echo "installed outside the prefix $own/prefix: $outside"; exit 1; }
has_config "$own/prefix/share/kestrosdk"
# pkg-config's file names the prefix given at install time.
PKG_CONFIG_PATH=$own/prefix/lib/pkgconfig g++ -std=c++20 tests/install/consumer.cpp \
  $(PKG_CONFIG_PATH=$own/prefix/lib/pkgconfig pkg-config --cflags --libs kestrosdk) \
  -Wl,-rpath,"$own/prefix/lib" -o "$work/consumer-own"
greets "$work/consumer-own"
if grep -q '^KX_BUILD_PYTHON:BOOL=ON' "$build/CMakeCache.txt"; then
  # The package finds the configuration where the install said, and does not log its absence.
  site=$own/prefix/$(sed -n 's/^KX_PYTHON_INSTALL_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")
  status=0
  output=$(cd "$work" && env -i PYTHONPATH="$site" KESTROSDK_CONFIG_PATH="$own/prefix/share/kestrosdk" \
    /usr/bin/python3 -c "import pykestrosdk; pykestrosdk.KxDiscoverCameraDevices()" 2>&1) || status=$?
  [ "$status" -eq 0 ] && ! grep -q "Config file not found" <<<"$output" \
    || { echo "discovery from $own/prefix with its configuration: $output"; exit 1; }
fi
echo "install test passed: library $soname, pkg-config and CMake consumers, Python package, terminal tool, install without root"
