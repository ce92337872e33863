// The speed benchmarks. Each row of bench/run pairs a library benchmark with its baseline from
// the same run of this program.
#include <benchmark/benchmark.h>

#include "bench_device.h"

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const size_t growth_megabytes[] = {1, 4};
    if (!ovel::bench::SetUpBenchDevice(growth_megabytes, 2)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
