// A key buffer per thread, kept between queries, so that a query does not allocate once the
// buffer has grown to the keys that thread asks for.
#ifndef OVEL_PROCESS_THREAD_KEY_BUFFER_H
#define OVEL_PROCESS_THREAD_KEY_BUFFER_H

#include <string>

namespace ovel::process {

// The calling thread's key buffer; null when it cannot be had (no memory, no thread key).
std::string* ThreadKeyBuffer() noexcept;

}  // namespace ovel::process

#endif  // OVEL_PROCESS_THREAD_KEY_BUFFER_H
