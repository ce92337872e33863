#!/usr/bin/env bash
# Installs, from Debian's packages, whatever of the build's needs this machine lacks: the
# compilers, CMake and Ninja, the libraries, the test and benchmark frameworks and pkg-config,
# which the README's consumer lines use. Extra package names may be given as arguments (e.g.
# clang for the fuzzers).
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config libexpat1-dev zlib1g-dev libgtest-dev libbenchmark-dev
  android-libcutils-dev dpkg-dev "$@")
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' \
    || missing+=("$package")
done
# An expat that parses a token longer than the 1024-byte chunks it is fed in linear time: it
# defers reparsing until enough new bytes came. Bookworm's security updates carry that; the
# first bookworm expat rescans the whole token at every chunk (minutes for a 10 MB token), so an
# older one is upgraded.
if ! grep -qs XML_SetReparseDeferralEnabled /usr/include/expat.h; then
  for package in libexpat1 libexpat1-dev; do
    [[ " ${missing[*]} " == *" $package "* ]] || missing+=("$package")
  done
fi
[ ${#missing[@]} -eq 0 ] && exit 0

install_line="apt-get update && apt-get install -y ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "setup: missing ${missing[*]}; there is no sudo to install them, so run as root:" >&2
    echo "    $install_line" >&2
    exit 1
  fi
  sudo=(sudo)
fi
echo "setup: installing ${missing[*]}" >&2
if ! { "${sudo[@]}" apt-get update -qq &&
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null; }; then
  echo "setup: could not install ${missing[*]}; as root, run:" >&2
  echo "    $install_line" >&2
  exit 1
fi
