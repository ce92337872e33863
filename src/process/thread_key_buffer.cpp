#include "process/thread_key_buffer.h"

#include <pthread.h>

#include <new>

#include "base/thread_slot.h"

namespace ovel::process {
namespace {

// A thread_local std::string would not do: the main thread's copy is destroyed before static
// destructors and atexit handlers run, which may still query, and registering its destructor
// allocates, which glibc treats as fatal when memory is short. A pthread key's destructor runs
// only when a thread other than the main one ends.
//
// That destructor is this library's code, run at the exit of any thread that ever queried, so the
// library must stay mapped until then: it is linked with -z nodelete, and dlclose() leaves it
// loaded. That also keeps its one key for the life of the process, however often the library is
// opened and closed.
void DeleteKeyBuffer(void* buffer) { delete static_cast<std::string*>(buffer); }

base::ThreadSlot key_buffer_slot(DeleteKeyBuffer);

}  // namespace

std::string* ThreadKeyBuffer() noexcept {
    pthread_key_t key;
    if (!key_buffer_slot.Get(&key)) return nullptr;
    auto* buffer = static_cast<std::string*>(pthread_getspecific(key));
    if (buffer != nullptr) return buffer;
    buffer = new (std::nothrow) std::string;
    if (buffer != nullptr && pthread_setspecific(key, buffer) != 0) {
        delete buffer;
        buffer = nullptr;
    }
    return buffer;
}

}  // namespace ovel::process
