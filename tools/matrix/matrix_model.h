// matrix: the answers of every configuration a device tree holds, side by side. The model is
// what the renderers draw from; it knows nothing of any output format.
#ifndef OVEL_TOOLS_MATRIX_MODEL_H
#define OVEL_TOOLS_MATRIX_MODEL_H

#include <cstddef>
#include <string>
#include <vector>

namespace ovel::tools {

// A sales code with the network codes of both SIMs: what ro.csc.sales_code, ro.csc.omcnw_code and
// ro.csc.omcnw_code2 hold for one load.
struct MatrixConfiguration {
    std::string sales_code;
    std::string network_codes[2];
};

// Where one part of a value's text came from.
struct ValueSource {
    std::string file;        // the host path
    unsigned long line = 0;  // in the decoded text for an encoded file
    bool encoded = false;
};

// One answer: the value the query finds, with the file and line of each part of its text.
struct MatrixCell {
    bool present = false;
    std::string value;
    std::vector<ValueSource> sources;

    bool operator==(const MatrixCell& other) const {
        return present == other.present && value == other.value;
    }
};

// One SIM of one configuration.
struct MatrixColumn {
    size_t configuration = 0;  // index into Matrix::configurations
    int sim = 1;
    std::string network_id;  // the network name id its queries use
    bool slot2 = false;      // its queries ask the slot-2 table
};

struct MatrixRow {
    std::string tag;
    std::vector<MatrixCell> cells;  // one a column
    bool differs = false;           // not every column gives the same answer
};

struct Matrix {
    std::vector<MatrixConfiguration> configurations;
    std::vector<MatrixColumn> columns;
    std::vector<MatrixRow> rows;  // in byte order of the tags
    // The host paths of feature files that are there but could not be read, in any
    // configuration: the answers of those columns are not the device's.
    std::vector<std::string> unreadable;
};

// "EXM/NWA sim 1": the sales code, the SIM's network code ("-" when empty) and the SIM.
std::string ColumnLabel(const Matrix& matrix, const MatrixColumn& column);

}  // namespace ovel::tools

#endif  // OVEL_TOOLS_MATRIX_MODEL_H
