/*
 * mrvn_hal_thread.h - threads through the host, recursive mutexes,
 * condition variables, semaphores and sleeping.
 *
 * Threads are not created by the engine itself: mrvn_HALThreadCreate asks
 * the host (mrvn_hal_bridge.h).  The locks are thin wrappers over POSIX:
 * the mutex and condition functions return the pthread result (0, or an
 * errno value), the semaphore functions the sem_* result (0, or -1 with
 * errno set).  The records stay the caller's (usually embedded in an
 * engine record).  All engine mutexes are recursive; wait on a condition
 * only with its mutex locked once.  Semaphores are process-private.  Safe
 * from any thread; no function here logs or takes the tree mutex.
 */
#ifndef MRVN_HAL_THREAD_H
#define MRVN_HAL_THREAD_H

#include <pthread.h>
#include <semaphore.h>
#include <stdint.h>
#include "dme/dme_export.h"
#include "dme/engine/mrvn_hal_bridge.h"

DME_EXTERN_C_BEGIN

/* ---- Threads ------------------------------------------------------------- */

/**
 * Starts a thread that runs entry(argument) once, through the host
 * (mrvn_jniThreadCreate), and stores the host's identifier for it in
 * *identifier when given (0 when the host gave none).  MRVN_OK when the
 * identifier is at least 1 as a signed 64-bit number, else MRVN_ERR_FAILED.
 */
DME_API int32_t mrvn_HALThreadCreate(uint64_t *identifier, mrvn_ThreadEntry entry, void *argument);
/** The host's identifier of the calling thread (mrvn_jniThreadSelf), 0 for none. */
DME_API uint64_t mrvn_HALThreadSelf(void);
/** Boolean: 1 when the identifiers are equal, else 0. */
DME_API int32_t mrvn_HALThreadEqual(uint64_t a, uint64_t b);
/** Sleeps `milliseconds`, resuming after signals; returns MRVN_OK. */
DME_API int32_t mrvn_HALSleep(uint32_t milliseconds);

/* ---- Locks ------------------------------------------------------------------ */

typedef pthread_mutex_t mrvn_Mutex;
typedef pthread_cond_t mrvn_CondVar;
typedef sem_t mrvn_Semaphore;

/** Creates a recursive mutex in the caller's record; destroy it with mrvn_HALMutexDestroy. */
DME_API int32_t mrvn_HALMutexInit(mrvn_Mutex *mutex);
DME_API int32_t mrvn_HALMutexDestroy(mrvn_Mutex *mutex);
DME_API int32_t mrvn_HALMutexLock(mrvn_Mutex *mutex);
DME_API int32_t mrvn_HALMutexUnlock(mrvn_Mutex *mutex);
/** Creates a condition variable with default attributes; destroy it with mrvn_HALCondVarDestroy. */
DME_API int32_t mrvn_HALCondVarInit(mrvn_CondVar *condition);
DME_API int32_t mrvn_HALCondVarDestroy(mrvn_CondVar *condition);
DME_API int32_t mrvn_HALCondVarBroadcast(mrvn_CondVar *condition);
DME_API int32_t mrvn_HALCondVarSignal(mrvn_CondVar *condition);
/** pthread_cond_wait: `mutex` must be locked exactly once by the caller. */
DME_API int32_t mrvn_HALCondVarWait(mrvn_CondVar *condition, mrvn_Mutex *mutex);
/** Creates a process-private semaphore with `value`; destroy it with mrvn_HALSemaphoreDestroy. */
DME_API int32_t mrvn_HALSemaphoreInit(mrvn_Semaphore *semaphore, uint32_t value);
DME_API int32_t mrvn_HALSemaphoreDestroy(mrvn_Semaphore *semaphore);
/** sem_wait: may return -1 with errno EINTR when a signal arrives. */
DME_API int32_t mrvn_HALSemaphoreWait(mrvn_Semaphore *semaphore);
DME_API int32_t mrvn_HALSemaphorePost(mrvn_Semaphore *semaphore);
DME_API int32_t mrvn_HALSemaphoreGetValue(mrvn_Semaphore *semaphore, int *value);

DME_EXTERN_C_END

#endif /* MRVN_HAL_THREAD_H */
