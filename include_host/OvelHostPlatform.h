/*
 * Host stand-in for the device's system property service, exported by host builds of
 * libovelnativefeature so that tests, tools and host programs can set the properties the library
 * reads. Device builds use the platform's own property service and do not ship this header.
 *
 * Properties live in process memory. At first use they are seeded once from the file named by
 * the environment variable OVEL_PROPERTY_FILE, when set and a regular file: "key=value" lines
 * (white space around key and value trimmed) or "[key]: [value]" lines as the device's property
 * service lists them, "#" comments and blank lines. A line of neither form, or whose value is
 * longer than OVEL_PROPERTY_VALUE_MAX - 1 bytes, is skipped without a word. At most 4096
 * properties can be set.
 *
 * Device paths: every device path the library tests or opens is resolved under the directory
 * named by OVEL_DEVICE_ROOT (read at every access); unset or empty means the path as given.
 *
 * Both functions may be called from several threads at once; property_get() takes no lock.
 */
#ifndef OVEL_HOST_PLATFORM_H
#define OVEL_HOST_PLATFORM_H

#include "OvelNativeFeature.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Copies the value of `key`, or `default_value` (null counts as "") when the property is unset or
 * empty, with its terminator, into `value`, which must hold OVEL_PROPERTY_VALUE_MAX bytes; a
 * longer default is cut to fit. Returns the length copied. */
OVEL_EXPORT int property_get(const char* key, char* value, const char* default_value);

/* Sets `key` to `value`; "" (or null) unsets it. Returns 0, or -1 with nothing changed when the key
 * is null or empty or the value has more than OVEL_PROPERTY_VALUE_MAX - 1 bytes. */
OVEL_EXPORT int property_set(const char* key, const char* value);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif /* OVEL_HOST_PLATFORM_H */
