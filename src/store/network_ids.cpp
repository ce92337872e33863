#include "store/network_ids.h"

#include <cstring>
#include <mutex>

#include "OvelNativeFeature.h"
#include "loader/device_properties.h"
#include "platform/fork_guard.h"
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
platform::StaticMutex writers;

const IdSlot& SlotOf(NetworkId id) { return kSlots[static_cast<int>(id)]; }
platform::TextSequence& SequenceOf(NetworkId id) { return sequences[static_cast<int>(id)]; }

// Held across fork(), so that a child never inherits an id whose rewrite another thread had
// begun: its queries would wait for the end of that rewrite for ever.
struct WriterLock {
    static void Lock() { writers.lock(); }
    static void Unlock() { writers.unlock(); }
};

}  // namespace

int RefreshNetworkId(NetworkId id) {
    const IdSlot& slot = SlotOf(id);
    platform::TextSequence& sequence = SequenceOf(id);
    char value[platform::kPropertyValueSize];
    int length = platform::GetProperty(slot.property, value, "");
    // Unchanged, the usual case: no write, so that query threads share the id's cache line.
    if (std::strcmp(NetworkIdCopy(id).c_str(), value) == 0) return length;

    platform::ForkGuard<WriterLock>::Ensure();
    std::lock_guard<platform::StaticMutex> lock(writers);
    // Read again under the lock: a thread that read the property earlier must not put back a
    // value that another thread has already replaced.
    length = platform::GetProperty(slot.property, value, "");
    if (std::strcmp(slot.text, value) != 0) {
        sequence.Write(slot.text, platform::kPropertyValueSize, value, static_cast<size_t>(length));
    }
    return length;
}

NetworkIdCopy::NetworkIdCopy(NetworkId id) {
    SequenceOf(id).Read(SlotOf(id).text, sizeof(text_), text_);
}

}  // namespace ovel::store

int getNwNmID() { return ovel::store::RefreshNetworkId(ovel::store::NetworkId::kSlot1); }

int getNwNmID2() { return ovel::store::RefreshNetworkId(ovel::store::NetworkId::kSlot2); }
