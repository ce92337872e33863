// The C entry points: the shared store, then the query of the same form, answered with the ids
// that fetching the store has just read. Nothing below can throw: getInstance() and the queries
// handle their failures in place.
#include "OvelNativeFeature.h"
#include "process/shared_store.h"
#include "store/ask.h"

namespace {

using ovel::store::Ask;
using ovel::store::EnableStatusAnswer;
using ovel::store::IntegerAnswer;
using ovel::store::kNoSlot;
using ovel::store::StringAnswer;

// The query `Answer` with `def` on the shared store, or `without_store` when no store can be had.
template <typename Answer, typename Result>
Result AskSharedStore(Result without_store, int slot, const char* tag, typename Answer::Type def) {
    ovel::process::StoreProperties properties;
    OvelNativeFeature* store = ovel::process::SharedStore(properties);
    return store != nullptr ? Ask<Answer>(*store, slot, tag, def, &properties) : without_store;
}

template <typename Answer, typename Result>
Result AskSharedStore(Result without_store, int slot, const char* tag) {
    return AskSharedStore<Answer>(without_store, slot, tag, Answer::Fallback());
}

}  // namespace

extern "C" {

int OvelNativeFeature_getEnableStatus(const char* tag) {
    return AskSharedStore<EnableStatusAnswer>(0, kNoSlot, tag);
}

int OvelNativeFeature_getEnableStatusWithDefault(const char* tag, int def) {
    // Without a store the default itself, unchanged; else it enters as true or false.
    return AskSharedStore<EnableStatusAnswer>(def, kNoSlot, tag, def != 0);
}

int OvelNativeFeature_getInteger(const char* tag) {
    return AskSharedStore<IntegerAnswer>(-1, kNoSlot, tag);
}

int OvelNativeFeature_getIntegerWithDefault(const char* tag, int def) {
    return AskSharedStore<IntegerAnswer>(def, kNoSlot, tag, def);
}

char* OvelNativeFeature_getString(const char* tag) {
    return AskSharedStore<StringAnswer, char*>(nullptr, kNoSlot, tag);
}

char* OvelNativeFeature_getStringWithDefault(const char* tag, char* def) {
    return AskSharedStore<StringAnswer>(def, kNoSlot, tag, def);
}

int OvelNativeFeature_getEnableStatusForSlot(int slot, const char* tag) {
    return AskSharedStore<EnableStatusAnswer>(0, slot, tag);
}

int OvelNativeFeature_getEnableStatusForSlotWithDefault(int slot, const char* tag, int def) {
    return AskSharedStore<EnableStatusAnswer>(def, slot, tag, def != 0);
}

int OvelNativeFeature_getIntegerForSlot(int slot, const char* tag) {
    return AskSharedStore<IntegerAnswer>(-1, slot, tag);
}

int OvelNativeFeature_getIntegerForSlotWithDefault(int slot, const char* tag, int def) {
    return AskSharedStore<IntegerAnswer>(def, slot, tag, def);
}

char* OvelNativeFeature_getStringForSlot(int slot, const char* tag) {
    return AskSharedStore<StringAnswer, char*>(nullptr, slot, tag);
}

char* OvelNativeFeature_getStringForSlotWithDefault(int slot, const char* tag, char* def) {
    return AskSharedStore<StringAnswer>(def, slot, tag, def);
}

}  // extern "C"
