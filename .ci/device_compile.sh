#!/usr/bin/env bash
# CI: the device variants of Android.bp compiled as the platform's build compiles them, against
# the device's own C library: clang++ for the platform's Android triple, bionic's headers and the
# real libcutils header from the platform's sources, libc++'s headers, the platform's flags for
# the CPU and variant from the one table of them (.ci/platform_flags.md) around each module's own
# flags, sources and include directories from Android.bp (.ci/module_ninja.py). Every module
# variant the platform builds for a device: the library and its core for the core, vendor and
# product partitions, the tool for the core. No warning is let through.
# Then each library and the tool are linked with lld and the table's link flags (-nostdlib, as the
# platform links a shared library), with --no-undefined against a libc made from bionic's
# libc.map.txt for the CPU and the API level the module is built for (.ci/libc_stub.py): a call
# into libc that the device's libc does not export there fails the link. Then the exact export
# check, the C consumer compiled and linked against the library the same way, and CMake's device
# build (ANDROID set) of the library against the same headers and libraries.
# usage: .ci/device_compile.sh WORK_DIR PLATFORM_DIR TARGET...   TARGET: x86_64, arm64 or arm
#   PLATFORM_DIR: the platform's source folders (.ci/platform_dir.sh); "" takes OVEL_PLATFORM_DIR.
#   arm is the platform's 32-bit ARM: ARMv7-A, Thumb-2 and the softfp float ABI.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
fail() {
  echo "device_compile: $*" >&2
  exit 1
}
[ $# -ge 3 ] || fail "usage: .ci/device_compile.sh WORK_DIR PLATFORM_DIR TARGET..."
work=$1
source .ci/platform_dir.sh
platform=$(platform_dir "$2")  # absolute, or relative to the checkout
shift 2
source .ci/module_build.sh
flags() { python3 .ci/platform_flags.py "$@"; }

python3 .ci/platform_flags.py check || fail "the flag table is malformed (above)"
libc_map=$platform/bionic/libc/libc.map.txt
cutils_include=$platform/system_core/libcutils/include
libcxx_include=/usr/lib/llvm-14/include/c++/v1
[ -f "$libcxx_include/__config" ] || fail "no libc++ headers in $libcxx_include (libc++-dev)"

# The API level: a module without min_sdk_version is built for the platform's own level (the
# build system's 10000, cc/compiler.go 510-514), which for libc's exports is the newest level
# libc.map.txt names.
min_sdk=$(bp libovelnativefeature android min_sdk_version)
case $min_sdk in
  "") api_target=10000 api_level=$(python3 .ci/libc_stub.py level "$libc_map") ;;
  [0-9]*) api_target=$min_sdk api_level=$min_sdk ;;
  *) fail "min_sdk_version '$min_sdk' in Android.bp: give a level, or none for the platform's own" ;;
esac

# libc++ and the compiler's runtime for a CPU other than the build machine's, unpacked from
# Debian's packages into a folder of their own, with package lists and cache of its own so that
# the machine's package configuration is left alone. They stand in at the link for the device's
# libc++ (whose names are the same: only the names are looked up) and the platform's runtime.
sysroot() {
  local arch=$1 dir=$work/sysroot-$1
  shift
  if [ ! -f "$dir/done" ]; then
    mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial" "$dir/debs" "$dir/root"
    : >"$dir/status"
    local apt=(-o "APT::Architecture=$arch" -o "APT::Architectures::=$arch"
      -o "Dir::State::Lists=$dir/lists" -o "Dir::Cache=$dir/cache" -o "Dir::State::status=$dir/status"
      -o Debug::NoLocking=1)
    apt-get "${apt[@]}" update -qq >&2 || fail "cannot read Debian's $arch package lists"
    (cd "$dir/debs" && apt-get "${apt[@]}" download -q libgcc-12-dev libc++-14-dev libc++1-14 \
      libc++abi-14-dev libc++abi1-14 "$@" >/dev/null 2> >(grep -v unsandboxed >&2)) \
      || fail "cannot download the $arch libraries"
    for deb in "$dir"/debs/*.deb; do dpkg-deb -x "$deb" "$dir/root"; done
    touch "$dir/done"
  fi
  echo "$dir/root"
}

# The platform's triples (cc/config/arm64_device.go 179, arm_device.go 184, x86_64_device.go 147),
# with the API level appended as cc/compiler.go 509-518 does; the CPU's kernel headers.
declare -A triple=([x86_64]=x86_64-linux-android [arm64]=aarch64-linux-android
  [arm]=armv7a-linux-androideabi)
declare -A debian=([x86_64]=x86_64-linux-gnu [arm64]=aarch64-linux-gnu [arm]=arm-linux-gnueabi)
declare -A asm=([x86_64]=asm-x86 [arm64]=asm-arm64 [arm]=asm-arm)
declare -A libs_dirs
# libc++'s locale header asks for the NDK's version header, which a platform tree does not ship:
# the NDK's own numbers, 0 for a platform build.
mkdir -p "$work/ndk-include/android"
printf '#pragma once\n#define __NDK_MAJOR__ 0\n#define __NDK_MINOR__ 0\n' \
  >"$work/ndk-include/android/ndk-version.h"
# The headers of libexpat and libz, which the platform folder has the modules of but not the
# sources: Debian's, copied alone, so that no other header of the build machine comes along.
mkdir -p "$work/deps-include"
for header in expat.h expat_external.h zlib.h zconf.h; do
  cp "/usr/include/$header" "$work/deps-include/" || fail "no $header (libexpat1-dev, zlib1g-dev)"
done
for target in "$@"; do
  case $target in
    x86_64) root=/ ;;
    arm64) root=$(sysroot arm64 libunwind-14 libunwind-14-dev) ;;
    arm) root=$(sysroot armel) ;;
    *) fail "unknown target $target (x86_64, arm64 or arm)" ;;
  esac
  root=${root%/}
  libs_dirs[$target]="$root/usr/lib/llvm-14/lib $root/usr/lib/${debian[$target]}
    $root/lib/${debian[$target]} $root/usr/lib/gcc/${debian[$target]}/12"
done
# -nostdlibinc (the table) drops every system directory but the compiler's own: these are the
# ones a device build gets, libc++ first as its headers wrap the C library's.
# C sources (the second argument: c) get the same without libc++.
system_includes() {
  [ "${2:-}" = c ] || echo "-isystem $libcxx_include"
  echo "-isystem $work/ndk-include -isystem $cutils_include"
  echo "-isystem $work/deps-include"
  echo "-isystem $platform/bionic/libc/include -isystem $platform/bionic/libc/kernel/uapi"
  echo "-isystem $platform/bionic/libc/kernel/uapi/${asm[$1]}"
  echo "-isystem $platform/bionic/libc/kernel/android/uapi"
}
target_of() { echo "--target=${triple[$1]}$api_target"; }

# --- Compile: every module variant of every target in one ninja run -----------------------------
top=$work/device.ninja
# ninja keeps its log and dependency records beside the build, not in the checkout.
echo "builddir = $work" >"$top"
for target in "$@"; do
  for variant in core vendor product; do
    tags="device $target"
    modules=(libovelnativefeature_core ovelfeature)
    if [ $variant != core ]; then
      tags+=" $variant"
      # The tool has neither a vendor nor a product variant (it is neither vendor_available nor
      # product_available).
      modules=(libovelnativefeature_core)
    fi
    dir=$work/device-$target/$variant
    mkdir -p "$dir"
    python3 .ci/module_ninja.py "$dir/build.ninja" "$dir" android "$tags" \
      "clang++ $(target_of "$target") -fPIC" "$(system_includes "$target")" "${modules[@]}"
    echo "subninja $dir/build.ninja" >>"$top"
  done
done
log=$work/device-compile.log
echo "device_compile: compiling for $* against bionic (API level $api_target)" >&2
ninja_without_warnings "$log" "a device variant does not compile" "warnings in the device compile" \
  -f "$top"

# --- Link against the device's libc as libc.map.txt gives it ---------------------------------
for target in "$@"; do
  out=$work/device-$target
  echo "device_compile: linking for $target" >&2
  c_compiler=(clang "$(target_of "$target")")
  compiler=(clang++ "$(target_of "$target")")
  mapfile -t arch_flags < <(flags global device "$target")
  mapfile -t link_shared < <(flags link device "$target" shared)
  mapfile -t link_binary < <(flags link device "$target" binary)
  search=()
  for dir in ${libs_dirs[$target]}; do search+=("-L$dir"); done

  # The libraries of the device that the modules link, as stubs that define their names: libc
  # from libc.map.txt, libcutils from its header's declarations. Then what the platform puts into
  # every module from its own build, which the platform folder has the sources of but not the
  # objects: crtbegin's __dso_handle (and an executable's entry), and the compiler's runtime.
  stubs=$out/stubs
  mkdir -p "$stubs"
  arch=$target
  python3 .ci/libc_stub.py "$libc_map" "$arch" "$api_level" "$stubs/libc.c" \
    || fail "$target: no libc stub"
  sed -nE 's/^(int|int32_t|int64_t|int8_t|bool) +(property_[a-z0-9_]+)\(.*/void \2(void) {}/p' \
    "$cutils_include/cutils/properties.h" | sort -u >"$stubs/libcutils.c"
  grep -q 'property_get(void)' "$stubs/libcutils.c" \
    || fail "no property_get in $cutils_include/cutils/properties.h"
  # libexpat's and libz's names, from the build machine's builds of them (C names are the same
  # on every CPU).
  for lib in libexpat libz; do
    so=$(ls /usr/lib/${debian[x86_64]}/$lib.so.1 /lib/${debian[x86_64]}/$lib.so.1 2>/dev/null | head -n 1)
    [ -n "$so" ] || fail "no $lib.so.1 on this machine"
    llvm-nm -D --defined-only "$so" | awk '$2 ~ /^[TW]$/ { print "void " $3 "(void) {}" }
      $2 ~ /^[BDR]$/ { print "int " $3 ";" }' | sed 's/@.*(void)/(void)/; s/@.*;/;/' | sort -u \
      >"$stubs/$lib.c"
  done
  for lib in libc libcutils libexpat libz; do
    "${c_compiler[@]}" -shared -nostdlib -fPIC -fno-builtin -w -fuse-ld=lld \
      -Wl,-soname,$lib.so "$stubs/$lib.c" -o "$stubs/$lib.so" || fail "$target: the $lib stub does not build"
  done
  printf 'void* __dso_handle = &__dso_handle;\nvoid _start(void) {}\n' >"$stubs/crt.c"
  "${c_compiler[@]}" -c -fPIC -fvisibility=hidden "$stubs/crt.c" -o "$stubs/crt.o"
  # The device's libc++ is a shared library the platform links by default (stl); its unwinder
  # and the compiler's runtime are linked into each module, as libgcc is here.
  runtime=("-L$stubs" "${search[@]}" -lc++ -lc++abi -lgcc -lc)

  script=$(bp libovelnativefeature android version_script)
  mapfile -t ldflags < <(bp libovelnativefeature android ldflags)
  for variant in core vendor product; do
    mapfile -t core <"$out/$variant/libovelnativefeature_core/objects"
    library=$out/$variant/libovelnativefeature.so
    "${compiler[@]}" -shared "${link_shared[@]}" "${ldflags[@]}" -Wl,--no-undefined \
      -Wl,--version-script="$script" -Wl,-soname,libovelnativefeature.so "$stubs/crt.o" \
      "${core[@]}" $(link_libs libovelnativefeature android) "${runtime[@]}" -o "$library" \
      2>"$out/link.log" || {
      cat "$out/link.log" >&2
      fail "libovelnativefeature ($variant) does not link for $target against libc at API level $api_level"
    }
    bash tests/abi/check_exported_symbols.sh llvm-nm "$library" cmake/exported_symbols.txt \
      >/dev/null || fail "$target ($variant): not exactly the public names exported"
    llvm-nm -D "$library" | grep -E '^ +U property_get$' >/dev/null \
      || fail "$target ($variant): the library does not take property_get from the platform"
    llvm-nm -D "$library" | grep -E '^ +U __system_property_area_serial$' >/dev/null \
      || fail "$target ($variant): the library does not take the property serial from libc"
  done
  # The check catches a call that libc does not export at the level: the serial, which libc gives
  # from level 23 on, is missing from a level-22 libc.
  if [ "$target" = "$1" ]; then
    python3 .ci/libc_stub.py "$libc_map" "$arch" 22 "$stubs/libc22.c"
    mkdir -p "$stubs/22"
    "${c_compiler[@]}" -shared -nostdlib -fPIC -fno-builtin -w -fuse-ld=lld -Wl,-soname,libc.so \
      "$stubs/libc22.c" -o "$stubs/22/libc.so"
    if "${compiler[@]}" -shared "${link_shared[@]}" "${ldflags[@]}" -Wl,--no-undefined \
      -Wl,--version-script="$script" "$stubs/crt.o" "${core[@]}" -L"$stubs/22" \
      $(link_libs libovelnativefeature android) "${runtime[@]}" -o "$stubs/22/lib.so" \
      2>"$out/link22.log" || ! grep -q '__system_property_area_serial' "$out/link22.log"; then
      fail "$target: a link against libc at API level 22 does not miss __system_property_area_serial"
    fi
  fi
  mapfile -t core <"$out/core/libovelnativefeature_core/objects"
  mapfile -t tool <"$out/core/ovelfeature/objects"
  # An executable's libraries are Debian's builds for glibc, whose own needs are not the device's:
  # only the tool's own calls are checked.
  "${compiler[@]}" -pie "${link_binary[@]}" -Wl,--no-undefined \
    -Wl,--allow-shlib-undefined "$stubs/crt.o" "${tool[@]}" "${core[@]}" \
    $(link_libs ovelfeature android) "${runtime[@]}" -o "$out/ovelfeature" 2>"$out/link.log" || {
    cat "$out/link.log" >&2
    fail "ovelfeature does not link for $target against libc at API level $api_level"
  }
  # 16 KiB pages: every loadable segment of what the device gets aligned for them.
  if [ "$target" = arm64 ]; then
    for elf in "$out"/{core,vendor,product}/libovelnativefeature.so "$out/ovelfeature"; do
      for align in $(llvm-readelf -lW "$elf" | awk '$1 == "LOAD" { print $NF }'); do
        [ $((align)) -ge 16384 ] || fail "$target: $(basename "$elf") has a segment aligned to $align"
      done
    done
  fi

  # The C consumer, built against bionic too: its OvelHostPlatform.h is the platform's property
  # header on a device.
  mkdir -p "$out/consumer-include"
  echo '#include <cutils/properties.h>' >"$out/consumer-include/OvelHostPlatform.h"
  read -r -a c_includes <<<"$(system_includes "$target" c | tr '\n' ' ')"
  "${c_compiler[@]}" -std=c99 "${arch_flags[@]}" -pedantic -Werror -I"$out/consumer-include" \
    -Iinclude "${c_includes[@]}" -c tests/consumers/c/main.c -o "$out/c_consumer.o" \
    || fail "$target: the C consumer does not compile against bionic"
  "${c_compiler[@]}" -pie "${link_binary[@]}" -Wl,--no-undefined \
    -Wl,--allow-shlib-undefined "$stubs/crt.o" "$out/c_consumer.o" -L"$out/core" \
    -lovelnativefeature -lcutils "${runtime[@]}" -o "$out/c_consumer" \
    || fail "$target: the C consumer does not link"
  # CMake's build for a device (ANDROID set, as a device toolchain sets it), against the same
  # headers and libraries: the library alone, taking property_get from libcutils and the serial
  # from libc, and no host platform header installed. For the first target: the sources are the
  # same for each, as .ci/blueprint.py checks.
  if [ "$target" = "$1" ]; then
    echo "device_compile: CMake's device build for $target" >&2
    cmake_dir=$out/cmake
    read -r -a cxx_flags <<<"$(system_includes "$target" | tr '\n' ' ')"
    shared_link="-nostdlib -fuse-ld=lld -Wno-unused-command-line-argument -Wl,--no-undefined"
    shared_link+=" $stubs/crt.o -L$stubs ${search[*]}"
    cmake -S . -B "$cmake_dir" -G Ninja -DANDROID=ON -DOVEL_WARNINGS_AS_ERRORS=ON \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_C_COMPILER_TARGET="${triple[$target]}$api_target" \
      -DCMAKE_CXX_COMPILER_TARGET="${triple[$target]}$api_target" \
      -DCMAKE_TRY_COMPILE_TARGET_TYPE=STATIC_LIBRARY \
      -DCMAKE_CXX_FLAGS="-nostdlibinc ${cxx_flags[*]}" -DCMAKE_C_FLAGS="-nostdlibinc ${c_includes[*]}" \
      -DCMAKE_SHARED_LINKER_FLAGS="$shared_link" \
      -DCMAKE_CXX_STANDARD_LIBRARIES="-lc++ -lc++abi -lgcc -lc" \
      -DOVEL_CUTILS_INCLUDE_DIR="$cutils_include" -DOVEL_CUTILS_LIBRARY="$stubs/libcutils.so" \
      -DEXPAT_INCLUDE_DIR="$work/deps-include" -DEXPAT_LIBRARY="$stubs/libexpat.so" \
      -DZLIB_INCLUDE_DIR="$work/deps-include" -DZLIB_LIBRARY="$stubs/libz.so" >"$out/cmake.log" 2>&1 \
      || { cat "$out/cmake.log" >&2; fail "CMake's device build does not configure for $target"; }
    ninja_without_warnings "$out/cmake.log" "CMake's device build does not build for $target" \
      "warnings in CMake's device build" -C "$cmake_dir"
    for symbol in property_get __system_property_area_serial; do
      llvm-nm -D "$cmake_dir/libovelnativefeature.so" | grep -E "^ +U $symbol\$" >/dev/null \
        || fail "CMake's device build does not take $symbol from the platform"
    done
    bash tests/abi/check_exported_symbols.sh llvm-nm "$cmake_dir/libovelnativefeature.so" \
      cmake/exported_symbols.txt >/dev/null \
      || fail "CMake's device build: not exactly the public names exported"
    cmake --install "$cmake_dir" --prefix "$out/cmake-prefix" >/dev/null
    [ -f "$out/cmake-prefix/include/OvelNativeFeature.h" ] \
      || fail "a device install has no OvelNativeFeature.h"
    [ ! -e "$out/cmake-prefix/include/OvelHostPlatform.h" ] \
      || fail "a device install has OvelHostPlatform.h"
  fi
done
echo "device_compile: $* ok against bionic at API level $api_target (core, vendor and product" \
  "variants, the flags of .ci/platform_flags.md, libc's exports from libc.map.txt)"
