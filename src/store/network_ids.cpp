#include "store/network_ids.h"

#include <sched.h>

#include <cstring>

#include "OvelNativeFeature.h"
#include "loader/device_properties.h"
#include "platform/fork_safe_mutex.h"
#include "platform/published_text.h"

char sNwNmID[OVEL_PROPERTY_VALUE_MAX];
char sNwNmID2[OVEL_PROPERTY_VALUE_MAX];

namespace ovel::store {
namespace {

static_assert(sizeof(sNwNmID) == platform::kPropertyValueSize);
static_assert(sizeof(sNwNmID2) == platform::kPropertyValueSize);

struct IdSlot {
    const char* property;
    char* text;
};

constexpr IdSlot kSlots[] = {{loader::PropertyKey(loader::PropertyRole::kNetworkId), sNwNmID},
                             {loader::PropertyKey(loader::PropertyRole::kNetworkId2), sNwNmID2}};

// Constant-initialised, like everything here: loading the library runs no code.
platform::TextSequence sequences[2];
platform::ForkSafeMutex writers;

const IdSlot& SlotOf(NetworkId id) { return kSlots[static_cast<int>(id)]; }
platform::TextSequence& SequenceOf(NetworkId id) { return sequences[static_cast<int>(id)]; }

// Rewrites the id with its property's value when they differ, or when a rewrite is under way: one
// that is under way while this thread holds the lock was begun by a thread of the process this
// one was forked from, which this process does not have, and is completed with the value the
// property has now.
int RewriteNetworkId(NetworkId id) {
    const IdSlot& slot = SlotOf(id);
    platform::TextSequence& sequence = SequenceOf(id);
    platform::ForkSafeLock lock(writers);
    // Read under the lock: a thread that read the property earlier must not put back a value
    // that another thread has already replaced.
    char value[platform::kPropertyValueSize];
    const int length = platform::GetProperty(slot.property, value, "");
    if (sequence.RewriteUnderWay() || std::strcmp(slot.text, value) != 0) {
        sequence.Write(slot.text, platform::kPropertyValueSize, value, static_cast<size_t>(length));
    }
    return length;
}

}  // namespace

int RefreshNetworkId(NetworkId id) {
    char value[platform::kPropertyValueSize];
    const int length = platform::GetProperty(SlotOf(id).property, value, "");
    // Unchanged, the usual case: no write, so that query threads share the id's cache line.
    if (std::strcmp(NetworkIdCopy(id).c_str(), value) == 0) return length;
    return RewriteNetworkId(id);
}

NetworkIdCopy::NetworkIdCopy(NetworkId id) {
    SequenceOf(id).Read(SlotOf(id).text, sizeof(text_), text_, [id] {
        // A rewrite is under way. It takes nanoseconds unless its thread was preempted, so let
        // that thread run instead of spinning on; unless this process has no such thread.
        if (writers.HeldInThisProcess()) {
            sched_yield();
        } else {
            RewriteNetworkId(id);
        }
    });
}

}  // namespace ovel::store

int getNwNmID() { return ovel::store::RefreshNetworkId(ovel::store::NetworkId::kSlot1); }

int getNwNmID2() { return ovel::store::RefreshNetworkId(ovel::store::NetworkId::kSlot2); }
