#include "store/network_ids.h"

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

constexpr char kPartnerIdDone[] = "done";

struct PropertySlot {
    const char* key;
    const char* default_value;
    char* mirror;  // null for the partner-id setup, which has none
};

// The ids at the indexes of NetworkId, then the partner-id setup.
constexpr int kPartnerId = 2;
constexpr int kProperties = 3;
constexpr PropertySlot kSlots[kProperties] = {
    {kNetworkIdProperty, "", sNwNmID},
    {kNetworkId2Property, "", sNwNmID2},
    {kPartnerIdProperty, "null", nullptr},
};

using PropertyText = char[platform::kPropertyValueSize];

// Each property as last read, tagged with what it was read at: the property serial + 1 when the
// serial was the same before and after the read, so that the text is the property's value for
// as long as the serial stays that; 0 when it was not, or when no serial can be had. Text and tag
// are published and read together: a thread that publishes a value superseded meanwhile also
// publishes the older serial it was read at, which no query takes for the current one.
//
// Constant-initialised, like everything here: loading the library runs no code. All zero: ""
// as the mirrors have them, and tagged 0, so that the first read is made afresh.
base::PublishedText<platform::kPropertyValueSize> published[kProperties];
// Held while the properties are published. A child forked meanwhile takes it over; the published
// texts are never torn, and the child rewrites both mirrors, which the holder may have left half
// written.
base::ForkSafeMutex writers;

// The three properties with their tag (see `published`).
struct PropertiesRead {
    PropertyText texts[kProperties];
    uint64_t tags[kProperties];
};

uint64_t SteadyTag(uint64_t serial) { return serial + 1; }

void ReadAfresh(PropertiesRead& read) {
    uint64_t serial = 0;
    const bool has_serial = platform::PropertySerial(&serial);
    for (int i = 0; i < kProperties; ++i) {
        platform::GetProperty(kSlots[i].key, read.texts[i], kSlots[i].default_value);
    }
    uint64_t after = 0;
    const bool steady = has_serial && platform::PropertySerial(&after) && after == serial;
    for (uint64_t& tag : read.tags) tag = steady ? SteadyTag(serial) : 0;
}

void ReadPublished(PropertiesRead& read) {
    for (int i = 0; i < kProperties; ++i) published[i].Read(read.texts[i], &read.tags[i]);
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

// true when `read` is what is published and mirrored.
bool IsPublished(const PropertiesRead& read, const PropertiesRead& published_now) {
    for (int i = 0; i < kProperties; ++i) {
        if (read.tags[i] != published_now.tags[i] ||
            std::strcmp(read.texts[i], published_now.texts[i]) != 0) {
            return false;
        }
        if (kSlots[i].mirror != nullptr && !MirrorHolds(kSlots[i].mirror, read.texts[i])) {
            return false;
        }
    }
    return true;
}

// Which properties a publication writes: getNwNmID() and getNwNmID2() publish their own id only,
// and leave the other's mirror alone.
constexpr unsigned kAllProperties = (1u << kProperties) - 1;
unsigned OnlyThe(NetworkId id) { return 1u << static_cast<int>(id); }

// Publishes the properties of `which` as they are now and rewrites their mirrors. Read under the
// lock: a thread that read them earlier must not put back values that another thread has already
// replaced. Left to another thread that is publishing: a later read catches up.
//
// A publisher preempted between its read and its write publishes values that may have been
// superseded meanwhile (tagged with the serial they were read at), while the threads that read
// the newer ones could not publish them. So it reads again when the serial moved on since its
// read: what it leaves published is the properties as they were when it finished, unless they
// keep changing (a few rounds at most; the next read then catches up).
void Publish(unsigned which) {
    base::ForkSafeLock lock(writers, std::try_to_lock);
    if (!lock.owns()) return;
    if (lock.inherited()) {
        for (const PropertySlot& slot : kSlots) {
            if (slot.mirror == nullptr) continue;
            PropertyText text;
            published[&slot - kSlots].Read(text);
            StoreMirror(slot.mirror, text);
        }
    }
    constexpr int kRounds = 3;
    for (int round = 0; round < kRounds; ++round) {
        PropertiesRead now;
        ReadAfresh(now);
        if (publication_pause_for_testing != nullptr) {
            publication_pause_for_testing(PublicationStep::kRead);
        }
        for (int i = 0; i < kProperties; ++i) {
            if ((which & 1u << i) == 0) continue;
            PropertyText text;
            uint64_t tag = 0;
            published[i].Read(text, &tag);
            if (tag != now.tags[i] || std::strcmp(text, now.texts[i]) != 0) {
                published[i].Write(now.texts[i], std::strlen(now.texts[i]), now.tags[i]);
            }
        }
        if (publication_pause_for_testing != nullptr) {
            publication_pause_for_testing(PublicationStep::kWritten);
        }
        for (int i = 0; i < kProperties; ++i) {
            if ((which & 1u << i) != 0 && kSlots[i].mirror != nullptr) {
                StoreMirror(kSlots[i].mirror, now.texts[i]);
            }
        }
        uint64_t serial = 0;
        if (now.tags[0] == 0 || !platform::PropertySerial(&serial) ||
            SteadyTag(serial) == now.tags[0]) {
            return;
        }
    }
}

void Answer(const PropertiesRead& read, StoreProperties& properties) {
    std::memcpy(properties.ids, read.texts, sizeof(properties.ids));
    properties.setup_complete = std::strcmp(read.texts[kPartnerId], kPartnerIdDone) == 0;
}

}  // namespace

void (*publication_pause_for_testing)(PublicationStep) = nullptr;

void ReadStoreProperties(StoreProperties& properties) {
    uint64_t serial = 0;
    const bool has_serial = platform::PropertySerial(&serial);
    PropertiesRead seen;
    ReadPublished(seen);
    // Each read at this very serial: no property has changed since, so they are the properties
    // as they are now.
    bool current = has_serial && !writers.HeldByAnAncestor();
    for (const uint64_t tag : seen.tags) current = current && tag == SteadyTag(serial);
    if (current) {
        Answer(seen, properties);
        return;
    }
    PropertiesRead read;
    ReadAfresh(read);
    if (!IsPublished(read, seen)) Publish(kAllProperties);
    Answer(read, properties);
}

void RefreshNetworkId(NetworkId id, NetworkIdText& value) {
    const PropertySlot& slot = kSlots[static_cast<int>(id)];
    platform::GetProperty(slot.key, value, slot.default_value);
    NetworkIdText current;
    CopyNetworkId(id, current);
    // Unchanged, the usual case: nothing written, so that query threads share the cache lines.
    // The mirror is compared too, so that one a caller wrote over is put right.
    if (std::strcmp(current, value) != 0 || !MirrorHolds(slot.mirror, value)) {
        Publish(OnlyThe(id));
    }
}

void CopyNetworkId(NetworkId id, NetworkIdText& text) {
    published[static_cast<int>(id)].Read(text);
}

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
