// The process-wide store behind getInstance(), for the C entry points and for code that must
// reach every store the process built (tests that start a fresh process state).
#ifndef OVEL_PROCESS_SHARED_STORE_H
#define OVEL_PROCESS_SHARED_STORE_H

#include "OvelNativeFeature.h"
#include "process/network_ids.h"

namespace ovel::process {

// The store that the one-time rebuild replaced, or null. It is kept, never destroyed: threads may
// still be inside one of its queries, or hold text that one of them returned.
extern OvelNativeFeature* replaced_store;

// getInstance(), also giving the properties it read: a query that answers with their ids uses
// the ids of this very moment, whichever thread publishes them.
OvelNativeFeature* SharedStore(StoreProperties& properties);

}  // namespace ovel::process

#endif  // OVEL_PROCESS_SHARED_STORE_H
