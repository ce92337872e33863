#include "process/network_ids.h"

#include <cstdint>
#include <cstring>
#include <mutex>

#include "OvelNativeFeature.h"
#include "base/fork_safe_mutex.h"
#include "base/published_text.h"
#include "store/store_properties.h"

// Aligned for the words the mirrors are kept and compared in (PublishedText::StoreCopy()).
alignas(uintptr_t) char sNwNmID[OVEL_PROPERTY_VALUE_MAX];
alignas(uintptr_t) char sNwNmID2[OVEL_PROPERTY_VALUE_MAX];

namespace ovel::process {
namespace {

using store::kNetworkId2Property;
using store::kNetworkIdProperty;
using store::kPartnerIdProperty;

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

// The three properties as last read, published together with what they were read at: the
// property serial + 1 when the serial was the same before and after the read, so that they are
// the properties' values for as long as the serial stays that; 0 when it was not, when no serial
// can be had, or when only one id was published (getNwNmID()). Texts and tag are written and read
// together: a thread that publishes values superseded meanwhile also publishes the older serial
// they were read at, which no query takes for the current one.
//
// Constant-initialised, like everything here: loading the library runs no code. All zero: ""
// as the mirrors have them, and tagged 0, so that the first read is made afresh.
using PublishedProperties = base::PublishedText<platform::kPropertyValueSize, kProperties>;
PublishedProperties published;
// Held while the properties are published. A child forked meanwhile takes it over; the published
// texts are never torn, and the child rewrites both mirrors, which the holder may have left half
// written.
base::ForkSafeMutex writers;

constexpr uint64_t kNotReusable = 0;
uint64_t SteadyTag(uint64_t serial) { return serial + 1; }

// Reads the three properties; returns their tag.
uint64_t ReadAfresh(StoreProperties& read) {
    uint64_t serial = 0;
    const bool has_serial = platform::PropertySerial(&serial);
    for (int i = 0; i < kProperties; ++i) {
        platform::GetProperty(kSlots[i].key, read.texts[i], kSlots[i].default_value);
    }
    uint64_t after = 0;
    const bool steady = has_serial && platform::PropertySerial(&after) && after == serial;
    return steady ? SteadyTag(serial) : kNotReusable;
}

// The mirrors are kept as PublishedText::StoreCopy() keeps a text: callers may read them while
// they are rewritten (a copy they make then may be torn; the queries never read them).
void StoreMirror(char* mirror, const char* text) { PublishedProperties::StoreCopy(mirror, text); }

bool MirrorHolds(const char* mirror, const char* text) {
    return PublishedProperties::CopyHolds(mirror, text);
}

bool MirrorsHold(const StoreProperties& properties) {
    return MirrorHolds(sNwNmID, properties.texts[0]) && MirrorHolds(sNwNmID2, properties.texts[1]);
}

bool SameTexts(const StoreProperties& a, const StoreProperties& b) {
    for (int i = 0; i < kProperties; ++i) {
        if (std::strcmp(a.texts[i], b.texts[i]) != 0) return false;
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
[[gnu::noinline]] void Publish(unsigned which) {
    base::ForkSafeLock lock(writers, std::try_to_lock);
    if (!lock.owns()) return;
    StoreProperties current;
    uint64_t current_tag = kNotReusable;
    published.ReadAll(current.texts, &current_tag);
    if (lock.inherited()) {
        StoreMirror(sNwNmID, current.texts[0]);
        StoreMirror(sNwNmID2, current.texts[1]);
    }
    constexpr int kRounds = 3;
    for (int round = 0; round < kRounds; ++round) {
        StoreProperties now;
        const uint64_t read_at = ReadAfresh(now);
        if (publication_pause_for_testing != nullptr) {
            publication_pause_for_testing(PublicationStep::kRead);
        }
        // What is not published now stays as it was, and is then not known to be current.
        for (int i = 0; i < kProperties; ++i) {
            if ((which & 1u << i) == 0)
                std::memcpy(now.texts[i], current.texts[i], sizeof(now.texts[i]));
        }
        const uint64_t tag = which == kAllProperties ? read_at : kNotReusable;
        if (tag != current_tag || !SameTexts(now, current)) {
            const char* const texts[kProperties] = {now.texts[0], now.texts[1], now.texts[2]};
            published.WriteAll(texts, tag);
            current = now;
            current_tag = tag;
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
        if (read_at == kNotReusable || !platform::PropertySerial(&serial) ||
            SteadyTag(serial) == read_at) {
            return;
        }
    }
}

}  // namespace

void (*publication_pause_for_testing)(PublicationStep) = nullptr;

bool StoreProperties::SetupComplete() const {
    return std::memcmp(texts[kPartnerId], kPartnerIdDone, sizeof(kPartnerIdDone)) == 0;
}

namespace {

// The properties read afresh, as when they changed since they were published (`seen`, `tag`).
// Kept out of the call that takes them as published, which stays small.
[[gnu::noinline]] void ReadChangedProperties(StoreProperties& properties, uint64_t tag) {
    const StoreProperties seen = properties;
    const uint64_t read_tag = ReadAfresh(properties);
    for (int i = 0; i < kProperties; ++i) properties.lengths[i] = std::strlen(properties.texts[i]);
    if (read_tag != tag || !SameTexts(properties, seen) || !MirrorsHold(properties)) {
        Publish(kAllProperties);
    }
}

}  // namespace

void ReadStoreProperties(StoreProperties& properties) {
    uint64_t serial = 0;
    const bool has_serial = platform::PropertySerial(&serial);
    uint64_t tag = kNotReusable;
    // The mirrors compared in the same pass as the copy.
    constexpr const char* kMirrors[kProperties] = {sNwNmID, sNwNmID2, nullptr};
    bool mirrored[kProperties];
    published.ReadAll(properties.texts, &tag, kMirrors, mirrored, &properties.lengths);
    // Read at this very serial: no property has changed since, so they are the properties as
    // they are now. The mirrors are put right all the same, as every getInstance() rewrites them:
    // a caller may have written over one, or a writer of the process this one was forked from
    // left it half written.
    if (has_serial && tag == SteadyTag(serial)) {
        if (!mirrored[0] || !mirrored[1]) Publish(kAllProperties);
        return;
    }
    ReadChangedProperties(properties, tag);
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

size_t CopyNetworkId(NetworkId id, NetworkIdText& text) {
    return published.ReadOne(static_cast<size_t>(id), text);
}

}  // namespace ovel::process
