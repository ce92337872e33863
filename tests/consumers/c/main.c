/*
 * A C caller of the library: compiled as C99 without extensions, it includes nothing of the
 * library but its public headers and uses only what they declare. The test suite builds it
 * against the library in the build tree (c_consumer_test); .ci/package.sh against an installed
 * one found with pkg-config, and inside a project of its own (add_subdirectory).
 *
 * It asks, through the C functions, for the features of the device tree that OVEL_DEVICE_ROOT
 * names (tests/consumers/device), before and after the device reports a network. Exits 0 when
 * every answer is the expected one.
 */
#include <OvelHostPlatform.h>
#include <OvelNativeFeature.h>
#include <stdio.h>
#include <string.h>

#ifdef __cplusplus
#error "this caller must be compiled as C"
#endif
#if !defined(__STDC_VERSION__) || __STDC_VERSION__ != 199901L
#error "this caller must be compiled as C99"
#endif

static int failures = 0;

#define CHECK(condition)                                                                        \
    do {                                                                                        \
        if (!(condition)) {                                                                     \
            fprintf(stderr, "c consumer: %s:%d: failed: %s\n", __FILE__, __LINE__, #condition); \
            ++failures;                                                                         \
        }                                                                                       \
    } while (0)

static int SameText(const char* text, const char* expected) {
    return text != NULL && strcmp(text, expected) == 0;
}

int main(void) {
    char mine[] = "mine";
    char version[32];
    const char* text;

    /* The library is the one this header describes. */
    snprintf(version, sizeof(version), "%d.%d.%d", OVEL_NATIVE_FEATURE_MAJOR_VERSION,
             OVEL_NATIVE_FEATURE_MINOR_VERSION, OVEL_NATIVE_FEATURE_MICRO_VERSION);
    CHECK(SameText(OVEL_NATIVE_FEATURE_VERSION, version));
    CHECK(SameText(OvelNativeFeatureVersion(), OVEL_NATIVE_FEATURE_VERSION));

    CHECK(OvelNativeFeature_getEnableStatus("ShowClock") == 1);
    CHECK(OvelNativeFeature_getEnableStatus("Greeting") == 0);
    CHECK(OvelNativeFeature_getEnableStatus("Missing") == 0);
    CHECK(OvelNativeFeature_getEnableStatus(NULL) == 0);

    CHECK(OvelNativeFeature_getEnableStatusWithDefault("Missing", 7) == 1);
    CHECK(OvelNativeFeature_getEnableStatusWithDefault("Greeting", 0) == 0);
    CHECK(OvelNativeFeature_getEnableStatusWithDefault("ShowClock", 0) == 1);

    CHECK(OvelNativeFeature_getInteger("TabLimit") == 10);
    CHECK(OvelNativeFeature_getInteger("Greeting") == 0);
    CHECK(OvelNativeFeature_getInteger("Missing") == -1);
    CHECK(OvelNativeFeature_getIntegerWithDefault("TabLimit", 5) == 10);
    CHECK(OvelNativeFeature_getIntegerWithDefault("Missing", 5) == 5);

    CHECK(SameText(OvelNativeFeature_getString("Carrier"), "Ovel Mobile"));
    text = OvelNativeFeature_getString("Missing");
    CHECK(text != NULL && text[0] == '\0');
    CHECK(SameText(OvelNativeFeature_getStringWithDefault("Greeting", mine), "hello"));
    CHECK(OvelNativeFeature_getStringWithDefault("Missing", mine) == mine);
    CHECK(OvelNativeFeature_getStringWithDefault("Missing", NULL) == NULL);

    /* The forms with a slot: this device has no odm or product marker, so slot 1 asks the slot-1
     * table too. */
    CHECK(OvelNativeFeature_getEnableStatusForSlot(1, "ShowClock") == 1);
    CHECK(OvelNativeFeature_getEnableStatusForSlotWithDefault(0, "Missing", 7) == 1);
    CHECK(OvelNativeFeature_getIntegerForSlot(1, "TabLimit") == 10);
    CHECK(OvelNativeFeature_getIntegerForSlotWithDefault(0, "Missing", 5) == 5);
    CHECK(SameText(OvelNativeFeature_getStringForSlot(1, "Carrier"), "Ovel Mobile"));
    CHECK(OvelNativeFeature_getStringForSlotWithDefault(1, "Missing", mine) == mine);

    /* Every call re-reads the network name id, so the entry for this network wins from now on. */
    CHECK(property_set("ril.NwNmId", "00101") == 0);
    CHECK(OvelNativeFeature_getInteger("TabLimit") == 30);

    if (failures == 0) printf("c consumer: ok\n");
    return failures == 0 ? 0 : 1;
}
