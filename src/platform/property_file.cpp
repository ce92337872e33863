#include "platform/property_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

#include "base/owners.h"
#include "platform/open_file.h"

namespace ovel::platform {
namespace {

constexpr std::string_view kBlank = " \t\r\n\f\v";

std::string_view Trim(std::string_view text) {
    const size_t first = text.find_first_not_of(kBlank);
    if (first == std::string_view::npos) return {};
    // For " a b " first is 1 and the last non-blank is 3, so 3 characters, "a b", remain.
    return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

PropertyLine Skip(const char* reason) {
    PropertyLine line;
    line.kind = PropertyLineKind::kSkipped;
    line.reason = reason;
    return line;
}

PropertyLine Take(std::string_view key, std::string_view value) {
    if (key.empty()) return Skip("empty key");
    // A listed key arrives untrimmed, so "[ a]: [1]" is skipped here while " a=1" is taken.
    if (key.find_first_of(kBlank) != std::string_view::npos) return Skip("white space in the key");
    // A value cut to fit would be a value the file never gave.
    if (value.size() > kMaxPropertyValueLength) {
        return Skip("value longer than 91 bytes, which no property can hold");
    }
    PropertyLine line;
    line.kind = PropertyLineKind::kProperty;
    line.key = key;
    line.value = value;
    return line;
}

// "[key]: [value]", as the device's property service lists its properties. The value may hold
// brackets of its own, so it ends at the last ']' of the line.
PropertyLine ParseListed(std::string_view text) {
    const size_t key_end = text.find(']');
    if (key_end == std::string_view::npos) return Skip("no ']' after the key");
    std::string_view rest = text.substr(key_end + 1);
    if (rest.empty() || rest.front() != ':') return Skip("no ':' after \"[key]\"");
    rest = Trim(rest.substr(1));
    // The size test comes first: front() and back() need a non-empty view, and size() - 2 below
    // must not wrap.
    if (rest.size() < 2 || rest.front() != '[' || rest.back() != ']') {
        return Skip("the value is not \"[value]\" (a value that runs over several lines?)");
    }
    // "[a]: [b[0]]" gives key "a" and value "b[0]"; blanks inside the value's brackets stay.
    return Take(text.substr(1, key_end - 1), rest.substr(1, rest.size() - 2));
}

}  // namespace

PropertyLine ParsePropertyLine(std::string_view line) {
    const std::string_view text = Trim(line);
    if (text.empty() || text.front() == '#') return PropertyLine{};
    if (text.front() == '[') return ParseListed(text);
    // The first '=' splits, so "a=b=c" gives key "a" and value "b=c".
    const size_t equals = text.find('=');
    if (equals == std::string_view::npos)
        return Skip("no '=' (expected key=value or [key]: [value])");
    return Take(Trim(text.substr(0, equals)), Trim(text.substr(equals + 1)));
}

PropertyFileResult ReadPropertyFile(const char* path, PropertyFileVisitor& visitor) noexcept {
    PropertyFileResult result;
    // O_NONBLOCK: opening a FIFO must not wait for a writer before it can be refused.
    base::ScopedDescriptor fd(open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        result.status = PropertyFileStatus::kCannotOpen;
        result.errno_value = errno;
        return result;
    }
    struct stat status;
    if (fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        result.status = PropertyFileStatus::kNotRegular;
        return result;
    }
    // Read at offsets of its own (ReadFileAt() says why): a process forked while the file is read
    // goes on with the lines its parent had not read yet, and takes none from the parent.
    size_t line_number = 0;
    const auto visit = [&](std::string_view text) {
        ++line_number;
        const PropertyLine line = ParsePropertyLine(text);
        if (line.kind == PropertyLineKind::kProperty) {
            visitor.Property(line.key, line.value);
        } else if (line.kind == PropertyLineKind::kSkipped) {
            visitor.Skipped(line_number, line.reason);
        }
    };
    std::string started;  // a line the last block ended inside
    char block[4096];
    uint64_t offset = 0;
    try {
        for (;;) {
            const ptrdiff_t got = ReadFileAt(fd.get(), block, sizeof(block), offset);
            if (got < 0) {
                result.status = PropertyFileStatus::kReadError;
                result.errno_value = errno;
                return result;
            }
            offset += static_cast<uint64_t>(got);
            std::string_view rest(block, static_cast<size_t>(got));
            for (size_t end; (end = rest.find('\n')) != std::string_view::npos;) {
                const std::string_view line = rest.substr(0, end + 1);
                rest.remove_prefix(end + 1);
                if (started.empty()) {
                    visit(line);
                } else {
                    started.append(line);
                    visit(started);
                    started.clear();
                }
            }
            started.append(rest);
            if (static_cast<size_t>(got) < sizeof(block)) break;
        }
        if (!started.empty()) visit(started);  // the last line, without a line end
    } catch (const std::bad_alloc&) {
        result.status = PropertyFileStatus::kOutOfMemory;
        result.errno_value = ENOMEM;
    }
    return result;
}

}  // namespace ovel::platform
