// --sim 1|2, the SIM a person means, and --slot N, the API's own slot argument.
#ifndef OVEL_TOOLS_SIM_OPTION_H
#define OVEL_TOOLS_SIM_OPTION_H

#include <string>

#include "options.h"

namespace ovel::tools {

// The query form a command makes: without a slot, or with `slot` as the API takes it (1 is the
// second SIM, every other value the first).
struct SlotChoice {
    bool with_slot = false;
    int slot = 0;
    int sim = 1;          // the SIM this stands for: 2 exactly when the API slot is 1
    bool by_sim = false;  // chosen with --sim, not --slot
};

// From --sim 1|2 (mapped to API slot 0 or 1) or --slot N (passed as it is); at most one of them.
// Throws UsageError.
SlotChoice ParseSlotChoice(const std::string& command, const CommandArguments& arguments);

}  // namespace ovel::tools

#endif  // OVEL_TOOLS_SIM_OPTION_H
