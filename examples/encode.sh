#!/usr/bin/env bash
# Regenerates the encoded feature files of the example device from their plain sources, with
# the ovelfeature tool of the build directory (BUILD_DIR, default build; built when missing).
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${BUILD_DIR:-build}
[ -f "$build_dir/build.ninja" ] || [ -f "$build_dir/Makefile" ] || cmake -S . -B "$build_dir" -G Ninja
cmake --build "$build_dir" --target ovelfeature
tool="$build_dir/tools/ovelfeature"

"$tool" encode examples/sources/NWB-cscfeature_network.xml \
  examples/device/omc/single/NWB/conf/cscfeature_network.xml
"$tool" check examples/device/omc/single/NWB/conf/cscfeature_network.xml
