#include "loader/xml_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "loader/owners.h"
#include "loader/table_builder.h"
#include "platform/open_file.h"
#include "platform/platform.h"

namespace ovel::loader {
namespace {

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

// The key of the most recent start tag: its name, then "," and the last attribute's value of the
// most recent start tag that had any, when that value is not empty; every end tag empties it.
// One buffer, reused from tag to tag and grown by doubling, so that a start tag costs two copies
// and text is stored under the key as it stands.
class KeyBuffer {
  public:
    std::string_view key() const { return {bytes_.get(), length_}; }
    bool InElement() const { return name_length_ > 0; }

    // A start tag with attributes: `value` is its last one's. false when there is no memory, the
    // buffer as it was.
    bool StartWith(const char* name, size_t name_length, const char* value, size_t value_length) {
        const size_t length = name_length + (value_length > 0 ? 1 + value_length : 0);
        if (!Reserve(length)) return false;
        std::memcpy(bytes_.get(), name, name_length);
        if (value_length > 0) {
            bytes_.get()[name_length] = ',';
            std::memcpy(bytes_.get() + name_length + 1, value, value_length);
        }
        name_length_ = name_length;
        length_ = length;
        return true;
    }
    // A start tag without attributes keeps the value the key had.
    bool StartKeepingValue(const char* name, size_t name_length) {
        const size_t value_part = length_ - name_length_;
        if (!Reserve(name_length + value_part)) return false;
        std::memmove(bytes_.get() + name_length, bytes_.get() + name_length_, value_part);
        std::memcpy(bytes_.get(), name, name_length);
        name_length_ = name_length;
        length_ = name_length + value_part;
        return true;
    }
    void End() { name_length_ = length_ = 0; }

  private:
    bool Reserve(size_t length) {
        if (length <= capacity_) return true;
        if (length > SIZE_MAX / 2) return false;
        const size_t capacity = std::max({length, 2 * capacity_, size_t{64}});
        char* grown = static_cast<char*>(std::realloc(bytes_.get(), capacity));
        if (grown == nullptr) return false;
        static_cast<void>(bytes_.release());
        bytes_.reset(grown);
        capacity_ = capacity;
        return true;
    }

    ScopedMemory<char> bytes_;
    size_t capacity_ = 0;
    size_t length_ = 0;
    size_t name_length_ = 0;  // 0 after an end tag
};

// The parser's user data for one load.
struct ParserContext {
    ParserContext(XML_Parser xml_parser, OvelFeatureTable* feature_table, Listening listening)
        : parser(xml_parser), builder(feature_table), listening(listening) {}

    KeyBuffer key;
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
        run.key = std::string(context->key.key());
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
    const size_t name_length = std::strlen(name);
    bool started;
    if (attributes != nullptr && attributes[0] != nullptr) {
        // Only the last attribute counts.
        const XML_Char** last = attributes;
        while (last[2] != nullptr) last += 2;
        started = context->key.StartWith(name, name_length, last[1], std::strlen(last[1]));
    } else {
        started = context->key.StartKeepingValue(name, name_length);
    }
    if (!started) {
        // No text is stored under the key of an element before this one.
        context->key.End();
        StopOnNoMemory(context);
    }
}

void XMLCALL endElement(void* user_data, const XML_Char* /*name*/) {
    auto* context = static_cast<ParserContext*>(user_data);
    context->builder.EndRun();
    EndHeardRun(context, false);
    context->key.End();
}

void XMLCALL charDataHandler(void* user_data, const XML_Char* text, int length) {
    auto* context = static_cast<ParserContext*>(user_data);
    if (!context->key.InElement()) return;  // text between elements belongs to none
    try {
        context->builder.Add(context->key.key(), text, static_cast<size_t>(length));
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

// One parse of one document: a parser created as every load creates it, with the callbacks
// registered, and the context they fill the table through.
class DocumentParse {
  public:
    DocumentParse(OvelFeatureTable* table, Listening listening)
        : parser_(XML_ParserCreate(nullptr)), context_(parser_.get(), table, listening) {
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

    // However the parse ended, the text delivered before the end goes into the table. The parser
    // goes first, so that ordering the runs reuses its memory; nothing may use it after.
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
    ScopedParser parser_;
    ParserContext context_;
};

// A stream the caller opened and lends, read as stdio reads it. Its first line is checked from
// its start, wherever the caller left it (isXmlEncoded() rewinds before and after).
class BorrowedStream {
  public:
    explicit BorrowedStream(FILE* file) : file_(file) {}

    int fd() const { return fileno(file_); }
    bool FirstLineMarksEncoded() { return isXmlEncoded(file_); }
    bool AtStart() const { return true; }
    // The next bytes, `size` of them or fewer at the end; `*failed` when a read failed.
    size_t Read(char* buffer, size_t size, bool* failed) {
        const size_t got = std::fread(buffer, 1, size, file_);
        *failed = got < size && std::ferror(file_);
        return got;
    }
    DecodeStatus Decode(char* text, size_t* length) {
        return DecodeFeatureStream(file_, text, length);
    }

  private:
    FILE* file_;
};

// A feature file the load opened itself, read at offsets the load keeps, never through the
// descriptor's own: a child forked while the file is read (by a signal handler on the reading
// thread) goes on from where it was, and neither it nor its parent takes bytes from the other.
// The first line is read where the file starts, and the chunks from there again: nothing read
// for the check is kept, so a file rewritten in between is read as it now is, whole.
class OpenedFile {
  public:
    explicit OpenedFile(int fd) : fd_(fd) {}

    int fd() const { return fd_; }
    bool FirstLineMarksEncoded() {
        char line[kFirstLineSize] = {};
        constexpr size_t kLineBytes = sizeof(line) - 1;
        ptrdiff_t got = platform::ReadFileAt(fd_, line, kLineBytes, 0);
        if (got < 0 && errno == ESPIPE) {
            // A pipe has no offset: its line is read as it comes, so that the load waits for the
            // pipe's writer as any reader does, and what was read cannot be read again.
            do {
                got = read(fd_, line, kLineBytes);
            } while (got < 0 && errno == EINTR);
            at_start_ = false;
        }
        // A first line that cannot be read leaves the buffer empty: the file counts as encoded.
        size_t length = got > 0 ? static_cast<size_t>(got) : 0;
        // The line ends after its line end, as a line read by fgets() does.
        if (const void* end = std::memchr(line, '\n', length)) {
            length = static_cast<size_t>(static_cast<const char*>(end) - line) + 1;
        }
        line[length] = '\0';
        return loader::FirstLineMarksEncoded(line);
    }
    bool AtStart() const { return at_start_; }
    // The next bytes, `size` of them or fewer at the end; `*failed` when a read failed. The file
    // is read 4 KiB at a time, as a stream of the C library reads it: a system call for every
    // 1 KiB chunk made a plain load 3% slower.
    size_t Read(char* buffer, size_t size, bool* failed) {
        *failed = false;
        size_t done = 0;
        while (done < size) {
            if (block_used_ == block_length_) {
                if (at_end_) break;
                const ptrdiff_t got = platform::ReadFileAt(fd_, block_, sizeof(block_), offset_);
                if (got < 0) {
                    *failed = true;
                    break;
                }
                offset_ += static_cast<uint64_t>(got);
                block_length_ = static_cast<size_t>(got);
                block_used_ = 0;
                at_end_ = block_length_ < sizeof(block_);
                if (block_length_ == 0) break;
            }
            const size_t take = std::min(size - done, block_length_ - block_used_);
            std::memcpy(buffer + done, block_ + block_used_, take);
            block_used_ += take;
            done += take;
        }
        return done;
    }
    DecodeStatus Decode(char* text, size_t* length) { return DecodeFeatureFile(fd_, text, length); }

  private:
    int fd_;
    bool at_start_ = true;
    uint64_t offset_ = 0;  // of the block's end
    char block_[4 * kReadChunkSize];
    size_t block_length_ = 0;
    size_t block_used_ = 0;
    bool at_end_ = false;
};

// Parses the plain file `file`, read in chunks of kReadChunkSize bytes, each handed to the
// parser as it comes; the last one is shorter (maybe empty) and final.
template <typename Source>
ReadResult ReadPlain(Source& file, DocumentParse& parse, ReadResult result) {
    // The size of a regular file tells the table builder how much it will collect. Only a hint:
    // the file may change while it is read.
    struct stat status;
    const int fd = file.fd();
    if (fd >= 0 && fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0 &&
        static_cast<uint64_t>(status.st_size) <= SIZE_MAX) {
        parse.context().builder.ExpectDocument(static_cast<size_t>(status.st_size));
    }
    char chunk[kReadChunkSize];
    for (;;) {
        bool failed = false;
        const size_t got = file.Read(chunk, sizeof(chunk), &failed);
        const bool last = got < sizeof(chunk);
        if (last && failed) {
            result.status = ReadStatus::kReadError;
            return parse.Finish(result);
        }
        if (XML_Parse(parse.parser(), chunk, static_cast<int>(got), last) != XML_STATUS_OK) {
            return parse.Finish(ParseFailure(parse.context(), result));
        }
        if (last) return parse.Finish(result);
    }
}

template <typename Source>
ReadResult ReadEncoded(Source& file, DocumentParse& parse, ReadResult result) {
    // The text is inflated straight into the parser's own buffer, so it is never copied.
    char* text =
        static_cast<char*>(XML_GetBuffer(parse.parser(), static_cast<int>(kDecodedTextSize)));
    if (text == nullptr) {
        result.status = ReadStatus::kOutOfMemory;
        return result;
    }
    size_t length = 0;
    result.decode_status = file.Decode(text, &length);
    if (result.decode_status != DecodeStatus::kOk) {
        result.status = result.decode_status == DecodeStatus::kNoMemory ? ReadStatus::kOutOfMemory
                                                                        : ReadStatus::kDecodeFailed;
        return result;
    }
    // A zero byte inside the text ends the document there. The decoded document goes to the
    // parser in one final call.
    length = strnlen(text, length);
    parse.context().builder.ExpectDocument(length);
    if (XML_ParseBuffer(parse.parser(), static_cast<int>(length), XML_TRUE) != XML_STATUS_OK) {
        return parse.Finish(ParseFailure(parse.context(), result));
    }
    return parse.Finish(result);
}

template <typename Source>
ReadResult ReadListened(Source& file, OvelFeatureTable* table, Listening listening) {
    ReadResult result;
    if (table == nullptr) {
        result.status = ReadStatus::kNotOpened;
        return result;
    }
    DocumentParse parse(table, listening);
    if (!parse.ok()) {
        result.status = ReadStatus::kNoParser;
        return result;
    }
    result.encoded = file.FirstLineMarksEncoded();
    // A file that cannot be read again from its start after its first line (a pipe) is no
    // feature file.
    if (!file.AtStart()) {
        result.status = ReadStatus::kReadError;
        return result;
    }
    return result.encoded ? ReadEncoded(file, parse, result) : ReadPlain(file, parse, result);
}

}  // namespace

ReadResult ReadFeatureStream(FILE* file, OvelFeatureTable* table, RunListener* runs) {
    if (file == nullptr) {
        ReadResult result;
        result.status = ReadStatus::kNotOpened;
        return result;
    }
    BorrowedStream stream(file);
    return ReadListened(stream, table, {runs, nullptr});
}

ReadResult ReadFeatureFile(const char* primary_path, const char* fallback_path,
                           OvelFeatureTable* table, RunListener* runs) {
    ReadResult result;
    const char* opened_path = primary_path;
    base::ScopedDescriptor fd(platform::OpenDeviceFile(primary_path));
    if (!fd) {
        opened_path = fallback_path;
        fd = platform::OpenDeviceFile(fallback_path);
    }
    if (!fd) {
        result.status = ReadStatus::kNotOpened;
        return result;
    }
    OpenedFile file(fd.get());
    result = ReadListened(file, table, {runs, opened_path});
    result.opened_path = opened_path;
    return result;
}

}  // namespace ovel::loader
