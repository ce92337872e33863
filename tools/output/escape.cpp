/*
 * Makes byte strings of any content printable on one line. EscapeText and JsonString consume their
 * input from the front and ask Utf8SequenceLength whether a non-ASCII byte starts a sequence to
 * copy whole or must be escaped alone, so their output is valid UTF-8 even when the input is not.
 * QuotedText adds its quoting on top of EscapeText.
 */
#include "output/escape.h"

namespace ovel::tools {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void AppendHexByte(const char* prefix, unsigned char byte, std::string* out) {
    out->append(prefix);
    out->push_back(kHexDigits[byte >> 4]);
    out->push_back(kHexDigits[byte & 0x0f]);
}

bool IsContinuation(unsigned char byte) { return (byte & 0xc0) == 0x80; }

bool IsControl(unsigned char byte) { return byte < 0x20 || byte == 0x7f; }

}  // namespace

size_t Utf8SequenceLength(std::string_view bytes) {
    if (bytes.empty()) return 0;
    // Plain char may be signed, and bytes from 0x80 up would then compare as negative.
    const auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = at(0);
    if (lead < 0x80) return 1;
    size_t length;
    // The range allowed for the second byte shuts out overlong forms, surrogates and code points
    // above U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        // For example, e0 80 80 would be an overlong null, and ed a0 80 the surrogate U+D800.
        if (lead == 0xe0) low = 0xa0;
        if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;
    } else {
        // Leads 0x80 to 0xc1 are continuation bytes or start overlong forms; those above 0xf4 lie
        // beyond Unicode.
        return 0;
    }
    // Must come before the reads of later bytes, which are not bounds-checked.
    if (bytes.size() < length) return 0;
    if (at(1) < low || at(1) > high) return 0;
    for (size_t i = 2; i < length; ++i) {
        if (!IsContinuation(at(i))) return 0;
    }
    return length;
}

std::string EscapeText(std::string_view bytes, bool escape_equals) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const auto byte = static_cast<unsigned char>(bytes.front());
        if (byte == '\n') {
            out.append("\\n");
        } else if (byte == '\t') {
            out.append("\\t");
        } else if (byte == '\\') {
            // Doubling the backslash keeps a literal backslash followed by n distinct from an
            // escaped newline.
            out.append("\\\\");
        } else if (IsControl(byte) || (escape_equals && byte == '=')) {
            AppendHexByte("\\x", byte, &out);
        } else if (const size_t length = Utf8SequenceLength(bytes); length > 0) {
            out.append(bytes.substr(0, length));
            bytes.remove_prefix(length);
            // The whole sequence is already removed, so the one-byte step below must be skipped.
            continue;
        } else {
            // Only this byte is escaped and the next is examined afresh: c3 28 becomes \xc3
            // followed by "(".
            AppendHexByte("\\x", byte, &out);
        }
        bytes.remove_prefix(1);
    }
    return out;
}

std::string JsonString(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + 2);
    out.push_back('"');
    while (!bytes.empty()) {
        const auto byte = static_cast<unsigned char>(bytes.front());
        switch (byte) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\t':
                out.append("\\t");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\b':
                out.append("\\b");
                break;
            case '\f':
                out.append("\\f");
                break;
            default:
                if (IsControl(byte)) {
                    AppendHexByte("\\u00", byte, &out);
                } else if (const size_t length = Utf8SequenceLength(bytes); length > 0) {
                    out.append(bytes.substr(0, length));
                    bytes.remove_prefix(length);
                    continue;
                } else {
                    out.append("\\ufffd");
                }
        }
        bytes.remove_prefix(1);
    }
    out.push_back('"');
    return out;
}

std::string QuotedText(std::string_view bytes) {
    std::string out = "\"";
    // Quotes are escaped after EscapeText has run; in the other order it would double the
    // backslash added here. Going byte by byte is fine, as no multi-byte sequence contains the
    // byte of '"'.
    for (const char c : EscapeText(bytes)) {
        if (c == '"') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

}  // namespace ovel::tools
