// The three system properties getInstance() reads: the two network name ids and the partner-id
// setup. They are published together as last read, with the property serial they were read at,
// for readers that never wait for a writer; sNwNmID and sNwNmID2 mirror the ids for callers that
// read them.
#ifndef OVEL_PROCESS_NETWORK_IDS_H
#define OVEL_PROCESS_NETWORK_IDS_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/platform.h"

namespace ovel::process {

enum class NetworkId {
    kSlot1,  // "ril.NwNmId", mirrored in sNwNmID, paired with the slot-1 table
    kSlot2,  // "ril.NwNmId2", mirrored in sNwNmID2, paired with the slot-2 table
};

using NetworkIdText = char[platform::kPropertyValueSize];

// The three properties as getInstance() read them.
struct StoreProperties {
    // The ids at the indexes of NetworkId, then "mdc.set_partnerid"; their lengths, as
    // ReadStoreProperties() leaves them.
    char texts[3][platform::kPropertyValueSize];
    size_t lengths[3];

    std::string_view id(NetworkId which) const {
        return {texts[static_cast<int>(which)], lengths[static_cast<int>(which)]};
    }
    // true when "mdc.set_partnerid" is "done": the partner-id setup is complete.
    bool SetupComplete() const;
};

// Reads the three properties into `read`, or takes them as last published while the property
// serial is the one they were read at. Publishes what it read when that differs from what is
// published. Never waits: while another thread of this process publishes, this one leaves it to
// that thread and answers with what it read itself.
void ReadStoreProperties(StoreProperties& read);

// Reads the id's property into `value` and publishes the properties when the id differs from
// the published one or from its mirror. Never waits, as ReadStoreProperties().
void RefreshNetworkId(NetworkId id, NetworkIdText& value);

// Copies one id as last published into `text` and returns its length; never waits for a writer.
size_t CopyNetworkId(NetworkId id, NetworkIdText& text);

// For tests: called by a thread that publishes, at each of its steps, as where a preempted
// thread would stop.
enum class PublicationStep {
    kRead,     // it has read the properties, and written nothing
    kWritten,  // it has published them, and not yet rewritten the mirrors
};
extern void (*publication_pause_for_testing)(PublicationStep step);

// A copy of one id as last published.
class NetworkIdCopy {
  public:
    explicit NetworkIdCopy(NetworkId id) : length_(CopyNetworkId(id, text_)) {}
    const char* c_str() const { return text_; }
    size_t length() const { return length_; }

  private:
    NetworkIdText text_;
    size_t length_;
};

}  // namespace ovel::process

#endif  // OVEL_PROCESS_NETWORK_IDS_H
