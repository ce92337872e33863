/*
 * Test-only stand-in for the device C library's <sys/system_properties.h>, which glibc does not
 * have and which <cutils/properties.h> includes for the two limits below (the platform's
 * documented values); the library reads the property area's serial from it. It lets the device
 * platform layer compile on a host against the real libcutils header. Never installed, never part
 * of a device build.
 */
#ifndef OVEL_TESTS_DEVICE_HEADERS_SYS_SYSTEM_PROPERTIES_H
#define OVEL_TESTS_DEVICE_HEADERS_SYS_SYSTEM_PROPERTIES_H

#include <stdint.h>

#define PROP_NAME_MAX 32
#define PROP_VALUE_MAX 92

#ifdef __cplusplus
extern "C" {
#endif
/* Raised by the property service after every change. */
uint32_t __system_property_area_serial(void);
#ifdef __cplusplus
}
#endif

#endif /* OVEL_TESTS_DEVICE_HEADERS_SYS_SYSTEM_PROPERTIES_H */
