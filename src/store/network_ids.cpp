#include "store/network_ids.h"

#include <atomic>
#include <cstdint>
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
// Raised after every publication that changed an id, so that what was read before it is known
// to be older.
std::atomic<uint32_t> publications{0};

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

// Left to another thread that is publishing: a later refresh catches up.
void Publish(NetworkId id) {
    base::ForkSafeLock lock(writers, std::try_to_lock);
    if (!lock.owns()) return;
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
    if (publication_pause_for_testing != nullptr) publication_pause_for_testing();
    if (!NetworkIdPublished(id, value)) {
        PublishedOf(id).Write(value, static_cast<size_t>(length));
        publications.fetch_add(1, std::memory_order_release);
    }
    StoreMirror(slot.mirror, value);
}

}  // namespace

void (*publication_pause_for_testing)() = nullptr;

void RefreshNetworkId(NetworkId id, NetworkIdText& value) {
    platform::GetProperty(SlotOf(id).property, value, "");
    // Unchanged, the usual case: nothing written, so that query threads share the cache lines.
    // The mirror is compared too, so that one a caller wrote over is put right.
    if (!NetworkIdPublished(id, value) || !MirrorHolds(SlotOf(id).mirror, value)) Publish(id);
}

bool NetworkIdPublished(NetworkId id, const char* value) {
    NetworkIdText current;
    PublishedOf(id).Read(current);
    return std::strcmp(current, value) == 0;
}

uint32_t NetworkIdPublications() { return publications.load(std::memory_order_acquire); }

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
