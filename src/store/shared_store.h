// The process-wide store behind getInstance(), for code that must reach every store the process
// built (tests that start a fresh process state).
#ifndef OVEL_STORE_SHARED_STORE_H
#define OVEL_STORE_SHARED_STORE_H

#include "OvelNativeFeature.h"

namespace ovel::store {

// The store that the one-time rebuild replaced, or null. It is kept, never destroyed: threads may
// still be inside one of its queries, or hold text that one of them returned.
extern OvelNativeFeature* replaced_store;

// The current shared store (null before the first) and, in `generation`, a number that no other
// shared store the process builds has, even one built at the same address; null also while a
// store is being published, so that the two always belong together.
const OvelNativeFeature* SharedStoreGeneration(unsigned long* generation) noexcept;

}  // namespace ovel::store

#endif  // OVEL_STORE_SHARED_STORE_H
