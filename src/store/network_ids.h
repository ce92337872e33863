// The two network name ids. The queries read them from a copy published for readers that never
// wait for a writer; sNwNmID and sNwNmID2 mirror that copy for callers that read them.
#ifndef OVEL_STORE_NETWORK_IDS_H
#define OVEL_STORE_NETWORK_IDS_H

#include "platform/platform.h"

namespace ovel::store {

enum class NetworkId {
    kSlot1,  // "ril.NwNmId", mirrored in sNwNmID, paired with the slot-1 table
    kSlot2,  // "ril.NwNmId2", mirrored in sNwNmID2, paired with the slot-2 table
};

using NetworkIdText = char[platform::kPropertyValueSize];

// Reads the id's property into `value` and publishes it when the id differs. Never waits: while
// another thread of this process publishes an id, this one leaves it to that thread, and a
// caller that must answer with the value just read uses `value`. Returns the value's length.
int RefreshNetworkId(NetworkId id, NetworkIdText& value);

// A copy of one id as last published; never waits for a writer.
class NetworkIdCopy {
  public:
    explicit NetworkIdCopy(NetworkId id);
    const char* c_str() const { return text_; }

  private:
    NetworkIdText text_;
};

}  // namespace ovel::store

#endif  // OVEL_STORE_NETWORK_IDS_H
