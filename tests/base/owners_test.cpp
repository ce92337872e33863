// The descriptor owner: one close for every descriptor, also when a stream takes it over.
#include "base/owners.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <utility>

namespace {

using ovel::base::OpenStream;
using ovel::base::ScopedDescriptor;

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

int OpenNull() { return open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(ScopedDescriptor, ClosesWhatItHoldsOnceWhereverItWasMoved) {
    int fd = -1;
    {
        ScopedDescriptor outer;
        {
            ScopedDescriptor inner(OpenNull());
            fd = inner.get();
            ASSERT_GE(fd, 0);
            outer = std::move(inner);
            EXPECT_FALSE(inner);
        }
        EXPECT_TRUE(IsOpen(fd));
    }
    EXPECT_FALSE(IsOpen(fd));
}

TEST(ScopedDescriptor, AStreamTakesItOverOnlyWhenOneIsMade) {
    ScopedDescriptor descriptor(OpenNull());
    const int fd = descriptor.get();
    ASSERT_GE(fd, 0);
    // No stream for a mode fdopen() refuses: the owner keeps the descriptor.
    EXPECT_EQ(OpenStream(descriptor, "z"), nullptr);
    EXPECT_EQ(descriptor.get(), fd);
    EXPECT_TRUE(IsOpen(fd));

    ovel::base::ScopedFile stream = OpenStream(descriptor, "r");
    ASSERT_NE(stream, nullptr);
    EXPECT_FALSE(descriptor);
    EXPECT_EQ(fileno(stream.get()), fd);
    stream.reset();
    EXPECT_FALSE(IsOpen(fd));
}

}  // namespace
