// Loading: the reader against the bare work a load cannot avoid (reading the file, expat's own
// parse, and for an encoded file the unscrambling and the inflate).
#include <benchmark/benchmark.h>
#include <expat.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "OvelNativeFeature.h"
#include "bench_device.h"
#include "loader/encoded_container.h"
#include "loader/owners.h"
#include "loader/xml_reader.h"

namespace ovel::bench {
namespace {

void XMLCALL NoStart(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL NoEnd(void*, const XML_Char*) {}
void XMLCALL NoText(void*, const XML_Char*, int) {}

using loader::ScopedParser;

// An expat parser with handlers that do nothing: what any reader of the format pays.
ScopedParser BareParser() {
    ScopedParser parser(XML_ParserCreate(nullptr));
    XML_SetElementHandler(parser.get(), NoStart, NoEnd);
    XML_SetCharacterDataHandler(parser.get(), NoText);
    return parser;
}

// Destroys a table a timed iteration filled, outside the time, wholly. glibc puts the small
// chunks a destroyed table frees (up to 128 bytes on 64-bit, once their size's thread cache is
// full: its nodes and most of its strings) in its fast bins, and merges them later: at the next
// request too large for the small bins (1 KiB on 64-bit), which comes inside the next timed load
// (its first large buffer). That is a cost of the destruction, not of the load, and the bare
// baselines never pay it: what they free leaves nothing in the fast bins. Such a request here
// merges them before the clock runs again; 0.02-0.03 of the load rows' ratio was this.
void DestroyTable(OvelFeatureTable& table) {
    table.clear();
    void* merge = std::malloc(2048);
    benchmark::DoNotOptimize(merge);
    std::free(merge);
}

// Loads the device path `path` through _loadFeature into a table that holds `start` (empty:
// the first file of a load order) at each iteration. Filling the table beforehand and destroying
// it afterwards are not part of a load and are left out of the time. Each load after the first
// reuses the heap those before it freed, as the loads of one store build do, and a caller's own
// loads in a process that has loaded before (the library gives the allocator's free pages back
// after a store build only): the rows of a store build's load and of a caller's are one load.
void LoadThroughLibrary(benchmark::State& state, const std::string& path,
                        const OvelFeatureTable& start = {}) {
    OvelNativeFeature* store = OvelNativeFeature::getInstance();
    std::string primary = path;
    for (auto _ : state) {
        OvelFeatureTable table;
        if (!start.empty()) {
            state.PauseTiming();
            table = start;
            state.ResumeTiming();
        }
        const int result = store->_loadFeature(primary.data(), nullptr, &table);
        if (result != 0) {
            state.SkipWithError("_loadFeature failed");
            break;
        }
        benchmark::DoNotOptimize(table);
        state.PauseTiming();
        DestroyTable(table);
        state.ResumeTiming();
    }
}

// fopen, 1024-byte freads, one bare parse: the plain reader's unavoidable work.
bool BareLoadPlain(const char* host_path) {
    FILE* file = std::fopen(host_path, "r");
    if (file == nullptr) return false;
    ScopedParser parser = BareParser();
    bool ok = true;
    char chunk[1024];
    for (;;) {
        const size_t got = std::fread(chunk, 1, sizeof(chunk), file);
        const bool last = got < sizeof(chunk);
        if (XML_Parse(parser.get(), chunk, static_cast<int>(got), last) != XML_STATUS_OK) {
            ok = false;
            break;
        }
        if (last) break;
    }
    std::fclose(file);
    return ok;
}

void LoadPlainLibrary(benchmark::State& state) { LoadThroughLibrary(state, kPlainFile); }

void LoadPlainAlone(benchmark::State& state) { LoadThroughLibrary(state, kPlainFile); }

// The second file of a load order: the table already holds entries, a few of them under the
// document's own keys, so the reader stores each run as it comes instead of deferring.
void LoadPlainIntoFilledTable(benchmark::State& state) {
    OvelFeatureTable start;
    size_t i = 0;
    for (const auto& entry : OvelNativeFeature::getInstance()->slot1Table) {
        if (i++ % 40 == 0) start.insert(entry);
    }
    LoadThroughLibrary(state, kPlainFile, start);
    state.counters["entries_before"] = static_cast<double>(start.size());
}

// The parser's floor: the whole file read into expat's buffer and parsed by one final call, with
// handlers that do nothing. expat keeps no line counts for the bytes of a final call, so this is
// the least any reader of the format pays.
bool BareLoadWhole(const char* host_path) {
    FILE* file = std::fopen(host_path, "r");
    if (file == nullptr) return false;
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    std::rewind(file);
    ScopedParser parser = BareParser();
    void* buffer = XML_GetBuffer(parser.get(), static_cast<int>(size));
    const size_t got =
        buffer != nullptr ? std::fread(buffer, 1, static_cast<size_t>(size), file) : 0;
    std::fclose(file);
    return buffer != nullptr &&
           XML_ParseBuffer(parser.get(), static_cast<int>(got), XML_TRUE) == XML_STATUS_OK;
}

void LoadPlainWholeBaseline(benchmark::State& state) {
    const std::string path = HostPath(kPlainFile);
    for (auto _ : state) {
        if (!BareLoadWhole(path.c_str())) {
            state.SkipWithError("bare parse failed");
            break;
        }
    }
}

void LoadPlainBaseline(benchmark::State& state) {
    const std::string path = HostPath(kPlainFile);
    for (auto _ : state) {
        if (!BareLoadPlain(path.c_str())) {
            state.SkipWithError("bare parse failed");
            break;
        }
    }
}

// What bounds load_plain, measured in two pieces. The document's entries, keyed and joined as
// the reader keys and joins its runs of text, are formed and put in key order beforehand;
// table_floor inserts them into a fresh table, each at the end and at its final size: a node and
// the strings' allocations per entry and nothing else, the least that filling this table type
// costs. parse_then_fill does the parser's floor and then that fill: everything a reader must
// do, with none of it interleaved and no ordering paid for.
struct TextRun {
    std::string key;
    std::string text;
};

std::vector<TextRun> RecordRuns(const std::string& host_path) {
    struct Recorder {
        std::string element, attribute;
        bool in_run = false;
        std::vector<TextRun> runs;
    } recorder;
    ScopedParser parser(XML_ParserCreate(nullptr));
    XML_SetUserData(parser.get(), &recorder);
    XML_SetElementHandler(
        parser.get(),
        [](void* data, const XML_Char* name, const XML_Char** attributes) {
            auto* r = static_cast<Recorder*>(data);
            r->in_run = false;
            r->element = name;
            if (attributes[0] != nullptr) {
                while (attributes[2] != nullptr) attributes += 2;
                r->attribute = attributes[1];
            }
        },
        [](void* data, const XML_Char*) {
            auto* r = static_cast<Recorder*>(data);
            r->in_run = false;
            r->element.clear();
            r->attribute.clear();
        });
    XML_SetCharacterDataHandler(parser.get(), [](void* data, const XML_Char* text, int length) {
        auto* r = static_cast<Recorder*>(data);
        if (r->element.empty()) return;
        if (!r->in_run) {
            r->runs.push_back({r->element, {}});
            if (!r->attribute.empty()) r->runs.back().key += "," + r->attribute;
            r->in_run = true;
        }
        r->runs.back().text.append(text, static_cast<size_t>(length));
    });
    FILE* file = std::fopen(host_path.c_str(), "r");
    if (file == nullptr) return {};
    char chunk[1024];
    size_t got = 0;
    do {
        got = std::fread(chunk, 1, sizeof(chunk), file);
        XML_Parse(parser.get(), chunk, static_cast<int>(got), got < sizeof(chunk));
    } while (got == sizeof(chunk));
    std::fclose(file);
    return recorder.runs;
}

// The entries that `runs` make, in key order.
std::vector<TextRun> EntriesOf(const std::vector<TextRun>& runs) {
    OvelFeatureTable merged;
    for (const TextRun& run : runs) merged[run.key] += run.text;
    std::vector<TextRun> entries;
    for (auto& [key, text] : merged) entries.push_back({key, text});
    return entries;
}

void FillTable(const std::vector<TextRun>& entries, OvelFeatureTable* table) {
    for (const TextRun& entry : entries) table->emplace_hint(table->end(), entry.key, entry.text);
}

void LoadPlainTableFloor(benchmark::State& state) {
    const std::vector<TextRun> runs = RecordRuns(HostPath(kPlainFile));
    const std::vector<TextRun> entries = EntriesOf(runs);
    for (auto _ : state) {
        OvelFeatureTable table;
        FillTable(entries, &table);
        benchmark::DoNotOptimize(table);
        state.PauseTiming();
        DestroyTable(table);
        state.ResumeTiming();
    }
    state.counters["runs"] = static_cast<double>(runs.size());
}

void LoadPlainParseThenFill(benchmark::State& state) {
    const std::string path = HostPath(kPlainFile);
    const std::vector<TextRun> entries = EntriesOf(RecordRuns(path));
    for (auto _ : state) {
        if (!BareLoadWhole(path.c_str())) {
            state.SkipWithError("bare parse failed");
            break;
        }
        OvelFeatureTable table;
        FillTable(entries, &table);
        benchmark::DoNotOptimize(table);
        state.PauseTiming();
        DestroyTable(table);
        state.ResumeTiming();
    }
}

void LoadEncodedLibrary(benchmark::State& state) { LoadThroughLibrary(state, kEncodedFile); }

void LoadEncodedAlone(benchmark::State& state) { LoadThroughLibrary(state, kEncodedFile); }

// Reads the whole file, unscrambles it, inflates it in one call into a text buffer and parses
// that once: the encoded reader's unavoidable work. The text buffer is the caller's here, so
// the baseline does not even pay for taking it from the heap.
void LoadEncodedBaseline(benchmark::State& state) {
    const std::string path = HostPath(kEncodedFile);
    std::vector<unsigned char> text(loader::kDecodedTextSize);
    for (auto _ : state) {
        FILE* file = std::fopen(path.c_str(), "r");
        if (file == nullptr) {
            state.SkipWithError("cannot open the encoded file");
            break;
        }
        std::fseek(file, 0, SEEK_END);
        const long size = std::ftell(file);
        std::rewind(file);
        auto* work = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(size)));
        const size_t got = std::fread(work, 1, static_cast<size_t>(size), file);
        std::fclose(file);
        loader::Unscramble(work, got);

        z_stream stream{};
        inflateInit2(&stream, loader::kGzipWindowBits);
        stream.next_in = work;
        stream.avail_in = static_cast<uInt>(got);
        stream.next_out = text.data();
        stream.avail_out = static_cast<uInt>(text.size());
        const int inflated = inflate(&stream, Z_FINISH);
        const size_t length = stream.total_out;
        inflateEnd(&stream);
        std::free(work);

        ScopedParser parser = BareParser();
        if (inflated != Z_STREAM_END ||
            XML_Parse(parser.get(), reinterpret_cast<const char*>(text.data()),
                      static_cast<int>(length), XML_TRUE) != XML_STATUS_OK) {
            state.SkipWithError("bare decode failed");
            break;
        }
    }
}

// Per-byte figures: the time of one load divided by the file's size gives ns per byte.
void SetFileBytes(benchmark::State& state, const std::string& device_path) {
    FILE* file = std::fopen(HostPath(device_path).c_str(), "r");
    long size = 0;
    if (file != nullptr) {
        std::fseek(file, 0, SEEK_END);
        size = std::ftell(file);
        std::fclose(file);
    }
    state.counters["file_bytes"] = static_cast<double>(size);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

// One element whose text arrives in pieces, appended to one value.
void AppendGrowthLibrary(benchmark::State& state) {
    const std::string path = GrowingTextFile(static_cast<size_t>(state.range(0)));
    LoadThroughLibrary(state, path);
    SetFileBytes(state, path);
}

// A file of the same size made of many small elements, each its own entry.
void AppendGrowthBaseline(benchmark::State& state) {
    const std::string path = ManyElementsFile(static_cast<size_t>(state.range(0)));
    LoadThroughLibrary(state, path);
    SetFileBytes(state, path);
}

// Bare expat over the many-small-elements files, in 1024-byte reads: how expat's own time per
// byte grows with the document, against which the library's growth (append_growth/baseline) is
// read.
void ExpatGrowth(benchmark::State& state) {
    const std::string path = ManyElementsFile(static_cast<size_t>(state.range(0)));
    const std::string host_path = HostPath(path);
    for (auto _ : state) {
        if (!BareLoadPlain(host_path.c_str())) {
            state.SkipWithError("bare parse failed");
            break;
        }
    }
    SetFileBytes(state, path);
}

// One attribute value of `megabytes` MiB: a single token, which the parser must see whole before
// it can go on, read from memory through fmemopen; the cost of the chunked reading must stay
// linear in the token's length.
void LongTokenLibrary(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0)) << 20;
    const std::string document =
        "<?xml version=\"1.0\"?>\n<K n=\"1\" v=\"" + std::string(size, 'v') + "\">t</K>";
    for (auto _ : state) {
        OvelFeatureTable table;
        FILE* stream = fmemopen(const_cast<char*>(document.data()), document.size(), "r");
        if (stream == nullptr) {
            state.SkipWithError("fmemopen failed");
            break;
        }
        const loader::ReadResult result = loader::ReadFeatureStream(stream, &table);
        std::fclose(stream);
        if (!result.ok() || table.size() != 1) {
            state.SkipWithError("the long token did not load");
            break;
        }
        benchmark::DoNotOptimize(table);
        state.PauseTiming();
        DestroyTable(table);
        state.ResumeTiming();
    }
    state.counters["file_bytes"] = static_cast<double>(document.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(document.size()));
}

}  // namespace

BENCHMARK(LoadPlainLibrary)->Name("load_plain/library")->Unit(benchmark::kMicrosecond);
BENCHMARK(LoadPlainAlone)->Name("load_plain/alone")->Unit(benchmark::kMicrosecond);
BENCHMARK(LoadPlainBaseline)->Name("load_plain/baseline")->Unit(benchmark::kMicrosecond);
BENCHMARK(LoadPlainIntoFilledTable)->Name("load_plain/filled_table")->Unit(benchmark::kMicrosecond);
BENCHMARK(LoadPlainWholeBaseline)->Name("load_plain/whole_baseline")->Unit(benchmark::kMicrosecond);
BENCHMARK(LoadPlainTableFloor)->Name("load_plain/table_floor")->Unit(benchmark::kMicrosecond);
BENCHMARK(LoadPlainParseThenFill)
    ->Name("load_plain/parse_then_fill")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(LoadEncodedLibrary)->Name("load_encoded/library")->Unit(benchmark::kMicrosecond);
BENCHMARK(LoadEncodedAlone)->Name("load_encoded/alone")->Unit(benchmark::kMicrosecond);
BENCHMARK(LoadEncodedBaseline)->Name("load_encoded/baseline")->Unit(benchmark::kMicrosecond);
BENCHMARK(AppendGrowthLibrary)
    ->Name("append_growth/library")
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(AppendGrowthBaseline)
    ->Name("append_growth/baseline")
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ExpatGrowth)->Name("expat_growth")->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(LongTokenLibrary)
    ->Name("long_token/library")
    ->Arg(2)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond);

}  // namespace ovel::bench
