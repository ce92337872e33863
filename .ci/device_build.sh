#!/usr/bin/env bash
# CI: what a device tree gets.
# 1. Android.bp is laid out as bpfmt writes it and lists exactly the sources CMake builds.
# 2. mini-soong turns it into a Makefile that builds the host library (the tool it cannot: its
#    binary rules get no sources); that library exports exactly the public names, and the C
#    consumer links it and runs.
# 3. A device-flavoured CMake build (ANDROID set, on this machine) defines no property function
#    of its own, leaves property_get to libcutils, and installs no host platform header.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD

bash scripts/setup.sh blueprint-tools mini-soong android-libcutils-dev pkg-config
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "device_build: $*" >&2
  exit 1
}

# --- 1. Android.bp as a device tree reads it ---------------------------------------------------
layout=$(bpfmt -d Android.bp)
[ -z "$layout" ] || fail "Android.bp is not as bpfmt lays it out (fix: bpfmt -w Android.bp):
$layout"

# Sources, as CMake names them: the library's (both platform branches) in the top CMakeLists.txt,
# the tool's in tools/CMakeLists.txt. Android.bp names them from the repository root.
cmake_sources() {
  grep -oE '\bsrc/[A-Za-z0-9_/]+\.(c|cc|cpp)\b' CMakeLists.txt
  grep -oE '\b[A-Za-z0-9_]+\.(c|cc|cpp)\b' tools/CMakeLists.txt | sed 's|^|tools/|'
}
bp_sources() { grep -oE '"[^"]+\.(c|cc|cpp)"' Android.bp | tr -d '"'; }
missing=$(comm -23 <(cmake_sources | sort -u) <(bp_sources | sort -u))
extra=$(comm -13 <(cmake_sources | sort -u) <(bp_sources | sort -u))
[ -z "$missing" ] || fail "built by CMake but not listed in Android.bp (add each to the srcs of
libovelnativefeature_defaults, to a platform block of libovelnativefeature, or to ovelfeature):
$(printf '  %s\n' $missing)"
[ -z "$extra" ] || fail "listed in Android.bp but not built by CMake (remove it, or add it to CMake):
$(printf '  %s\n' $extra)"
for file in $(bp_sources); do [ -f "$file" ] || fail "Android.bp lists $file, which does not exist"; done

# The version lives in the public header alone.
version=$(sed -nE 's/^#define OVEL_NATIVE_FEATURE_VERSION "([0-9.]+)"$/\1/p' include/OvelNativeFeature.h)
[ -n "$version" ] || fail "no OVEL_NATIVE_FEATURE_VERSION in include/OvelNativeFeature.h"

# --- 2. mini-soong builds the host library -----------------------------------------------------
# In a copy of the tracked files, so that the build neither writes into the checkout nor finds
# a file that git does not know.
tree=$work/tree
mkdir "$tree"
git ls-files -z --cached --others --exclude-standard | tar --null --ignore-failed-read -T - -cf - \
  | tar -xf - -C "$tree"
(
  cd "$tree"
  mini-soong Android.bp Makefile
  # mini-soong compiles C++ as C++11 whatever cpp_std says, and numbers the library 0.0.0. It
  # writes no sources into a binary's rule, so the tool is left to a real device tree.
  # Nor does it read version_script: the host one goes in through LDFLAGS.
  make libovelnativefeature.so CXXFLAGS="-std=c++17 -O2" "libovelnativefeature_soversion=$version" \
    LDFLAGS="-Wl,--version-script=cmake/ovelnativefeature.host.map" \
    >"$work/make.log" 2>&1 || { cat "$work/make.log" >&2; fail "mini-soong's Makefile does not build"; }
)
library=$tree/libovelnativefeature.so.$version
[ -f "$library" ] || fail "mini-soong built no $(basename "$library")"
soname=$(readelf -d "$library" | sed -nE 's/.*\(SONAME\).*\[(.*)\]/\1/p')
[ "$soname" = "libovelnativefeature.so.${version%%.*}" ] || fail "SONAME is '$soname'"
bash tests/abi/check_exported_symbols.sh nm "$library" cmake/exported_symbols.txt \
  cmake/exported_symbols_host.txt

cc -std=c99 -Wall -Wextra -pedantic -Werror tests/consumers/c/main.c -I"$tree/include" \
  -L"$tree" -lovelnativefeature -Wl,-rpath,"$tree" -o "$work/c_consumer"
env -u OVEL_PROPERTY_FILE OVEL_DEVICE_ROOT="$source_dir/tests/consumers/device" "$work/c_consumer"

# --- 3. A device build ---------------------------------------------------------------------------
# ANDROID set on this machine: the device platform files against the real libcutils header (and
# the tests' stand-in for the one device C library header it includes), linked with Debian's
# libcutils. Only the library is built, as on a device.
cmake -S . -B "$work/device" -G Ninja -DANDROID=ON -DOVEL_WARNINGS_AS_ERRORS=ON \
  -DCMAKE_CXX_FLAGS="-isystem $source_dir/tests/platform/device_headers" >/dev/null
cmake --build "$work/device" >/dev/null
device_library=$work/device/libovelnativefeature.so
# Whole output into grep: with -q it would stop reading early and pipefail take nm's SIGPIPE.
nm -D "$device_library" | grep -E '^ +U property_get$' >/dev/null \
  || fail "a device build does not take property_get from the platform"
# Without the host-only names, the property functions: the device's own must not be shadowed.
bash tests/abi/check_exported_symbols.sh nm "$device_library" cmake/exported_symbols.txt
cmake --install "$work/device" --prefix "$work/device-prefix" >/dev/null
[ -f "$work/device-prefix/include/OvelNativeFeature.h" ] || fail "a device install has no OvelNativeFeature.h"
[ ! -e "$work/device-prefix/include/OvelHostPlatform.h" ] || fail "a device install has OvelHostPlatform.h"
echo "device_build: Android.bp (bpfmt, sources, mini-soong, C consumer) and the device build ok"
