// lint: placeholder until the loader reports what it read.
#include "commands.h"

namespace ovel::tools {
int RunLint(const GlobalOptions&, const Words&) { return 1; }
}  // namespace ovel::tools
