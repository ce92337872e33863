// The two network name ids, sNwNmID and sNwNmID2: refreshed from their properties by
// getInstance(), getNwNmID() and getNwNmID2(), read by every query. A query copies an id whole;
// it never sees one half rewritten by another thread's refresh.
#ifndef OVEL_STORE_NETWORK_IDS_H
#define OVEL_STORE_NETWORK_IDS_H

#include "platform/platform.h"

namespace ovel::store {

enum class NetworkId {
    kSlot1,  // "ril.NwNmId" into sNwNmID, paired with the slot-1 table
    kSlot2,  // "ril.NwNmId2" into sNwNmID2, paired with the slot-2 table
};

// Reads the id's property and rewrites the id when the value differs; returns the value's length.
// Takes a lock only to rewrite.
int RefreshNetworkId(NetworkId id);

// A copy of one id as it stands, made without a lock.
class NetworkIdCopy {
  public:
    explicit NetworkIdCopy(NetworkId id);
    const char* c_str() const { return text_; }

  private:
    char text_[platform::kPropertyValueSize];
};

}  // namespace ovel::store

#endif  // OVEL_STORE_NETWORK_IDS_H
