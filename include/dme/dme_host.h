/*
 * dme_host.h - what a host process needs to install itself under the engine.
 *
 * The engine has no network stack, creates no threads and knows no device
 * facts of its own.  It reaches all three through the host callback table
 * installed with set_func_ptr() before anything else.  This header also
 * holds the host-side settings of the engine's platform stand-ins: the
 * device root under which fixed device paths are mapped, and the system
 * property table read by property_get().
 */
#ifndef DME_HOST_H
#define DME_HOST_H

#include <stddef.h>
#include <stdint.h>
#include "dme_export.h"

DME_EXTERN_C_BEGIN

/**
 * Host request function (slot 0).
 *
 * Called from any engine thread (session and workflow threads, and host
 * threads that call into the engine), possibly for several requests at
 * once; the host must accept that.  It may block until the request is done
 * or answer 22 for SENDREQUEST and GETRESPONSEBODY and complete them later.
 * `category` and `command` are NUL-terminated ASCII texts valid for the
 * call only; `data` points to `dataLen` bytes valid for the call only (the
 * engine does not count a terminator in `dataLen`).  The host must not
 * keep any of these pointers, nor call back into the engine from inside
 * the request.
 *
 * Answers:
 *  - string answer: `out` is a `char **` initialised to null and `outLen`
 *    is null or points to 0; the host may store a malloc'd NUL-terminated
 *    text there, which the engine releases with free().
 *  - buffer answer (property "get" only): `out` is a `char **` pointing to
 *    the caller's buffer, `*outLen` holds its capacity on entry; the host
 *    writes the value there and stores its length (no terminator) in
 *    `*outLen`.  With `out` null the host only reports the length.
 *  - block answer (GETRESPONSEBODY only): the host stores a malloc'd block
 *    behind `out` and its total length behind `outLen`; the first byte is
 *    the request's result code, the rest is body data.
 *
 * Returns 0 on success, otherwise an engine result code; 22 (MRVN_PENDING)
 * means the operation completes asynchronously.  A failure passes to the
 * engine function's caller unchanged, except where an answer replaces it.
 * Thread requests: "THREAD"/"create" (data: the entry pointer, then its
 * argument, 8 bytes each) answers the new thread's identifier as a
 * hexadecimal text, and "self" answers the calling thread's; "self" inside
 * a created thread must answer what "create" answered for it.
 */
typedef int32_t (*mrvn_HostRequestFn)(const char *category, const char *command,
                                      const void *data, int32_t dataLen,
                                      void *out, int32_t *outLen);

/**
 * Host file transfer function (slot 1): called on a workflow thread with a
 * file delivery task's URI, correlator and Exec data texts (valid for the
 * call only) and a 0; its result is the hand-off status.
 */
typedef int32_t (*mrvn_HostFileTransferFn)(void *uri, void *correlator, void *data, void *reserved);

/**
 * Host ready notification (slot 2): called once by vex_dme_initialize, on
 * the host's own thread, with the engine handle; the result is ignored.
 */
typedef int32_t (*mrvn_HostReadyFn)(void *engine);

/** The host callback table: three consecutive function pointers. */
typedef struct mrvn_HostCallbacks {
    mrvn_HostRequestFn request;
    mrvn_HostFileTransferFn fileTransfer;
    mrvn_HostReadyFn ready;
} mrvn_HostCallbacks;

/**
 * Install the host callback table; call it before vex_dme_initialize.  The
 * three pointers are copied; a second call replaces the first table (a
 * request already under way finishes with the old one).  Returns 0, 2 for a
 * null table, or 4 when out of memory (then no table is installed).
 */
DME_API int32_t set_func_ptr(void *table);

/**
 * Set the device root that prefixes every fixed device path ("/data/...",
 * "/sys/..."); null or "" means none.  Returns 0, or 2 for a root longer
 * than 4095 bytes.
 */
DME_API int32_t vex_set_device_root(const char *root);

/** The current device root ("" when none); valid until the next set. */
DME_API const char *vex_get_device_root(void);

/**
 * Set a system property read by property_get().  A null value removes it.
 * Returns 0, 2 for a null or empty key or a key or value over 91 bytes,
 * 4 when out of memory.
 */
DME_API int32_t vex_property_set(const char *key, const char *value);

/**
 * Load properties from a file of "key=value" lines.  Blanks around key and
 * value are dropped; lines whose first non-blank character is "#" and
 * blank lines are skipped.  The file is applied whole or not at all.
 * Returns 0, 2 for a null path, 9 when the file cannot be opened, 11 when
 * it cannot be read, 4 when out of memory, or 2 with the 1-based line
 * number in `*badLine` (0 otherwise) for a malformed line: no "=", an empty
 * key, or a key or value over 91 bytes.
 */
DME_API int32_t vex_property_load(const char *path, int32_t *badLine);

/** Remove every property. */
DME_API void vex_property_clear(void);

DME_EXTERN_C_END

#endif /* DME_HOST_H */
