#!/usr/bin/env bash
# CI: installs the library into a temporary prefix, checks what landed there, then builds and runs
# consumers that see only that prefix: a C++ one found with find_package, a C one with
# pkg-config, the README's first programs built with its own command lines and a C-only CMake
# project. Then the same as a static library, installed, and built as a static part of a C and
# C++ project and of a C-only one (add_subdirectory). The consumers read the fixture device tree
# in tests/consumers/device, the README's programs the example device.
# BUILD_DIR picks the build directory (configured here when it does not exist yet).
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD

command -v pkg-config >/dev/null || bash scripts/setup.sh pkg-config
build_dir=${BUILD_DIR:-build}
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  bash scripts/setup.sh
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOVEL_WARNINGS_AS_ERRORS=ON
fi
cmake --build "$build_dir"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$build_dir/CMakeCache.txt")

fail() {
  echo "package: $*" >&2
  exit 1
}

# The layout a consumer relies on.
for file in "$libdir/libovelnativefeature.so.1.1.0" include/OvelNativeFeature.h \
  include/OvelHostPlatform.h "$libdir/pkgconfig/ovelnativefeature.pc" \
  "$libdir/cmake/ovelnativefeature/ovelnativefeatureConfig.cmake" \
  "$libdir/cmake/ovelnativefeature/ovelnativefeatureConfigVersion.cmake"; do
  [ -f "$prefix/$file" ] || fail "missing $file"
done
[ "$(readlink "$prefix/$libdir/libovelnativefeature.so")" = libovelnativefeature.so.1 ] \
  || fail "libovelnativefeature.so does not link to the SONAME"
[ "$(readlink "$prefix/$libdir/libovelnativefeature.so.1")" = libovelnativefeature.so.1.1.0 ] \
  || fail "libovelnativefeature.so.1 does not link to the library"

# The device the consumers ask: the fixture, and with the tool installed, the same device with
# its network file encoded, so that the installed tool's output is read by the installed library.
devices=("$source_dir/tests/consumers/device")
if [ -x "$prefix/bin/ovelfeature" ]; then
  for file in share/man/man1/ovelfeature.1 share/bash-completion/completions/ovelfeature; do
    [ -f "$prefix/$file" ] || fail "missing $file"
  done
  cp -r "$source_dir/tests/consumers/device" "$work/encoded-device"
  network=system/csc/cscfeature_network.xml
  "$prefix/bin/ovelfeature" encode "$devices/$network" "$work/encoded-device/$network"
  cmp -s "$devices/$network" "$work/encoded-device/$network" && fail "ovelfeature encode copied its input"
  devices+=("$work/encoded-device")
else
  echo "package: no ovelfeature installed, encoded device not checked" >&2
fi

# C++: find_package from the prefix alone.
cmake -S tests/consumers/cxx -B "$work/cxx" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cxx" >/dev/null
# The version file: SameMajorVersion refuses a request for another major version.
if cmake -S tests/consumers/cxx -B "$work/cxx-v2" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DOVEL_WANTED_VERSION=2.0 >/dev/null 2>&1; then
  fail "find_package accepted version 2.0"
fi

# C: compiler flags from pkg-config alone.
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
[ "$(pkg-config --modversion ovelnativefeature)" = "$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build_dir/CMakeCache.txt")" ] \
  || fail "pkg-config reports another version"
read -r -a c_flags <<<"$(pkg-config --cflags --libs ovelnativefeature)"
rpath=$(realpath "$(pkg-config --variable=libdir ovelnativefeature)")
cc -std=c99 -Wall -Wextra -pedantic -Werror tests/consumers/c/main.c "${c_flags[@]}" \
  -Wl,-rpath,"$rpath" -o "$work/c_consumer"

for consumer in "$work/cxx/cxx_consumer" "$work/c_consumer"; do
  loaded=$(ldd "$consumer" | awk '$1 == "libovelnativefeature.so.1" { print $3 }')
  [ -n "$loaded" ] && [ "$(realpath "$loaded")" = "$(realpath "$prefix/$libdir/libovelnativefeature.so.1")" ] \
    || fail "$(basename "$consumer") does not load the installed library"
  for device in "${devices[@]}"; do
    # The consumers set the properties they need; none may come from the caller's environment.
    env -u OVEL_PROPERTY_FILE OVEL_DEVICE_ROOT="$device" "$consumer"
  done
done
# The README's first programs, built with its pkg-config lines (PKG_CONFIG_PATH as above), and its
# C-only CMake project, run on the example device as the README runs them.
first() {
  bash examples/run_example.sh "$1" examples/first.out examples/device examples/device.prop \
    || fail "$1 does not answer as the README says"
}
# A C-only CMake project beside the README's C program, found with find_package in PREFIX.
first_cmake() {
  local prefix=$1 dir=$2
  mkdir -p "$dir/source"
  cp tests/consumers/first/CMakeLists.txt examples/first.c "$dir/source/"
  cmake -S "$dir/source" -B "$dir/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  cmake --build "$dir/build" >/dev/null
  first "$dir/build/first"
}
cc examples/first.c $(pkg-config --cflags --libs ovelnativefeature) \
  -Wl,-rpath,"$(pkg-config --variable=libdir ovelnativefeature)" -o "$work/first"
c++ examples/first.cpp $(pkg-config --cflags --libs ovelnativefeature) \
  -Wl,-rpath,"$(pkg-config --variable=libdir ovelnativefeature)" -o "$work/first-cxx"
first "$work/first"
first "$work/first-cxx"
first_cmake "$prefix" "$work/first-cmake"

# The static library, installed: the README's lines with --static, and the C-only CMake project,
# each linking no C++ runtime of its own.
cmake -S . -B "$work/static" -G Ninja -DBUILD_SHARED_LIBS=OFF -DOVEL_BUILD_TESTS=OFF \
  -DOVEL_BUILD_TOOLS=OFF >/dev/null
cmake --build "$work/static" >/dev/null
cmake --install "$work/static" --prefix "$work/static-prefix" >/dev/null
[ -f "$work/static-prefix/$libdir/libovelnativefeature.a" ] || fail "no static library installed"
export PKG_CONFIG_PATH=$work/static-prefix/$libdir/pkgconfig
cc examples/first.c $(pkg-config --static --cflags --libs ovelnativefeature) -o "$work/first-static"
c++ examples/first.cpp $(pkg-config --static --cflags --libs ovelnativefeature) \
  -o "$work/first-cxx-static"
first_cmake "$work/static-prefix" "$work/first-cmake-static"
for consumer in "$work/first-static" "$work/first-cxx-static" "$work/first-cmake-static/build/first"; do
  ldd "$consumer" | grep -q libovelnativefeature && fail "$(basename "$consumer") is not static"
  first "$consumer"
done

# The library as a part of another project (add_subdirectory), built static: the consumers carry
# the library in themselves, also in a project that enables C alone.
cmake -S tests/consumers/subproject -B "$work/subproject" -G Ninja -DOVEL_SOURCE_DIR="$source_dir" \
  -DBUILD_SHARED_LIBS=OFF >/dev/null
cmake --build "$work/subproject" >/dev/null
cmake -S tests/consumers/subproject_c -B "$work/subproject_c" -G Ninja \
  -DOVEL_SOURCE_DIR="$source_dir" -DBUILD_SHARED_LIBS=OFF >/dev/null
cmake --build "$work/subproject_c" >/dev/null
for consumer in "$work/subproject/cxx_consumer" "$work/subproject/c_consumer" \
  "$work/subproject_c/c_consumer" "$work/subproject_c/first"; do
  ldd "$consumer" | grep -q libovelnativefeature && fail "$(basename "$consumer") is not static"
done
for consumer in "$work/subproject/cxx_consumer" "$work/subproject/c_consumer" \
  "$work/subproject_c/c_consumer"; do
  env -u OVEL_PROPERTY_FILE OVEL_DEVICE_ROOT="$source_dir/tests/consumers/device" "$consumer"
done
first "$work/subproject_c/first"
echo "package: install, find_package, pkg-config, the README's programs (shared and static) and" \
  "add_subdirectory (static, C and C++, C alone) consumers ok"
