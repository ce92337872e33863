// matrix as one JSON object, for programs.
#include "matrix/matrix_render.h"
#include "output/escape.h"

namespace ovel::tools {
namespace {

const char* Bool(bool value) { return value ? "true" : "false"; }

// Keeps the sources in the order of the cell's list; an empty list gives "[]".
std::string SourcesJson(const std::vector<ValueSource>& sources) {
    std::string out = "[";
    for (size_t i = 0; i < sources.size(); ++i) {
        const ValueSource& source = sources[i];
        // The parentheses limit the choice to the opening text. Without them the first source
        // would consist of that opening alone, as + binds tighter than the conditional.
        out += (i == 0 ? "{\"file\": " : ", {\"file\": ") + JsonString(source.file) +
               ", \"line\": " + std::to_string(source.line) +
               ", \"encoded\": " + Bool(source.encoded) + "}";
    }
    return out + "]";
}

}  // namespace

std::string RenderMatrixJson(const Matrix& matrix) {
    std::string out = "{\n  \"configurations\": [";
    // Starts without a comma and gains one after the first item, so two items are divided by one
    // comma and none trails.
    const char* separator = "\n    ";
    for (const MatrixConfiguration& configuration : matrix.configurations) {
        out += separator;
        out += "{\"sales_code\": " + JsonString(configuration.sales_code) +
               ", \"network_codes\": [" + JsonString(configuration.network_codes[0]) + ", " +
               JsonString(configuration.network_codes[1]) + "]}";
        separator = ",\n    ";
    }
    // An empty list closes on the same line as "[]"; otherwise the bracket gets a line of its own.
    out += matrix.configurations.empty() ? "],\n" : "\n  ],\n";

    out += "  \"columns\": [";
    // Reset for each list, or its first item would start with the comma left by the list before.
    separator = "\n    ";
    for (const MatrixColumn& column : matrix.columns) {
        out += separator;
        // "configuration" is a zero-based index into the list above, while "sim" counts from 1.
        out += "{\"label\": " + JsonString(ColumnLabel(matrix, column)) +
               ", \"configuration\": " + std::to_string(column.configuration) +
               ", \"sim\": " + std::to_string(column.sim) + ", \"table\": \"" +
               (column.slot2 ? "slot2" : "slot1") +
               "\", \"network_id\": " + JsonString(column.network_id) + "}";
        separator = ",\n    ";
    }
    out += matrix.columns.empty() ? "],\n" : "\n  ],\n";

    out += "  \"rows\": [";
    separator = "\n    ";
    for (const MatrixRow& row : matrix.rows) {
        out += separator;
        out += "{\"tag\": " + JsonString(row.tag) + ", \"differs\": " + Bool(row.differs) +
               ", \"cells\": [";
        for (size_t i = 0; i < row.cells.size(); ++i) {
            const MatrixCell& cell = row.cells[i];
            out += i == 0 ? "" : ", ";
            // null holds the place of an absent answer, so cell i still belongs to column i. A
            // value that is present but empty is an object with "", which keeps the two apart.
            out += cell.present ? "{\"value\": " + JsonString(cell.value) +
                                      ", \"sources\": " + SourcesJson(cell.sources) + "}"
                                : "null";
        }
        out += "]}";
        separator = ",\n    ";
    }
    out += matrix.rows.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}

}  // namespace ovel::tools
