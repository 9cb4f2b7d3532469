/*
 * mrvn_hal_device_path.h - fixed device paths mapped under the device root.
 *
 * Every fixed device path the engine uses ("/data/misc/vex/...",
 * "/sys/...") goes through mrvn_HALDevicePath, so a host or a test can keep
 * the engine's device files in a directory of its own.  The host sets the
 * root with vex_set_device_root (dme_host.h); it is empty by default.  Safe
 * from any thread (the root has its own lock); no log.
 */
#ifndef MRVN_HAL_DEVICE_PATH_H
#define MRVN_HAL_DEVICE_PATH_H

#include <stddef.h>
#include <stdint.h>
#include "dme/dme_export.h"

DME_EXTERN_C_BEGIN

/**
 * Writes the device root followed by the absolute `path` into the caller's
 * `out` of `outSize` bytes, NUL-terminated.  MRVN_OK; MRVN_ERR_INVALID_PARAM
 * for a null or relative path, a null `out` or a size of 0 (nothing
 * written), or a result that does not fit (`out` is then the empty text).
 */
DME_API int32_t mrvn_HALDevicePath(const char *path, char *out, size_t outSize);

DME_EXTERN_C_END

#endif /* MRVN_HAL_DEVICE_PATH_H */
