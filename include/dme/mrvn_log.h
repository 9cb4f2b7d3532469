/*
 * mrvn_log.h - the engine log.
 *
 * One text log file per process ("dme_log.txt"), rotated into a single
 * ".bak" backup, mirrored to the console (Android log) below a console
 * level.  Levels: 0 panic, 1 critical, 2 warning, 3 info, 4 and 5 detail.
 * Logging never aborts the operation that logs.
 */
#ifndef MRVN_LOG_H
#define MRVN_LOG_H

#include <stdint.h>
#include <stdio.h>
#include "dme_export.h"
#include "mrvn_hal.h"

DME_EXTERN_C_BEGIN

#define MRVN_LOG_PANIC    0
#define MRVN_LOG_CRITICAL 1
#define MRVN_LOG_WARNING  2
#define MRVN_LOG_INFO     3
#define MRVN_LOG_VERBOSE  4
#define MRVN_LOG_DETAIL   5

#define MRVN_LOG_DEFAULT_MAX_SIZE 1048576
#define MRVN_LOG_MIN_MAX_SIZE     4096

typedef struct mrvn_EngineContext mrvn_EngineContext;

/** Logger record; one per engine context, at most one active per process. */
typedef struct mrvn_LoggerContext {
    uint32_t level;       /* console mirror threshold, 0..5 */
    char *fileName;       /* owned */
    int32_t maxSize;      /* rotation threshold in bytes */
    int32_t timestamp;    /* 1: prefix each entry with the time */
    FILE *file;           /* opened "a+", null after a failed reopen */
    mrvn_Mutex mutex;     /* recursive */
    int32_t console;      /* 1: console mirror active */
} mrvn_LoggerContext;

/** The log upload interface handed to plugins. */
typedef struct mrvn_LogUploadInterface {
    uint32_t (*getLevel)(mrvn_LoggerContext *logger);
    void (*setLevel)(mrvn_LoggerContext *logger, uint32_t level);
    int32_t (*getMaxSize)(mrvn_LoggerContext *logger);
    void (*setMaxSize)(mrvn_LoggerContext *logger, int32_t size);
    int32_t (*getData)(mrvn_LoggerContext *logger, int32_t count, char *buffer);
    mrvn_LoggerContext *logger;
} mrvn_LogUploadInterface;

/** Log without session tag.  0, or 1, 2 (null format), 4, 7, 9. */
DME_API int32_t mrvn_LogV(int32_t level, const char *format, ...) __attribute__((format(printf, 2, 3)));
/** Log with the session tag "<SID#%d> " ("<SID ?> " for 0). */
DME_API int32_t mrvn_LogWithSID(int32_t level, int32_t sessionId, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
/** Log with the "<SID ?> " tag. */
DME_API int32_t mrvn_LogWithoutSID(int32_t level, const char *format, ...) __attribute__((format(printf, 2, 3)));
/** Plugin form: the handle is ignored, no session tag. */
DME_API int32_t mrvn_LogH(void *handle, int32_t level, const char *format, ...) __attribute__((format(printf, 3, 4)));

/**
 * Create the logger of `engine` with the log file "dme_log.txt" in
 * `directory` (the working directory when null).  0; 8 when the engine
 * context already has a logger or another one is active; 4; 1 (mutex); 9.
 */
DME_API int32_t mrvn_LogInit(mrvn_EngineContext *engine, const char *directory);
/** Close the logger of `engine`.  0, or 7 when it has none. */
DME_API int32_t mrvn_LogClose(mrvn_EngineContext *engine);

DME_API mrvn_LoggerContext *mrvn_getLoggerCtx(void);
DME_API uint32_t mrvn_getLoggerLevel(mrvn_LoggerContext *logger);
DME_API void mrvn_setLoggerLevel(mrvn_LoggerContext *logger, uint32_t level);
DME_API int32_t mrvn_getMaxLogSize(mrvn_LoggerContext *logger);
DME_API void mrvn_setMaxLogSize(mrvn_LoggerContext *logger, int32_t size);
/** Copy the last `count` bytes of the log (backup first) into `buffer`. */
DME_API int32_t mrvn_getLogData(mrvn_LoggerContext *logger, int32_t count, char *buffer);
DME_API mrvn_LogUploadInterface *mrvn_getLogUploadInterface(mrvn_EngineContext *engine);

/* Console layer (Android log mirror under the tag "VEX:OmaDMNative"). */
DME_API int32_t mrvn_HALLogInit(void);
DME_API void mrvn_HALLog(int32_t level, const char *text);
DME_API int32_t mrvn_HALLog_getConsoleLevel(void);
DME_API void mrvn_HALLog_setConsoleLevel(int32_t level);
DME_API int32_t mrvn_HALIsLoggable(void);
DME_API int32_t mrvn_HALLogClose(void);

DME_EXTERN_C_END

#endif /* MRVN_LOG_H */
