// Words for what the library's reader made of a feature file.
#ifndef OVEL_TOOLS_READ_REPORT_H
#define OVEL_TOOLS_READ_REPORT_H

#include <string>

#include "loader/encoded_container.h"
#include "loader/xml_reader.h"

namespace ovel::tools {

// A short English reason why an encoded feature file could not be decoded; static text.
const char* DescribeDecodeStatus(loader::DecodeStatus status);

// Why reading `file` failed, as one line that starts with the file's name:
// "FILE:LINE:COLUMN: message" for an XML error (both counted from 1), "FILE: reason" otherwise.
std::string DescribeReadFailure(const std::string& file, const loader::ReadResult& result);

// Where and why the parser refused a document (a kXmlError result), as every command reports
// it: the column counted from 1, as editors count it (expat counts from 0), and expat's message.
unsigned long XmlErrorColumn(const loader::ReadResult& result);
std::string XmlErrorMessage(const loader::ReadResult& result);

}  // namespace ovel::tools

#endif  // OVEL_TOOLS_READ_REPORT_H
