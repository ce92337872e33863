// A key buffer per thread, kept between queries, so that a query does not allocate once the
// buffer has grown to the keys that thread asks for.
#ifndef OVEL_STORE_THREAD_KEY_BUFFER_H
#define OVEL_STORE_THREAD_KEY_BUFFER_H

#include <string>

namespace ovel::store {

// The calling thread's key buffer; null when it cannot be had (no memory, no thread key).
std::string* ThreadKeyBuffer() noexcept;

}  // namespace ovel::store

#endif  // OVEL_STORE_THREAD_KEY_BUFFER_H
