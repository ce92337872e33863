// Queries on the store that getInstance() built from the realistic document: the member query
// against two bare map lookups, and the C query against the member query.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "OvelNativeFeature.h"
#include "bench_device.h"

namespace ovel::bench {
namespace {

// Tags asked in turn: a spread of the store's plain keys, visited out of key order so that the
// lookups do not just walk the tree's cache lines in sequence.
constexpr size_t kTagCount = 256;

struct QueryTags {
    std::vector<std::string> plain;     // "tag": present
    std::vector<std::string> override;  // "tag,<network name id>": absent
};

const QueryTags& Tags() {
    static const QueryTags& tags = *[] {
        auto* made = new QueryTags;
        std::vector<std::string> keys;
        for (const auto& entry : OvelNativeFeature::getInstance()->slot1Table) {
            if (entry.first.find(',') == std::string::npos) keys.push_back(entry.first);
        }
        for (size_t i = 0; i < kTagCount && !keys.empty(); ++i) {
            // 97 is prime to kTagCount, so the walk visits each chosen key once per round.
            const size_t pick = (i * 97 % kTagCount) * keys.size() / kTagCount;
            made->plain.push_back(keys[pick]);
            made->override.push_back(keys[pick] + "," + kNetworkNameId);
        }
        return made;
    }();
    return tags;
}

void MemberQueryLibrary(benchmark::State& state) {
    OvelNativeFeature* store = OvelNativeFeature::getInstance();
    const QueryTags& tags = Tags();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(store->getEnableStatus(tags.plain[i].c_str()));
        i = (i + 1) % kTagCount;
    }
}

void MemberQueryBaseline(benchmark::State& state) {
    OvelFeatureTable& table = OvelNativeFeature::getInstance()->slot1Table;
    const QueryTags& tags = Tags();
    size_t i = 0;
    for (auto _ : state) {
        auto it = table.find(tags.override[i]);
        if (it == table.end()) it = table.find(tags.plain[i]);
        benchmark::DoNotOptimize(it);
        i = (i + 1) % kTagCount;
    }
}

// What bounds the member query: one descent with the network key formed beforehand, the least
// any lookup of this table type pays for an answer.
void MemberQueryOneDescent(benchmark::State& state) {
    OvelFeatureTable& table = OvelNativeFeature::getInstance()->slot1Table;
    const QueryTags& tags = Tags();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(table.lower_bound(tags.override[i]));
        i = (i + 1) % kTagCount;
    }
}

void CQueryLibrary(benchmark::State& state) {
    const QueryTags& tags = Tags();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(OvelNativeFeature_getEnableStatus(tags.plain[i].c_str()));
        i = (i + 1) % kTagCount;
    }
}

// Many threads at once on the final store. Nothing is shared but reads, so per-query time should
// not grow with the thread count (on a machine with as many cores).
void CQueryThreads(benchmark::State& state) {
    const QueryTags& tags = Tags();
    size_t i = static_cast<size_t>(state.thread_index()) * 31 % kTagCount;
    for (auto _ : state) {
        benchmark::DoNotOptimize(OvelNativeFeature_getEnableStatus(tags.plain[i].c_str()));
        i = (i + 1) % kTagCount;
    }
}

}  // namespace

BENCHMARK(MemberQueryLibrary)->Name("member_query/library");
BENCHMARK(MemberQueryBaseline)->Name("member_query/baseline");
BENCHMARK(MemberQueryOneDescent)->Name("member_query/one_descent");
// Its baseline is member_query/library.
BENCHMARK(CQueryLibrary)->Name("c_query/library");
// Wall time over all threads' queries; bench/report.py turns it into the time one query takes on
// each thread, and compares 8 threads with 1.
BENCHMARK(CQueryThreads)->Name("c_query_threads")->ThreadRange(1, 8)->UseRealTime();

}  // namespace ovel::bench
