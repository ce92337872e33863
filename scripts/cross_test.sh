#!/usr/bin/env bash
# Cross-builds the library, its tests and the ovelfeature tool for a CPU that devices run, then
# runs the whole test suite on it: under qemu-user for the ARM targets (arm64 once more with 16 KiB
# pages), natively for 32-bit x86.
# usage: scripts/cross_test.sh TARGET...   TARGET: aarch64, armhf or i686
# Installs what is missing for all the TARGETs at once, then builds each in build-cross-TARGET.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A debian_arch=([aarch64]=arm64 [armhf]=armhf [i686]=i386)
declare -A triplet=([aarch64]=aarch64-linux-gnu [armhf]=arm-linux-gnueabihf [i686]=i686-linux-gnu)

if [ $# -eq 0 ]; then
  echo "usage: $0 TARGET...   (TARGET: ${!debian_arch[*]})" >&2
  exit 2
fi
for target in "$@"; do
  if [ -z "${debian_arch[$target]:-}" ]; then
    echo "cross_test: unknown target '$target' (known: ${!debian_arch[*]})" >&2
    exit 2
  fi
done

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
packages=()
for target in "$@"; do
  arch=${debian_arch[$target]}
  # apt-get can install another architecture's packages only once dpkg knows it; setup.sh then
  # refreshes the package lists before it installs.
  dpkg --print-foreign-architectures | grep -qx "$arch" || $sudo dpkg --add-architecture "$arch"
  # libstdc++6: the ARM tests run with the multiarch loader and libraries (qemu -L /), not with
  # the cross compiler's own copies.
  packages+=("g++-${triplet[$target]}" "libexpat1-dev:$arch" "zlib1g-dev:$arch"
    "libgtest-dev:$arch" "libstdc++6:$arch" "pkgconf:$arch")
  [ "$target" = i686 ] || packages+=(qemu-user)
done
bash scripts/setup.sh "${packages[@]}"

for target in "$@"; do
  build_dir=build-cross-$target
  echo "cross_test: $target in $build_dir" >&2
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOVEL_WARNINGS_AS_ERRORS=ON \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/${triplet[$target]}.cmake" \
    >/dev/null
  cmake --build "$build_dir"
  # Under qemu-user many threads run many times slower: one round of the stress test still has
  # every thread overlap the rebuild and the id changes.
  rounds=12
  [ "$target" = i686 ] || rounds=1
  OVEL_STRESS_ROUNDS=$rounds ctest --test-dir "$build_dir" --output-on-failure --no-tests=error \
    -j "$(nproc)"
  if [ "$target" = aarch64 ]; then
    # Again with the 16 KiB pages of some arm64 devices: qemu-user gives its guest that page size.
    echo "cross_test: $target with 16 KiB pages" >&2
    QEMU_PAGESIZE=16384 OVEL_STRESS_ROUNDS=1 ctest --test-dir "$build_dir" --output-on-failure \
      --no-tests=error -j "$(nproc)"
  fi
done
