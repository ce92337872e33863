#include <OvelNativeFeature.h>
#include <stdio.h>

int main(void) {
    /* 1 when the value is "true" or "TRUE"; 0 otherwise and when the feature is absent. */
    int battery = OvelNativeFeature_getEnableStatus("ShowBatteryPercent");
    /* The value as atoi() reads it; the default (here 100) when the feature is absent. */
    int entries = OvelNativeFeature_getIntegerWithDefault("MaxCallLogEntries", 100);
    /* Slot 1 is the second SIM. "" when the feature is absent; NULL only without memory. */
    const char* voicemail = OvelNativeFeature_getStringForSlot(1, "VoiceMailNumber");
    if (voicemail == NULL) return 1;

    printf("battery percent shown: %s\n", battery ? "yes" : "no");
    printf("call log entries: %d\n", entries);
    printf("voicemail number, SIM 2: \"%s\"\n", voicemail);
    return 0;
}
