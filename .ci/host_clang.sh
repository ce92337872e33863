#!/usr/bin/env bash
# CI: every module of Android.bp built for the host as the platform builds host modules, besides
# CMake's g++ build: clang++ with libc++, the platform's flags (.ci/platform_flags.md) around the
# module's own, and the module's sources, include directories and libraries, all read from
# Android.bp (.ci/module_ninja.py). Then:
# - the library exports exactly its public names and the host property service; the tool answers
#   on a device tree;
# - each test module's binary runs whole, all its tests in one process as the platform's host test
#   runner runs it: once in order, once shuffled, with the seed printed. The seed comes from the
#   commit, so that a run is the same each time for one tree and differs from tree to tree;
#   OVEL_SHUFFLE_SEED=N picks one;
# - each test binary once more as an unprivileged user (nobody), for the tests that root skips
#   (files without read permission).
# usage: .ci/host_clang.sh [BUILD_DIR]   (default build-clang-host)
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
out=$source_dir/${1:-build-clang-host}
fail() {
  echo "host_clang: $*" >&2
  exit 1
}
source .ci/module_build.sh

bash scripts/setup.sh clang lld libc++-dev libc++abi-dev googletest libexpat1-dev zlib1g-dev \
  ninja-build util-linux
gtest_src=/usr/src/googletest/googletest
[ -f "$gtest_src/src/gtest-all.cc" ] || fail "no GoogleTest sources in $gtest_src (googletest)"
mkdir -p "$out"

# Debian's libgtest is built against libstdc++: the test modules get a libc++ one, as the
# platform's host tests link theirs.
compiler="clang++ -stdlib=libc++ -fPIC"
modules=(libovelnativefeature_core ovelfeature)
tests=()
for kind_name in $(python3 - <<'EOF'
import sys
sys.path.insert(0, ".ci")
import blueprint
bp = blueprint.Blueprint(open("Android.bp").read())
for kind, props in bp.modules:
    if kind == "cc_test_host":
        print(props["name"])
EOF
); do
  tests+=("$kind_name")
done
[ ${#tests[@]} -gt 0 ] || fail "Android.bp has no cc_test_host module"
python3 .ci/module_ninja.py "$out/build.ninja" "$out/obj" host host "$compiler" \
  "-isystem $gtest_src/include" "${modules[@]}" "${tests[@]}"
cat >>"$out/build.ninja" <<EOF
build $out/gtest/gtest-all.o: cxx $gtest_src/src/gtest-all.cc
  flags = -O2 -std=c++17 -isystem $gtest_src/include -I$gtest_src
  module = gtest
build $out/gtest/gtest_main.o: cxx $gtest_src/src/gtest_main.cc
  flags = -O2 -std=c++17 -isystem $gtest_src/include -I$gtest_src
  module = gtest
EOF
ninja_without_warnings "$out/ninja.log" "a module does not compile" "warnings in the host modules" \
  -C "$out"

link="$compiler -fuse-ld=lld"
mapfile -t core <"$out/obj/libovelnativefeature_core/objects"

# The library: its code all in its core, the host version script.
library=$out/libovelnativefeature.so
mapfile -t ldflags < <(bp libovelnativefeature host ldflags)
$link -shared -Wl,--no-undefined "${ldflags[@]}" \
  -Wl,--version-script="$(bp libovelnativefeature host version_script)" \
  -Wl,-soname,libovelnativefeature.so "${core[@]}" $(link_libs libovelnativefeature host) -o "$library" \
  || fail "libovelnativefeature does not link"
bash tests/abi/check_exported_symbols.sh nm "$library" cmake/exported_symbols.txt \
  cmake/exported_symbols_host.txt

mapfile -t tool <"$out/obj/ovelfeature/objects"
$link "${tool[@]}" "${core[@]}" $(link_libs ovelfeature host) -o "$out/ovelfeature" \
  || fail "ovelfeature does not link"
answer=$(env -u OVEL_PROPERTY_FILE "$out/ovelfeature" --root="$source_dir/tests/consumers/device" \
  dump) || fail "ovelfeature dump fails on the consumers' device tree"
[ -n "$answer" ] || fail "ovelfeature dumps nothing on the consumers' device tree"

# The unprivileged runs see the binaries in a folder of their own: the checkout's may be closed.
shared=$(mktemp -d)
trap 'rm -rf "$shared"' EXIT
chmod 755 "$shared"
mkdir -m 1777 "$shared/tmp"

# What is looked for here is how the tests meet in one process: the stress test's depth is the
# CMake builds' (12 rounds there; on two cores they take two minutes a run).
export OVEL_STRESS_ROUNDS=1
commit=$(git rev-parse --short=7 HEAD 2>/dev/null || echo 1)
seed=${OVEL_SHUFFLE_SEED:-$((0x$commit % 99999 + 1))}
for test in "${tests[@]}"; do
  mapfile -t objects <"$out/obj/$test/objects"
  binary=$out/$test
  $link "${objects[@]}" "${core[@]}" "$out/gtest/gtest-all.o" "$out/gtest/gtest_main.o" \
    $(link_libs "$test" host) -lpthread -o "$binary" || fail "$test does not link"
  for order in "in order" shuffled; do
    arguments=(--gtest_brief=1)
    [ "$order" = "in order" ] || arguments+=(--gtest_shuffle "--gtest_random_seed=$seed")
    echo "host_clang: $test whole, $order${arguments[1]:+ (${arguments[2]})}" >&2
    start=$SECONDS
    "$binary" "${arguments[@]}" \
      || fail "$test fails run whole, $order${arguments[1]:+ (rerun: OVEL_SHUFFLE_SEED=$seed)}"
    echo "host_clang: $test $order: $((SECONDS - start)) s" >&2
  done
  cp "$binary" "$shared/"
  echo "host_clang: $test whole as nobody" >&2
  (cd "$shared" && TMPDIR=$shared/tmp HOME=$shared/tmp \
    setpriv --reuid=65534 --regid=65534 --clear-groups "./$test" --gtest_brief=1) \
    || fail "$test fails as an unprivileged user"
done
echo "host_clang: ${modules[*]} libovelnativefeature ${tests[*]} built with clang and libc++;" \
  "tests whole, shuffled (seed $seed) and unprivileged ok"
