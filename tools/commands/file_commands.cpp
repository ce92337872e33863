// check, encode and decode: feature files on the host, through the library's own reader,
// producer and decoder.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "OvelNativeFeature.h"
#include "commands.h"
#include "device/read_report.h"
#include "input/encoded_input.h"
#include "input/input_file.h"
#include "loader/encoded_container.h"
#include "loader/xml_reader.h"
#include "output/error_message.h"
#include "output/output_file.h"
#include "output/report.h"
#include "producer/encoded_producer.h"
#include "usage.h"

namespace ovel::tools {
namespace {

// Opens `path` ("-" is standard input) to be read as it comes, and reports why when it cannot.
ScopedStream OpenOrReport(const std::string& path) {
    std::string error;
    ScopedStream stream = OpenInputStream(path, &error);
    if (!stream) ReportError(path + ": " + error);
    return stream;
}

// How checking a file ended: read (the reader's verdict in `result`), or not read at all.
enum class Checked { kRead, kCannotRead, kNoMemory };

// The reader's verdict on the feature file `file` as the library reads it, in memory bounded
// whatever its size: plain XML goes to the reader in chunks; an encoded file is decoded as it is
// read, as the library decodes it, and its text handed to the reader as the small encoded file
// of that text alone (the rest of a file after its first gzip member is never read).
Checked CheckStream(FILE* file, OvelFeatureTable* table, loader::ReadResult* result) {
    if (!isXmlEncoded(file)) {
        *result = loader::ReadFeatureStream(file, table);
        return result->status == loader::ReadStatus::kReadError ? Checked::kCannotRead
                                                                : Checked::kRead;
    }
    std::string text;
    loader::DecodeStatus status = loader::DecodeStatus::kOk;
    if (!DecodeEncodedStream(file, &text, &status)) return Checked::kCannotRead;
    if (status != loader::DecodeStatus::kOk) {
        *result = loader::ReadResult();
        result->encoded = true;
        result->decode_status = status;
        result->status = status == loader::DecodeStatus::kNoMemory
                             ? loader::ReadStatus::kOutOfMemory
                             : loader::ReadStatus::kDecodeFailed;
        return Checked::kRead;
    }
    std::string encoded;
    if (!loader::EncodeFeatureText(text, &encoded)) return Checked::kNoMemory;
    const ScopedStream small = OpenMemoryStream(encoded);
    if (!small) return Checked::kNoMemory;
    *result = loader::ReadFeatureStream(small.get(), table);
    return Checked::kRead;
}

}  // namespace

int RunCheck(const GlobalOptions& /*globals*/, const Words& words) {
    const CommandArguments arguments = ParseCommandArguments(
        "check", words, {{"--format", true}, {"--quiet", false}, {"-q", false}}, 1, words.size());
    if (arguments.help) return PrintCommandHelp("check", stdout) ? 0 : 1;
    const Format format = ParseFormat("check", arguments, {Format::kText, Format::kJson});
    // As grep -q: the exit status alone says it; what breaks is still named on stderr.
    const bool quiet = arguments.Has("--quiet") || arguments.Has("-q");
    ItemReport report;
    if (std::count(arguments.operands.begin(), arguments.operands.end(), "-") > 1) {
        throw UsageError("check", "'-' given twice: standard input can be read once");
    }
    int status = 0;
    // A file that cannot be read is trouble, worse than one that breaks.
    const auto unread = [&](const std::string& path, const std::string& error) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
        status = 2;
        report.Item(Value::Record()
                        .Field("file", path)
                        .Field("ok", false)
                        .Field("entries", Value())
                        .Field("error", Value::Record()
                                            .Field("line", Value())
                                            .Field("column", Value())
                                            .Field("message", error)
                                            .Field("encoded", Value())),
                    "");
    };
    for (const std::string& path : arguments.operands) {
        std::string error;
        const ScopedStream stream = OpenInputStream(path, &error);
        if (!stream) {
            unread(path, error);
            continue;
        }
        OvelFeatureTable table;
        loader::ReadResult result;
        errno = 0;
        const Checked checked = CheckStream(stream.get(), &table, &result);
        if (checked != Checked::kRead) {
            unread(path,
                   checked == Checked::kNoMemory
                       ? "out of memory"
                       : std::string("read error: ") + std::strerror(errno != 0 ? errno : EIO));
            continue;
        }
        Value record = Value::Record().Field("file", path).Field("ok", result.ok());
        if (result.ok()) {
            report.Item(
                record.Field("entries", table.size()).Field("error", Value()),
                quiet ? "" : path + ": ok (" + Counted(table.size(), "entry", "entries") + ")\n");
            continue;
        }
        std::fprintf(stderr, "%s\n", DescribeReadFailure(path, result).c_str());
        status = std::max(status, 1);
        const bool placed = result.status == loader::ReadStatus::kXmlError;
        // "FILE: reason", the reason alone.
        const std::string message =
            placed ? XmlErrorMessage(result) : DescribeReadFailure("", result).substr(2);
        report.Item(record.Field("entries", Value())
                        .Field("error", Value::Record()
                                            .Field("line", placed ? Value(result.line) : Value())
                                            .Field("column",
                                                   placed ? Value(XmlErrorColumn(result)) : Value())
                                            .Field("message", message)
                                            .Field("encoded", result.encoded)),
                    "");
    }
    if (format == Format::kJson || !quiet) {
        const std::string out = report.Render(format);
        std::fwrite(out.data(), 1, out.size(), stdout);
    }
    return status;
}

int RunEncode(const GlobalOptions& /*globals*/, const Words& words) {
    const CommandArguments arguments =
        ParseCommandArguments("encode", words, {{"--force", false}}, 2, 2);
    if (arguments.help) return PrintCommandHelp("encode", stdout) ? 0 : 1;
    const std::string& in = arguments.operands[0];
    const std::string& out = arguments.operands[1];

    const ScopedStream input = OpenOrReport(in);
    if (!input) return 2;
    // The reader takes an encoded file only when its text is not empty and fits its buffer
    // with a terminator: refuse what it could never load, having read no more than fits.
    std::string text(loader::kDecodedTextSize, '\0');
    const size_t got = std::fread(text.data(), 1, text.size(), input.get());
    if (std::ferror(input.get())) {
        ReportError(in + ": read error: " + std::strerror(errno != 0 ? errno : EIO));
        return 2;
    }
    text.resize(got);
    if (text.empty()) {
        ReportError(in + ": empty; an encoded feature file must hold some text");
        return 1;
    }
    if (text.size() >= loader::kDecodedTextSize) {
        // A file's size is known without reading the rest; a pipe's is not.
        struct stat status;
        const int fd = fileno(input.get());
        const bool sized = fd >= 0 && fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
        ReportError(in + ": " +
                    (sized ? std::to_string(status.st_size)
                           : std::to_string(loader::kDecodedTextSize) + " or more") +
                    " bytes; the reader decodes at most " +
                    std::to_string(loader::kDecodedTextSize - 1));
        return 1;
    }
    std::string encoded;
    if (!loader::EncodeFeatureText(text, &encoded)) {
        ReportError(in + ": cannot be compressed (out of memory)");
        return 2;
    }
    // What a device would make of the file: read back through the library's reader. Text that
    // is not XML, already encoded, or cut short would be written and then never load.
    if (!arguments.Has("--force")) {
        const ScopedStream stream = OpenMemoryStream(encoded);
        if (!stream) {
            ReportError(in + ": out of memory");
            return 2;
        }
        OvelFeatureTable table;
        const loader::ReadResult result = loader::ReadFeatureStream(stream.get(), &table);
        if (!result.ok()) {
            // The lines and columns of the encoded text are those of the input.
            loader::ReadResult plain = result;
            plain.encoded = false;
            ReportError(DescribeReadFailure(in, plain) +
                        "; the encoded file would not load (--force writes it anyway)");
            return 1;
        }
    }
    std::string error;
    if (!WriteOutput(out, encoded, &error)) {
        ReportError(out + ": " + error);
        return 2;
    }
    return 0;
}

int RunDecode(const GlobalOptions& /*globals*/, const Words& words) {
    const CommandArguments arguments = ParseCommandArguments("decode", words, {}, 2, 2);
    if (arguments.help) return PrintCommandHelp("decode", stdout) ? 0 : 1;
    const std::string& in = arguments.operands[0];
    const std::string& out = arguments.operands[1];

    const ScopedStream file = OpenOrReport(in);
    if (!file) return 2;
    // The reader never decodes a file whose first line holds "<?xml": it reads it as plain XML.
    if (!isXmlEncoded(file.get())) {
        ReportError(in +
                    ": a plain feature file (\"<?xml\" on its first line), not an encoded one");
        return 1;
    }
    std::string text;
    loader::DecodeStatus status = loader::DecodeStatus::kOk;
    errno = 0;
    if (!DecodeEncodedStream(file.get(), &text, &status)) {
        ReportError(in + ": read error: " + std::strerror(errno != 0 ? errno : EIO));
        return 2;
    }
    if (status != loader::DecodeStatus::kOk) {
        ReportError(in + ": not a valid encoded feature file: " + DescribeDecodeStatus(status));
        return 1;
    }
    std::string error;
    if (!WriteOutput(out, text, &error)) {
        ReportError(out + ": " + error);
        return 2;
    }
    return 0;
}

}  // namespace ovel::tools
