// Where feature files live on the device (the configuration markers: config_markers.h).
#ifndef OVEL_LOADER_DEVICE_PATHS_H
#define OVEL_LOADER_DEVICE_PATHS_H

namespace ovel::loader {

constexpr char kLegacyDirectory[] = "/system/csc";
constexpr char kBaseFileName[] = "/cscfeature.xml";
constexpr char kNetworkFileName[] = "/cscfeature_network.xml";
constexpr char kOthersFileName[] = "/others.xml";
constexpr char kLastResortPrimary[] = "/system/csc/feature.xml";
constexpr char kLastResortFallback[] = "/system/csc/others.xml";
constexpr char kConfSuffix[] = "/conf";

}  // namespace ovel::loader

#endif  // OVEL_LOADER_DEVICE_PATHS_H
