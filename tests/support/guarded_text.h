// A decoded-text buffer with a canary after its 204800 bytes, to show that nothing is written
// past it.
#ifndef OVEL_TESTS_SUPPORT_GUARDED_TEXT_H
#define OVEL_TESTS_SUPPORT_GUARDED_TEXT_H

#include <cstddef>
#include <vector>

#include "loader/encoded_container.h"

namespace ovel::testing {

class GuardedText {
  public:
    static constexpr size_t kGuard = 4096;
    static constexpr char kCanary = '\x5a';

    GuardedText() : bytes_(loader::kDecodedTextSize + kGuard, kCanary) {}
    char* data() { return bytes_.data(); }
    char operator[](size_t i) const { return bytes_[i]; }
    bool GuardIntact() const {
        for (size_t i = loader::kDecodedTextSize; i < bytes_.size(); ++i) {
            if (bytes_[i] != kCanary) return false;
        }
        return true;
    }

  private:
    std::vector<char> bytes_;
};

}  // namespace ovel::testing

#endif  // OVEL_TESTS_SUPPORT_GUARDED_TEXT_H
