/*
 * mrvn_log.h - the engine log.
 *
 * One text log file per process ("dme_log.txt"), rotated into a single
 * ".bak" backup, with a ".tmplog" of the working directory merged in before
 * each entry; each message is also mirrored to the console layer
 * (mrvn_log_console.h).  Levels: 0 panic, 1 critical, 2 warning, 3 info,
 * 4 and 5 detail.  Logging never aborts the operation that logs.
 *
 * One logger is active per process; it belongs to the engine context that
 * created it.  Every function is safe from any thread: writers hold a
 * process-wide lock for the whole entry, so closing never releases a logger
 * under a writer, and the logger's own recursive mutex serialises the file
 * and the mirror.  Only mrvn_initLogSettingsFromTree takes the tree mutex.
 *
 * This module spans mrvn_log.cpp (file, rotation, read-back) and
 * mrvn_log_tree.cpp (the settings kept in the tree), which is apart only
 * because it is the one piece above the tree.
 */
#ifndef MRVN_LOG_H
#define MRVN_LOG_H

#include <stdint.h>
#include <stdio.h>
#include "dme_export.h"
#include "mrvn_hal_thread.h"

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

/* ---- Writing ------------------------------------------------------------ */

/**
 * Logs one entry without session tag.  Levels outside 0..5 are taken as the
 * nearer of 0 and 5.  The message goes to the console mirror when the
 * console flag is set and `level` is at most the logger's level, then to
 * the file, rotating first when the entry would reach the maximum size; a
 * message that alone would reach it is cut to 4089 characters and marked
 * "\n...\n".  Safe to call before mrvn_LogInit.
 * MRVN_OK; MRVN_ERR_INVALID_PARAM for a null format; MRVN_ERR_NOT_INITIALIZED
 * when no logger is active or it has no file (the Android log then gets
 * "tmpLogInit called ctx or ctx->log_fd null"); MRVN_ERR_FAILED when
 * formatting or writing fails; MRVN_ERR_FILE_OPEN when the log cannot be
 * reopened after rotation (the logger then stays without a file until
 * closed).
 */
DME_API int32_t mrvn_LogV(int32_t level, const char *format, ...) __attribute__((format(printf, 2, 3)));

/**
 * As mrvn_LogV, with the session tag "<SID#%d> "; session 0 gives
 * "<SID ?> " and -1 no tag.
 */
DME_API int32_t mrvn_LogWithSID(int32_t level, int32_t sessionId, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

/** As mrvn_LogV, with the "<SID ?> " tag. */
DME_API int32_t mrvn_LogWithoutSID(int32_t level, const char *format, ...) __attribute__((format(printf, 2, 3)));

/** Plugin form of mrvn_LogV: the handle is ignored, no session tag. */
DME_API int32_t mrvn_LogH(void *handle, int32_t level, const char *format, ...) __attribute__((format(printf, 3, 4)));

/* ---- Lifecycle ---------------------------------------------------------- */

/**
 * Creates the logger of `engine` with the log file "dme_log.txt" in
 * `directory` (the working directory when null or empty), reads the console
 * level (mrvn_HALLogInit), writes the opening banner, merges ".tmplog" and
 * makes `engine` the active context.  The logger belongs to the engine
 * context until mrvn_LogClose.
 * MRVN_OK; MRVN_ERR_INVALID_PARAM for a null engine;
 * MRVN_ERR_ALREADY_INITIALIZED when the engine context already has a logger
 * or another one is active in the process; MRVN_ERR_NO_MEMORY;
 * MRVN_ERR_FAILED when the mutex cannot be created; MRVN_ERR_FILE_OPEN when
 * the log file cannot be opened.  On failure nothing is left allocated.
 */
DME_API int32_t mrvn_LogInit(mrvn_EngineContext *engine, const char *directory);

/**
 * Ends the active context when it is `engine`, merges ".tmplog", writes the
 * closing line, closes the file and frees the logger of `engine`; its log
 * upload interface loses the logger.  Pointers to the logger held elsewhere
 * are dangling afterwards.  MRVN_OK; MRVN_ERR_NOT_INITIALIZED when the
 * context has no logger; MRVN_ERR_INVALID_PARAM for a null engine.
 */
DME_API int32_t mrvn_LogClose(mrvn_EngineContext *engine);

/* ---- Settings and read-back ---------------------------------------------- */

/**
 * The logger of the active engine context (borrowed, valid until that
 * context's mrvn_LogClose), or null.
 */
DME_API mrvn_LoggerContext *mrvn_getLoggerCtx(void);
/** The console mirror threshold; 0 for a null logger. */
DME_API uint32_t mrvn_getLoggerLevel(mrvn_LoggerContext *logger);
/** Sets the console mirror threshold; a value above 5 is stored as 3.  Null is ignored. */
DME_API void mrvn_setLoggerLevel(mrvn_LoggerContext *logger, uint32_t level);
/** The rotation size in bytes; 0 for a null logger. */
DME_API int32_t mrvn_getMaxLogSize(mrvn_LoggerContext *logger);
/** Sets the rotation size clamped to 4096 .. 1048576.  Null is ignored. */
DME_API void mrvn_setMaxLogSize(mrvn_LoggerContext *logger, int32_t size);

/**
 * Copies the last `count` bytes of the log into the caller's `buffer` (at
 * least `count` bytes; no terminator added): the tail of the backup, when
 * one exists, followed by the current file.  When the two hold fewer bytes,
 * the rest of the `count` bytes is set to 0.  The file is flushed first.
 * MRVN_OK; MRVN_ERR_INVALID_PARAM for a null logger or buffer or a negative
 * count; MRVN_ERR_FILE_OPEN when the log or its existing backup cannot be
 * opened; MRVN_ERR_FILE_READ when a size or a read falls short.
 */
DME_API int32_t mrvn_getLogData(mrvn_LoggerContext *logger, int32_t count, char *buffer);

/**
 * Fills the log upload interface kept in `engine` (the getters and setters
 * above, mrvn_getLogData, and the logger active at the time of the call)
 * and returns it, borrowed: it lives as long as the engine context, and
 * mrvn_LogClose of that context clears its logger field.  Null for a null
 * engine.
 */
DME_API mrvn_LogUploadInterface *mrvn_getLogUploadInterface(mrvn_EngineContext *engine);

/**
 * Applies the logger settings kept in the tree, below
 * "./Morvane/Custom/Configuration/Logger": a maxLogSize of at least 1 sets
 * the rotation size (clamped).  When the console level is CRITICAL, INFO,
 * DEBUG or VERBOSE (as debug.conf may choose), it becomes the logger level;
 * otherwise loggerLevel, when it reads as 0 or more, sets both the console
 * level and the logger level.  Takes the tree mutex (it reads the
 * nodes through the node API).  MRVN_OK, also when a node cannot be read
 * (that setting stays); MRVN_ERR_NOT_INITIALIZED for a null engine or one
 * without logger or tree.
 */
DME_API int32_t mrvn_initLogSettingsFromTree(mrvn_EngineContext *engine);

DME_EXTERN_C_END

#endif /* MRVN_LOG_H */
