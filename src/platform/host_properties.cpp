// In-process stand-in for the device's system property service.
#include "platform/host_properties.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "OvelHostPlatform.h"
#include "platform/platform.h"

namespace ovel::platform {
namespace {

static_assert(kPropertyValueSize == OVEL_PROPERTY_VALUE_MAX);

constexpr size_t kMaxValueLength = kPropertyValueSize - 1;

std::string_view Trim(std::string_view text) {
    constexpr std::string_view kBlank = " \t\r\n\f\v";
    const size_t first = text.find_first_not_of(kBlank);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

class PropertyStore {
  public:
    PropertyStore() { Seed(); }

    // Empty means unset: a property cannot be deleted on the device either, only emptied.
    size_t Get(const char* key, char* value, const char* default_value) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = values_.find(std::string_view(key));
        if (it != values_.end()) return Copy(it->second.data(), it->second.size(), value);
        if (default_value == nullptr) default_value = "";
        return Copy(default_value, std::strlen(default_value), value);
    }

    bool Set(std::string_view key, std::string_view value) {
        if (key.empty() || value.size() > kMaxValueLength) return false;
        std::lock_guard<std::mutex> lock(mutex_);
        if (value.empty()) {
            auto it = values_.find(key);
            if (it != values_.end()) values_.erase(it);
        } else {
            values_.insert_or_assign(std::string(key), std::string(value));
        }
        return true;
    }

    void Reseed() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            values_.clear();
        }
        Seed();
    }

  private:
    static size_t Copy(const char* source, size_t length, char* value) {
        if (length > kMaxValueLength) length = kMaxValueLength;
        std::memcpy(value, source, length);
        value[length] = '\0';
        return length;
    }

    // A build.prop-style file. Lines that do not fit the form are skipped, never fatal: one bad
    // line must not hide the rest of the device's properties.
    void Seed() {
        const char* file_name = std::getenv("OVEL_PROPERTY_FILE");
        if (file_name == nullptr || *file_name == '\0') return;
        std::ifstream file(file_name);
        std::string line;
        while (std::getline(file, line)) {
            const std::string_view text = Trim(line);
            if (text.empty() || text.front() == '#') continue;
            const size_t equals = text.find('=');
            if (equals == std::string_view::npos) continue;
            Set(Trim(text.substr(0, equals)), Trim(text.substr(equals + 1)));
        }
    }

    std::mutex mutex_;
    std::map<std::string, std::string, std::less<>> values_;
};

// Built on first use and never destroyed, so properties work during static initialisation and
// at exit alike.
PropertyStore& Store() {
    static PropertyStore& store = *new PropertyStore;
    return store;
}

}  // namespace

int GetProperty(const char* key, char (&value)[kPropertyValueSize], const char* default_value) {
    return property_get(key, value, default_value);
}

void ReseedPropertiesForTesting() { Store().Reseed(); }

}  // namespace ovel::platform

extern "C" int property_get(const char* key, char* value, const char* default_value) {
    if (value == nullptr) return 0;
    try {
        return static_cast<int>(
            ovel::platform::Store().Get(key != nullptr ? key : "", value, default_value));
    } catch (...) {  // no memory for the first use of the store
        value[0] = '\0';
        return 0;
    }
}

extern "C" int property_set(const char* key, const char* value) {
    if (key == nullptr) return -1;
    try {
        return ovel::platform::Store().Set(key, value != nullptr ? value : "") ? 0 : -1;
    } catch (...) {
        return -1;
    }
}
