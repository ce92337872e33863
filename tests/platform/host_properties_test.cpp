#include "platform/host_properties.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "OvelHostPlatform.h"
#include "support/child_process.h"
#include "support/device_tree.h"
#include "support/instrumentation.h"

namespace {

using ovel::testing::ReseedHostProperties;

constexpr size_t kValueSize = OVEL_PROPERTY_VALUE_MAX;

// A 92-byte value buffer followed by a canary, to show that nothing is written past it.
struct ValueBuffer {
    static constexpr char kCanary = '\x5a';
    ValueBuffer() { std::memset(bytes, kCanary, sizeof(bytes)); }
    bool GuardIntact() const {
        for (size_t i = kValueSize; i < sizeof(bytes); ++i) {
            if (bytes[i] != kCanary) return false;
        }
        return true;
    }
    char bytes[kValueSize + 16];
};

// What property_get gives for `key` with `default_value`, checking the length it returns.
std::string Get(const char* key, const char* default_value = "<unset>") {
    ValueBuffer value;
    const int length = property_get(key, value.bytes, default_value);
    EXPECT_TRUE(value.GuardIntact());
    EXPECT_EQ(length, static_cast<int>(strnlen(value.bytes, kValueSize)));
    return std::string(value.bytes, strnlen(value.bytes, kValueSize));
}

// Each test starts with no properties and no seed file.
class HostProperties : public ::testing::Test {
  protected:
    HostProperties() { Reseed(nullptr); }
    ~HostProperties() override { Reseed(nullptr); }

    void Reseed(const char* file) {
        if (file != nullptr) {
            setenv("OVEL_PROPERTY_FILE", file, 1);
        } else {
            unsetenv("OVEL_PROPERTY_FILE");
        }
        ReseedHostProperties();
    }

    ovel::testing::TempDir dir_;
};

TEST_F(HostProperties, SetValueIsReadBack) {
    EXPECT_EQ(property_set("ril.NwNmId", "45005"), 0);
    ValueBuffer value;
    EXPECT_EQ(property_get("ril.NwNmId", value.bytes, "x"), 5);
    EXPECT_STREQ(value.bytes, "45005");
    EXPECT_EQ(Get("RIL.NWNMID"), "<unset>");  // keys are exact
    EXPECT_EQ(property_set("ril.NwNmId", "1"), 0);
    EXPECT_EQ(Get("ril.NwNmId"), "1");
}

TEST_F(HostProperties, ValuesHoldAtMost91Bytes) {
    const std::string longest(kValueSize - 1, 'v');
    ASSERT_EQ(property_set("k", longest.c_str()), 0);
    EXPECT_EQ(Get("k"), longest);
    EXPECT_EQ(property_set("k", std::string(kValueSize, 'w').c_str()), -1);
    EXPECT_EQ(Get("k"), longest);  // a refused value changes nothing
    EXPECT_EQ(property_set("fresh", std::string(200, 'w').c_str()), -1);
    EXPECT_EQ(Get("fresh"), "<unset>");
}

TEST_F(HostProperties, EmptyValueUnsets) {
    ASSERT_EQ(property_set("k", "x"), 0);
    EXPECT_EQ(property_set("k", ""), 0);
    EXPECT_EQ(Get("k", "d"), "d");
    ASSERT_EQ(property_set("k", "x"), 0);
    EXPECT_EQ(property_set("k", nullptr), 0);
    EXPECT_EQ(Get("k", "d"), "d");
    EXPECT_EQ(property_set("never.set", ""), 0);
}

TEST_F(HostProperties, DefaultWhenUnset) {
    EXPECT_EQ(Get("unset", "dflt"), "dflt");
    EXPECT_EQ(Get("unset", ""), "");
    EXPECT_EQ(Get("unset", nullptr), "");
    // A default longer than a value can be is cut to fit, terminator included.
    EXPECT_EQ(Get("unset", std::string(150, 'd').c_str()), std::string(kValueSize - 1, 'd'));
}

TEST_F(HostProperties, NullOrEmptyKeyIsRefused) {
    ASSERT_EQ(property_set("k", "kept"), 0);
    EXPECT_EQ(property_set(nullptr, "x"), -1);
    EXPECT_EQ(property_set("", "x"), -1);
    EXPECT_EQ(property_set("", ""), -1);
    EXPECT_EQ(Get(nullptr, "d"), "d");
    EXPECT_EQ(Get("", "d"), "d");
    EXPECT_EQ(Get("k"), "kept");
}

TEST_F(HostProperties, SeededFromThePropertyFile) {
    const std::string longest(kValueSize - 1, 'm');
    dir_.Write("/build.prop",
               "# a comment=1\n"
               "\n"
               "   \t\n"
               "ro.a=1\n"
               "  ro.b  =  spaced value \t\n"
               "ro.c=x=y\n"
               "no equals sign\n"
               "=no key\n"
               "  # indented=2\n"
               "ro.crlf=v\r\n"
               "ro.empty=\n"
               "ro.dup=1\n"
               "ro.dup=2\n"
               "ro.max=" +
                   longest +
                   "\n"
                   "ro.toolong=" +
                   longest +
                   "m\n"
                   "[ro.listed]: [EXM]\n"
                   "[ro.listed.blank]: [ two words ]\n"
                   "[ro.listed.toolong]: [" +
                   longest +
                   "m]\n"
                   "ro.last=end");
    Reseed(dir_.Join("/build.prop").c_str());
    const struct {
        const char* key;
        std::string value;
    } kCases[] = {
        {"ro.a", "1"},
        {"ro.b", "spaced value"},
        {"ro.c", "x=y"},
        {"no equals sign", "<unset>"},
        {"# indented", "<unset>"},
        {"# a comment", "<unset>"},
        {"ro.crlf", "v"},
        {"ro.empty", "<unset>"},
        {"ro.dup", "2"},
        {"ro.max", longest},
        {"ro.toolong", "<unset>"},
        {"ro.listed", "EXM"},  // as the device's property service lists them
        {"ro.listed.blank", " two words "},
        {"ro.listed.toolong", "<unset>"},
        {"ro.last", "end"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(Get(c.key), c.value);
    }
}

TEST_F(HostProperties, SeededOnceThenChangedOnlyBySet) {
    const std::string file = dir_.Join("/build.prop");
    dir_.Write("/build.prop", "ro.a=1\nro.b=2\n");
    Reseed(file.c_str());
    dir_.Write("/build.prop", "ro.a=changed\n");
    EXPECT_EQ(Get("ro.a"), "1");
    EXPECT_EQ(property_set("ro.b", "set"), 0);
    EXPECT_EQ(Get("ro.b"), "set");
    ReseedHostProperties();  // forgets what was set, reads the file as it is now
    EXPECT_EQ(Get("ro.a"), "changed");
    EXPECT_EQ(Get("ro.b"), "<unset>");
}

TEST_F(HostProperties, MissingOrUnnamedFileSeedsNothing) {
    ASSERT_EQ(property_set("k", "x"), 0);
    Reseed(dir_.Join("/absent.prop").c_str());
    EXPECT_EQ(Get("k"), "<unset>");
    Reseed("");
    EXPECT_EQ(Get("k"), "<unset>");
    dir_.MakeDirectory("/a_directory");
    Reseed(dir_.Join("/a_directory").c_str());
    EXPECT_EQ(Get("k"), "<unset>");
    // Not a property file either: reading it would wait for a writer that never comes.
    ASSERT_EQ(mkfifo(dir_.Join("/a_fifo").c_str(), 0600), 0);
    Reseed(dir_.Join("/a_fifo").c_str());
    EXPECT_EQ(Get("k"), "<unset>");
}

TEST_F(HostProperties, FullStoreRefusesNewKeysOnly) {
    using ovel::platform::PropertyStore;
    for (size_t i = 0; i < PropertyStore::kMaxProperties; ++i) {
        ASSERT_EQ(property_set(("k." + std::to_string(i)).c_str(), "v"), 0) << i;
    }
    EXPECT_EQ(property_set("one.more", "v"), -1);
    EXPECT_EQ(Get("one.more"), "<unset>");
    EXPECT_EQ(property_set("k.7", "changed"), 0);  // a key it holds can still change
    EXPECT_EQ(Get("k.7"), "changed");
}

// A reader of an unset key stops at the empty slot where the key would go. A writer that fills
// that very slot with another key at that moment must not hand the reader the other key's value.
TEST_F(HostProperties, ReaderNeverGetsTheValueOfAKeySetInItsSlot) {
    // valgrind runs one thread at a time: nothing would overlap, and the spinning readers take
    // minutes.
    if (ovel::testing::UnderValgrind()) GTEST_SKIP() << "no concurrency under valgrind";
    using ovel::platform::PropertyStore;
    const auto slot = [](const std::string& key) {
        return PropertyStore::Hash(key) & (PropertyStore::kIndexSize - 1);
    };
    int wrong = 0;
    for (int round = 0; round < 300; ++round) {
        const std::string absent = "absent." + std::to_string(round);
        std::string colliding;
        for (int n = 0; slot(colliding) != slot(absent) || colliding.empty(); ++n) {
            colliding = "set." + std::to_string(round) + "." + std::to_string(n);
        }
        std::atomic<int> ready{0};
        std::atomic<bool> done{false};
        std::vector<std::thread> readers;
        for (int t = 0; t < 3; ++t) {
            readers.emplace_back([&] {
                char value[kValueSize];
                ready.fetch_add(1);
                while (!done.load()) {
                    property_get(absent.c_str(), value, "default");
                    if (std::strcmp(value, "default") != 0) {
                        ++wrong;
                        return;
                    }
                }
            });
        }
        while (ready.load() < 3) std::this_thread::yield();
        ASSERT_EQ(property_set(colliding.c_str(), "other"), 0);
        done = true;
        for (std::thread& reader : readers) reader.join();
    }
    EXPECT_EQ(wrong, 0);
}

TEST_F(HostProperties, UsableFromSeveralThreads) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            const std::string key = "thread." + std::to_string(t);
            for (int i = 0; i < 500; ++i) {
                const std::string value = std::to_string(i);
                ASSERT_EQ(property_set(key.c_str(), value.c_str()), 0);
                char read[kValueSize];
                property_get(key.c_str(), read, "");
                ASSERT_STREQ(read, value.c_str());
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
}

// One writer rewrites a property with three values of different lengths (three, so that each of
// the store's two buffers for a value gets each in turn) while readers copy it: every copy is one
// of the three, whole, never a mix or one cut short.
TEST_F(HostProperties, ReaderGetsEachValueWholeWhileItIsRewritten) {
    if (ovel::testing::UnderValgrind()) GTEST_SKIP() << "no concurrency under valgrind";
    const std::string values[] = {std::string(kValueSize - 1, 'a'),
                                  std::string(kValueSize / 2, 'b'), std::string(7, 'c')};
    constexpr int kReads = 200000;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (unsigned n = 0; !stop.load(std::memory_order_relaxed); ++n) {
            property_set("rewritten", values[n % 3].c_str());
        }
    });
    std::vector<std::thread> readers;
    std::atomic<int> torn{0};
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            char value[kValueSize];
            for (int i = 0; i < kReads; ++i) {
                property_get("rewritten", value, "");
                if (value != values[0] && value != values[1] && value != values[2] &&
                    value[0] != '\0') {
                    ++torn;
                }
            }
        });
    }
    for (std::thread& reader : readers) reader.join();
    stop = true;
    writer.join();
    EXPECT_EQ(torn.load(), 0) << "copies that were none of the values";
}

}  // namespace

namespace {

// A thread cancelled while it seeds (pthread_cancel() is deferred: it acts at the next
// cancellation point, here the file's open() and read()) finishes seeding, and is cancelled at
// its own next cancellation point; the process does not end.
TEST_F(HostProperties, CancelledWhileSeedingFinishesTheSeedFirst) {
    if (ovel::testing::UnderValgrind()) GTEST_SKIP() << "children of valgrind report leaks";
    if (OVEL_SANITIZED) GTEST_SKIP() << "the sanitizers' runtimes cancel threads their own way";
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "ro.k" + std::to_string(i) + "=v\n";
    dir_.Write("/build.prop", text);
    const std::string file = dir_.Join("/build.prop");
    const ovel::testing::ChildOutcome outcome = ovel::testing::RunInChild(20, [&] {
        alarm(15);
        setenv("OVEL_PROPERTY_FILE", file.c_str(), 1);
        static ovel::platform::PropertyStore store;
        static std::atomic<bool> go{false};
        static std::atomic<bool> seeded{false};
        pthread_t thread;
        auto body = [](void*) -> void* {
            while (!go.load()) {
            }
            store.Seed();
            seeded = true;
            pthread_testcancel();
            return nullptr;
        };
        if (pthread_create(&thread, nullptr, body, nullptr) != 0) return 1;
        pthread_cancel(thread);  // pending before the seed begins
        go = true;
        void* result = nullptr;
        pthread_join(thread, &result);
        char value[OVEL_PROPERTY_VALUE_MAX];
        store.Get("ro.k1999", value, "");
        return result == PTHREAD_CANCELED && seeded.load() && std::strcmp(value, "v") == 0 ? 0 : 2;
    });
    EXPECT_TRUE(outcome.Succeeded()) << "the child " << outcome.Describe();
}

}  // namespace
