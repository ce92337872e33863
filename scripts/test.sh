#!/usr/bin/env bash
# From a fresh checkout to passing tests: installs what is missing, builds, runs the tests.
# BUILD_DIR picks the build directory; extra arguments go to CMake's configure step.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOVEL_WARNINGS_AS_ERRORS=ON "$@"
cmake --build "$build_dir"
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)"
