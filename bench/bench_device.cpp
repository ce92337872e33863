/*
 * Builds the benchmarks' input on disk and points the library at it through the environment. Setup
 * stores the temporary root first, since every write turns its device path into a host path
 * through that one shared string. Documents are generated in memory, then written one after
 * another, and the first failure stops the rest.
 */
#include "bench_device.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "OvelHostPlatform.h"
#include "feature_documents.h"
#include "producer/encoded_producer.h"

namespace ovel::bench {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMegabyte = 1024 * 1024;

// Allocated once and never freed, so the exit handler can still read it whatever the order of
// static destruction.
std::string& Root() {
    static std::string& root = *new std::string;
    return root;
}

// The error code keeps a failed removal from throwing during exit.
void RemoveRoot() {
    std::error_code ignored;
    if (!Root().empty()) fs::remove_all(Root(), ignored);
}

// A failed directory creation is not tested here; it surfaces when the file cannot be opened.
// Closing before the test makes flush errors count too.
bool WriteFile(const std::string& device_path, std::string_view content) {
    const fs::path file = HostPath(device_path);
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    if (!out) std::fprintf(stderr, "bench: cannot write %s\n", file.c_str());
    return static_cast<bool>(out);
}

}  // namespace

std::string GrowingTextFile(size_t megabytes) {
    return "/bench/growth_" + std::to_string(megabytes) + "m.xml";
}

std::string ManyElementsFile(size_t megabytes) {
    return "/bench/elements_" + std::to_string(megabytes) + "m.xml";
}

// Plain joining, so `device_path` must start with a slash.
std::string HostPath(const std::string& device_path) { return Root() + device_path; }

bool SetUpBenchDevice(const size_t* growth_megabytes, size_t growth_sizes) {
    std::string pattern = (fs::temp_directory_path() / "ovel-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("bench: mkdtemp");
        return false;
    }
    Root() = pattern;
    // Registered before anything is written, so a setup that fails later is cleaned up too.
    std::atexit(RemoveRoot);
    setenv("OVEL_DEVICE_ROOT", Root().c_str(), 1);

    const std::string document = RealisticFeatureDocument();
    std::string encoded;
    if (!loader::EncodeFeatureText(document, &encoded)) {
        std::fprintf(stderr, "bench: cannot encode the feature document\n");
        return false;
    }
    bool ok = WriteFile(kLegacyFeatureFile, document) && WriteFile(kPlainFile, document) &&
              WriteFile(kEncodedFile, encoded);
    for (size_t i = 0; ok && i < growth_sizes; ++i) {
        // For example, 4 gives 4194304 bytes for each of the two documents.
        const size_t size = growth_megabytes[i] * kMegabyte;
        ok = WriteFile(GrowingTextFile(growth_megabytes[i]), GrowingTextDocument(size)) &&
             WriteFile(ManyElementsFile(growth_megabytes[i]), ManyElementsDocument(size));
    }
    if (ok && property_set("ril.NwNmId", kNetworkNameId) != 0) {
        std::fprintf(stderr, "bench: cannot set ril.NwNmId\n");
        ok = false;
    }
    return ok;
}

}  // namespace ovel::bench
