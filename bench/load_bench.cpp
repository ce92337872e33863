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

// Loads the device path `path` into a fresh table per iteration through _loadFeature. The
// table's destruction is not part of a load and is left out of the time.
void LoadThroughLibrary(benchmark::State& state, const std::string& path) {
    OvelNativeFeature* store = OvelNativeFeature::getInstance();
    std::string primary = path;
    for (auto _ : state) {
        OvelFeatureTable table;
        const int result = store->_loadFeature(primary.data(), nullptr, &table);
        if (result != 0) {
            state.SkipWithError("_loadFeature failed");
            break;
        }
        benchmark::DoNotOptimize(table);
        state.PauseTiming();
        table.clear();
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

void LoadPlainBaseline(benchmark::State& state) {
    const std::string path = HostPath(kPlainFile);
    for (auto _ : state) {
        if (!BareLoadPlain(path.c_str())) {
            state.SkipWithError("bare parse failed");
            break;
        }
    }
}

// What bounds load_plain, measured in two pieces. The runs of text the document holds, keyed as
// the reader keys them, are formed beforehand; table_floor stores them into a fresh table with
// one lookup each (appending to an entry met before), the least that filling this table type
// costs. parse_then_fill does the bare parse and then that fill: everything the reader must do,
// with none of it interleaved.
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

void FillTable(const std::vector<TextRun>& runs, OvelFeatureTable* table) {
    for (const TextRun& run : runs) {
        auto it = table->lower_bound(run.key);
        if (it != table->end() && it->first == run.key) {
            it->second.append(run.text);
        } else {
            table->emplace_hint(it, run.key, run.text);
        }
    }
}

void LoadPlainTableFloor(benchmark::State& state) {
    const std::vector<TextRun> runs = RecordRuns(HostPath(kPlainFile));
    for (auto _ : state) {
        OvelFeatureTable table;
        FillTable(runs, &table);
        benchmark::DoNotOptimize(table);
        state.PauseTiming();
        table.clear();
        state.ResumeTiming();
    }
    state.counters["runs"] = static_cast<double>(runs.size());
}

void LoadPlainParseThenFill(benchmark::State& state) {
    const std::string path = HostPath(kPlainFile);
    const std::vector<TextRun> runs = RecordRuns(path);
    for (auto _ : state) {
        if (!BareLoadPlain(path.c_str())) {
            state.SkipWithError("bare parse failed");
            break;
        }
        OvelFeatureTable table;
        FillTable(runs, &table);
        benchmark::DoNotOptimize(table);
        state.PauseTiming();
        table.clear();
        state.ResumeTiming();
    }
}

void LoadEncodedLibrary(benchmark::State& state) { LoadThroughLibrary(state, kEncodedFile); }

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

}  // namespace

BENCHMARK(LoadPlainLibrary)->Name("load_plain/library")->Unit(benchmark::kMicrosecond);
BENCHMARK(LoadPlainBaseline)->Name("load_plain/baseline")->Unit(benchmark::kMicrosecond);
BENCHMARK(LoadPlainTableFloor)->Name("load_plain/table_floor")->Unit(benchmark::kMicrosecond);
BENCHMARK(LoadPlainParseThenFill)
    ->Name("load_plain/parse_then_fill")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(LoadEncodedLibrary)->Name("load_encoded/library")->Unit(benchmark::kMicrosecond);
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
    ->Unit(benchmark::kMillisecond);

}  // namespace ovel::bench
