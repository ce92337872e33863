// The forms a matrix is written in. The matrix is described to the tool's report writer as a
// table (text, CSV, HTML) or as records (JSON); the writer escapes every tag, value and path
// for its format: they are arbitrary bytes.
#ifndef OVEL_TOOLS_MATRIX_RENDER_H
#define OVEL_TOOLS_MATRIX_RENDER_H

#include <string>

#include "matrix/matrix_model.h"
#include "output/report.h"

namespace ovel::tools {

// The matrix as a table: the tag, then one column a configuration and SIM (grouped by
// configuration), the rows whose answers differ marked, absent answers null.
Table MatrixTable(const Matrix& matrix);

// The whole output in `format`:
// text: aligned columns, "* " before each row whose answers differ, values as JSON strings and
//   "absent" where a column finds nothing;
// CSV (RFC 4180): tag, differs (1 or 0), then the columns; bytes pass unchanged, an absent
//   answer is an empty field;
// JSON: one object with the configurations, the columns, and each row with its cells (null
//   when absent) and the file and line of each part of a value;
// HTML: one self-contained page (see MatrixPage).
std::string RenderMatrix(const Matrix& matrix, Format format);

// One self-contained HTML page around `table` (MatrixTable's HTML): inline style and script
// only, nothing fetched. The table scrolls both ways under a header that stays, its header rows
// and tag column stuck in view, every column headed by its configuration's name; every value and
// tag wraps within a bounded width and shows its first lines, a long value the whole of it when
// clicked. Differing rows are highlighted (a legend says how), a filter box hides the rows
// that do not match and keeps "#filter=TEXT&differing" in the page's address (which fills it at
// load), and each cell names where its value came from on hover.
std::string MatrixPage(const Matrix& matrix, const std::string& table);

}  // namespace ovel::tools

#endif  // OVEL_TOOLS_MATRIX_RENDER_H
