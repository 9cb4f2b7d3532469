/*
 * mrvn_hal.h - the engine's porting surface.
 *
 * Host bridge functions (HTTP through the host, threads, device facts) and
 * local platform services (files, directory search, locks, time, texts,
 * the built-in plugin library table).  The rest of the engine reaches the
 * operating system only through these names.
 */
#ifndef MRVN_HAL_H
#define MRVN_HAL_H

#include <pthread.h>
#include <semaphore.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include "dme_export.h"
#include "dme_host.h"

DME_EXTERN_C_BEGIN

/* ---- Host bridge: HTTP ------------------------------------------------ */

/** Proxy of a session; the transport owns it, HTTP handles borrow it. */
typedef struct mrvn_ProxyInfo {
    char *Addr;
    char *AuthType;
    char *AuthName;
    char *AuthSecret;
} mrvn_ProxyInfo;

/** HTTP request handle: borrows the proxy record, null without proxy. */
typedef struct mrvn_HALHttpHandle {
    mrvn_ProxyInfo *proxy;
} mrvn_HALHttpHandle;

#define MRVN_HTTP_CMD_BUFFER_SIZE 1537  /* 1536 characters and a terminator */

#define MRVN_HTTP_METHOD_GET  1
#define MRVN_HTTP_METHOD_POST 3

DME_API mrvn_HALHttpHandle *mrvn_HALHttpInitialize(mrvn_ProxyInfo *proxy);
DME_API int32_t mrvn_HALHttpSetTimeout(mrvn_HALHttpHandle *h, int32_t connectMs, int32_t sendMs, int32_t receiveMs);
DME_API int32_t mrvn_HALHttpSetVersion(mrvn_HALHttpHandle *h, int32_t version);
DME_API int32_t mrvn_HALHttpSetMethod(mrvn_HALHttpHandle *h, int32_t method);
DME_API int32_t mrvn_HALHttpSetRequestHeader(mrvn_HALHttpHandle *h, const char *name, const char *value);
DME_API int32_t mrvn_HALHttpSetRequestBody(mrvn_HALHttpHandle *h, const uint8_t *body, int32_t length);
DME_API int32_t mrvn_HALHttpSendRequest(mrvn_HALHttpHandle *h, const char *url);
DME_API int32_t mrvn_HALHttpGetResponseStatusCode(mrvn_HALHttpHandle *h);
/** Returns a malloc'd header value (caller frees) or null. */
DME_API char *mrvn_HALHttpGetResponseHeaderValue(mrvn_HALHttpHandle *h, const char *name);
DME_API int32_t mrvn_HALHttpGetResponseBody(mrvn_HALHttpHandle *h, uint8_t *buffer, int32_t capacity, uint64_t *received);
DME_API int32_t mrvn_HALHttpTerminate(mrvn_HALHttpHandle *h);
DME_API void mrvn_HALHttpRelease(mrvn_HALHttpHandle *h);

/* ---- Host bridge: threads, device facts -------------------------------- */

/** Thread entry: one pointer argument; the result is not read. */
typedef int32_t (*mrvn_ThreadEntry)(void *argument);

DME_API uint64_t mrvn_jniThreadCreate(mrvn_ThreadEntry entry, void *argument);
DME_API uint64_t mrvn_jniThreadSelf(void);

/** Read a host property; see the buffer convention of the host request. */
DME_API int32_t mrvn_getPropertyCallBack(const char *name, char *buffer, int32_t *length);

DME_API int32_t mrvn_HALGetDeviceRunningProcesses(char **result);
DME_API int32_t mrvn_HALGetDevicePhoneNumber(int32_t slot, char *buffer, int32_t *length);
DME_API int32_t mrvn_HALGetDeviceOSType(char *buffer, int32_t *length);
DME_API int32_t mrvn_HALGetDeviceManufacturer(char *buffer, int32_t *length);
DME_API int32_t mrvn_HALGetDeviceModel(char *buffer, int32_t *length);
DME_API int32_t mrvn_HALGetDeviceHardwareVersion(char *buffer, int32_t *length);
DME_API int32_t mrvn_HALGetDeviceSoftwareVersion(char *buffer, int32_t *length);
DME_API int32_t mrvn_HALGetDeviceUniqueID(char *buffer, int32_t *length);
DME_API int32_t mrvn_HALGetDeviceMAC(char *buffer, int32_t *length);
DME_API int32_t mrvn_HALGetDeviceIMEI(char *buffer, int32_t *length);
DME_API int32_t mrvn_HALGetDeviceIMSI(char *buffer, int32_t *length);
DME_API int32_t mrvn_HALGetDevicePlatformType(char *buffer, int32_t *length);
DME_API int32_t mrvn_HALGetDeviceUUID(char *buffer, int32_t *length);

DME_API int32_t mrvn_HALStoreServerAddrNV(const char *address);
DME_API int32_t mrvn_HALReadServerAddrNV(char *buffer, int32_t *length);
DME_API int32_t mrvn_HALRebootDevice(void);
/** Current calendar time in seconds since the epoch. */
DME_API int64_t mrvn_HALGetTimestamp(void);

/* ---- Files -------------------------------------------------------------- */

DME_API FILE *mrvn_HALFileOpen(const char *path, const char *mode);
DME_API int32_t mrvn_HALFileClose(FILE *file);
DME_API size_t mrvn_HALFileRead(void *buffer, size_t size, size_t count, FILE *file);
DME_API size_t mrvn_HALFileWrite(const void *buffer, size_t size, size_t count, FILE *file);
DME_API int32_t mrvn_HALFileHasError(FILE *file);
DME_API int32_t mrvn_HALFileSetPosition(FILE *file, long offset);
DME_API long mrvn_HALFileGetPosition(FILE *file);
DME_API int32_t mrvn_HALFileFlush(FILE *file);
DME_API int32_t mrvn_HALFileIsEndOfFile(FILE *file);
DME_API long mrvn_HALFileGetSize(FILE *file);
DME_API int32_t mrvn_HALFileRename(const char *oldPath, const char *newPath);
DME_API int32_t mrvn_HALFileRemove(const char *path);
DME_API int32_t mrvn_HALFileRewind(FILE *file);
DME_API int32_t mrvn_HALFileExist(const char *path);
DME_API int32_t mrvn_HALFileCopy(const char *from, const char *to);

/** Directory search: an open directory stream and a copy of the pattern. */
typedef struct mrvn_FileSearch {
    void *dir;      /* DIR * */
    char *pattern;  /* owned, null when none */
} mrvn_FileSearch;

DME_API mrvn_FileSearch *mrvn_HALFileStartSearch(const char *directory, const char *pattern);
/** Next qualifying entry name (malloc'd, caller frees), or null at the end. */
DME_API char *mrvn_HALFileSearchNext(mrvn_FileSearch *search);
DME_API void mrvn_HALFileEndSearch(mrvn_FileSearch *search);

/* ---- Threads, locks, time ---------------------------------------------- */

DME_API int32_t mrvn_HALThreadCreate(uint64_t *identifier, mrvn_ThreadEntry entry, void *argument);
DME_API uint64_t mrvn_HALThreadSelf(void);
DME_API int32_t mrvn_HALThreadEqual(uint64_t a, uint64_t b);
DME_API int32_t mrvn_HALSleep(uint32_t milliseconds);

typedef pthread_mutex_t mrvn_Mutex;
typedef pthread_cond_t mrvn_CondVar;
typedef sem_t mrvn_Semaphore;

/** Creates a recursive mutex.  All engine mutexes are recursive. */
DME_API int32_t mrvn_HALMutexInit(mrvn_Mutex *mutex);
DME_API int32_t mrvn_HALMutexDestroy(mrvn_Mutex *mutex);
DME_API int32_t mrvn_HALMutexLock(mrvn_Mutex *mutex);
DME_API int32_t mrvn_HALMutexUnlock(mrvn_Mutex *mutex);
DME_API int32_t mrvn_HALCondVarInit(mrvn_CondVar *condition);
DME_API int32_t mrvn_HALCondVarDestroy(mrvn_CondVar *condition);
DME_API int32_t mrvn_HALCondVarBroadcast(mrvn_CondVar *condition);
DME_API int32_t mrvn_HALCondVarSignal(mrvn_CondVar *condition);
DME_API int32_t mrvn_HALCondVarWait(mrvn_CondVar *condition, mrvn_Mutex *mutex);
DME_API int32_t mrvn_HALSemaphoreInit(mrvn_Semaphore *semaphore, uint32_t value);
DME_API int32_t mrvn_HALSemaphoreDestroy(mrvn_Semaphore *semaphore);
DME_API int32_t mrvn_HALSemaphoreWait(mrvn_Semaphore *semaphore);
DME_API int32_t mrvn_HALSemaphorePost(mrvn_Semaphore *semaphore);
DME_API int32_t mrvn_HALSemaphoreGetValue(mrvn_Semaphore *semaphore, int *value);

#pragma pack(push, 1)
/** Calendar record, 7 bytes. */
typedef struct mrvn_DateTime {
    int16_t year;    /* full year, e.g. 2024 */
    uint8_t month;   /* 1..12 */
    uint8_t day;
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
} mrvn_DateTime;
#pragma pack(pop)

#define MRVN_TIME_LOCAL 0
#define MRVN_TIME_UTC   1

DME_API int32_t mrvn_HALGetSystemTime(int32_t zone, mrvn_DateTime *datetime);
/** "%Y%m%dT%H%M%S%Z" of now, malloc'd (caller frees), or null. */
DME_API char *mrvn_HALGetSystemTimeAsString(int32_t zone);
DME_API int32_t mrvn_HALCompareTimes(const mrvn_DateTime *first, const mrvn_DateTime *second, int32_t *result);
DME_API int32_t mrvn_HALGetTimeDiffInSeconds(const mrvn_DateTime *first, const mrvn_DateTime *second,
                                            uint64_t *seconds, int32_t *overflow);

/* ---- Texts --------------------------------------------------------------- */

DME_API int32_t mrvn_HALStringGetFormatSize(const char *format, va_list arguments);
DME_API int32_t mrvn_HALStringAsprintf(char **result, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
/** Appends the formatted piece to `text` (which may be null); see docs. */
DME_API char *mrvn_HALStringCasprintf(char *text, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
DME_API int32_t mrvn_HALStringGenerateUuid(char **result);
DME_API char *mrvn_HALStringStrtok(char *text, const char *delimiters, char **position);
DME_API int32_t mrvn_HALStringCompare(const char *a, const char *b);

/* ---- Built-in plugin libraries ----------------------------------------- */

/** Symbol lookup of one built-in plugin: name to function pointer or null. */
typedef void *(*mrvn_PluginSymbolLookup)(const char *symbol);

DME_API int32_t mrvn_HALDllOpenLibrary(const char *name);
DME_API void *mrvn_HALDllGetSymbol(int32_t handle, const char *symbol);
DME_API int32_t mrvn_HALDllCloseLibrary(int32_t handle);

/* ---- Fixed device paths ------------------------------------------------- */

/**
 * Map a fixed device path ("/data/misc/vex/conf/debug.conf", "/sys/...")
 * under the configured device root (see vex_set_device_root).  Writes the
 * NUL-terminated result into `out`.  Returns 0, or 2 for a null or relative
 * path or when the result does not fit in `outSize` bytes.
 */
DME_API int32_t mrvn_HALDevicePath(const char *path, char *out, size_t outSize);

DME_EXTERN_C_END

#endif /* MRVN_HAL_H */
