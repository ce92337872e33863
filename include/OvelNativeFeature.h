/*
 * libovelnativefeature: how is a named customization feature set on this device?
 *
 * On first use the library finds the device's feature files (chosen by configuration marker
 * files and system properties), loads them into two feature tables, one per SIM slot, and
 * answers typed queries by feature tag. An entry written for the mobile network the device
 * currently reports ("tag,<network name id>") wins over the plain entry ("tag").
 *
 * Threads: the library starts no threads and writes no log; all work runs on the caller's
 * thread. The rules for a process with many threads (docs/fork-safety.md says how they hold):
 *  - Every function here may be called from any thread at any moment, also while another thread
 *    or process triggers the one-time rebuild and while the network name id properties change.
 *    A table a caller loads into itself (_loadFeature()) and a store it makes and deletes itself
 *    are the caller's to guard, as any object of its own.
 *    A query answers from the store before the rebuild or after it, with an id before a change
 *    or after it; never from a store half built, never with an id half rewritten.
 *  - No query waits for another thread: while one thread publishes an id or rebuilds the store,
 *    the others answer from the id and the store as they were. Only a call that needs the first
 *    store while it is being built waits for it. The C functions answer with the ids they have
 *    just read.
 *  - Text returned by getString() and OvelNativeFeature_getString() stays valid for the life of
 *    the process: the store the rebuild replaces is kept, not destroyed. So is a store pointer
 *    from getInstance(), though only the latest one answers from the files as they are now.
 *  - fork(): a child made at any moment, by any number of threads at once or by a signal
 *    handler, can query. The library holds no lock across a fork, so it never makes a fork wait,
 *    and on Linux 4.14 and later it registers no fork handler. What another thread of the parent
 *    had under way is redone in the child. A fork in the middle of reading a feature file harms
 *    neither side: the library reads its files at offsets of its own, never the shared one.
 *  - _Fork() and clone() without CLONE_VM run no fork handlers, and the C library resets none of
 *    its own locks then (its allocator's among them), so such a child may query only once its
 *    parent built the store and the thread that forks made a query with tags as long before:
 *    its queries then allocate nothing. A query that builds or rebuilds the store allocates.
 *  - Where the kernel cannot wipe a page in a child (before Linux 4.14, or under an emulator that
 *    ignores madvise()), children are told from their parent by process id: a child of _Fork()
 *    or clone() that keeps its parent's process id (bionic caches it) is taken for its parent.
 *  - vfork(), posix_spawn() and clone() with CLONE_VM: the child shares its parent's memory (until
 *    it calls exec), so it must not call the library. Feature files are opened close-on-exec.
 *  - A thread cancelled (pthread_cancel) during a call is cancelled once the call is done: the
 *    calls that read feature files (getInstance(), the C functions, the constructor,
 *    _loadFeatureFile(), _loadFeature(), _loadFeatureM()) turn cancellation off while they run.
 *    getUnzipData() and isXmlEncoded() read a stream of the caller's and are not covered: a caller
 *    that cancels threads turns cancellation off around them.
 *  - dlclose() leaves the library loaded (it is linked with -z nodelete).
 *  - Not from signal handlers: nothing here is async-signal-safe.
 *  - bReloadFeature, sNwNmID and sNwNmID2 are the library's to write; a caller only reads them,
 *    and a copy it makes while the library rewrites an id may be torn. What a caller writes into
 *    sNwNmID or sNwNmID2 getInstance() puts back as the property is: the next call, unless
 *    another thread is publishing the ids at that moment (then a later one). The queries read
 *    the ids from a copy of the library's own.
 *
 * No function lets an exception escape.
 */
#ifndef OVEL_NATIVE_FEATURE_H
#define OVEL_NATIVE_FEATURE_H

#if defined(__GNUC__)
#define OVEL_EXPORT __attribute__((visibility("default")))
#else
#define OVEL_EXPORT
#endif

/* The version of this header. OvelNativeFeatureVersion() gives the library's, which may be newer:
 * releases with the same major version keep the interface and the ABI (see CHANGELOG.md). */
#define OVEL_NATIVE_FEATURE_MAJOR_VERSION 1
#define OVEL_NATIVE_FEATURE_MINOR_VERSION 1
#define OVEL_NATIVE_FEATURE_MICRO_VERSION 0
#define OVEL_NATIVE_FEATURE_VERSION "1.1.0"

/* Size of a system property value buffer and of each network name id, terminator included. */
#define OVEL_PROPERTY_VALUE_MAX 92
/* Size of the text buffer getUnzipData() fills: the decoded text and its terminator. */
#define OVEL_DECODED_TEXT_SIZE 204800

#ifdef __cplusplus
extern "C" {
#endif

/* The library's version as "MAJOR.MINOR.MICRO", for example "1.0.0": static text. */
OVEL_EXPORT const char* OvelNativeFeatureVersion(void);

/*
 * The C entry points. Each first calls OvelNativeFeature::getInstance(), which refreshes the
 * network name ids and may build or rebuild the store, then asks the slot-1 table; the ForSlot
 * forms ask the table that slot selects, as the members with a slot do. A null tag gives the same
 * result as a tag that is not found.
 */

/* 1 when the feature's value is "true" or "TRUE", else 0. 0 when no store can be had. */
OVEL_EXPORT int OvelNativeFeature_getEnableStatus(const char* tag);

/* 1 when the value is "true" or "TRUE"; otherwise 1 when def is nonzero, 0 when it is 0.
 * Without a store: def itself, unchanged. */
OVEL_EXPORT int OvelNativeFeature_getEnableStatusWithDefault(const char* tag, int def);

/* The value converted as atoi() converts it (an empty or non-numeric value gives 0); -1 when
 * the feature is absent or no store can be had. */
OVEL_EXPORT int OvelNativeFeature_getInteger(const char* tag);

/* As OvelNativeFeature_getInteger(), with def in place of -1. */
OVEL_EXPORT int OvelNativeFeature_getIntegerWithDefault(const char* tag, int def);

/* The feature's value, or "" (a static empty text, never null) when it is absent. Null only when
 * no store can be had. The library owns the text: do not change or free it. It stays valid for
 * the life of the process, also across the one-time rebuild. */
OVEL_EXPORT char* OvelNativeFeature_getString(const char* tag);

/* As OvelNativeFeature_getString(), with def returned itself, never read, when the feature is
 * absent or no store can be had. */
OVEL_EXPORT char* OvelNativeFeature_getStringWithDefault(const char* tag, char* def);

/*
 * The same six with a slot first (since 1.1), answering as the members with a slot do: slot 1,
 * the second SIM, asks the slot-2 table with sNwNmID2 when "/odm/omc/SW_Configuration.xml" or
 * "/product/omc/SW_Configuration.xml" exists (tested at every call), and then never the slot-1
 * table; every other slot gives the answer of the form without a slot. Results otherwise as
 * above.
 */
OVEL_EXPORT int OvelNativeFeature_getEnableStatusForSlot(int slot, const char* tag);
OVEL_EXPORT int OvelNativeFeature_getEnableStatusForSlotWithDefault(int slot, const char* tag,
                                                                    int def);
OVEL_EXPORT int OvelNativeFeature_getIntegerForSlot(int slot, const char* tag);
OVEL_EXPORT int OvelNativeFeature_getIntegerForSlotWithDefault(int slot, const char* tag, int def);
OVEL_EXPORT char* OvelNativeFeature_getStringForSlot(int slot, const char* tag);
OVEL_EXPORT char* OvelNativeFeature_getStringForSlotWithDefault(int slot, const char* tag,
                                                                char* def);

#ifdef __cplusplus
}  // extern "C"

#include <cstdio>
#include <map>
#include <string>

// The members below take and give C++ standard-library types (OvelFeatureTable, std::string), so
// a C++ caller must be built with the same C++ standard library, and the same ABI of it, as the
// library was. The C entry points above have no such need.

// A feature table: feature key -> feature value, byte strings ordered byte by byte.
typedef std::map<std::string, std::string> OvelFeatureTable;

// The process-wide, read-only store of the features of the device. All members are public because
// callers already use them; only getInstance() and the twelve queries are meant for everyday use.
class OVEL_EXPORT OvelNativeFeature {
  public:
    // Builds a store for the caller alone: empty tables, then _loadFeatureFile(). It loads the
    // same feature files as the shared store and has nothing to do with _instance.
    OvelNativeFeature();
    // Releases the slot-2 table, then the slot-1 table. Leaves _instance, bReloadFeature and
    // the network name ids alone.
    ~OvelNativeFeature();

    // The shared store. Every call re-reads "ril.NwNmId" into sNwNmID and "ril.NwNmId2" into
    // sNwNmID2. The first call builds the store. The first call that sees "mdc.set_partnerid"
    // equal to "done" after the store was built replaces it (the old one is kept) by a new one
    // built from the feature files as they are then; that happens once per process. So fetch the
    // pointer before each use: a kept pointer stays valid but goes on answering from the files as
    // they were. Returns null only when memory for the first store cannot be had.
    static OvelNativeFeature* getInstance();
    static OvelNativeFeature* _instance;

    // Finds the feature files of the device and loads them into the two tables (run by the
    // constructor). Empties the slot-1 table itself; expects an empty slot-2 table.
    void _loadFeatureFile();
    // Adds the entries of one feature file (plain XML, or encoded) to *table. Opens primaryPath,
    // or fallbackPath when primaryPath is null or cannot be opened; either may be null. Device
    // paths. Returns 0 when a file was opened and its whole document parsed, else -1. Entries
    // stored before a failure stay in the table.
    int _loadFeature(char* primaryPath, char* fallbackPath, OvelFeatureTable* table);
    // _loadFeature(path, nullptr, table).
    int _loadFeatureM(char* path, OvelFeatureTable* table);

    // Queries. Each looks up "tag,<network name id>" first, and the tag itself only when that
    // key is absent. Forms without a slot ask the slot-1 table with sNwNmID. Forms with a slot
    // ask the slot-2 table with sNwNmID2 when slot is exactly 1 and "/odm/omc/SW_Configuration.xml"
    // or "/product/omc/SW_Configuration.xml" exists (tested at every call), and never fall back
    // to the slot-1 table then; any other slot gives the answer of the form without a slot.
    // A null tag gives the fallback or the default.

    // true when the value is exactly "true" or "TRUE" (so "True" or "true " is not); otherwise
    // false, or def: the default enters as a logical OR.
    bool getEnableStatus(const char* tag);
    bool getEnableStatus(const char* tag, bool def);
    bool getEnableStatus(int slot, const char* tag);
    bool getEnableStatus(int slot, const char* tag, bool def);

    // The stored value itself, or "" (static, never null) / def (returned unchanged, never read)
    // when the feature is absent. The store owns the text: do not change or free it. It lives as
    // long as the store, so for the life of the process for a store from getInstance().
    char* getString(const char* tag);
    char* getString(const char* tag, char* def);
    char* getString(int slot, const char* tag);
    char* getString(int slot, const char* tag, char* def);

    // The value converted as atoi() converts it (an empty or non-numeric value gives 0, not the
    // fallback), or -1 / def when the feature is absent.
    int getInteger(const char* tag);
    int getInteger(const char* tag, int def);
    int getInteger(int slot, const char* tag);
    int getInteger(int slot, const char* tag, int def);

    OvelFeatureTable slot1Table;  // SIM slot 1, and every query not sent to slot 2
    OvelFeatureTable slot2Table;  // SIM slot 2
};

// Network name ids, NUL-terminated, "" when the property is unset. Refreshed from their
// properties by every getInstance(), getNwNmID() and getNwNmID2() call.
OVEL_EXPORT extern char sNwNmID[OVEL_PROPERTY_VALUE_MAX];   // "ril.NwNmId": slot 1
OVEL_EXPORT extern char sNwNmID2[OVEL_PROPERTY_VALUE_MAX];  // "ril.NwNmId2": slot 2
// Set once the one-time rebuild is done (or not needed); never cleared.
OVEL_EXPORT extern bool bReloadFeature;

// Re-read "ril.NwNmId" into sNwNmID (or "ril.NwNmId2" into sNwNmID2); returns its length.
OVEL_EXPORT int getNwNmID();
OVEL_EXPORT int getNwNmID2();

// true when "/odm/omc/SW_Configuration.xml" or "/product/omc/SW_Configuration.xml" exists.
OVEL_EXPORT bool isUseOdmProduct();

// Encoded feature files: gzip-compressed XML, then scrambled byte by byte.

// Reads the whole of `file` (borrowed: the caller opened it and closes it), from its first byte
// whatever its position, and writes the XML text it encodes followed by a zero byte into `text`,
// which must hold OVEL_DECODED_TEXT_SIZE bytes. Returns 1 on success, 0 when the file is not a
// valid encoded feature file or its text does not fit; `text` is then unspecified. Writes nothing
// past OVEL_DECODED_TEXT_SIZE bytes. Leaves the stream past the bytes it read (at its end, unless
// a read failed), or at its start when the size of the file cannot be told or no memory can be had.
OVEL_EXPORT int getUnzipData(FILE* file, char* text);
// Unscrambles buf[0..len) in place; the position index starts at 0. len < 1 does nothing.
OVEL_EXPORT void decode(char* buf, int len);
// Inflates the gzip stream in[0..inLen) into out, whose capacity is *outLen on entry. Returns the
// produced length and stores it in *outLen, or returns -1 (leaving *outLen unchanged, out
// partly written) when the stream is not one whole gzip member or its payload exceeds the
// capacity. Writes no terminator.
OVEL_EXPORT int uncompressGz(unsigned char const* in, int inLen, unsigned char* out, int* outLen);
// true when the first line of `file` (borrowed, not null; at most 15 bytes) does not contain
// "<?xml". Leaves the stream at its start.
OVEL_EXPORT bool isXmlEncoded(FILE* file);

#endif /* __cplusplus */

#endif /* OVEL_NATIVE_FEATURE_H */
