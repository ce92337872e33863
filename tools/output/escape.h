// How the tool prints keys and values, which are byte strings of any content.
#ifndef OVEL_TOOLS_ESCAPE_H
#define OVEL_TOOLS_ESCAPE_H

#include <cstddef>
#include <string>
#include <string_view>

namespace ovel::tools {

// Length of the well-formed UTF-8 sequence at the start of `bytes` (1 to 4), or 0 when it does
// not start with one: a stray continuation byte, an overlong form, a surrogate, a code point
// above U+10FFFF or a sequence cut short.
size_t Utf8SequenceLength(std::string_view bytes);

// `bytes` on one line: newline, tab and backslash as \n, \t and \\; every other control byte
// (below 0x20, and 0x7f) and every byte outside well-formed UTF-8 as \xHH. With `escape_equals`,
// '=' becomes \x3d too, so that the first '=' of a dump line always ends its key.
std::string EscapeText(std::string_view bytes, bool escape_equals = false);

// `bytes` in double quotes on one line, for text output: as EscapeText() writes them, with '"'
// as \". Unlike JsonString(), a byte outside UTF-8 stays the byte (\xHH) that a path holds.
std::string QuotedText(std::string_view bytes);

// `bytes` as a JSON string, quotes included. Control characters are escaped, and each byte
// outside well-formed UTF-8 becomes U+FFFD: JSON holds text, not bytes, and every reader must be
// able to parse the output (the text form keeps the bytes exactly).
std::string JsonString(std::string_view bytes);

}  // namespace ovel::tools

#endif  // OVEL_TOOLS_ESCAPE_H
