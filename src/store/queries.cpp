// The twelve typed queries: the network's own entry first, then the plain one.
#include "store/queries.h"

#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "OvelNativeFeature.h"
#include "loader/load_order.h"
#include "store/network_ids.h"
#include "store/thread_key_buffer.h"

namespace ovel::store {

namespace {

// Finds the plain key "tag" (the first `tag_length` bytes of `key`, which holds "tag,<network
// id>") from `after`, the first key not less than `key`, without a second descent. Every key
// between "tag" and "tag,<network id>" in byte order starts with "tag", so stepping back over
// keys greater than "tag" reaches either "tag" or a smaller key, which proves it absent. A tag
// with many network entries below this one makes the walk long; after a few steps a lookup of
// its own is cheaper. end() when absent.
OvelFeatureTable::iterator PlainKeyBefore(OvelFeatureTable& table, OvelFeatureTable::iterator after,
                                          std::string& key, size_t tag_length) {
    constexpr int kMaxSteps = 8;
    const std::string_view tag = std::string_view(key).substr(0, tag_length);
    auto it = after;
    for (int step = 0; step < kMaxSteps; ++step) {
        if (it == table.begin()) return table.end();
        --it;
        const int order = std::string_view(it->first).compare(tag);
        if (order == 0) return it;
        if (order < 0) return table.end();
    }
    key.resize(tag_length);
    return table.find(key);
}

}  // namespace

// The value a query answers from: "tag,<network id>" when present, which then decides alone,
// else "tag"; null when neither exists. The key is formed even for an empty id ("tag,"), unless
// the table is known to hold no key ending in ",<id>".
const std::string* FindValue(OvelFeatureTable& table, const char* network_id, const char* tag,
                             KeyFound* found) noexcept {
    if (found != nullptr) *found = KeyFound::kNone;
    if (tag == nullptr) return nullptr;
    try {
        std::string spare;  // only when the thread's own buffer cannot be had
        std::string* buffer = ThreadKeyBuffer();
        std::string& key = buffer != nullptr ? *buffer : spare;
        key.assign(tag);
        if (!NetworkKeyMayExist(table, network_id)) {
            // No key of the table ends in ",<id>": the plain key decides, with one descent.
            const auto it = table.find(key);
            if (it == table.end()) return nullptr;
            if (found != nullptr) *found = KeyFound::kPlainKey;
            return &it->second;
        }
        const size_t tag_length = key.size();
        key.push_back(',');
        key.append(network_id);
        auto it = table.lower_bound(key);
        KeyFound which = KeyFound::kNetworkKey;
        if (it == table.end() || it->first != key) {
            which = KeyFound::kPlainKey;
            it = PlainKeyBefore(table, it, key, tag_length);
            if (it == table.end()) return nullptr;
        }
        if (found != nullptr) *found = which;
        return &it->second;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Slot 1 goes to the slot-2 table only on devices with an odm or product marker. Tested at every
// call, both markers, so a marker that appears or vanishes takes effect at once. The marker test
// is the library's own, not the exported isUseOdmProduct(), which another library could interpose.
bool UsesSlot2Table(int slot) { return slot == 1 && loader::TestConfMarkers().any(); }

}  // namespace ovel::store

namespace {

using ovel::store::FindValue;
using ovel::store::NetworkId;
using ovel::store::NetworkIdCopy;
using ovel::store::UsesSlot2Table;

// Returned by getString() without a default when nothing is found; not table storage.
char empty_text[] = "";

// Exactly these two texts count as enabled: "True" or "true " do not.
bool IsEnabledText(const std::string& value) { return value == "true" || value == "TRUE"; }

// Each query copies its network id once: another thread may rewrite the id meanwhile.
bool EnableStatus(OvelFeatureTable& table, NetworkId id, const char* tag, bool def) {
    const std::string* value = FindValue(table, NetworkIdCopy(id).c_str(), tag);
    return (value != nullptr && IsEnabledText(*value)) || def;
}

char* String(OvelFeatureTable& table, NetworkId id, const char* tag, char* def) {
    const std::string* value = FindValue(table, NetworkIdCopy(id).c_str(), tag);
    return value != nullptr ? const_cast<char*>(value->c_str()) : def;
}

// atoi's rules, on purpose: "" and "abc" give 0, not the fallback.
int Integer(OvelFeatureTable& table, NetworkId id, const char* tag, int def) {
    const std::string* value = FindValue(table, NetworkIdCopy(id).c_str(), tag);
    return value != nullptr ? std::atoi(value->c_str()) : def;
}

}  // namespace

bool OvelNativeFeature::getEnableStatus(const char* tag) {
    return EnableStatus(slot1Table, NetworkId::kSlot1, tag, false);
}

bool OvelNativeFeature::getEnableStatus(const char* tag, bool def) {
    return EnableStatus(slot1Table, NetworkId::kSlot1, tag, def);
}

bool OvelNativeFeature::getEnableStatus(int slot, const char* tag) {
    if (!UsesSlot2Table(slot)) return getEnableStatus(tag);
    return EnableStatus(slot2Table, NetworkId::kSlot2, tag, false);
}

bool OvelNativeFeature::getEnableStatus(int slot, const char* tag, bool def) {
    if (!UsesSlot2Table(slot)) return getEnableStatus(tag, def);
    return EnableStatus(slot2Table, NetworkId::kSlot2, tag, def);
}

char* OvelNativeFeature::getString(const char* tag) {
    return String(slot1Table, NetworkId::kSlot1, tag, empty_text);
}

char* OvelNativeFeature::getString(const char* tag, char* def) {
    return String(slot1Table, NetworkId::kSlot1, tag, def);
}

char* OvelNativeFeature::getString(int slot, const char* tag) {
    if (!UsesSlot2Table(slot)) return getString(tag);
    return String(slot2Table, NetworkId::kSlot2, tag, empty_text);
}

char* OvelNativeFeature::getString(int slot, const char* tag, char* def) {
    if (!UsesSlot2Table(slot)) return getString(tag, def);
    return String(slot2Table, NetworkId::kSlot2, tag, def);
}

int OvelNativeFeature::getInteger(const char* tag) {
    return Integer(slot1Table, NetworkId::kSlot1, tag, -1);
}

int OvelNativeFeature::getInteger(const char* tag, int def) {
    return Integer(slot1Table, NetworkId::kSlot1, tag, def);
}

int OvelNativeFeature::getInteger(int slot, const char* tag) {
    if (!UsesSlot2Table(slot)) return getInteger(tag);
    return Integer(slot2Table, NetworkId::kSlot2, tag, -1);
}

int OvelNativeFeature::getInteger(int slot, const char* tag, int def) {
    if (!UsesSlot2Table(slot)) return getInteger(tag, def);
    return Integer(slot2Table, NetworkId::kSlot2, tag, def);
}
