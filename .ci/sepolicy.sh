#!/usr/bin/env bash
# CI: the policy files of sepolicy/ as a device's policy build would take them: the .te files
# compiled (checkpolicy, then secilc over the CIL) against stand-ins for the platform's types,
# macros and Treble rules; property_contexts and file_contexts line by line; a label for every
# property the library reads. A self-test plants known faults, each of which must be caught.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh checkpolicy secilc m4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 .ci/sepolicy_check.py "$work/tree"
planted=$(python3 .ci/sepolicy_check.py self-test "$work/self-test") || {
  echo "$planted" >&2
  echo "sepolicy: the check misses a planted fault (above)" >&2
  exit 1
}
tail -n 1 <<<"$planted"
