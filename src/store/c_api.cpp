// The C entry points: the shared store, then the query of the same form. Nothing below can throw:
// getInstance() and the queries handle their failures in place.
#include "OvelNativeFeature.h"

namespace {

// `ask` of the shared store, or `without_store` when no store can be had.
template <typename Result, typename Query>
Result AskSharedStore(Result without_store, Query ask) {
    // Fetched afresh on every call: getInstance() also refreshes both network ids and may swap in
    // the rebuilt store, so a pointer kept from an earlier call could miss both.
    OvelNativeFeature* store = OvelNativeFeature::getInstance();
    return store != nullptr ? ask(*store) : without_store;
}

}  // namespace

extern "C" {

int OvelNativeFeature_getEnableStatus(const char* tag) {
    return AskSharedStore(0, [&](OvelNativeFeature& store) { return store.getEnableStatus(tag); });
}

// `def` is reduced to a bool and ORed with a found value, so with 7 both a missing tag and a
// stored "false" answer 1.
int OvelNativeFeature_getEnableStatusWithDefault(const char* tag, int def) {
    return AskSharedStore(
        def, [&](OvelNativeFeature& store) { return store.getEnableStatus(tag, def != 0); });
}

// A found value goes through atoi, so "abc" gives 0, while -1 means no entry, no store or a stored
// "-1".
int OvelNativeFeature_getInteger(const char* tag) {
    return AskSharedStore(-1, [&](OvelNativeFeature& store) { return store.getInteger(tag); });
}

int OvelNativeFeature_getIntegerWithDefault(const char* tag, int def) {
    return AskSharedStore(def,
                          [&](OvelNativeFeature& store) { return store.getInteger(tag, def); });
}

// The text belongs to the library, so the caller must not free it. Null comes back only without a
// store; a missing tag gives an empty string.
char* OvelNativeFeature_getString(const char* tag) {
    // Result is spelled out because nullptr alone would deduce std::nullptr_t, to which a char*
    // does not convert.
    return AskSharedStore<char*>(nullptr,
                                 [&](OvelNativeFeature& store) { return store.getString(tag); });
}

char* OvelNativeFeature_getStringWithDefault(const char* tag, char* def) {
    return AskSharedStore(def, [&](OvelNativeFeature& store) { return store.getString(tag, def); });
}

// Only slot 1 can select the slot-2 table, and only on a marked device; any other number, 2 or -1
// included, asks the slot-1 table.
int OvelNativeFeature_getEnableStatusForSlot(int slot, const char* tag) {
    return AskSharedStore(
        0, [&](OvelNativeFeature& store) { return store.getEnableStatus(slot, tag); });
}

int OvelNativeFeature_getEnableStatusForSlotWithDefault(int slot, const char* tag, int def) {
    return AskSharedStore(
        def, [&](OvelNativeFeature& store) { return store.getEnableStatus(slot, tag, def != 0); });
}

int OvelNativeFeature_getIntegerForSlot(int slot, const char* tag) {
    return AskSharedStore(-1,
                          [&](OvelNativeFeature& store) { return store.getInteger(slot, tag); });
}

int OvelNativeFeature_getIntegerForSlotWithDefault(int slot, const char* tag, int def) {
    return AskSharedStore(
        def, [&](OvelNativeFeature& store) { return store.getInteger(slot, tag, def); });
}

char* OvelNativeFeature_getStringForSlot(int slot, const char* tag) {
    return AskSharedStore<char*>(
        nullptr, [&](OvelNativeFeature& store) { return store.getString(slot, tag); });
}

// Just one table is asked: a tag missing from the slot-2 table yields `def` itself, the same
// pointer, even if the slot-1 table has it.
char* OvelNativeFeature_getStringForSlotWithDefault(int slot, const char* tag, char* def) {
    return AskSharedStore(
        def, [&](OvelNativeFeature& store) { return store.getString(slot, tag, def); });
}

}  // extern "C"
