// The C functions against a device with a legacy feature file, reached the way C callers
// reach them: through getInstance(), with the network id of the moment.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "OvelNativeFeature.h"
#include "support/device_tree.h"
#include "support/fault_injection.h"

namespace {

using ovel::testing::SetProperty;

// Num, Net and Switch each have a plain entry and at least one with an id, and the values differ,
// so an answer shows which entry gave it: "Num" holds 42 and "Num,N1" holds 7. Num and Switch have
// no N2 entry, and nothing has N3, which leaves ids that must fall back to the plain entry.
constexpr char kFeatureFile[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<FeatureSet>
  <On>TRUE</On>
  <Off>false</Off>
  <Num>42</Num>
  <Num id="N1">7</Num>
  <Word>abc</Word>
  <Text>hello</Text>
  <Net id="N1">one</Net>
  <Net id="N2">two</Net>
  <Net>plain</Net>
  <Switch id="N1">FALSE</Switch>
  <Switch>TRUE</Switch>
</FeatureSet>
)";

// The store is one object for the whole process, so it is dropped before and after each test.
// Otherwise a test would get answers from a store that an earlier one had built.
class CApi : public ::testing::Test {
  protected:
    void SetUp() override {
        ovel::testing::ResetProcessState();
        // Must be in place before the first C call of a test, because that call builds the store
        // from it.
        device_.Write("/system/csc/cscfeature.xml", kFeatureFile);
    }
    void TearDown() override { ovel::testing::ResetProcessState(); }

    ovel::testing::DeviceTree device_;
};

// The expected values hold while no slot-1 network id is set: with the id N1, "Num" would answer 7
// and not 42.
TEST_F(CApi, AnswersFromTheLoadedFile) {
    struct IntCall {
        const char* what;
        std::function<int()> call;
        int expected;
    };
    // Two rules are easy to miss. A flag's default counts only as zero or not, and it also wins
    // over a stored false: "Off" with default 7 gives 1, with default 0 it gives 0. A number's
    // default stands in for a missing entry only: "Word" holds letters and gives 0 even with
    // default 5, while "Missing" gives 5.
    const IntCall kCalls[] = {
        {"enabled", [] { return OvelNativeFeature_getEnableStatus("On"); }, 1},
        {"not enabled", [] { return OvelNativeFeature_getEnableStatus("Off"); }, 0},
        {"no entry", [] { return OvelNativeFeature_getEnableStatus("Missing"); }, 0},
        {"case-sensitive", [] { return OvelNativeFeature_getEnableStatus("on"); }, 0},
        {"no entry, default 7",
         [] { return OvelNativeFeature_getEnableStatusWithDefault("Missing", 7); }, 1},
        {"no entry, default -3",
         [] { return OvelNativeFeature_getEnableStatusWithDefault("Missing", -3); }, 1},
        {"no entry, default 0",
         [] { return OvelNativeFeature_getEnableStatusWithDefault("Missing", 0); }, 0},
        {"false, default 7", [] { return OvelNativeFeature_getEnableStatusWithDefault("Off", 7); },
         1},
        {"false, default 0", [] { return OvelNativeFeature_getEnableStatusWithDefault("Off", 0); },
         0},
        {"TRUE, default 0", [] { return OvelNativeFeature_getEnableStatusWithDefault("On", 0); },
         1},
        {"number", [] { return OvelNativeFeature_getInteger("Num"); }, 42},
        {"letters", [] { return OvelNativeFeature_getInteger("Word"); }, 0},
        {"no entry", [] { return OvelNativeFeature_getInteger("Missing"); }, -1},
        {"number, default", [] { return OvelNativeFeature_getIntegerWithDefault("Num", 5); }, 42},
        {"letters, default", [] { return OvelNativeFeature_getIntegerWithDefault("Word", 5); }, 0},
        {"no entry, default", [] { return OvelNativeFeature_getIntegerWithDefault("Missing", 5); },
         5},
        {"attribute key", [] { return OvelNativeFeature_getEnableStatus("Switch,N1"); }, 0},
    };
    for (const IntCall& c : kCalls) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), c.expected);
    }

    EXPECT_STREQ(OvelNativeFeature_getString("Text"), "hello");
    EXPECT_STREQ(OvelNativeFeature_getString("Net,N2"), "two");
    // A missing tag gives an empty string, not null. Null is what this function returns when there
    // is no store at all.
    const char* empty = OvelNativeFeature_getString("Missing");
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    char mine[] = "mine";
    EXPECT_STREQ(OvelNativeFeature_getStringWithDefault("Text", mine), "hello");
    // This compares addresses, not text: the caller's own pointer must come back, so a null
    // default comes back as null too.
    EXPECT_EQ(OvelNativeFeature_getStringWithDefault("Missing", mine), mine);
    EXPECT_EQ(OvelNativeFeature_getStringWithDefault("Missing", nullptr), nullptr);
}

TEST_F(CApi, EachFunctionBuildsTheStoreOnItsFirstCall) {
    char mine[] = "mine";
    struct FirstCall {
        const char* what;
        std::function<bool()> answered;
    };
    // Each default differs from the value in the file (0 against 1, 5 against 42, "mine" against
    // "hello"), so a function that merely fell back to its default would not pass.
    const FirstCall kFirstCalls[] = {
        {"getEnableStatus", [] { return OvelNativeFeature_getEnableStatus("On") == 1; }},
        {"getEnableStatusWithDefault",
         [] { return OvelNativeFeature_getEnableStatusWithDefault("On", 0) == 1; }},
        {"getInteger", [] { return OvelNativeFeature_getInteger("Num") == 42; }},
        {"getIntegerWithDefault",
         [] { return OvelNativeFeature_getIntegerWithDefault("Num", 5) == 42; }},
        {"getString", [] { return std::string(OvelNativeFeature_getString("Text")) == "hello"; }},
        {"getStringWithDefault",
         [&] {
             const char* text = OvelNativeFeature_getStringWithDefault("Text", mine);
             return text != nullptr && std::string(text) == "hello";
         }},
        {"getEnableStatusForSlot",
         [] { return OvelNativeFeature_getEnableStatusForSlot(1, "On") == 1; }},
        {"getEnableStatusForSlotWithDefault",
         [] { return OvelNativeFeature_getEnableStatusForSlotWithDefault(1, "On", 0) == 1; }},
        {"getIntegerForSlot", [] { return OvelNativeFeature_getIntegerForSlot(1, "Num") == 42; }},
        {"getIntegerForSlotWithDefault",
         [] { return OvelNativeFeature_getIntegerForSlotWithDefault(1, "Num", 5) == 42; }},
        {"getStringForSlot",
         [] { return std::string(OvelNativeFeature_getStringForSlot(1, "Text")) == "hello"; }},
        {"getStringForSlotWithDefault",
         [&] {
             const char* text = OvelNativeFeature_getStringForSlotWithDefault(1, "Text", mine);
             return text != nullptr && std::string(text) == "hello";
         }},
    };
    for (const FirstCall& c : kFirstCalls) {
        SCOPED_TRACE(c.what);
        ovel::testing::ResetProcessState();
        // Shows that the reset took effect. With a store left from the round before, the check
        // after the call would pass even for a function that builds none.
        ASSERT_EQ(OvelNativeFeature::_instance, nullptr);
        EXPECT_TRUE(c.answered());
        EXPECT_NE(OvelNativeFeature::_instance, nullptr);
    }
}

// Nothing is reset between the steps, so one store serves them all, and an answer can change only
// because the call read the network id again.
TEST_F(CApi, NetworkIdIsReadAtEveryCall) {
    struct Step {
        const char* slot1_id;  // "" unsets the property
        // Changes none of the three results below, but the call must still read it, as the check
        // of sNwNmID2 shows.
        const char* slot2_id;
        const char* net;
        int num;
        int switch_on;
    };
    // clang-format off
    const Step kSteps[] = {
        {"",   "",   "plain", 42, 1},
        {"N1", "",   "one",   7,  0},  // the override decides alone, even against a plain TRUE
        {"N2", "",   "two",   42, 1},  // no "Num,N2" or "Switch,N2": the plain entries decide
        {"N3", "",   "plain", 42, 1},
        {"",   "N1", "plain", 42, 1},  // the C functions pair with the slot-1 id only
        {"N1", "N2", "one",   7,  0},
        {"",   "",   "plain", 42, 1},
    };
    // clang-format on
    char mine[] = "mine";
    struct Function {
        const char* name;
        std::function<void(const Step&)> check;
    };
    const Function kFunctions[] = {
        {"getEnableStatus",
         [](const Step& s) {
             EXPECT_EQ(OvelNativeFeature_getEnableStatus("Switch"), s.switch_on);
         }},
        {"getEnableStatusWithDefault",
         [](const Step& s) {
             // The default has to be 0: a nonzero one would win over the FALSE of "Switch,N1" and
             // give 1 where the step expects 0.
             EXPECT_EQ(OvelNativeFeature_getEnableStatusWithDefault("Switch", 0), s.switch_on);
         }},
        {"getInteger",
         [](const Step& s) { EXPECT_EQ(OvelNativeFeature_getInteger("Num"), s.num); }},
        {"getIntegerWithDefault",
         [](const Step& s) {
             EXPECT_EQ(OvelNativeFeature_getIntegerWithDefault("Num", 5), s.num);
         }},
        {"getString",
         [](const Step& s) { EXPECT_STREQ(OvelNativeFeature_getString("Net"), s.net); }},
        {"getStringWithDefault",
         [&](const Step& s) {
             EXPECT_STREQ(OvelNativeFeature_getStringWithDefault("Net", mine), s.net);
         }},
    };
    // Each function alone sees every change, so each must read the ids itself.
    for (const Function& function : kFunctions) {
        // The steps begin and end without ids, so the last one also shows that an override is gone
        // once its id is unset.
        for (const Step& step : kSteps) {
            SCOPED_TRACE(std::string(function.name) + " ril.NwNmId=" + step.slot1_id +
                         " ril.NwNmId2=" + step.slot2_id);
            // Both properties are set in every step, also to "", so that no id is left over from
            // the step before.
            SetProperty("ril.NwNmId", step.slot1_id);
            SetProperty("ril.NwNmId2", step.slot2_id);
            function.check(step);
            // Compared only after the call, since it is the call that brings the two globals up to
            // date with the properties.
            EXPECT_STREQ(sNwNmID, step.slot1_id);
            EXPECT_STREQ(sNwNmID2, step.slot2_id);
        }
    }
}

TEST_F(CApi, NullTagGivesTheNoEntryResult) {
    char mine[] = "mine";
    EXPECT_EQ(OvelNativeFeature_getEnableStatus(nullptr), 0);
    // There is a store here, so the default is reduced to a flag and 7 comes back as 1. Without a
    // store the same call returns 7 unchanged.
    EXPECT_EQ(OvelNativeFeature_getEnableStatusWithDefault(nullptr, 7), 1);
    EXPECT_EQ(OvelNativeFeature_getEnableStatusWithDefault(nullptr, 0), 0);
    EXPECT_EQ(OvelNativeFeature_getInteger(nullptr), -1);
    EXPECT_EQ(OvelNativeFeature_getIntegerWithDefault(nullptr, 5), 5);
    const char* empty = OvelNativeFeature_getString(nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    EXPECT_EQ(OvelNativeFeature_getStringWithDefault(nullptr, mine), mine);
    EXPECT_EQ(OvelNativeFeature_getStringWithDefault(nullptr, nullptr), nullptr);
}

// With no memory for the store, getInstance() has none to give: each function returns its
// no-store result, and nothing is thrown at a C caller.
TEST_F(CApi, WithoutMemoryForTheStoreEachGivesItsNoStoreResult) {
    OVEL_REQUIRE_FAULT_INJECTION();
    char mine[] = "mine";
    // The starting values are ones that no call is expected to return, so a result that was never
    // assigned fails its check. For the same reason the strings start as "unset" where null is
    // expected, and as null where the default is expected.
    int enabled = -9, enabled_7 = -9, enabled_0 = -9, number = -9, number_5 = -9;
    int slot_enabled = -9, slot_enabled_7 = -9, slot_number = -9, slot_number_5 = -9;
    const char* text = "unset";
    const char* text_or_mine = nullptr;
    const char* slot_text = "unset";
    const char* slot_text_or_mine = nullptr;
    bool threw = false;
    {
        // Allocations fail only while this object lives. The results are therefore just stored
        // inside the block and checked after it, because the test framework needs memory for its
        // own reports.
        const ovel::testing::FailingAllocations no_memory;
        try {
            enabled = OvelNativeFeature_getEnableStatus("On");
            enabled_7 = OvelNativeFeature_getEnableStatusWithDefault("On", 7);
            enabled_0 = OvelNativeFeature_getEnableStatusWithDefault("On", 0);
            number = OvelNativeFeature_getInteger("Num");
            number_5 = OvelNativeFeature_getIntegerWithDefault("Num", 5);
            text = OvelNativeFeature_getString("Text");
            text_or_mine = OvelNativeFeature_getStringWithDefault("Text", mine);
            slot_enabled = OvelNativeFeature_getEnableStatusForSlot(1, "On");
            slot_enabled_7 = OvelNativeFeature_getEnableStatusForSlotWithDefault(1, "On", 7);
            slot_number = OvelNativeFeature_getIntegerForSlot(1, "Num");
            slot_number_5 = OvelNativeFeature_getIntegerForSlotWithDefault(1, "Num", 5);
            slot_text = OvelNativeFeature_getStringForSlot(1, "Text");
            slot_text_or_mine = OvelNativeFeature_getStringForSlotWithDefault(1, "Text", mine);
        } catch (...) {
            // Only a flag is set here, as reporting a failure would itself allocate.
            threw = true;
        }
    }
    // Stops the test first, because after a throw the remaining variables would still hold their
    // starting values and report misleading failures.
    ASSERT_FALSE(threw);
    // The failed attempts must leave no store behind, so that a later call can try again, as the
    // last check does.
    EXPECT_EQ(OvelNativeFeature::_instance, nullptr);
    EXPECT_EQ(enabled, 0);
    EXPECT_EQ(enabled_7, 7) << "without a store the default comes back unchanged";
    EXPECT_EQ(enabled_0, 0);
    EXPECT_EQ(number, -1);
    EXPECT_EQ(number_5, 5);
    // Null here, unlike the empty string that a store gives for a missing tag.
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(text_or_mine, mine);
    EXPECT_EQ(slot_enabled, 0);
    EXPECT_EQ(slot_enabled_7, 7);
    EXPECT_EQ(slot_number, -1);
    EXPECT_EQ(slot_number_5, 5);
    EXPECT_EQ(slot_text, nullptr);
    EXPECT_EQ(slot_text_or_mine, mine);
    // Memory again: the next call builds the store.
    EXPECT_EQ(OvelNativeFeature_getEnableStatus("On"), 1);
}

// A device whose two tables and two network ids differ: each C function with a slot answers as
// the member with that slot, for every slot and with the odm marker present or not.
TEST_F(CApi, SlotFormsAnswerAsTheMembersWithASlot) {
    device_.Write("/odm/omc/SW_Configuration.xml", "");
    SetProperty("mdc.omc_root", "/omc");
    SetProperty("ro.csc.sales_code", "XAA");
    SetProperty("ro.csc.omcnw_code", "NW1");
    SetProperty("ro.csc.omcnw_code2", "NW2");
    SetProperty("ril.NwNmId", "N1");
    SetProperty("ril.NwNmId2", "N2");
    // "On", "Num" and "Net" come from the sales code's directory, while each network code's file
    // adds a flag and a "Net" entry of its own. That makes it visible which slot's table and which
    // network id gave an answer.
    device_.Write("/omc/XAA/conf/cscfeature.xml",
                  "<?xml version=\"1.0\"?>\n<F><On>TRUE</On><Num>42</Num><Num id=\"N2\">8</Num>"
                  "<Net>plain</Net></F>");
    device_.Write("/omc/NW1/conf/cscfeature_network.xml",
                  "<?xml version=\"1.0\"?>\n<F><One>true</One><Net id=\"N1\">one</Net></F>");
    device_.Write("/omc/NW2/conf/cscfeature_network.xml",
                  "<?xml version=\"1.0\"?>\n<F><Two>true</Two><Net id=\"N2\">two</Net></F>");
    // The properties and the files must all be set up before this call, which builds the store
    // from them.
    OvelNativeFeature* store = OvelNativeFeature::getInstance();
    ASSERT_NE(store, nullptr);
    // If both slots shared one table, a C function that passed on the wrong slot could go
    // unnoticed below.
    ASSERT_NE(store->slot1Table, store->slot2Table);
    char mine[] = "mine";
    // The same store serves both passes, and the marker is removed only at the start of the
    // second. The order matters, since the first pass needs the marker written above.
    for (const bool marker : {true, false}) {
        if (!marker) device_.Remove("/odm");
        // Slots 0 and 1 are the two SIMs, and -1 and 2 lie just outside. For those only agreement
        // with the member function is checked, not a particular answer.
        for (const int slot : {-1, 0, 1, 2}) {
            for (const char* tag : {"On", "One", "Two", "Num", "Net", "Missing"}) {
                SCOPED_TRACE(std::string(tag) + " slot " + std::to_string(slot) +
                             (marker ? " odm marker" : " no marker"));
                EXPECT_EQ(OvelNativeFeature_getEnableStatusForSlot(slot, tag),
                          store->getEnableStatus(slot, tag) ? 1 : 0);
                // The C function takes its default as an int and the member as a bool, so 7 here
                // stands against true, and the member's bool is turned into 1 or 0 to compare.
                EXPECT_EQ(OvelNativeFeature_getEnableStatusForSlotWithDefault(slot, tag, 7),
                          store->getEnableStatus(slot, tag, true) ? 1 : 0);
                EXPECT_EQ(OvelNativeFeature_getEnableStatusForSlotWithDefault(slot, tag, 0),
                          store->getEnableStatus(slot, tag, false) ? 1 : 0);
                EXPECT_EQ(OvelNativeFeature_getIntegerForSlot(slot, tag),
                          store->getInteger(slot, tag));
                EXPECT_EQ(OvelNativeFeature_getIntegerForSlotWithDefault(slot, tag, 5),
                          store->getInteger(slot, tag, 5));
                EXPECT_EQ(OvelNativeFeature_getStringForSlot(slot, tag),
                          store->getString(slot, tag));
                EXPECT_EQ(OvelNativeFeature_getStringForSlotWithDefault(slot, tag, mine),
                          store->getString(slot, tag, mine));
            }
        }
    }
    // And what the second SIM sees is its own: not the slot-1 table's, nor the forms without a
    // slot's.
    device_.Write("/odm/omc/SW_Configuration.xml", "");
    // Slot 1 goes with ril.NwNmId2, so "Net" is looked up with the id N2 and gives "two". The form
    // without a slot goes with ril.NwNmId and finds the N1 entry.
    EXPECT_STREQ(OvelNativeFeature_getStringForSlot(1, "Net"), "two");
    EXPECT_STREQ(OvelNativeFeature_getString("Net"), "one");
    // The plain "Num" is 42, so 8 shows that the id N2 was applied.
    EXPECT_EQ(OvelNativeFeature_getIntegerForSlot(1, "Num"), 8);
    // "One" is only in the file of NW1 and "Two" only in that of NW2, so each flag must be off for
    // the other slot.
    EXPECT_EQ(OvelNativeFeature_getEnableStatusForSlot(1, "One"), 0);
    EXPECT_EQ(OvelNativeFeature_getEnableStatusForSlot(1, "Two"), 1);
    EXPECT_EQ(OvelNativeFeature_getEnableStatusForSlot(0, "Two"), 0);
}

}  // namespace
