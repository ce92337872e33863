// The C entry points: the shared store, then the slot-1 query. Nothing below can throw:
// getInstance() and the queries handle their failures in place.
#include "OvelNativeFeature.h"

extern "C" {

int OvelNativeFeature_getEnableStatus(const char* tag) {
    OvelNativeFeature* store = OvelNativeFeature::getInstance();
    return store != nullptr && store->getEnableStatus(tag) ? 1 : 0;
}

int OvelNativeFeature_getEnableStatusWithDefault(const char* tag, int def) {
    OvelNativeFeature* store = OvelNativeFeature::getInstance();
    if (store == nullptr) return def;
    return store->getEnableStatus(tag, def != 0) ? 1 : 0;
}

int OvelNativeFeature_getInteger(const char* tag) {
    OvelNativeFeature* store = OvelNativeFeature::getInstance();
    return store != nullptr ? store->getInteger(tag) : -1;
}

int OvelNativeFeature_getIntegerWithDefault(const char* tag, int def) {
    OvelNativeFeature* store = OvelNativeFeature::getInstance();
    return store != nullptr ? store->getInteger(tag, def) : def;
}

char* OvelNativeFeature_getString(const char* tag) {
    OvelNativeFeature* store = OvelNativeFeature::getInstance();
    return store != nullptr ? store->getString(tag) : nullptr;
}

char* OvelNativeFeature_getStringWithDefault(const char* tag, char* def) {
    OvelNativeFeature* store = OvelNativeFeature::getInstance();
    return store != nullptr ? store->getString(tag, def) : def;
}

}  // extern "C"
