/*
 * mrvn_log_engine.h - the engine's side of the log: the logger record, its
 * life with the engine context, the upload interface handed to plugins, and
 * the settings kept in the tree.  The host's side is dme/mrvn_log.h.
 *
 * This module spans mrvn_log.cpp (file, rotation, read-back) and
 * mrvn_log_tree.cpp (the settings kept in the tree), which is apart only
 * because it is the one piece above the tree.  Only
 * mrvn_initLogSettingsFromTree takes the tree mutex.
 */
#ifndef MRVN_LOG_ENGINE_H
#define MRVN_LOG_ENGINE_H

#include <stdint.h>
#include <stdio.h>
#include "dme/dme_export.h"
#include "dme/mrvn_log.h"
#include "dme/engine/mrvn_hal_thread.h"

DME_EXTERN_C_BEGIN

typedef struct mrvn_EngineContext mrvn_EngineContext;

/** Logger record; one per engine context, at most one active per process. */
struct mrvn_LoggerContext {
    uint32_t level;       /* console mirror threshold, 0..5 */
    char *fileName;       /* owned */
    int32_t maxSize;      /* rotation threshold in bytes */
    int32_t timestamp;    /* 1: prefix each entry with the time */
    FILE *file;           /* opened "a+", null after a failed reopen */
    mrvn_Mutex mutex;     /* recursive */
    int32_t console;      /* 1: console mirror active */
};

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

#endif /* MRVN_LOG_ENGINE_H */
