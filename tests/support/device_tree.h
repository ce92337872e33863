// Test worlds: a temporary device tree under OVEL_DEVICE_ROOT, and a clean process state.
#ifndef OVEL_TESTS_SUPPORT_DEVICE_TREE_H
#define OVEL_TESTS_SUPPORT_DEVICE_TREE_H

#include <string>
#include <string_view>

namespace ovel::testing {

// A temporary directory, removed with everything in it when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // `relative` under this directory (a leading '/' is allowed).
    std::string Join(std::string_view relative) const;

    // Writes `content` to `relative`, creating the directories on the way.
    void Write(std::string_view relative, std::string_view content) const;
    // Writes the encoded form of the XML `text`.
    void WriteEncoded(std::string_view relative, std::string_view text) const;
    void MakeDirectory(std::string_view relative) const;
    void Remove(std::string_view relative) const;

  private:
    std::string path_;
};

// A device tree: a TempDir that OVEL_DEVICE_ROOT points at while the object lives.
class DeviceTree : public TempDir {
  public:
    DeviceTree();
    ~DeviceTree();
};

// The encoded form of `text` (gzip member, scrambled).
std::string Encode(std::string_view text);

// `text` deflated with zlib's `window_bits`: 15 for a zlib wrapper, -15 for raw deflate (the
// streams an encoded feature file must not hold), kGzipWindowBits for gzip.
std::string Deflate(std::string_view text, int window_bits);

// The gzip member inside the encoded file of `text`: Encode() before its scrambling.
std::string Gzip(std::string_view text);

// `bytes` scrambled as the producer scrambles an encoded file.
std::string Scrambled(std::string bytes);

// Reads a whole file; "" when it cannot be read.
std::string ReadFile(const std::string& path);

// Back to the state of a process that has just loaded the library: no store, flag clear, empty
// network ids, and the host properties seeded afresh (from OVEL_PROPERTY_FILE, usually unset).
void ResetProcessState();

// Sets a host property, failing the test when it cannot be set.
void SetProperty(const char* key, const char* value);

}  // namespace ovel::testing

#endif  // OVEL_TESTS_SUPPORT_DEVICE_TREE_H
