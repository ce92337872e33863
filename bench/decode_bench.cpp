// Unscrambling: decode() against copying the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "OvelNativeFeature.h"

namespace ovel::bench {
namespace {

// The size of the decoded-text buffer, and about that of an encoded feature file.
constexpr int kBytes = 200 * 1024;

std::vector<char> Bytes() {
    std::vector<char> bytes(kBytes);
    // Multiplying by an odd number makes the low byte run through all 256 values before repeating:
    // 7, 138, 13 and so on.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + 7);
    return bytes;
}

void UnscrambleLibrary(benchmark::State& state) {
    std::vector<char> bytes = Bytes();
    for (auto _ : state) {
        // The buffer is not refilled between passes, so no copying enters this time.
        decode(bytes.data(), kBytes);
        benchmark::DoNotOptimize(bytes.data());
        benchmark::ClobberMemory();
    }
    // Widened before multiplying: at 204800 bytes a pass, a 32-bit product would overflow after
    // 10485 passes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}

void UnscrambleBaseline(benchmark::State& state) {
    const std::vector<char> source = Bytes();
    std::vector<char> target(kBytes);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), kBytes);
        // Together with ClobberMemory this makes the copied bytes count as used; otherwise the
        // compiler could drop the memcpy.
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}

}  // namespace

BENCHMARK(UnscrambleLibrary)->Name("unscramble/library")->Unit(benchmark::kMicrosecond);
BENCHMARK(UnscrambleBaseline)->Name("unscramble/baseline")->Unit(benchmark::kMicrosecond);

}  // namespace ovel::bench
