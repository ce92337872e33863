// System properties on a device: the platform's property service, read through libcutils.
#include <cutils/properties.h>

#include "platform/platform.h"

namespace ovel::platform {

// Every property buffer of the library is sized by kPropertyValueSize; property_get writes up to
// PROPERTY_VALUE_MAX bytes into it.
static_assert(PROPERTY_VALUE_MAX == kPropertyValueSize,
              "the platform's property values no longer fit the library's buffers");

int GetProperty(const char* key, char (&value)[kPropertyValueSize], const char* default_value) {
    // The property service does not take a null key; no property has the empty name, so the
    // default answers as it would for any unset property.
    return property_get(key != nullptr ? key : "", value, default_value);
}

// The library reads the system's properties and never sets one.
int SetProperty(const char*, const char*) { return -1; }

}  // namespace ovel::platform
