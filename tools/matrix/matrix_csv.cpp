// matrix as CSV, for spreadsheets and scripts.
#include "matrix/matrix_render.h"

namespace ovel::tools {
namespace {

// A field without a comma, quote, carriage return or line feed goes out as it is; otherwise it is
// wrapped in quotes and inner quotes are doubled, so a"b becomes "a""b".
void AppendField(const std::string& field, std::string* out) {
    if (field.find_first_of(",\"\r\n") == std::string::npos) {
        out->append(field);
        return;
    }
    out->push_back('"');
    for (const char c : field) {
        if (c == '"') out->push_back('"');
        out->push_back(c);
    }
    out->push_back('"');
}

}  // namespace

std::string RenderMatrixCsv(const Matrix& matrix) {
    std::string out = "tag,differs";
    for (const MatrixColumn& column : matrix.columns) {
        out.push_back(',');
        AppendField(ColumnLabel(matrix, column), &out);
    }
    out.append("\r\n");
    for (const MatrixRow& row : matrix.rows) {
        AppendField(row.tag, &out);
        out.append(row.differs ? ",1" : ",0");
        for (const MatrixCell& cell : row.cells) {
            out.push_back(',');
            // An absent answer still takes its comma, so each later value in the row stays under
            // its own heading.
            if (cell.present) AppendField(cell.value, &out);
        }
        out.append("\r\n");
    }
    return out;
}

}  // namespace ovel::tools
