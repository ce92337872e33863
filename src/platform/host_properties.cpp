// In-process stand-in for the device's system property service.
#include "platform/host_properties.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "OvelHostPlatform.h"
#include "base/fork_safe_mutex.h"
#include "base/no_cancellation.h"
#include "platform/property_file.h"

// The leak checker looks for pointers to heap blocks in the heap, the stacks and the globals, not
// in mappings of the program's own: the index is shown to it.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define OVEL_LEAK_CHECKED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define OVEL_LEAK_CHECKED 1
#endif
#ifdef OVEL_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#define OVEL_SHOW_ROOTS(address, size) __lsan_register_root_region(address, size)
#define OVEL_HIDE_ROOTS(address, size) __lsan_unregister_root_region(address, size)
#else
#define OVEL_SHOW_ROOTS(address, size) ((void)(address), (void)(size))
#define OVEL_HIDE_ROOTS(address, size) ((void)(address), (void)(size))
#endif

namespace ovel::platform {
namespace {

static_assert(kPropertyValueSize == OVEL_PROPERTY_VALUE_MAX);
static_assert((PropertyStore::kMaxProperties & (PropertyStore::kMaxProperties - 1)) == 0,
              "the index is probed with a mask");

constexpr size_t kMaxValueLength = kPropertyValueSize - 1;

std::atomic<PropertyStore*> published_store{nullptr};

// At most kMaxValueLength bytes of `source` and a terminator into `value`; the length copied.
size_t CopyTruncated(const char* source, size_t length, char* value) {
    if (length > kMaxValueLength) length = kMaxValueLength;
    std::memcpy(value, source, length);
    value[length] = '\0';
    return length;
}

// One for every store, taken by each write and across building, seeding and publishing the
// process's store. A child forked while a thread of its parent held it takes it over: a value that
// thread was rewriting reads as it was before (PublishedText), a property it was adding is not in
// the index yet, and a store it was building is not published, so the child builds its own.
base::ForkSafeMutex writers;

template <typename Property>
std::atomic<Property*>* MapIndex() {
    static_assert(std::is_trivially_default_constructible_v<std::atomic<void*>>);
    constexpr size_t kBytes = sizeof(std::atomic<void*>) * PropertyStore::kIndexSize;
    void* pages = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) throw std::bad_alloc();
    OVEL_SHOW_ROOTS(pages, kBytes);
    // Zero bytes are a null pointer in each slot.
    return static_cast<std::atomic<Property*>*>(pages);
}

}  // namespace

PropertyStore::PropertyStore() : index_(MapIndex<Property>()) {}

PropertyStore::~PropertyStore() {
    Clear();
    OVEL_HIDE_ROOTS(index_, sizeof(index_[0]) * kIndexSize);
    munmap(index_, sizeof(index_[0]) * kIndexSize);
}

void PropertyStore::Clear() {
    base::ForkSafeLock lock(writers);
    for (size_t slot = 0; slot < kIndexSize; ++slot) delete index_[slot].exchange(nullptr);
    count_ = 0;
    serial_.fetch_add(1, std::memory_order_release);
}

size_t PropertyStore::Hash(std::string_view key) {
    uint64_t hash = 14695981039346656037u;  // FNV-1a
    for (const char c : key) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211u;
    return static_cast<size_t>(hash);
}

size_t PropertyStore::Probe(std::string_view key) const {
    for (size_t slot = Hash(key) & (kIndexSize - 1);; slot = (slot + 1) & (kIndexSize - 1)) {
        const Property* property = index_[slot].load(std::memory_order_acquire);
        if (property == nullptr || property->key == key) return slot;
    }
}

const PropertyStore::Property* PropertyStore::Find(std::string_view key) const {
    for (size_t slot = Hash(key) & (kIndexSize - 1);; slot = (slot + 1) & (kIndexSize - 1)) {
        const Property* property = index_[slot].load(std::memory_order_acquire);
        if (property == nullptr || property->key == key) return property;
    }
}

size_t PropertyStore::Get(std::string_view key, char* value, const char* default_value) const {
    const Property* property = Find(key);
    if (property != nullptr) {
        const size_t length = property->value.Read(value);
        if (length > 0) return length;
    }
    // Empty means unset: a property cannot be deleted on the device either, only emptied.
    if (default_value == nullptr) default_value = "";
    return CopyTruncated(default_value, std::strlen(default_value), value);
}

bool PropertyStore::Set(std::string_view key, std::string_view value) {
    base::ForkSafeLock lock(writers);
    return SetLocked(key, value);
}

bool PropertyStore::SetLocked(std::string_view key, std::string_view value) {
    if (key.empty() || value.size() > kMaxValueLength) return false;
    const size_t slot = Probe(key);
    Property* property = index_[slot].load(std::memory_order_relaxed);
    if (property == nullptr) {
        if (value.empty()) return true;  // unsetting what was never set
        if (count_ == kMaxProperties) return false;
        property = new Property(key);
        // Filled before it is published: no reader ever sees a new key without its value. Counted
        // first, so that a child forked in between counts one property too many, not too few.
        property->value.Write(value.data(), value.size());
        ++count_;
        index_[slot].store(property, std::memory_order_release);
    } else {
        property->value.Write(value.data(), value.size());
    }
    serial_.fetch_add(1, std::memory_order_release);
    return true;
}

// The file's lines that do not fit either form, or hold a value no property can, are skipped,
// never fatal: one bad line must not hide the rest of the device's properties. The library writes
// no log, so nothing is reported; `ovelfeature` reports them with the same parser.
void PropertyStore::Seed() {
    const base::NoCancellation no_cancellation;
    base::ForkSafeLock lock(writers);
    SeedLocked();
}

void PropertyStore::SeedLocked() {
    const char* file_name = std::getenv("OVEL_PROPERTY_FILE");
    if (file_name == nullptr || *file_name == '\0') return;
    class Seeder : public PropertyFileVisitor {
      public:
        explicit Seeder(PropertyStore& store) : store_(store) {}
        void Property(std::string_view key, std::string_view value) override {
            try {
                store_.SetLocked(key, value);
            } catch (const std::bad_alloc&) {  // that one property stays unset
            }
        }

      private:
        PropertyStore& store_;
    } seeder(*this);
    (void)ReadPropertyFile(file_name, seeder);
}

PropertyStore& HostPropertyStore() {
    PropertyStore* store = published_store.load(std::memory_order_acquire);
    if (store != nullptr) return *store;
    const base::NoCancellation no_cancellation;
    base::ForkSafeLock lock(writers);
    store = published_store.load(std::memory_order_acquire);
    if (store != nullptr) return *store;  // another thread built it meanwhile
    store = new PropertyStore;
    store->SeedLocked();
    published_store.store(store, std::memory_order_release);
    return *store;
}

int GetProperty(const char* key, char (&value)[kPropertyValueSize], const char* default_value) {
    try {
        return static_cast<int>(HostPropertyStore().Get(key, value, default_value));
    } catch (const std::bad_alloc&) {  // no memory for the first use of the store
        return static_cast<int>(CopyTruncated(default_value, std::strlen(default_value), value));
    }
}

bool PropertySerial(uint64_t* serial) {
    try {
        *serial = HostPropertyStore().Serial();
        return true;
    } catch (const std::bad_alloc&) {  // no memory for the first use of the store
        return false;
    }
}

int SetProperty(const char* key, const char* value) { return property_set(key, value); }

}  // namespace ovel::platform

extern "C" int property_get(const char* key, char* value, const char* default_value) {
    if (value == nullptr) return 0;
    try {
        return static_cast<int>(ovel::platform::HostPropertyStore().Get(key != nullptr ? key : "",
                                                                        value, default_value));
    } catch (const std::bad_alloc&) {  // no memory for the first use of the store
        value[0] = '\0';
        return 0;
    }
}

extern "C" int property_set(const char* key, const char* value) {
    if (key == nullptr) return -1;
    try {
        return ovel::platform::HostPropertyStore().Set(key, value != nullptr ? value : "") ? 0 : -1;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}
