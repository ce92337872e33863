/*
 * Turns the results of the library's reader into English for the commands' output.
 * DescribeReadFailure picks one line by the read status and, when decoding failed, adds the words
 * of DescribeDecodeStatus after saying why the file was taken for an encoded one. For an XML error
 * it takes the position and message from XmlErrorColumn and XmlErrorMessage, which callers can
 * also use on their own. The functions keep no state.
 */
#include "device/read_report.h"

#include <expat.h>

#include "loader/encoded_container.h"

namespace ovel::tools {

const char* DescribeDecodeStatus(loader::DecodeStatus status) {
    switch (status) {
        case loader::DecodeStatus::kOk:
            return "ok";
        case loader::DecodeStatus::kNoStream:
            return "no file";
        case loader::DecodeStatus::kSeekFailed:
            return "cannot seek in the file";
        case loader::DecodeStatus::kSizeUnknown:
            return "cannot tell the file's size";
        case loader::DecodeStatus::kNoMemory:
            return "out of memory";
        case loader::DecodeStatus::kInflaterFailed:
            return "cannot set up the inflater";
        case loader::DecodeStatus::kNotGzip:
            return "not an encoded feature file (no gzip header)";
        case loader::DecodeStatus::kCorrupt:
            return "corrupt compressed data or checksum";
        case loader::DecodeStatus::kTruncated:
            return "compressed data ends early";
        case loader::DecodeStatus::kEmptyPayload:
            return "the encoded text is empty";
        case loader::DecodeStatus::kTooLarge:
            return "the decoded text is 204800 bytes or longer";
    }
    // The switch has no default, so a status outside the listed ones comes here instead of running
    // off the end of the function.
    return "unknown";
}

unsigned long XmlErrorColumn(const loader::ReadResult& result) { return result.column + 1; }

std::string XmlErrorMessage(const loader::ReadResult& result) {
    // XML_ErrorString gives null for a code it has no text for, such as XML_ERROR_NONE, and a
    // std::string must not be built from null.
    const XML_LChar* message = XML_ErrorString(result.xml_error);
    return message != nullptr ? message : "XML error";
}

std::string DescribeReadFailure(const std::string& file, const loader::ReadResult& result) {
    using loader::ReadStatus;
    switch (result.status) {
        case ReadStatus::kLoaded:
            return file + ": ok";
        case ReadStatus::kNotOpened:
            return file + ": cannot be opened";
        case ReadStatus::kNoParser:
            return file + ": cannot create the XML parser";
        case ReadStatus::kReadError:
            return file + ": read error";
        case ReadStatus::kOutOfMemory:
            return file + ": out of memory";
        case ReadStatus::kXmlError: {
            std::string line = file + ":" + std::to_string(result.line) + ":" +
                               std::to_string(XmlErrorColumn(result)) + ": " +
                               XmlErrorMessage(result);
            // For an encoded file expat counts in the decoded text, not in the file's bytes.
            if (result.encoded) line += " (in the decoded text)";
            return line;
        }
        case ReadStatus::kDecodeFailed:
            return file +
                   ": taken for an encoded feature file (no \"<?xml\" on its first line), but " +
                   DescribeDecodeStatus(result.decode_status);
    }
    return file + ": unknown failure";
}

}  // namespace ovel::tools
