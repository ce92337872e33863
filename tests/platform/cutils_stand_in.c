/*
 * A stand-in for libcutils' property functions, for linking and running a device build of the
 * library on a host (.ci/device_compile.sh). Properties live in a small table in process memory;
 * the contract is the platform's: a value holds at most PROPERTY_VALUE_MAX - 1 bytes, an unset or
 * empty property reads as the default, and the length copied is returned.
 */
#include <cutils/properties.h>
#include <stdint.h>
#include <string.h>
#include <sys/system_properties.h>

enum { kMaxProperties = 64 };

static struct {
    char key[PROP_NAME_MAX];
    char value[PROPERTY_VALUE_MAX];
} properties[kMaxProperties];

static uint32_t serial;

/* The C library's on a device; here, raised by property_set() as the property service does. */
uint32_t __system_property_area_serial(void) { return __atomic_load_n(&serial, __ATOMIC_ACQUIRE); }

static int Find(const char* key) {
    for (int i = 0; i < kMaxProperties; ++i) {
        if (strcmp(properties[i].key, key) == 0) return i;
    }
    return -1;
}

int property_get(const char* key, char* value, const char* default_value) {
    const int found = key != NULL && *key != '\0' ? Find(key) : -1;
    const char* answer = found >= 0 ? properties[found].value : "";
    if (*answer == '\0' && default_value != NULL) answer = default_value;
    const size_t length = strnlen(answer, PROPERTY_VALUE_MAX - 1);
    memcpy(value, answer, length);
    value[length] = '\0';
    return (int)length;
}

int property_set(const char* key, const char* value) {
    if (key == NULL || *key == '\0' || strlen(key) >= PROP_NAME_MAX) return -1;
    if (value == NULL) value = "";
    if (strlen(value) >= PROPERTY_VALUE_MAX) return -1;
    int slot = Find(key);
    if (slot < 0) slot = Find("");
    if (slot < 0) return -1;
    strcpy(properties[slot].key, key);
    strcpy(properties[slot].value, value);
    __atomic_fetch_add(&serial, 1, __ATOMIC_RELEASE);
    return 0;
}
