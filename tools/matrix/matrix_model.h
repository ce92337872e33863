// matrix: the answers of every configuration a device tree holds, side by side. The model is
// what the renderers draw from; it knows nothing of any output format.
#ifndef OVEL_TOOLS_MATRIX_MODEL_H
#define OVEL_TOOLS_MATRIX_MODEL_H

#include <cstddef>
#include <string>
#include <vector>

#include "text_run.h"

namespace ovel::tools {

// A feature file of one configuration's load that could not be read or parsed, or a path whose
// test could not tell whether it exists: that configuration's answers are what the device gives,
// but not what its files say.
struct MatrixFailure {
    std::string file;        // the host path
    unsigned long line = 0;  // 0 when no place is known
    unsigned long column = 0;
    std::string message;
};

// A sales code with the network codes of both SIMs: what ro.csc.sales_code, ro.csc.omcnw_code and
// ro.csc.omcnw_code2 hold for one load, and what failed in that load.
struct MatrixConfiguration {
    std::string sales_code;
    std::string network_codes[2];
    std::vector<MatrixFailure> failed;
};

// "FILE:LINE:COLUMN: message", or "FILE: message" without a place.
std::string DescribeFailure(const MatrixFailure& failure);

// "EXM/NWA:NWB": the sales code and both SIMs' network codes, "-" for each that is empty.
std::string ConfigurationName(const MatrixConfiguration& configuration);

// One answer: the value the query finds, with the file (the host path) and line of each part of
// its text.
struct MatrixCell {
    bool present = false;
    std::string value;
    std::vector<TextRun> sources;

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
    // "PATH: reason (what was being done)" for each part of the tree that could not be looked
    // at: the configurations shown may not be all the tree holds.
    std::vector<std::string> trouble;
};

// "EXM/NWA sim 1": the sales code, the SIM's network code ("-" when empty) and the SIM. A second
// SIM whose queries ask the slot-1 table shows the first SIM's network code, whose file that
// table holds, and says so: "EXM/NWA sim 2 (slot-1 table)".
std::string ColumnLabel(const Matrix& matrix, const MatrixColumn& column);

}  // namespace ovel::tools

#endif  // OVEL_TOOLS_MATRIX_MODEL_H
