#!/usr/bin/env bash
# From a fresh checkout to passing tests: installs what is missing, builds, runs the tests, then
# lists the tests that skipped themselves, each with its reason.
# BUILD_DIR picks the build directory; extra arguments go to CMake's configure step. The default
# options are scripts/demo.sh's, so that neither rebuilds what the other built in build/.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOVEL_WARNINGS_AS_ERRORS=ON "$@"
cmake --build "$build_dir"
status=0
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" || status=$?

# ctest names the skipped tests but not why; each one's GoogleTest skip message is in the run's
# log, between "FILE:LINE: Skipped" and "[  SKIPPED ]".
skips=$(awk '
  /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); next }
  /: Skipped$/ && name != "" { reading = 1; reason = ""; next }
  reading && /^\[  SKIPPED \]/ { printf "  %s: %s\n", name, reason; reading = 0; next }
  reading { reason = reason (reason == "" ? "" : " ") $0 }
' "$build_dir/Testing/Temporary/LastTest.log")
if [ -n "$skips" ]; then
  echo "Skipped, and why:"
  echo "$skips"
fi
exit $status
