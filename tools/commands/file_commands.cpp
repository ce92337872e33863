// check, encode and decode: feature files on the host, through the library's own reader,
// producer and decoder.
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

// Reads `path` whole ("-" is standard input) and reports why when it cannot.
bool ReadOrReport(const std::string& path, std::string* bytes) {
    std::string error;
    if (ReadInput(path, bytes, &error)) return true;
    ReportError(path + ": " + error);
    return false;
}

}  // namespace

int RunCheck(const GlobalOptions& /*globals*/, const Words& words) {
    const CommandArguments arguments = ParseCommandArguments("check", words, {}, 1, words.size());
    if (arguments.help) return PrintCommandHelp("check", stdout) ? 0 : 1;
    if (std::count(arguments.operands.begin(), arguments.operands.end(), "-") > 1) {
        throw UsageError("check", "'-' given twice: standard input can be read once");
    }
    int status = 0;
    for (const std::string& path : arguments.operands) {
        std::string error;
        std::string bytes;
        if (!ReadInput(path, &bytes, &error)) {
            // A file that cannot be read is trouble, worse than one that breaks.
            std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
            status = 2;
            continue;
        }
        const ScopedStream stream = OpenMemoryStream(bytes);
        if (!stream) {
            std::fprintf(stderr, "%s: out of memory\n", path.c_str());
            status = 2;
            continue;
        }
        OvelFeatureTable table;
        const loader::ReadResult result = loader::ReadFeatureStream(stream.get(), &table);
        if (result.ok()) {
            std::printf("%s: ok (%s)\n", path.c_str(),
                        Counted(table.size(), "entry", "entries").c_str());
        } else {
            std::fprintf(stderr, "%s\n", DescribeReadFailure(path, result).c_str());
            status = std::max(status, 1);
        }
    }
    return status;
}

int RunEncode(const GlobalOptions& /*globals*/, const Words& words) {
    const CommandArguments arguments =
        ParseCommandArguments("encode", words, {{"--force", false}}, 2, 2);
    if (arguments.help) return PrintCommandHelp("encode", stdout) ? 0 : 1;
    const std::string& in = arguments.operands[0];
    const std::string& out = arguments.operands[1];

    std::string text;
    if (!ReadOrReport(in, &text)) return 2;
    // The reader takes an encoded file only when its text is not empty and fits its buffer
    // with a terminator: refuse what it could never load.
    if (text.empty()) {
        ReportError(in + ": empty; an encoded feature file must hold some text");
        return 1;
    }
    if (text.size() >= loader::kDecodedTextSize) {
        ReportError(in + ": " + std::to_string(text.size()) +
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

    std::string bytes;
    if (!ReadOrReport(in, &bytes)) return 2;
    const ScopedStream file = OpenMemoryStream(bytes);
    if (!file) {
        ReportError(in + ": out of memory");
        return 2;
    }
    // The reader never decodes a file whose first line holds "<?xml": it reads it as plain XML.
    if (!isXmlEncoded(file.get())) {
        ReportError(in +
                    ": a plain feature file (\"<?xml\" on its first line), not an encoded one");
        return 1;
    }
    std::vector<char> text(loader::kDecodedTextSize);
    size_t length = 0;
    const loader::DecodeStatus status =
        loader::DecodeFeatureStream(file.get(), text.data(), &length);
    if (status != loader::DecodeStatus::kOk) {
        ReportError(in + ": not a valid encoded feature file: " + DescribeDecodeStatus(status));
        return 1;
    }
    std::string error;
    if (!WriteOutput(out, std::string_view(text.data(), length), &error)) {
        ReportError(out + ": " + error);
        return 2;
    }
    return 0;
}

}  // namespace ovel::tools
