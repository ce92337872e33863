#include "store/network_ids.h"

#include <sched.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

#include "OvelNativeFeature.h"
#include "base/fork_safe_mutex.h"
#include "base/published_text.h"
#include "loader/device_properties.h"
#include "store/shared_store.h"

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
base::TextSequence sequences[2];
base::ForkSafeMutex writers;

const IdSlot& SlotOf(NetworkId id) { return kSlots[static_cast<int>(id)]; }
base::TextSequence& SequenceOf(NetworkId id) { return sequences[static_cast<int>(id)]; }

// What NetworkKeyMayExist() learnt of one table of the shared store for one id. One writer at a
// time rewrites it under a sequence, as the ids are rewritten; a reader that meets a rewrite, or
// a writer that finds another one at it, does not wait but takes "may exist", which costs no more
// than the network key's lookup. So a child forked in the middle of a rewrite answers correctly,
// only without the shortcut.
struct NetworkKeyVerdict {
    std::atomic<uint32_t> sequence{0};
    std::atomic<bool> writing{false};
    std::atomic<unsigned long> generation{0};  // of the shared store, see SharedStoreGeneration()
    std::atomic<size_t> size{0};               // of the table: a caller that adds keys is noticed
    std::atomic<bool> may_exist{true};
    char id[platform::kPropertyValueSize] = {};  // loaded and stored byte by byte, atomically
};

// Constant-initialised: one for each table of the shared store.
NetworkKeyVerdict verdicts[2];

// What a reader finds: the answer for its id, a rewrite under way (or met while reading), or an
// answer for another id, store or size.
enum class VerdictRead { kKnown, kRewriting, kOther };

// As for the ids (base/published_text.h): acquire loads keep the second read of the sequence
// after every field loaded, release stores keep the odd sequence ahead of every field stored.
VerdictRead ReadVerdict(const NetworkKeyVerdict& verdict, unsigned long generation, size_t size,
                        const char* id, bool* may_exist) {
    const uint32_t before = verdict.sequence.load(std::memory_order_acquire);
    if ((before & 1) != 0) return VerdictRead::kRewriting;
    bool same = verdict.generation.load(std::memory_order_acquire) == generation &&
                verdict.size.load(std::memory_order_acquire) == size;
    for (size_t i = 0; same; ++i) {
        if (i == sizeof(verdict.id)) return VerdictRead::kRewriting;  // a copy torn by a rewrite
        const char c = __atomic_load_n(&verdict.id[i], __ATOMIC_ACQUIRE);
        if (c != id[i]) same = false;
        if (c == '\0') break;
    }
    if (same) *may_exist = verdict.may_exist.load(std::memory_order_acquire);
    if (verdict.sequence.load(std::memory_order_relaxed) != before) return VerdictRead::kRewriting;
    return same ? VerdictRead::kKnown : VerdictRead::kOther;
}

void WriteVerdict(NetworkKeyVerdict& verdict, unsigned long generation, size_t size, const char* id,
                  size_t id_length, bool may_exist) {
    if (id_length >= sizeof(verdict.id)) return;  // longer than any id: never asked again
    if (verdict.writing.exchange(true, std::memory_order_acquire)) return;
    const uint32_t before = verdict.sequence.load(std::memory_order_relaxed);
    verdict.sequence.store(before + 1, std::memory_order_relaxed);
    verdict.generation.store(generation, std::memory_order_release);
    verdict.size.store(size, std::memory_order_release);
    for (size_t i = 0; i <= id_length; ++i) {
        __atomic_store_n(&verdict.id[i], i < id_length ? id[i] : '\0', __ATOMIC_RELEASE);
    }
    verdict.may_exist.store(may_exist, std::memory_order_release);
    verdict.sequence.store(before + 2, std::memory_order_release);
    verdict.writing.store(false, std::memory_order_release);
}

// Whether some key is "<anything>,<id>". One pass over the keys, made once per id.
bool AnyKeyEndsWithId(const OvelFeatureTable& table, const char* id, size_t id_length) {
    for (const auto& entry : table) {
        const std::string& key = entry.first;
        if (key.size() > id_length && key[key.size() - id_length - 1] == ',' &&
            std::memcmp(key.data() + key.size() - id_length, id, id_length) == 0) {
            return true;
        }
    }
    return false;
}

// Rewrites the id with its property's value when they differ, or when a rewrite is under way: one
// that is under way while this thread holds the lock was begun by a thread of the process this
// one was forked from, which this process does not have, and is completed with the value the
// property has now.
int RewriteNetworkId(NetworkId id) {
    const IdSlot& slot = SlotOf(id);
    base::TextSequence& sequence = SequenceOf(id);
    base::ForkSafeLock lock(writers);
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

bool NetworkKeyMayExist(const OvelFeatureTable& table, const char* id) noexcept {
    unsigned long generation = 0;
    const OvelNativeFeature* store = SharedStoreGeneration(&generation);
    if (store == nullptr) return true;
    NetworkKeyVerdict* verdict = &table == &store->slot1Table   ? &verdicts[0]
                                 : &table == &store->slot2Table ? &verdicts[1]
                                                                : nullptr;
    if (verdict == nullptr) return true;
    const size_t size = table.size();
    bool may_exist = true;
    switch (ReadVerdict(*verdict, generation, size, id, &may_exist)) {
        case VerdictRead::kKnown:
            return may_exist;
        case VerdictRead::kRewriting:
            // Not a scan of the table: another thread is at it, or was when this process was
            // forked from its parent, and then nobody here ever finishes it.
            return true;
        case VerdictRead::kOther:
            break;
    }
    const size_t id_length = std::strlen(id);
    may_exist = AnyKeyEndsWithId(table, id, id_length);
    WriteVerdict(*verdict, generation, size, id, id_length, may_exist);
    return may_exist;
}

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
