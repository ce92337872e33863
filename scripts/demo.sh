#!/usr/bin/env bash
# From a fresh checkout to the example device answered and explained: installs what is missing,
# builds the ovelfeature tool, then asks it about examples/device.
# BUILD_DIR picks the build directory (default build, shared with scripts/test.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
build_dir=${BUILD_DIR:-build}
echo "demo: building the ovelfeature tool in $build_dir" >&2
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" --target ovelfeature >/dev/null

device=(--root examples/device --props examples/device.prop)
# Prints the command as typed, then its output.
ask() {
  local comment=$1
  shift
  printf '\n# %s\n$ ovelfeature %s\n' "$comment" "$*"
  "$build_dir/tools/ovelfeature" "$@"
}

echo "The example device: OMC layout with the odm marker; sales code EXM; network codes NWA"
echo "(first SIM, network AlphaNet) and NWB (second SIM, network BetaTel, feature file encoded)."
ask "A boolean, from the base feature file" "${device[@]}" get ShowBatteryPercent --type bool
ask "An integer" "${device[@]}" get MaxCallLogEntries --type int
ask "A text" "${device[@]}" get DefaultRingtone
ask "An absent feature, with the caller's default" \
  "${device[@]}" get ShowNetworkSpeed --type bool --default true
ask "First SIM: its network file says" "${device[@]}" get SmsMaxSegments --type int
ask "Second SIM (query slot 1): the encoded network file of NWB says" \
  "${device[@]}" get SmsMaxSegments --type int --slot 1
ask "First SIM on AlphaNet: the entry written for that network wins" \
  "${device[@]}" get ShowOperatorLogo --type bool
ask "Second SIM on BetaTel: no entry for it, so the plain entry answers" \
  "${device[@]}" get ShowOperatorLogo --type bool --slot 1
ask "Why the first SIM's answer is what it is" "${device[@]}" explain ShowOperatorLogo
