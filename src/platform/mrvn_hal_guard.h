// Scoped lock over a POSIX mutex, for the platform layer's own static locks.
#ifndef MRVN_HAL_GUARD_H
#define MRVN_HAL_GUARD_H

#include <pthread.h>

namespace dme::platform {

class MutexGuard {
public:
    explicit MutexGuard(pthread_mutex_t &mutex) : mutex_(mutex) { pthread_mutex_lock(&mutex_); }
    ~MutexGuard() { pthread_mutex_unlock(&mutex_); }
    MutexGuard(const MutexGuard &) = delete;
    MutexGuard &operator=(const MutexGuard &) = delete;

private:
    pthread_mutex_t &mutex_;
};

} // namespace dme::platform

#endif
