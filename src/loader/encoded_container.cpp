#include "loader/encoded_container.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <zlib.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "OvelNativeFeature.h"
#include "loader/gzip_inflater.h"
#include "loader/owners.h"
#include "loader/scramble_tables.h"
#include "platform/open_file.h"

namespace ovel::loader {
namespace {

// A directory opens for reading, but the end position it reports is no size: ext4 gives
// LLONG_MAX, and a buffer of that size would be asked for and, where it is granted lazily,
// zero-filled. Streams without a descriptor (memory streams) cannot be directories.
bool IsDirectory(FILE* file) {
    const int fd = fileno(file);
    struct stat status;
    return fd >= 0 && fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
}

// The `size` bytes of a whole encoded file, read from its first byte by `read` (which gives the
// count it read), decoded into `text`.
template <typename Read>
DecodeStatus DecodeWhole(uint64_t size, Read read, char* text, size_t* length) {
    // On a 32-bit target a file can be larger than the address space: no buffer can hold it,
    // and a size cut to size_t would read only a part of the file as if it were the whole.
    if (size > SIZE_MAX) return DecodeStatus::kNoMemory;

    const size_t file_size = static_cast<size_t>(size);
    // One buffer of exactly the file's size; malloc(0) may give null, so one byte at least.
    const ScopedMemory<unsigned char> work(
        static_cast<unsigned char*>(std::malloc(file_size > 0 ? file_size : 1)));
    if (work.get() == nullptr) return DecodeStatus::kNoMemory;
    // A short read needs no check of its own: the bytes not read fail the gzip checks.
    const size_t got = read(work.get(), file_size);
    if (got < file_size) std::memset(work.get() + got, 0, file_size - got);
    return DecodeFeatureBytes(work.get(), file_size, text, length);
}

}  // namespace

void Unscramble(unsigned char* bytes, size_t length) {
    // Whole periods first: within one the position index is the loop index and the trip count is
    // fixed, so compilers vectorise the loop even at -O2 (a modulo per byte defeats that).
    size_t start = 0;
    for (; length - start >= kScramblePeriod; start += kScramblePeriod) {
        unsigned char* period = bytes + start;
        for (size_t i = 0; i < kScramblePeriod; ++i) period[i] = UnscrambleStep(period[i], i);
    }
    unsigned char* rest = bytes + start;
    for (size_t i = 0; i < length - start; ++i) rest[i] = UnscrambleStep(rest[i], i);
}

DecodeStatus InflateGzip(const unsigned char* in, size_t in_length, unsigned char* out,
                         size_t capacity, size_t* produced) {
    GzipInflater inflater;
    if (!inflater.ok()) return DecodeStatus::kInflaterFailed;
    z_stream& stream = inflater.stream();
    // zlib counts in uInt. Only the first member is read; a member that a real producer makes
    // for a payload that fits the caller's buffer ends long before 4 GiB of input.
    stream.next_in = const_cast<unsigned char*>(in);
    stream.avail_in = static_cast<uInt>(in_length > UINT_MAX ? UINT_MAX : in_length);
    stream.next_out = out;
    stream.avail_out = static_cast<uInt>(capacity > UINT_MAX ? UINT_MAX : capacity);
    const int result = inflate(&stream, Z_FINISH);
    if (result == Z_STREAM_END) {
        *produced = stream.total_out;
        return DecodeStatus::kOk;
    }
    if (in_length < 2 || in[0] != 0x1f || in[1] != 0x8b) {
        return in_length == 0 ? DecodeStatus::kTruncated : DecodeStatus::kNotGzip;
    }
    switch (result) {
        case Z_MEM_ERROR:
            return DecodeStatus::kNoMemory;
        case Z_BUF_ERROR:
            // Z_FINISH could not finish: either the output is full or the input ran out.
            return stream.avail_out == 0 ? DecodeStatus::kTooLarge : DecodeStatus::kTruncated;
        default:
            return DecodeStatus::kCorrupt;
    }
}

DecodeStatus MeasureStream(FILE* file, uint64_t* size) {
    if (file == nullptr) return DecodeStatus::kNoStream;
    // fseeko and ftello with a 64-bit off_t (the build asks for 64-bit file offsets): with long
    // offsets a 32-bit process cannot tell the size of a file over 2 GiB.
    if (fseeko(file, 0, SEEK_END) != 0) {
        std::rewind(file);
        return DecodeStatus::kSeekFailed;
    }
    const off_t end = ftello(file);
    std::rewind(file);
    if (end < 0 || IsDirectory(file)) return DecodeStatus::kSizeUnknown;
    *size = static_cast<uint64_t>(end);
    return DecodeStatus::kOk;
}

DecodeStatus DecodeFeatureStream(FILE* file, char* text, size_t* length) {
    uint64_t size = 0;
    const DecodeStatus measured = MeasureStream(file, &size);
    if (measured != DecodeStatus::kOk) return measured;
    return DecodeWhole(
        size, [file](unsigned char* bytes, size_t n) { return std::fread(bytes, 1, n, file); },
        text, length);
}

DecodeStatus DecodeFeatureFile(int fd, char* text, size_t* length) {
    struct stat status;
    if (fstat(fd, &status) != 0 || status.st_size < 0 || S_ISDIR(status.st_mode)) {
        return DecodeStatus::kSizeUnknown;
    }
    // Every file whose first line lacks "<?xml" comes here, of whatever size. Its first two bytes,
    // unscrambled, tell whether it can be a gzip stream at all: when not, the inflater would
    // refuse it all the same, so no buffer of the file's size is asked for, nor the file read.
    unsigned char magic[2];
    if (platform::ReadFileAt(fd, magic, sizeof(magic), 0) == ptrdiff_t{sizeof(magic)}) {
        Unscramble(magic, sizeof(magic));
        if (magic[0] != 0x1f || magic[1] != 0x8b) return DecodeStatus::kNotGzip;
    }
    return DecodeWhole(
        static_cast<uint64_t>(status.st_size),
        [fd](unsigned char* bytes, size_t n) {
            const ptrdiff_t got = platform::ReadFileAt(fd, bytes, n, 0);
            return got > 0 ? static_cast<size_t>(got) : 0;
        },
        text, length);
}

DecodeStatus DecodeFeatureBytes(unsigned char* bytes, size_t size, char* text, size_t* length) {
    Unscramble(bytes, size);
    size_t produced = 0;
    const DecodeStatus status = InflateGzip(bytes, size, reinterpret_cast<unsigned char*>(text),
                                            kDecodedTextSize, &produced);
    if (status != DecodeStatus::kOk) return status;
    if (produced == 0) return DecodeStatus::kEmptyPayload;
    // The terminator must fit too.
    if (produced >= kDecodedTextSize) return DecodeStatus::kTooLarge;
    text[produced] = '\0';
    if (length != nullptr) *length = produced;
    return DecodeStatus::kOk;
}

bool FirstLineMarksEncoded(const char (&line)[kFirstLineSize]) {
    // The buffer's last byte is never read into, so the search ends inside it.
    return std::strstr(line, "<?xml") == nullptr;
}

}  // namespace ovel::loader

int getUnzipData(FILE* file, char* text) {
    if (text == nullptr) return 0;
    return ovel::loader::DecodeFeatureStream(file, text, nullptr) == ovel::loader::DecodeStatus::kOk
               ? 1
               : 0;
}

void decode(char* buf, int len) {
    if (buf == nullptr || len < 1) return;
    ovel::loader::Unscramble(reinterpret_cast<unsigned char*>(buf), static_cast<size_t>(len));
}

int uncompressGz(unsigned char const* in, int inLen, unsigned char* out, int* outLen) {
    // Negative lengths or missing buffers cannot describe real memory: refuse them.
    if (in == nullptr || out == nullptr || outLen == nullptr || inLen < 0 || *outLen < 0) return -1;
    size_t produced = 0;
    const ovel::loader::DecodeStatus status = ovel::loader::InflateGzip(
        in, static_cast<size_t>(inLen), out, static_cast<size_t>(*outLen), &produced);
    if (status != ovel::loader::DecodeStatus::kOk) return -1;
    *outLen = static_cast<int>(produced);
    return *outLen;
}

bool isXmlEncoded(FILE* file) {
    char line[ovel::loader::kFirstLineSize] = {};
    std::rewind(file);  // the first line, wherever the caller left the stream
    // A first line that cannot be read leaves the buffer empty: the file counts as encoded.
    if (std::fgets(line, sizeof(line), file) == nullptr) line[0] = '\0';
    std::rewind(file);
    return ovel::loader::FirstLineMarksEncoded(line);
}
