/*
 * Turns the outcome of reading a feature file into one line for a person, without a line end,
 * starting with the file's name as the caller gave it. Details are taken only where the status
 * calls for them: position and parser error for broken XML, the decoder's status for a failed
 * decode.
 */
#include "read_report.h"

#include <expat.h>

#include "loader/encoded_container.h"

namespace ovel::tools {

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
            const XML_LChar* message = XML_ErrorString(result.xml_error);
            // Expat counts columns from 0; editors and compilers count them from 1.
            std::string line = file + ":" + std::to_string(result.line) + ":" +
                               std::to_string(result.column + 1) + ": " +
                               (message != nullptr ? message : "XML error");
            // For an encoded file expat counts in the decoded text, not in the file's bytes.
            if (result.encoded) line += " (in the decoded text)";
            return line;
        }
        case ReadStatus::kDecodeFailed:
            return file +
                   ": taken for an encoded feature file (no \"<?xml\" on its first line), but " +
                   loader::DescribeDecodeStatus(result.decode_status);
    }
    // Reached only when `status` holds none of the values above.
    return file + ": unknown failure";
}

}  // namespace ovel::tools
