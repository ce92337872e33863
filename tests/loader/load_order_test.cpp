// Which feature files a device tree makes the store load, in which order, into which table.
#include "loader/load_order.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "OvelNativeFeature.h"
#include "support/device_tree.h"

namespace {

using ovel::testing::DeviceTree;
using ovel::testing::ResetProcessState;
using ovel::testing::SetProperty;

constexpr char kSystemMarker[] = "/system/omc/SW_Configuration.xml";
constexpr char kOdmMarker[] = "/odm/omc/SW_Configuration.xml";
constexpr char kProductMarker[] = "/product/omc/SW_Configuration.xml";

// Marker bits for the table rows.
constexpr int kSystem = 1;
constexpr int kOdm = 2;
constexpr int kProduct = 4;

enum class Form {
    kPlain,
    kEncoded,
    kBroken,  // records its load, then stops being well-formed XML
};

// A feature file that tells which file it is and when it was loaded: it appends its name to the
// entry "Loaded" (text under a key met again is appended, across files too) and has an entry of
// its own. So a table shows exactly which files went into it, and in which order.
std::string FeatureText(const std::string& name, Form form) {
    std::string text = "<?xml version=\"1.0\"?>\n<FeatureSet><Loaded>" + name + ";</Loaded><" +
                       name + ">1</" + name + ">";
    return text + (form == Form::kBroken ? "<broken<" : "</FeatureSet>\n");
}

// The table that loading the named files, in this order, gives.
OvelFeatureTable Loaded(const std::vector<const char*>& names) {
    OvelFeatureTable table;
    for (const char* name : names) {
        table["Loaded"] += std::string(name) + ";";
        table[name] = "1";
    }
    return table;
}

struct File {
    const char* path;
    const char* name;
    Form form = Form::kPlain;
};

// The four properties of an OMC device.
struct Omc {
    const char* root = "/omc";
    const char* sales_code = "XAA";
    const char* network_code = "NW1";
    const char* network_code2 = "NW2";
};

class LoadOrder : public ::testing::Test {
  protected:
    void SetUp() override { ResetProcessState(); }
    void TearDown() override { ResetProcessState(); }

    void Markers(int markers) const {
        if (markers & kSystem) device_.Write(kSystemMarker, "<SW_Configuration/>\n");
        if (markers & kOdm) device_.Write(kOdmMarker, "<SW_Configuration/>\n");
        if (markers & kProduct) device_.Write(kProductMarker, "<SW_Configuration/>\n");
    }

    static void Properties(const Omc& omc) {
        SetProperty("mdc.omc_root", omc.root);
        SetProperty("ro.csc.sales_code", omc.sales_code);
        SetProperty("ro.csc.omcnw_code", omc.network_code);
        SetProperty("ro.csc.omcnw_code2", omc.network_code2);
    }

    void Put(const File& file) const {
        const std::string text = FeatureText(file.name, file.form);
        if (file.form == Form::kEncoded) {
            device_.WriteEncoded(file.path, text);
        } else {
            device_.Write(file.path, text);
        }
    }

    void Put(std::initializer_list<File> files) const {
        for (const File& file : files) Put(file);
    }

    // Loads two fresh tables from the tree as it is and compares them.
    static void ExpectTables(const std::vector<const char*>& slot1,
                             const std::vector<const char*>& slot2) {
        OvelFeatureTable slot1_table;
        OvelFeatureTable slot2_table;
        ovel::loader::LoadDeviceFeatures(&slot1_table, &slot2_table, nullptr);
        EXPECT_EQ(slot1_table, Loaded(slot1));
        EXPECT_EQ(slot2_table, Loaded(slot2));
    }

    DeviceTree device_;
};

// ---------------------------------------------------------------------------------------------
// One device per row: markers, properties and files, and the two tables they give.

struct DeviceCase {
    const char* name;
    int markers;
    std::vector<File> files;
    std::vector<const char*> slot1;
    std::vector<const char*> slot2;
    Omc omc = {};
};

// Files every OMC row may use. Names say where a file lies.
const File kBase{"/omc/XAA/cscfeature.xml", "base"};
const File kNetwork{"/omc/NW1/cscfeature_network.xml", "network"};
const File kNetwork2{"/omc/NW2/cscfeature_network.xml", "network2"};
const File kOthers{"/omc/XAA/others.xml", "others"};
const File kSingleOthers{"/omc/single/XAA/others.xml", "single_others"};
const File kLegacyBase{"/system/csc/cscfeature.xml", "legacy_base"};
const File kLegacyNetwork{"/system/csc/cscfeature_network.xml", "legacy_network"};
const File kLastPrimary{"/system/csc/feature.xml", "last_primary"};
const File kLastFallback{"/system/csc/others.xml", "last_fallback"};

// Rows print as their names.
void PrintTo(const DeviceCase& c, std::ostream* out) { *out << c.name; }

File Broken(File file) {
    file.form = Form::kBroken;
    return file;
}

File Encoded(File file) {
    file.form = Form::kEncoded;
    return file;
}

const DeviceCase kDeviceCases[] = {
    // Legacy layout: no marker, so OMC properties and files (set in every row) do not count.
    {"LegacyBaseThenNetwork",
     0,
     {kLegacyBase, kLegacyNetwork, kLastPrimary, kBase, kNetwork, kNetwork2},
     {"legacy_base", "legacy_network"},
     {}},
    {"LegacyWithoutNetworkFileKeepsBase",
     0,
     {kLegacyBase, kLastPrimary, kLastFallback},
     {"legacy_base"},
     {}},
    {"LegacyBrokenNetworkFileKeepsWhatItAdded",
     0,
     {kLegacyBase, Broken(kLegacyNetwork), kLastPrimary},
     {"legacy_base", "legacy_network"},
     {}},
    {"LegacyBaseAbsentLoadsLastResort", 0, {kLegacyNetwork, kLastPrimary}, {"last_primary"}, {}},
    {"LegacyBrokenBaseIsDroppedForLastResort",
     0,
     {Broken(kLegacyBase), kLegacyNetwork, kLastPrimary},
     {"last_primary"},
     {}},

    // Last-resort pair: the first of the two that opens is loaded, whatever it holds.
    {"LastResortPrimaryWins", 0, {kLastPrimary, kLastFallback}, {"last_primary"}, {}},
    {"LastResortFallbackWhenPrimaryAbsent", 0, {kLastFallback}, {"last_fallback"}, {}},
    {"LastResortNeither", 0, {}, {}, {}},
    {"LastResortBrokenPrimaryDoesNotFallBack",
     0,
     {Broken(kLastPrimary), kLastFallback},
     {"last_primary"},
     {}},

    // OMC layout, system marker only: no "/conf".
    {"OmcBaseAndNetworks",
     kSystem,
     {kBase, kNetwork, kNetwork2, kOthers, kLegacyBase, kLastPrimary},
     {"base", "network"},
     {"base", "network2"}},
    {"OmcEncodedFiles",
     kSystem,
     {Encoded(kBase), Encoded(kNetwork), kNetwork2},
     {"base", "network"},
     {"base", "network2"}},
    {"OmcSlot2NetworkAbsentLeavesBaseInSlot2",
     kSystem,
     {kBase, kNetwork},
     {"base", "network"},
     {"base"}},
    {"OmcSlot2NetworkBrokenIsIgnored",
     kSystem,
     {kBase, kNetwork, Broken(kNetwork2)},
     {"base", "network"},
     {"base", "network2"}},
    {"OmcNetworkAbsentLeavesSlot2Empty",
     kSystem,
     {kBase, kNetwork2, kOthers, kLastPrimary},
     {"base"},
     {}},
    {"OmcBrokenNetworkKeepsWhatItAddedAndSlot2Empty",
     kSystem,
     {kBase, Broken(kNetwork), kNetwork2, kOthers, kLastPrimary},
     {"base", "network"},
     {}},
    // Without a base file in the plain sales directory, the others file is taken from "single".
    {"OmcBaseAbsentLoadsSingleOthers",
     kSystem,
     {kOthers, kSingleOthers, kNetwork, kNetwork2, kLastPrimary},
     {"single_others"},
     {}},
    {"OmcBrokenBaseIsDroppedForOthers",
     kSystem,
     {Broken(kBase), kOthers, kSingleOthers, kNetwork, kNetwork2, kLastPrimary},
     {"others"},
     {}},
    {"OmcBaseAndOthersAbsentLoadsLastResort",
     kSystem,
     {kOthers, kNetwork, kNetwork2, kLegacyBase, kLastPrimary},
     {"last_primary"},
     {}},
    {"OmcBrokenBaseAndOthersLoadLastResort",
     kSystem,
     {Broken(kBase), Broken(kOthers), kLastFallback},
     {"last_fallback"},
     {}},

    // Directory forms: plain, then "single", then (network directories only) "outside".
    {"SalesSingleWhenPlainLacksBase",
     kSystem,
     {{"/omc/single/XAA/cscfeature.xml", "single_base"}, kOthers, kNetwork, kNetwork2},
     {"single_base", "network"},
     {"single_base", "network2"}},
    {"SalesPlainBeforeSingle",
     kSystem,
     {kBase, {"/omc/single/XAA/cscfeature.xml", "single_base"}, kNetwork, kNetwork2},
     {"base", "network"},
     {"base", "network2"}},
    {"SalesHasNoOutsideForm",
     kSystem,
     {{"/omc/outside/XAA/cscfeature.xml", "outside_base"},
      {"/omc/outside/XAA/others.xml", "outside_others"},
      kNetwork,
      kLastPrimary},
     {"last_primary"},
     {}},
    {"NetworkSingleAndSlot2Outside",
     kSystem,
     {kBase,
      {"/omc/single/NW1/cscfeature_network.xml", "single_network"},
      {"/omc/outside/NW1/cscfeature_network.xml", "outside_network"},
      {"/omc/outside/NW2/cscfeature_network.xml", "outside_network2"}},
     {"base", "single_network"},
     {"base", "outside_network2"}},
    {"NetworkOutsideAndSlot2Single",
     kSystem,
     {kBase,
      {"/omc/outside/NW1/cscfeature_network.xml", "outside_network"},
      {"/omc/single/NW2/cscfeature_network.xml", "single_network2"},
      {"/omc/outside/NW2/cscfeature_network.xml", "outside_network2"}},
     {"base", "outside_network"},
     {"base", "single_network2"}},
    {"NetworkPlainBeforeSingleAndOutside",
     kSystem,
     {kBase,
      kNetwork,
      {"/omc/single/NW1/cscfeature_network.xml", "single_network"},
      {"/omc/outside/NW1/cscfeature_network.xml", "outside_network"},
      kNetwork2,
      {"/omc/single/NW2/cscfeature_network.xml", "single_network2"}},
     {"base", "network"},
     {"base", "network2"}},
    // Network directories are chosen by their network file, not by the directory alone.
    {"NetworkDirectoryWithoutFileIsSkipped",
     kSystem,
     {kBase,
      {"/omc/NW1/others.xml", "nw1_others"},
      {"/omc/single/NW1/cscfeature_network.xml", "single_network"}},
     {"base", "single_network"},
     {"base"}},

    // Empty pieces form directories like any others.
    {"EmptyRoot",
     kSystem,
     {{"/XAA/cscfeature.xml", "base"},
      {"/single/NW1/cscfeature_network.xml", "network"},
      {"/outside/NW2/cscfeature_network.xml", "network2"},
      kBase},
     {"base", "network"},
     {"base", "network2"},
     {"", "XAA", "NW1", "NW2"}},
    {"EmptySalesCode",
     kSystem,
     {{"/omc/cscfeature.xml", "root_base"}, kBase, kNetwork, kNetwork2},
     {"root_base", "network"},
     {"root_base", "network2"},
     {"/omc", "", "NW1", "NW2"}},
    {"EmptySlot1CodeWithoutFileLeavesSlot2Empty",
     kSystem,
     {kBase, kNetwork, kNetwork2},
     {"base"},
     {},
     {"/omc", "XAA", "", "NW2"}},
    {"EmptySlot1CodeFindsSingleRootFile",
     kSystem,
     {kBase, {"/omc/single/cscfeature_network.xml", "single_root_network"}, kNetwork2},
     {"base", "single_root_network"},
     {"base", "network2"},
     {"/omc", "XAA", "", "NW2"}},
    {"EmptySlot2CodeWithoutFileGivesBaseAlone",
     kSystem,
     {kBase, kNetwork, kNetwork2},
     {"base", "network"},
     {"base"},
     {"/omc", "XAA", "NW1", ""}},
    {"EmptySlot2CodeFindsRootFile",
     kSystem,
     {kBase, kNetwork, {"/omc/cscfeature_network.xml", "root_network"}},
     {"base", "network"},
     {"base", "root_network"},
     {"/omc", "XAA", "NW1", ""}},
    {"AllPropertiesEmpty",
     kSystem,
     {{"/cscfeature.xml", "top_base"}, {"/cscfeature_network.xml", "top_network"}, kBase},
     {"top_base", "top_network"},
     {"top_base", "top_network"},
     {"", "", "", ""}},

    // "/conf" below each code when the odm or the product marker exists; each marker alone, and
    // each with the others, in MarkersChooseLayoutAndConf below.
    {"ConfBelowEveryCode",
     kOdm,
     {{"/omc/XAA/conf/cscfeature.xml", "conf_base"},
      {"/omc/NW1/conf/cscfeature_network.xml", "conf_network"},
      {"/omc/NW2/conf/cscfeature_network.xml", "conf_network2"},
      kBase,
      kNetwork,
      kNetwork2},
     {"conf_base", "conf_network"},
     {"conf_base", "conf_network2"}},
    {"ConfInSingleAndOutsideForms",
     kSystem | kProduct,
     {{"/omc/single/XAA/conf/cscfeature.xml", "conf_base"},
      {"/omc/single/NW1/conf/cscfeature_network.xml", "conf_network"},
      {"/omc/outside/NW2/conf/cscfeature_network.xml", "conf_network2"},
      {"/omc/single/XAA/cscfeature.xml", "single_base"}},
     {"conf_base", "conf_network"},
     {"conf_base", "conf_network2"}},
    {"ConfOthersAndNoPlainFallback",
     kOdm,
     {{"/omc/single/XAA/conf/others.xml", "conf_others"}, kBase, kSingleOthers, kNetwork},
     {"conf_others"},
     {}},
};

class LoadOrderDevice : public LoadOrder, public ::testing::WithParamInterface<DeviceCase> {};

TEST_P(LoadOrderDevice, LoadsTheTablesOfItsLayout) {
    const DeviceCase& c = GetParam();
    Markers(c.markers);
    Properties(c.omc);
    for (const File& file : c.files) Put(file);
    ExpectTables(c.slot1, c.slot2);
}

INSTANTIATE_TEST_SUITE_P(Devices, LoadOrderDevice, ::testing::ValuesIn(kDeviceCases),
                         [](const ::testing::TestParamInfo<DeviceCase>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------------------------
// Layout and conf suffix for every combination of markers, on one tree that has files for all.

TEST_F(LoadOrder, MarkersChooseLayoutAndConf) {
    Properties(Omc{});
    Put({kLegacyBase,
         kBase,
         kNetwork,
         kNetwork2,
         {"/omc/XAA/conf/cscfeature.xml", "conf_base"},
         {"/omc/NW1/conf/cscfeature_network.xml", "conf_network"},
         {"/omc/NW2/conf/cscfeature_network.xml", "conf_network2"}});
    struct Row {
        int markers;
        std::vector<const char*> slot1;
        std::vector<const char*> slot2;
    };
    const Row kRows[] = {
        {0, {"legacy_base"}, {}},
        {kSystem, {"base", "network"}, {"base", "network2"}},
        {kOdm, {"conf_base", "conf_network"}, {"conf_base", "conf_network2"}},
        {kProduct, {"conf_base", "conf_network"}, {"conf_base", "conf_network2"}},
        {kSystem | kOdm, {"conf_base", "conf_network"}, {"conf_base", "conf_network2"}},
        {kSystem | kProduct, {"conf_base", "conf_network"}, {"conf_base", "conf_network2"}},
        {kOdm | kProduct, {"conf_base", "conf_network"}, {"conf_base", "conf_network2"}},
        {kSystem | kOdm | kProduct, {"conf_base", "conf_network"}, {"conf_base", "conf_network2"}},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE("markers " + std::to_string(row.markers));
        device_.Remove("/system/omc");
        device_.Remove("/odm");
        device_.Remove("/product");
        Markers(row.markers);
        ExpectTables(row.slot1, row.slot2);
    }
}

TEST_F(LoadOrder, IsUseOdmProductIsTrueWhenTheOdmOrProductMarkerExists) {
    for (int markers = 0; markers < 8; ++markers) {
        SCOPED_TRACE("markers " + std::to_string(markers));
        device_.Remove("/system/omc");
        device_.Remove("/odm");
        device_.Remove("/product");
        Markers(markers);
        EXPECT_EQ(isUseOdmProduct(), (markers & (kOdm | kProduct)) != 0);
    }
}

// Markers are tested for existence only: a directory in a marker's place counts too.
TEST_F(LoadOrder, MarkerIsTestedForExistenceOnly) {
    device_.MakeDirectory(kOdmMarker);
    EXPECT_TRUE(isUseOdmProduct());
    Properties(Omc{});
    Put({kBase, {"/omc/XAA/conf/cscfeature.xml", "conf_base"}});
    ExpectTables({"conf_base"}, {});
}

// A rebuilt table starts empty: entries of the slot-1 table from before do not survive a reload.
TEST_F(LoadOrder, ReloadEmptiesSlot1First) {
    Put(kLegacyBase);
    OvelNativeFeature store;
    store.slot1Table["stale"] = "1";
    store._loadFeatureFile();
    EXPECT_EQ(store.slot1Table, Loaded({"legacy_base"}));
}

// ---------------------------------------------------------------------------------------------
// Composed paths hold at most 91 characters. A longer one is absent and does not load, and is
// never cut short: each case below puts a loadable file at the cut path, and at the full path.

constexpr size_t kMaxPath = OVEL_PROPERTY_VALUE_MAX - 1;

std::string Padding(char c, size_t length) { return std::string(length, c); }

// Writes a feature file at `path` and at `path` cut to 91 characters.
void PutAtFullAndCutPath(const DeviceTree& device, const std::string& path, const char* name,
                         const char* cut_name) {
    ASSERT_GT(path.size(), kMaxPath);
    device.Write(path, FeatureText(name, Form::kPlain));
    device.Write(path.substr(0, kMaxPath), FeatureText(cut_name, Form::kPlain));
}

TEST_F(LoadOrder, PathOfExactly91CharactersLoads) {
    Markers(kSystem);
    const std::string root = "/" + Padding('r', 71);  // root + "/XAA/cscfeature.xml" = 91
    const std::string base = root + "/XAA/cscfeature.xml";
    ASSERT_EQ(base.size(), kMaxPath);
    SetProperty("mdc.omc_root", root.c_str());
    SetProperty("ro.csc.sales_code", "XAA");
    device_.Write(base, FeatureText("base", Form::kPlain));
    // The network path (root + "/NW1/cscfeature_network.xml") is too long; its cut form exists.
    SetProperty("ro.csc.omcnw_code", "NW1");
    PutAtFullAndCutPath(device_, root + "/NW1/cscfeature_network.xml", "long_network",
                        "cut_network");
    ExpectTables({"base"}, {});
}

TEST_F(LoadOrder, OverlongFilePathIsAbsentNotCut) {
    Markers(kSystem);
    const std::string root = "/" + Padding('r', 72);  // the sales directory itself fits
    SetProperty("mdc.omc_root", root.c_str());
    SetProperty("ro.csc.sales_code", "XAA");
    PutAtFullAndCutPath(device_, root + "/XAA/cscfeature.xml", "long_base", "cut_base");
    // The "single" sales directory (84 characters) fits; its others path does not.
    PutAtFullAndCutPath(device_, root + "/single/XAA/others.xml", "long_others", "cut_others");
    Put(kLastPrimary);
    ExpectTables({"last_primary"}, {});
}

TEST_F(LoadOrder, OverlongSalesDirectoryIsAbsentNotCut) {
    Markers(kSystem);
    const std::string code = Padding('s', 90);  // "/omc/" + code = 95 characters
    Properties(Omc{"/omc", code.c_str(), "NW1", "NW2"});
    PutAtFullAndCutPath(device_, "/omc/" + code + "/cscfeature.xml", "long_base", "cut_base");
    PutAtFullAndCutPath(device_, "/omc/single/" + code + "/others.xml", "long_others",
                        "cut_others");
    Put({kNetwork, kNetwork2, kLastFallback});
    ExpectTables({"last_fallback"}, {});
}

TEST_F(LoadOrder, OverlongNetworkDirectoriesAreAbsentNotCut) {
    Markers(kSystem);
    // Every form of the directory fits (81, 88 and 89 characters), none with the file name.
    const std::string code = Padding('n', 76);
    Properties(Omc{"/omc", "XAA", code.c_str(), code.c_str()});
    Put(kBase);
    for (const char* form : {"/omc/", "/omc/single/", "/omc/outside/"}) {
        const std::string directory = form + code;
        PutAtFullAndCutPath(device_, directory + "/cscfeature_network.xml", "long_network",
                            "cut_network");
    }
    ExpectTables({"base"}, {});

    // Slot 2 alone: its network file cannot load, the base file still goes into slot 2.
    SetProperty("ro.csc.omcnw_code", "NW1");
    Put(kNetwork);
    ExpectTables({"base", "network"}, {"base"});
}

}  // namespace
