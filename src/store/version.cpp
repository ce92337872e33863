// The library's version, as its header was when the library was built.
#include "OvelNativeFeature.h"

extern "C" const char* OvelNativeFeatureVersion(void) { return OVEL_NATIVE_FEATURE_VERSION; }
