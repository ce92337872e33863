// System properties on a device: the platform's property service, read through libcutils.
#include <cutils/properties.h>
#include <sys/system_properties.h>

#include <cstdint>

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

// The serial of the property area, which the property service raises after every change; what
// the platform's own cached properties are checked against.
bool PropertySerial(uint64_t* serial) {
    const uint32_t area_serial = __system_property_area_serial();
    *serial = area_serial;
    return area_serial != UINT32_MAX;  // what it gives without a property area
}

// The library reads the system's properties and never sets one.
int SetProperty(const char*, const char*) { return -1; }

}  // namespace ovel::platform
