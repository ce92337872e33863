#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer + UndefinedBehaviorSanitizer) and runs
# each from the committed seed corpus (fuzz/corpus/) for FUZZ_SECONDS seconds (default 60), two
# at a time. A crash, a broken contract, a leak, a hang or a memory blow-up fails the run; the
# input that caused it is kept in <build dir>/artifacts/<fuzzer>/. BUILD_DIR picks the build
# directory (default build-fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh clang libclang-rt-dev
build_dir=${BUILD_DIR:-build-fuzz}
seconds=${FUZZ_SECONDS:-60}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DOVEL_BUILD_FUZZERS=ON -DOVEL_BUILD_TESTS=OFF -DOVEL_BUILD_TOOLS=OFF
cmake --build "$build_dir"

# The fuzzers that fuzz/fuzzers.cmake lists.
read -r -a fuzzers <<<"$(sed -n 's/^set(OVEL_FUZZERS \(.*\))$/\1/p' fuzz/fuzzers.cmake)"
[ ${#fuzzers[@]} -gt 0 ] || { echo "fuzz: no fuzzers listed in fuzz/fuzzers.cmake" >&2; exit 1; }

run_one() {
  local fuzzer=$1
  local work="$build_dir/corpus/$fuzzer" artifacts="$build_dir/artifacts/$fuzzer"
  # The committed corpus stays as it is: the run grows a copy.
  rm -rf "$work" "$artifacts"
  mkdir -p "$work" "$artifacts"
  cp fuzz/corpus/"$fuzzer"/* "$work"/
  local max_len=4096
  case $fuzzer in read_*) max_len=8192 ;; esac
  "$build_dir/fuzz/${fuzzer}_fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len="$max_len" -print_final_stats=1 -artifact_prefix="$artifacts/" "$work" \
    >"$build_dir/$fuzzer.log" 2>&1
}

failed=()
for ((i = 0; i < ${#fuzzers[@]}; i += 2)); do
  pids=()
  for fuzzer in "${fuzzers[@]:i:2}"; do
    run_one "$fuzzer" &
    pids+=("$!:$fuzzer")
  done
  for entry in "${pids[@]}"; do
    fuzzer=${entry#*:}
    if wait "${entry%%:*}"; then
      echo "fuzz: $fuzzer: $(grep -m1 -o 'number_of_executed_units: [0-9]*' "$build_dir/$fuzzer.log" \
        | cut -d' ' -f2) executions, no crash"
    else
      echo "fuzz: $fuzzer FAILED; its log follows" >&2
      tail -n 60 "$build_dir/$fuzzer.log" >&2
      failed+=("$fuzzer")
    fi
  done
done
[ ${#failed[@]} -eq 0 ] || { echo "fuzz: failed: ${failed[*]}" >&2; exit 1; }
