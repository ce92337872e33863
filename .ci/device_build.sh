#!/usr/bin/env bash
# CI: what a device tree gets.
# 1. Android.bp is laid out as bpfmt writes it, and the whole file agrees with the tree
#    (.ci/blueprint.py check): CMake's sources for each platform, the files it names, the version
#    scripts CMake writes, the libraries the sources use.
# 2. mini-soong turns a copy of it into a Makefile that builds the host library (the tool it
#    cannot: its binary rules get no sources); that library exports exactly the public names, and
#    the C consumer links it and runs.
# 3. The device variants compiled against the device's own C library (bionic's headers and
#    libc.map.txt, from the platform's sources) and linked as the platform does, with its flags
#    from one table (.ci/platform_flags.md), for x86_64, arm64 and 32-bit ARM
#    (.ci/device_compile.sh).
# usage: .ci/device_build.sh [PLATFORM_DIR]   the platform's source folders; OVEL_PLATFORM_DIR
#   when not given (.ci/platform_dir.sh says what the folder holds).
set -euo pipefail
# A relative folder is the caller's, taken before the checkout becomes the working directory.
platform_arg=${1:-${OVEL_PLATFORM_DIR:-}}
[ -z "$platform_arg" ] || platform_arg=$(realpath -m -- "$platform_arg")
cd "$(dirname "$0")/.."
source_dir=$PWD
fail() {
  echo "device_build: $*" >&2
  exit 1
}
source .ci/platform_dir.sh
platform=$(platform_dir "$platform_arg")

# The other CPUs' libc++ is unpacked by .ci/device_compile.sh itself.
bash scripts/setup.sh blueprint-tools mini-soong dpkg-dev pkg-config clang lld llvm libc++-dev \
  libc++abi-dev ninja-build
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# --- 1. Android.bp as a device tree reads it ---------------------------------------------------
layout=$(bpfmt -d Android.bp)
[ -z "$layout" ] || fail "Android.bp is not as bpfmt lays it out (fix: bpfmt -w Android.bp):
$layout"

# The version scripts CMake writes from the lists, to compare with the committed ones.
cmake -S . -B "$work/host" -G Ninja -DOVEL_BUILD_TESTS=OFF -DOVEL_BUILD_TOOLS=OFF >/dev/null
python3 .ci/blueprint.py check "$work/host/ovelnativefeature.device.map" \
  "$work/host/ovelnativefeature.map" "$platform" || fail "Android.bp disagrees with the tree (above)"
# Each fault planted in a copy must fail that check.
planted=$(python3 .ci/blueprint.py self-test "$work/host/ovelnativefeature.device.map" \
  "$work/host/ovelnativefeature.map" "$platform") || fail "the Android.bp check misses a planted fault:
$planted"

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
  # mini-soong reads a host's properties from linux_glibc alone; the platform's build reads
  # host_linux for glibc and musl hosts alike, which is what Android.bp says.
  sed -i 's/^\( *\)host_linux: {/\1linux_glibc: {/' Android.bp
  mini-soong Android.bp Makefile
  # mini-soong compiles C++ as C++11 whatever cpp_std says, and numbers the library 0.0.0. It
  # writes no sources into a binary's rule, so the tool is left to a real device tree.
  # Nor does it read version_script: the host one goes in through LDFLAGS. A library whose code
  # is all in its core gets no C++ runtime from it, so that goes in there too.
  make libovelnativefeature_core.a libovelnativefeature.so CXXFLAGS="-std=c++17 -O2" \
    "libovelnativefeature_soversion=$version" \
    LDFLAGS="-Wl,--version-script=cmake/ovelnativefeature.host.map -lstdc++" \
    >"$work/make.log" 2>&1 || { cat "$work/make.log" >&2; fail "mini-soong's Makefile does not build"; }
)
library=$tree/libovelnativefeature.so.$version
[ -f "$library" ] || fail "mini-soong built no $(basename "$library")"
soname=$(readelf -d "$library" | sed -nE 's/.*\(SONAME\).*\[(.*)\]/\1/p')
[ "$soname" = "libovelnativefeature.so.${version%%.*}" ] || fail "SONAME is '$soname'"
bash tests/abi/check_exported_symbols.sh nm "$library" cmake/exported_symbols.txt \
  cmake/exported_symbols_host.txt

cc -std=c99 -Wall -Wextra -pedantic -Werror tests/consumers/c/main.c -I"$tree/include" -I"$tree/include_host" \
  -L"$tree" -lovelnativefeature -Wl,-rpath,"$tree" -o "$work/c_consumer"
env -u OVEL_PROPERTY_FILE OVEL_DEVICE_ROOT="$source_dir/tests/consumers/device" "$work/c_consumer"

# --- 3. The device variants as the platform compiles them ------------------------------------------
bash .ci/device_compile.sh "$work" "$platform" x86_64 arm64 arm
echo "device_build: Android.bp (bpfmt, the whole file, mini-soong, C consumer) and the device" \
  "compile against $platform ok"
