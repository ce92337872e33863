// The path every query takes, for the twelve members and the C entry points: the table and network
// id that the slot selects, the value found there, and the answer it gives.
#ifndef OVEL_STORE_ASK_H
#define OVEL_STORE_ASK_H

#include <cstdlib>
#include <cstring>
#include <string>

#include "OvelNativeFeature.h"
#include "process/network_ids.h"
#include "process/shared_store.h"
#include "store/queries.h"

namespace ovel::store {

using process::NetworkId;
using process::NetworkIdCopy;
using process::StoreProperties;

// Returned by getString() without a default when nothing is found; not table storage.
inline char empty_text[] = "";

// What the forms without a slot pass: a slot that never selects the slot-2 table, and so tests
// no marker.
constexpr int kNoSlot = 0;

// The three answers a value gives. Each has the fallback of the forms without a default, and
// turns a value that was found into the answer, given the caller's default.
struct EnableStatusAnswer {
    using Type = bool;
    static bool Fallback() { return false; }
    // Exactly these two texts count as enabled: "True" or "true " do not. The default enters as
    // a logical OR.
    static bool From(const std::string& value, bool def) {
        return (value.size() == 4 && (std::memcmp(value.data(), "true", 4) == 0 ||
                                      std::memcmp(value.data(), "TRUE", 4) == 0)) ||
               def;
    }
};

struct StringAnswer {
    using Type = char*;
    static char* Fallback() { return empty_text; }
    static char* From(const std::string& value, char* /*def*/) {
        return const_cast<char*>(value.c_str());
    }
};

struct IntegerAnswer {
    using Type = int;
    static int Fallback() { return -1; }
    // atoi's rules, on purpose: "" and "abc" give 0, not the fallback.
    static int From(const std::string& value, int /*def*/) { return std::atoi(value.c_str()); }
};

// One query on `store`, with the ids of `properties` (as getInstance() just read them), or with
// the ids as last published when `properties` is null.
template <typename Answer>
typename Answer::Type Ask(OvelNativeFeature& store, int slot, const char* tag,
                          typename Answer::Type def, const StoreProperties* properties = nullptr) {
    const bool slot2 = UsesSlot2Table(slot);
    OvelFeatureTable& table = slot2 ? store.slot2Table : store.slot1Table;
    const std::string* value;
    const NetworkId id = slot2 ? NetworkId::kSlot2 : NetworkId::kSlot1;
    if (properties != nullptr) {
        value = FindValue(table, properties->id(id), tag);
    } else {
        // Copied once: another thread may publish another id meanwhile.
        const NetworkIdCopy copy(id);
        value = FindValue(table, {copy.c_str(), copy.length()}, tag);
    }
    return value != nullptr ? Answer::From(*value, def) : def;
}

}  // namespace ovel::store

#endif  // OVEL_STORE_ASK_H
