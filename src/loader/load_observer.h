// A window on _loadFeatureFile() for tools that explain a load. The library itself never sets
// one: with no observer, each report costs one test of a null pointer.
#ifndef OVEL_LOADER_LOAD_OBSERVER_H
#define OVEL_LOADER_LOAD_OBSERVER_H

#include "loader/xml_reader.h"

namespace ovel::loader {

// Which of the store's tables a load went into.
enum class TableSlot { kSlot1, kSlot2 };

// Told, in order, what the load order decided and what became of each file. Paths are device
// paths, valid only during the call; a null path is one that did not fit its 92-byte buffer.
// Every method does nothing unless overridden.
class LoadObserver {
  public:
    virtual ~LoadObserver() = default;

    // The three configuration markers, tested at the start of every load.
    virtual void MarkersTested(bool /*system*/, bool /*odm*/, bool /*product*/) {}
    // The layout chosen; `conf_suffix` is "/conf" or "" (OMC), or null (legacy).
    virtual void LayoutChosen(bool /*omc*/, const char* /*conf_suffix*/) {}
    // An existence test that chose a directory or decided whether a file is loaded.
    virtual void PathTested(const char* /*path*/, bool /*exists*/) {}
    // A file skipped because its existence test failed.
    virtual void FileAbsent(TableSlot /*slot*/, const char* /*path*/) {}
    // One load into `slot`: the paths handed to the reader and what it made of them.
    virtual void FileRead(TableSlot /*slot*/, const char* /*primary*/, const char* /*fallback*/,
                          const ReadResult& /*result*/) {}
    // The slot-1 table was emptied, so nothing of the files read before remains.
    virtual void Slot1Emptied() {}
};

// Sets the observer of every later load; null (the default) turns reporting off. Not
// synchronised: set it before the first getInstance(), on the thread that makes it.
void SetLoadObserver(LoadObserver* observer);

}  // namespace ovel::loader

#endif  // OVEL_LOADER_LOAD_OBSERVER_H
