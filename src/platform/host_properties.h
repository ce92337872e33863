// Host property store internals, for tests that need a clean set of properties.
#ifndef OVEL_PLATFORM_HOST_PROPERTIES_H
#define OVEL_PLATFORM_HOST_PROPERTIES_H

namespace ovel::platform {

// Forgets every property, then seeds the store again from OVEL_PROPERTY_FILE as it is now.
void ReseedPropertiesForTesting();

}  // namespace ovel::platform

#endif  // OVEL_PLATFORM_HOST_PROPERTIES_H
