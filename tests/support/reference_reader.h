// A feature reader kept as plain as the file format allows, for differential tests and fuzzers:
// the library's reader must leave the same table and report the same outcome on every input.
// It looks every piece of text up and appends it, reads plain files in 1024-byte chunks and
// parses each as it comes, and parses an encoded file's text from a buffer of its own. It is
// never shipped: the library's reader is the fast one.
#ifndef OVEL_TESTS_SUPPORT_REFERENCE_READER_H
#define OVEL_TESTS_SUPPORT_REFERENCE_READER_H

#include <expat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "OvelNativeFeature.h"
#include "loader/encoded_container.h"
#include "loader/xml_reader.h"

namespace ovel::testing {

struct ReferenceContext {
    std::string element;
    std::string attribute;
    OvelFeatureTable* table;
};

inline void XMLCALL ReferenceStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto* context = static_cast<ReferenceContext*>(data);
    context->element = name;
    if (attributes[0] != nullptr) {
        while (attributes[2] != nullptr) attributes += 2;
        context->attribute = attributes[1];
    }
}

inline void XMLCALL ReferenceEnd(void* data, const XML_Char*) {
    auto* context = static_cast<ReferenceContext*>(data);
    context->element.clear();
    context->attribute.clear();
}

inline void XMLCALL ReferenceText(void* data, const XML_Char* text, int length) {
    auto* context = static_cast<ReferenceContext*>(data);
    if (context->element.empty()) return;
    std::string key = context->element;
    if (!context->attribute.empty()) key += "," + context->attribute;
    (*context->table)[key].append(text, static_cast<size_t>(length));
}

// Reads the open stream `file` into `table`, reporting as loader::ReadFeatureStream() does.
inline loader::ReadResult ReferenceRead(FILE* file, OvelFeatureTable* table) {
    using loader::ReadStatus;
    loader::ReadResult result;
    std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(XML_ParserCreate(nullptr),
                                                                   XML_ParserFree);
    ReferenceContext context{{}, {}, table};
    XML_SetUserData(parser.get(), &context);
    XML_SetElementHandler(parser.get(), ReferenceStart, ReferenceEnd);
    XML_SetCharacterDataHandler(parser.get(), ReferenceText);
    const auto parse = [&](const char* data, size_t length, bool last) {
        if (XML_Parse(parser.get(), data, static_cast<int>(length), last) == XML_STATUS_OK) {
            return true;
        }
        result.status = ReadStatus::kXmlError;
        result.xml_error = XML_GetErrorCode(parser.get());
        result.line = XML_GetCurrentLineNumber(parser.get());
        result.column = XML_GetCurrentColumnNumber(parser.get());
        return false;
    };

    result.encoded = isXmlEncoded(file);
    if (result.encoded) {
        std::string text(loader::kDecodedTextSize, '\0');
        result.decode_status = loader::DecodeFeatureStream(file, text.data(), nullptr);
        if (result.decode_status != loader::DecodeStatus::kOk) {
            result.status = ReadStatus::kDecodeFailed;
            return result;
        }
        parse(text.data(), std::strlen(text.data()), true);
        return result;
    }
    char chunk[loader::kReadChunkSize];
    for (;;) {
        const size_t got = std::fread(chunk, 1, sizeof(chunk), file);
        const bool last = got < sizeof(chunk);
        if (last && std::ferror(file)) {
            result.status = ReadStatus::kReadError;
            return result;
        }
        if (!parse(chunk, got, last) || last) return result;
    }
}

}  // namespace ovel::testing

#endif  // OVEL_TESTS_SUPPORT_REFERENCE_READER_H
