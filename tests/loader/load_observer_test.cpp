#include "loader/load_observer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OvelNativeFeature.h"
#include "support/device_tree.h"

namespace ovel::loader {
namespace {

using ovel::testing::DeviceTree;
using ovel::testing::SetProperty;

// Each report as one line, so a test compares the whole sequence at once.
class Recorder : public LoadObserver {
  public:
    std::vector<std::string> events;

    void MarkersTested(bool system, bool odm, bool product) override {
        events.push_back(std::string("markers ") + (system ? "S" : "-") + (odm ? "O" : "-") +
                         (product ? "P" : "-"));
    }
    void LayoutChosen(bool omc, const char* conf_suffix) override {
        events.push_back(omc ? "omc '" + std::string(conf_suffix) + "'" : "legacy");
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
    static std::string Path(const char* path) { return path != nullptr ? path : "null"; }
    static std::string Slot(TableSlot slot) { return slot == TableSlot::kSlot1 ? "1" : "2"; }
};

class LoadObserverTest : public ::testing::Test {
  protected:
    void SetUp() override { ovel::testing::ResetProcessState(); }
    void TearDown() override {
        SetLoadObserver(nullptr);
        ovel::testing::ResetProcessState();
    }

    // Builds a store of its own with `recorder` watching.
    std::vector<std::string> Load() {
        Recorder recorder;
        SetLoadObserver(&recorder);
        OvelNativeFeature store;
        SetLoadObserver(nullptr);
        return recorder.events;
    }

    DeviceTree device_;
};

constexpr char kDocument[] = "<?xml version=\"1.0\"?>\n<F><A>1</A></F>";

TEST_F(LoadObserverTest, ReportsAFailedNetworkFileWithTheReadersResultAndStops) {
    device_.Write("/odm/omc/SW_Configuration.xml", "");
    SetProperty("mdc.omc_root", "/r");
    SetProperty("ro.csc.sales_code", "S");
    SetProperty("ro.csc.omcnw_code", "N");
    SetProperty("ro.csc.omcnw_code2", "M");
    device_.Write("/r/S/conf/cscfeature.xml", kDocument);
    device_.Write("/r/N/conf/cscfeature_network.xml", "<?xml version=\"1.0\"?>\n<F>\n<A></F>");
    const std::vector<std::string> expected = {
        "markers -O-",
        "omc '/conf'",
        "test /r/S/conf/cscfeature.xml yes",
        "test /r/N/conf/cscfeature_network.xml yes",
        "test /r/M/conf/cscfeature_network.xml no",
        "test /r/single/M/conf/cscfeature_network.xml no",
        "1 read null /r/S/conf/cscfeature.xml ok",
        // Expat's own position (its columns count from 0); the slot-2 loads never come.
        "1 read null /r/N/conf/cscfeature_network.xml xml 3:5",
    };
    EXPECT_EQ(Load(), expected);
}

TEST_F(LoadObserverTest, ReportsAnAbsentLegacyBaseFileAndTheLastResortPair) {
    const std::vector<std::string> expected = {
        "markers ---",
        "legacy",
        "1 absent /system/csc/cscfeature.xml",
        "slot1 emptied",
        "1 read /system/csc/feature.xml /system/csc/others.xml not opened",
    };
    EXPECT_EQ(Load(), expected);
}

TEST_F(LoadObserverTest, APathThatDoesNotFitIsReportedAsNull) {
    device_.Write("/system/omc/SW_Configuration.xml", "");
    const std::string long_code(90, 'x');
    SetProperty("mdc.omc_root", "/r");
    SetProperty("ro.csc.sales_code", long_code.c_str());
    SetProperty("ro.csc.omcnw_code", "N");
    device_.Write("/r/N/cscfeature_network.xml", kDocument);
    // The sales directory does not fit, so it is never tested; the files in it are absent.
    const std::vector<std::string> expected = {
        "markers S--",
        "omc ''",
        "test /r/N/cscfeature_network.xml yes",
        "test /r//cscfeature_network.xml no",
        "test /r/single//cscfeature_network.xml no",
        "1 absent null",
        "slot1 emptied",
        "1 read null null not opened",
        "slot1 emptied",
        "1 read /system/csc/feature.xml /system/csc/others.xml not opened",
    };
    EXPECT_EQ(Load(), expected);
}

}  // namespace
}  // namespace ovel::loader
