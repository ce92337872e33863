#include "output/error_message.h"

#include <cstdio>

namespace ovel::tools {

void ReportError(const std::string& message) {
    std::fprintf(stderr, "ovelfeature: %s\n", message.c_str());
}

}  // namespace ovel::tools
