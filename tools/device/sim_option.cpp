/*
 * Turns --sim or --slot into one SlotChoice, refusing both together; with neither, the defaults
 * stand and queries are made without a slot.
 */
#include "device/sim_option.h"

namespace ovel::tools {

SlotChoice ParseSlotChoice(const std::string& command, const CommandArguments& arguments) {
    SlotChoice choice;
    if (arguments.Has("--sim") && arguments.Has("--slot")) {
        throw UsageError(command, "--sim and --slot say the same thing; give one");
    }
    if (arguments.Has("--sim")) {
        choice.with_slot = true;
        choice.by_sim = true;
        choice.sim =
            ParseChoice(command, "--sim", arguments.Get("--sim"), {"1", "2"}) == "2" ? 2 : 1;
        // The API counts slots from 0: slot 1 is the second SIM.
        choice.slot = choice.sim - 1;
    } else if (arguments.Has("--slot")) {
        choice.with_slot = true;
        choice.slot = ParseInt(command, "--slot", arguments.Get("--slot"));
        // Only slot 1 is the second SIM: "--slot 7" keeps slot 7 but stands for SIM 1.
        choice.sim = choice.slot == 1 ? 2 : 1;
    }
    return choice;
}

}  // namespace ovel::tools
