#include "loader/xml_reader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "loader/owners.h"
#include "platform/platform.h"

namespace ovel::loader {
namespace {

// Plain feature files are streamed through one chunk of this size.
constexpr size_t kReadChunkSize = 1024;

// The parser's user data for one load.
struct ParserContext {
    std::string elementName;     // from the most recent start tag; emptied by every end tag
    std::string attributeValue;  // last attribute of the most recent start tag that had any
    OvelFeatureTable* table = nullptr;
    int depth = 0;  // +2 per start tag, -2 per end tag; nothing depends on it

    XML_Parser parser = nullptr;
    bool out_of_memory = false;
    // The entry the current run of text goes to. Text arrives in many pieces (at references,
    // line ends and chunk boundaries); remembering the entry keeps appending linear in the text.
    // Any tag ends the run.
    OvelFeatureTable::iterator current;
    bool has_current = false;
    std::string key;  // reused key buffer
};

// Allocation failures inside a callback must not unwind through expat's C frames.
void StopOnNoMemory(ParserContext* context) {
    context->out_of_memory = true;
    XML_StopParser(context->parser, XML_FALSE);
}

void XMLCALL startElement(void* user_data, const XML_Char* name, const XML_Char** attributes) {
    auto* context = static_cast<ParserContext*>(user_data);
    context->has_current = false;
    context->depth += 2;
    try {
        context->elementName.assign(name);
        if (attributes != nullptr && attributes[0] != nullptr) {
            // Only the last attribute counts; an attribute-less start tag keeps the value it had.
            const XML_Char** last = attributes;
            while (last[2] != nullptr) last += 2;
            context->attributeValue.assign(last[1]);
        }
    } catch (const std::bad_alloc&) {
        StopOnNoMemory(context);
    }
}

void XMLCALL endElement(void* user_data, const XML_Char* /*name*/) {
    auto* context = static_cast<ParserContext*>(user_data);
    context->has_current = false;
    context->depth -= 2;
    context->elementName.clear();
    context->attributeValue.clear();
}

void XMLCALL charDataHandler(void* user_data, const XML_Char* text, int length) {
    auto* context = static_cast<ParserContext*>(user_data);
    if (context->elementName.empty()) return;  // text between elements belongs to none
    try {
        if (context->has_current) {
            context->current->second.append(text, static_cast<size_t>(length));
            return;
        }
        std::string& key = context->key;
        key.assign(context->elementName);
        if (!context->attributeValue.empty()) {
            key.push_back(',');
            key.append(context->attributeValue);
        }
        // A key met again, in this document or an earlier one, gets the new text appended.
        auto it = context->table->lower_bound(key);
        if (it != context->table->end() && it->first == key) {
            it->second.append(text, static_cast<size_t>(length));
        } else {
            it = context->table->emplace_hint(it, key,
                                              std::string(text, static_cast<size_t>(length)));
        }
        context->current = it;
        context->has_current = true;
    } catch (const std::bad_alloc&) {
        StopOnNoMemory(context);
    }
}

ReadResult ParseFailure(const ParserContext& context, ReadResult result) {
    if (context.out_of_memory || XML_GetErrorCode(context.parser) == XML_ERROR_NO_MEMORY) {
        result.status = ReadStatus::kOutOfMemory;
        return result;
    }
    result.status = ReadStatus::kXmlError;
    result.xml_error = XML_GetErrorCode(context.parser);
    result.line = XML_GetCurrentLineNumber(context.parser);
    result.column = XML_GetCurrentColumnNumber(context.parser);
    return result;
}

// expat 2.5 scans a token that has not ended yet again from its first byte at every XML_Parse()
// call, so one huge token (a 10 MB attribute value, comment or entity value) fed chunk by chunk
// costs time quadratic in its length: minutes for 10 MB. While the parser holds back that much
// of an unfinished token, the chunks read are collected and handed over only once they are at
// least as long as the part held back, so that every rescan is paid for by as many new bytes
// and the cost stays linear. Ordinary documents never hold back this much: the parser still sees
// each chunk as it is read, and what is stored does not depend on how the text was cut.
constexpr size_t kHeldBackLimit = 64 * 1024;
// XML_Parse() takes an int length.
constexpr size_t kMaxBatch = size_t{1} << 30;

ReadResult ReadPlain(FILE* file, ParserContext& context, ReadResult result) {
    char chunk[kReadChunkSize];
    // Chunks read but not yet parsed while a long token is held back. A string, not a vector:
    // its code comes from the C++ library instead of being instantiated (and exported) here.
    std::string batch;
    size_t batch_goal = 0;  // when not 0, parse once the batch holds this many bytes
    unsigned long long fed = 0;
    for (;;) {
        const size_t got = std::fread(chunk, 1, sizeof(chunk), file);
        const bool last = got < sizeof(chunk);
        if (last && std::ferror(file)) {
            result.status = ReadStatus::kReadError;
            return result;
        }
        const char* data = chunk;
        size_t length = got;
        if (batch_goal > 0) {
            try {
                batch.append(chunk, got);
            } catch (const std::bad_alloc&) {
                result.status = ReadStatus::kOutOfMemory;
                return result;
            }
            if (!last && batch.size() < batch_goal) continue;
            data = batch.data();
            length = batch.size();
        }
        // A file whose length is a multiple of the chunk ends with an empty final call.
        if (XML_Parse(context.parser, data, static_cast<int>(length), last) != XML_STATUS_OK) {
            return ParseFailure(context, result);
        }
        if (last) return result;
        fed += length;
        batch.clear();
        const XML_Index parsed = XML_GetCurrentByteIndex(context.parser);
        const unsigned long long held_back =
            parsed >= 0 && static_cast<unsigned long long>(parsed) <= fed ? fed - parsed : 0;
        batch_goal = held_back < kHeldBackLimit ? 0 : std::min<size_t>(held_back, kMaxBatch);
    }
}

ReadResult ReadEncoded(FILE* file, ParserContext& context, ReadResult result) {
    ScopedMemory<char> text(static_cast<char*>(std::malloc(kDecodedTextSize)));
    if (!text) {
        result.status = ReadStatus::kOutOfMemory;
        return result;
    }
    size_t length = 0;
    result.decode_status = DecodeFeatureStream(file, text.get(), &length);
    if (result.decode_status != DecodeStatus::kOk) {
        result.status = result.decode_status == DecodeStatus::kNoMemory ? ReadStatus::kOutOfMemory
                                                                        : ReadStatus::kDecodeFailed;
        return result;
    }
    // A zero byte inside the text ends the document there.
    length = strnlen(text.get(), length);
    if (XML_Parse(context.parser, text.get(), static_cast<int>(length), XML_TRUE) !=
        XML_STATUS_OK) {
        return ParseFailure(context, result);
    }
    return result;
}

}  // namespace

ReadResult ReadFeatureStream(FILE* file, OvelFeatureTable* table) {
    ReadResult result;
    if (file == nullptr || table == nullptr) {
        result.status = ReadStatus::kNotOpened;
        return result;
    }
    ScopedParser parser(XML_ParserCreate(nullptr));
    if (!parser) {
        result.status = ReadStatus::kNoParser;
        return result;
    }
    ParserContext context;
    context.table = table;
    context.parser = parser.get();
    XML_SetUserData(parser.get(), &context);
    XML_SetElementHandler(parser.get(), startElement, endElement);
    XML_SetCharacterDataHandler(parser.get(), charDataHandler);

    result.encoded = isXmlEncoded(file);
    return result.encoded ? ReadEncoded(file, context, result) : ReadPlain(file, context, result);
}

ReadResult ReadFeatureFile(const char* primary_path, const char* fallback_path,
                           OvelFeatureTable* table) {
    ReadResult result;
    const char* opened_path = primary_path;
    ScopedFile file(platform::OpenDeviceFile(primary_path));
    if (!file) {
        opened_path = fallback_path;
        file.reset(platform::OpenDeviceFile(fallback_path));
    }
    if (!file) {
        result.status = ReadStatus::kNotOpened;
        return result;
    }
    result = ReadFeatureStream(file.get(), table);
    result.opened_path = opened_path;
    return result;
}

}  // namespace ovel::loader
