// Checks every feature table the reader fills must pass, whatever the document was.
#ifndef OVEL_FUZZ_TABLE_CHECKS_H
#define OVEL_FUZZ_TABLE_CHECKS_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "OvelNativeFeature.h"
#include "fuzz_support.h"
#include "loader/xml_reader.h"
#include "support/reference_reader.h"

namespace ovel::fuzz {

// A key is an element name, optionally followed by "," and an attribute value. An XML name holds
// no comma, so the first comma always ends a non-empty name. Values are never empty: an element
// without text gets no entry.
inline void CheckTable(const OvelFeatureTable& table) {
    for (const auto& [key, value] : table) {
        OVEL_FUZZ_CHECK(!key.empty());
        OVEL_FUZZ_CHECK(key.front() != ',');
        OVEL_FUZZ_CHECK(!value.empty());
    }
}

// The plain reference reader of tests/support, given the same file and a copy of the table the
// load started from, must leave the same table and report the same outcome, parser error
// position included.
// Two loads of the same bytes ended alike: status, expat error, line and column.
inline void CheckSameOutcome(const loader::ReadResult& result, const loader::ReadResult& expected) {
    OVEL_FUZZ_CHECK(result.status == expected.status);
    OVEL_FUZZ_CHECK(result.xml_error == expected.xml_error);
    OVEL_FUZZ_CHECK(result.line == expected.line);
    OVEL_FUZZ_CHECK(result.column == expected.column);
}

inline void CheckAgainstReference(const char* path, const OvelFeatureTable& start,
                                  const OvelFeatureTable& loaded,
                                  const loader::ReadResult& result) {
    FILE* file = std::fopen(path, "r");
    OVEL_FUZZ_CHECK(file != nullptr);
    OvelFeatureTable reference = start;
    const loader::ReadResult expected = testing::ReferenceRead(file, &reference);
    std::fclose(file);
    CheckSameOutcome(result, expected);
    OVEL_FUZZ_CHECK(result.encoded == expected.encoded);
    OVEL_FUZZ_CHECK(result.decode_status == expected.decode_status);
    OVEL_FUZZ_CHECK(loaded == reference);
}

// The file holds `before` when the reader's first-line check reads it, and is rewritten in
// place to `after` before the reader reads on: it must read what its stream then gives (the bytes
// stdio buffered for the check, then what the file holds beyond them), as the reference does
// from a stream in the same state. Not comparable when the rewrite changes the first line's
// verdict.
inline void CheckRewrittenAfterTheCheck(const ScratchFile& file, const std::string& before,
                                        const std::string& after) {
    file.Write(before);
    FILE* stream = std::fopen(file.path(), "r");
    FILE* reference_stream = std::fopen(file.path(), "r");
    OVEL_FUZZ_CHECK(stream != nullptr && reference_stream != nullptr);
    // stdio now holds the file's first bytes, in both streams alike.
    const bool encoded = isXmlEncoded(stream);
    OVEL_FUZZ_CHECK(isXmlEncoded(reference_stream) == encoded);
    file.Write(after);
    OvelFeatureTable table;
    const loader::ReadResult result = loader::ReadFeatureStream(stream, &table);
    std::fclose(stream);
    OvelFeatureTable reference;
    const loader::ReadResult expected = testing::ReferenceRead(reference_stream, &reference);
    std::fclose(reference_stream);
    if (result.encoded != encoded || expected.encoded != encoded) return;
    CheckSameOutcome(result, expected);
    OVEL_FUZZ_CHECK(result.decode_status == expected.decode_status);
    OVEL_FUZZ_CHECK(table == reference);
}

// Rewritten after the check to a copy cut short at a point that `selector` picks past the first
// line, and to one grown by the rest of itself again: the rewritten, cut and grown families.
inline void CheckChangesAfterTheCheck(const ScratchFile& file, const std::string& content,
                                      uint8_t selector) {
    constexpr size_t kFirstLine = 16;  // the check reads at most 15 bytes of the first line
    if (content.size() <= kFirstLine) return;
    const size_t cut = kFirstLine + (content.size() - kFirstLine) * selector / 255;
    const std::string shorter = content.substr(0, cut);
    const std::string longer = content + content.substr(kFirstLine);
    CheckRewrittenAfterTheCheck(file, content, shorter);
    CheckRewrittenAfterTheCheck(file, shorter, content);
    CheckRewrittenAfterTheCheck(file, content, longer);
}

// Loading the same file twice into one table appends each text to itself: the second load must
// see the first load's entries and add exactly what the first load added.
inline void CheckReloadAppends(const char* path, const OvelFeatureTable& once,
                               const loader::ReadResult& first) {
    OvelFeatureTable twice = once;
    const loader::ReadResult second = loader::ReadFeatureFile(path, nullptr, &twice);
    CheckAgainstReference(path, once, twice, second);
    OVEL_FUZZ_CHECK(second.status == first.status);
    OVEL_FUZZ_CHECK(twice.size() == once.size());
    for (const auto& [key, value] : once) {
        auto it = twice.find(key);
        OVEL_FUZZ_CHECK(it != twice.end());
        OVEL_FUZZ_CHECK(it->second == value + value);
    }
}

}  // namespace ovel::fuzz

#endif  // OVEL_FUZZ_TABLE_CHECKS_H
