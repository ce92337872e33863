// The device the benchmarks run on: a temporary device root holding the generated feature files.
#ifndef OVEL_BENCH_BENCH_DEVICE_H
#define OVEL_BENCH_BENCH_DEVICE_H

#include <cstddef>
#include <string>

namespace ovel::bench {

// The network name id the benchmarks' device reports; no generated entry carries it, so every
// query's network override key is absent and its plain key decides.
constexpr char kNetworkNameId[] = "NET77";

// Device paths of the generated files.
constexpr char kLegacyFeatureFile[] = "/system/csc/cscfeature.xml";  // the realistic document
constexpr char kPlainFile[] = "/bench/realistic.xml";                // the same document
constexpr char kEncodedFile[] = "/bench/realistic.enc";              // ... in encoded form

// Device path of the growth document (one element of `megabytes` MiB of text), or of the
// many-small-elements document of the same size.
std::string GrowingTextFile(size_t megabytes);
std::string ManyElementsFile(size_t megabytes);

// Creates a temporary device root, points OVEL_DEVICE_ROOT at it, writes every generated file
// (growth files of each size in `growth_megabytes`) and sets "ril.NwNmId" to kNetworkNameId, so
// that getInstance() builds its store from the realistic document. Removes the root at exit.
// Returns false (after printing why) when that cannot be done.
bool SetUpBenchDevice(const size_t* growth_megabytes, size_t growth_sizes);

// The host path of a device path under the benchmark root.
std::string HostPath(const std::string& device_path);

}  // namespace ovel::bench

#endif  // OVEL_BENCH_BENCH_DEVICE_H
