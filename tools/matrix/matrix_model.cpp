/*
 * Builds the label that names a column, looking its codes up through the configuration index.
 */
#include "matrix/matrix_model.h"

namespace ovel::tools {

std::string ColumnLabel(const Matrix& matrix, const MatrixColumn& column) {
    const MatrixConfiguration& configuration = matrix.configurations[column.configuration];
    // SIMs count from 1, the array from 0.
    const std::string& network = configuration.network_codes[column.sim - 1];
    const std::string& sales = configuration.sales_code;
    return (sales.empty() ? "-" : sales) + "/" + (network.empty() ? "-" : network) + " sim " +
           std::to_string(column.sim);
}

}  // namespace ovel::tools
