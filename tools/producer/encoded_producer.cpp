#include "producer/encoded_producer.h"

#include <zlib.h>

#include <climits>
#include <new>

#include "loader/encoded_container.h"
#include "loader/scramble_tables.h"

namespace ovel::loader {
namespace {

constexpr int kMemoryLevel = 8;

// Owns one deflater; deflateEnd() runs only after deflateInit2() succeeded.
class Deflater {
  public:
    explicit Deflater(int window_bits) {
        ok_ = deflateInit2(&stream_, Z_BEST_COMPRESSION, Z_DEFLATED, window_bits, kMemoryLevel,
                           Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~Deflater() {
        if (ok_) deflateEnd(&stream_);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    bool ok() const { return ok_; }
    z_stream& stream() { return stream_; }

  private:
    z_stream stream_{};
    bool ok_ = false;
};

}  // namespace

void Scramble(unsigned char* bytes, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        bytes[i] = ScrambleByte(bytes[i], static_cast<uint32_t>(i));
    }
}

bool Deflate(std::string_view text, int window_bits, std::string* out) {
    if (text.size() > UINT_MAX) return false;
    try {
        Deflater deflater(window_bits);
        if (!deflater.ok()) return false;
        z_stream& stream = deflater.stream();
        out->assign(deflateBound(&stream, static_cast<uLong>(text.size())), '\0');
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
        stream.avail_in = static_cast<uInt>(text.size());
        stream.next_out = reinterpret_cast<Bytef*>(out->data());
        stream.avail_out = static_cast<uInt>(out->size());
        if (deflate(&stream, Z_FINISH) != Z_STREAM_END) return false;
        out->resize(stream.total_out);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool EncodeFeatureText(std::string_view text, std::string* out) {
    if (!Deflate(text, kGzipWindowBits, out)) return false;
    Scramble(reinterpret_cast<unsigned char*>(out->data()), out->size());
    return true;
}

}  // namespace ovel::loader
