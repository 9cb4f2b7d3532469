/*
 * android_standin.h - the engine's own stand-ins for the two Android
 * platform services it uses: system properties and the Android log.
 *
 * Properties come from a table that the host (vex_property_set/_load in
 * dme_host.h) and the tests fill.  Log lines go to stderr as
 * "<priority letter>/<tag>: <text>", or to a capture hook when one is set.
 *
 * Internal to the library: nothing here is exported from libdme.so.
 */
#ifndef DME_ANDROID_STANDIN_H
#define DME_ANDROID_STANDIN_H

#include <stdarg.h>
#include "dme/dme_export.h"

DME_EXTERN_C_BEGIN

/* ---- System properties -------------------------------------------------- */

/** Size of a property value buffer, terminator included. */
#define PROPERTY_VALUE_MAX 92

/**
 * Read system property `key` into `value`, which holds PROPERTY_VALUE_MAX
 * bytes.  A missing or empty property gives `default_value` (cut to
 * PROPERTY_VALUE_MAX - 1 bytes), or "" when that is null.  Returns the
 * length of the text written (terminator not counted).
 */
int property_get(const char *key, char *value, const char *default_value);

/* ---- Android log ---------------------------------------------------------- */

typedef enum android_LogPriority {
    ANDROID_LOG_UNKNOWN = 0,
    ANDROID_LOG_DEFAULT,
    ANDROID_LOG_VERBOSE,
    ANDROID_LOG_DEBUG,
    ANDROID_LOG_INFO,
    ANDROID_LOG_WARN,
    ANDROID_LOG_ERROR,
    ANDROID_LOG_FATAL,
    ANDROID_LOG_SILENT
} android_LogPriority;

/** Longest text of one log line; longer texts are cut. */
#define VEX_ANDROID_LOG_TEXT_MAX 4068

/** Log one formatted line under `tag`.  Returns the text length logged. */
int __android_log_print(int prio, const char *tag, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
/** As __android_log_print with an argument list. */
int __android_log_vprint(int prio, const char *tag, const char *fmt, va_list ap);
/** Log `text` as it is (cut at VEX_ANDROID_LOG_TEXT_MAX). */
int __android_log_write(int prio, const char *tag, const char *text);

/**
 * Capture hook: receives every log line in place of stderr while set.
 * It is called with the stand-in's lock held, one line at a time, and
 * must not log itself.  `tag` and `text` are valid for the call only.
 */
typedef void (*vex_AndroidLogHook)(void *context, int prio, const char *tag, const char *text);

/**
 * Set (or with null, remove) the capture hook.  Once this returns, the
 * previous hook is no longer called.
 */
void vex_android_log_set_hook(vex_AndroidLogHook hook, void *context);

DME_EXTERN_C_END

#endif /* DME_ANDROID_STANDIN_H */
