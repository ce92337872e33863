#include "device/query_forms.h"

#include "loader/device_properties.h"
#include "platform/platform.h"
#include "store/queries.h"
#include "store/store_properties.h"

namespace ovel::tools {

QueryTarget TargetOf(OvelFeatureTable& slot1, OvelFeatureTable& slot2, const SlotChoice& choice) {
    QueryTarget target;
    target.slot2 = choice.with_slot && store::UsesSlot2Table(choice.slot);
    target.table = target.slot2 ? &slot2 : &slot1;
    char id[platform::kPropertyValueSize] = {};
    platform::GetProperty(target.slot2 ? store::kNetworkId2Property : store::kNetworkIdProperty, id,
                          "");
    target.network_id = id;
    return target;
}

}  // namespace ovel::tools
