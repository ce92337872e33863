#include "store/network_ids.h"

#include <cstring>
#include <mutex>

#include "OvelNativeFeature.h"
#include "base/fork_safe_mutex.h"
#include "base/published_text.h"
#include "store/store_properties.h"

char sNwNmID[OVEL_PROPERTY_VALUE_MAX];
char sNwNmID2[OVEL_PROPERTY_VALUE_MAX];

namespace ovel::store {
namespace {

static_assert(sizeof(sNwNmID) == platform::kPropertyValueSize);
static_assert(sizeof(sNwNmID2) == platform::kPropertyValueSize);

struct IdSlot {
    const char* property;
    char* mirror;
};

constexpr IdSlot kSlots[] = {{kNetworkIdProperty, sNwNmID}, {kNetworkId2Property, sNwNmID2}};

// Constant-initialised, like everything here: loading the library runs no code.
base::PublishedText<platform::kPropertyValueSize> published[2];
// Held while an id is published. A child forked meanwhile takes it over and rewrites both
// mirrors, which the holder may have left half written.
base::ForkSafeMutex writers;

const IdSlot& SlotOf(NetworkId id) { return kSlots[static_cast<int>(id)]; }
base::PublishedText<platform::kPropertyValueSize>& PublishedOf(NetworkId id) {
    return published[static_cast<int>(id)];
}

// The mirror's bytes are stored and loaded atomically: callers may read it while it is rewritten
// (a copy they make then may be torn; the queries never read it).
void StoreMirror(char* mirror, const char* text) {
    for (size_t i = 0;; ++i) {
        __atomic_store_n(&mirror[i], text[i], __ATOMIC_RELAXED);
        if (text[i] == '\0') return;
    }
}

bool MirrorHolds(const char* mirror, const char* text) {
    for (size_t i = 0;; ++i) {
        const char c = __atomic_load_n(&mirror[i], __ATOMIC_RELAXED);
        if (c != text[i]) return false;
        if (c == '\0') return true;
    }
}

// false when another thread is publishing: a later refresh catches up.
bool Publish(NetworkId id) {
    base::ForkSafeLock lock(writers, std::try_to_lock);
    if (!lock.owns()) return false;
    if (lock.inherited()) {
        for (const NetworkId each : {NetworkId::kSlot1, NetworkId::kSlot2}) {
            NetworkIdText text;
            PublishedOf(each).Read(text);
            StoreMirror(SlotOf(each).mirror, text);
        }
    }
    // Read under the lock: a thread that read the property earlier must not put back a value
    // that another thread has already replaced.
    const IdSlot& slot = SlotOf(id);
    NetworkIdText value;
    const int length = platform::GetProperty(slot.property, value, "");
    NetworkIdText current;
    PublishedOf(id).Read(current);
    if (std::strcmp(current, value) != 0) PublishedOf(id).Write(value, static_cast<size_t>(length));
    StoreMirror(slot.mirror, value);
    return true;
}

}  // namespace

bool RefreshNetworkId(NetworkId id, NetworkIdText& value) {
    platform::GetProperty(SlotOf(id).property, value, "");
    // Unchanged, the usual case: nothing written, so that query threads share the cache lines.
    return MirrorHolds(SlotOf(id).mirror, value) || Publish(id);
}

void CopyNetworkId(NetworkId id, NetworkIdText& text) { PublishedOf(id).Read(text); }

bool NetworkIdLeftHalfPublished() { return writers.HeldByAnAncestor(); }

}  // namespace ovel::store

int getNwNmID() {
    ovel::store::NetworkIdText value;
    ovel::store::RefreshNetworkId(ovel::store::NetworkId::kSlot1, value);
    return static_cast<int>(std::strlen(value));
}

int getNwNmID2() {
    ovel::store::NetworkIdText value;
    ovel::store::RefreshNetworkId(ovel::store::NetworkId::kSlot2, value);
    return static_cast<int>(std::strlen(value));
}
