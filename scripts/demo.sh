#!/usr/bin/env bash
# From a fresh checkout to the example device answered, explained and checked: installs what is
# missing, builds everything (so that `cmake --install` works afterwards), then asks the
# ovelfeature tool about examples/device and runs the README's C program on it. Every command
# printed works when pasted.
# BUILD_DIR picks the build directory (default build, shared with scripts/test.sh, which builds
# with the same options and so rebuilds nothing of it).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
build_dir=${BUILD_DIR:-build}
log=$(mktemp)
trap 'rm -f "$log"' EXIT
echo "demo: building in $build_dir" >&2
# Quiet when it works; the whole log when it does not.
if ! { cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOVEL_WARNINGS_AS_ERRORS=ON &&
  cmake --build "$build_dir"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "demo: the build failed (above)" >&2
  exit 1
fi

tool=$build_dir/tools/ovelfeature
device=(--root examples/device --props examples/device.prop)
# Prints the command as it can be pasted, then its output. `exit1=MEANING ask ...` names what exit
# status 1 means for a command that answers no with it (diff: the two differ; lint: findings).
ask() {
  local comment=$1 status=0
  shift
  printf '\n# %s\n$ %s' "$comment" "$tool"
  printf ' %q' "$@"
  printf '\n'
  "$tool" "$@" || status=$?
  if [ $status -eq 1 ] && [ -n "${exit1:-}" ]; then
    echo "(exit status 1: $exit1)"
  elif [ $status -ne 0 ]; then
    echo "(exit status $status)"
  fi
}

echo "The example device: OMC layout with the odm marker; sales code EXM (EXN and EXO also on"
echo "board); network codes NWA (first SIM, network AlphaNet) and NWB (second SIM, network"
echo "BetaTel, feature file encoded)."
ask "A boolean, from the base feature file" "${device[@]}" get ShowBatteryPercent --type bool
ask "An integer" "${device[@]}" get MaxCallLogEntries --type int
ask "A text" "${device[@]}" get DefaultRingtone
ask "An absent feature, with the caller's default" \
  "${device[@]}" get ShowNetworkSpeed --type bool --default true
ask "First SIM: its network file says" "${device[@]}" get SmsMaxSegments --type int --sim 1
ask "Second SIM: the encoded network file of NWB says" \
  "${device[@]}" get SmsMaxSegments --type int --sim 2
ask "First SIM on AlphaNet: the entry written for that network wins" \
  "${device[@]}" get ShowOperatorLogo --type bool
ask "Second SIM on BetaTel: no entry for it, so the plain entry answers" \
  "${device[@]}" get ShowOperatorLogo --type bool --sim 2
ask "Why the first SIM's answer is what it is" "${device[@]}" explain ShowOperatorLogo
exit1="differs" ask "What changes when the first SIM moves to BetaTel" \
  "${device[@]}" diff --prop ril.NwNmId=BetaTel
ask "Every sales code of the device, both SIMs each, side by side (* where they differ)" \
  "${device[@]}" matrix
ask "The same as a page for a browser" "${device[@]}" matrix --format html "$build_dir/matrix.html"
ask "The device checked as a whole" "${device[@]}" lint
exit1="findings" ask "A first SIM's network code without a directory: lint names what breaks" \
  "${device[@]}" --prop ro.csc.omcnw_code=NWX lint --quiet

# The library called from a program: the README's C example, built from examples/first.c.
printf '\n# A program asks the library itself (examples/first.c, the README'"'"'s C example)\n'
sed 's/^./    &/' examples/first.c
first=(env OVEL_DEVICE_ROOT=examples/device OVEL_PROPERTY_FILE=examples/device.prop
  "$build_dir/examples/example_first_c")
printf '$'
printf ' %q' "${first[@]:1}"
printf '\n'
"${first[@]}"
echo
echo "The page: $build_dir/matrix.html. More: $tool --help, or man -l $build_dir/tools/ovelfeature.1;"
echo "your own program: README.md, \"Your first program\"."
