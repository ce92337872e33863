#include "loader/xml_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "loader/owners.h"
#include "loader/parser_memory.h"
#include "loader/table_builder.h"
#include "platform/platform.h"

namespace ovel::loader {
namespace {

// Plain feature files that cannot be read whole are streamed through one chunk of this size.
constexpr size_t kReadChunkSize = 1024;

// A regular plain file up to this size is read whole into the parser's buffer and parsed by one
// final call: expat keeps line and column counts for every byte of a call that is not final, and
// streaming paid that, and a copy of each chunk, on every byte. Larger files are streamed, so that
// a load never holds more than this much of the file. The buffers of a load go back to the system
// when it ends, so the limit bounds a load's peak, far above any feature file.
constexpr size_t kWholeFileLimit = size_t{64} << 20;

// The parser's user data for one load.
struct ParserContext {
    ParserContext(XML_Parser xml_parser, OvelFeatureTable* feature_table,
                  platform::TransientArena* arena)
        : table(feature_table), parser(xml_parser), builder(feature_table, arena) {}

    std::string elementName;     // from the most recent start tag; emptied by every end tag
    std::string attributeValue;  // last attribute of the most recent start tag that had any
    OvelFeatureTable* table = nullptr;
    int depth = 0;  // +2 per start tag, -2 per end tag; nothing depends on it

    XML_Parser parser = nullptr;
    bool out_of_memory = false;
    // Text arrives in many pieces (at references, line ends and chunk boundaries); any tag ends
    // a run of them.
    TableBuilder builder;
};

// Allocation failures inside a callback must not unwind through expat's C frames.
void StopOnNoMemory(ParserContext* context) {
    context->out_of_memory = true;
    XML_StopParser(context->parser, XML_FALSE);
}

void XMLCALL startElement(void* user_data, const XML_Char* name, const XML_Char** attributes) {
    auto* context = static_cast<ParserContext*>(user_data);
    context->builder.EndRun();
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
    context->builder.EndRun();
    context->depth -= 2;
    context->elementName.clear();
    context->attributeValue.clear();
}

void XMLCALL charDataHandler(void* user_data, const XML_Char* text, int length) {
    auto* context = static_cast<ParserContext*>(user_data);
    if (context->elementName.empty()) return;  // text between elements belongs to none
    try {
        context->builder.Add(context->elementName, context->attributeValue, text,
                             static_cast<size_t>(length));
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

// Parses `length` bytes that the caller put into the buffer XML_GetBuffer() gave.
bool ParseBuffer(ParserContext& context, size_t length, bool last) {
    return XML_ParseBuffer(context.parser, static_cast<int>(length), last) == XML_STATUS_OK;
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

// How many bytes to collect before the next parse, when the parser has been given `fed` bytes:
// 0 to parse each chunk as it comes.
size_t BatchGoal(XML_Parser parser, unsigned long long fed) {
    const XML_Index parsed = XML_GetCurrentByteIndex(parser);
    const unsigned long long held_back =
        parsed >= 0 && static_cast<unsigned long long>(parsed) <= fed ? fed - parsed : 0;
    return held_back < kHeldBackLimit ? 0 : std::min<size_t>(held_back, kMaxBatch);
}

// Streams the rest of `file` through the parser chunk by chunk, `fed` bytes having been parsed.
ReadResult ReadChunks(FILE* file, ParserContext& context, ReadResult result,
                      unsigned long long fed) {
    char chunk[kReadChunkSize];
    // Chunks read but not yet parsed while a long token is held back. A string, not a vector:
    // its code comes from the C++ library instead of being instantiated (and exported) here.
    std::string batch;
    size_t batch_goal = fed > 0 ? BatchGoal(context.parser, fed) : 0;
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
        batch_goal = BatchGoal(context.parser, fed);
    }
}

// The size of `file` when it is a regular file that can be read whole.
bool WholeFileSize(FILE* file, size_t* size) {
    const int fd = fileno(file);  // streams without a descriptor are never regular files
    struct stat status;
    if (fd < 0 || fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return false;
    if (status.st_size < 0 || static_cast<unsigned long long>(status.st_size) > kWholeFileLimit) {
        return false;
    }
    *size = static_cast<size_t>(status.st_size);
    return true;
}

ReadResult ReadPlain(FILE* file, ParserContext& context, ReadResult result) {
    size_t size = 0;
    if (!WholeFileSize(file, &size)) return ReadChunks(file, context, result, 0);
    // One byte more than the file holds, to notice a file that grew since its size was taken.
    char* buffer = static_cast<char*>(XML_GetBuffer(context.parser, static_cast<int>(size + 1)));
    if (buffer == nullptr) return ReadChunks(file, context, result, 0);  // needs less memory
    context.builder.ExpectDocument(size);
    const size_t got = std::fread(buffer, 1, size + 1, file);
    if (std::ferror(file)) {
        // As when streaming: the whole chunks that came before the error are parsed.
        if (!ParseBuffer(context, got / kReadChunkSize * kReadChunkSize, false)) {
            return ParseFailure(context, result);
        }
        result.status = ReadStatus::kReadError;
        return result;
    }
    const bool grew = got > size;
    if (!ParseBuffer(context, got, !grew)) return ParseFailure(context, result);
    return grew ? ReadChunks(file, context, result, got) : result;
}

ReadResult ReadEncoded(FILE* file, ParserContext& context, ReadResult result) {
    // The text is inflated straight into the parser's own buffer, so it is never copied.
    char* text =
        static_cast<char*>(XML_GetBuffer(context.parser, static_cast<int>(kDecodedTextSize)));
    if (text == nullptr) {
        result.status = ReadStatus::kOutOfMemory;
        return result;
    }
    size_t length = 0;
    result.decode_status = DecodeFeatureStream(file, text, &length, context.builder.arena());
    if (result.decode_status != DecodeStatus::kOk) {
        result.status = result.decode_status == DecodeStatus::kNoMemory ? ReadStatus::kOutOfMemory
                                                                        : ReadStatus::kDecodeFailed;
        return result;
    }
    // A zero byte inside the text ends the document there.
    length = strnlen(text, length);
    context.builder.ExpectDocument(length);
    if (!ParseBuffer(context, length, true)) return ParseFailure(context, result);
    return result;
}

}  // namespace

ReadResult ReadFeatureStream(FILE* file, OvelFeatureTable* table) {
    ReadResult result;
    if (file == nullptr || table == nullptr) {
        result.status = ReadStatus::kNotOpened;
        return result;
    }
    // The load's buffers, the parser's among them, go back to the system when it returns.
    platform::TransientArena arena;
    const platform::ArenaBinding binding(&arena);
    ScopedParser parser(CreateTransientParser(binding));
    if (!parser) {
        result.status = ReadStatus::kNoParser;
        return result;
    }
    ParserContext context(parser.get(), table, &arena);
    XML_SetUserData(parser.get(), &context);
    XML_SetElementHandler(parser.get(), startElement, endElement);
    XML_SetCharacterDataHandler(parser.get(), charDataHandler);

    result.encoded = isXmlEncoded(file);
    result = result.encoded ? ReadEncoded(file, context, result) : ReadPlain(file, context, result);
    // However the parse ended, the text delivered before the end goes into the table. The
    // parser goes first, so that ordering the runs reuses its buffer's pages.
    parser.reset();
    if (!context.builder.Finish() && result.ok()) result.status = ReadStatus::kOutOfMemory;
    return result;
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
