// The producer of encoded feature files, the inverse of the reader's decoding.
#ifndef OVEL_PRODUCER_ENCODED_PRODUCER_H
#define OVEL_PRODUCER_ENCODED_PRODUCER_H

#include <string>
#include <string_view>

namespace ovel::loader {

// Compresses `text` into a single gzip member and scrambles it, giving the bytes of an encoded
// feature file. false (and `out` unspecified) only when zlib cannot run (out of memory).
[[nodiscard]] bool EncodeFeatureText(std::string_view text, std::string* out);

// Compresses `text` at the best compression with zlib's `window_bits`: kGzipWindowBits for the
// gzip member of an encoded file; 15 (a zlib wrapper) and -15 (raw deflate) make the streams an
// encoded file must not hold. false (and `out` unspecified) when zlib cannot run.
[[nodiscard]] bool Deflate(std::string_view text, int window_bits, std::string* out);

// Scrambles `length` bytes in place, the position index starting at 0: what decode() undoes.
void Scramble(unsigned char* bytes, size_t length);

}  // namespace ovel::loader

#endif  // OVEL_PRODUCER_ENCODED_PRODUCER_H
