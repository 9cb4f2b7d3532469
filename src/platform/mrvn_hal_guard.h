// Scoped guards over platform resources: a mutex held for a scope, a file
// closed at scope end.  Every RAII lock and file closer of the engine is
// one of these.
#ifndef MRVN_HAL_GUARD_H
#define MRVN_HAL_GUARD_H

#include <stdio.h>

#include "dme/engine/mrvn_hal_file.h"
#include "dme/engine/mrvn_hal_thread.h"

namespace dme::platform {

// Holds `mutex` from construction to scope end.  A null mutex is not
// locked: a caller whose object may run without a lock (a tree map made
// without one) passes null instead of branching around the guard.
class MutexGuard {
public:
    explicit MutexGuard(mrvn_Mutex *mutex) : mutex_(mutex)
    {
        if (mutex_ != nullptr)
            (void)mrvn_HALMutexLock(mutex_);
    }
    ~MutexGuard()
    {
        if (mutex_ != nullptr)
            (void)mrvn_HALMutexUnlock(mutex_);
    }
    MutexGuard(const MutexGuard &) = delete;
    MutexGuard &operator=(const MutexGuard &) = delete;

private:
    mrvn_Mutex *mutex_;
};

// Closes a file (null: none) at scope end.
class FileCloser {
public:
    explicit FileCloser(FILE *file) : file_(file) {}
    ~FileCloser()
    {
        if (file_ != nullptr)
            (void)mrvn_HALFileClose(file_);
    }
    FileCloser(const FileCloser &) = delete;
    FileCloser &operator=(const FileCloser &) = delete;
    FILE *get() const { return file_; }

private:
    FILE *file_;
};

} // namespace dme::platform

#endif
