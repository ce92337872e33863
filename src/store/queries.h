// The lookup rules shared by the twelve queries, for tools that explain an answer.
#ifndef OVEL_STORE_QUERIES_H
#define OVEL_STORE_QUERIES_H

#include <string>
#include <string_view>

#include "OvelNativeFeature.h"

namespace ovel::store {

// Which of a query's two keys answered it.
enum class KeyFound {
    kNone,        // neither: the query gives its fallback or default
    kNetworkKey,  // "tag,<network id>", which then decides alone
    kPlainKey,    // "tag", looked up only when the network key is absent
};

// The entry a query answers from in `table`, looked up the way every query does; null when
// neither key exists or `tag` is null. `found` (when not null) receives which key answered.
const std::string* FindValue(OvelFeatureTable& table, std::string_view network_id, const char* tag,
                             KeyFound* found = nullptr) noexcept;

// true when a query with `slot` goes to the slot-2 table and sNwNmID2 instead of the slot-1
// table and sNwNmID. Tests the device's markers, as the query does.
bool UsesSlot2Table(int slot);

}  // namespace ovel::store

#endif  // OVEL_STORE_QUERIES_H
