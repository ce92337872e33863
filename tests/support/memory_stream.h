// A read-only stdio stream over bytes in memory, with no descriptor, whose reads can be made
// short and made to fail: the shapes in which a reader may be handed a file.
#ifndef OVEL_TESTS_SUPPORT_MEMORY_STREAM_H
#define OVEL_TESTS_SUPPORT_MEMORY_STREAM_H

#include <cstdio>
#include <string>

namespace ovel::testing {

// Each read serves at most `piece` bytes; once a read would pass `fail_after` bytes, reads fail
// with EIO. Seeks work. Closed (and freed) with fclose().
FILE* OpenMemoryStream(std::string content, size_t piece, size_t fail_after);

}  // namespace ovel::testing

#endif  // OVEL_TESTS_SUPPORT_MEMORY_STREAM_H
