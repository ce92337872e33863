#!/usr/bin/env bash
# CI: the device variants of Android.bp compiled as the platform's build compiles them: clang++
# with libc++, the platform's flags for the CPU and variant from the one table of them
# (.ci/platform_flags.md) around each module's own flags, sources and include directories from
# Android.bp (.ci/module_ninja.py); linked with lld, the table's link flags and the committed
# version script, against a stand-in for libcutils. Every module variant the platform builds for
# a device: the library and its core for the core and the vendor partitions, the tool for the
# core. No warning is let through. Then the exact export check, the C consumer run against the
# library on a device tree, and the tool's refusal of the host-only options.
# usage: .ci/device_compile.sh WORK_DIR TARGET...   TARGET: x86_64, arm64 or arm
#   arm64 and arm run under qemu-user, arm64 with 16 KiB pages. arm is the platform's 32-bit ARM:
#   ARMv7-A, Thumb-2 and the softfp float ABI, which is Debian's armel ABI (not armhf's
#   hard-float one).
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
work=$1
shift
fail() {
  echo "device_compile: $*" >&2
  exit 1
}
source .ci/module_build.sh
flags() { python3 .ci/platform_flags.py "$@"; }

python3 .ci/platform_flags.py check || fail "the flag table is malformed (above)"
cutils_include=/usr/include/android
[ -f "$cutils_include/cutils/properties.h" ] || fail "no cutils/properties.h (android-libcutils-dev)"

# A C library, libc++ and the libraries the modules link for a CPU other than the build machine's,
# unpacked from Debian's packages into a folder of their own: installed beside the build machine's
# they would clash (libc++ puts every architecture's files in /usr/lib/llvm-14/lib), and armel's
# packages do not all have the versions of the build machine's. Lists and cache are the folder's
# own too, so the machine's package configuration is left alone.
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
    (cd "$dir/debs" && apt-get "${apt[@]}" download -q libc6 libc6-dev linux-libc-dev libgcc-12-dev \
      libgcc-s1 libexpat1 libexpat1-dev zlib1g zlib1g-dev libc++-14-dev libc++1-14 \
      libc++abi-14-dev libc++abi1-14 "$@" >/dev/null 2> >(grep -v unsandboxed >&2)) \
      || fail "cannot download the $arch libraries"
    for deb in "$dir"/debs/*.deb; do dpkg-deb -x "$deb" "$dir/root"; done
    touch "$dir/done"
  fi
  echo "$dir/root"
}

declare -A triple=([x86_64]=x86_64-linux-gnu [arm64]=aarch64-linux-gnu [arm]=arm-linux-gnueabi)
declare -A target_flags libc_includes cxx_includes link_flags run
for target in "$@"; do
  case $target in
    x86_64)
      target_flags[$target]="--target=x86_64-linux-gnu"
      libc=/
      libcxx=/usr/lib/llvm-14
      run[$target]=""
      ;;
    arm64)
      libc=$(sysroot arm64 libunwind-14 libunwind-14-dev)
      libcxx=$libc/usr/lib/llvm-14
      target_flags[$target]="--target=aarch64-linux-gnu --sysroot=$libc"
      # With the 16 KiB pages of some arm64 devices, which the link flags align the segments for.
      run[$target]="qemu-aarch64 -p 16384 -L $libc"
      ;;
    arm)
      libc=$(sysroot armel libatomic1)
      libcxx=$libc/usr/lib/llvm-14
      target_flags[$target]="--target=armv7a-linux-gnueabi --sysroot=$libc"
      run[$target]="qemu-arm -L $libc"
      ;;
    *) fail "unknown target $target (x86_64, arm64 or arm)" ;;
  esac
  # -nostdlibinc (the table) drops every system directory: these are the ones the device's C
  # library and libc++ would give, and the platform headers the sources include.
  libc_includes[$target]="-isystem ${libc%/}/usr/include/${triple[$target]} -isystem ${libc%/}/usr/include
    -isystem $source_dir/tests/platform/device_headers -isystem $cutils_include"
  cxx_includes[$target]="-nostdinc++ -isystem $libcxx/include/c++/v1"
  link_flags[$target]="-stdlib=libc++ -L$libcxx/lib -Wl,-rpath,$libcxx/lib"
done

# --- Compile: every module variant of every target in one ninja run -----------------------------
top=$work/device.ninja
# ninja keeps its log and dependency records beside the build, not in the checkout.
echo "builddir = $work" >"$top"
for target in "$@"; do
  for variant in core vendor; do
    tags="device $target"
    modules=(libovelnativefeature_core ovelfeature)
    if [ $variant = vendor ]; then
      tags+=" vendor"
      # The tool has no vendor variant (Android.bp: it is not vendor_available).
      modules=(libovelnativefeature_core)
    fi
    dir=$work/device-$target/$variant
    mkdir -p "$dir"
    python3 .ci/module_ninja.py "$dir/build.ninja" "$dir" android "$tags" \
      "clang++ ${target_flags[$target]} -fPIC ${cxx_includes[$target]}" \
      "${libc_includes[$target]}" "${modules[@]}"
    echo "subninja $dir/build.ninja" >>"$top"
  done
done
log=$work/device-compile.log
echo "device_compile: compiling for $*" >&2
ninja_without_warnings "$log" "a device variant does not compile" "warnings in the device compile" \
  -f "$top"

# The copies run here: glibc's loader reads neither of the platform's relocation packings.
unpacked() { grep -v -- '--pack-dyn-relocs=' || true; }

for target in "$@"; do
  out=$work/device-$target
  echo "device_compile: linking and running for $target" >&2
  compiler=(clang++ ${target_flags[$target]})
  c_compiler=(clang ${target_flags[$target]})
  mapfile -t arch_flags < <(flags global device "$target")
  mapfile -t link < <(flags link device "$target")
  mapfile -t link_binary < <(flags link device "$target" binary)
  mapfile -t link_run < <(printf '%s\n' "${link[@]}" | unpacked)
  mapfile -t link_binary_run < <(printf '%s\n' "${link_binary[@]}" | unpacked)
  mapfile -t runtime < <(printf '%s\n' ${link_flags[$target]})
  mapfile -t c_includes < <(printf '%s\n' ${libc_includes[$target]})
  read -r -a run_with <<<"${run[$target]}"

  # The stand-in for libcutils: the platform's property functions on an in-process table.
  "${c_compiler[@]}" -shared -fPIC "${arch_flags[@]}" -Werror "${c_includes[@]}" "${link_run[@]}" \
    -Wl,-soname,libcutils.so tests/platform/cutils_stand_in.c -o "$out/libcutils.so" \
    || fail "$target: the libcutils stand-in does not build"

  script=$(bp libovelnativefeature android version_script)
  mapfile -t ldflags < <(bp libovelnativefeature android ldflags)
  # The library of each partition, linked as the platform links it; the core's copy again
  # without relocation packing, to be run.
  for variant in core vendor; do
    mapfile -t core <"$out/$variant/libovelnativefeature_core/objects"
    for copy in device run; do
      library=$out/$variant/libovelnativefeature.so
      these=("${link[@]}")
      if [ $copy = run ]; then
        [ $variant = core ] || continue
        library=$out/libovelnativefeature.so
        these=("${link_run[@]}")
      fi
      "${compiler[@]}" -shared "${these[@]}" "${ldflags[@]}" -Wl,--no-undefined \
        -Wl,--version-script="$script" -Wl,-soname,libovelnativefeature.so "${core[@]}" \
        "${runtime[@]}" -L"$out" $(link_libs libovelnativefeature android) -o "$library" \
        || fail "libovelnativefeature ($variant) does not link for $target"
      bash tests/abi/check_exported_symbols.sh llvm-nm "$library" cmake/exported_symbols.txt \
        >/dev/null || fail "$target ($variant, $copy): not exactly the public names exported"
      llvm-nm -D "$library" | grep -E '^ +U property_get$' >/dev/null \
        || fail "$target ($variant): the library does not take property_get from the platform"
    done
  done
  mapfile -t core <"$out/core/libovelnativefeature_core/objects"
  mapfile -t tool <"$out/core/ovelfeature/objects"
  for copy in device run; do
    binary=$out/ovelfeature
    these=("${link_binary_run[@]}")
    if [ $copy = device ]; then
      binary=$out/ovelfeature.device
      these=("${link_binary[@]}")
    fi
    "${compiler[@]}" -pie "${these[@]}" "${tool[@]}" "${core[@]}" "${runtime[@]}" -L"$out" \
      -Wl,-rpath,"$out" $(link_libs ovelfeature android) -o "$binary" \
      || fail "ovelfeature does not link for $target"
  done
  # 16 KiB pages: every loadable segment of what the device gets aligned for them.
  if [ "$target" = arm64 ]; then
    for elf in "$out/core/libovelnativefeature.so" "$out/vendor/libovelnativefeature.so" \
      "$out/ovelfeature.device"; do
      for align in $(llvm-readelf -lW "$elf" | awk '$1 == "LOAD" { print $NF }'); do
        [ $((align)) -ge 16384 ] || fail "$target: $(basename "$elf") has a segment aligned to $align"
      done
    done
  fi

  # The C consumer: its OvelHostPlatform.h is the platform's property header on a device.
  mkdir -p "$out/consumer-include"
  echo '#include <cutils/properties.h>' >"$out/consumer-include/OvelHostPlatform.h"
  "${c_compiler[@]}" -std=c99 "${arch_flags[@]}" -pedantic -Werror -I"$out/consumer-include" \
    -Iinclude "${c_includes[@]}" tests/consumers/c/main.c "${link_binary_run[@]}" \
    -L"$out" -lovelnativefeature -lcutils "${runtime[@]}" -Wl,-rpath,"$out" -o "$out/c_consumer" \
    || fail "$target: the C consumer does not build"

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
      "$source_dir/tests/consumers/device/system" "${run_with[@]}" "$out/c_consumer" \
      || fail "$target: the C consumer fails on the device library"
    # The mounts ended with the namespace; the directory holds only what was made above.
    rm -rf --one-file-system "$chroot_root"
  else
    echo "device_compile: $target: no user namespaces here; the C consumer was linked, not run" >&2
  fi

  # The tool refuses what only a host can do.
  for option in "--root=/" "--props=/dev/null" "--prop=a=b"; do
    if message=$("${run_with[@]}" "$out/ovelfeature" "$option" get Tag 2>&1); then
      fail "$target: ovelfeature $option succeeds on a device"
    fi
    grep -q "not available on a device" <<<"$message" \
      || fail "$target: ovelfeature $option: unexpected message: $message"
  done
done
echo "device_compile: $* ok (core and vendor variants, the flags of .ci/platform_flags.md)"
