// The property area's serial on a device. The C library declares it only in its private header,
// which refuses to be included unless asked for by name; libc exports the function from API
// level 23 on. It has a file of its own so that the rest of the property layer builds against
// the public headers alone (the host tests of android_properties.cpp do).
#define _REALLY_INCLUDE_SYS__SYSTEM_PROPERTIES_H_
#include <sys/_system_properties.h>

#include <cstdint>

#include "platform/platform.h"

namespace ovel::platform {

// The serial of the property area, which the property service raises after every change; what
// the platform's own cached properties are checked against. The C library reads it with acquire
// order.
bool PropertySerial(uint64_t* serial) {
    const uint32_t area_serial = __system_property_area_serial();
    *serial = area_serial;
    return area_serial != UINT32_MAX;  // what it gives without a property area
}

}  // namespace ovel::platform
