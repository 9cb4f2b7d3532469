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
 * and the mirror.  Nothing here takes the tree mutex.
 *
 * This header is what a host needs: writing and reading the log and its
 * settings.  The logger's record, its life with the engine context, the
 * upload interface for plugins and the tree settings are in
 * dme/engine/mrvn_log_engine.h.
 */
#ifndef MRVN_LOG_H
#define MRVN_LOG_H

#include <stdint.h>
#include <stdio.h>
#include "dme/dme_export.h"

DME_EXTERN_C_BEGIN

#define MRVN_LOG_PANIC    0
#define MRVN_LOG_CRITICAL 1
#define MRVN_LOG_WARNING  2
#define MRVN_LOG_INFO     3
#define MRVN_LOG_VERBOSE  4
#define MRVN_LOG_DETAIL   5   /* labelled "DETAIL" in the file */

#define MRVN_LOG_DEFAULT_MAX_SIZE 1048576
#define MRVN_LOG_MIN_MAX_SIZE     4096

/** The logger of an engine context (its record: dme/engine/mrvn_log_engine.h). */
typedef struct mrvn_LoggerContext mrvn_LoggerContext;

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

DME_EXTERN_C_END

#endif /* MRVN_LOG_H */
