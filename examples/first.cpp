#include <OvelNativeFeature.h>

#include <cstdio>

int main() {
    // The process-wide store; null only when there is no memory for it. Fetch it before each use.
    OvelNativeFeature* features = OvelNativeFeature::getInstance();
    if (features == nullptr) return 1;

    // true when the value is "true" or "TRUE"; false otherwise and when the feature is absent.
    bool battery = features->getEnableStatus("ShowBatteryPercent");
    // The value as atoi() reads it; the default (here 100) when the feature is absent.
    int entries = features->getInteger("MaxCallLogEntries", 100);
    // Slot 1 is the second SIM. "" when the feature is absent, never null.
    const char* voicemail = features->getString(1, "VoiceMailNumber");

    std::printf("battery percent shown: %s\n", battery ? "yes" : "no");
    std::printf("call log entries: %d\n", entries);
    std::printf("voicemail number, SIM 2: \"%s\"\n", voicemail);
    return 0;
}
