/*
 * Turns failures, configurations and columns into short plain-text labels, reading only what it is
 * given and keeping no state; nothing is escaped here, so a renderer must do that for its own
 * format, as MatrixPage does.
 */
#include "matrix/matrix_model.h"

namespace ovel::tools {

std::string DescribeFailure(const MatrixFailure& failure) {
    std::string place = failure.file;
    if (failure.line != 0) {
        place += ":" + std::to_string(failure.line) + ":" + std::to_string(failure.column);
    }
    return place + ": " + failure.message;
}

std::string ConfigurationName(const MatrixConfiguration& configuration) {
    const auto part = [](const std::string& code) { return code.empty() ? "-" : code; };
    return part(configuration.sales_code) + "/" + part(configuration.network_codes[0]) + ":" +
           part(configuration.network_codes[1]);
}

std::string ColumnLabel(const Matrix& matrix, const MatrixColumn& column) {
    const MatrixConfiguration& configuration = matrix.configurations[column.configuration];
    // Without the slot-2 table the second SIM asks what the first SIM's files filled.
    const bool shared = column.sim == 2 && !column.slot2;
    // SIMs count from 1 and the array from 0, so `sim` must be 1 or 2: SIM 2 reads index 1, or 0
    // when shared.
    const std::string& network = configuration.network_codes[shared ? 0 : column.sim - 1];
    const std::string& sales = configuration.sales_code;
    return (sales.empty() ? "-" : sales) + "/" + (network.empty() ? "-" : network) + " sim " +
           std::to_string(column.sim) + (shared ? " (slot-1 table)" : "");
}

}  // namespace ovel::tools
