#include "support/device_tree.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "OvelHostPlatform.h"
#include "OvelNativeFeature.h"
#include "loader/encoded_container.h"
#include "platform/host_properties.h"
#include "process/shared_store.h"
#include "producer/encoded_producer.h"

namespace ovel::testing {
namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "ovel-test-XXXXXX").string();
    // mkdtemp() replaces the six X's in place, so it needs a writable buffer, and path_ is copied
    // only afterwards.
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Tests may leave unreadable files or directories behind; make them removable first.
    for (auto it = fs::recursive_directory_iterator(path_, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // A directory gains its permissions while the iterator stands on it, before increment()
        // opens it, so the walk can enter one that was unreadable.
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(path_, ignored);
}

std::string TempDir::Join(std::string_view relative) const {
    while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
    return path_ + "/" + std::string(relative);
}

void TempDir::Write(std::string_view relative, std::string_view content) const {
    const fs::path file = Join(relative);
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) ADD_FAILURE() << "cannot write " << file;
}

void TempDir::WriteEncoded(std::string_view relative, std::string_view text) const {
    Write(relative, Encode(text));
}

void TempDir::MakeDirectory(std::string_view relative) const {
    fs::create_directories(Join(relative));
}

void TempDir::Remove(std::string_view relative) const {
    std::error_code ignored;
    fs::remove_all(Join(relative), ignored);
}

// The base has already made the directory here. The variable is process-wide, so keep one
// DeviceTree alive at a time: a second overrides the first, and either destructor unsets it.
DeviceTree::DeviceTree() { setenv("OVEL_DEVICE_ROOT", path().c_str(), 1); }

DeviceTree::~DeviceTree() { unsetenv("OVEL_DEVICE_ROOT"); }

std::string Encode(std::string_view text) {
    std::string encoded;
    if (!loader::EncodeFeatureText(text, &encoded)) ADD_FAILURE() << "encoding failed";
    return encoded;
}

std::string Deflate(std::string_view text, int window_bits) {
    std::string deflated;
    if (!loader::Deflate(text, window_bits, &deflated)) ADD_FAILURE() << "deflating failed";
    return deflated;
}

std::string Gzip(std::string_view text) { return Deflate(text, loader::kGzipWindowBits); }

std::string Scrambled(std::string bytes) {
    loader::Scramble(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
    return bytes;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void ReseedHostProperties() {
    platform::PropertyStore& properties = platform::HostPropertyStore();
    properties.Clear();
    properties.Seed();
}

void ResetProcessState() {
    delete OvelNativeFeature::_instance;
    OvelNativeFeature::_instance = nullptr;
    delete process::replaced_store;
    process::replaced_store = nullptr;
    bReloadFeature = false;
    // With no property set, the refreshes publish "" for both ids, as a fresh process has them.
    platform::PropertyStore& properties = platform::HostPropertyStore();
    properties.Clear();
    getNwNmID();
    getNwNmID2();
    properties.Seed();
}

void SetProperty(const char* key, const char* value) {
    // A failed ASSERT returns from this helper only; the calling test carries on.
    ASSERT_EQ(property_set(key, value), 0) << key << "=" << value;
}

}  // namespace ovel::testing
