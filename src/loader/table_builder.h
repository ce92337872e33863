// Stores the runs of text that the XML reader's callbacks deliver into one feature table.
#ifndef OVEL_LOADER_TABLE_BUILDER_H
#define OVEL_LOADER_TABLE_BUILDER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "OvelNativeFeature.h"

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
// keys and texts are collected in blocks of their own, and Finish() orders them by key and
// inserts each entry once, at its final size, at the end of the table. Storing run by run costs
// a tree descent with a string comparison per level, interleaved with the parser's own work, and
// grows values piece by piece; on a typical document that was a third of the load. The ordering
// is stable, so the runs of one key join in document order and the table is the same either way.
//
// Finish() must run however the load ends (document complete, parse or read error, memory
// exhausted), so that the table holds the runs delivered before the end. Deferring never makes a
// load fail for memory where storing as runs arrive would not: when the ordering or the ordered
// build runs out, the table is emptied again and the runs are stored in document order, each
// block of the collection freed once its runs are in, so that the table grows into the memory
// the collection gave up; a load that fails even so leaves the entries of the runs before the
// failure, as storing as they arrive would.
class TableBuilder {
  public:
    explicit TableBuilder(OvelFeatureTable* table) : table_(table), deferring_(table->empty()) {}
    ~TableBuilder() { FreeCollection(); }
    TableBuilder(const TableBuilder&) = delete;
    TableBuilder& operator=(const TableBuilder&) = delete;

    // Adds one piece of text: the start of a new run under `key` ("element" or
    // "element,attribute"), or the continuation of the run in progress. Throws std::bad_alloc;
    // what was added before stays.
    void Add(std::string_view key, const char* text, size_t length) {
        if (deferring_) {
            Defer(key, text, length);
        } else {
            AddNow(key, text, length);
        }
    }

    // A hint: the document holds about this many bytes, which bounds what deferring collects
    // (its keys and texts are mostly the document's own bytes), so the whole document is
    // deferred, in blocks sized to it.
    void ExpectDocument(size_t bytes) noexcept;

    // Any tag ends the run in progress: the next piece starts a new run.
    void EndRun() { in_run_ = false; }

    // Stores every deferred run. false when memory ran out part-way, which leaves the table
    // with the entries of the runs before that point, the last maybe holding a prefix of its text.
    [[nodiscard]] bool Finish() noexcept;

  private:
    // A block of collected runs, in document order, each a RunHeader, its key, then its text,
    // unaligned (read and written with memcpy).
    struct Block {
        Block* next;
        size_t used;  // bytes of runs after this header
        size_t capacity;
        char* runs() { return reinterpret_cast<char*>(this + 1); }
    };
    struct RunHeader {
        uint32_t key_length;
        uint32_t text_length;
    };
    struct CollectedRun {
        std::string_view key;
        std::string_view text;
    };

    void AddNow(std::string_view key, const char* text, size_t length);
    // Appends to `key`'s entry, or makes it; the entry.
    OvelFeatureTable::iterator Store(const std::string& key, const char* text, size_t length);
    void Defer(std::string_view key, const char* text, size_t length);
    // Collects a new run, or continues the last one when it has the same key (nothing lies
    // between them, so their texts join as they would in the table); false, with nothing
    // collected, when there is no memory for it.
    bool Collect(std::string_view key, const char* text, size_t length) noexcept;
    // Appends to the last run collected; false, with it as it was, when there is no memory.
    bool Extend(const char* text, size_t length) noexcept;
    // Room for `bytes` more at the end of the last block: for a new run, or `for_last_run`, for
    // the run at its end, which then moves to a new block when it no longer fits (the block
    // grows in place when that run is all it holds). false when there is no memory.
    bool MakeRoom(size_t bytes, bool for_last_run) noexcept;
    static CollectedRun Read(const char* run);
    static size_t Footprint(const char* run);
    void FreeCollection() noexcept;
    // Stores the deferred runs, in key order when there is memory to order them, else in document
    // order; from then on runs are stored as they arrive, the run in progress continuing in its
    // entry. false when memory ran out part-way.
    bool StoreDeferred() noexcept;
    bool StoreInKeyOrder() noexcept;
    void StoreInDocumentOrder();

    OvelFeatureTable* table_;
    bool deferring_;
    bool in_run_ = false;
    size_t deferred_limit_ = kDeferredTextLimit;

    // Storing as runs arrive: the entry of the run in progress, so that its later pieces append
    // without another lookup, and a key buffer reused across runs.
    OvelFeatureTable::iterator current_;
    std::string key_;

    // Deferring: the blocks, the oldest first, and the link that points to the newest; the last
    // run collected; how many runs and how many bytes of keys and texts; the next block's size.
    Block* first_block_ = nullptr;
    Block** last_link_ = &first_block_;
    char* last_run_ = nullptr;
    size_t run_count_ = 0;
    size_t collected_bytes_ = 0;
    size_t block_bytes_ = size_t{64} << 10;
};

}  // namespace ovel::loader

#endif  // OVEL_LOADER_TABLE_BUILDER_H
