#include "property_service_double.h"

#include <cutils/properties.h>

#include <cstring>

namespace ovel::testing {

PropertyService& Properties() {
    static PropertyService& service = *new PropertyService;
    return service;
}

}  // namespace ovel::testing

// The contract of the platform's property_get(): the value, or else the default when the
// property is unset or empty and a default is given, copied with its terminator and cut to
// PROPERTY_VALUE_MAX - 1 bytes; the length copied is returned.
extern "C" int property_get(const char* key, char* value, const char* default_value) {
    ovel::testing::PropertyService& service = ovel::testing::Properties();
    service.calls.push_back({key != nullptr ? key : "<null>", key, value, default_value});
    const char* answer = "";
    if (key != nullptr) {
        auto it = service.values.find(key);
        if (it != service.values.end()) answer = it->second.c_str();
    }
    if (*answer == '\0' && default_value != nullptr) answer = default_value;
    const size_t length = strnlen(answer, PROPERTY_VALUE_MAX - 1);
    std::memcpy(value, answer, length);
    value[length] = '\0';
    return static_cast<int>(length);
}
