// Keeps the calling thread from being cancelled for a scope. A thread cancelled at a cancellation
// point (open, read, fopen...) inside the library would be unwound through frames that cannot be
// unwound (noexcept ones end the process) and would leave its locks and half-built state behind.
// Cancellation requested meanwhile takes effect at the caller's next cancellation point.
#ifndef OVEL_BASE_NO_CANCELLATION_H
#define OVEL_BASE_NO_CANCELLATION_H

#include <pthread.h>

namespace ovel::base {

#if defined(__BIONIC__)
// bionic has no thread cancellation. The constructor is the user's own, as the other branch's
// is, so that a scope's guard is not taken for an unused variable.
class NoCancellation {
  public:
    NoCancellation() {}
    NoCancellation(const NoCancellation&) = delete;
    NoCancellation& operator=(const NoCancellation&) = delete;
};
#else
class NoCancellation {
  public:
    NoCancellation() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &before_); }
    ~NoCancellation() { pthread_setcancelstate(before_, nullptr); }
    NoCancellation(const NoCancellation&) = delete;
    NoCancellation& operator=(const NoCancellation&) = delete;

  private:
    int before_ = PTHREAD_CANCEL_ENABLE;
};
#endif

}  // namespace ovel::base

#endif  // OVEL_BASE_NO_CANCELLATION_H
