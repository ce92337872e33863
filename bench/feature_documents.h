// Feature documents for the benchmarks, generated deterministically so every run and every
// machine measures the same bytes.
#ifndef OVEL_BENCH_FEATURE_DOCUMENTS_H
#define OVEL_BENCH_FEATURE_DOCUMENTS_H

#include <cstddef>
#include <string>

namespace ovel::bench {

// The size a device's main feature file typically has.
constexpr size_t kRealisticDocumentSize = 190 * 1024;

// A feature file as a device carries one: about 190 KB and 3000 elements under one root, mostly
// one feature per line (booleans, numbers, codes, lists, longer texts with entity references),
// network variants keyed by their last attribute, empty elements, comments, and nested groups
// whose repeated child names make values that grow by appending.
std::string RealisticFeatureDocument();

// `size` bytes (exactly, when `size` is a few hundred bytes or more): one element whose text
// fills the file, with an entity reference every 16 bytes, so it reaches the reader in pieces
// that also cross every read chunk.
std::string GrowingTextDocument(size_t size);

// `size` bytes (exactly, as above) of many small feature elements with distinct names.
std::string ManyElementsDocument(size_t size);

// Counts the elements of a document (start tags); -1 when it is not well-formed.
long CountElements(const std::string& document);

}  // namespace ovel::bench

#endif  // OVEL_BENCH_FEATURE_DOCUMENTS_H
