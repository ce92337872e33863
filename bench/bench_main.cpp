// The speed benchmarks. Each row of bench/run pairs a library benchmark with its baseline from
// the same run of this program.
#include <benchmark/benchmark.h>

#include "bench_device.h"

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // 16 MiB only for the many-element document (the linearity row); the growing text stops at 4.
    const size_t growth_megabytes[] = {1, 4, 16};
    if (!ovel::bench::SetUpBenchDevice(growth_megabytes, 3)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
