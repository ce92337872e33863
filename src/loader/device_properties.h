// The system properties the load order reads, each named once, by what it holds. The store's
// own (the network name ids and the partner-id setup) are in store/store_properties.h.
#ifndef OVEL_LOADER_DEVICE_PROPERTIES_H
#define OVEL_LOADER_DEVICE_PROPERTIES_H

#include <cstddef>

namespace ovel::loader {

enum class PropertyRole {
    kCustomizationRoot,  // the OMC layout's root directory
    kSalesCode,          // names the sales directory
    kNetworkCode,        // names the network directory of SIM 1
    kNetworkCode2,       // names the network directory of SIM 2
};

struct DeviceProperty {
    PropertyRole role;
    const char* key;
};

// In the order of PropertyRole.
inline constexpr DeviceProperty kDeviceProperties[] = {
    {PropertyRole::kCustomizationRoot, "mdc.omc_root"},
    {PropertyRole::kSalesCode, "ro.csc.sales_code"},
    {PropertyRole::kNetworkCode, "ro.csc.omcnw_code"},
    {PropertyRole::kNetworkCode2, "ro.csc.omcnw_code2"},
};

constexpr bool InRoleOrder() {
    for (size_t i = 0; i < sizeof(kDeviceProperties) / sizeof(kDeviceProperties[0]); ++i) {
        if (static_cast<size_t>(kDeviceProperties[i].role) != i) return false;
    }
    return true;
}
static_assert(InRoleOrder(), "kDeviceProperties[role] is the row of role");

constexpr const char* PropertyKey(PropertyRole role) {
    return kDeviceProperties[static_cast<size_t>(role)].key;
}

}  // namespace ovel::loader

#endif  // OVEL_LOADER_DEVICE_PROPERTIES_H
