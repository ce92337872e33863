// The twelve typed queries: the network's own entry first, then the plain one.
#include "store/queries.h"

#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "OvelNativeFeature.h"
#include "loader/config_markers.h"
#include "process/thread_key_buffer.h"
#include "store/ask.h"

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
// else "tag"; null when neither exists. The key is formed even for an empty id ("tag,").
const std::string* FindValue(OvelFeatureTable& table, std::string_view network_id, const char* tag,
                             KeyFound* found) noexcept {
    if (found != nullptr) *found = KeyFound::kNone;
    if (tag == nullptr) return nullptr;
    try {
        std::string spare;  // only when the thread's own buffer cannot be had
        std::string* buffer = process::ThreadKeyBuffer();
        std::string& key = buffer != nullptr ? *buffer : spare;
        // Room for the longest id a property holds, so that once a tag was asked the buffer never
        // grows when the id does: a child of _Fork() may query only without allocating.
        const size_t tag_length = std::strlen(tag);
        const size_t longest = tag_length + 1 + OVEL_PROPERTY_VALUE_MAX;
        if (key.capacity() < longest) key.reserve(longest);  // the call only when it grows
        // Within the capacity, resize() cannot allocate; the bytes are then written in place.
        key.resize(tag_length + 1 + network_id.size());
        char* out = key.data();
        std::memcpy(out, tag, tag_length);
        out[tag_length] = ',';
        std::memcpy(out + tag_length + 1, network_id.data(), network_id.size());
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

// Slot 1 goes to the slot-2 table only on devices with a "/conf" variant marker. Tested at every
// call, every such marker, so a marker that appears or vanishes takes effect at once. The marker
// test is the library's own, not the exported isUseOdmProduct(), which another library could
// interpose.
bool UsesSlot2Table(int slot) { return slot == 1 && loader::ConfVariantMarked(); }

}  // namespace ovel::store

namespace {

using ovel::store::Ask;
using ovel::store::EnableStatusAnswer;
using ovel::store::IntegerAnswer;
using ovel::store::kNoSlot;
using ovel::store::StringAnswer;

template <typename Answer>
typename Answer::Type Ask(OvelNativeFeature& store, int slot, const char* tag) {
    return Ask<Answer>(store, slot, tag, Answer::Fallback());
}

}  // namespace

bool OvelNativeFeature::getEnableStatus(const char* tag) {
    return Ask<EnableStatusAnswer>(*this, kNoSlot, tag);
}
bool OvelNativeFeature::getEnableStatus(const char* tag, bool def) {
    return Ask<EnableStatusAnswer>(*this, kNoSlot, tag, def);
}
bool OvelNativeFeature::getEnableStatus(int slot, const char* tag) {
    return Ask<EnableStatusAnswer>(*this, slot, tag);
}
bool OvelNativeFeature::getEnableStatus(int slot, const char* tag, bool def) {
    return Ask<EnableStatusAnswer>(*this, slot, tag, def);
}

char* OvelNativeFeature::getString(const char* tag) {
    return Ask<StringAnswer>(*this, kNoSlot, tag);
}
char* OvelNativeFeature::getString(const char* tag, char* def) {
    return Ask<StringAnswer>(*this, kNoSlot, tag, def);
}
char* OvelNativeFeature::getString(int slot, const char* tag) {
    return Ask<StringAnswer>(*this, slot, tag);
}
char* OvelNativeFeature::getString(int slot, const char* tag, char* def) {
    return Ask<StringAnswer>(*this, slot, tag, def);
}

int OvelNativeFeature::getInteger(const char* tag) {
    return Ask<IntegerAnswer>(*this, kNoSlot, tag);
}
int OvelNativeFeature::getInteger(const char* tag, int def) {
    return Ask<IntegerAnswer>(*this, kNoSlot, tag, def);
}
int OvelNativeFeature::getInteger(int slot, const char* tag) {
    return Ask<IntegerAnswer>(*this, slot, tag);
}
int OvelNativeFeature::getInteger(int slot, const char* tag, int def) {
    return Ask<IntegerAnswer>(*this, slot, tag, def);
}
