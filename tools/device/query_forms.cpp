#include "device/query_forms.h"

#include "process/network_ids.h"
#include "store/queries.h"

namespace ovel::tools {

QueryTarget TargetOf(OvelFeatureTable& slot1, OvelFeatureTable& slot2, const SlotChoice& choice) {
    QueryTarget target;
    target.slot2 = choice.with_slot && store::UsesSlot2Table(choice.slot);
    target.table = target.slot2 ? &slot2 : &slot1;
    // The id as the library reads it for a query, not a read of the tool's own.
    process::NetworkIdText id;
    process::RefreshNetworkId(
        target.slot2 ? process::NetworkId::kSlot2 : process::NetworkId::kSlot1, id);
    target.network_id = id;
    return target;
}

}  // namespace ovel::tools
