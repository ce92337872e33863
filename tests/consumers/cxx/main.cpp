// Asks an installed library, through its C++ interface, for the features of the device tree that
// OVEL_DEVICE_ROOT names. Exits 0 when every answer is the expected one.
#include <OvelNativeFeature.h>

#include <cstdio>
#include <cstring>

namespace {

int failures = 0;

void Expect(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "cxx consumer: wrong answer for %s\n", what);
        ++failures;
    }
}

}  // namespace

int main() {
    OvelNativeFeature* store = OvelNativeFeature::getInstance();
    if (store == nullptr) {
        std::fprintf(stderr, "cxx consumer: no store\n");
        return 1;
    }
    char fallback[] = "none";
    Expect(store->getEnableStatus("ShowClock"), "ShowClock");
    Expect(std::strcmp(store->getString("Greeting"), "hello") == 0, "Greeting");
    Expect(store->getInteger("TabLimit") == 10, "TabLimit");
    Expect(std::strcmp(store->getString("Carrier"), "Ovel Mobile") == 0, "Carrier");
    Expect(store->getInteger("Missing", 7) == 7, "Missing with a default");
    Expect(store->getString("Missing", fallback) == fallback, "Missing text with a default");
    if (failures == 0) std::printf("cxx consumer: ok\n");
    return failures == 0 ? 0 : 1;
}
