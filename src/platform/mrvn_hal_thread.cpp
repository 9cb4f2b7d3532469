// Threads through the host, recursive mutexes, condition variables,
// semaphores and sleeping.
#include <errno.h>
#include <time.h>

#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_hal_bridge.h"
#include "dme/engine/mrvn_hal_thread.h"

extern "C" int32_t mrvn_HALThreadCreate(uint64_t *identifier, mrvn_ThreadEntry entry, void *argument)
{
    uint64_t id = mrvn_jniThreadCreate(entry, argument);
    if (identifier)
        *identifier = id;
    // The identifier is judged as a signed number, so 0 and values with the top bit set count as
    // failure. It has been stored for the caller even then, so the result must be checked first.
    return (int64_t)id >= 1 ? MRVN_OK : MRVN_ERR_FAILED;
}

extern "C" uint64_t mrvn_HALThreadSelf(void)
{
    return mrvn_jniThreadSelf();
}

extern "C" int32_t mrvn_HALThreadEqual(uint64_t a, uint64_t b)
{
    return a == b ? 1 : 0;
}

extern "C" int32_t mrvn_HALSleep(uint32_t milliseconds)
{
    // Widened to 64 bits before multiplying, as 32 bits would overflow beyond 4294967 ms. For
    // example, 1500 ms gives 1500000 microseconds, split into 1 second and 500000000 nanoseconds.
    uint64_t micros = (uint64_t)milliseconds * 1000u;
    struct timespec left;
    left.tv_sec = (time_t)(micros / 1000000u);
    left.tv_nsec = (long)(micros % 1000000u) * 1000;
    // A signal ends nanosleep early and leaves the remaining time in `left`, so the loop sleeps
    // only the rest instead of starting over.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    return MRVN_OK;
}

/* ---- Mutexes: always recursive ------------------------------------------ */

extern "C" int32_t mrvn_HALMutexInit(mrvn_Mutex *mutex)
{
    pthread_mutexattr_t attributes;
    int rc = pthread_mutexattr_init(&attributes);
    if (rc != 0)
        return rc;
    // A recursive mutex lets its owner lock it again, which a default mutex would not allow. Each
    // lock needs its own unlock before another thread can enter.
    rc = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    if (rc == 0)
        rc = pthread_mutex_init(mutex, &attributes);
    // The attributes are needed only while the mutex is initialised, so they are released on
    // success and failure alike.
    pthread_mutexattr_destroy(&attributes);
    return rc;
}

extern "C" int32_t mrvn_HALMutexDestroy(mrvn_Mutex *mutex)
{
    return pthread_mutex_destroy(mutex);
}

extern "C" int32_t mrvn_HALMutexLock(mrvn_Mutex *mutex)
{
    return pthread_mutex_lock(mutex);
}

extern "C" int32_t mrvn_HALMutexUnlock(mrvn_Mutex *mutex)
{
    return pthread_mutex_unlock(mutex);
}

/* ---- Condition variables ------------------------------------------------- */

extern "C" int32_t mrvn_HALCondVarInit(mrvn_CondVar *condition)
{
    return pthread_cond_init(condition, nullptr);
}

extern "C" int32_t mrvn_HALCondVarDestroy(mrvn_CondVar *condition)
{
    return pthread_cond_destroy(condition);
}

extern "C" int32_t mrvn_HALCondVarBroadcast(mrvn_CondVar *condition)
{
    return pthread_cond_broadcast(condition);
}

extern "C" int32_t mrvn_HALCondVarSignal(mrvn_CondVar *condition)
{
    return pthread_cond_signal(condition);
}

// The caller must hold the mutex, and only once, since the wait may not fully release a recursive
// mutex locked more often. Wakeups can come without a signal, so test the awaited condition in a
// loop.
extern "C" int32_t mrvn_HALCondVarWait(mrvn_CondVar *condition, mrvn_Mutex *mutex)
{
    return pthread_cond_wait(condition, mutex);
}

/* ---- Semaphores: process-private ---------------------------------------- */

extern "C" int32_t mrvn_HALSemaphoreInit(mrvn_Semaphore *semaphore, uint32_t value)
{
    // The 0 keeps the semaphore within this process. Semaphore calls report failure as -1 with
    // errno set, while the mutex and condition calls return the error number itself.
    return sem_init(semaphore, 0, value);
}

extern "C" int32_t mrvn_HALSemaphoreDestroy(mrvn_Semaphore *semaphore)
{
    return sem_destroy(semaphore);
}

extern "C" int32_t mrvn_HALSemaphoreWait(mrvn_Semaphore *semaphore)
{
    // A signal handler can end the wait with -1 and errno EINTR without taking a count, so only a
    // result of 0 means the semaphore was acquired.
    return sem_wait(semaphore);
}

extern "C" int32_t mrvn_HALSemaphorePost(mrvn_Semaphore *semaphore)
{
    return sem_post(semaphore);
}

extern "C" int32_t mrvn_HALSemaphoreGetValue(mrvn_Semaphore *semaphore, int *value)
{
    // The count may change as soon as it is read, so it does not tell whether a following wait
    // will block.
    return sem_getvalue(semaphore, value);
}
