#!/usr/bin/env bash
# CI: the device variants of Android.bp compiled as the platform's build compiles them: clang++
# with libc++, the platform's global flags for device code, then each module's own flags read
# from Android.bp; linked with lld, the device link flags and the committed version script,
# against a stand-in for libcutils. Then the exact export check, the C consumer run against the
# library on a device tree, and the tool's refusal of the host-only options.
# usage: .ci/device_compile.sh WORK_DIR TARGET...   TARGET: x86_64 or armhf
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
work=$1
shift
fail() {
  echo "device_compile: $*" >&2
  exit 1
}
bp() { python3 .ci/blueprint.py get "$@"; }

# The platform's global flags for device code: common, device, C++ only; the ones that cannot be
# overridden come after the module's own; the device link flags.
common=(-O2 -Wall -Wextra -Winit-self -Wpointer-arith -Wunguarded-availability -Werror=date-time
  -Werror=int-conversion -Werror=pragma-pack -Werror=sizeof-array-div -Werror=string-plus-int
  -Werror=unreachable-code-loop-increment -Wno-error=deprecated-declarations -Wno-c99-designator
  -Wno-sign-compare -Wno-unused -DANDROID -DNDEBUG -UDEBUG -faddrsig -ffp-contract=off
  -fno-exceptions -fno-strict-aliasing)
device=(-ffunction-sections -fdata-sections -fno-short-enums -funwind-tables
  -fstack-protector-strong -Wa,--noexecstack -D_FORTIFY_SOURCE=2 -Wstrict-aliasing=2
  -Werror=return-type -Werror=non-virtual-dtor -Werror=address -Werror=sequence-point
  -Werror=format-security)
cxx_only=(-Wimplicit-fallthrough -Wno-gnu-include-next -fvisibility-inlines-hidden)
late=(-Werror=bool-operation -Werror=int-in-bool-context -Werror=int-to-pointer-cast
  -Werror=pointer-to-int-cast -Werror=xor-used-as-pow -Werror=fortify-source
  -Werror=address-of-temporary -Werror=null-dereference -Werror=return-type)
device_link=(-fuse-ld=lld -Wl,--icf=safe -Wl,-z,noexecstack -Wl,-z,relro -Wl,-z,now
  -Wl,--build-id=md5 -Wl,--fatal-warnings -Wl,--no-undefined-version)

cutils_include=/usr/include/android
[ -f "$cutils_include/cutils/properties.h" ] || fail "no cutils/properties.h (android-libcutils-dev)"

# libc++ for armhf cannot be installed beside the build machine's (both put their files in
# /usr/lib/llvm-14/lib): its packages are unpacked into the work directory instead.
armhf_libcxx() {
  local dir=$work/armhf-libc++
  if [ ! -d "$dir/usr/lib/llvm-14/lib" ]; then
    mkdir -p "$dir/debs"
    (cd "$dir/debs" && apt-get download -q libc++-14-dev:armhf libc++1-14:armhf \
      libc++abi-14-dev:armhf libc++abi1-14:armhf libunwind-14:armhf libunwind-14-dev:armhf \
      >/dev/null 2> >(grep -v unsandboxed >&2)) || fail "cannot download libc++ for armhf"
    for deb in "$dir"/debs/*.deb; do dpkg-deb -x "$deb" "$dir"; done
  fi
  echo "$dir/usr/lib/llvm-14"
}

# Compiles the sources of MODULE's device variant into OUT_DIR, and lists the objects in
# OUT_DIR/objects.
compile_module() {
  local module=$1 out=$2
  local std flags=() cppflags=() includes=()
  std=$(bp "$module" android cpp_std)
  mapfile -t flags < <(bp "$module" android cflags)
  mapfile -t cppflags < <(bp "$module" android cppflags)
  for dir in $(bp "$module" android local_include_dirs; bp "$module" android export_include_dirs); do
    includes+=(-I"$source_dir/$dir")
  done
  mkdir -p "$out"
  : >"$out/objects"
  for source in $(bp "$module" android srcs); do
    local object=$out/$(echo "$source" | tr / _).o
    # The module's flags after the global ones, as the platform orders them; the stand-in for the
    # device C library's <sys/system_properties.h> under the real libcutils header.
    "${compiler[@]}" "${libcxx_includes[@]}" -c -fPIC "${common[@]}" "${device[@]}" \
      "${cxx_only[@]}" "-std=${std:-gnu++20}" "${flags[@]}" "${cppflags[@]}" -Werror "${late[@]}" \
      "${includes[@]}" -isystem "$source_dir/tests/platform/device_headers" -isystem "$cutils_include" \
      "$source" -o "$object" || fail "$module: $source does not compile for $target"
    echo "$object" >>"$out/objects"
  done
}

link_libs() {
  for lib in $(bp "$1" android shared_libs); do echo "-l${lib#lib}"; done | sort -u
}

for target in "$@"; do
  out=$work/device-$target
  mkdir -p "$out"
  run=()
  case $target in
    x86_64)
      compiler=(clang++ --target=x86_64-linux-gnu)
      libcxx_includes=(-stdlib=libc++)
      c_compiler=(clang --target=x86_64-linux-gnu)
      libcxx_flags=(-stdlib=libc++)
      ;;
    armhf)
      root=$(armhf_libcxx)
      compiler=(clang++ --target=arm-linux-gnueabihf)
      libcxx_includes=(-nostdinc++ -isystem "$root/include/c++/v1")
      c_compiler=(clang --target=arm-linux-gnueabihf)
      libcxx_flags=(-stdlib=libc++ -L"$root/lib" -Wl,-rpath,"$root/lib")
      run=(qemu-arm -L /)
      ;;
    *) fail "unknown target $target" ;;
  esac
  echo "device_compile: $target" >&2

  # The stand-in for libcutils: the platform's property functions on an in-process table.
  "${c_compiler[@]}" -shared -fPIC -fuse-ld=lld -Wall -Wextra -Werror -isystem "$cutils_include" \
    -isystem "$source_dir/tests/platform/device_headers" -Wl,-soname,libcutils.so \
    tests/platform/cutils_stand_in.c -o "$out/libcutils.so"

  compile_module libovelnativefeature_core "$out/core"
  mapfile -t core <"$out/core/objects"
  library=$out/libovelnativefeature.so
  script=$(bp libovelnativefeature android version_script)
  mapfile -t ldflags < <(bp libovelnativefeature android ldflags)
  "${compiler[@]}" -shared "${device_link[@]}" "${ldflags[@]}" -Wl,--no-undefined \
    -Wl,--version-script="$script" -Wl,-soname,libovelnativefeature.so "${core[@]}" \
    "${libcxx_flags[@]}" -L"$out" $(link_libs libovelnativefeature) -o "$library" \
    || fail "libovelnativefeature does not link for $target"
  bash tests/abi/check_exported_symbols.sh llvm-nm "$library" cmake/exported_symbols.txt
  nm -D "$library" | grep -E '^ +U property_get$' >/dev/null \
    || fail "$target: the library does not take property_get from the platform"

  compile_module ovelfeature "$out/tool"
  mapfile -t tool <"$out/tool/objects"
  "${compiler[@]}" "${device_link[@]}" -pie "${tool[@]}" "${core[@]}" "${libcxx_flags[@]}" \
    -L"$out" -Wl,-rpath,"$out" $(link_libs ovelfeature) -o "$out/ovelfeature" \
    || fail "ovelfeature does not link for $target"

  # The C consumer: its OvelHostPlatform.h is the platform's property header on a device.
  mkdir -p "$out/consumer-include"
  echo '#include <cutils/properties.h>' >"$out/consumer-include/OvelHostPlatform.h"
  "${c_compiler[@]}" -std=c99 -Wall -Wextra -pedantic -Werror -fuse-ld=lld \
    -I"$out/consumer-include" -Iinclude -isystem "$cutils_include" \
    -isystem "$source_dir/tests/platform/device_headers" tests/consumers/c/main.c \
    -L"$out" -lovelnativefeature -lcutils "${libcxx_flags[@]}" -Wl,-rpath,"$out" \
    -o "$out/c_consumer"

  # Device paths are taken as they are: the consumer runs where /system is the test device tree,
  # in a mount namespace of its own.
  if unshare --user --map-root-user --mount true 2>/dev/null; then
    chroot_root=$(mktemp -d)
    unshare --user --map-root-user --mount bash -c '
      set -e
      root=$1 work=$2 system=$3
      shift 3
      mkdir -p "$root/usr" "$root/system" "$root$work"
      for dir in bin lib lib64 sbin; do ln -s "usr/$dir" "$root/$dir"; done
      mount --rbind /usr "$root/usr"
      mount --bind "$system" "$root/system"
      mount --rbind "$work" "$root$work"
      exec chroot "$root" "$@"' _ "$chroot_root" "$work" \
      "$source_dir/tests/consumers/device/system" "${run[@]}" "$out/c_consumer" \
      || fail "$target: the C consumer fails on the device library"
    # The mounts ended with the namespace; the directory holds only what was made above.
    rm -rf --one-file-system "$chroot_root"
  else
    echo "device_compile: $target: no user namespaces here; the C consumer was linked, not run" >&2
  fi

  # The tool refuses what only a host can do.
  for option in "--root=/" "--props=/dev/null" "--prop=a=b"; do
    if message=$("${run[@]}" "$out/ovelfeature" "$option" get Tag 2>&1); then
      fail "$target: ovelfeature $option succeeds on a device"
    fi
    grep -q "not available on a device" <<<"$message" \
      || fail "$target: ovelfeature $option: unexpected message: $message"
  done
done
echo "device_compile: $* ok"
