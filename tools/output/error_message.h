// The one form in which every command reports trouble.
#ifndef OVEL_TOOLS_ERROR_MESSAGE_H
#define OVEL_TOOLS_ERROR_MESSAGE_H

#include <string>

namespace ovel::tools {

// "ovelfeature: <message>" on stderr.
void ReportError(const std::string& message);

}  // namespace ovel::tools

#endif  // OVEL_TOOLS_ERROR_MESSAGE_H
