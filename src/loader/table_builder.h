// Stores the runs of text that the XML reader's callbacks deliver into one feature table.
#ifndef OVEL_LOADER_TABLE_BUILDER_H
#define OVEL_LOADER_TABLE_BUILDER_H

#include <cstddef>
#include <string>
#include <string_view>

#include "OvelNativeFeature.h"
#include "base/transient_memory.h"

namespace ovel::loader {

// Deferred runs of a document of unknown length are stored once their keys and texts fill this
// many bytes, and the rest of the document is then stored as it arrives, so that a long stream
// is never held twice over. A document whose length is known (ExpectDocument()) is deferred
// whole: storing run by run into a large tree costs a cache-missing descent per run, and the
// load per byte would grow with the document.
constexpr size_t kDeferredTextLimit = size_t{256} << 10;

// A run is the text between a start tag and the next tag, delivered in one or more pieces; it is
// stored under the key "element" or "element,attribute" and appended to what that key holds.
//
// Into a table that already holds entries (a later file of a load order) each run is stored as
// it arrives. Into an empty table, which is every first load, runs are deferred instead: their
// keys and texts are collected in one buffer of the load's transient arena, and Finish() orders
// them by key and inserts each entry once, at its final size, at the end of the table. Storing run
// by run costs a tree descent with a string comparison per level, interleaved with the parser's own
// work, and grows values piece by piece; on a typical document that was a third of the load. The
// ordering is stable, so the runs of one key join in document order and the table is the same
// either way.
//
// Finish() must run however the load ends (document complete, parse or read error, memory
// exhausted), so that the table holds the runs delivered before the end. Deferring never makes a
// load fail where storing as runs arrive would not: without memory to collect a run, or to order
// the runs, what was collected is stored in document order and the rest as it arrives.
class TableBuilder {
  public:
    // What is collected, and the ordering's work space, come from `arena`, which outlives this.
    TableBuilder(OvelFeatureTable* table, base::TransientArena* arena);
    TableBuilder(const TableBuilder&) = delete;
    TableBuilder& operator=(const TableBuilder&) = delete;

    // Adds one piece of text: the start of a new run under the key formed from `element` and
    // `attribute` (left out when empty), or the continuation of the run in progress. Throws
    // std::bad_alloc; what was added before stays.
    void Add(const std::string& element, const std::string& attribute, const char* text,
             size_t length);

    // A hint: the document holds about this many bytes, which bounds what deferring collects
    // (its keys and texts are mostly the document's own bytes), so the whole document is
    // deferred and room for it is taken at once instead of growing step by step. Without memory
    // for that room, the collection grows as it goes.
    void ExpectDocument(size_t bytes) noexcept;

    base::TransientArena* arena() const { return arena_; }

    // Any tag ends the run in progress: the next piece starts a new run.
    void EndRun() { in_run_ = false; }

    // Stores every deferred run. false when memory ran out part-way, which leaves the table
    // with the entries of the runs before that point, the last maybe holding a prefix of its text.
    [[nodiscard]] bool Finish() noexcept;

  private:
    struct Run {
        size_t key_offset;  // into collected_; the text follows the key
        size_t key_length;
        size_t text_length;
    };

    void AddNow(const std::string& element, const std::string& attribute, const char* text,
                size_t length);
    // Appends to `key`'s entry, or makes it; the entry.
    OvelFeatureTable::iterator Store(const std::string& key, const char* text, size_t length);
    // Collects a new run; false, with nothing collected, when there is no memory for it.
    bool Collect(const std::string& element, const std::string& attribute, const char* text,
                 size_t length) noexcept;
    std::string_view KeyOf(size_t run) const;
    std::string_view TextOf(size_t run) const;
    void Defer(const std::string& element, const std::string& attribute, const char* text,
               size_t length);
    // Stores the deferred runs, in key order when there is memory to order them, else in document
    // order; from then on runs are stored as they arrive, the run in progress continuing in its
    // entry. false when memory ran out part-way.
    bool StoreDeferred() noexcept;
    bool StoreInKeyOrder();
    bool StoreInDocumentOrder();

    OvelFeatureTable* table_;
    bool deferring_;
    bool in_run_ = false;
    size_t deferred_limit_ = kDeferredTextLimit;

    // Storing as runs arrive: the entry of the run in progress, so that its later pieces append
    // without another lookup, and a key buffer reused across runs.
    OvelFeatureTable::iterator current_;
    std::string key_;

    // Deferring: each run's key then its text, back to back, and where each run lies.
    base::TransientArena* arena_;
    base::TransientArray<char> collected_;
    base::TransientArray<Run> runs_;
};

}  // namespace ovel::loader

#endif  // OVEL_LOADER_TABLE_BUILDER_H
