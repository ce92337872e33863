#!/usr/bin/env bash
# CI: sepolicy/ compiled inside the platform's whole policy as a device's policy build compiles it
# (the platform's order of files, m4 and its flags, checkpolicy -M -c 30 with its neverallow
# rules), once with no client and once for each kind of client; what docs/device.md says each
# kind of process may read, as policy cases; property_contexts and file_contexts line by line; a
# label for every property the library reads. A self-test plants known faults, each of which must
# be caught.
# usage: .ci/sepolicy.sh [PLATFORM_DIR]   the platform's source folders; OVEL_PLATFORM_DIR when
#   not given (.ci/platform_dir.sh says what the folder holds).
set -euo pipefail
# A relative folder is the caller's, taken before the checkout becomes the working directory.
platform_arg=${1:-${OVEL_PLATFORM_DIR:-}}
[ -z "$platform_arg" ] || platform_arg=$(realpath -m -- "$platform_arg")
cd "$(dirname "$0")/.."
fail() {
  echo "sepolicy: $*" >&2
  exit 1
}
source .ci/platform_dir.sh
platform=$(platform_dir "$platform_arg")

bash scripts/setup.sh checkpolicy m4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 .ci/sepolicy_check.py "$platform" "$work/tree"
planted=$(python3 .ci/sepolicy_check.py self-test "$platform" "$work/self-test") || {
  echo "$planted" >&2
  fail "the check misses a planted fault (above)"
}
tail -n 1 <<<"$planted"
