// What a load decided, told as it happens, for tools that explain a load. The library's own
// loads pass no observer and so tell nobody.
#ifndef OVEL_LOADER_LOAD_OBSERVER_H
#define OVEL_LOADER_LOAD_OBSERVER_H

#include "loader/config_markers.h"
#include "loader/device_properties.h"
#include "loader/xml_reader.h"

namespace ovel::loader {

// Which of the two tables a load went into.
enum class TableSlot { kSlot1, kSlot2 };

// The layout of the device's feature files and what chose it.
struct LayoutDecision {
    bool omc = false;
    // The marker whose existence chose the OMC layout (the first OMC layout marker present, else
    // the first "/conf" variant marker found by the second test); null for the legacy layout.
    const ConfigMarker* layout_marker = nullptr;
    // "/conf" or "" (OMC), or null (legacy).
    const char* conf_suffix = nullptr;
    // The first "/conf" variant marker present, which gave the suffix; null without it.
    const ConfigMarker* conf_marker = nullptr;
};

// Told, in order, what the load order decided and what became of each file. Paths and texts are
// valid only during the call. A path is told whole also when it does not fit its buffer
// (PathBuffer::Fits() says which): the load takes such a path as absent without testing it, and
// hands the reader null for it. Every method does nothing unless overridden.
class LoadObserver {
  public:
    virtual ~LoadObserver() = default;

    // The configuration markers, as first tested at the start of every load.
    virtual void MarkersTested(const MarkerSet& /*present*/) {}
    // The layout chosen, before anything of it is read.
    virtual void LayoutChosen(const LayoutDecision& /*decision*/) {}
    // A system property the load read (OMC layout only), by its role, with the value it used.
    virtual void PropertyRead(PropertyRole /*role*/, const char* /*value*/) {}
    // An existence test that chose a directory or decided whether a file is loaded.
    virtual void PathTested(const char* /*path*/, bool /*exists*/) {}
    // A file skipped because its existence test failed.
    virtual void FileAbsent(TableSlot /*slot*/, const char* /*path*/) {}
    // One run of text the reader stored into `slot`, in document order, before the FileRead of
    // its file.
    virtual void RunStored(TableSlot /*slot*/, const StoredRun& /*run*/) {}
    // One load into `slot`: the paths handed to the reader (null for none) and what it made of
    // them.
    virtual void FileRead(TableSlot /*slot*/, const char* /*primary*/, const char* /*fallback*/,
                          const ReadResult& /*result*/) {}
    // The slot-1 table was emptied, so nothing of the files read before remains.
    virtual void Slot1Emptied() {}
};

}  // namespace ovel::loader

#endif  // OVEL_LOADER_LOAD_OBSERVER_H
