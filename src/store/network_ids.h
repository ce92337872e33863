// The two network name ids, sNwNmID and sNwNmID2: refreshed from their properties by
// getInstance(), getNwNmID() and getNwNmID2(), read by every query. A query copies an id whole;
// it never sees one half rewritten by another thread's refresh.
#ifndef OVEL_STORE_NETWORK_IDS_H
#define OVEL_STORE_NETWORK_IDS_H

#include "OvelNativeFeature.h"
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

// false only when `table` is known to hold no key that ends in "," and `id` (id "" included: no
// key that ends in a comma), so that the key "tag,<id>" cannot be in it for any tag. Known for
// the tables of the shared store (getInstance()), whose keys never change once it is published:
// each is scanned once per id it is asked with, and the answer is kept, published to other
// threads the way the ids are, until the id, the store or the table's size changes. For any
// other table, or while another thread rewrites the answer, true.
bool NetworkKeyMayExist(const OvelFeatureTable& table, const char* id) noexcept;

}  // namespace ovel::store

#endif  // OVEL_STORE_NETWORK_IDS_H
