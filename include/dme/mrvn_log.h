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
#define MRVN_LOG_DETAIL   5   /* labelled "DETAIL" in the file */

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

/**
 * Log without session tag.  Returns 0; 1 when formatting or writing fails;
 * 2 for a null format; 7 when no logger is active or it has no file (the
 * Android log then gets "tmpLogInit called ctx or ctx->log_fd null");
 * 9 when the log cannot be reopened after rotation (the logger then stays
 * without a file until closed).  Safe to call before mrvn_LogInit.
 * Levels outside 0..5 are taken as the nearest of 0 and 5.
 */
DME_API int32_t mrvn_LogV(int32_t level, const char *format, ...) __attribute__((format(printf, 2, 3)));
/** Log with the session tag "<SID#%d> " ("<SID ?> " for 0).  Results as mrvn_LogV. */
DME_API int32_t mrvn_LogWithSID(int32_t level, int32_t sessionId, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
/** Log with the "<SID ?> " tag.  Results as mrvn_LogV. */
DME_API int32_t mrvn_LogWithoutSID(int32_t level, const char *format, ...) __attribute__((format(printf, 2, 3)));
/** Plugin form: the handle is ignored, no session tag.  Results as mrvn_LogV. */
DME_API int32_t mrvn_LogH(void *handle, int32_t level, const char *format, ...) __attribute__((format(printf, 3, 4)));

/**
 * Create the logger of `engine` with the log file "dme_log.txt" in
 * `directory` (the working directory when null or empty), write the opening
 * banner and merge ".tmplog".  0; 2 for a null engine; 8 when the engine
 * context already has a logger or another one is active in the process;
 * 4 when out of memory; 1 when the mutex cannot be created; 9 when the log
 * file cannot be opened.  The logger belongs to the engine context until
 * mrvn_LogClose.
 */
DME_API int32_t mrvn_LogInit(mrvn_EngineContext *engine, const char *directory);
/**
 * Merge ".tmplog", write the closing line, close the file and release the
 * logger of `engine`.  0; 7 when it has none; 2 for a null engine.
 */
DME_API int32_t mrvn_LogClose(mrvn_EngineContext *engine);

/** The logger of the active engine context, or null. */
DME_API mrvn_LoggerContext *mrvn_getLoggerCtx(void);
/** The console mirror threshold; 0 for a null logger. */
DME_API uint32_t mrvn_getLoggerLevel(mrvn_LoggerContext *logger);
/** Set the threshold; a value above 5 is stored as 3.  Null is ignored. */
DME_API void mrvn_setLoggerLevel(mrvn_LoggerContext *logger, uint32_t level);
/** The rotation size in bytes; 0 for a null logger. */
DME_API int32_t mrvn_getMaxLogSize(mrvn_LoggerContext *logger);
/** Set the rotation size clamped to 4096 ... 1048576.  Null is ignored. */
DME_API void mrvn_setMaxLogSize(mrvn_LoggerContext *logger, int32_t size);
/**
 * Copy the last `count` bytes of the log into `buffer` (at least `count`
 * bytes): the tail of the backup followed by the current file.  When the
 * two hold fewer bytes, the rest of the `count` bytes is set to 0.
 * 0; 2 for a null logger or buffer or a negative count; 9 when the log or
 * its existing backup cannot be opened; 11 when a read falls short.
 */
DME_API int32_t mrvn_getLogData(mrvn_LoggerContext *logger, int32_t count, char *buffer);
/**
 * Fill the log upload interface of `engine` (the getters and setters above,
 * mrvn_getLogData and the active logger) and return it; null for a null
 * engine.  Valid while the engine context lives; its logger field is
 * cleared by mrvn_LogClose.
 */
DME_API mrvn_LogUploadInterface *mrvn_getLogUploadInterface(mrvn_EngineContext *engine);

/**
 * Apply the logger settings kept in the tree (Logger/maxLogSize and
 * Logger/loggerLevel below "./Morvane/Custom/Configuration") to the
 * engine's logger.  0; 7 when the engine has no logger or no tree.
 */
DME_API int32_t mrvn_initLogSettingsFromTree(mrvn_EngineContext *engine);

/* Console layer (Android log mirror under the tag "VEX:OmaDMNative"). */

/**
 * Read the console level from "/data/misc/vex/conf/debug.conf" (through
 * mrvn_HALDevicePath); "WARN" when the file is missing, unreadable or
 * names none.  Always 0.
 */
DME_API int32_t mrvn_HALLogInit(void);
/** Write "text " to the Android log when the console level lets `level` through. */
DME_API void mrvn_HALLog(int32_t level, const char *text);
/** 5 VERBOSE, 4 DEBUG, 3 INFO, 2 WARN, 1 CRITICAL (by prefix), else 0. */
DME_API int32_t mrvn_HALLog_getConsoleLevel(void);
/** 0 or 1 "CRITICAL", 3 "INFO", 4 "DEBUG", 5 "VERBOSE", anything else "WARN". */
DME_API void mrvn_HALLog_setConsoleLevel(int32_t level);
/** As mrvn_HALLog_getConsoleLevel, but 1 for an unrecognised level. */
DME_API int32_t mrvn_HALIsLoggable(void);
/** Nothing to release; 0. */
DME_API int32_t mrvn_HALLogClose(void);

DME_EXTERN_C_END

#endif /* MRVN_LOG_H */
