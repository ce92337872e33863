// A text published in two copies: a reader gets a whole value, the one before a rewrite or the one
// after it, whatever the writer is doing: stopped after any byte, gone (in a child forked
// mid-rewrite) or rewriting in a loop.
#include "base/published_text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/instrumentation.h"

namespace {

using ovel::base::PublishedText;
constexpr size_t kSize = 16;

std::string Read(const PublishedText<kSize>& text) {
    char out[kSize];
    const size_t length = text.Read(out);
    EXPECT_EQ(length, std::strlen(out));
    return out;
}

void Write(PublishedText<kSize>& text, const std::string& value) {
    text.Write(value.data(), value.size());
}

TEST(PublishedText, StartsEmptyAndCutsWhatDoesNotFit) {
    PublishedText<kSize> text;
    EXPECT_EQ(Read(text), "");
    Write(text, "0123456789abcdefXYZ");
    EXPECT_EQ(Read(text), "0123456789abcde");
    Write(text, "");
    EXPECT_EQ(Read(text), "");
}

// The writer stopped after each of its bytes in turn, as a preempted thread is: a reader gets
// the value before the rewrite, whole, and does not wait.
TEST(PublishedText, ReaderOfAWriterStoppedAfterAnyByteGetsTheValueBefore) {
    for (const auto& texts : {std::pair<std::string, std::string>{"short", "much longer"},
                              {"much longer", "short"},
                              {"", "x"},
                              {"abc", "abd"}}) {
        const std::string& before = texts.first;
        const std::string& after = texts.second;
        for (int rewrites = 0; rewrites < 3; ++rewrites) {  // either copy being the current one
            PublishedText<kSize> text;
            for (int i = 0; i <= rewrites; ++i) Write(text, before);
            text.Write(after.data(), after.size(), 0, [&](size_t byte) {
                EXPECT_EQ(Read(text), before) << "stopped after byte " << byte;
            });
            EXPECT_EQ(Read(text), after);
        }
    }
}

// A child forked in the middle of a rewrite has no writer: it reads the value before, and its own
// rewrite works.
TEST(PublishedText, ChildForkedMidRewriteReadsTheValueBeforeAndCanRewrite) {
    if (ovel::testing::UnderValgrind()) GTEST_SKIP() << "children of valgrind report leaks";
    PublishedText<kSize> text;
    Write(text, "before");
    ovel::testing::ChildOutcome outcome;
    const std::string after = "after, longer";
    text.Write(after.data(), after.size(), 0, [&](size_t byte) {
        if (byte != 3) return;
        outcome = ovel::testing::RunInChild(10, [&] {
            alarm(5);
            char out[kSize];
            if (text.Read(out) != 6 || std::strcmp(out, "before") != 0) return 1;
            text.Write("child", 5);
            return text.Read(out) == 5 && std::strcmp(out, "child") == 0 ? 0 : 2;
        });
    });
    EXPECT_TRUE(outcome.Succeeded()) << "the child " << outcome.Describe();
    EXPECT_EQ(Read(text), after);
}

TEST(PublishedText, ReadersUnderAWriterInALoopGetWholeValues) {
    if (ovel::testing::UnderValgrind()) GTEST_SKIP() << "no concurrency under valgrind";
    // Lengths and bytes differ, so that a mixture of two is neither.
    const std::vector<std::string> values = {"a", "BBBBBBBBBBBBBBB", "ccccccc", ""};
    PublishedText<kSize> text;
    Write(text, values[0]);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (size_t n = 1; !stop.load(std::memory_order_relaxed); ++n) {
            Write(text, values[n % values.size()]);
        }
    });
    std::vector<std::thread> readers;
    std::atomic<int> torn{0};
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            for (int i = 0; i < 200000; ++i) {
                const std::string seen = Read(text);
                if (std::find(values.begin(), values.end(), seen) == values.end()) ++torn;
            }
        });
    }
    for (std::thread& reader : readers) reader.join();
    stop = true;
    writer.join();
    EXPECT_EQ(torn.load(), 0);
}

// The tag is the state the text is valid for: a reader never pairs one rewrite's text with
// another's tag, neither under a writer in a loop nor under one stopped after any byte.
TEST(PublishedText, TheTagIsReadWithItsOwnText) {
    if (ovel::testing::UnderValgrind()) GTEST_SKIP() << "no concurrency under valgrind";
    const std::vector<std::string> values = {"a", "BBBBBBBBBBBBBBB", "ccccccc", ""};
    PublishedText<kSize> text;
    text.Write(values[0].data(), values[0].size(), 0);
    text.Write(values[1].data(), values[1].size(), 1, [&](size_t) {
        char out[kSize];
        uint64_t tag = 99;
        text.Read(out, &tag);
        EXPECT_EQ(tag, 0u);
        EXPECT_EQ(out, values[0]);
    });
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (uint64_t n = 2; !stop.load(std::memory_order_relaxed); ++n) {
            const std::string& value = values[n % values.size()];
            text.Write(value.data(), value.size(), n);
        }
    });
    int mismatched = 0;
    for (int i = 0; i < 200000; ++i) {
        char out[kSize];
        uint64_t tag = 0;
        text.Read(out, &tag);
        if (out != values[tag % values.size()]) ++mismatched;
    }
    stop = true;
    writer.join();
    EXPECT_EQ(mismatched, 0);
}

}  // namespace
