// The forms a matrix is written in. Each renderer turns the whole matrix into the bytes of one
// output and escapes every tag, value and path for its format: they are arbitrary bytes.
#ifndef OVEL_TOOLS_MATRIX_RENDER_H
#define OVEL_TOOLS_MATRIX_RENDER_H

#include <string>

#include "matrix/matrix_model.h"

namespace ovel::tools {

using MatrixRenderer = std::string (*)(const Matrix& matrix);

// Aligned columns, one row a line, "* " before each row whose answers differ. Values are quoted
// and escaped as JSON strings; "absent" where a column finds nothing.
std::string RenderMatrixText(const Matrix& matrix);

// RFC 4180: CRLF line ends; a field with a comma, quote, CR or LF is quoted, its quotes doubled.
// Columns: tag, differs (1 or 0), then one a configuration and SIM; bytes pass unchanged and an
// absent answer is an empty field.
std::string RenderMatrixCsv(const Matrix& matrix);

// One JSON object: the configurations, the columns, and each row with its cells (null when
// absent) and the file and line of each part of a value.
std::string RenderMatrixJson(const Matrix& matrix);

// One self-contained HTML page: inline style and script only, nothing fetched. Differing rows
// are highlighted, a filter box hides the rows that do not match (a "#filter=TEXT" in the page's
// address fills it at load), and each cell names where its value came from on hover.
std::string RenderMatrixHtml(const Matrix& matrix);

}  // namespace ovel::tools

#endif  // OVEL_TOOLS_MATRIX_RENDER_H
