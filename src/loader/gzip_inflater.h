// Owns one zlib inflater set up for the gzip wrapper alone, as every decode of an encoded feature
// file uses it; inflateEnd() runs only after inflateInit2() succeeded.
#ifndef OVEL_LOADER_GZIP_INFLATER_H
#define OVEL_LOADER_GZIP_INFLATER_H

#include <zlib.h>

#include "loader/encoded_container.h"

namespace ovel::loader {

class GzipInflater {
  public:
    GzipInflater() { ok_ = inflateInit2(&stream_, kGzipWindowBits) == Z_OK; }
    ~GzipInflater() {
        if (ok_) inflateEnd(&stream_);
    }
    GzipInflater(const GzipInflater&) = delete;
    GzipInflater& operator=(const GzipInflater&) = delete;

    bool ok() const { return ok_; }
    z_stream& stream() { return stream_; }

  private:
    z_stream stream_{};
    bool ok_ = false;
};

}  // namespace ovel::loader

#endif  // OVEL_LOADER_GZIP_INFLATER_H
