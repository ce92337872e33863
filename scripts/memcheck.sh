#!/usr/bin/env bash
# Runs every test binary of a plain build under valgrind memcheck, two at a time, and the fuzz
# targets' replays over their seed corpus: any memory error or leak (definite, indirect or
# possible) fails the run. BUILD_DIR names a configured and
# built directory (default build); scripts/test.sh makes one.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh valgrind
build_dir=${BUILD_DIR:-build}
log_dir="$build_dir/memcheck"
rm -rf "$log_dir"
mkdir -p "$log_dir"

# Left out, with the reason:
#   alloc_failure_test: it replaces malloc and operator new to fail them on purpose, and
#   memcheck replaces them too; its own live-block count checks its leaks instead.
excluded=" alloc_failure_test "

tests=()
while IFS= read -r binary; do
  name=$(basename "$binary")
  [[ $excluded == *" $name "* ]] && { echo "memcheck: skipping $name"; continue; }
  tests+=("$binary")
done < <(find "$build_dir/tests" -path '*/CMakeFiles' -prune -o -type f -executable \
  \( -name '*_test' -o -name '*_replay' \) -print | sort)
[ ${#tests[@]} -gt 0 ] || { echo "memcheck: no test binaries under $build_dir/tests" >&2; exit 1; }

run_one() {
  local binary=$1 log="$log_dir/$(basename "$1").log" inputs=()
  # A replay reads its fuzzer's seed corpus.
  [[ $binary == *_replay ]] && inputs=("fuzz/corpus/$(basename "${binary%_replay}")")
  if valgrind --tool=memcheck --error-exitcode=99 --leak-check=full \
    --show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=definite,indirect,possible \
    "$binary" "${inputs[@]}" >"$log" 2>&1; then
    echo "memcheck: $(basename "$binary"): clean"
  else
    echo "memcheck: $(basename "$binary") FAILED; its log follows" >&2
    tail -n 80 "$log" >&2
    return 1
  fi
}
export -f run_one
export log_dir
printf '%s\n' "${tests[@]}" | xargs -P 2 -I{} bash -c 'run_one "$1"' _ {}
