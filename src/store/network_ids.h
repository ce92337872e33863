// The two network name ids. The queries read them from a copy published for readers that never
// wait for a writer; sNwNmID and sNwNmID2 mirror that copy for callers that read them.
#ifndef OVEL_STORE_NETWORK_IDS_H
#define OVEL_STORE_NETWORK_IDS_H

#include <cstdint>

#include "platform/platform.h"

namespace ovel::store {

enum class NetworkId {
    kSlot1,  // "ril.NwNmId", mirrored in sNwNmID, paired with the slot-1 table
    kSlot2,  // "ril.NwNmId2", mirrored in sNwNmID2, paired with the slot-2 table
};

using NetworkIdText = char[platform::kPropertyValueSize];

// Reads the id's property into `value` and publishes it when the id differs. Never waits: while
// another thread of this process publishes an id, this one leaves it to that thread, and a
// caller that must answer with the value just read uses `value`.
void RefreshNetworkId(NetworkId id, NetworkIdText& value);

// true when the id as published now is `value`.
bool NetworkIdPublished(NetworkId id, const char* value);

// Copies one id as last published into `text`; never waits for a writer.
void CopyNetworkId(NetworkId id, NetworkIdText& text);

// A count raised after every publication that changed an id: while it is the same, so are the
// ids. Read with acquire order.
uint32_t NetworkIdPublications();

// true when a process this one was forked from was publishing an id when it forked, so that
// sNwNmID or sNwNmID2 may be half written until an id is published here.
bool NetworkIdLeftHalfPublished();

// For tests: called by a thread that publishes an id, once it has read the property and before
// it publishes the value, as where a preempted thread would stop.
extern void (*publication_pause_for_testing)();

// A copy of one id as last published.
class NetworkIdCopy {
  public:
    explicit NetworkIdCopy(NetworkId id) { CopyNetworkId(id, text_); }
    const char* c_str() const { return text_; }

  private:
    NetworkIdText text_;
};

}  // namespace ovel::store

#endif  // OVEL_STORE_NETWORK_IDS_H
