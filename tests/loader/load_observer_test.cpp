#include "loader/load_observer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "OvelNativeFeature.h"
#include "loader/load_order.h"
#include "loader/path_buffer.h"
#include "support/device_tree.h"

namespace ovel::loader {
namespace {

using ovel::testing::DeviceTree;
using ovel::testing::SetProperty;

// Each report as one line, so a test compares the whole sequence at once.
class Recorder : public LoadObserver {
  public:
    std::vector<std::string> events;

    // One letter a marker, in table order: its name's first, upper case, or '-' when absent.
    void MarkersTested(const MarkerSet& present) override {
        std::string event = "markers ";
        for (size_t i = 0; i < kConfigMarkerCount; ++i) {
            event +=
                present.Has(i) ? static_cast<char>(std::toupper(kConfigMarkers[i].name[0])) : '-';
        }
        events.push_back(event);
    }
    void LayoutChosen(const LayoutDecision& decision) override {
        if (!decision.omc) {
            events.push_back("legacy by " + Name(decision.layout_marker));
            return;
        }
        events.push_back("omc by " + Name(decision.layout_marker) + ", '" + decision.conf_suffix +
                         "' by " + Name(decision.conf_marker));
    }
    void PropertyRead(PropertyRole role, const char* value) override {
        events.push_back(std::string("property ") + RoleName(role) + "=" + value);
    }
    void PathTested(const char* path, bool exists) override {
        events.push_back("test " + Path(path) + (exists ? " yes" : " no"));
    }
    void FileAbsent(TableSlot slot, const char* path) override {
        events.push_back(Slot(slot) + " absent " + Path(path));
    }
    void FileRead(TableSlot slot, const char* primary, const char* fallback,
                  const ReadResult& result) override {
        std::string event = Slot(slot) + " read " + Path(primary) + " " + Path(fallback) + " ";
        if (result.ok()) {
            event += "ok";
        } else if (result.status == ReadStatus::kXmlError) {
            event += "xml " + std::to_string(result.line) + ":" + std::to_string(result.column);
        } else if (result.status == ReadStatus::kNotOpened) {
            event += "not opened";
        } else {
            event += "status " + std::to_string(static_cast<int>(result.status));
        }
        events.push_back(event);
    }
    void Slot1Emptied() override { events.push_back("slot1 emptied"); }

  private:
    static std::string Path(const char* path) {
        if (path == nullptr) return "null";
        return path + std::string(PathBuffer::Fits(path) ? "" : " (does not fit)");
    }
    static std::string Slot(TableSlot slot) { return slot == TableSlot::kSlot1 ? "1" : "2"; }
    // The role by name, so that a wrong role shows even where two roles share a key.
    static std::string RoleName(PropertyRole role) {
        switch (role) {
            case PropertyRole::kCustomizationRoot:
                return "root";
            case PropertyRole::kSalesCode:
                return "sales";
            case PropertyRole::kNetworkCode:
                return "network";
            case PropertyRole::kNetworkCode2:
                return "network2";
        }
        return "other:" + std::to_string(static_cast<int>(role));
    }
    static std::string Name(const ConfigMarker* marker) {
        return marker != nullptr ? marker->name : "none";
    }
};

class LoadObserverTest : public ::testing::Test {
  protected:
    void SetUp() override { ovel::testing::ResetProcessState(); }
    void TearDown() override { ovel::testing::ResetProcessState(); }

    // The OMC layout with the odm marker ("/conf"), root /r, sales code S, network codes N and M.
    void UseOdmLayout() {
        device_.Write("/odm/omc/SW_Configuration.xml", "");
        SetProperty("mdc.omc_root", "/r");
        SetProperty("ro.csc.sales_code", "S");
        SetProperty("ro.csc.omcnw_code", "N");
        SetProperty("ro.csc.omcnw_code2", "M");
    }

    // Loads two tables of its own with a recorder watching.
    std::vector<std::string> Load() {
        Recorder recorder;
        LoadDeviceFeatures(&slot1_, &slot2_, &recorder);
        return recorder.events;
    }

    OvelFeatureTable slot1_;
    OvelFeatureTable slot2_;

    DeviceTree device_;
};

constexpr char kDocument[] = "<?xml version=\"1.0\"?>\n<F><A>1</A></F>";

// Each file goes to the reader in the form the load order names it: a slot-1 file as the
// fallback of no primary, a slot-2 file as a primary without fallback.
TEST_F(LoadObserverTest, ReportsEachReadWithThePathsTheReaderWasGiven) {
    UseOdmLayout();
    device_.Write("/r/S/conf/cscfeature.xml", kDocument);
    device_.Write("/r/N/conf/cscfeature_network.xml", kDocument);
    device_.Write("/r/M/conf/cscfeature_network.xml", kDocument);
    std::vector<std::string> reads;
    for (const std::string& event : Load()) {
        if (event.find(" read ") != std::string::npos) reads.push_back(event);
    }
    const std::vector<std::string> expected = {
        "1 read null /r/S/conf/cscfeature.xml ok",
        "1 read null /r/N/conf/cscfeature_network.xml ok",
        "2 read /r/S/conf/cscfeature.xml null ok",
        "2 read /r/M/conf/cscfeature_network.xml null ok",
    };
    EXPECT_EQ(reads, expected);
}

TEST_F(LoadObserverTest, ReportsAFailedNetworkFileWithTheReadersResultAndStops) {
    UseOdmLayout();
    device_.Write("/r/S/conf/cscfeature.xml", kDocument);
    device_.Write("/r/N/conf/cscfeature_network.xml", "<?xml version=\"1.0\"?>\n<F>\n<A></F>");
    const std::vector<std::string> expected = {
        "markers -O-",
        "omc by odm, '/conf' by odm",
        "property root=/r",
        "property sales=S",
        "property network=N",
        "property network2=M",
        "test /r/S/conf/cscfeature.xml yes",
        "test /r/N/conf/cscfeature_network.xml yes",
        "test /r/M/conf/cscfeature_network.xml no",
        "test /r/single/M/conf/cscfeature_network.xml no",
        "1 read null /r/S/conf/cscfeature.xml ok",
        // Expat's own position (its columns count from 0); the slot-2 loads never come.
        "1 read null /r/N/conf/cscfeature_network.xml xml 3:5",
    };
    EXPECT_EQ(Load(), expected);
    // The text the failed file gave before its error stays.
    EXPECT_EQ(slot1_, (OvelFeatureTable{{"A", "1"}, {"F", "\n"}}));
    EXPECT_TRUE(slot2_.empty());
}

TEST_F(LoadObserverTest, ReportsAnAbsentLegacyBaseFileAndTheLastResortPair) {
    const std::vector<std::string> expected = {
        "markers ---",
        "legacy by none",
        "1 absent /system/csc/cscfeature.xml",
        "slot1 emptied",
        "1 read /system/csc/feature.xml /system/csc/others.xml not opened",
    };
    EXPECT_EQ(Load(), expected);
}

// A path that does not fit its buffer is told whole, but never tested or opened: the files a
// longer path would name are there, and the load takes them as absent.
TEST_F(LoadObserverTest, APathThatDoesNotFitIsToldWholeAndNeverOpened) {
    device_.Write("/system/omc/SW_Configuration.xml", "");
    const std::string long_code(90, 'x');
    SetProperty("mdc.omc_root", "/r");
    SetProperty("ro.csc.sales_code", long_code.c_str());
    SetProperty("ro.csc.omcnw_code", "N");
    device_.Write("/r/N/cscfeature_network.xml", kDocument);
    const std::string sales = "/r/" + long_code;
    const std::string single = "/r/single/" + long_code;
    device_.Write(sales + "/cscfeature.xml", kDocument);
    device_.Write(single + "/cscfeature.xml", kDocument);
    device_.Write(single + "/others.xml", kDocument);
    const std::vector<std::string> expected = {
        "markers S--",
        "omc by system, '' by none",
        "property root=/r",
        "property sales=" + long_code,
        "property network=N",
        "property network2=",
        "test " + sales + "/cscfeature.xml (does not fit) no",
        "test /r/N/cscfeature_network.xml yes",
        "test /r//cscfeature_network.xml no",
        "test /r/single//cscfeature_network.xml no",
        "1 absent " + single + "/cscfeature.xml (does not fit)",
        "slot1 emptied",
        "1 read null " + single + "/others.xml (does not fit) not opened",
        "slot1 emptied",
        "1 read /system/csc/feature.xml /system/csc/others.xml not opened",
    };
    EXPECT_EQ(Load(), expected);
    EXPECT_TRUE(slot1_.empty());
    // The same without an observer.
    LoadDeviceFeatures(&slot1_, &slot2_, nullptr);
    EXPECT_TRUE(slot1_.empty());
    EXPECT_TRUE(slot2_.empty());
}

// Without the system marker, the layout is chosen by the marker found when the odm and product
// markers are tested again; the "/conf" suffix goes to the odm marker before the product one.
TEST_F(LoadObserverTest, ReportsTheMarkersThatChoseLayoutAndConf) {
    struct Row {
        const char* markers;  // which of the three exist: S, O, P
        const char* layout;
    };
    const Row kRows[] = {
        {"SOP", "omc by system, '/conf' by odm"},
        {"S-P", "omc by system, '/conf' by product"},
        {"-OP", "omc by odm, '/conf' by odm"},
        {"--P", "omc by product, '/conf' by product"},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.markers);
        device_.Remove("/system");
        device_.Remove("/odm");
        device_.Remove("/product");
        if (row.markers[0] == 'S') device_.Write("/system/omc/SW_Configuration.xml", "");
        if (row.markers[1] == 'O') device_.Write("/odm/omc/SW_Configuration.xml", "");
        if (row.markers[2] == 'P') device_.Write("/product/omc/SW_Configuration.xml", "");
        const std::vector<std::string> events = Load();
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events[0], std::string("markers ") + row.markers);
        EXPECT_EQ(events[1], row.layout);
    }
}

// Each run as "slot key@file:line text", "+" marking one a start tag ended.
class RunRecorder : public LoadObserver {
  public:
    std::vector<std::string> runs;
    // Per table, each key's runs joined: what the reader says it stored.
    OvelFeatureTable joined[2];

    void RunStored(TableSlot slot, const StoredRun& run) override {
        const int table = slot == TableSlot::kSlot1 ? 0 : 1;
        runs.push_back(std::to_string(table + 1) + " " + run.key + "@" +
                       (run.file != nullptr ? run.file : "null") + ":" + std::to_string(run.line) +
                       (run.container ? "+ " : " ") + run.text);
        joined[table][run.key] += run.text;
    }
    void Slot1Emptied() override { joined[0].clear(); }
};

// The runs told are the runs stored, with the file and line each starts at, also for a document
// that breaks after its first chunk, where the reader reads the file a second time in chunks.
TEST_F(LoadObserverTest, TellsEachStoredRunWithItsFileAndLine) {
    device_.Write("/system/omc/SW_Configuration.xml", "");
    SetProperty("mdc.omc_root", "/r");
    SetProperty("ro.csc.sales_code", "S");
    SetProperty("ro.csc.omcnw_code", "N");
    device_.Write("/r/S/cscfeature.xml",
                  "<?xml version=\"1.0\"?>\n<F>\n<A>1<B/>2</A><C n=\"x\">v</C>\n</F>");
    // Broken past the first 1024 bytes: what came before the break is stored and told.
    device_.Write("/r/N/cscfeature_network.xml", "<?xml version=\"1.0\"?>\n<F><L>" +
                                                     std::string(1500, 'x') + "</L>\n<D>d</E></F>");
    RunRecorder recorder;
    LoadDeviceFeatures(&slot1_, &slot2_, &recorder);
    // Text after an end tag belongs to no element, so "2" and the line ends after </C> are not
    // stored; "1" and F's first line end are a container's, ended by a start tag.
    const std::vector<std::string> expected = {
        "1 F@/r/S/cscfeature.xml:2+ \n",
        "1 A@/r/S/cscfeature.xml:3+ 1",
        "1 C,x@/r/S/cscfeature.xml:3 v",
        "1 L@/r/N/cscfeature_network.xml:2 " + std::string(1500, 'x'),
        "1 D@/r/N/cscfeature_network.xml:3 d",
    };
    EXPECT_EQ(recorder.runs, expected);
    EXPECT_EQ(recorder.joined[0], slot1_);
    EXPECT_EQ(recorder.joined[1], slot2_);
}

// A caller without an observer gets the same tables.
TEST_F(LoadObserverTest, NoObserverLoadsTheSameTables) {
    device_.Write("/system/csc/cscfeature.xml", kDocument);
    LoadDeviceFeatures(&slot1_, &slot2_, nullptr);
    EXPECT_EQ(slot1_, (OvelFeatureTable{{"A", "1"}}));
    EXPECT_TRUE(slot2_.empty());
}

}  // namespace
}  // namespace ovel::loader
