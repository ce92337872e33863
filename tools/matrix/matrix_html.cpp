// matrix as one HTML page that a browser opens from a file, with no network: everything it
// needs is inline, and its content security policy forbids fetching anything else.
#include "matrix/matrix_render.h"

namespace ovel::tools {
namespace {

// Holds the page from the doctype to the opening body tag; kScript closes body and html. The
// policy admits inline style and script only, so either one moved to its own file would be
// blocked. Sticky cells have a solid background and a z-index (3 for the corner, 2 for the header
// rows, 1 for the tag column), so what scrolls beneath them stays hidden. The hover rule is more
// specific than the one for a differing row and covers its colour, but tr.differs td.other is more
// specific still and keeps its own under the pointer.
constexpr char kHead[] = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Feature matrix</title>
<style>
:root { --line: #d8dce3; --muted: #6b7280; --differs: #fff4d6; --mark: #e0a100; --head: #eef1f5; }
html, body { height: 100%; }
/* The header stays; the table scrolls both ways inside main, its header row and tag column
   stuck to main's edges. */
body { margin: 0; display: flex; flex-direction: column; font: 14px/1.45 system-ui, -apple-system, "Segoe UI", sans-serif; color: #1f2933; background: #f6f7f9; }
header { flex: none; padding: 16px 24px 12px; background: #fff; border-bottom: 1px solid var(--line); }
h1 { margin: 0 0 4px; font-size: 18px; font-weight: 600; }
.summary, .key { margin: 0 0 8px; color: var(--muted); }
.controls { display: flex; gap: 16px; align-items: center; flex-wrap: wrap; }
#filter { width: 320px; padding: 6px 10px; font: inherit; border: 1px solid var(--line); border-radius: 6px; }
#filter:focus { outline: 2px solid #7aa7ff; border-color: #7aa7ff; }
#shown { color: var(--muted); }
main { flex: 1 1 auto; min-height: 0; overflow: auto; }
table { width: max-content; margin: 16px 24px 32px; border-collapse: separate; border-spacing: 0; background: #fff; border: 1px solid var(--line); border-radius: 6px; }
th, td { padding: 5px 10px; border-bottom: 1px solid var(--line); text-align: left; vertical-align: top; white-space: pre-wrap; overflow-wrap: anywhere; }
/* Every column as wide as its values, but never wider than a bounded width, whatever their
   length: values and tags wrap within it and show their first lines, a value the whole of it
   when clicked; so that at 1600 px four SIM columns and more stand side by side. */
td .v, thead tr + tr th { max-width: 18em; }
td .v { display: -webkit-box; -webkit-box-orient: vertical; -webkit-line-clamp: 4; overflow: hidden; }
tbody th .t { max-width: 16em; display: -webkit-box; -webkit-box-orient: vertical; -webkit-line-clamp: 3; overflow: hidden; }
thead th { position: sticky; top: 0; z-index: 2; background: var(--head); font-weight: 600; }
thead tr + tr th { top: var(--head-row, 0px); font-weight: 500; color: #374151; }
thead tr:first-child th:first-child { left: 0; z-index: 3; }
thead th.group { text-align: center; border-left: 1px solid var(--line); }
thead th .detail { display: block; font-weight: 400; color: var(--muted); font-size: 12px; }
thead th.flagged { color: #b42318; }
thead th .flag, .key .flag { font-size: 11px; font-weight: 600; background: #fee4e2; border-radius: 4px; padding: 0 4px; }
th.start, td.start { border-left: 1px solid var(--line); }
tbody th { position: sticky; left: 0; z-index: 1; background: #fff; border-right: 1px solid var(--line); font-family: ui-monospace, "SFMono-Regular", Menlo, Consolas, monospace; font-weight: 500; font-size: 13px; }
td { font-family: ui-monospace, "SFMono-Regular", Menlo, Consolas, monospace; font-size: 13px; }
td.long { cursor: zoom-in; }
td.long.open { cursor: zoom-out; }
td.long.open .v { display: block; }
tbody tr:last-child th, tbody tr:last-child td { border-bottom: 0; }
tbody tr:hover th, tbody tr:hover td { background: #f0f5ff; }
tr.differs th, tr.differs td { background: var(--differs); }
tr.differs th { box-shadow: inset 3px 0 0 var(--mark); }
tr.differs td.other, .key .other { background: #ffe2a0; font-weight: 600; }
td.absent, td.empty { color: var(--muted); font-style: italic; font-family: inherit; }
td[title] { cursor: help; }
.failed { margin: 0 0 8px; padding: 6px 10px; color: #b42318; background: #fef3f2; border: 1px solid #fecdca; border-radius: 6px; }
.failed ul { margin: 4px 0 0; padding-left: 20px; font-family: ui-monospace, "SFMono-Regular", Menlo, Consolas, monospace; font-size: 12px; overflow-wrap: anywhere; }
.legend { display: inline-block; width: 12px; height: 12px; margin-right: 4px; vertical-align: -1px; background: var(--differs); box-shadow: inset 3px 0 0 var(--mark); }
</style>
</head>
<body>
)";

// The text of the rows is gathered once, at the start, so a later change to the table would not be
// searched. An empty filter matches every row, as indexOf then gives 0. changed() writes the
// address after filtering, and replaceState raises no hashchange, so writing does not set off
// reading. With "a&b" typed and the box ticked, the address ends in "#filter=a%26b&differing": the
// encoded ampersand keeps split("&") from cutting the text. At the start fromAddress() must
// precede apply(), or a linked view would open unfiltered.
constexpr char kScript[] = R"(<script>
(function () {
  var filter = document.getElementById("filter");
  var differing = document.getElementById("differing");
  var shown = document.getElementById("shown");
  var table = document.getElementById("matrix");
  var rows = Array.prototype.slice.call(document.querySelectorAll("#matrix tbody tr"));
  // What a row is searched by: its tag and the values it holds.
  var texts = rows.map(function (row) {
    return Array.prototype.filter.call(row.cells, function (cell) {
      return !cell.classList.contains("absent") && !cell.classList.contains("empty");
    }).map(function (cell) { return cell.textContent; }).join("\n").toLowerCase();
  });
  function apply() {
    var needle = filter.value.toLowerCase();
    var count = 0;
    rows.forEach(function (row, i) {
      var match = (!differing.checked || row.classList.contains("differs")) &&
                  texts[i].indexOf(needle) >= 0;
      row.hidden = !match;
      if (match) count++;
    });
    shown.textContent = count + " of " + rows.length + " rows shown";
  }
  // "#filter=TEXT&differing" in the page's address sets the controls, and the controls set it,
  // so a view can be linked. TEXT is percent-encoded; a "+" in it is a plus, not a blank.
  function fromAddress() {
    filter.value = "";
    differing.checked = false;
    location.hash.slice(1).split("&").forEach(function (part) {
      if (part === "differing") differing.checked = true;
      if (part.indexOf("filter=") !== 0) return;
      try {
        filter.value = decodeURIComponent(part.slice(7));
      } catch (e) {
        filter.value = part.slice(7);
      }
    });
  }
  function toAddress() {
    var parts = [];
    if (filter.value) parts.push("filter=" + encodeURIComponent(filter.value));
    if (differing.checked) parts.push("differing");
    var hash = parts.length ? "#" + parts.join("&") : "";
    if (location.hash === hash) return;
    try {
      history.replaceState(null, "", hash || location.pathname + location.search);
    } catch (e) {
      location.hash = hash;
    }
  }
  function changed() { apply(); toAddress(); }
  filter.addEventListener("input", changed);
  differing.addEventListener("change", changed);
  window.addEventListener("hashchange", function () { fromAddress(); apply(); });
  // The second header row sticks below the first, whatever height the first has.
  function stickHeader() {
    var first = table.tHead.rows[0];
    document.documentElement.style.setProperty("--head-row",
                                               first.getBoundingClientRect().height + "px");
  }
  window.addEventListener("resize", stickHeader);
  // A long value opens whole on a click, and closes on another.
  table.addEventListener("click", function (event) {
    var cell = event.target.closest("td.long");
    if (cell) cell.classList.toggle("open");
  });
  stickHeader();
  fromAddress();
  apply();
})();
</script>
</body>
</html>
)";

}  // namespace

// Builds the page by appending its parts in reading order to one string. Names, failures and
// trouble go through HtmlBytes on the way in, but `table` is added as it stands, so it must
// already be HTML. It must also hold a table with the id "matrix" and a thead, because the script
// looks both up without a test for null.
std::string MatrixPage(const Matrix& matrix, const std::string& table) {
    size_t differing = 0;
    // Counts over the whole matrix, so the figure in the summary stays the same while the filter
    // hides rows; the script keeps its own count of those shown.
    for (const MatrixRow& row : matrix.rows) differing += row.differs ? 1 : 0;

    std::string out = kHead;
    // The header opened here stays open through the failure boxes and the key, and is closed after
    // the controls. The empty legend span is a colour swatch that the stylesheet draws like a
    // differing row.
    out += "<header>\n<h1>Feature matrix</h1>\n<p class=\"summary\">" +
           Counted(matrix.configurations.size(), "configuration", "configurations") + ", " +
           Counted(matrix.rows.size(), "tag", "tags") + ", <span class=\"legend\"></span>" +
           std::to_string(differing) +
           " differing. Hover over a value for its file and line; click a long value to show "
           "it whole.</p>\n";
    // What failed is said where the page is read first, not only on a column far to the right.
    std::string failed;
    // Counts configurations, not failures: one with three broken files adds 1 here and one list
    // item. The items are gathered in `failed` first because the sentence before them needs the
    // final count.
    size_t failures = 0;
    for (const MatrixConfiguration& configuration : matrix.configurations) {
        if (configuration.failed.empty()) continue;
        ++failures;
        failed += "<li><b>" + HtmlBytes(ConfigurationName(configuration)) + "</b>: ";
        for (size_t i = 0; i < configuration.failed.size(); ++i) {
            // Failures of one configuration share its item, parted by semicolons: two of them read
            // "a.xml:3:5: first; b.xml: second".
            failed += (i == 0 ? "" : "; ") + HtmlBytes(DescribeFailure(configuration.failed[i]));
        }
        failed += "</li>";
    }
    // With no failure the box is left out altogether. Even a single configuration takes the plural
    // "columns", since BuildMatrix gives each one a column for either SIM.
    if (failures != 0) {
        out += "<div class=\"failed\" id=\"failed\"><span class=\"flag\">failed</span> " +
               Counted(failures, "configuration", "configurations") +
               " failed to load: " + (failures == 1 ? "its columns show" : "their columns show") +
               " what the device then answers, and no row differs by them.<ul>" + failed +
               "</ul></div>\n";
    }
    // Separate from the box above: that one is about configurations that were loaded, this one
    // about places where some may have been missed, and both can appear. BuildMatrix does not fill
    // `trouble`, so it has to be in the matrix before this call.
    if (!matrix.trouble.empty()) {
        out +=
            "<div class=\"failed\" id=\"trouble\">Not all of the tree could be looked at; "
            "the configurations shown may not be all it holds.<ul>";
        for (const std::string& problem : matrix.trouble) {
            out += "<li>" + HtmlBytes(problem) + "</li>";
        }
        out += "</ul></div>\n";
    }
    // The samples use the same classes as the table, and the stylesheet has .key rules for "other"
    // and "flag", so a change of colour there shows in both.
    out +=
        "<p class=\"key\"><span class=\"legend\"></span>a row whose columns do not all give the "
        "same answer; <span class=\"other\">bold</span>: an answer other than the row's most "
        "common one; <span class=\"flag\">failed</span> on a column: a file of its configuration "
        "failed to load, and "
        "it shows what the device then answers.</p>\n";
    // The ids "filter", "differing" and "shown" are the ones the script looks up, so they must
    // change together. The last span is empty until the script writes the row count into it. The
    // table goes inside main, the part that scrolls, so that the header stays in view.
    out +=
        "<div class=\"controls\"><input id=\"filter\" type=\"search\" placeholder=\"Filter tags "
        "and values\" aria-label=\"Filter tags and values\" autofocus>"
        "<label><input id=\"differing\" type=\"checkbox\"> only rows that differ</label>"
        "<span id=\"shown\"></span></div>\n</header>\n<main>\n";
    out += table;
    out += "</main>\n";
    // Must follow the controls and the table: the script runs as soon as the browser reaches it,
    // and would find none of them if it came earlier.
    out += kScript;
    return out;
}

}  // namespace ovel::tools
