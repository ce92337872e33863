// matrix as aligned text, for a terminal.
#include <algorithm>
#include <vector>

#include "matrix/matrix_render.h"
#include "output/escape.h"

namespace ovel::tools {
namespace {

// The columns a terminal gives `text`: one a code point (the text is escaped, so valid UTF-8).
size_t Width(const std::string& text) {
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "é", stored as c3 a9,
    // is one column.
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    }));
}

// `widths[i]` must be at least the width of field i, because the subtraction is unsigned. In a
// column of width 5, a field of width 3 gets 4 blanks, two of them the gap between columns.
void AppendLine(const std::vector<std::string>& fields, const std::vector<size_t>& widths,
                bool marked, std::string* out) {
    out->append(marked ? "* " : "  ");
    for (size_t i = 0; i < fields.size(); ++i) {
        out->append(fields[i]);
        // No blanks after the last field.
        if (i + 1 < fields.size()) out->append(widths[i] - Width(fields[i]) + 2, ' ');
    }
    out->push_back('\n');
}

}  // namespace

std::string RenderMatrixText(const Matrix& matrix) {
    std::vector<std::vector<std::string>> lines;
    lines.reserve(matrix.rows.size() + 1);
    std::vector<std::string> header = {"tag"};
    for (const MatrixColumn& column : matrix.columns) {
        header.push_back(EscapeText(ColumnLabel(matrix, column)));
    }
    lines.push_back(std::move(header));
    for (const MatrixRow& row : matrix.rows) {
        std::vector<std::string> fields = {EscapeText(row.tag)};
        for (const MatrixCell& cell : row.cells) {
            // The quotes keep a present value spelt absent apart from a missing cell.
            fields.push_back(cell.present ? JsonString(cell.value) : "absent");
        }
        lines.push_back(std::move(fields));
    }
    // Sized by the header, so a row may hold no more cells than the matrix has columns.
    std::vector<size_t> widths(lines.front().size(), 0);
    for (const auto& fields : lines) {
        for (size_t i = 0; i < fields.size(); ++i)
            widths[i] = std::max(widths[i], Width(fields[i]));
    }
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        AppendLine(lines[i], widths, i > 0 && matrix.rows[i - 1].differs, &out);
    }
    return out;
}

}  // namespace ovel::tools
