#!/usr/bin/env bash
# The matrix page in a real browser: written for a small device with three sales codes and two
# SIMs, opened headless from its file, its DOM checked after the page's script ran (the columns,
# a differing row, where a value came from, the filter set from the page's address, hostile text
# shown as text), and a screenshot kept in OUTDIR. Exit 77 (skipped) without a browser.
# Usage: matrix_browser_test.sh OVELFEATURE OUTDIR
set -euo pipefail
tool=$1 outdir=$2

browser=""
for candidate in chromium chromium-browser; do
  if command -v "$candidate" >/dev/null; then
    browser=$candidate
    break
  fi
done
if [ -z "$browser" ]; then
  echo "SKIP: no chromium installed (apt-get install chromium); the page was not checked in a browser"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$outdir"
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

device=$work/device
xml() {  # FILE BODY: a feature file under the device
  mkdir -p "$(dirname "$device/$1")"
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<F>\n%s\n</F>\n' "$2" >"$device/$1"
}
mkdir -p "$device/system/omc" "$device/odm/omc"
echo '<m/>' >"$device/system/omc/SW_Configuration.xml"
echo '<m/>' >"$device/odm/omc/SW_Configuration.xml"
xml omc/AAA/conf/cscfeature.xml '<Logo>on</Logo>
<Same>1</Same>
<Odd>&lt;/td&gt;&lt;script&gt;document.title="pwned"&lt;/script&gt; &amp; "q" '"'"'s'"'"'</Odd>'
xml omc/BBB/conf/cscfeature.xml '<Logo>off</Logo>
<Same>1</Same>'
xml omc/single/CCC/conf/cscfeature.xml '<Logo>on</Logo>
<Logo net="Beta">beta</Logo>
<Same>1</Same>'
xml omc/N1/conf/cscfeature_network.xml '<Sim>first</Sim>'
xml omc/N2/conf/cscfeature_network.xml '<Sim>second</Sim>'
cat >"$work/props" <<PROPS
mdc.omc_root=/omc
ro.csc.sales_code=AAA
ro.csc.omcnw_code=N1
ro.csc.omcnw_code2=N2
ril.NwNmId=Alpha
ril.NwNmId2=Beta
PROPS

page=$outdir/matrix.html
"$tool" --root "$device" --props "$work/props" matrix --format html "$page"

flags=(--headless --disable-gpu --disable-background-networking --disable-component-update
  --disable-sync --no-first-run --hide-scrollbars)
[ "$(id -u)" -ne 0 ] || flags+=(--no-sandbox)
# A fresh profile for each run; the browser's D-Bus complaints on stderr are noise.
run_browser() {
  local profile
  profile=$(mktemp -d "$work/profile.XXXXXX")
  timeout 120 "$browser" "${flags[@]}" --user-data-dir="$profile" "$@" 2>"$work/browser.log" ||
    { cat "$work/browser.log" >&2; return 1; }
}
dom() {  # the DOM after the script ran, the page opened with the address fragment $1
  run_browser --dump-dom "file://$page#$1"
}

has() {  # WHAT TEXT FIXED-STRING
  grep -qF -- "$3" <<<"$2" || fail "$1: no '$3' in the DOM"
}
lacks() {
  if grep -qF -- "$3" <<<"$2"; then fail "$1: '$3' in the DOM"; fi
}

all=$(dom "")
has "columns" "$all" '<th class="group" colspan="2" scope="colgroup">AAA<span class="detail">N1 : N2</span></th>'
has "columns" "$all" '<th class="group" colspan="2" scope="colgroup">BBB'
has "columns" "$all" '<th class="group" colspan="2" scope="colgroup">CCC'
[ "$(grep -o '>SIM [12]</th>' <<<"$all" | wc -l)" -eq 6 ] || fail "columns: not six SIM columns"
has "differing row" "$all" '<tr class="differs"><th scope="row">Logo</th>'
has "same row" "$all" '<tr><th scope="row">Same</th>'
# The second SIM of CCC reports network Beta: its network entry wins, from line 4.
has "network entry" "$all" "title=\"$device/omc/single/CCC/conf/cscfeature.xml:4\">beta</td>"
has "provenance" "$all" "title=\"$device/omc/BBB/conf/cscfeature.xml:3\">off</td>"
has "provenance" "$all" "title=\"$device/omc/N2/conf/cscfeature_network.xml:3\">second</td>"
has "absent" "$all" '<td class="start absent" title="no entry">absent</td>'
has "all shown" "$all" '<span id="shown">5 of 5 rows shown</span>'
# Hostile text stays text: no element of its own, the title untouched.
has "escaping" "$all" '&lt;/td&gt;&lt;script&gt;document.title="pwned"&lt;/script&gt; &amp; "q" '"'"'s'"'"'</td>'
lacks "escaping" "$all" '<title>pwned'
has "escaping" "$all" '<title>Feature matrix</title>'

filtered=$(dom "filter=LOG")
has "filter" "$filtered" '<tr class="differs"><th scope="row">Logo</th>'
has "filter" "$filtered" '<tr hidden=""><th scope="row">Same</th>'
has "filter" "$filtered" '<span id="shown">2 of 5 rows shown</span>'

# The filter matches values too; "differing" keeps only the rows that differ.
differing=$(dom "filter=1&differing")
has "differing only" "$differing" '<tr hidden=""><th scope="row">Same</th>'
has "differing only" "$differing" '<span id="shown">0 of 5 rows shown</span>'

run_browser --window-size=1100,420 --screenshot="$outdir/matrix.png" "file://$page"
if [ "$(head -c 8 "$outdir/matrix.png" | od -An -tx1 | tr -d ' \n')" != 89504e470d0a1a0a ]; then
  fail "no PNG screenshot in $outdir/matrix.png"
fi

[ "$failures" -eq 0 ] || exit 1
echo "the page and its screenshot: $outdir/matrix.html, $outdir/matrix.png"
