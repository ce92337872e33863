/* Asks an installed library, through its C functions, for the features of the device tree that
 * OVEL_DEVICE_ROOT names, before and after the device reports a network. Exits 0 when every
 * answer is the expected one. */
#include <OvelHostPlatform.h>
#include <OvelNativeFeature.h>
#include <stdio.h>
#include <string.h>

static int failures = 0;

static void expect(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "c consumer: wrong answer for %s\n", what);
        ++failures;
    }
}

int main(void) {
    const char* carrier;

    expect(OvelNativeFeature_getEnableStatus("ShowClock") == 1, "ShowClock");
    expect(OvelNativeFeature_getEnableStatusWithDefault("Missing", 1) == 1, "Missing, default 1");
    expect(OvelNativeFeature_getInteger("TabLimit") == 10, "TabLimit");
    expect(OvelNativeFeature_getInteger("Missing") == -1, "Missing");
    carrier = OvelNativeFeature_getString("Carrier");
    expect(carrier != NULL && strcmp(carrier, "Ovel Mobile") == 0, "Carrier");

    /* Every call re-reads the network name id, so the entry for this network wins from now on. */
    expect(property_set("ril.NwNmId", "00101") == 0, "property_set");
    expect(OvelNativeFeature_getInteger("TabLimit") == 30, "TabLimit on network 00101");

    if (failures == 0) printf("c consumer: ok\n");
    return failures == 0 ? 0 : 1;
}
