/*
 * mrvn_hal_bridge.h - the engine side of the host callback bridge: threads
 * and device facts through the host request function, and the platform
 * stubs that live beside them.
 *
 * The host installs its table with set_func_ptr() (dme_host.h, which this
 * header includes); the request protocol and the answer shapes are stated
 * there.  Every function here may be called from any thread.  Until a table
 * is installed, each host request answers MRVN_ERR_NOT_INITIALIZED and calls
 * nothing.  No function here takes the tree mutex.
 *
 * The bridge's internal request helpers are in src/platform (not exported).
 */
#ifndef MRVN_HAL_BRIDGE_PUBLIC_H
#define MRVN_HAL_BRIDGE_PUBLIC_H

#include <stdint.h>
#include "dme/dme_export.h"

DME_EXTERN_C_BEGIN

/* ---- Threads through the host ------------------------------------------ */

/** Thread entry: one pointer argument; the result is not read. */
typedef int32_t (*mrvn_ThreadEntry)(void *argument);

/**
 * Asks the host for a new thread that runs entry(argument) once
 * ("THREAD"/"create").  Returns the host's identifier for it, parsed from
 * its hexadecimal answer, or 0 when the host gave no answer (the host's
 * return value is not consulted).
 */
DME_API uint64_t mrvn_jniThreadCreate(mrvn_ThreadEntry entry, void *argument);

/** The host's identifier of the calling thread ("THREAD"/"self"), or 0 without an answer. */
DME_API uint64_t mrvn_jniThreadSelf(void);

/* ---- Device facts ------------------------------------------------------- */

/**
 * Reads host property `name` ("get", buffer answer).  Three forms:
 *  - `buffer` and `length`: *length is the capacity on entry (at least 1).
 *    On success a value is cut to capacity - 1 bytes and terminated, and
 *    *length becomes its length with the terminator.  An empty value leaves
 *    the buffer untouched (not even terminated) and *length at the host's
 *    0, so check *length before reading the text.  On failure the buffer is
 *    untouched and *length is whatever the host left.
 *  - `length` without `buffer`: *length becomes the size a buffer needs,
 *    terminator included (0 for an empty value).
 *  - no `length`: the host gets the buffer without a capacity; not for new
 *    code (see dme_host.h).
 * MRVN_OK; MRVN_ERR_INVALID_PARAM for a buffer of capacity below 1 (no
 * request is made); MRVN_ERR_NOT_INITIALIZED without a host table; or the
 * host's failure code unchanged.
 */
DME_API int32_t mrvn_getPropertyCallBack(const char *name, char *buffer, int32_t *length);

/**
 * The host's list of running processes ("RUNNINGPROC"): a size query, then
 * a read into a buffer of that size.  MRVN_OK with a new text in *result
 * (caller frees); MRVN_ERR_FAILED on any failure (a null `result`, a host
 * failure, an empty value, no memory), with *result null when given.
 */
DME_API int32_t mrvn_HALGetDeviceRunningProcesses(char **result);

/*
 * Device facts: each is mrvn_getPropertyCallBack of one property, with its
 * buffer forms and results.  The property names are "MSISDN" (the slot is
 * not passed on: the host answers for its default subscription), "OS",
 * "MANUFACTURER", "MODEL", "HWVERSION", "SWVERSION", "UNIQUEID", "MAC",
 * "IMEI", "IMSI", "PLATFORM" and "UUID", in the order below.
 */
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

/* ---- Platform stubs ------------------------------------------------------ */

/**
 * Not stored on this platform: writes the address to the Android log (error
 * priority) and returns MRVN_OK.
 */
DME_API int32_t mrvn_HALStoreServerAddrNV(const char *address);

/**
 * Writes "none" into `buffer`, cut to *length - 1 bytes and terminated, and
 * sets *length to the text length written (0, with nothing written, when
 * *length is 0 or below); logs it to the Android log.  MRVN_OK, or
 * MRVN_ERR_INVALID_PARAM for a null argument.
 */
DME_API int32_t mrvn_HALReadServerAddrNV(char *buffer, int32_t *length);

/** Not supported on this platform: MRVN_ERR_NOT_SUPPORTED. */
DME_API int32_t mrvn_HALRebootDevice(void);

/** Current calendar time in seconds since the epoch (-1 when the clock cannot be read). */
DME_API int64_t mrvn_HALGetTimestamp(void);

DME_EXTERN_C_END

#endif /* MRVN_HAL_BRIDGE_PUBLIC_H */
