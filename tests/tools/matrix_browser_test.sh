#!/usr/bin/env bash
# The matrix page in a real browser: written for a small device with three sales codes and two
# SIMs, opened headless from its file, its DOM checked after the page's script ran (the columns,
# a differing row, where a value came from, the filter set from the page's address and written
# back to it, hostile text shown as text); then at real size, eleven sales codes of 220 tags
# with values of every length from 1 to 300 bytes and a long tag, measured in the browser as it
# opens at 1600x1000 (every cell bounded, five SIM columns in view, each named with its
# configuration) and after scrolling both ways (the header and the tag column in view, the
# table's width, long values cut and opened).
# Screenshots stay in OUTDIR. Exit 77 (skipped) without a browser.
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
[ "$(grep -o '>[A-C]\{3\}/N[12] sim [12]</th>' <<<"$all" | wc -l)" -eq 6 ] ||
  fail "columns: not six SIM columns, each named with its configuration"
has "differing row" "$all" '<tr class="differs"><th scope="row"><div class="t">Logo</div></th>'
has "same row" "$all" '<tr><th scope="row"><div class="t">Same</div></th>'
# The second SIM of CCC reports network Beta: its network entry wins, from line 4.
has "network entry" "$all" "title=\"$device/omc/single/CCC/conf/cscfeature.xml:4\"><div class=\"v\">beta</div></td>"
has "provenance" "$all" "title=\"$device/omc/BBB/conf/cscfeature.xml:3\"><div class=\"v\">off</div></td>"
has "provenance" "$all" "title=\"$device/omc/N2/conf/cscfeature_network.xml:3\"><div class=\"v\">second</div></td>"
has "absent" "$all" '<td class="start absent" title="no entry">absent</td>'
has "all shown" "$all" '<span id="shown">5 of 5 rows shown</span>'
# Hostile text stays text: no element of its own, the title untouched.
has "escaping" "$all" '&lt;/td&gt;&lt;script&gt;document.title="pwned"&lt;/script&gt; &amp; "q" '"'"'s'"'"'</div></td>'
lacks "escaping" "$all" '<title>pwned'
has "escaping" "$all" '<title>Feature matrix</title>'

filtered=$(dom "filter=LOG")
has "filter" "$filtered" '<tr class="differs"><th scope="row"><div class="t">Logo</div></th>'
has "filter" "$filtered" '<tr hidden=""><th scope="row"><div class="t">Same</div></th>'
has "filter" "$filtered" '<span id="shown">2 of 5 rows shown</span>'

# The filter matches values too; "differing" keeps only the rows that differ.
differing=$(dom "filter=1&differing")
has "differing only" "$differing" '<tr hidden=""><th scope="row"><div class="t">Same</div></th>'
has "differing only" "$differing" '<span id="shown">0 of 5 rows shown</span>'

run_browser --window-size=1100,420 --screenshot="$outdir/matrix.png" "file://$page"
png() {  # a PNG was written to $1
  if [ "$(head -c 8 "$1" | od -An -tx1 | tr -d ' \n')" != 89504e470d0a1a0a ]; then
    fail "no PNG screenshot in $1"
  fi
}
png "$outdir/matrix.png"

# A copy of the page with a script of the test's own after the page's: it runs once the page's
# has, does what $2 says and writes each measure as "name=value" into <pre id="measured">, which
# the DOM then shows. Layout is computed when asked for, so nothing here waits.
measured() {  # PAGE SCRIPT [FRAGMENT [WINDOW]]: the measures, one a line
  local copy=$work/measured-$RANDOM.html
  sed 's|</body>||; s|</html>||' "$1" >"$copy"
  cat >>"$copy" <<SCRIPT
<pre id="measured"></pre>
<script>
(function () {
  var lines = [];
  function put(name, value) { lines.push(name + "=" + value); }
  function box(element) { return element.getBoundingClientRect(); }
  $2
  document.getElementById("measured").textContent = "\n" + lines.join("\n") + "\n";
})();
</script>
</body>
</html>
SCRIPT
  run_browser --window-size="${4:-1280,800}" --dump-dom "file://$copy#${3:-}" |
    sed -n '/<pre id="measured">/,/<\/pre>/p' | grep '^[a-z_]*='
}
value() { sed -n "s/^$1=//p" <<<"$2"; }

# The filter and the address: "+" stays a plus both ways, and typing writes the address.
address=$(measured "$page" '
  var filter = document.getElementById("filter");
  put("filter_value", filter.value);
  filter.value = "x+y z";
  filter.dispatchEvent(new Event("input"));
  put("hash", location.hash);
  put("title_lines", document.querySelector("thead tr + tr th").title.split("\n").length);
' "filter=a+b%2Bc")
[ "$(value filter_value "$address")" = "a+b+c" ] || fail "filter from the address: $address"
[ "$(value hash "$address")" = "#filter=x%2By%20z" ] || fail "address from the filter: $address"
[ "$(value title_lines "$address")" -ge 3 ] || fail "a header's hover text is one line: $address"

# At real size: eleven sales codes of 220 tags each, values of every length from 1 to 300 bytes
# (words, lists, and long runs without a blank), a value of 90 items, a tag of 300 characters.
big=$work/big
mkdir -p "$big/system/omc" "$big/odm/omc"
echo '<m/>' >"$big/system/omc/SW_Configuration.xml"
echo '<m/>' >"$big/odm/omc/SW_Configuration.xml"
list=$(seq -s, -f 'item%02g' 1 90)
long_tag=Long$(printf 'x%.0s' $(seq 296))
# 300 bytes of realistic text: a value of length L is its first L bytes.
words='https://carrier.example.com/config/v2/apn?mcc=001&amp;mnc=01 '
words=$words'Welcome to the network, enjoy the service;volte=1;vowifi=0;'
words=$words'com.example.dialer/com.example.dialer.CallActivity,'
words=$words'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOP'
words=$words' 22 33 44 55 66 77 88 99 a long sentence of words that goes on and on until the end'
text=$(printf '%s' "$words" | sed 's/&amp;/\&/g')
value_of() {  # LENGTH: the first LENGTH bytes of the text, escaped for XML
  printf '%s' "${text:0:$1}" | sed 's/&/\&amp;/g'
}
[ ${#text} -ge 300 ] || { echo "the test's text is shorter than 300 bytes" >&2; exit 1; }
# The tags whose values are the same in every code cover the lengths 1 to 217 but the multiples
# of 7; every seventh tag differs from code to code, and its values cover the rest.
rest=()
for length in $(seq 1 300); do
  if [ "$length" -gt 217 ] || [ $((length % 7)) -eq 0 ]; then rest+=("$length"); fi
done
for n in $(seq -w 1 11); do
  code=S$n
  directory=$big/omc/$code/conf
  [ $((10#$n % 3)) -eq 0 ] && directory=$big/omc/single/$code/conf
  mkdir -p "$directory"
  {
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<FeatureSet>\n'
    for t in $(seq -w 1 217); do
      if [ $((10#$t % 7)) -eq 0 ]; then
        length=${rest[$(( ((10#$t / 7 - 1) * 11 + 10#$n - 1) % ${#rest[@]} ))]}
      else
        length=$((10#$t))
      fi
      printf '  <Tag%s>%s</Tag%s>\n' "$t" "$(value_of "$length")" "$t"
    done
    printf '  <List>%s,%s</List>\n' "$list" "$code"
    printf '  <%s>%s</%s>\n' "$long_tag" "$code" "$long_tag"
    printf '  <Sentence>%s</Sentence>\n' "$(printf 'a long sentence of words %.0s' $(seq 8))$code"
    printf '</FeatureSet>\n'
  } >"$directory/cscfeature.xml"
done
mkdir -p "$big/omc/N1/conf" "$big/omc/N2/conf"
printf '<?xml version="1.0"?>\n<F><Sim>first</Sim></F>\n' >"$big/omc/N1/conf/cscfeature_network.xml"
printf '<?xml version="1.0"?>\n<F><Sim>second</Sim></F>\n' >"$big/omc/N2/conf/cscfeature_network.xml"
sed 's/^ro.csc.sales_code=.*/ro.csc.sales_code=S01/' "$work/props" >"$work/big.props"
big_page=$outdir/matrix-real-size.html
"$tool" --root "$big" --props "$work/big.props" matrix --format html "$big_page"

# As it opens at 1600x1000: every cell bounded in width and height whatever its length, at least
# four SIM columns side by side in view (five, as the page is laid out), and each column in view named with its configuration.
opened=$(measured "$big_page" '
  var main = document.querySelector("main");
  var table = document.getElementById("matrix");
  var lengths = {};
  var widest = 0, tallest = 0;
  Array.prototype.forEach.call(table.tBodies[0].rows, function (row) {
    Array.prototype.forEach.call(row.cells, function (cell, i) {
      if (i === 0) return;
      var b = box(cell);
      widest = Math.max(widest, b.width);
      tallest = Math.max(tallest, b.height);
      if (!cell.classList.contains("absent")) lengths[cell.textContent.length] = true;
    });
  });
  var covered = 0;
  for (var length = 1; length <= 300; length++) covered += lengths[length] ? 1 : 0;
  put("lengths", covered);
  put("widest_cell", Math.round(widest));
  put("tallest_cell", Math.round(tallest));
  var view = box(main);
  var tags = box(table.tBodies[0].rows[0].cells[0]);
  var seen = 0, named = 0, names = [];
  var groups = table.tHead.rows[0].cells;
  Array.prototype.forEach.call(table.tHead.rows[1].cells, function (th, i) {
    var b = box(th);
    if (b.left < tags.right - 1 || b.right > view.right + 1) return;
    seen++;
    var code = groups[1 + Math.floor(i / 2)].textContent.slice(0, 3);
    var top = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
    if (top && top.closest("th") === th && th.textContent.indexOf(code) === 0) named++;
    names.push(th.textContent.replace(/ /g, "_"));
  });
  put("seen_columns", seen);
  put("named_columns", named);
  put("names", names.join(";"));
  var longest = null;
  Array.prototype.forEach.call(table.querySelectorAll("td"), function (cell) {
    if (cell.textContent.length === 300) longest = cell;
  });
  put("longest_height", Math.round(box(longest).height));
  longest.click();
  put("longest_open_height", Math.round(box(longest).height));
  put("longest_whole", longest.querySelector(".v").scrollHeight <= box(longest).height + 1);
' "" 1600,1000)
echo "$opened" | sed 's/^/  measured at 1600x1000: /'
[ "$(value lengths "$opened")" -eq 300 ] || fail "real size: not every length from 1 to 300 bytes"
[ "$(value widest_cell "$opened")" -le 300 ] || fail "real size: a column wider than 300 px"
[ "$(value tallest_cell "$opened")" -le 110 ] || fail "real size: a cell taller than a few lines"
[ "$(value seen_columns "$opened")" -ge 4 ] || fail "real size: fewer than four SIM columns in view"
[ "$(value named_columns "$opened")" -eq "$(value seen_columns "$opened")" ] ||
  fail "real size: a column in view without its configuration's name above it"
[ "$(value longest_open_height "$opened")" -gt "$(value longest_height "$opened")" ] &&
  [ "$(value longest_whole "$opened")" = true ] || fail "real size: a long value does not open whole"

# Scrolled far right and down: what is at the middle of the view still has its column's header
# above it and its tag to its left, both in view.
scrolled=$(measured "$big_page" '
  var main = document.querySelector("main");
  var table = document.getElementById("matrix");
  put("columns", table.tHead.rows[1].cells.length);
  put("rows", table.tBodies[0].rows.length);
  put("table_width", Math.round(box(table).width));
  var widest = 0;
  Array.prototype.forEach.call(table.tBodies[0].rows[0].cells, function (cell) {
    widest = Math.max(widest, box(cell).width);
  });
  put("widest_cell", Math.round(widest));
  var list = table.querySelector("td.long");
  put("long_height", Math.round(box(list).height));
  list.click();
  put("open_height", Math.round(box(list).height));
  list.click();
  main.scrollLeft = main.scrollWidth;
  main.scrollTop = main.scrollHeight / 2;
  put("scroll_left", main.scrollLeft);
  put("scroll_top", main.scrollTop);
  var view = box(main);
  put("view", Math.round(view.left) + "," + Math.round(view.top) + "," + Math.round(view.width) +
      "," + Math.round(view.height));
  var x = view.left + view.width * 0.75, y = view.top + view.height / 2;
  var cell = document.elementFromPoint(x, y).closest("td");
  var row = cell.parentElement;
  var tag = row.cells[0];
  var header = Array.prototype.filter.call(table.tHead.rows[1].cells, function (th) {
    var b = box(th);
    return b.left <= x && x < b.right;
  })[0];
  var group = table.tHead.rows[0].cells[0];
  var b = box(tag);
  put("tag_cell", Math.round(b.left) + "," + Math.round(b.top) + "," + Math.round(b.width) + "," +
      Math.round(b.height));
  put("tag_text", tag.textContent);
  // Every row in view: its tag cell on top of the values scrolled beneath it, all its width.
  var covered = 0;
  Array.prototype.forEach.call(table.tBodies[0].rows, function (other) {
    var r = box(other.cells[0]);
    if (r.top < view.top + 70 || r.bottom > view.bottom) return;
    [r.left + 2, r.right - 2].forEach(function (at) {
      if (document.elementFromPoint(at, r.top + r.height / 2).closest("th") !== other.cells[0]) {
        covered++;
      }
    });
  });
  put("tag_on_top", covered === 0 && document.elementFromPoint(b.left + 4, y) === tag);
  // The corner above the tag column stays on top of the headers scrolled beneath it.
  var corner = table.tHead.rows[0].cells[0];
  var c = box(corner);
  put("corner_on_top", document.elementFromPoint(c.left + 4, c.bottom - 4) === corner &&
      document.elementFromPoint(c.right - 4, c.top + 4) === corner);
  b = box(header);
  put("header_cell", Math.round(b.left) + "," + Math.round(b.top) + "," + Math.round(b.width) +
      "," + Math.round(b.height));
  put("header_text", header.textContent);
  put("header_on_top", document.elementFromPoint(x, b.top + b.height / 2) === header);
  b = box(group);
  put("corner_cell", Math.round(b.left) + "," + Math.round(b.top));
')
echo "$scrolled" | sed 's/^/  measured: /'
field() { cut -d, -f"$2" <<<"$1"; }
[ "$(value columns "$scrolled")" = 22 ] || fail "real size: not 22 SIM columns"
[ "$(value rows "$scrolled")" -ge 220 ] || fail "real size: fewer than 220 rows"
# 22 columns of at most 300 px, and the tag column.
[ "$(value table_width "$scrolled")" -lt 7000 ] || fail "real size: the table is too wide"
[ "$(value long_height "$scrolled")" -lt 100 ] || fail "real size: a long value not cut"
[ "$(value open_height "$scrolled")" -gt "$(value long_height "$scrolled")" ] ||
  fail "real size: a long value does not open on a click"
[ "$(value scroll_left "$scrolled")" -gt 1000 ] && [ "$(value scroll_top "$scrolled")" -gt 1000 ] ||
  fail "real size: the view did not scroll"
view=$(value view "$scrolled") tag=$(value tag_cell "$scrolled")
header=$(value header_cell "$scrolled") corner=$(value corner_cell "$scrolled")
# Stuck to the view's left edge and top edge, within a pixel.
[ $(($(field "$tag" 1) - $(field "$view" 1))) -le 1 ] || fail "real size: the tag column scrolled away"
[ "$(value tag_on_top "$scrolled")" = true ] || fail "real size: a tag cell is covered"
[ "$(value corner_on_top "$scrolled")" = true ] || fail "real size: the corner header is covered"
[ "$(field "$tag" 3)" -le 320 ] || fail "real size: the tag column is wider than 22em"
[ $(($(field "$corner" 2) - $(field "$view" 2))) -le 1 ] || fail "real size: the header scrolled away"
[ $(($(field "$header" 2) - $(field "$view" 2))) -le 80 ] ||
  fail "real size: the SIM header is not below the group header"
[ "$(value header_on_top "$scrolled")" = true ] || fail "real size: the SIM header is covered"
case $(value header_text "$scrolled") in
  S[01][0-9]/N[12]" sim "[12]*) ;;
  *) fail "real size: no SIM header naming its configuration above the middle of the view" ;;
esac
[[ $(value tag_text "$scrolled") == Tag* ]] || fail "real size: no tag beside the middle row"

# Screenshots of the page as it opens and scrolled, for a person to look at.
run_browser --window-size=1280,800 --screenshot="$outdir/matrix-real-size.png" "file://$big_page"
png "$outdir/matrix-real-size.png"
scrolled_page=$outdir/matrix-real-size-scrolled.html
sed 's|</body>|<script>var m = document.querySelector("main"); m.scrollLeft = m.scrollWidth; m.scrollTop = m.scrollHeight / 2;</script></body>|' \
  "$big_page" >"$scrolled_page"
run_browser --window-size=1280,800 --screenshot="$outdir/matrix-real-size-scrolled.png" \
  "file://$scrolled_page"
png "$outdir/matrix-real-size-scrolled.png"

[ "$failures" -eq 0 ] || exit 1
echo "the pages and their screenshots: $outdir/matrix*.html, $outdir/matrix*.png"
