// The device platform layer's properties, linked with a test double of libcutils' property_get.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "property_service_double.h"

namespace {

using ovel::platform::GetProperty;
using ovel::platform::kPropertyValueSize;
using ovel::testing::Properties;

// A property value buffer with a canary behind it, to show that nothing is written past it.
struct ValueBuffer {
    // The fill is not zero, so a terminator found in the value must have been written by the call
    // under test.
    static constexpr char kCanary = '\x5a';
    // Fills both arrays in one go. They are plain char arrays with no padding between them, so the
    // guard starts right behind the value.
    ValueBuffer() { std::memset(this, kCanary, sizeof(*this)); }
    bool GuardIntact() const {
        for (char byte : guard) {
            if (byte != kCanary) return false;
        }
        return true;
    }
    // The order matters: the first byte written past value lands in guard[0], and an overrun of up
    // to 16 bytes stays inside this struct.
    char value[kPropertyValueSize];
    char guard[16];
};

class DeviceProperties : public ::testing::Test {
  protected:
    // The double's values and recorded calls outlive a single test, so both are emptied before
    // each one. Tests can then expect exactly one call after one read.
    DeviceProperties() { Properties() = {}; }

    // GetProperty's answer, checking the length it returns and the canary.
    std::string Get(const char* key, const char* default_value) {
        ValueBuffer buffer;
        const int length = GetProperty(key, buffer.value, default_value);
        EXPECT_TRUE(buffer.GuardIntact());
        // strnlen stops at the buffer's size, so a missing terminator shows up as a length
        // mismatch and not as a read beyond the array.
        EXPECT_EQ(length, static_cast<int>(strnlen(buffer.value, kPropertyValueSize)));
        return std::string(buffer.value, strnlen(buffer.value, kPropertyValueSize));
    }
};

TEST_F(DeviceProperties, KeysReachThePropertyServiceUnchanged) {
    const std::string kKeys[] = {
        "ril.NwNmId",
        "mdc.omc_root",
        "RIL.NWNMID",
        " spaced key\t",
        "\xff\x80 high bytes",
        std::string(40, 'k'),  // longer than a property name may be: the service decides
        "",
    };
    for (const std::string& key : kKeys) {
        SCOPED_TRACE(key);
        Get(key.c_str(), "");
        // A fatal check, because the lines below index calls[0]. The list is cleared at the end of
        // each round, so that entry belongs to the current key.
        ASSERT_EQ(Properties().calls.size(), 1u);
        EXPECT_EQ(Properties().calls[0].key, key);
        // The loop holds the key by reference and leaves it unmodified, so c_str() gives the same
        // address as in the call above.
        EXPECT_EQ(Properties().calls[0].key_pointer, key.c_str()) << "passed on, not copied";
        Properties().calls.clear();
    }
}

TEST_F(DeviceProperties, NullKeyReadsAsUnset) {
    EXPECT_EQ(Get(nullptr, "fallback"), "fallback");
    // A null key is not answered locally: the service is still asked once, with an empty key in
    // its place, and supplies the default.
    ASSERT_EQ(Properties().calls.size(), 1u);
    EXPECT_NE(Properties().calls[0].key_pointer, nullptr) << "the service takes no null key";
    EXPECT_EQ(Properties().calls[0].key, "");
}

TEST_F(DeviceProperties, TheCallersBufferAndDefaultGoToTheService) {
    // The longest value that fits, with one byte left for the terminator. The returned length does
    // not count that byte.
    Properties().values = {{"ro.csc.sales_code", std::string(kPropertyValueSize - 1, 'v')}};
    char value[kPropertyValueSize];
    // Kept in a variable so that its address can be compared below: the service must receive this
    // very pointer, not an equal string.
    const char* const kDefault = "d";
    EXPECT_EQ(GetProperty("ro.csc.sales_code", value, kDefault), kPropertyValueSize - 1);
    EXPECT_EQ(value[kPropertyValueSize - 1], '\0');
    ASSERT_EQ(Properties().calls.size(), 1u);
    EXPECT_EQ(Properties().calls[0].value, value);
    EXPECT_EQ(Properties().calls[0].default_value, kDefault);
}

TEST_F(DeviceProperties, DefaultAnswersWhenThePropertyIsUnsetOrEmpty) {
    // "empty" is stored with no content and "unset" is not stored at all. Both must give the
    // default, so a caller cannot tell them apart.
    Properties().values = {{"set", "45005"}, {"empty", ""}};
    const struct {
        const char* why;
        const char* key;
        const char* default_value;
        std::string expected;
    } kCases[] = {
        {"set", "set", "d", "45005"},
        {"unset", "unset", "d", "d"},
        {"empty reads as unset", "empty", "d", "d"},
        {"the library's usual empty default", "unset", "", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(Get(c.key, c.default_value), c.expected);
    }
}

TEST_F(DeviceProperties, NoPropertyFileIsRead) {
    char path[] = "/tmp/ovel-device-properties-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // The file gives a value to the very key read below, so "from-file" would show that it was
    // used. The write leaves out the array's terminating zero.
    const char kSeed[] = "ril.NwNmId=from-file\n";
    ASSERT_EQ(write(fd, kSeed, sizeof(kSeed) - 1), static_cast<ssize_t>(sizeof(kSeed) - 1));
    close(fd);
    setenv("OVEL_PROPERTY_FILE", path, 1);
    // The double holds no values here, so the default is the only right answer.
    EXPECT_EQ(Get("ril.NwNmId", "unset"), "unset");
    unsetenv("OVEL_PROPERTY_FILE");
    unlink(path);
}

// The tool's --prop on a device: the system's properties are never the library's to set.
TEST_F(DeviceProperties, SettingAPropertyIsRefusedAndChangesNothing) {
    Properties().values["ril.NwNmId"] = "45005";
    // One key that has a value and one that has none are both refused. Reading them back shows
    // that the -1 came without a partial change.
    EXPECT_EQ(ovel::platform::SetProperty("ril.NwNmId", "00101"), -1);
    EXPECT_EQ(ovel::platform::SetProperty("persist.new", "1"), -1);
    EXPECT_EQ(Get("ril.NwNmId", ""), "45005");
    EXPECT_EQ(Get("persist.new", "unset"), "unset");
}

}  // namespace
