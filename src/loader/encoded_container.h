// Encoded feature files: the XML text gzip-compressed into one member, then scrambled byte by
// byte. The public getUnzipData(), decode(), uncompressGz() and isXmlEncoded() are thin shells
// over what is declared here.
#ifndef OVEL_LOADER_ENCODED_CONTAINER_H
#define OVEL_LOADER_ENCODED_CONTAINER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "OvelNativeFeature.h"

namespace ovel::loader {

// zlib's window bits for a gzip wrapper: the container is a gzip member, and a zlib-wrapped or
// raw deflate stream is refused.
constexpr int kGzipWindowBits = 15 + 16;

// The decoded text and its terminator must fit in this many bytes.
constexpr size_t kDecodedTextSize = OVEL_DECODED_TEXT_SIZE;

// Why an encoded feature file could not be turned back into text.
enum class DecodeStatus {
    kOk,
    kNoStream,
    kSeekFailed,
    kSizeUnknown,
    kNoMemory,
    kInflaterFailed,
    kNotGzip,
    kCorrupt,
    kTruncated,
    kEmptyPayload,
    kTooLarge,
};

// The size of `file` in bytes, found by seeking to its end; the stream is rewound to its start.
// kSeekFailed or kSizeUnknown (a directory among them) when it cannot be told.
[[nodiscard]] DecodeStatus MeasureStream(FILE* file, uint64_t* size);

// Reads the whole of `file` from its first byte, unscrambles it and inflates its first gzip
// member into `text` (kDecodedTextSize bytes), followed by a zero byte. On success `*length`
// (when not null) receives the payload length.
[[nodiscard]] DecodeStatus DecodeFeatureStream(FILE* file, char* text, size_t* length);

// As DecodeFeatureStream(), for the file open on `fd`, read at offsets of its own (the
// descriptor's offset stays where it was): its size is the size fstat() gives.
[[nodiscard]] DecodeStatus DecodeFeatureFile(int fd, char* text, size_t* length);

// The first-line check: a file is taken for an encoded one unless "<?xml" occurs in its first
// line, of which at most kFirstLineSize - 1 bytes are read, up to and with its line end, into a
// zeroed buffer of kFirstLineSize bytes. A zero byte ends the search.
constexpr size_t kFirstLineSize = 16;
[[nodiscard]] bool FirstLineMarksEncoded(const char (&line)[kFirstLineSize]);

// Decodes the `size` bytes of a whole encoded file held in `bytes` (unscrambled in place) into
// `text` as DecodeFeatureStream() does, for a reader that read the file itself.
[[nodiscard]] DecodeStatus DecodeFeatureBytes(unsigned char* bytes, size_t size, char* text,
                                              size_t* length);

// Inflates one whole gzip member from `in` into `out`. kOk leaves the payload length in
// `*produced`; kTooLarge means the payload exceeds `capacity`.
[[nodiscard]] DecodeStatus InflateGzip(const unsigned char* in, size_t in_length,
                                       unsigned char* out, size_t capacity, size_t* produced);

// Unscrambles `length` bytes in place, the position index starting at 0.
void Unscramble(unsigned char* bytes, size_t length);

}  // namespace ovel::loader

#endif  // OVEL_LOADER_ENCODED_CONTAINER_H
