// Loading the configurations of a device tree for matrix, as the library loads each one.
#ifndef OVEL_TOOLS_MATRIX_LOAD_H
#define OVEL_TOOLS_MATRIX_LOAD_H

#include <string>
#include <vector>

#include "matrix/matrix_model.h"

namespace ovel::tools {

// The sales codes (kSales) whose base feature file, or the network codes (kNetwork) whose
// network file, the load order would find under the customization root, in byte order: in each
// directory form the load order tries for such a code ("<root>/<form><code><conf>"), the conf
// suffix being the one the device's markers give. None in the legacy layout. The device options
// must be applied. Each directory that exists but cannot be listed, and each entry whose
// directory cannot be searched, adds "PATH: reason (what the scan was doing)" to `*trouble`;
// the scan goes on with the rest.
enum class CodeKind { kSales, kNetwork };
std::vector<std::string> FindCodes(CodeKind kind, std::vector<std::string>* trouble);
inline std::vector<std::string> FindSalesCodes(std::vector<std::string>* trouble) {
    return FindCodes(CodeKind::kSales, trouble);
}

// The configuration the device's properties give.
MatrixConfiguration PropertiesConfiguration();

// Loads each configuration as the library would (the other properties as the device gives
// them) and lays out the answers of both SIMs: a row for every tag any column answers, the
// network entry for the column's network name id winning as in every query; each
// configuration's failures in its `failed`. The device options must be applied; each load sets
// the three code properties for itself alone.
Matrix BuildMatrix(const std::vector<MatrixConfiguration>& configurations);

}  // namespace ovel::tools

#endif  // OVEL_TOOLS_MATRIX_LOAD_H
