// matrix as one HTML page that a browser opens from a file, with no network: everything it
// needs is inline, and its content security policy forbids fetching anything else.
#include "matrix/matrix_render.h"

namespace ovel::tools {
namespace {

// Everything up to the opening body tag. The policy admits inline style and script and nothing
// else, so a rule added here cannot name an outside font, image or stylesheet. The raw string ends
// at the first closing parenthesis followed by a double quote, a pair the page text must not
// contain. The script also relies on the class names "differs", "absent" and "empty".
constexpr char kHead[] = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Feature matrix</title>
<style>
:root { --line: #d8dce3; --muted: #6b7280; --differs: #fff4d6; --mark: #e0a100; }
body { margin: 0; font: 14px/1.45 system-ui, -apple-system, "Segoe UI", sans-serif; color: #1f2933; background: #f6f7f9; }
header { padding: 16px 24px 12px; background: #fff; border-bottom: 1px solid var(--line); }
h1 { margin: 0 0 4px; font-size: 18px; font-weight: 600; }
.summary { margin: 0 0 12px; color: var(--muted); }
.controls { display: flex; gap: 16px; align-items: center; flex-wrap: wrap; }
#filter { width: 320px; padding: 6px 10px; font: inherit; border: 1px solid var(--line); border-radius: 6px; }
#filter:focus { outline: 2px solid #7aa7ff; border-color: #7aa7ff; }
#shown { color: var(--muted); }
main { padding: 16px 24px 32px; overflow-x: auto; }
table { border-collapse: separate; border-spacing: 0; background: #fff; border: 1px solid var(--line); border-radius: 6px; }
th, td { padding: 5px 12px; border-bottom: 1px solid var(--line); text-align: left; vertical-align: top; white-space: pre-wrap; }
thead { position: sticky; top: 0; z-index: 1; }
thead th { background: #eef1f5; font-weight: 600; }
thead tr + tr th { font-weight: 500; color: #374151; }
thead th.group { text-align: center; border-left: 1px solid var(--line); }
thead th .detail { display: block; font-weight: 400; color: var(--muted); font-size: 12px; }
th.start, td.start { border-left: 1px solid var(--line); }
tbody th { font-family: ui-monospace, "SFMono-Regular", Menlo, Consolas, monospace; font-weight: 500; font-size: 13px; }
td { font-family: ui-monospace, "SFMono-Regular", Menlo, Consolas, monospace; font-size: 13px; }
tbody tr:last-child th, tbody tr:last-child td { border-bottom: 0; }
tbody tr:hover th, tbody tr:hover td { background: #f0f5ff; }
tr.differs th, tr.differs td { background: var(--differs); }
tr.differs th { box-shadow: inset 3px 0 0 var(--mark); }
tr.differs td.other { background: #ffe2a0; font-weight: 600; }
td.absent, td.empty { color: var(--muted); font-style: italic; font-family: inherit; }
td[title] { cursor: help; }
.legend { display: inline-block; width: 12px; height: 12px; margin-right: 4px; vertical-align: -1px; background: var(--differs); box-shadow: inset 3px 0 0 var(--mark); }
</style>
</head>
<body>
)";

// Looks its elements up as soon as it runs, so it must come after the controls and the table in
// the page. Row texts are lowercased once, leaving out absent and empty cells so that their
// placeholder words do not match. A row stays visible when it passes the checkbox and its text
// contains the filter; an empty filter is found at position 0 and so matches every row. With
// "#filter=NWA&differing", just the differing rows that contain "nwa" remain. An address that
// lacks a key leaves that control as it was.
constexpr char kScript[] = R"(<script>
(function () {
  var filter = document.getElementById("filter");
  var differing = document.getElementById("differing");
  var shown = document.getElementById("shown");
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
  // "#filter=TEXT&differing" in the page's address sets the controls, so a view can be linked.
  function fromAddress() {
    var params = new URLSearchParams(location.hash.slice(1));
    if (params.has("filter")) filter.value = params.get("filter");
    if (params.has("differing")) differing.checked = true;
  }
  filter.addEventListener("input", apply);
  differing.addEventListener("change", apply);
  window.addEventListener("hashchange", function () { fromAddress(); apply(); });
  fromAddress();
  apply();
})();
</script>
</body>
</html>
)";

}  // namespace

// Joins head, header, table and script in that order. `table` is inserted unchanged, so it must
// already be escaped HTML; the matrix itself serves for the counts in the summary.
std::string MatrixPage(const Matrix& matrix, const std::string& table) {
    size_t differing = 0;
    for (const MatrixRow& row : matrix.rows) differing += row.differs ? 1 : 0;

    std::string out = kHead;
    // Numbers and fixed words are all that goes into this header, so no text from the device tree
    // needs escaping here.
    out += "<header>\n<h1>Feature matrix</h1>\n<p class=\"summary\">" +
           Counted(matrix.configurations.size(), "configuration", "configurations") + ", " +
           Counted(matrix.rows.size(), "tag", "tags") + ", <span class=\"legend\"></span>" +
           std::to_string(differing) +
           " differing. Hover over a value for its file and line.</p>\n";
    // The ids "filter", "differing" and "shown" are the ones kScript looks up, so a change to one
    // has to be made in both places. The "shown" span starts empty and is filled when the script
    // first applies the filter.
    out +=
        "<div class=\"controls\"><input id=\"filter\" type=\"search\" placeholder=\"Filter tags "
        "and values\" aria-label=\"Filter tags and values\" autofocus>"
        "<label><input id=\"differing\" type=\"checkbox\"> only rows that differ</label>"
        "<span id=\"shown\"></span></div>\n</header>\n<main>\n";
    out += table;
    out += "</main>\n";
    // Also closes the body and the document, so nothing may be appended after it.
    out += kScript;
    return out;
}

}  // namespace ovel::tools
