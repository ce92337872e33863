// Allocation failure: the N-th allocation after arming fails, for every N from 1 until the
// operation no longer reaches an N-th allocation. Every run must end in a result the library
// promises (a load's -1, a query's fallback, the no-store result) or in full success, must not
// crash, and must leave as many live allocations as it found. support/fault_injection.cpp makes
// the allocations fail, expat's, zlib's and stdio's included.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "OvelHostPlatform.h"
#include "OvelNativeFeature.h"
#include "loader/xml_reader.h"
#include "support/device_tree.h"
#include "support/fault_injection.h"

namespace {

using ovel::loader::ReadFeatureFile;
using ovel::loader::ReadResult;
using ovel::loader::ReadStatus;
using ovel::testing::DeviceTree;
using ovel::testing::FailAllocationNumber;
using ovel::testing::LiveAllocations;
using ovel::testing::StopFailingAllocations;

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
        OVEL_REQUIRE_FAULT_INJECTION();
        ovel::testing::ResetProcessState();
        device_.Write("/system/csc/cscfeature.xml", kBaseText);
        device_.WriteEncoded("/system/csc/cscfeature_network.xml", kNetworkText);
        device_.Write("/plain.xml", kBaseText);
        device_.WriteEncoded("/encoded.xml", kBaseText);
        ovel::testing::SetProperty("ril.NwNmId", "45001");
        // Warm-ups: the first use of the property store and the query key buffer allocate once
        // for the life of the process (the key buffer grows to the longest key asked for), and
        // must not count against a run.
        char value[OVEL_PROPERTY_VALUE_MAX];
        property_get("ril.NwNmId", value, "");
        OvelNativeFeature* store = OvelNativeFeature::getInstance();
        ASSERT_NE(store, nullptr);
        full_ = *store;
        store->getString(std::string(200, 'k').c_str());
        DropStore();
    }
    void TearDown() override {
        StopFailingAllocations();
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
        const long live_before = LiveAllocations();
        FailAllocationNumber(n);
        run();
        const bool faulted = StopFailingAllocations();
        const bool acceptable = check(faulted);
        cleanup();
        // Read before any EXPECT: a failure record is itself an allocation.
        const long live_after = LiveAllocations();
        EXPECT_TRUE(acceptable) << (faulted ? "allocation failed: " : "clean run after ")
                                << (faulted ? n : n - 1);
        EXPECT_EQ(live_after, live_before) << "blocks leaked when allocation " << n << " failed";
        if (!faulted || ::testing::Test::HasFailure()) break;
    }
    EXPECT_LT(n, kMaxAllocations);
    ::testing::Test::RecordProperty("clean_run_allocations", static_cast<int>(n - 1));
    return n - 1;  // the allocations a clean run makes
}

// A load that ran out of memory says so, or names what it could not get: the stream (fopen()
// allocates), the parser, or the inflater of an encoded file.
bool IsOutOfMemoryResult(const ReadResult& result) {
    switch (result.status) {
        case ReadStatus::kOutOfMemory:
        case ReadStatus::kNotOpened:
        case ReadStatus::kNoParser:
            return true;
        case ReadStatus::kDecodeFailed:
            return result.decode_status == ovel::loader::DecodeStatus::kInflaterFailed;
        default:
            return false;
    }
}

TEST_F(AllocationFailure, LoadsFailOrSucceedWholeInEveryShape) {
    // Empty: the first file of a load order. Filled: a later one, whose text goes to entries
    // that are already there.
    const OvelFeatureTable kStarts[] = {{}, {{"Count", "7"}, {"Other", "x"}}};
    for (const char* path : {"/plain.xml", "/encoded.xml"}) {
        for (const OvelFeatureTable& start : kStarts) {
            SCOPED_TRACE(std::string(path) + (start.empty() ? ", empty table" : ", filled table"));
            OvelFeatureTable expected = start;
            ASSERT_TRUE(ReadFeatureFile(path, nullptr, &expected).ok());
            OvelFeatureTable table = start;
            ReadResult result;
            const long points = ForEachFailurePoint(
                [&] { result = ReadFeatureFile(path, nullptr, &table); },
                [&](bool faulted) {
                    if (result.ok()) return table == expected;
                    // Entries parsed before the failure stay, maybe with their text cut short.
                    return faulted && IsOutOfMemoryResult(result) && IsPrefixOf(table, expected);
                },
                // A fresh copy moved in: a copy assigned over the loaded table may reuse its
                // nodes, and their strings keep the larger buffers they grew to (libc++ does).
                [&] { table = OvelFeatureTable(start); });
            // The encoded file takes more: the text buffer, the work buffer and the inflater.
            EXPECT_GT(points, path[1] == 'e' ? 3 : 0);
        }
    }
}

// Whether `table` is what storing the first runs of `runs` (key and text, in document order)
// gives, the last of them maybe with only a prefix of its text appended: what a load that ran
// out of memory part-way had stored.
bool IsDocumentPrefix(const OvelFeatureTable& table,
                      const std::vector<std::pair<std::string, std::string>>& runs) {
    OvelFeatureTable before;
    for (size_t n = 0;; ++n) {
        if (table == before) return true;
        if (n == runs.size()) return false;
        const auto& [key, text] = runs[n];
        OvelFeatureTable after = before;
        after[key] += text;
        if (table.size() == after.size()) {
            bool matches = true;
            for (const auto& [stored_key, value] : table) {
                const auto full = after.find(stored_key);
                if (full == after.end()) {
                    matches = false;
                } else if (stored_key != key) {
                    matches = matches && value == full->second;
                } else {
                    const auto earlier = before.find(key);
                    const size_t least = earlier == before.end() ? 0 : earlier->second.size();
                    matches = matches && value.size() >= least &&
                              full->second.compare(0, value.size(), value) == 0;
                }
            }
            if (matches) return true;
        }
        before = std::move(after);
    }
}

// Into an empty table the runs are collected and ordered by key before they are stored; memory
// that runs out at any point, the ordering's included, still leaves what the document had
// stored up to there: its first runs, never the first keys in key order. The keys come in no
// order, some again later, and texts with references arrive in pieces.
TEST_F(AllocationFailure, AFailedLoadHoldsTheDocumentsFirstRuns) {
    std::vector<std::pair<std::string, std::string>> runs;
    std::string body;
    for (int i = 0; i < 40; ++i) {
        const std::string key = "Key" + std::to_string((i * 17) % 29);
        const std::string text = "text of run " + std::to_string(i) + " & more of it";
        body += "<" + key + ">text of run " + std::to_string(i) + " &amp; more of it</" + key + ">";
        runs.emplace_back(key, text);
    }
    const std::string document = "<?xml version=\"1.0\"?>\n<F>" + body + "</F>\n";
    device_.Write("/order.xml", document);
    device_.WriteEncoded("/order.enc", document);
    for (const char* path : {"/order.xml", "/order.enc"}) {
        SCOPED_TRACE(path);
        OvelFeatureTable expected;
        ASSERT_TRUE(ReadFeatureFile(path, nullptr, &expected).ok());
        ASSERT_TRUE(IsDocumentPrefix(expected, runs));
        OvelFeatureTable table;
        ReadResult result;
        ForEachFailurePoint([&] { result = ReadFeatureFile(path, nullptr, &table); },
                            [&](bool faulted) {
                                if (result.ok()) return table == expected;
                                return faulted && IsOutOfMemoryResult(result) &&
                                       IsDocumentPrefix(table, runs);
                            },
                            [&] { table = OvelFeatureTable(); });
    }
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
    // Longer than the keys below: the query's key buffer must grow, which can fail. The queries
    // run on a thread of their own, whose buffer starts empty whatever the tests before asked.
    const std::string long_tag(1000, 'q');
    char def[] = "default";
    int missing = 0, count = 0, count_def = 0;
    bool enabled_def = false;
    const char* text = nullptr;
    const char* text_def = nullptr;
    long points = 0;
    std::thread([&] {
        // The thread's key buffer made first, and on the heap (a key past any short-string
        // capacity): it stays for the thread's life, and growing it then swaps one block for
        // another, so that the leak count sees what the queries themselves keep.
        store->getInteger(std::string(100, 'p').c_str());
        points = ForEachFailurePoint(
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
                           std::strcmp(text, "black & white") == 0 && enabled_def &&
                           text_def == def;
                }
                return missing == -1 && (count == 99 || count == -1) &&
                       (count_def == 99 || count_def == 7) && enabled_def &&
                       (std::strcmp(text, "black & white") == 0 || *text == '\0') &&
                       text_def == def;
            },
            [] {});
    }).join();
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
        const long live_before = LiveAllocations();
        FailAllocationNumber(n);
        stage.store(1);
        while (stage.load() != 2) std::this_thread::yield();
        const bool faulted = StopFailingAllocations();
        thread.join();  // the thread's key buffer goes with it
        const long live_after = LiveAllocations();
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
