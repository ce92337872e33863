#include "input/encoded_input.h"

#include <zlib.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <vector>

#include "loader/gzip_inflater.h"
#include "loader/scramble_tables.h"

namespace ovel::tools {
namespace {

// Whole periods of the scrambling, so that each chunk starts where the position index is 0.
constexpr size_t kChunkSize = 256 * loader::kScramblePeriod;

}  // namespace

bool DecodeEncodedStream(FILE* file, std::string* text, loader::DecodeStatus* status) {
    using loader::DecodeStatus;
    loader::GzipInflater inflater;
    if (!inflater.ok()) {
        *status = DecodeStatus::kInflaterFailed;
        return true;
    }
    z_stream& stream = inflater.stream();
    std::vector<unsigned char> chunk(kChunkSize);
    // The payload must fit with its terminator, as the library's buffer holds it.
    text->assign(loader::kDecodedTextSize, '\0');
    stream.next_out = reinterpret_cast<Bytef*>(text->data());
    stream.avail_out = static_cast<uInt>(text->size());
    // The library hands zlib at most UINT_MAX bytes of a file: what lies beyond is never read.
    uint64_t left = UINT_MAX;
    uint64_t read_total = 0;
    unsigned char magic[2] = {};
    bool end_of_input = false;
    for (;;) {
        if (stream.avail_in == 0 && !end_of_input) {
            const size_t want = left < kChunkSize ? static_cast<size_t>(left) : kChunkSize;
            const size_t got = std::fread(chunk.data(), 1, want, file);
            if (got < want && std::ferror(file)) {
                if (errno == 0) errno = EIO;
                return false;
            }
            end_of_input = got < want || left == got;
            left -= got;
            loader::Unscramble(chunk.data(), got);
            for (size_t i = 0; i < got && read_total + i < 2; ++i) magic[read_total + i] = chunk[i];
            read_total += got;
            stream.next_in = chunk.data();
            stream.avail_in = static_cast<uInt>(got);
        }
        const int result = inflate(&stream, end_of_input ? Z_FINISH : Z_NO_FLUSH);
        if (result == Z_STREAM_END) {
            const size_t produced = stream.total_out;
            if (produced == 0) {
                *status = DecodeStatus::kEmptyPayload;
            } else if (produced >= loader::kDecodedTextSize) {
                *status = DecodeStatus::kTooLarge;
            } else {
                text->resize(produced);
                *status = DecodeStatus::kOk;
            }
            return true;
        }
        if (result == Z_OK) continue;
        // More input may yet let it go on: only the end of the file, or input it cannot take
        // (its output full), gives a verdict.
        if (result == Z_BUF_ERROR && stream.avail_in == 0 && !end_of_input) continue;
        if (read_total < 2 || magic[0] != 0x1f || magic[1] != 0x8b) {
            *status = read_total == 0 ? DecodeStatus::kTruncated : DecodeStatus::kNotGzip;
        } else if (result == Z_MEM_ERROR) {
            *status = DecodeStatus::kNoMemory;
        } else if (result == Z_BUF_ERROR) {
            *status = stream.avail_out == 0 ? DecodeStatus::kTooLarge : DecodeStatus::kTruncated;
        } else {
            *status = DecodeStatus::kCorrupt;
        }
        return true;
    }
}

}  // namespace ovel::tools
