#!/usr/bin/env bash
# Installs, from Debian's packages, whatever of the build's needs this machine lacks.
# Extra package names may be given as arguments (e.g. clang for the fuzzers).
set -euo pipefail

packages=(cmake ninja-build g++ libexpat1-dev zlib1g-dev libgtest-dev libbenchmark-dev
  android-libcutils-dev dpkg-dev "$@")
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' \
    || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "setup: installing ${missing[*]}" >&2
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
