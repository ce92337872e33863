#!/usr/bin/env bash
# The manual page and the bash completion know every command and option the tool's help lists,
# the page renders without warnings, and the completion completes.
# Usage: manual_and_completion_test.sh OVELFEATURE MANUAL COMPLETION
set -euo pipefail
tool=$1 manual=$2 completion=$3
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

help=$("$tool" --help)
# The usage that a command line without a command prints lists one command a line.
commands=$("$tool" 2>&1 | sed -n '/^commands:/,$s/^  \([a-z]*\).*/\1/p' || true)
options=$(grep -o -- '--[a-z]*' <<<"$help" | sort -u)
[ -n "$commands" ] && [ -n "$options" ] || fail "nothing read from the tool's help"
for word in $commands $options; do
  # troff writes each '-' of an option as '\-'.
  grep -qF -- "${word//-/\\-}" "$manual" || fail "$word missing from the manual page"
  grep -q -- "$word" "$completion" || fail "$word missing from the completion"
done

# The page gives the version the tool gives: both come from the public header.
version=$("$tool" --version | sed -n 's/^ovelfeature //p')
grep -qF ".TH OVELFEATURE 1 \"2026\" \"libovelnativefeature $version\"" "$manual" \
  || fail "the manual page does not give the version $version"

if command -v groff >/dev/null; then
  warnings=$(groff -man -ww -z "$manual" 2>&1)
  [ -z "$warnings" ] || fail "the manual page renders with warnings: $warnings"
else
  echo "groff not installed: rendering not checked"
fi

# shellcheck source=/dev/null
source "$completion"
complete_line() {  # the words of a command line, the last one being completed
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _ovelfeature
  echo "${COMPREPLY[*]}"
}
expect() {
  local expected=$1
  shift
  local got
  got=$(complete_line "$@")
  [ "$got" = "$expected" ] || fail "completing '$*': '$got', expected '$expected'"
}
expect "lint" ovelfeature li
expect "--sim --slot" ovelfeature get Tag --s
expect "--sim --slot" ovelfeature --root dir --prop a=b explain --s
expect "text json" ovelfeature --root dir dump --format ""
expect "1 2" ovelfeature lint --sim ""
expect "diff" ovelfeature help di
expect "--codes" ovelfeature matrix --co
expect "html" ovelfeature --root dir matrix --format h
expect "json" ovelfeature dump --format js

# Paths: each reply one whole path (a directory name with a blank stays one), completed as file
# names (readline quotes them and ends a directory with '/'), also after "--opt=" in both of
# the ways readline may split it.
compopt_calls=""
compopt() {
  local IFS=" "
  compopt_calls+=" $*"
}
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/omc dir" "$tree/other"
touch "$tree/omc file"
expect_paths() {  # EXPECTED-REPLIES EXPECTED-COMPOPT WORDS...
  local expected=$1 expected_compopt=$2
  shift 2
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  compopt_calls=""
  _ovelfeature
  local got
  got=$(printf '%s|' "${COMPREPLY[@]}")
  [ "$got" = "$expected" ] || fail "completing '$*': '$got', expected '$expected'"
  [[ $compopt_calls == *"$expected_compopt"* ]] ||
    fail "completing '$*': compopt '$compopt_calls', expected '$expected_compopt'"
}
expect_paths "$tree/omc dir|" "-o filenames" ovelfeature --root "$tree/om"
expect_paths "$tree/omc dir|" "-o filenames" ovelfeature --root = "$tree/om"
expect_paths "$tree/omc dir|" "-o filenames" ovelfeature --root "=" "$tree/omc\\ d"
expect_paths "--root=$tree/omc\\ dir/|" "-o nospace" ovelfeature "--root=$tree/om"
expect_paths "$tree/omc file|" "-o filenames" ovelfeature --props "$tree/omc f"
expect_paths "$tree/omc file|" "-o filenames" ovelfeature --root "$tree" check "$tree/omc f"
expect_paths "$tree/other|" "-o filenames" ovelfeature matrix --format html "$tree/ot"
# A leading "~" stays as typed: compgen expands it, and the reply keeps it.
HOME=$tree expect_paths "~/omc dir|" "-o filenames" ovelfeature --root "~/omc"
HOME=$tree expect_paths "--root=~/omc\\ dir/|" "-o nospace" ovelfeature "--root=~/omc"

# Tags, from the tables of the device the line names; only where the TAG goes.
examples=$(cd "$(dirname "$completion")/../examples" && pwd)
device=(--root "$examples/device" --props "$examples/device.prop")
expect "ShowBatteryPercent ShowOperatorLogo" "$tool" "${device[@]}" get Show
expect "ShowBatteryPercent ShowOperatorLogo" "$tool" "--root=$examples/device" \
  --props = "$examples/device.prop" explain Show
# SmsMaxSegments comes from each SIM's network file; VoiceMailNumber too.
expect "SmsMaxSegments" "$tool" "${device[@]}" explain --sim 2 Sms
expect "" "$tool" "${device[@]}" get ShowBatteryPercent Sho
expect "" "$tool" "${device[@]}" get --type string ShowBatteryPercent Sho
expect "" "$tool" "${device[@]}" dump Sho
# After "--prop KEY=VALUE", as readline splits it at '=' ("KEY" "=" "VALUE") and as one word:
# the device is still named, and the command still found.
expect "ShowBatteryPercent" "$tool" "${device[@]}" --prop ril.NwNmId = BetaTel get ShowB
expect "ShowBatteryPercent" "$tool" "${device[@]}" --prop = ril.NwNmId = BetaTel get ShowB
expect "ShowBatteryPercent" "$tool" "${device[@]}" --prop ril.NwNmId=BetaTel get ShowB
expect "get" "$tool" "${device[@]}" --prop ril.NwNmId = BetaTel ge
expect "ShowBatteryPercent" "$tool" "${device[@]}" get --type = bool ShowB
# The sales and network codes the tree holds, after the commas typed.
expect "EXM EXN EXO" "$tool" "${device[@]}" matrix --codes ""
expect "EXM,EXN EXM,EXO" "$tool" "${device[@]}" matrix --codes EXM,EX
expect "NWA NWB" "$tool" "${device[@]}" matrix --networks N
# The second SIM's network code after the colon of --networks.
expect "NWA:NWA NWA:NWB" "$tool" "${device[@]}" matrix --networks NWA:
expect "NWB,NWA:NWA NWB,NWA:NWB" "$tool" "${device[@]}" matrix --networks NWB,NWA:N
# Containers hold other elements, not a value: no tag to ask for.
expect "" "$tool" "${device[@]}" get Feature
expect "--format" "$tool" "${device[@]}" get Country --f
# After --prop the properties the library reads, then the codes the tree holds for a code
# property, in each way readline may split the words.
expect "ro.csc.sales_code=" ovelfeature --prop ro.csc.sa
expect "ril.NwNmId= ril.NwNmId2=" ovelfeature get A --prop ril
expect "EXM EXN EXO" "$tool" "${device[@]}" --prop ro.csc.sales_code = ""
expect "ro.csc.sales_code=EXN" "$tool" "${device[@]}" --prop ro.csc.sales_code=EXN
expect "NWA NWB" "$tool" "${device[@]}" diff --prop ro.csc.omcnw_code2 = N
# A code with a blank is one word, quoted as the shell needs it.
mkdir -p "$tree/dev/system/omc" "$tree/dev/omc/My Code"
echo '<m/>' >"$tree/dev/system/omc/SW_Configuration.xml"
printf '<?xml version="1.0"?>\n<F><A>1</A></F>\n' >"$tree/dev/omc/My Code/cscfeature.xml"
printf 'mdc.omc_root=/omc\nro.csc.sales_code=My Code\n' >"$tree/dev.prop"
expect 'My\ Code' "$tool" --root "$tree/dev" --props "$tree/dev.prop" matrix --codes My
# The codes are the tool's, found as the load order finds them: in each directory form, also
# under a customization root whose name JSON escapes (a quote, a backslash).
odd='/o"m\c'
mkdir -p "$tree/odd/system/omc" "$tree/odd$odd/Q1" "$tree/odd$odd/single/Q2" \
  "$tree/odd$odd/outside/NQ"
echo '<m/>' >"$tree/odd/system/omc/SW_Configuration.xml"
for file in Q1/cscfeature.xml single/Q2/cscfeature.xml outside/NQ/cscfeature_network.xml; do
  printf '<?xml version="1.0"?>\n<F><A>1</A></F>\n' >"$tree/odd$odd/$file"
done
printf 'mdc.omc_root=%s\nro.csc.sales_code=Q1\n' "$odd" >"$tree/odd.prop"
odd_device=("$tool" --root "$tree/odd" --props "$tree/odd.prop")
expect "Q1 Q2" "${odd_device[@]}" matrix --codes Q
expect "NQ" "${odd_device[@]}" matrix --networks N
expect "ro.csc.sales_code=Q2" "${odd_device[@]}" --prop ro.csc.sales_code=Q2
expect "codes networks" ovelfeature matrix --list ""
# "--root=~/DIR" is offered with its "~", which the shell leaves as it is there: the tool
# expands it as the shell would have.
[ "$(HOME=$examples "$tool" --root=~/device --props "$examples/device.prop" get Country)" = \
  Exampleland ] || fail "--root=~/device is not the device under HOME"
[ "$(HOME=$examples "$tool" --root "$examples/device" --props=~/device.prop get Country)" = \
  Exampleland ] || fail "--props=~/device.prop is not the file under HOME"
# A bool's default; no other type has values to offer.
expect "true false" ovelfeature get A --type bool --default ""
expect "false" ovelfeature get A --type=bool --default f
expect "" ovelfeature get A --type int --default ""

[ "$failures" -eq 0 ] || exit 1
echo "1 passed, 0 failed"
