// Where feature files and configuration markers live on the device.
#ifndef OVEL_LOADER_DEVICE_PATHS_H
#define OVEL_LOADER_DEVICE_PATHS_H

namespace ovel::loader {

constexpr char kSystemMarker[] = "/system/omc/SW_Configuration.xml";
constexpr char kOdmMarker[] = "/odm/omc/SW_Configuration.xml";
constexpr char kProductMarker[] = "/product/omc/SW_Configuration.xml";

constexpr char kLegacyDirectory[] = "/system/csc";
constexpr char kBaseFileName[] = "/cscfeature.xml";
constexpr char kNetworkFileName[] = "/cscfeature_network.xml";
constexpr char kOthersFileName[] = "/others.xml";
constexpr char kLastResortPrimary[] = "/system/csc/feature.xml";
constexpr char kLastResortFallback[] = "/system/csc/others.xml";
constexpr char kConfSuffix[] = "/conf";

}  // namespace ovel::loader

#endif  // OVEL_LOADER_DEVICE_PATHS_H
