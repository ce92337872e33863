#include "loader/xml_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "loader/owners.h"
#include "loader/parser_memory.h"
#include "loader/table_builder.h"
#include "platform/platform.h"

namespace ovel::loader {
namespace {

// A regular plain file up to this size is read whole into the parser's buffer and parsed by one
// final call: expat keeps line and column counts for every byte of a call that is not final, and
// streaming paid that, and a copy of each chunk, on every byte. A document that parses so parses
// alike in chunks, into the same table; for one that fails, the chunked reading runs after all
// (see ReadPlain). Larger files are streamed, so that a load never holds more than this much of
// the file. The buffers of a load go back to the system when it ends, so the limit bounds a
// load's peak, far above any feature file.
constexpr size_t kWholeFileLimit = size_t{64} << 20;

// A regular file is read through its descriptor, this much at a time when it is streamed.
constexpr size_t kReadAheadSize = 64 * 1024;

// Who is told the runs of a read, and the file they are told the runs came from.
struct Listening {
    RunListener* listener = nullptr;
    const char* file = nullptr;
};

// A run kept for the listener until the read is over.
struct HeardRun {
    std::string key;
    std::string text;
    unsigned long line = 0;
    bool container = false;
};

// The parser's user data for one load.
struct ParserContext {
    ParserContext(XML_Parser xml_parser, OvelFeatureTable* feature_table,
                  base::TransientArena* arena, Listening listening)
        : parser(xml_parser), builder(feature_table, arena), listening(listening) {}

    std::string elementName;     // from the most recent start tag; emptied by every end tag
    std::string attributeValue;  // last attribute of the most recent start tag that had any

    XML_Parser parser = nullptr;
    bool out_of_memory = false;
    // Text arrives in many pieces (at references, line ends and chunk boundaries); any tag ends
    // a run of them.
    TableBuilder builder;

    // Only with a listener: the runs as the builder was given them, and whether one is open.
    Listening listening;
    std::vector<HeardRun> heard;
    bool hearing_run = false;
};

// The listener's copy of a piece of text the builder was given.
void Hear(ParserContext* context, const char* text, size_t length) {
    if (!context->hearing_run) {
        HeardRun run;
        run.key = context->elementName;
        if (!context->attributeValue.empty()) run.key += "," + context->attributeValue;
        run.line = XML_GetCurrentLineNumber(context->parser);
        context->heard.push_back(std::move(run));
        context->hearing_run = true;
    }
    context->heard.back().text.append(text, length);
}

void EndHeardRun(ParserContext* context, bool by_start_tag) {
    if (context->hearing_run && by_start_tag) context->heard.back().container = true;
    context->hearing_run = false;
}

// Allocation failures inside a callback must not unwind through expat's C frames.
void StopOnNoMemory(ParserContext* context) {
    context->out_of_memory = true;
    XML_StopParser(context->parser, XML_FALSE);
}

void XMLCALL startElement(void* user_data, const XML_Char* name, const XML_Char** attributes) {
    auto* context = static_cast<ParserContext*>(user_data);
    context->builder.EndRun();
    EndHeardRun(context, true);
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
    EndHeardRun(context, false);
    context->elementName.clear();
    context->attributeValue.clear();
}

void XMLCALL charDataHandler(void* user_data, const XML_Char* text, int length) {
    auto* context = static_cast<ParserContext*>(user_data);
    if (context->elementName.empty()) return;  // text between elements belongs to none
    try {
        context->builder.Add(context->elementName, context->attributeValue, text,
                             static_cast<size_t>(length));
        if (context->listening.listener != nullptr) {
            Hear(context, text, static_cast<size_t>(length));
        }
    } catch (const std::bad_alloc&) {
        StopOnNoMemory(context);
    }
}

bool OutOfMemory(const ParserContext& context) {
    return context.out_of_memory || XML_GetErrorCode(context.parser) == XML_ERROR_NO_MEMORY;
}

ReadResult ParseFailure(const ParserContext& context, ReadResult result) {
    if (OutOfMemory(context)) {
        result.status = ReadStatus::kOutOfMemory;
        return result;
    }
    result.status = ReadStatus::kXmlError;
    result.xml_error = XML_GetErrorCode(context.parser);
    result.line = XML_GetCurrentLineNumber(context.parser);
    result.column = XML_GetCurrentColumnNumber(context.parser);
    return result;
}

// A load's transient memory, and its binding to the loading thread for the parser's allocator.
struct LoadMemory {
    base::TransientArena arena;
    const base::ArenaBinding binding{&arena};
};

// One parse of one document: a parser created as every load creates it (its memory from the
// load's), with the callbacks registered, and the context they fill the table through.
class DocumentParse {
  public:
    DocumentParse(OvelFeatureTable* table, LoadMemory& memory, Listening listening)
        : table_(table),
          memory_(memory),
          parser_(CreateTransientParser(memory.binding)),
          context_(parser_.get(), table, &memory.arena, listening) {
        if (!parser_) return;
        XML_SetUserData(parser_.get(), &context_);
        XML_SetElementHandler(parser_.get(), startElement, endElement);
        XML_SetCharacterDataHandler(parser_.get(), charDataHandler);
    }
    DocumentParse(const DocumentParse&) = delete;
    DocumentParse& operator=(const DocumentParse&) = delete;

    bool ok() const { return parser_ != nullptr; }
    XML_Parser parser() const { return parser_.get(); }
    ParserContext& context() { return context_; }
    OvelFeatureTable* table() const { return table_; }
    LoadMemory& memory() const { return memory_; }
    Listening listening() const { return context_.listening; }

    // However the parse ended, the text delivered before the end goes into the table. The parser
    // goes first, so that ordering the runs reuses its buffer's pages; nothing may use it after.
    ReadResult Finish(ReadResult result) {
        parser_.reset();
        if (!context_.builder.Finish() && result.ok()) result.status = ReadStatus::kOutOfMemory;
        if (RunListener* listener = context_.listening.listener) {
            for (const HeardRun& run : context_.heard) {
                listener->RunStored(
                    {run.key, run.text, context_.listening.file, run.line, run.container});
            }
        }
        return result;
    }

  private:
    OvelFeatureTable* table_;  // for a parse of the same document again
    LoadMemory& memory_;
    ScopedParser parser_;
    ParserContext context_;
};

// Reads up to `size` bytes of `fd` from `offset`, as fread() does: fewer only at the end of the
// file or on an error (`*failed`).
size_t ReadAt(int fd, char* out, size_t size, off_t offset, bool* failed) {
    size_t got = 0;
    while (got < size) {
        const ssize_t n = pread(fd, out + got, size - got, offset + static_cast<off_t>(got));
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            *failed = true;
            break;
        }
    }
    return got;
}

// The bytes of a plain file, chunk by chunk: first those already read (`held`), then the rest
// from the stream, or from the descriptor of a regular file, which is read directly: stdio may
// still hold bytes it buffered for the first-line check, and they need not be what the file
// holds now.
class ChunkSource {
  public:
    static ChunkSource Stream(FILE* file) { return ChunkSource(file, -1, 0); }
    static ChunkSource Descriptor(int fd, off_t from) { return ChunkSource(nullptr, fd, from); }

    // `length` bytes at `bytes` come first; what follows depends on `then`.
    enum class Then { kEnd, kReadError, kMore };
    void Hold(const char* bytes, size_t length, Then then) {
        held_ = bytes;
        held_length_ = length;
        then_ = then;
    }

    // Up to `size` bytes, as fread() gives them: fewer only at the end or on an error.
    size_t Read(char* out, size_t size) {
        size_t got = 0;
        if (held_position_ < held_length_) {
            got = std::min(size, held_length_ - held_position_);
            std::memcpy(out, held_ + held_position_, got);
            held_position_ += got;
            if (got == size) return got;
        }
        if (then_ == Then::kEnd) return got;
        if (then_ == Then::kReadError) {
            failed_ = true;
            return got;
        }
        if (stream_ != nullptr) return got + std::fread(out + got, 1, size - got, stream_);
        return got + FromDescriptor(out + got, size - got);
    }

    bool failed() const { return failed_ || (stream_ != nullptr && std::ferror(stream_)); }
    bool out_of_memory() const { return out_of_memory_; }

  private:
    ChunkSource(FILE* stream, int fd, off_t offset) : stream_(stream), fd_(fd), offset_(offset) {}

    size_t FromDescriptor(char* out, size_t size) {
        size_t got = 0;
        while (got < size) {
            if (ahead_position_ == ahead_length_) {
                if (at_end_ || failed_) break;
                if (!ahead_) {
                    ahead_.reset(new (std::nothrow) char[kReadAheadSize]);
                    if (!ahead_) {
                        failed_ = out_of_memory_ = true;
                        break;
                    }
                }
                // Like stdio, the end of the file, once met, stays.
                ahead_length_ = ReadAt(fd_, ahead_.get(), kReadAheadSize, offset_, &failed_);
                ahead_position_ = 0;
                offset_ += static_cast<off_t>(ahead_length_);
                at_end_ = ahead_length_ < kReadAheadSize && !failed_;
                if (ahead_length_ == 0) break;
            }
            const size_t take = std::min(size - got, ahead_length_ - ahead_position_);
            std::memcpy(out + got, ahead_.get() + ahead_position_, take);
            ahead_position_ += take;
            got += take;
        }
        return got;
    }

    const char* held_ = nullptr;
    size_t held_length_ = 0;
    size_t held_position_ = 0;
    Then then_ = Then::kMore;

    FILE* stream_;
    int fd_;
    off_t offset_;
    std::unique_ptr<char[]> ahead_;
    size_t ahead_length_ = 0;
    size_t ahead_position_ = 0;
    bool at_end_ = false;
    bool failed_ = false;
    bool out_of_memory_ = false;
};

// Parses everything `source` gives, chunk by chunk: the chunked reading that defines what a
// load of a plain file leaves and reports.
ReadResult ParseChunks(ChunkSource& source, DocumentParse& parse, ReadResult result) {
    char chunk[kReadChunkSize];
    for (;;) {
        const size_t got = source.Read(chunk, sizeof(chunk));
        const bool last = got < sizeof(chunk);
        if (last && source.failed()) {
            result.status =
                source.out_of_memory() ? ReadStatus::kOutOfMemory : ReadStatus::kReadError;
            return parse.Finish(result);
        }
        // A file whose length is a multiple of the chunk ends with an empty final call.
        if (XML_Parse(parse.parser(), chunk, static_cast<int>(got), last) != XML_STATUS_OK) {
            return parse.Finish(ParseFailure(parse.context(), result));
        }
        if (last) return parse.Finish(result);
    }
}

// The descriptor and size of `file` when it is a regular file.
bool RegularFile(FILE* file, int* fd, uint64_t* size) {
    *fd = fileno(file);  // streams without a descriptor are never regular files
    struct stat status;
    if (*fd < 0 || fstat(*fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0) {
        return false;
    }
    *size = static_cast<uint64_t>(status.st_size);
    return true;
}

ReadResult ReadPlain(FILE* file, DocumentParse& parse, ReadResult result) {
    int fd = -1;
    uint64_t size = 0;
    if (!RegularFile(file, &fd, &size)) {
        ChunkSource source = ChunkSource::Stream(file);
        return ParseChunks(source, parse, result);
    }
    // One byte more than the file holds, to notice a file that grew since its size was taken.
    char* buffer = nullptr;
    if (size <= kWholeFileLimit) {
        buffer = static_cast<char*>(XML_GetBuffer(parse.parser(), static_cast<int>(size + 1)));
    }
    if (buffer == nullptr) {  // too large to hold, or no memory for it: streaming needs less
        ChunkSource source = ChunkSource::Descriptor(fd, 0);
        return ParseChunks(source, parse, result);
    }
    bool read_failed = false;
    const size_t got = ReadAt(fd, buffer, size + 1, 0, &read_failed);
    const bool grew = got > size;
    if (!read_failed && !grew) {
        ParserContext& context = parse.context();
        context.builder.ExpectDocument(got);
        context.builder.KeepUndo();
        if (XML_ParseBuffer(parse.parser(), static_cast<int>(got), XML_TRUE) == XML_STATUS_OK) {
            return parse.Finish(result);
        }
        if (OutOfMemory(context)) return parse.Finish(ParseFailure(context, result));
        // Where the parse fails, the chunked reading may have stored more, or stopped at
        // another error: a text run that crosses a chunk end and ends in "]]>" is stored up to
        // that end before the whole is refused, and junk after the root element may be told
        // apart only once the chunk that holds its end comes.
        context.builder.Rollback();
    }
    // The chunked reading, from the bytes read (still in the first parser's buffer) and then,
    // for a file that grew, from the file. A fresh parser, since the first one has seen bytes.
    DocumentParse again(parse.table(), parse.memory(), parse.listening());
    if (!again.ok()) {
        result.status = ReadStatus::kNoParser;
        return result;
    }
    ChunkSource source = ChunkSource::Descriptor(fd, static_cast<off_t>(got));
    source.Hold(buffer, got,
                read_failed ? ChunkSource::Then::kReadError
                            : (grew ? ChunkSource::Then::kMore : ChunkSource::Then::kEnd));
    return ParseChunks(source, again, result);
}

// Decodes `file` into `text`. A regular file is read through its descriptor, for the reason
// ChunkSource gives; other streams are measured and read by the container itself.
DecodeStatus DecodeFile(FILE* file, char* text, size_t* length, base::TransientArena* arena) {
    int fd = -1;
    uint64_t size = 0;
    if (!RegularFile(file, &fd, &size)) return DecodeFeatureStream(file, text, length, arena);
    // On a 32-bit target a file can be larger than the address space: no buffer can hold it.
    if (size > SIZE_MAX) return DecodeStatus::kNoMemory;
    const size_t file_size = static_cast<size_t>(size);
    // One buffer of exactly the file's size (one byte for an empty file, so that there is one).
    base::TransientArray<unsigned char> work(arena);
    if (!work.Reserve(file_size > 0 ? file_size : 1)) return DecodeStatus::kNoMemory;
    bool failed = false;
    // As for a stream, the bytes not read fail the gzip checks.
    const size_t got = ReadAt(fd, reinterpret_cast<char*>(work.data()), file_size, 0, &failed);
    if (got < file_size) std::memset(work.data() + got, 0, file_size - got);
    return DecodeFeatureBytes(work.data(), file_size, text, length, arena);
}

ReadResult ReadEncoded(FILE* file, DocumentParse& parse, ReadResult result) {
    // The text is inflated straight into the parser's own buffer, so it is never copied.
    char* text =
        static_cast<char*>(XML_GetBuffer(parse.parser(), static_cast<int>(kDecodedTextSize)));
    if (text == nullptr) {
        result.status = ReadStatus::kOutOfMemory;
        return result;
    }
    size_t length = 0;
    result.decode_status = DecodeFile(file, text, &length, &parse.memory().arena);
    if (result.decode_status != DecodeStatus::kOk) {
        result.status = result.decode_status == DecodeStatus::kNoMemory ? ReadStatus::kOutOfMemory
                                                                        : ReadStatus::kDecodeFailed;
        return result;
    }
    // A zero byte inside the text ends the document there. The decoded document is parsed by one
    // final call, as the chunked reading of an encoded file does.
    length = strnlen(text, length);
    parse.context().builder.ExpectDocument(length);
    if (XML_ParseBuffer(parse.parser(), static_cast<int>(length), XML_TRUE) != XML_STATUS_OK) {
        return parse.Finish(ParseFailure(parse.context(), result));
    }
    return parse.Finish(result);
}

ReadResult ReadListened(FILE* file, OvelFeatureTable* table, Listening listening) {
    ReadResult result;
    if (file == nullptr || table == nullptr) {
        result.status = ReadStatus::kNotOpened;
        return result;
    }
    // The load's buffers, the parser's among them, go back to the system when it returns.
    LoadMemory memory;
    DocumentParse parse(table, memory, listening);
    if (!parse.ok()) {
        result.status = ReadStatus::kNoParser;
        return result;
    }
    result.encoded = isXmlEncoded(file);
    return result.encoded ? ReadEncoded(file, parse, result) : ReadPlain(file, parse, result);
}

}  // namespace

ReadResult ReadFeatureStream(FILE* file, OvelFeatureTable* table, RunListener* runs) {
    return ReadListened(file, table, {runs, nullptr});
}

ReadResult ReadFeatureFile(const char* primary_path, const char* fallback_path,
                           OvelFeatureTable* table, RunListener* runs) {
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
    result = ReadListened(file.get(), table, {runs, opened_path});
    result.opened_path = opened_path;
    return result;
}

}  // namespace ovel::loader
