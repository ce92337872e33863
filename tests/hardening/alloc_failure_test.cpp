// Allocation failure: the N-th allocation after arming fails, for every N from 1 until the
// operation no longer reaches an N-th allocation. Every run must end in a result the library
// promises (a load's -1, a query's fallback, the no-store result) or in full success, must not
// crash, and must leave as many live allocations as it found.
//
// malloc, calloc, realloc, the aligned forms, free and operator new/delete are replaced in this
// test binary (glibc supports replacing them), so expat, zlib and stdio allocations are counted
// and failed too. AddressSanitizer, ThreadSanitizer and valgrind bring allocators of their own
// that this replacement would fight with, so under sanitizers the tests skip; CI leaves this
// binary out of its valgrind run for the same reason.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "OvelHostPlatform.h"
#include "OvelNativeFeature.h"
#include "loader/xml_reader.h"
#include "support/device_tree.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OVEL_FOREIGN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define OVEL_FOREIGN_ALLOCATOR 1
#endif
#endif
#ifndef OVEL_FOREIGN_ALLOCATOR
#define OVEL_FOREIGN_ALLOCATOR 0
#endif

namespace {

// Fault injection state. Plain globals: the tests run on one thread, and the allocator must not
// allocate to keep its own books.
struct AllocationBook {
    long live = 0;       // blocks handed out and not yet freed
    long countdown = 0;  // when armed: the allocation that fails is the one that takes it to 0
    bool armed = false;
    bool fired = false;  // the armed failure happened
};
AllocationBook book;

// True when this allocation is the one to fail.
[[maybe_unused]] bool ShouldFail() {
    if (!book.armed) return false;
    if (--book.countdown > 0) return false;
    book.armed = false;
    book.fired = true;
    return true;
}

void Arm(long n) {
    book.fired = false;
    book.countdown = n;
    book.armed = true;
}

// Returns whether the armed failure happened.
bool Disarm() {
    book.armed = false;
    return book.fired;
}

}  // namespace

#if !OVEL_FOREIGN_ALLOCATOR
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* memory, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* memory);

void* malloc(size_t size) noexcept {
    if (ShouldFail()) {
        errno = ENOMEM;
        return nullptr;
    }
    void* memory = __libc_malloc(size);
    if (memory != nullptr) ++book.live;
    return memory;
}

void* calloc(size_t count, size_t size) noexcept {
    if (ShouldFail()) {
        errno = ENOMEM;
        return nullptr;
    }
    void* memory = __libc_calloc(count, size);
    if (memory != nullptr) ++book.live;
    return memory;
}

void* realloc(void* memory, size_t size) noexcept {
    if (memory == nullptr) return malloc(size);
    if (size == 0) {
        free(memory);
        return nullptr;
    }
    // A failed realloc keeps the old block, which stays live.
    if (ShouldFail()) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_realloc(memory, size);
}

void* memalign(size_t alignment, size_t size) noexcept {
    if (ShouldFail()) {
        errno = ENOMEM;
        return nullptr;
    }
    void* memory = __libc_memalign(alignment, size);
    if (memory != nullptr) ++book.live;
    return memory;
}

void* aligned_alloc(size_t alignment, size_t size) noexcept { return memalign(alignment, size); }

int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
    void* memory = memalign(alignment, size);
    if (memory == nullptr) return ENOMEM;
    *out = memory;
    return 0;
}

void free(void* memory) noexcept {
    if (memory == nullptr) return;
    --book.live;
    __libc_free(memory);
}
}  // extern "C"

// operator new goes through malloc above, so it is counted and failed alike.
void* operator new(size_t size) {
    void* memory = std::malloc(size != 0 ? size : 1);
    if (memory == nullptr) throw std::bad_alloc();
    return memory;
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size != 0 ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size != 0 ? size : 1);
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
#endif  // !OVEL_FOREIGN_ALLOCATOR

namespace {

using ovel::testing::DeviceTree;

// No run needs more allocations than this; reaching it means the loop itself is broken.
constexpr long kMaxAllocations = 200000;

const char kBaseText[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Settings>\n"
    "  <ShowClock>TRUE</ShowClock>\n"
    "  <Limit id=\"4\" net=\"7\">30</Limit>\n"
    "  <Greeting>black &amp; white</Greeting>\n"
    "  <Long>0123456789012345678901234567890123456789012345678901234567890123456789</Long>\n"
    "  <Count>12</Count>\n"
    "</Settings>\n";

const char kNetworkText[] =
    "<?xml version=\"1.0\"?>\n"
    "<Network><Count id=\"45001\">99</Count><Operator>ovel</Operator></Network>\n";

// Every entry of `partial` is an entry of `full`, its value possibly cut short: what a load that
// stopped part-way may leave behind.
::testing::AssertionResult IsPrefixOf(const OvelFeatureTable& partial,
                                      const OvelFeatureTable& full) {
    for (const auto& [key, value] : partial) {
        auto it = full.find(key);
        if (it == full.end()) return ::testing::AssertionFailure() << "unexpected key " << key;
        if (it->second.compare(0, value.size(), value) != 0) {
            return ::testing::AssertionFailure() << "value of " << key << " is not a prefix";
        }
    }
    return ::testing::AssertionSuccess();
}

// Drops the shared store without reseeding the host properties, whose storage must survive the
// before/after counts.
void DropStore() {
    delete OvelNativeFeature::_instance;
    OvelNativeFeature::_instance = nullptr;
    bReloadFeature = false;
}

class AllocationFailure : public ::testing::Test {
  protected:
    void SetUp() override {
        if (OVEL_FOREIGN_ALLOCATOR) GTEST_SKIP() << "a sanitizer replaces the allocator";
        ovel::testing::ResetProcessState();
        device_.Write("/system/csc/cscfeature.xml", kBaseText);
        device_.WriteEncoded("/system/csc/cscfeature_network.xml", kNetworkText);
        device_.Write("/plain.xml", kBaseText);
        device_.WriteEncoded("/encoded.xml", kBaseText);
        ovel::testing::SetProperty("ril.NwNmId", "45001");
        // Warm-ups: the first use of the property store and the query key buffer allocate once
        // for the life of the process (the key buffer grows to the longest key asked for), and
        // must not count against a run.
        char value[92];
        property_get("ril.NwNmId", value, "");
        OvelNativeFeature* store = OvelNativeFeature::getInstance();
        ASSERT_NE(store, nullptr);
        full_ = *store;
        store->getString(std::string(200, 'k').c_str());
        DropStore();
    }
    void TearDown() override {
        Disarm();
        ovel::testing::ResetProcessState();
    }

    // The tables a fault-free store build gives.
    struct Tables {
        Tables& operator=(const OvelNativeFeature& store) {
            slot1 = store.slot1Table;
            slot2 = store.slot2Table;
            return *this;
        }
        OvelFeatureTable slot1;
        OvelFeatureTable slot2;
    };

    DeviceTree device_;
    Tables full_;
};

// Runs `run` with the N-th allocation failing, for N = 1, 2, ... until a run completes without
// reaching its N-th allocation, which then must be a clean success. `run` only does the work and
// keeps its outcome; `check(faulted)` judges it after the fault is disarmed (judging may
// allocate), and `cleanup` releases what a run kept, so that the live count can be compared.
template <typename Run, typename Check, typename Cleanup>
long ForEachFailurePoint(Run run, Check check, Cleanup cleanup) {
    long n = 1;
    for (; n < kMaxAllocations; ++n) {
        const long live_before = book.live;
        Arm(n);
        run();
        const bool faulted = Disarm();
        const bool acceptable = check(faulted);
        cleanup();
        // Read before any EXPECT: a failure record is itself an allocation.
        const long live_after = book.live;
        EXPECT_TRUE(acceptable) << (faulted ? "allocation failed: " : "clean run after ")
                                << (faulted ? n : n - 1);
        EXPECT_EQ(live_after, live_before) << "blocks leaked when allocation " << n << " failed";
        if (!faulted || ::testing::Test::HasFailure()) break;
    }
    EXPECT_LT(n, kMaxAllocations);
    ::testing::Test::RecordProperty("clean_run_allocations", static_cast<int>(n - 1));
    return n - 1;  // the allocations a clean run makes
}

TEST_F(AllocationFailure, PlainLoadFailsOrSucceedsWhole) {
    OvelNativeFeature reader;  // _loadFeature uses no member of its object
    char path[] = "/plain.xml";
    OvelFeatureTable expected;
    ASSERT_EQ(reader._loadFeature(nullptr, path, &expected), 0);
    OvelFeatureTable table;
    int result = 0;
    const long points =
        ForEachFailurePoint([&] { result = reader._loadFeature(nullptr, path, &table); },
                            [&](bool faulted) {
                                if (result == 0) return table == expected;
                                // Entries parsed before the failure stay, maybe with their text cut
                                // short.
                                return faulted && result == -1 && IsPrefixOf(table, expected);
                            },
                            [&] { table.clear(); });
    EXPECT_GT(points, 0) << "nothing allocated: the replacement allocator is not in effect";
}

// A later file of a load order: its text goes to entries that are already there.
TEST_F(AllocationFailure, LoadIntoAFilledTableFailsOrSucceedsWhole) {
    OvelNativeFeature reader;
    char path[] = "/plain.xml";
    const OvelFeatureTable start = {{"Count", "7"}, {"Other", "x"}};
    OvelFeatureTable expected = start;
    ASSERT_EQ(reader._loadFeature(nullptr, path, &expected), 0);
    OvelFeatureTable table = start;
    int result = 0;
    ForEachFailurePoint([&] { result = reader._loadFeature(nullptr, path, &table); },
                        [&](bool faulted) {
                            if (result == 0) return table == expected;
                            return faulted && result == -1 && IsPrefixOf(table, expected);
                        },
                        [&] { table = start; });
}

TEST_F(AllocationFailure, EncodedLoadFailsOrSucceedsWhole) {
    OvelNativeFeature reader;
    char path[] = "/encoded.xml";
    OvelFeatureTable expected;
    ASSERT_EQ(reader._loadFeatureM(path, &expected), 0);
    OvelFeatureTable table;
    int result = 0;
    const long points =
        ForEachFailurePoint([&] { result = reader._loadFeatureM(path, &table); },
                            [&](bool faulted) {
                                if (result == 0) return table == expected;
                                return faulted && result == -1 && IsPrefixOf(table, expected);
                            },
                            [&] { table.clear(); });
    // Beyond the plain load: the text buffer, the work buffer and the inflater.
    EXPECT_GT(points, 3);
}

TEST_F(AllocationFailure, StoreBuildGivesNoStoreOrWhatItsLoadsManaged) {
    OvelNativeFeature* store = nullptr;
    ForEachFailurePoint(
        [&] { store = OvelNativeFeature::getInstance(); },
        [&](bool faulted) {
            if (store != OvelNativeFeature::_instance) return false;
            if (!faulted) {
                return store != nullptr && store->slot1Table == full_.slot1 &&
                       store->slot2Table == full_.slot2;
            }
            // No store at all, or the base file (whole, cut short, or dropped
            // for the absent last resort) with what the network file added.
            return store == nullptr ||
                   (IsPrefixOf(store->slot1Table, full_.slot1) && store->slot2Table.empty());
        },
        [] { DropStore(); });
}

TEST_F(AllocationFailure, OmcStoreBuildGivesNoStoreOrWhatItsLoadsManaged) {
    // Both slots: the base file twice, a network file for each (one of them encoded).
    device_.Write("/system/omc/SW_Configuration.xml", "");
    ovel::testing::SetProperty("mdc.omc_root", "/omc");
    ovel::testing::SetProperty("ro.csc.sales_code", "XAA");
    ovel::testing::SetProperty("ro.csc.omcnw_code", "NET");
    ovel::testing::SetProperty("ro.csc.omcnw_code2", "NET2");
    device_.Write("/omc/XAA/cscfeature.xml", kBaseText);
    device_.WriteEncoded("/omc/NET/cscfeature_network.xml", kNetworkText);
    device_.Write("/omc/NET2/cscfeature_network.xml",
                  "<?xml version=\"1.0\"?>\n<N><Operator2>two</Operator2></N>\n");
    OvelNativeFeature* store = OvelNativeFeature::getInstance();
    ASSERT_NE(store, nullptr);
    Tables full;
    full = *store;
    ASSERT_EQ(full.slot2.count("Operator2"), 1u);
    DropStore();

    ForEachFailurePoint([&] { store = OvelNativeFeature::getInstance(); },
                        [&](bool faulted) {
                            if (store != OvelNativeFeature::_instance) return false;
                            if (!faulted) {
                                return store != nullptr && store->slot1Table == full.slot1 &&
                                       store->slot2Table == full.slot2;
                            }
                            // No key is in two files, so every entry that made it is a prefix
                            // of its full value, whichever loads failed.
                            return store == nullptr || (IsPrefixOf(store->slot1Table, full.slot1) &&
                                                        IsPrefixOf(store->slot2Table, full.slot2));
                        },
                        [] { DropStore(); });
}

TEST_F(AllocationFailure, QueriesAnswerOrFallBack) {
    OvelNativeFeature* store = OvelNativeFeature::getInstance();
    ASSERT_NE(store, nullptr);
    // Longer than any key asked for so far: the query's key buffer must grow, which can fail.
    const std::string long_tag(1000, 'q');
    char def[] = "default";
    int missing = 0, count = 0, count_def = 0;
    bool enabled_def = false;
    const char* text = nullptr;
    const char* text_def = nullptr;
    const long points = ForEachFailurePoint(
        [&] {
            missing = store->getInteger(long_tag.c_str());
            count = store->getInteger("Count");
            count_def = store->getInteger(1, "Count", 7);
            enabled_def = store->getEnableStatus("Missing", true);
            text = store->getString("Greeting");
            text_def = store->getString("Missing", def);
        },
        [&](bool faulted) {
            // Each answer is the stored one or, only when memory ran out, the fallback.
            if (!faulted) {
                return missing == -1 && count == 99 && count_def == 99 &&
                       std::strcmp(text, "black & white") == 0 && enabled_def && text_def == def;
            }
            return missing == -1 && (count == 99 || count == -1) &&
                   (count_def == 99 || count_def == 7) && enabled_def &&
                   (std::strcmp(text, "black & white") == 0 || *text == '\0') && text_def == def;
        },
        [] {});
    EXPECT_GT(points, 0);
}

// The first query a thread makes sets up that thread's key buffer, which takes memory; without
// it the query still answers. The thread is started before the fault is armed, so only the
// queries' own allocations count.
TEST_F(AllocationFailure, FirstQueryOnAThreadAnswersOrFallsBack) {
    OvelNativeFeature* store = OvelNativeFeature::getInstance();
    ASSERT_NE(store, nullptr);
    const std::string long_tag(300, 'r');
    long n = 1;
    for (; n < kMaxAllocations; ++n) {
        std::atomic<int> stage{0};  // 1: armed, go; 2: queries done
        int count = 0;
        int missing = 0;
        std::thread thread([&] {
            while (stage.load() != 1) std::this_thread::yield();
            count = store->getInteger("Count");
            missing = store->getInteger(long_tag.c_str(), 5);
            stage.store(2);
        });
        const long live_before = book.live;
        Arm(n);
        stage.store(1);
        while (stage.load() != 2) std::this_thread::yield();
        const bool faulted = Disarm();
        thread.join();  // the thread's key buffer goes with it
        const long live_after = book.live;
        EXPECT_TRUE(count == 99 || (faulted && count == -1)) << "allocation " << n;
        EXPECT_EQ(missing, 5) << "allocation " << n;
        EXPECT_LE(live_after, live_before) << "blocks leaked when allocation " << n << " failed";
        if (!faulted || HasFailure()) break;
    }
    EXPECT_LT(n, kMaxAllocations);
}

TEST_F(AllocationFailure, CFunctionsBuildTheStoreOrGiveTheNoStoreResult) {
    struct Query {
        const char* name;
        int (*run)();
        int answer;    // from the store
        int no_store;  // the result without a store
        int fallback;  // the result of a store without the entry
        int partial;   // the answer of a store without the network file
    };
    static char def[] = "default";
    const Query kQueries[] = {
        {"getEnableStatus", [] { return OvelNativeFeature_getEnableStatus("ShowClock"); }, 1, 0, 0,
         1},
        {"getEnableStatusWithDefault",
         [] { return OvelNativeFeature_getEnableStatusWithDefault("ShowClock", 0); }, 1, 0, 0, 1},
        {"getInteger", [] { return OvelNativeFeature_getInteger("Count"); }, 99, -1, -1, 12},
        {"getIntegerWithDefault",
         [] { return OvelNativeFeature_getIntegerWithDefault("Count", 5); }, 99, 5, 5, 12},
        // Text results as 1 (the stored text), 0 (the empty text), -1 (null, no store) and
        // 2 (the default itself).
        {"getString",
         [] {
             const char* text = OvelNativeFeature_getString("Operator");
             if (text == nullptr) return -1;
             return std::strcmp(text, "ovel") == 0 ? 1 : *text == '\0' ? 0 : 3;
         },
         1, -1, 0, 0},
        {"getStringWithDefault",
         [] {
             const char* text = OvelNativeFeature_getStringWithDefault("Operator", def);
             return text == def ? 2 : std::strcmp(text, "ovel") == 0 ? 1 : 3;
         },
         1, 2, 2, 2},
    };
    for (const Query& query : kQueries) {
        SCOPED_TRACE(query.name);
        int result = 0;
        const long points = ForEachFailurePoint([&] { result = query.run(); },
                                                [&](bool faulted) {
                                                    if (!faulted) return result == query.answer;
                                                    if (OvelNativeFeature::_instance == nullptr)
                                                        return result == query.no_store;
                                                    // A store that loaded less (maybe the base
                                                    // file's own answer), or a query that ran out
                                                    // of memory.
                                                    return result == query.answer ||
                                                           result == query.fallback ||
                                                           result == query.partial;
                                                },
                                                [] { DropStore(); });
        EXPECT_GT(points, 0);
    }
}

}  // namespace
