#include "platform/property_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/owners.h"

namespace ovel::platform {
namespace {

constexpr std::string_view kBlank = " \t\r\n\f\v";

std::string_view Trim(std::string_view text) {
    const size_t first = text.find_first_not_of(kBlank);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

// getline()'s buffer, which every call may grow and so move: owned as the pair getline() updates.
struct LineBuffer {
    LineBuffer() = default;
    LineBuffer(const LineBuffer&) = delete;
    LineBuffer& operator=(const LineBuffer&) = delete;
    ~LineBuffer() { std::free(data); }

    char* data = nullptr;
    size_t capacity = 0;
};

PropertyLine Skip(const char* reason) {
    PropertyLine line;
    line.kind = PropertyLineKind::kSkipped;
    line.reason = reason;
    return line;
}

PropertyLine Take(std::string_view key, std::string_view value) {
    if (key.empty()) return Skip("empty key");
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
    if (rest.size() < 2 || rest.front() != '[' || rest.back() != ']') {
        return Skip("the value is not \"[value]\" (a value that runs over several lines?)");
    }
    return Take(text.substr(1, key_end - 1), rest.substr(1, rest.size() - 2));
}

}  // namespace

PropertyLine ParsePropertyLine(std::string_view line) {
    const std::string_view text = Trim(line);
    if (text.empty() || text.front() == '#') return PropertyLine{};
    if (text.front() == '[') return ParseListed(text);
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
    const base::ScopedFile file = base::OpenStream(fd, "r");
    if (!file) {
        result.status = PropertyFileStatus::kOutOfMemory;
        return result;
    }
    LineBuffer buffer;
    size_t line_number = 0;
    for (;;) {
        errno = 0;
        const ssize_t length = getline(&buffer.data, &buffer.capacity, file.get());
        if (length < 0) {
            if (std::ferror(file.get())) {
                result.status = errno == ENOMEM ? PropertyFileStatus::kOutOfMemory
                                                : PropertyFileStatus::kReadError;
                result.errno_value = errno;
            }
            return result;
        }
        ++line_number;
        const PropertyLine line =
            ParsePropertyLine(std::string_view(buffer.data, static_cast<size_t>(length)));
        if (line.kind == PropertyLineKind::kProperty) {
            visitor.Property(line.key, line.value);
        } else if (line.kind == PropertyLineKind::kSkipped) {
            visitor.Skipped(line_number, line.reason);
        }
    }
}

}  // namespace ovel::platform
