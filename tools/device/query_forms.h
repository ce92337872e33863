// The queries a command makes as a caller makes them, and the table each answers from.
#ifndef OVEL_TOOLS_QUERY_FORMS_H
#define OVEL_TOOLS_QUERY_FORMS_H

#include <optional>
#include <string>

#include "OvelNativeFeature.h"
#include "device/sim_option.h"

namespace ovel::tools {

// The table and network name id that the queries of `choice` answer from, as the library
// chooses them (the slot-2 table only for slot 1 on a device with an odm or product marker).
struct QueryTarget {
    OvelFeatureTable* table = nullptr;
    std::string network_id;  // as the properties give it now, which every query re-reads
    bool slot2 = false;
};
QueryTarget TargetOf(OvelFeatureTable& slot1, OvelFeatureTable& slot2, const SlotChoice& choice);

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

#endif  // OVEL_TOOLS_QUERY_FORMS_H
