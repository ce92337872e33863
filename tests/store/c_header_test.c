/*
 * A C caller: compiled as C99 without extensions, includes nothing of the library but its public
 * header and links only the shared library. Its device tree and properties come from
 * tests/fixtures/c_header (OVEL_DEVICE_ROOT, OVEL_PROPERTY_FILE).
 */
#include <stdio.h>
#include <string.h>

#include "OvelNativeFeature.h"

#ifdef __cplusplus
#error "this caller must be compiled as C"
#endif
#if !defined(__STDC_VERSION__) || __STDC_VERSION__ != 199901L
#error "this caller must be compiled as C99"
#endif

/* CHECK only adds to this count and carries on, so one run reports each failing line; main turns
   the total into the exit status. */
static int failures;

/* The do/while (0) makes the macro a single statement that takes its own semicolon, so it also
   fits an unbraced if that has an else. */
#define CHECK(condition)                                                            \
    do {                                                                            \
        if (!(condition)) {                                                         \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition); \
            ++failures;                                                             \
        }                                                                           \
    } while (0)

/* A NULL text counts as a mismatch and does not reach strcmp; expected itself must not be NULL. */
static int SameText(const char* text, const char* expected) {
    return text != NULL && strcmp(text, expected) == 0;
}

int main(void) {
    char mine[] = "mine";
    const char* text;
    char version[32];

    /* The library is the one this header describes. */
    snprintf(version, sizeof(version), "%d.%d.%d", OVEL_NATIVE_FEATURE_MAJOR_VERSION,
             OVEL_NATIVE_FEATURE_MINOR_VERSION, OVEL_NATIVE_FEATURE_MICRO_VERSION);
    CHECK(SameText(OVEL_NATIVE_FEATURE_VERSION, version));
    CHECK(SameText(OvelNativeFeatureVersion(), OVEL_NATIVE_FEATURE_VERSION));

    CHECK(OvelNativeFeature_getEnableStatus("On") == 1);
    CHECK(OvelNativeFeature_getEnableStatus("Off") == 0);
    CHECK(OvelNativeFeature_getEnableStatus("Missing") == 0);
    CHECK(OvelNativeFeature_getEnableStatus(NULL) == 0);

    /* The default acts as a truth value, not as a number to hand back: 7 for a missing tag comes
       out as 1. A stored "On" wins over a default of 0. */
    CHECK(OvelNativeFeature_getEnableStatusWithDefault("Missing", 7) == 1);
    CHECK(OvelNativeFeature_getEnableStatusWithDefault("Off", 0) == 0);
    CHECK(OvelNativeFeature_getEnableStatusWithDefault("On", 0) == 1);

    /* Text that is no number gives 0, while a missing tag gives -1, so the two cases stay
       distinct. */
    CHECK(OvelNativeFeature_getInteger("Num") == 42);
    CHECK(OvelNativeFeature_getInteger("Text") == 0);
    CHECK(OvelNativeFeature_getInteger("Missing") == -1);

    CHECK(OvelNativeFeature_getIntegerWithDefault("Num", 5) == 42);
    CHECK(OvelNativeFeature_getIntegerWithDefault("Missing", 5) == 5);

    CHECK(SameText(OvelNativeFeature_getString("Text"), "hello"));
    /* ril.NwNmId=N1 in the fixture properties: the network's own entry wins. */
    CHECK(SameText(OvelNativeFeature_getString("Net"), "one"));
    text = OvelNativeFeature_getString("Missing");
    CHECK(text != NULL && text[0] == '\0');

    CHECK(SameText(OvelNativeFeature_getStringWithDefault("Text", mine), "hello"));
    /* This compares pointers, not text: the caller's own default comes back uncopied, NULL
       included, so such a result lasts only as long as the caller's buffer. */
    CHECK(OvelNativeFeature_getStringWithDefault("Missing", mine) == mine);
    CHECK(OvelNativeFeature_getStringWithDefault("Missing", NULL) == NULL);

    if (failures != 0) fprintf(stderr, "%d check(s) failed\n", failures);
    /* The count itself is not returned, since an exit status keeps only its low eight bits and 256
       failures would read as success. */
    return failures == 0 ? 0 : 1;
}
