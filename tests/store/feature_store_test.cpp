// The shared store's lifecycle: first build, the one-time rebuild, the network name ids.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "OvelNativeFeature.h"
#include "store/versioned_device.h"
#include "support/device_tree.h"
#include "support/fault_injection.h"

namespace {

using ovel::testing::DeviceTree;
using ovel::testing::ResetProcessState;
using ovel::testing::SetProperty;

// Texts of "mdc.set_partnerid" that are not "done", however close.
const char* const kNotDone[] = {"",    "null",  "pending", "Done",  "DONE",
                                "don", "donee", "done ",   " done", "done\n"};

using StoreLifecycle = ovel::testing::VersionedDevice;

// Version "2" is on disk before the loop starts, so a rebuild set off by one of the near misses
// would show in the table. The version is checked besides the pointer because a store refilled in
// place would keep its address.
TEST_F(StoreLifecycle, NoRebuildWhileSetupIsNotDone) {
    OvelNativeFeature* store = OvelNativeFeature::getInstance();
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(OvelNativeFeature::_instance, store);
    EXPECT_FALSE(bReloadFeature);
    EXPECT_EQ(Version(store), "1");

    WriteVersion("2");
    for (const char* value : kNotDone) {
        SCOPED_TRACE(::testing::Message() << "mdc.set_partnerid=\"" << value << "\"");
        SetProperty("mdc.set_partnerid", value);
        EXPECT_EQ(OvelNativeFeature::getInstance(), store);
        EXPECT_FALSE(bReloadFeature);
        EXPECT_EQ(Version(store), "1");
    }
}

// Only the exact text counts, on the first call too: the store built then is not the final one.
TEST_F(StoreLifecycle, FirstCallWithNearMissIsNotFinal) {
    for (const char* value : kNotDone) {
        SCOPED_TRACE(::testing::Message() << "mdc.set_partnerid=\"" << value << "\"");
        // Each value needs a process that has no store yet, and the files back at "1", because the
        // pass before left "2" on disk and a finished rebuild behind it.
        ResetProcessState();
        WriteVersion("1");
        SetProperty("mdc.set_partnerid", value);
        ASSERT_NE(OvelNativeFeature::getInstance(), nullptr);
        EXPECT_FALSE(bReloadFeature);

        WriteVersion("2");
        SetProperty("mdc.set_partnerid", "done");
        // Reading "2" proves that the near miss left the one rebuild unspent: had the first store
        // been taken as final, this call would still give "1".
        EXPECT_EQ(Version(OvelNativeFeature::getInstance()), "2");
        EXPECT_TRUE(bReloadFeature);
    }
}

// The version on disk tells which build a store came from: "1" for the first, "2" for the rebuild,
// and "3" for a further one that must not happen.
TEST_F(StoreLifecycle, DoneRebuildsOnceFromTheFilesAsTheyAreThen) {
    OvelNativeFeature* first = OvelNativeFeature::getInstance();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Version(first), "1");

    WriteVersion("2");
    SetProperty("mdc.set_partnerid", "done");
    SetProperty("ril.NwNmId", "310");
    OvelNativeFeature* rebuilt = OvelNativeFeature::getInstance();
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_EQ(OvelNativeFeature::_instance, rebuilt);
    EXPECT_TRUE(bReloadFeature);
    EXPECT_EQ(Version(rebuilt), "2");
    EXPECT_STREQ(sNwNmID, "310");  // the rebuilding call refreshes the ids as well

    // Never again, whatever the property does next.
    WriteVersion("3");
    // The list begins and ends with "done", so it covers both a property that simply stays done
    // and one that leaves that value and returns to it. Once bReloadFeature is set, neither may
    // start another build.
    for (const char* value : {"done", "null", "", "pending", "done"}) {
        SCOPED_TRACE(::testing::Message() << "mdc.set_partnerid=\"" << value << "\"");
        SetProperty("mdc.set_partnerid", value);
        EXPECT_EQ(OvelNativeFeature::getInstance(), rebuilt);
        EXPECT_TRUE(bReloadFeature);
        EXPECT_EQ(Version(rebuilt), "2");
    }
}

// The rebuild runs the whole discovery again: a device that has turned into an OMC one meanwhile
// is read as one.
TEST_F(StoreLifecycle, RebuildSeesMarkersAndPropertiesAsTheyAreThen) {
    // The first store has to be built before the OMC files and properties exist; otherwise the
    // later call would show only a first discovery, not a repeated one.
    ASSERT_EQ(Version(OvelNativeFeature::getInstance()), "1");

    device_.Write("/system/omc/SW_Configuration.xml", "<SW_Configuration/>\n");
    // The path is the value of mdc.omc_root followed by the sales code, both set just below:
    // "/omc" and "XAA" give /omc/XAA.
    device_.Write("/omc/XAA/cscfeature.xml",
                  "<?xml version=\"1.0\"?>\n<F><Version>omc</Version></F>\n");
    SetProperty("mdc.omc_root", "/omc");
    SetProperty("ro.csc.sales_code", "XAA");
    SetProperty("mdc.set_partnerid", "done");
    OvelNativeFeature* rebuilt = OvelNativeFeature::getInstance();
    // Only the base file is there, so the failed network load leaves slot 1 with it alone.
    EXPECT_EQ(rebuilt->slot1Table, (OvelFeatureTable{{"Version", "omc"}}));
    EXPECT_TRUE(rebuilt->slot2Table.empty());
}

// When setup is done before the first call, that first build already counts as the final one.
// There is no second build to follow, so the "2" written afterwards stays unseen.
TEST_F(StoreLifecycle, FirstCallAlreadyDoneBuildsOnceForGood) {
    SetProperty("mdc.set_partnerid", "done");
    OvelNativeFeature* store = OvelNativeFeature::getInstance();
    ASSERT_NE(store, nullptr);
    EXPECT_TRUE(bReloadFeature);
    EXPECT_EQ(Version(store), "1");

    WriteVersion("2");
    for (const char* value : {"done", "null", "done"}) {
        SCOPED_TRACE(::testing::Message() << "mdc.set_partnerid=\"" << value << "\"");
        SetProperty("mdc.set_partnerid", value);
        EXPECT_EQ(OvelNativeFeature::getInstance(), store);
        EXPECT_EQ(Version(store), "1");
    }
}

// Two things are kept apart here: the ids, which getInstance() reads anew on each call, and the
// table, which stays as built. "Tag" shows both at once, as its answer depends on the current id:
// "net" under 310, "plain" under 311.
TEST_F(StoreLifecycle, NetworkIdsRefreshOnEveryCallWithoutReadingFiles) {
    SetProperty("ril.NwNmId", "310");
    SetProperty("ril.NwNmId2", "45005");
    OvelNativeFeature* store = OvelNativeFeature::getInstance();
    ASSERT_NE(store, nullptr);
    EXPECT_STREQ(sNwNmID, "310");
    EXPECT_STREQ(sNwNmID2, "45005");
    EXPECT_STREQ(store->getString("Tag"), "net");

    // With the feature files gone, any reading of them would show in the table.
    device_.Remove("/system/csc");
    // Setting the property alone changes nothing for a lookup. getString() goes by the ids already
    // held, still 310, until the next getInstance() copies in 311.
    SetProperty("ril.NwNmId", "311");
    // A kept pointer sees the ids of the last getInstance() call.
    EXPECT_STREQ(store->getString("Tag"), "net");

    EXPECT_EQ(OvelNativeFeature::getInstance(), store);
    EXPECT_STREQ(sNwNmID, "311");
    EXPECT_STREQ(sNwNmID2, "45005");
    EXPECT_STREQ(store->getString("Tag"), "plain");
    EXPECT_EQ(Version(store), "1");

    // The longest id that fits: one character less than OVEL_PROPERTY_VALUE_MAX, which leaves room
    // for the terminating null. The empty first id must also replace the old 311 rather than leave
    // it standing.
    const std::string longest(OVEL_PROPERTY_VALUE_MAX - 1, '7');
    SetProperty("ril.NwNmId", "");
    SetProperty("ril.NwNmId2", longest.c_str());
    EXPECT_EQ(OvelNativeFeature::getInstance(), store);
    EXPECT_STREQ(sNwNmID, "");
    EXPECT_EQ(sNwNmID2, longest);
    EXPECT_EQ(Version(store), "1");
}

TEST_F(StoreLifecycle, GetNwNmIdRefreshesOneIdAndReturnsItsLength) {
    const std::string longest(OVEL_PROPERTY_VALUE_MAX - 1, 'x');
    struct Row {
        std::string value;
        int length;
    };
    // The empty value comes again after the longest one, so that text left over from a longer id
    // would be noticed.
    const Row kRows[] = {{"", 0}, {"45005", 5}, {longest, OVEL_PROPERTY_VALUE_MAX - 1}, {"", 0}};
    for (const Row& row : kRows) {
        SCOPED_TRACE("id \"" + row.value + "\"");
        SetProperty("ril.NwNmId", row.value.c_str());
        // The second id is the first with a "2" in front, so a getter that read the wrong property
        // would give itself away: "45005" becomes "245005", length 6. The cut matters only for the
        // longest row, which the extra character would push past the limit.
        SetProperty("ril.NwNmId2",
                    ("2" + row.value).substr(0, OVEL_PROPERTY_VALUE_MAX - 1).c_str());
        // A marker in the other id's buffer shows whether the getter under test writes there too.
        // The roles are swapped further down for getNwNmID2().
        std::strcpy(sNwNmID2, "untouched");
        EXPECT_EQ(getNwNmID(), row.length);
        EXPECT_EQ(sNwNmID, row.value);
        EXPECT_STREQ(sNwNmID2, "untouched");

        std::strcpy(sNwNmID, "untouched");
        const std::string value2 = ("2" + row.value).substr(0, OVEL_PROPERTY_VALUE_MAX - 1);
        EXPECT_EQ(getNwNmID2(), static_cast<int>(value2.size()));
        EXPECT_EQ(sNwNmID2, value2);
        EXPECT_STREQ(sNwNmID, "untouched");
    }
    // Neither builds a store.
    EXPECT_EQ(OvelNativeFeature::_instance, nullptr);
}

// Constructing a store directly reads the files but leaves _instance, bReloadFeature and the ids
// to getInstance(). That is checked both before a shared store exists and after it has become
// final.
TEST_F(StoreLifecycle, CallerBuiltStoreLeavesSharedStateAlone) {
    SetProperty("mdc.set_partnerid", "done");
    SetProperty("ril.NwNmId", "310");
    {
        OvelNativeFeature own;
        EXPECT_EQ(Version(&own), "1");
    }
    EXPECT_EQ(OvelNativeFeature::_instance, nullptr);
    EXPECT_FALSE(bReloadFeature);
    EXPECT_STREQ(sNwNmID, "");

    // The caller's own store did not count as the first build: the shared one is still made here,
    // and is final at once because the property already says "done".
    OvelNativeFeature* shared = OvelNativeFeature::getInstance();
    ASSERT_NE(shared, nullptr);
    EXPECT_TRUE(bReloadFeature);

    WriteVersion("2");
    SetProperty("ril.NwNmId", "999");
    {
        OvelNativeFeature own;
        EXPECT_EQ(Version(&own), "2");  // a store of its own reads the files as they are now
    }
    EXPECT_EQ(OvelNativeFeature::_instance, shared);
    EXPECT_TRUE(bReloadFeature);
    EXPECT_STREQ(sNwNmID, "310");
    EXPECT_EQ(Version(shared), "1");
}

TEST_F(StoreLifecycle, NoMemoryForFirstStoreGivesNullAndLaterCallsRetry) {
    OVEL_REQUIRE_FAULT_INJECTION();
    SetProperty("mdc.set_partnerid", "done");
    SetProperty("ril.NwNmId", "310");
    OvelNativeFeature* got = nullptr;
    {
        // Allocations fail only while this object lives. The block ends before the checks, which
        // may need memory themselves, and so got is declared outside it.
        const ovel::testing::FailingAllocations no_memory;
        got = OvelNativeFeature::getInstance();
    }
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(OvelNativeFeature::_instance, nullptr);
    EXPECT_FALSE(bReloadFeature);  // no store was built, so none is final yet
    EXPECT_STREQ(sNwNmID, "310");

    // Nothing has changed but the memory being available again, so this shows that a failed build
    // is not remembered and the next call tries afresh.
    OvelNativeFeature* store = OvelNativeFeature::getInstance();
    ASSERT_NE(store, nullptr);
    EXPECT_TRUE(bReloadFeature);
    EXPECT_EQ(Version(store), "1");
}

// The replacement must be complete before the old store is given up. When memory runs out, callers
// keep the version "1" store, and bReloadFeature stays false so that the rebuild is still owed.
TEST_F(StoreLifecycle, NoMemoryForRebuildKeepsOldStoreAndRebuildsLater) {
    OVEL_REQUIRE_FAULT_INJECTION();
    OvelNativeFeature* first = OvelNativeFeature::getInstance();
    ASSERT_NE(first, nullptr);

    WriteVersion("2");
    SetProperty("mdc.set_partnerid", "done");
    OvelNativeFeature* got = nullptr;
    {
        const ovel::testing::FailingAllocations no_memory;
        got = OvelNativeFeature::getInstance();
    }
    EXPECT_EQ(got, first);
    EXPECT_FALSE(bReloadFeature);
    EXPECT_EQ(Version(first), "1");  // still a whole store

    // The property still says "done" and the flag is still unset, so this call makes the rebuild
    // that failed before and reads the "2" written earlier.
    OvelNativeFeature* rebuilt = OvelNativeFeature::getInstance();
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_TRUE(bReloadFeature);
    EXPECT_EQ(Version(rebuilt), "2");
}

}  // namespace
