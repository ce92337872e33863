// The library as a daemon's thread pool uses it: query threads on both slots, through the C
// functions and through members of a freshly fetched store, while a control thread flips both
// network name ids, rewrites the feature files as a second generation and sets the partner-id
// setup "done" at a random moment, and more threads call getInstance() and the id refreshes.
// Every answer must be one that some store and some id could give: the old store or the new one,
// the old id or the new one, never a mixture, never freed memory.
//
// Each id has a network entry of its own, so an id read half rewritten (a mixture of two) finds
// no network entry and shows as the plain answer, which no legitimate state gives.
//
// Run under ThreadSanitizer and AddressSanitizer in CI. OVEL_STRESS_ROUNDS scales the work
// (default 12 rounds of one fresh process state each).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "OvelNativeFeature.h"
#include "support/device_tree.h"
#include "support/instrumentation.h"

namespace {

using ovel::testing::DeviceTree;
using ovel::testing::ResetProcessState;
using ovel::testing::SetProperty;

// Ids of different lengths, so that a torn copy is a text neither of them is.
const char* const kSlot1Ids[] = {"A1", "B2222222222222"};
const char* const kSlot2Ids[] = {"C3333333333", "D4"};

enum class Layout { kLegacy, kOmcWithOdmMarker };

struct StressCase {
    const char* name;
    Layout layout;
};

// By name: printed as bytes, the padding would read as uninitialised memory.
void PrintTo(const StressCase& c, std::ostream* out) { *out << c.name; }

// The answers each query may give: every generation of the files with every id of its table.
struct Legitimate {
    std::set<std::string> slot1;  // "Net" on the slot-1 table
    std::set<std::string> slot2;  // "Net" asked with slot 1: the slot-2 table where the odm
                                  // marker sends it there, else the slot-1 table
};

std::string Entries(const char* table, int generation, const char* const (&ids)[2]) {
    std::string xml;
    for (const char* id : ids) {
        xml += "<Net id=\"" + std::string(id) + "\">" + table + "-" + id + "-g" +
               std::to_string(generation) + "</Net>";
    }
    return xml;
}

std::string Document(const std::string& body) {
    return "<?xml version=\"1.0\"?>\n<FeatureSet>" + body + "</FeatureSet>\n";
}

class Stress : public ::testing::TestWithParam<StressCase> {
  protected:
    void SetUp() override { ResetProcessState(); }
    void TearDown() override { ResetProcessState(); }

    // Writes one generation of the device's feature files. Each file is written beside its place
    // and renamed over it, so a build never reads one half written.
    void WriteGeneration(int generation) {
        const std::string gen = "<Gen>" + std::to_string(generation) + "</Gen>";
        const std::string plain = "<Net>plain</Net><Flag>TRUE</Flag>";
        if (GetParam().layout == Layout::kLegacy) {
            Replace("/system/csc/cscfeature.xml",
                    Document(gen + plain + Entries("s1", generation, kSlot1Ids)));
            return;
        }
        Replace("/omc/EXM/conf/cscfeature.xml", Document(gen + plain));
        Replace("/omc/NW1/conf/cscfeature_network.xml",
                Document(Entries("s1", generation, kSlot1Ids)));
        Replace("/omc/NW2/conf/cscfeature_network.xml",
                Document(Entries("s2", generation, kSlot2Ids)));
    }

    void Replace(const std::string& path, const std::string& content) {
        device_.Write(path + ".new", content);
        ASSERT_EQ(std::rename(device_.Join(path + ".new").c_str(), device_.Join(path).c_str()), 0);
    }

    void MakeDevice() {
        if (GetParam().layout == Layout::kOmcWithOdmMarker) {
            device_.Write("/odm/omc/SW_Configuration.xml", "");
            SetProperty("mdc.omc_root", "/omc");
            SetProperty("ro.csc.sales_code", "EXM");
            SetProperty("ro.csc.omcnw_code", "NW1");
            SetProperty("ro.csc.omcnw_code2", "NW2");
        }
        WriteGeneration(1);
    }

    Legitimate Answers() const {
        Legitimate answers;
        const bool slot2_table = GetParam().layout == Layout::kOmcWithOdmMarker;
        for (int generation : {1, 2}) {
            const std::string g = "-g" + std::to_string(generation);
            for (const char* id : kSlot1Ids) answers.slot1.insert("s1-" + std::string(id) + g);
            for (const char* id : kSlot2Ids) {
                if (slot2_table) answers.slot2.insert("s2-" + std::string(id) + g);
            }
        }
        if (!slot2_table) answers.slot2 = answers.slot1;
        return answers;
    }

    DeviceTree device_;
};

int Rounds() {
    const char* text = std::getenv("OVEL_STRESS_ROUNDS");
    const int rounds = text != nullptr ? std::atoi(text) : 0;
    return rounds > 0 ? rounds : 12;
}

constexpr int kQueryThreads = 6;
constexpr int kFetchThreads = 2;
constexpr int kFlips = 400;

// What one query thread saw that it should not have; empty when every answer was legitimate.
struct Findings {
    std::vector<std::string> wrong;
    void Check(bool ok, const std::string& what) {
        if (!ok && wrong.size() < 5) wrong.push_back(what);
    }
};

TEST_P(Stress, EveryAnswerIsOneALegitimateStateGives) {
    // valgrind runs one thread at a time: nothing would overlap, and the rounds take minutes.
    if (ovel::testing::UnderValgrind()) GTEST_SKIP() << "no concurrency under valgrind";
    const Legitimate legitimate = Answers();
    std::mt19937 random(20261224);
    for (int round = 0; round < Rounds(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ResetProcessState();
        MakeDevice();
        SetProperty("ril.NwNmId", kSlot1Ids[0]);
        SetProperty("ril.NwNmId2", kSlot2Ids[0]);
        ASSERT_NE(OvelNativeFeature::getInstance(), nullptr);
        const int done_at = 1 + static_cast<int>(random() % kFlips);

        std::atomic<bool> stop{false};
        std::vector<Findings> findings(kQueryThreads);
        // Text returned before the rebuild, read again once everything has stopped.
        std::vector<std::vector<const char*>> kept(kQueryThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kQueryThreads; ++t) {
            threads.emplace_back([&, t] {
                Findings& found = findings[t];
                for (unsigned n = 0; !stop.load(std::memory_order_relaxed); ++n) {
                    switch ((n + t) % 4) {
                        case 0: {
                            const char* text = OvelNativeFeature_getString("Net");
                            found.Check(text != nullptr && legitimate.slot1.count(text) == 1,
                                        std::string("C getString: ") + (text ? text : "null"));
                            if (n % 64 == 0 && kept[t].size() < 64) kept[t].push_back(text);
                            break;
                        }
                        case 1: {
                            found.Check(OvelNativeFeature_getEnableStatus("Flag") == 1, "C bool");
                            const int gen = OvelNativeFeature_getIntegerWithDefault("Gen", 0);
                            found.Check(gen == 1 || gen == 2, "C integer");
                            break;
                        }
                        case 2: {
                            // One store, two queries: both answers come from the same files.
                            OvelNativeFeature* store = OvelNativeFeature::getInstance();
                            const std::string net = store->getString("Net");
                            const std::string gen = store->getString("Gen");
                            found.Check(legitimate.slot1.count(net) == 1 &&
                                            net.substr(net.size() - 1) == gen,
                                        "member slot 1: " + net + " with Gen " + gen);
                            break;
                        }
                        case 3: {
                            const std::string net =
                                OvelNativeFeature::getInstance()->getString(1, "Net");
                            found.Check(legitimate.slot2.count(net) == 1, "member slot 2: " + net);
                            break;
                        }
                    }
                }
            });
        }
        for (int t = 0; t < kFetchThreads; ++t) {
            threads.emplace_back([&, t] {
                while (!stop.load(std::memory_order_relaxed)) {
                    OvelNativeFeature::getInstance();
                    (t == 0 ? getNwNmID : getNwNmID2)();
                }
            });
        }
        for (int flip = 1; flip <= kFlips; ++flip) {
            SetProperty("ril.NwNmId", kSlot1Ids[flip % 2]);
            SetProperty("ril.NwNmId2", kSlot2Ids[(flip / 3) % 2]);
            if (flip == done_at) {
                WriteGeneration(2);
                SetProperty("mdc.set_partnerid", "done");
            }
            std::this_thread::yield();
        }
        stop = true;
        for (std::thread& thread : threads) thread.join();

        for (int t = 0; t < kQueryThreads; ++t) {
            for (const std::string& what : findings[t].wrong) ADD_FAILURE() << what;
            for (const char* text : kept[t]) EXPECT_EQ(legitimate.slot1.count(text), 1u) << text;
        }
        OvelNativeFeature* final_store = OvelNativeFeature::getInstance();
        EXPECT_TRUE(bReloadFeature);
        EXPECT_STREQ(final_store->getString("Gen"), "2");
    }
}

INSTANTIATE_TEST_SUITE_P(Devices, Stress,
                         ::testing::Values(StressCase{"Legacy", Layout::kLegacy},
                                           StressCase{"OmcWithOdmMarker",
                                                      Layout::kOmcWithOdmMarker}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
