// The host's stand-in for the device's system property service: properties in process memory,
// seeded once from the file named by OVEL_PROPERTY_FILE. property_get() and property_set() in
// OvelHostPlatform.h are its public face; the library reads it directly through GetProperty(),
// so that a property_get() of another library in the process cannot stand in for it.
#ifndef OVEL_PLATFORM_HOST_PROPERTIES_H
#define OVEL_PLATFORM_HOST_PROPERTIES_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/published_text.h"
#include "platform/platform.h"

namespace ovel::platform {

// Reads take no lock, write nothing shared and never wait, so that threads querying the library at
// once do not wait for each other (on a device, property reads are lock-free too). Writers take
// one lock, shared by every store: a child forked while a thread of its parent wrote takes it over
// and finds the value as it was before that write. A property, once set, keeps its slot for the
// life of the store: unsetting it empties its value, as on the device, where a property cannot be
// deleted either.
class PropertyStore {
  public:
    // More keys than this cannot be set; a device has a few thousand properties at most. Twice as
    // many slots keeps every probe run short and always ending at an empty slot.
    static constexpr size_t kMaxProperties = 4096;

    // Empty; Seed() fills it. Throws std::bad_alloc when its index cannot be mapped.
    PropertyStore();
    ~PropertyStore();
    PropertyStore(const PropertyStore&) = delete;
    PropertyStore& operator=(const PropertyStore&) = delete;

    // Copies the value of `key`, or `default_value` (cut to fit) when it is unset, into `value`
    // (kPropertyValueSize bytes) with its terminator; returns the length copied.
    size_t Get(std::string_view key, char* value, const char* default_value) const;
    // Sets `key`; an empty value unsets it. false, with nothing changed, when the key is empty,
    // the value longer than kPropertyValueSize - 1 bytes, or the store full.
    bool Set(std::string_view key, std::string_view value);

    // Sets the properties of the file named by OVEL_PROPERTY_FILE, if any.
    void Seed();
    // Forgets every property, for tests that need a clean set. Unlike unsetting, this frees the
    // slots, so no other thread may use the store meanwhile.
    void Clear();

    // Raised after every change (a set, the seed, Clear()), with release order. 64 bits, so that
    // it never comes back to a value a reader saw: 2^32 changes take a minute.
    uint64_t Serial() const { return serial_.load(std::memory_order_acquire); }
    // For tests: raises the serial as `changes` changes would, without making them.
    void SkipChangesForTesting(uint64_t changes) {
        serial_.fetch_add(changes, std::memory_order_release);
    }

    // Where `key` starts its probe run; tests use it to find keys that collide.
    static size_t Hash(std::string_view key);
    static constexpr size_t kIndexSize = 2 * kMaxProperties;

  private:
    struct Property {
        explicit Property(std::string_view name) : key(name) {}
        const std::string key;
        base::PublishedText<kPropertyValueSize> value;
    };

    // Set() and Seed() for a caller that holds the writers' lock.
    bool SetLocked(std::string_view key, std::string_view value);
    void SeedLocked();
    friend PropertyStore& HostPropertyStore();

    // The slot of `key`'s property, or of the empty slot where it would go. Under the writers'
    // lock: without the lock, another key may fill that empty slot at any moment.
    size_t Probe(std::string_view key) const;
    // `key`'s property, or null; without a lock.
    const Property* Find(std::string_view key) const;

    // In pages of its own, zero until written: only the pages that hold a property count
    // against the process, not the whole index, as a zero-filled heap block would.
    std::atomic<Property*>* const index_;
    size_t count_ = 0;  // under the writers' lock
    std::atomic<uint64_t> serial_{0};
};

// The process's store: built on first use, never destroyed, so that properties work during static
// initialisation and at exit alike. Built, seeded and published under the writers' lock, so that
// no child is forked with a store half seeded and already in use. Throws std::bad_alloc when it
// cannot be built.
PropertyStore& HostPropertyStore();

}  // namespace ovel::platform

#endif  // OVEL_PLATFORM_HOST_PROPERTIES_H
