/*
 * mrvn_hal.h - the engine's porting surface.
 *
 * Host bridge functions (HTTP through the host, threads, device facts) and
 * local platform services (files, directory search, locks, time, texts,
 * the built-in plugin library table).  The rest of the engine reaches the
 * operating system only through these names.
 *
 * Host bridge functions reach the host request function installed with
 * set_func_ptr() (dme_host.h).  They may be called from any thread; each
 * formats its request datum in storage of its own call.  Before a table is
 * installed, every host request answers MRVN_ERR_NOT_INITIALIZED.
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

/**
 * Start an HTTP exchange: sends "HTTP"/"INITIALIZE" with the proxy address
 * (or "" without one).  The handle borrows `proxy` when it has a non-empty
 * address.  Returns the new handle (release it with mrvn_HALHttpRelease),
 * or null when out of memory (nothing is sent then).
 */
DME_API mrvn_HALHttpHandle *mrvn_HALHttpInitialize(mrvn_ProxyInfo *proxy);
/** Time-outs in milliseconds ("SETTIMEOUT").  The host's result; 2 for a null handle. */
DME_API int32_t mrvn_HALHttpSetTimeout(mrvn_HALHttpHandle *h, int32_t connectMs, int32_t sendMs, int32_t receiveMs);
/**
 * HTTP version: 0 is 0.9, 1 is 1.0, 2 and 3 are 1.1 ("SETVERSION").  The
 * host's result; 2 for a null handle or another version (nothing sent).
 */
DME_API int32_t mrvn_HALHttpSetVersion(mrvn_HALHttpHandle *h, int32_t version);
/** MRVN_HTTP_METHOD_GET (1) is GET, any other value POST ("SETMETHOD").  The host's result; 2 for a null handle. */
DME_API int32_t mrvn_HALHttpSetMethod(mrvn_HALHttpHandle *h, int32_t method);
/**
 * One request header ("SETREQUESTHEADER", datum "name value").  The values
 * of "Authorization", "Proxy-Authorization" and "x-syncml-hmac" never reach
 * the log.  The host's result; 2 for a null argument.
 */
DME_API int32_t mrvn_HALHttpSetRequestHeader(mrvn_HALHttpHandle *h, const char *name, const char *value);
/** The body bytes as they are ("SETREQUESTBODY").  The host's result; 2 for a null handle or body or a negative length. */
DME_API int32_t mrvn_HALHttpSetRequestBody(mrvn_HALHttpHandle *h, const uint8_t *body, int32_t length);
/**
 * Send the request to `url` ("SENDREQUEST"), first with a "Proxy-Authorization"
 * Basic header when the proxy's type is "Basic" in any letter case.  A
 * decimal answer of the host replaces the host's return value; 22 means
 * pending.  2 for a null argument.
 */
DME_API int32_t mrvn_HALHttpSendRequest(mrvn_HALHttpHandle *h, const char *url);
/** The response's HTTP status code, or the host's return value without an answer; -1 for a null handle. */
DME_API int32_t mrvn_HALHttpGetResponseStatusCode(mrvn_HALHttpHandle *h);
/** A response header's value, malloc'd (the caller frees it), or null (also for null arguments). */
DME_API char *mrvn_HALHttpGetResponseHeaderValue(mrvn_HALHttpHandle *h, const char *name);
/**
 * Next part of the response body into `buffer` ("GETRESPONSEBODY", datum
 * the capacity).  Copies at most `capacity` bytes and stores their count in
 * *received (0 on every failure).  Returns the host's result byte, 1 for an
 * empty block, the host's return value without a block (22: pending), or 2
 * for a null argument or negative capacity.  0 with 0 bytes: body complete.
 */
DME_API int32_t mrvn_HALHttpGetResponseBody(mrvn_HALHttpHandle *h, uint8_t *buffer, int32_t capacity, uint64_t *received);
/** End the exchange ("TERMINATE"); the handle stays.  The host's result; 2 for a null handle. */
DME_API int32_t mrvn_HALHttpTerminate(mrvn_HALHttpHandle *h);
/** Release the handle record (not the proxy record); null is ignored. */
DME_API void mrvn_HALHttpRelease(mrvn_HALHttpHandle *h);

/* ---- Host bridge: threads, device facts -------------------------------- */

/** Thread entry: one pointer argument; the result is not read. */
typedef int32_t (*mrvn_ThreadEntry)(void *argument);

/**
 * Ask the host for a thread that runs entry(argument) once ("THREAD"/"create",
 * datum: the entry pointer, then the argument pointer, 8 bytes each).
 * Returns the host's identifier for it, or 0 when there is none.
 */
DME_API uint64_t mrvn_jniThreadCreate(mrvn_ThreadEntry entry, void *argument);
/** The host's identifier of the calling thread ("THREAD"/"self"), or 0. */
DME_API uint64_t mrvn_jniThreadSelf(void);

/**
 * Read a host property (`name`/"get").  With `length` and `buffer`: *length
 * is the capacity on entry; a value is cut to capacity - 1 bytes and
 * terminated, and *length becomes its length with the terminator.  An empty
 * value leaves the buffer untouched (not even terminated) and *length at the
 * host's 0: check *length before reading the text.  Without `buffer`: *length
 * becomes the size a buffer needs (0 for an empty value).  Returns 0, the
 * host's failure code, or 2 for a buffer of capacity below 1.
 */
DME_API int32_t mrvn_getPropertyCallBack(const char *name, char *buffer, int32_t *length);

/**
 * The host's list of running processes ("RUNNINGPROC") as a malloc'd text
 * in *result (the caller frees it).  0, or 1 on any failure (*result null).
 */
DME_API int32_t mrvn_HALGetDeviceRunningProcesses(char **result);
/* Device facts: mrvn_getPropertyCallBack of "MSISDN" (the slot is not
 * passed on), "OS", "MANUFACTURER", "MODEL", "HWVERSION", "SWVERSION",
 * "UNIQUEID", "MAC", "IMEI", "IMSI", "PLATFORM" and "UUID", in this order. */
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

/** Not stored on this platform: logs the address to the Android log, returns 0. */
DME_API int32_t mrvn_HALStoreServerAddrNV(const char *address);
/**
 * Writes "none" (cut to *length - 1 bytes and terminated) and sets *length
 * to the text length written.  0, or 2 for a null argument.
 */
DME_API int32_t mrvn_HALReadServerAddrNV(char *buffer, int32_t *length);
/** Not supported: 20. */
DME_API int32_t mrvn_HALRebootDevice(void);
/** Current calendar time in seconds since the epoch. */
DME_API int64_t mrvn_HALGetTimestamp(void);

/* ---- Files -------------------------------------------------------------- */
/* Thin wrappers over the C library; results are the C library's unless
 * stated.  Null streams are a caller error. */

/** fopen; a failure is logged to the Android log ("file open %s %d"). */
DME_API FILE *mrvn_HALFileOpen(const char *path, const char *mode);
DME_API int32_t mrvn_HALFileClose(FILE *file);
DME_API size_t mrvn_HALFileRead(void *buffer, size_t size, size_t count, FILE *file);
/**
 * Writes `count` items, then flushes the stream and forces it to storage.
 * Returns `count`; 0 when fewer items were written or flushing/forcing
 * failed; 1 when an argument is null or zero (nothing written).
 */
DME_API size_t mrvn_HALFileWrite(const void *buffer, size_t size, size_t count, FILE *file);
DME_API int32_t mrvn_HALFileHasError(FILE *file);
DME_API int32_t mrvn_HALFileSetPosition(FILE *file, long offset);
DME_API long mrvn_HALFileGetPosition(FILE *file);
/** fflush then fsync: 0, or -1 when either fails. */
DME_API int32_t mrvn_HALFileFlush(FILE *file);
DME_API int32_t mrvn_HALFileIsEndOfFile(FILE *file);
/** Size in bytes; the position is kept.  Negative on failure. */
DME_API long mrvn_HALFileGetSize(FILE *file);
DME_API int32_t mrvn_HALFileRename(const char *oldPath, const char *newPath);
DME_API int32_t mrvn_HALFileRemove(const char *path);
DME_API int32_t mrvn_HALFileRewind(FILE *file);
/** 1 when the path can be opened for reading, else 0. */
DME_API int32_t mrvn_HALFileExist(const char *path);
/** Not supported: 20. */
DME_API int32_t mrvn_HALFileCopy(const char *from, const char *to);
/**
 * open(2) `path` with the open(2) `flags` (O_CLOEXEC is always added) and
 * `mode`, and wrap the descriptor in a stream opened with `streamMode`
 * (fdopen).  The stream (close it with mrvn_HALFileClose), or null with
 * errno set; the descriptor is closed then.  Nothing is logged: a missing
 * file may be an expected answer.
 */
DME_API FILE *mrvn_HALFileOpenFlags(const char *path, int32_t flags, uint32_t mode, const char *streamMode);
/** 1 when the stream's file is a regular file, else 0. */
DME_API int32_t mrvn_HALFileIsRegular(FILE *file);
/**
 * Force the directory `path` to storage (fsync of the directory), so that
 * a rename or a file creation in it survives a crash.  0, or -1 with errno
 * set (also when `path` is no directory).
 */
DME_API int32_t mrvn_HALFileSyncDirectory(const char *path);

/** Directory search: an open directory stream and a copy of the pattern. */
typedef struct mrvn_FileSearch {
    void *dir;      /* DIR * */
    char *pattern;  /* owned, null when none */
} mrvn_FileSearch;

/**
 * Open a search of `directory`, filtered by the fnmatch `pattern` (flags 0)
 * when one is given.  Null when the directory cannot be opened or out of
 * memory.  End it with mrvn_HALFileEndSearch.
 */
DME_API mrvn_FileSearch *mrvn_HALFileStartSearch(const char *directory, const char *pattern);
/**
 * Next qualifying entry name (malloc'd, caller frees), or null at the end.
 * "." and ".." never qualify; other names beginning with a dot do.
 */
DME_API char *mrvn_HALFileSearchNext(mrvn_FileSearch *search);
/** Close the search and release it; null is ignored. */
DME_API void mrvn_HALFileEndSearch(mrvn_FileSearch *search);

/* ---- Threads, locks, time ---------------------------------------------- */

/**
 * Start a thread through the host (mrvn_jniThreadCreate) and store its
 * identifier in *identifier when given.  0 when the identifier is at least
 * 1 as a signed number, else 1.
 */
DME_API int32_t mrvn_HALThreadCreate(uint64_t *identifier, mrvn_ThreadEntry entry, void *argument);
/** The host's identifier of the calling thread, 0 for none. */
DME_API uint64_t mrvn_HALThreadSelf(void);
/** 1 when the identifiers are equal, else 0. */
DME_API int32_t mrvn_HALThreadEqual(uint64_t a, uint64_t b);
/** Sleep `milliseconds`; returns 0. */
DME_API int32_t mrvn_HALSleep(uint32_t milliseconds);

typedef pthread_mutex_t mrvn_Mutex;
typedef pthread_cond_t mrvn_CondVar;
typedef sem_t mrvn_Semaphore;

/*
 * Locks: each returns the POSIX result, 0 on success.  Mutexes are
 * recursive; wait on a condition only with its mutex locked once.
 * Semaphores are process-private.
 */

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

/** Now in `zone` (MRVN_TIME_UTC or MRVN_TIME_LOCAL).  0; 2 for a null record, another zone or a failed conversion. */
DME_API int32_t mrvn_HALGetSystemTime(int32_t zone, mrvn_DateTime *datetime);
/** "%Y%m%dT%H%M%S%Z" of now, malloc'd (caller frees), or null. */
DME_API char *mrvn_HALGetSystemTimeAsString(int32_t zone);
/**
 * *result = -1, 0 or 1 as `first` is earlier than, equal to or later than
 * `second`, both read as local time without daylight saving (1 also when a
 * record cannot be converted).  0, or 1 for a null argument.
 */
DME_API int32_t mrvn_HALCompareTimes(const mrvn_DateTime *first, const mrvn_DateTime *second, int32_t *result);
/**
 * *seconds = first - second, clamped to 0..4294967295; *overflow = 2 when
 * the difference exceeds 4294967295, else 0.  0, or 1 for a null argument
 * or a failed conversion.
 */
DME_API int32_t mrvn_HALGetTimeDiffInSeconds(const mrvn_DateTime *first, const mrvn_DateTime *second,
                                            uint64_t *seconds, int32_t *overflow);

/* ---- Texts --------------------------------------------------------------- */

/** The length vsnprintf would produce (the list is copied, not used up); -1 for a null format. */
DME_API int32_t mrvn_HALStringGetFormatSize(const char *format, va_list arguments);
/** vasprintf into *result (caller frees).  The length, or -1 with *result null. */
DME_API int32_t mrvn_HALStringAsprintf(char **result, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
/**
 * Appends the formatted piece to `text` (malloc'd or null) and returns the
 * resulting text, which replaces `text` (caller frees).  A null format or
 * an empty piece returns `text` unchanged; so does a failed allocation.
 */
DME_API char *mrvn_HALStringCasprintf(char *text, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
/**
 * A decimal text of one random() value after seeding with the current
 * second, malloc'd in *result (caller frees).  0; 2 for a null pointer; 4.
 */
DME_API int32_t mrvn_HALStringGenerateUuid(char **result);
/** strtok_r; null when no token remains or an argument is missing. */
DME_API char *mrvn_HALStringStrtok(char *text, const char *delimiters, char **position);
/** 1 when both texts are present and equal, else 0. */
DME_API int32_t mrvn_HALStringCompare(const char *a, const char *b);

/* ---- Built-in plugin libraries ----------------------------------------- */

/** Symbol lookup of one built-in plugin: name to function pointer or null. */
typedef void *(*mrvn_PluginSymbolLookup)(const char *symbol);

/**
 * Handle of a built-in plugin library: "VexReg.lib" 21, "VexFile.lib" 22,
 * "VexSession.lib" 23 (exact names); 0 for any other name.
 */
DME_API int32_t mrvn_HALDllOpenLibrary(const char *name);
/** The plugin's function for `symbol`, or null (also for unknown handles). */
DME_API void *mrvn_HALDllGetSymbol(int32_t handle, const char *symbol);
/** Nothing to release: 0. */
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
