// The system properties the store reads itself; the load order's own are in
// loader/device_properties.h.
#ifndef OVEL_STORE_STORE_PROPERTIES_H
#define OVEL_STORE_STORE_PROPERTIES_H

namespace ovel::store {

inline constexpr char kNetworkIdProperty[] = "ril.NwNmId";    // sNwNmID, slot 1
inline constexpr char kNetworkId2Property[] = "ril.NwNmId2";  // sNwNmID2, slot 2
// "done" once the partner-id setup is complete: the one-time rebuild falls due.
inline constexpr char kPartnerIdProperty[] = "mdc.set_partnerid";

}  // namespace ovel::store

#endif  // OVEL_STORE_STORE_PROPERTIES_H
