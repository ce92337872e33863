// The process-wide store behind getInstance(), for the C entry points and for code that must
// reach every store the process built (tests that start a fresh process state).
#ifndef OVEL_STORE_SHARED_STORE_H
#define OVEL_STORE_SHARED_STORE_H

#include "OvelNativeFeature.h"
#include "store/network_ids.h"

namespace ovel::store {

// The store that the one-time rebuild replaced, or null. It is kept, never destroyed: threads may
// still be inside one of its queries, or hold text that one of them returned.
extern OvelNativeFeature* replaced_store;

// The two network name ids as getInstance() read them from their properties.
struct NetworkIdValues {
    NetworkIdText slot1;
    NetworkIdText slot2;
};

// getInstance(), also giving the ids it read: a query that answers with them uses the ids of
// this very moment, whichever thread publishes them.
OvelNativeFeature* SharedStore(NetworkIdValues& ids);

}  // namespace ovel::store

#endif  // OVEL_STORE_SHARED_STORE_H
