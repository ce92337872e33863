// --sim 1|2, the SIM a person means, and --slot N, the API's own slot argument.
#ifndef OVEL_TOOLS_SIM_OPTION_H
#define OVEL_TOOLS_SIM_OPTION_H

#include <optional>
#include <string>

#include "OvelNativeFeature.h"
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

// The table and network name id that the queries of `choice` answer from, as the library
// chooses them (the slot-2 table only for slot 1 on a device with an odm or product marker).
struct QueryTarget {
    OvelFeatureTable* table = nullptr;
    const char* network_id = "";
    bool slot2 = false;
};
QueryTarget TargetOf(OvelNativeFeature& store, const SlotChoice& choice);

// The four members that give one kind of answer.
template <typename T>
struct QueryFamily {
    T (OvelNativeFeature::*plain)(const char*);
    T (OvelNativeFeature::*with_default)(const char*, T);
    T (OvelNativeFeature::*with_slot)(int, const char*);
    T (OvelNativeFeature::*with_slot_and_default)(int, const char*, T);
};
inline constexpr QueryFamily<bool> kEnableStatusQueries = {
    &OvelNativeFeature::getEnableStatus, &OvelNativeFeature::getEnableStatus,
    &OvelNativeFeature::getEnableStatus, &OvelNativeFeature::getEnableStatus};
inline constexpr QueryFamily<char*> kStringQueries = {
    &OvelNativeFeature::getString, &OvelNativeFeature::getString, &OvelNativeFeature::getString,
    &OvelNativeFeature::getString};
inline constexpr QueryFamily<int> kIntegerQueries = {
    &OvelNativeFeature::getInteger, &OvelNativeFeature::getInteger, &OvelNativeFeature::getInteger,
    &OvelNativeFeature::getInteger};

// The answer of the member of `family` that `choice` and `def` (none: the form without a
// default) pick, called as a caller calls it.
template <typename T>
T Ask(OvelNativeFeature& store, const QueryFamily<T>& family, const SlotChoice& choice,
      const char* tag, const std::optional<T>& def = std::nullopt) {
    if (choice.with_slot) {
        return def ? (store.*family.with_slot_and_default)(choice.slot, tag, *def)
                   : (store.*family.with_slot)(choice.slot, tag);
    }
    return def ? (store.*family.with_default)(tag, *def) : (store.*family.plain)(tag);
}

}  // namespace ovel::tools

#endif  // OVEL_TOOLS_SIM_OPTION_H
