#!/usr/bin/env bash
# Runs the whole test suite under valgrind memcheck: any memory error or leak (definite,
# indirect or possible) fails the test it happens in. Every test executable runs under valgrind
# with the arguments, environment and working directory ctest gives it (valgrind serves as the
# tests' CMake emulator). BUILD_DIR picks the build directory (default build-memcheck); extra
# arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh valgrind
build_dir=${BUILD_DIR:-build-memcheck}
valgrind="valgrind;--tool=memcheck;--error-exitcode=99;--leak-check=full"
valgrind+=";--show-leak-kinds=definite,indirect,possible"
valgrind+=";--errors-for-leak-kinds=definite,indirect,possible"
# The fault-injection tests' executables replace operator new/delete with malloc/free; memcheck
# replaces the library's operator new too, so it would see its own blocks freed by free().
# AddressSanitizer's run checks mismatched releases instead.
valgrind+=";--show-mismatched-frees=no"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DOVEL_WARNINGS_AS_ERRORS=ON "-DCMAKE_CROSSCOMPILING_EMULATOR=$valgrind"
cmake --build "$build_dir"
# Tests that make allocations fail see that they run under valgrind, whose allocator stands in
# for theirs, and skip themselves; they run natively in the plain build.
ctest --test-dir "$build_dir" --output-on-failure --no-tests=error -j 2 --timeout 900 "$@"
