/*
 * mrvn_log_console.h - the console layer of the engine log: the mirror to
 * the Android log under the tag "VEX:OmaDMNative", and its console level.
 *
 * The console level is process-wide, one of "VERBOSE", "DEBUG", "INFO",
 * "WARN" (the default) and "CRITICAL", read by prefix as 5, 4, 3, 2 and 1.
 * It comes from the device file "/data/misc/vex/conf/debug.conf" (mapped
 * through mrvn_HALDevicePath), or from the tree settings of the logger
 * (mrvn_initLogSettingsFromTree).  The level text has its own lock, held
 * only for copies, so every function is safe from any thread.  Nothing
 * here takes the tree mutex.
 */
#ifndef MRVN_LOG_CONSOLE_H
#define MRVN_LOG_CONSOLE_H

#include <stdint.h>
#include "dme/dme_export.h"

DME_EXTERN_C_BEGIN

/**
 * Sets the console level to "WARN", then, when debug.conf exists and opens,
 * to the text after the "=" of its last line holding CONSOLE_LOG_LEVEL
 * (blanks removed); reports the outcome to the Android log at debug
 * priority.  Always MRVN_OK.
 */
DME_API int32_t mrvn_HALLogInit(void);

/**
 * Writes "text " to the Android log when the console level lets `level`
 * (clamped to 0..5) through: 0 and 1 always (error priority), 2 from WARN
 * on (warning), 3 from INFO on (info), 4 from DEBUG on (debug), 5 only at
 * VERBOSE (verbose).  A null text is ignored.
 */
DME_API void mrvn_HALLog(int32_t level, const char *text);

/** The console level as a number: 5 VERBOSE, 4 DEBUG, 3 INFO, 2 WARN, 1 CRITICAL, 0 anything else. */
DME_API int32_t mrvn_HALLog_getConsoleLevel(void);

/** Sets the console level: 0 or 1 "CRITICAL", 3 "INFO", 4 "DEBUG", 5 "VERBOSE", any other value "WARN". */
DME_API void mrvn_HALLog_setConsoleLevel(int32_t level);

/** As mrvn_HALLog_getConsoleLevel, but 1 for an unrecognised level text. */
DME_API int32_t mrvn_HALIsLoggable(void);

/** Nothing to release: MRVN_OK. */
DME_API int32_t mrvn_HALLogClose(void);

DME_EXTERN_C_END

#endif /* MRVN_LOG_CONSOLE_H */
