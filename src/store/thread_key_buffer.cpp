#include "store/thread_key_buffer.h"

#include <pthread.h>

#include <new>

namespace ovel::store {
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
pthread_key_t key_buffer_slot;
bool key_buffer_slot_made = false;

void DeleteKeyBuffer(void* buffer) { delete static_cast<std::string*>(buffer); }

void MakeKeyBufferSlot() {
    key_buffer_slot_made = pthread_key_create(&key_buffer_slot, DeleteKeyBuffer) == 0;
}

}  // namespace

std::string* ThreadKeyBuffer() noexcept {
    static pthread_once_t once = PTHREAD_ONCE_INIT;
    pthread_once(&once, MakeKeyBufferSlot);
    if (!key_buffer_slot_made) return nullptr;
    auto* buffer = static_cast<std::string*>(pthread_getspecific(key_buffer_slot));
    if (buffer != nullptr) return buffer;
    buffer = new (std::nothrow) std::string;
    if (buffer != nullptr && pthread_setspecific(key_buffer_slot, buffer) != 0) {
        delete buffer;
        buffer = nullptr;
    }
    return buffer;
}

}  // namespace ovel::store
