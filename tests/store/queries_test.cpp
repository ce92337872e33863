// The twelve queries, asked of a store whose tables and network ids the tests set by hand: lookup
// order, conversions, fallbacks, the slot test and the key buffer.
#include "store/queries.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "OvelHostPlatform.h"
#include "OvelNativeFeature.h"
#include "loader/device_paths.h"
#include "process/shared_store.h"
#include "support/device_tree.h"
#include "support/fault_injection.h"

namespace {

using ovel::store::FindValue;
using ovel::store::KeyFound;
using Entries = std::vector<std::pair<std::string, std::string>>;

constexpr char kOdmMarker[] = "/odm/omc/SW_Configuration.xml";
constexpr char kProductMarker[] = "/product/omc/SW_Configuration.xml";

// Longer than any small-string buffer, so keys formed from it live on the heap.
const std::string kLongTag(40, 'L');
const std::string kLongOverride = kLongTag + ",N";

// Sets the network name id that `buffer` mirrors, as the device would: its property, then the
// refresh that publishes it.
void SetId(char (&buffer)[OVEL_PROPERTY_VALUE_MAX], const std::string& id) {
    ASSERT_LT(id.size(), sizeof(buffer));
    const bool slot2 = &buffer == &sNwNmID2;
    ASSERT_EQ(property_set(slot2 ? "ril.NwNmId2" : "ril.NwNmId", id.c_str()), 0);
    slot2 ? getNwNmID2() : getNwNmID();
    ASSERT_EQ(buffer, id);
}

void Fill(OvelFeatureTable& table, const Entries& entries) {
    table.clear();
    for (const auto& [key, value] : entries) {
        ASSERT_TRUE(table.emplace(key, value).second) << "duplicate key " << key;
    }
}

// One way for a query to reach a table. Every behaviour row below is asked along each of them.
struct Route {
    const char* name;
    std::optional<int> slot;  // none: the member without slot
    bool odm_marker;
    bool slot2;  // the table (and network id) the query must use
};

const Route kRoutes[] = {
    {"member without slot", std::nullopt, false, false},
    {"slot 0 with a marker", 0, true, false},
    {"slot 1 without a marker", 1, false, false},
    {"slot 1 with the odm marker", 1, true, true},
};

class QueryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ovel::testing::ResetProcessState();
        // The device tree is empty, so the store loads nothing; each test fills the tables.
        store_ = std::make_unique<OvelNativeFeature>();
        ASSERT_TRUE(store_->slot1Table.empty());
        ASSERT_TRUE(store_->slot2Table.empty());
    }

    void TearDown() override {
        store_.reset();
        ovel::testing::ResetProcessState();
    }

    void SetMarker(const char* marker, bool present) {
        if (present) {
            device_.Write(marker, "<marker/>");
        } else {
            device_.Remove(marker);
        }
    }

    OvelFeatureTable& TableOf(const Route& route) {
        return route.slot2 ? store_->slot2Table : store_->slot1Table;
    }

    // Puts `entries` and `id` where `route` must look. The other table gets entries for `tag`
    // and the other id gets a value of its own, so a query that looks in the wrong place shows.
    void Prepare(const Route& route, const Entries& entries, const char* id, const char* tag) {
        SetMarker(kOdmMarker, route.odm_marker);
        SetMarker(kProductMarker, false);
        Fill(TableOf(route), entries);
        const std::string decoy_id = "decoy";
        Fill(route.slot2 ? store_->slot1Table : store_->slot2Table,
             {{tag, "TRUE"},
              {std::string(tag) + "," + id, "TRUE"},
              {std::string(tag) + "," + decoy_id, "TRUE"}});
        SetId(route.slot2 ? sNwNmID2 : sNwNmID, id);
        SetId(route.slot2 ? sNwNmID : sNwNmID2, decoy_id);
    }

    bool Enabled(const Route& r, const char* tag) {
        return r.slot ? store_->getEnableStatus(*r.slot, tag) : store_->getEnableStatus(tag);
    }
    bool Enabled(const Route& r, const char* tag, bool def) {
        return r.slot ? store_->getEnableStatus(*r.slot, tag, def)
                      : store_->getEnableStatus(tag, def);
    }
    char* String(const Route& r, const char* tag) {
        return r.slot ? store_->getString(*r.slot, tag) : store_->getString(tag);
    }
    char* String(const Route& r, const char* tag, char* def) {
        return r.slot ? store_->getString(*r.slot, tag, def) : store_->getString(tag, def);
    }
    int Integer(const Route& r, const char* tag) {
        return r.slot ? store_->getInteger(*r.slot, tag) : store_->getInteger(tag);
    }
    int Integer(const Route& r, const char* tag, int def) {
        return r.slot ? store_->getInteger(*r.slot, tag, def) : store_->getInteger(tag, def);
    }

    ovel::testing::DeviceTree device_;
    std::unique_ptr<OvelNativeFeature> store_;
};

using QueryBool = QueryTest;
using QueryString = QueryTest;
using QueryInteger = QueryTest;
using QuerySlot = QueryTest;
using QueryNullTag = QueryTest;
using QueryKeyBuffer = QueryTest;

// --- Lookup order and key matching, shared by every result kind --------------------------------

struct BoolCase {
    Entries entries;
    const char* id;
    const char* tag;
    bool enabled;  // the answer without default, and with default false
    const char* why;
};

const BoolCase kBoolCases[] = {
    // Only these two texts count as enabled.
    {{{"A", "TRUE"}}, "", "A", true, "TRUE"},
    {{{"A", "true"}}, "", "A", true, "true"},
    {{{"A", "True"}}, "", "A", false, "True: another letter case"},
    {{{"A", "tRUE"}}, "", "A", false, "tRUE: another letter case"},
    {{{"A", "true "}}, "", "A", false, "true with a trailing blank"},
    {{{"A", " TRUE"}}, "", "A", false, "TRUE with a leading blank"},
    {{{"A", "TRUE\n"}}, "", "A", false, "TRUE with a line end"},
    {{{"A", std::string("true\0", 5)}}, "", "A", false, "compared with its exact length"},
    {{{"A", "tru"}}, "", "A", false, "a prefix of true"},
    {{{"A", "TRUETRUE"}}, "", "A", false, "true twice"},
    {{{"A", "1"}}, "", "A", false, "digits"},
    {{{"A", "yes"}}, "", "A", false, "a word"},
    {{{"A", "false"}}, "", "A", false, "false"},
    {{{"A", ""}}, "", "A", false, "an empty value"},
    {{}, "", "A", false, "no entry"},
    // The network's own entry first; when present it decides alone.
    {{{"A,N", "FALSE"}, {"A", "TRUE"}}, "N", "A", false, "override FALSE beats plain TRUE"},
    {{{"A,N", ""}, {"A", "TRUE"}}, "N", "A", false, "an empty override still decides"},
    {{{"A,N", "TRUE"}, {"A", "false"}}, "N", "A", true, "override TRUE beats plain false"},
    {{{"A,N", "TRUE"}}, "N", "A", true, "override without a plain entry"},
    {{{"A", "TRUE"}}, "N", "A", true, "no override entry: the plain key decides"},
    {{{"A,M", "TRUE"}, {"A", "false"}}, "N", "A", false, "another network's entry is ignored"},
    {{{"A,NN", "TRUE"}}, "N", "A", false, "the id is compared whole"},
    {{{"A,N", "TRUE"}}, "NN", "A", false, "the id is compared whole, the other way"},
    {{{"A,N", "FALSE"}, {"A", "TRUE"}}, "", "A", true, "empty id: the key is \"A,\", absent"},
    {{{"A,", "FALSE"}, {"A", "TRUE"}}, "", "A", false, "empty id: an entry \"A,\" is the override"},
    // Keys match byte for byte.
    {{{"a", "TRUE"}}, "", "A", false, "tags are case-sensitive"},
    {{{"A", "TRUE"}}, "", "a", false, "tags are case-sensitive, the other way"},
    {{{"A,N", "TRUE"}}, "n", "A", false, "ids are case-sensitive"},
    {{{"A ", "TRUE"}}, "", "A", false, "a blank in the key counts"},
    {{{"AB", "TRUE"}}, "", "A", false, "a longer key is no match"},
    {{{"A", "TRUE"}}, "", "AB", false, "a shorter key is no match"},
    {{{"", "TRUE"}}, "", "", true, "the empty tag is a tag like any other"},
    // A tag holding a comma, as the reader keys an element with an attribute.
    {{{"B,x", "TRUE"}}, "", "B,x", true, "comma tag, empty id: \"B,x,\" absent, then found"},
    {{{"B,x", "TRUE"}}, "N", "B,x", true, "comma tag: \"B,x,N\" absent, then found"},
    {{{"B,x,N", "false"}, {"B,x", "TRUE"}}, "N", "B,x", false, "comma tag: its override decides"},
    {{{"B", "TRUE"}}, "", "B,x", false, "a comma tag does not find the element alone"},
    // Keys longer than the small-string limit.
    {{{kLongTag, "TRUE"}}, "N", kLongTag.c_str(), true, "long tag, plain"},
    {{{kLongOverride, "FALSE"}, {kLongTag, "TRUE"}},
     "N",
     kLongTag.c_str(),
     false,
     "long tag, override"},
};

TEST_F(QueryBool, TrueOrTRUEInTheAnsweringEntryEnables) {
    for (const BoolCase& c : kBoolCases) {
        for (const Route& route : kRoutes) {
            SCOPED_TRACE(std::string(c.why) + " / " + route.name);
            Prepare(route, c.entries, c.id, c.tag);
            EXPECT_EQ(Enabled(route, c.tag), c.enabled);
            EXPECT_EQ(Enabled(route, c.tag, false), c.enabled);
            // The default enters as a logical OR: no stored text turns true into false.
            EXPECT_TRUE(Enabled(route, c.tag, true));
        }
    }
}

// --- Text --------------------------------------------------------------------------------------

struct StringCase {
    Entries entries;
    const char* id;
    const char* tag;
    const char* found;  // key of the entry whose own text comes back; null: no entry found
    const char* why;
};

const StringCase kStringCases[] = {
    {{{"S", "text"}}, "", "S", "S", "plain entry"},
    {{{"S", ""}}, "", "S", "S", "an empty value is found, not the fallback"},
    {{{"S", " untrimmed \n"}}, "", "S", "S", "any text"},
    {{{"S,N", "net"}, {"S", "plain"}}, "N", "S", "S,N", "override beats plain"},
    {{{"S,N", ""}, {"S", "plain"}}, "N", "S", "S,N", "an empty override still decides"},
    {{{"S,M", "net"}, {"S", "plain"}}, "N", "S", "S", "another network's entry is ignored"},
    {{{"S,N", "net"}}, "", "S", nullptr, "empty id: \"S,N\" is not looked at"},
    {{{"s", "text"}}, "", "S", nullptr, "case-sensitive"},
    {{{"B,x", "v"}}, "N", "B,x", "B,x", "comma tag"},
    {{{kLongOverride, "net"}, {kLongTag, "plain"}},
     "N",
     kLongTag.c_str(),
     kLongOverride.c_str(),
     "long tag"},
    {{}, "", "S", nullptr, "no entry"},
};

TEST_F(QueryString, GivesTheAnsweringEntrysOwnTextElseTheFallback) {
    for (const StringCase& c : kStringCases) {
        for (const Route& route : kRoutes) {
            SCOPED_TRACE(std::string(c.why) + " / " + route.name);
            Prepare(route, c.entries, c.id, c.tag);
            char mine[] = "mine";
            if (c.found != nullptr) {
                // The entry's own text, not a copy.
                const void* expected = TableOf(route).at(c.found).c_str();
                EXPECT_EQ(static_cast<const void*>(String(route, c.tag)), expected);
                EXPECT_EQ(static_cast<const void*>(String(route, c.tag, mine)), expected);
                EXPECT_EQ(static_cast<const void*>(String(route, c.tag, nullptr)), expected);
            } else {
                const char* empty = String(route, c.tag);
                ASSERT_NE(empty, nullptr);
                EXPECT_STREQ(empty, "");
                EXPECT_EQ(static_cast<void*>(String(route, c.tag, mine)), mine);
                EXPECT_EQ(String(route, c.tag, nullptr), nullptr);
                EXPECT_STREQ(mine, "mine");
            }
        }
    }
}

TEST_F(QueryString, FallbackIsOneStaticTextOutsideTheTables) {
    // Entries with empty values, so a fallback that pointed at one of them would go unnoticed
    // by a comparison of texts.
    Fill(store_->slot1Table, {{"E", ""}, {"F", ""}});
    Fill(store_->slot2Table, {{"E", ""}});
    SetMarker(kOdmMarker, true);
    const char* first = store_->getString("absent");
    const char* second = store_->getString("other absent");
    const char* third = store_->getString(1, "absent");
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, third);
    for (const OvelFeatureTable* table : {&store_->slot1Table, &store_->slot2Table}) {
        for (const auto& entry : *table) EXPECT_NE(first, entry.second.c_str()) << entry.first;
    }
}

// --- Integers ----------------------------------------------------------------------------------

struct IntCase {
    Entries entries;
    const char* id;
    const char* tag;
    std::optional<int> value;  // none: no entry found, the fallback answers
    const char* why;
};

const IntCase kIntCases[] = {
    {{{"I", "42"}}, "", "I", 42, "decimal"},
    {{{"I", " 42x"}}, "", "I", 42, "blank skipped, stops at a letter"},
    {{{"I", "-7"}}, "", "I", -7, "minus seven"},
    {{{"I", "+12"}}, "", "I", 12, "plus sign"},
    {{{"I", "\t\n\v\f\r 9"}}, "", "I", 9, "all white space skipped"},
    {{{"I", "0x1F"}}, "", "I", 0, "hexadecimal stops at the x"},
    {{{"I", "007"}}, "", "I", 7, "leading zeros are decimal"},
    {{{"I", "12 34"}}, "", "I", 12, "stops at the blank"},
    {{{"I", "3.9"}}, "", "I", 3, "stops at the point"},
    {{{"I", "- 7"}}, "", "I", 0, "a sign apart from its digits"},
    {{{"I", "abc"}}, "", "I", 0, "letters give 0, not the fallback"},
    {{{"I", ""}}, "", "I", 0, "empty gives 0, not the fallback"},
    {{{"I", " "}}, "", "I", 0, "blank gives 0"},
    {{{"I", "-1"}}, "", "I", -1, "-1 stored"},
    {{{"I", "2147483647"}}, "", "I", INT_MAX, "largest"},
    {{{"I", "-2147483648"}}, "", "I", INT_MIN, "smallest"},
    {{{"I,N", "3"}, {"I", "4"}}, "N", "I", 3, "override beats plain"},
    {{{"I,N", "x"}, {"I", "4"}}, "N", "I", 0, "an override that is no number still decides"},
    {{{"I,N", "3"}}, "", "I", std::nullopt, "empty id: \"I,N\" is not looked at"},
    {{{"i", "3"}}, "", "I", std::nullopt, "case-sensitive"},
    {{}, "", "I", std::nullopt, "no entry"},
};

TEST_F(QueryInteger, ConvertsTheAnsweringEntryAsAtoiElseTheFallback) {
    for (const IntCase& c : kIntCases) {
        for (const Route& route : kRoutes) {
            SCOPED_TRACE(std::string(c.why) + " / " + route.name);
            Prepare(route, c.entries, c.id, c.tag);
            if (c.value) {
                EXPECT_EQ(Integer(route, c.tag), *c.value);
                EXPECT_EQ(Integer(route, c.tag, 5), *c.value);
            } else {
                EXPECT_EQ(Integer(route, c.tag), -1);
                EXPECT_EQ(Integer(route, c.tag, 5), 5);
                EXPECT_EQ(Integer(route, c.tag, 0), 0);
                EXPECT_EQ(Integer(route, c.tag, INT_MIN), INT_MIN);
            }
        }
    }
}

// --- The slot test -----------------------------------------------------------------------------

// Both tables answer every tag differently, and each holds an entry for the other slot's network
// id, so the table and the id a query used both show in its answer.
class SlotWorld : public QueryTest {
  protected:
    void SetUp() override {
        QueryTest::SetUp();
        Fill(store_->slot1Table, {{"Net,n1", "one"},
                                  {"Net,n2", "wrong id"},
                                  {"Net", "plain one"},
                                  {"Flag", "TRUE"},
                                  {"Num", "11"},
                                  {"Only1", "TRUE"}});
        Fill(store_->slot2Table, {{"Net,n2", "two"},
                                  {"Net,n1", "wrong id"},
                                  {"Net", "plain two"},
                                  {"Flag", "false"},
                                  {"Num", "22"}});
        SetId(sNwNmID, "n1");
        SetId(sNwNmID2, "n2");
    }

    // Checks every slot member with `slot` against the answers of the slot-1 table with
    // sNwNmID, or of the slot-2 table with sNwNmID2.
    void ExpectTable(int slot, bool slot2) {
        char mine[] = "mine";
        OvelNativeFeature& s = *store_;
        EXPECT_STREQ(s.getString(slot, "Net"), slot2 ? "two" : "one");
        EXPECT_STREQ(s.getString(slot, "Net", mine), slot2 ? "two" : "one");
        EXPECT_EQ(s.getEnableStatus(slot, "Flag"), !slot2);
        EXPECT_EQ(s.getEnableStatus(slot, "Flag", false), !slot2);
        EXPECT_EQ(s.getInteger(slot, "Num"), slot2 ? 22 : 11);
        EXPECT_EQ(s.getInteger(slot, "Num", 5), slot2 ? 22 : 11);
        // Only the slot-1 table has "Only1": the slot-2 table gives the fallbacks and never
        // falls back to the slot-1 table.
        EXPECT_EQ(s.getEnableStatus(slot, "Only1"), !slot2);
        EXPECT_TRUE(s.getEnableStatus(slot, "Only1", true));
        EXPECT_STREQ(s.getString(slot, "Only1"), slot2 ? "" : "TRUE");
        EXPECT_EQ(static_cast<void*>(s.getString(slot, "Only1", mine)),
                  slot2 ? static_cast<void*>(mine) : s.slot1Table.at("Only1").data());
        EXPECT_EQ(s.getString(slot, "Only1", nullptr) == nullptr, slot2);
        EXPECT_EQ(s.getInteger(slot, "Only1"), slot2 ? -1 : 0);
        EXPECT_EQ(s.getInteger(slot, "Only1", 5), slot2 ? 5 : 0);
        if (!slot2) {
            // The member without slot answers, with the very same text.
            EXPECT_EQ(s.getString(slot, "Net"), s.getString("Net"));
        }
    }
};

TEST_F(SlotWorld, MarkersAndSlotChooseTheTable) {
    struct SlotCase {
        int slot;
        bool odm;
        bool product;
        bool slot2;
    };
    // clang-format off
    const SlotCase kCases[] = {
        {1,       false, false, false},
        {1,       true,  false, true},
        {1,       false, true,  true},
        {1,       true,  true,  true},
        {0,       false, false, false},
        {0,       true,  true,  false},
        {2,       false, false, false},
        {2,       true,  true,  false},
        {-1,      false, false, false},
        {-1,      true,  true,  false},
        {INT_MIN, true,  true,  false},
        {INT_MAX, true,  true,  false},
    };
    // clang-format on
    for (const SlotCase& c : kCases) {
        SCOPED_TRACE("slot " + std::to_string(c.slot) + (c.odm ? " odm" : "") +
                     (c.product ? " product" : ""));
        SetMarker(kOdmMarker, c.odm);
        SetMarker(kProductMarker, c.product);
        ExpectTable(c.slot, c.slot2);
    }
}

TEST_F(SlotWorld, MarkerChangeTakesEffectAtTheNextCall) {
    SCOPED_TRACE("no marker");
    ExpectTable(1, false);
    {
        SCOPED_TRACE("odm marker created");
        SetMarker(kOdmMarker, true);
        ExpectTable(1, true);
    }
    {
        SCOPED_TRACE("odm marker removed");
        SetMarker(kOdmMarker, false);
        ExpectTable(1, false);
    }
    {
        SCOPED_TRACE("product marker created");
        SetMarker(kProductMarker, true);
        ExpectTable(1, true);
    }
    {
        SCOPED_TRACE("product marker removed");
        SetMarker(kProductMarker, false);
        ExpectTable(1, false);
    }
}

// --- Null tags ---------------------------------------------------------------------------------

TEST_F(QueryNullTag, EveryMemberGivesItsFallback) {
    // Entries that an empty tag would find, so a null tag taken for "" shows.
    const Entries lure = {{"", "TRUE"}, {",", "TRUE"}, {",n", "TRUE"}};
    Fill(store_->slot1Table, lure);
    Fill(store_->slot2Table, lure);
    SetId(sNwNmID, "n");
    SetId(sNwNmID2, "n");
    SetMarker(kOdmMarker, true);
    char mine[] = "mine";
    for (const Route& route : kRoutes) {
        SCOPED_TRACE(route.name);
        EXPECT_FALSE(Enabled(route, nullptr));
        EXPECT_FALSE(Enabled(route, nullptr, false));
        EXPECT_TRUE(Enabled(route, nullptr, true));
        const char* empty = String(route, nullptr);
        ASSERT_NE(empty, nullptr);
        EXPECT_STREQ(empty, "");
        EXPECT_EQ(static_cast<void*>(String(route, nullptr, mine)), mine);
        EXPECT_EQ(String(route, nullptr, nullptr), nullptr);
        EXPECT_EQ(Integer(route, nullptr), -1);
        EXPECT_EQ(Integer(route, nullptr, 5), 5);
    }
}

// --- The key buffer ----------------------------------------------------------------------------

TEST_F(QueryKeyBuffer, LongKeysDoNotAllocateOnceWarm) {
    OVEL_REQUIRE_FAULT_INJECTION();
    const std::string tag(100, 'T');
    const std::string missing(150, 'M');
    const std::string id(OVEL_PROPERTY_VALUE_MAX - 1, 'n');  // the longest id a property can hold
    Fill(store_->slot1Table, {{tag + "," + id, "TRUE"}, {tag, "1"}});
    Fill(store_->slot2Table, {{tag, "2"}});
    SetId(sNwNmID, id);
    SetId(sNwNmID2, id);
    SetMarker(kOdmMarker, true);

    char mine[] = "mine";
    long sink = 0;
    auto ask_everything = [&] {
        for (const std::string* t : {&tag, &missing}) {
            const char* c = t->c_str();
            OvelNativeFeature& s = *store_;
            sink += s.getEnableStatus(c) + s.getEnableStatus(c, true) + s.getEnableStatus(1, c) +
                    s.getEnableStatus(1, c, false);
            sink += s.getString(c)[0] + s.getString(c, mine)[0] + s.getString(1, c)[0] +
                    s.getString(1, c, mine)[0];
            sink +=
                s.getInteger(c) + s.getInteger(c, 3) + s.getInteger(1, c) + s.getInteger(1, c, 3);
        }
    };
    ask_everything();  // grows the key buffer to the longest key
    const long before = ovel::testing::AllocationCount();
    for (int i = 0; i < 100; ++i) ask_everything();
    const long made = ovel::testing::AllocationCount() - before;
    EXPECT_EQ(made, 0) << "allocations in 2400 warm queries";
    EXPECT_NE(sink, 0);
}

// Once a tag was asked, a longer network id costs no allocation: what a child of _Fork() relies
// on when the id changed after its parent's last query.
TEST_F(QueryKeyBuffer, AWarmTagDoesNotAllocateWhenTheIdGrows) {
    OVEL_REQUIRE_FAULT_INJECTION();
    const std::string tag(40, 'T');
    Fill(store_->slot1Table, {{tag, "1"}});
    SetId(sNwNmID, "A1");
    EXPECT_EQ(store_->getInteger(tag.c_str()), 1);
    SetId(sNwNmID, std::string(OVEL_PROPERTY_VALUE_MAX - 1, 'n'));
    const long before = ovel::testing::AllocationCount();
    EXPECT_EQ(store_->getInteger(tag.c_str()), 1);
    EXPECT_EQ(ovel::testing::AllocationCount() - before, 0);
}

// A process may still query while it exits, from an atexit handler or a static destructor,
// after the main thread's thread-local objects are gone. The key buffer must outlive them.
OvelNativeFeature* exiting_store = nullptr;
const std::string kExitTag(64, 'X');  // longer than the small-string limit: the buffer is heap

void QueryWhileExiting() {
    if (!exiting_store->getEnableStatus(kExitTag.c_str())) _exit(3);
}

TEST_F(QueryKeyBuffer, QueriesAnswerDuringExit) {
    EXPECT_EXIT(
        {
            exiting_store = store_.release();
            exiting_store->slot1Table[kExitTag] = "TRUE";
            exiting_store->getEnableStatus(kExitTag.c_str());  // the buffer now holds a long key
            std::atexit(QueryWhileExiting);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(QueryKeyBuffer, NoMemoryForTheKeyGivesTheFallback) {
    OVEL_REQUIRE_FAULT_INJECTION();
    // Longer than any key asked before in this process, so the key buffer has to grow.
    const std::string tag(1 << 16, 'H');
    Fill(store_->slot1Table, {{tag, "TRUE"}});
    Fill(store_->slot2Table, {{tag, "TRUE"}});
    SetMarker(kOdmMarker, true);
    char mine[] = "mine";
    bool enabled = true;
    bool enabled_by_default = false;
    const char* text = nullptr;
    const char* text_or_mine = nullptr;
    int number = 0;
    int number_or_five = 0;
    int slot2_number = 0;
    {
        const ovel::testing::FailingAllocations no_memory;
        enabled = store_->getEnableStatus(tag.c_str());
        enabled_by_default = store_->getEnableStatus(tag.c_str(), true);
        text = store_->getString(tag.c_str());
        text_or_mine = store_->getString(tag.c_str(), mine);
        number = store_->getInteger(tag.c_str());
        number_or_five = store_->getInteger(tag.c_str(), 5);
        slot2_number = store_->getInteger(1, tag.c_str());
    }
    EXPECT_FALSE(enabled);
    EXPECT_TRUE(enabled_by_default);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(text_or_mine, mine);
    EXPECT_EQ(number, -1);
    EXPECT_EQ(number_or_five, 5);
    EXPECT_EQ(slot2_number, -1);
    // With memory again, the same key is found.
    EXPECT_TRUE(store_->getEnableStatus(tag.c_str()));
    EXPECT_TRUE(store_->getEnableStatus(1, tag.c_str()));
}

// --- The lookup itself ---------------------------------------------------------------------------

// FindValue against two exact lookups, network key first, over keys that crowd the stretch
// between "tag" and "tag,<id>": bytes below ',' after the tag, many network entries (more than
// the lookup steps back over before it searches again), ids that are prefixes of one another,
// commas in tags and ids, empty tags and ids.
TEST(QueryLookup, AgreesWithTwoExactLookupsOnCrowdedKeys) {
    OvelFeatureTable table;
    const std::vector<std::string> tags = {"", "a", "a!", "a+", "ab", "a,b", "b", "b ", "ba", "c"};
    std::vector<std::string> ids = {"", ",", "0", "00", "1", "10", "5", "9", "99", "x,y", "~"};
    for (int i = 0; i < 24; ++i) ids.push_back(std::to_string(i));
    int value = 0;
    for (const std::string& tag : tags) {
        // "c" has no plain entry; "b" only a plain one; every other tag both, with every third
        // network entry.
        if (tag != "c") table[tag] = std::to_string(value++);
        if (tag == "b") continue;
        for (size_t i = 0; i < ids.size(); i += tag.size() % 2 == 0 ? 1 : 3) {
            table[tag + "," + ids[i]] = std::to_string(value++);
        }
    }
    std::vector<std::string> asked_ids = ids;
    for (const char* extra : {"!", "01", "100", "4", "zz", "x"}) asked_ids.push_back(extra);
    std::vector<std::string> asked_tags = tags;
    for (const char* extra : {"a,", "a,1", "b!", "aa", "d", " "}) asked_tags.push_back(extra);

    for (const std::string& tag : asked_tags) {
        for (const std::string& id : asked_ids) {
            SCOPED_TRACE("tag \"" + tag + "\", id \"" + id + "\"");
            const std::string* expected = nullptr;
            KeyFound expected_found = KeyFound::kNone;
            if (auto it = table.find(tag + "," + id); it != table.end()) {
                expected = &it->second;
                expected_found = KeyFound::kNetworkKey;
            } else if (auto plain = table.find(tag); plain != table.end()) {
                expected = &plain->second;
                expected_found = KeyFound::kPlainKey;
            }
            KeyFound found = KeyFound::kNone;
            EXPECT_EQ(FindValue(table, id.c_str(), tag.c_str(), &found), expected);
            EXPECT_EQ(found, expected_found);
        }
    }
}

// The shared store asked through getInstance() with ids that a key does or does not end in, after
// its table gained a key, after a caller changed its tables in place (the tables are public) and
// after a store built again at what may be the same address: every answer must be the one of two
// exact lookups, whatever was asked before.
class SharedStoreLookup : public ::testing::Test {
  protected:
    void SetUp() override { ovel::testing::ResetProcessState(); }
    void TearDown() override { ovel::testing::ResetProcessState(); }

    void WriteFeatures(const std::string& elements) {
        device_.Write(std::string(ovel::loader::kLegacyDirectory) + ovel::loader::kBaseFileName,
                      "<?xml version=\"1.0\"?>\n<Features>" + elements + "</Features>\n");
    }

    // Every tag asked with `id`, answered as two exact lookups would answer it.
    void ExpectExactAnswers(const char* id, const std::vector<std::string>& tags) {
        ovel::testing::SetProperty("ril.NwNmId", id);
        OvelNativeFeature* store = OvelNativeFeature::getInstance();
        ASSERT_NE(store, nullptr);
        for (int round = 0; round < 2; ++round) {  // the first round learns, the second relies
            for (const std::string& tag : tags) {
                SCOPED_TRACE("id \"" + std::string(id) + "\", tag \"" + tag + "\"");
                const OvelFeatureTable& table = store->slot1Table;
                auto it = table.find(tag + "," + id);
                if (it == table.end()) it = table.find(tag);
                EXPECT_STREQ(store->getString(tag.c_str()),
                             it == table.end() ? "" : it->second.c_str());
            }
        }
    }

    ovel::testing::DeviceTree device_;
};

const std::vector<std::string> kSharedTags = {"A", "B", "C", "C,N1", "D", "D,1", "E", ""};

TEST_F(SharedStoreLookup, AnswersAsTwoExactLookupsForEveryId) {
    // "C,N1," ends in a comma (the network key of tag "C,N1" for the empty id); "D,1N1" ends in
    // "N1" but not in ",N1".
    WriteFeatures(
        "<A net=\"N1\">net</A><A>plain</A><B>b</B><C tail=\"N1,\">c</C><D id=\"1N1\">d</D>");
    for (const char* id : {"N1", "", "1N1", "N2", "N1", ",", "1", ""}) {
        ExpectExactAnswers(id, kSharedTags);
    }
}

TEST_F(SharedStoreLookup, NoticesAKeyAddedToTheTable) {
    WriteFeatures("<A>plain</A><B>b</B>");
    ExpectExactAnswers("N2", kSharedTags);
    OvelNativeFeature::getInstance()->slot1Table["B,N2"] = "net";
    ExpectExactAnswers("N2", kSharedTags);
    EXPECT_STREQ(OvelNativeFeature_getString("B"), "net");
}

TEST_F(SharedStoreLookup, ForgetsWhatItLearntOfAnEarlierStore) {
    WriteFeatures("<A>plain</A><B>b</B>");
    ExpectExactAnswers("N3", kSharedTags);
    // A fresh store with as many entries, one of them for the network now.
    ovel::testing::ResetProcessState();
    WriteFeatures("<A>plain</A><B net=\"N3\">n</B>");
    ExpectExactAnswers("N3", kSharedTags);
    EXPECT_STREQ(OvelNativeFeature_getString("B"), "n");
}

// As large as the table the edits below start from, "<A>plain</A><B>b</B>".
OvelFeatureTable NetworkTable() { return {{"A", "plain"}, {"A,N1", "net"}}; }

// Edits that leave the table as large as before, made after a first query: the next query answers
// from the table as it is now.
TEST_F(SharedStoreLookup, AnswersFromTheTableAsACallerLeftIt) {
    struct Edit {
        const char* name;
        const char* id;
        void (*apply)(ovel::testing::DeviceTree& device, OvelNativeFeature& store);
        const char* expected;  // getString("A") afterwards
    };
    const Edit kEdits[] = {
        {"erase one key, insert the network key", "N1",
         [](ovel::testing::DeviceTree&, OvelNativeFeature& s) {
             s.slot1Table.erase("B");
             s.slot1Table["A,N1"] = "net";
         },
         "net"},
        {"erase the plain key, insert the network key", "N1",
         [](ovel::testing::DeviceTree&, OvelNativeFeature& s) {
             s.slot1Table.erase("A");
             s.slot1Table["A,N1"] = "net";
         },
         "net"},
        {"assign a table as large", "N1",
         [](ovel::testing::DeviceTree&, OvelNativeFeature& s) { s.slot1Table = NetworkTable(); },
         "net"},
        {"swap with a table as large", "N1",
         [](ovel::testing::DeviceTree&, OvelNativeFeature& s) {
             OvelFeatureTable other = NetworkTable();
             s.slot1Table.swap(other);
         },
         "net"},
        {"clear, then load a file as large", "N1",
         [](ovel::testing::DeviceTree& device, OvelNativeFeature& s) {
             device.Write("/other.xml",
                          "<?xml version=\"1.0\"?>\n<F><A>plain</A><A n=\"N1\">net</A></F>\n");
             s.slot1Table.clear();
             char path[] = "/other.xml";
             ASSERT_EQ(s._loadFeature(path, nullptr, &s.slot1Table), 0);
         },
         "net"},
        {"the key of the empty id", "",
         [](ovel::testing::DeviceTree&, OvelNativeFeature& s) {
             s.slot1Table.erase("B");
             s.slot1Table["A,"] = "empty id";
         },
         "empty id"},
        {"replace the shared store", "N1",
         [](ovel::testing::DeviceTree&, OvelNativeFeature&) {
             auto* other = new OvelNativeFeature;
             other->slot1Table = NetworkTable();
             ovel::process::replaced_store = OvelNativeFeature::_instance;
             OvelNativeFeature::_instance = other;
         },
         "net"},
    };
    for (const Edit& edit : kEdits) {
        SCOPED_TRACE(edit.name);
        ovel::testing::ResetProcessState();
        WriteFeatures("<A>plain</A><B>b</B>");
        ovel::testing::SetProperty("ril.NwNmId", edit.id);
        OvelNativeFeature* store = OvelNativeFeature::getInstance();
        ASSERT_NE(store, nullptr);
        ASSERT_STREQ(OvelNativeFeature_getString("A"), "plain");
        ASSERT_STREQ(store->getString("A"), "plain");
        edit.apply(device_, *store);
        EXPECT_STREQ(OvelNativeFeature::getInstance()->getString("A"), edit.expected);
        EXPECT_STREQ(OvelNativeFeature_getString("A"), edit.expected);
    }
}

}  // namespace
