/*
 * mrvn_config.h - the runtime configuration table, and the logger settings
 * kept in the DM tree.
 *
 * A handful of named engine settings live at once in an engine variable,
 * in a DM tree node directly below "./Morvane/Custom/Configuration/MVAGT"
 * named after the entry, and optionally in a start-time config file the
 * host names at initialisation.  Loading reads the tree (creating missing
 * nodes with their defaults); the config file then overrides tree and
 * variable.  A server Replace of one of those nodes reaches the replace
 * handler through mrvn_SrvTreeReplace, which refuses before writing what
 * the table does not let a server change.
 *
 * The table has its own recursive mutex; it reaches the tree only through
 * the node API (mrvn_dmtree.h), which takes the tree mutex.  Never hold the
 * table's mutex while waiting for the tree's: the tree service layer calls
 * the replace handler with the tree mutex held.
 */
#ifndef MRVN_CONFIG_H
#define MRVN_CONFIG_H

#include <stdint.h>
#include "dme/dme_export.h"
#include "dme/mrvn_nodeinfo.h"
#include "dme/engine/mrvn_hal_thread.h"

DME_EXTERN_C_BEGIN

typedef struct mrvn_EngineContext mrvn_EngineContext;

#define MRVN_RTCONFIG_BASE_URI    "./Morvane/Custom/Configuration/MVAGT"
#define MRVN_RTCONFIG_MAX_ENTRIES 8

/* Entry flags. */
#define MRVN_RTCONFIG_IN_TREE          0x0001u  /* kept in the DM tree */
#define MRVN_RTCONFIG_SERVER_CHANGEABLE 0x0002u /* a server may replace it */

/* Entry formats. */
#define MRVN_RTCONFIG_INT  0u  /* 32-bit integer; node format int */
#define MRVN_RTCONFIG_TEXT 1u  /* text; node format chr */

/** Optional check of a new value: nonzero refuses the update (the caller gets MRVN_ERR_FAILED). */
typedef int32_t (*mrvn_RTConfigUpdateFn)(mrvn_EngineContext *engine, const char *name, const char *value);

typedef struct mrvn_RTConfigEntry {
    const char *name;              /* static: leaf name and config-file key */
    uint16_t flags;                /* MRVN_RTCONFIG_IN_TREE | _SERVER_CHANGEABLE */
    uint16_t format;               /* MRVN_RTCONFIG_INT or _TEXT */
    void *value;                   /* int32_t * or char ** driven; null: drives nothing */
    const void *defaultValue;      /* const int32_t * or const char *; null: none */
    mrvn_RTConfigUpdateFn update;  /* null in every built-in entry */
} mrvn_RTConfigEntry;

/** The table; one per engine, attached to the engine context. */
typedef struct mrvn_RTConfig {
    mrvn_Mutex mutex;  /* recursive; taken by the replace handler */
    int32_t count;
    mrvn_RTConfigEntry *entries[MRVN_RTCONFIG_MAX_ENTRIES];
} mrvn_RTConfig;

/**
 * Fill `entries` (room for `capacity`) with the five built-in entries
 * ("version", "loggerTimestampEnable", "MOMapping", "MODMaccMapping",
 * "PkgSizeLimit"), each malloc'd (released with free, or by
 * mrvn_RTConfigClose once attached).  Returns how many were stored: 5, or 0
 * when memory runs out or capacity is too small (then none is left).
 * No lock.
 */
DME_API int32_t mrvn_RTConfigTableInit(mrvn_EngineContext *engine, mrvn_RTConfigEntry **entries,
                                       int32_t capacity);

/**
 * Build the table, load it from the tree (creating missing nodes with their
 * defaults) and then from `configFile` (null: none).  Needs the engine's DM
 * tree, which it reads and writes through the node API (taking the tree
 * mutex).  Engine codes: MRVN_OK; MRVN_ERR_INVALID_PARAM (null engine or no
 * tree); MRVN_ERR_ALREADY_INITIALIZED; MRVN_ERR_FAILED (no memory for the
 * record, mutex, missing default, a node value that is not a valid integer,
 * a malformed config line); MRVN_ERR_FILE_OPEN (config file cannot be
 * opened); MRVN_ERR_FILE_READ; or the node API's code of a failed read or
 * write (MRVN_ERR_NO_MEMORY, MRVN_ERR_INVALID_PARAM, ...).  On failure
 * nothing stays attached.
 */
DME_API int32_t mrvn_RTConfigInit(mrvn_EngineContext *engine, const char *configFile);

/**
 * Release the table and the texts it drove (their variables become null);
 * takes the table's mutex.  Always MRVN_OK (also when nothing is attached).
 */
DME_API int32_t mrvn_RTConfigClose(mrvn_EngineContext *engine);

/**
 * Apply a server Replace of `uri` whose node now holds `info` (format,
 * value, size, type), under the table's mutex.  The answer its contract
 * with the tree service layer fixes: MRVN_OK; MRVN_ERR_NO_MEMORY; or the
 * status MRVN_STATUS_COMMAND_FAILED for a refusal (unknown leaf, wrong
 * format, not changeable by a server, refused by the update check, not a
 * valid integer).
 */
DME_API int32_t mrvn_RTConfigReplaceCmdHandler(mrvn_EngineContext *engine, const char *uri,
                                               const mrvn_NodeInfo *info);

/**
 * Would the replace handler accept a Replace of `uri` giving the node
 * `format` and the value `info` holds?  Decides without changing anything,
 * under the table's mutex: MRVN_OK; MRVN_ERR_FAILED when refused;
 * MRVN_ERR_INVALID_PARAM for a null engine; MRVN_ERR_NOT_INITIALIZED without
 * a table.  mrvn_SrvTreeReplace asks before it writes the node.
 */
DME_API int32_t mrvn_RTConfigReplaceCheck(mrvn_EngineContext *engine, const char *uri, uint32_t format,
                                          const mrvn_NodeInfo *info);

/** 1 when `uri` is a direct child of "./Morvane/Custom/Configuration/MVAGT", else 0.  Pure. */
DME_API int32_t mrvn_RTConfigIsTableUri(const char *uri);

/*
 * One entry of the table each, malloc'd (released with free, or by
 * mrvn_RTConfigClose once attached); null when memory runs out.  No lock.
 */
DME_API mrvn_RTConfigEntry *mrvn_InitRTConfigPkgSizeLimit(void);
DME_API mrvn_RTConfigEntry *mrvn_InitRTConfigMOMapping(mrvn_EngineContext *engine);
DME_API mrvn_RTConfigEntry *mrvn_InitRTConfigDefaultMOPath(mrvn_EngineContext *engine);
DME_API mrvn_RTConfigEntry *mrvn_InitRTConfigLoggerTimestampEnabled(mrvn_EngineContext *engine);

DME_EXTERN_C_END

#endif /* MRVN_CONFIG_H */
