#!/usr/bin/env bash
# Regenerates the committed seed corpus fuzz/corpus/ from the feature documents in
# fuzz/make_corpus.cpp. Builds the generator in build-fuzz/ with clang, as the fuzzers are.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${BUILD_DIR:-build-fuzz}
cmake -S . -B "$build_dir" -G Ninja -DOVEL_BUILD_TESTS=OFF -DOVEL_BUILD_TOOLS=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DOVEL_BUILD_FUZZERS=ON >/dev/null
cmake --build "$build_dir" --target ovel_make_corpus
rm -rf fuzz/corpus
"$build_dir/fuzz/ovel_make_corpus" fuzz/corpus
echo "corpus: $(find fuzz/corpus -type f | wc -l) seeds in fuzz/corpus"
