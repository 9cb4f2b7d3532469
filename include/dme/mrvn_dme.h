/*
 * mrvn_dme.h - the engine's life as the host sees it: initialisation,
 * finalisation, the context getters, status notification, the version and
 * the device mode.
 *
 * Order of use: set_func_ptr (dme_host.h) installs the host table, then
 * vex_dme_initialize gives the engine handle that every later call takes;
 * mrvn_dme_finalize ends it.  Initialisation and finalisation run on the
 * host's thread, before any session exists and after all have ended; they
 * take no lock of the engine's.  Only one engine may be initialised in a
 * process at a time (the log is the process's).
 *
 * Texts returned by these functions belong to the engine unless a function
 * says otherwise.
 */
#ifndef MRVN_DME_H
#define MRVN_DME_H

#include <stdint.h>
#include "dme/dme_export.h"
#include "dme/dme_host.h"

DME_EXTERN_C_BEGIN

typedef struct mrvn_EngineContext mrvn_EngineContext;
typedef struct mrvn_DMTreeContext mrvn_DMTreeContext;

/**
 * The host's initialisation record; read only during initialisation.  Every
 * text may be null.
 */
typedef struct mrvn_InitParams {
    uint32_t operatingMode;      /* 1: asynchronous, the host drives with mrvn_dme_run; else synchronous */
    const char *configFile;      /* the start-time config file, or null */
    const char *dataDir;         /* the log file and the tree files; null: the working directory */
    const char *resourceDir;     /* plugin libraries; null: the data directory */
    const char *treeName;        /* base name of the tree files; null: "mgmtree" */
    const char *backupFile;      /* the workflow backup file, relative to dataDir; null: none */
    void *reserved;              /* not read */
    mrvn_DevSupport *devSupport; /* passed through unchanged; may be null */
} mrvn_InitParams;

/** The engine's version, as mrvn_dme_getVersionInfo reports it. */
typedef struct mrvn_VersionInfo {
    int16_t major;               /* 3 */
    int16_t minor;               /* 0 */
    const char *version;         /* the client version text; the engine's, lives for the process */
} mrvn_VersionInfo;

/** The device modes of vex_get_vex_mode. */
#define MRVN_VEX_MODE_COMMERCIAL 0
#define MRVN_VEX_MODE_DEVELOPER  1
#define MRVN_VEX_MODE_EXTENDED   2

/* ---- life ------------------------------------------------------------------ */

/**
 * The host's entry: mrvn_dme_initialize, then the device description nodes
 * (mrvn_OverrideNode), the firmware version (mrvn_setInitialFwV, result
 * ignored) and the host's ready notification with the new handle.
 * MRVN_OK; a code of mrvn_dme_initialize (nothing stored in *handle); or the
 * code of a failed mrvn_OverrideNode, with the engine initialised and
 * *handle set: the host then decides whether to finalise it.
 */
DME_API int32_t vex_dme_initialize(const mrvn_InitParams *params, mrvn_EngineContext **handle);

/**
 * Creates the engine: context, log, DM tree, logger settings, device
 * identifier, the client credential name, runtime configuration, session
 * manager, workflow callbacks, default server identifier.  MRVN_OK with the
 * handle in *handle; otherwise everything done so far is undone, nothing is
 * stored, and the result is MRVN_ERR_INVALID_PARAM (null argument),
 * MRVN_ERR_NO_MEMORY (context, no tree, no session manager), the log's code
 * (MRVN_ERR_FILE_OPEN, MRVN_ERR_ALREADY_INITIALIZED while another engine
 * is alive), MRVN_ERR_FAILED (device identifier or credential name could
 * not be stored) or the runtime configuration's code.
 */
DME_API int32_t mrvn_dme_initialize(const mrvn_InitParams *params, mrvn_EngineContext **handle);

/**
 * Ends the engine *handle: the workflows are shut down and waited for, then
 * the session manager, the runtime configuration, the DM tree (changed
 * trees are written), the log and the context are released, and *handle
 * becomes null.  A null address, a null handle or a record that is not a
 * live engine is ignored (MRVN_OK), so finalising twice through the same
 * variable is harmless.  MRVN_OK; MRVN_ERR_THREAD when called on one of the
 * engine's own workflow threads (nothing is released), which would wait for
 * itself.  Call it on the host's thread.
 */
DME_API int32_t mrvn_dme_finalize(mrvn_EngineContext **handle);

/* ---- getters ----------------------------------------------------------------- */

/** The operating mode given at initialisation; 0 for a null or dead handle. */
DME_API uint32_t mrvn_dme_getOperatingMode(mrvn_EngineContext *engine);
/** The host's device support record given at initialisation, or null. */
DME_API mrvn_DevSupport *mrvn_dme_getDevSupport(mrvn_EngineContext *engine);
/** The DLA handle; the engine never sets one, so null. */
DME_API void *mrvn_dme_getDlaHandle(mrvn_EngineContext *engine);

/**
 * The host reports the completion of an asynchronous request: the device
 * support record's status callback is called on the caller's thread with
 * (status, data, the record's status argument).  Nothing happens without a
 * live engine, a record or a callback.
 */
DME_API void mrvn_dme_notifyStatus(mrvn_EngineContext *engine, int32_t status, void *data);

/* ---- version and device mode ------------------------------------------------ */

/**
 * Fills `info` (major 3, minor 0, the client version text) and decides the
 * process's device mode from the system properties "ro.product.manufacturer"
 * and "ro.product.model" and the device file
 * "/data/misc/vex/conf/debug.conf" (below the device root).  The text stays
 * valid for the process, until the next call rewrites it.  MRVN_OK;
 * MRVN_ERR_INVALID_PARAM for a null record.
 */
DME_API int32_t mrvn_dme_getVersionInfo(mrvn_VersionInfo *info);
/** The device mode (MRVN_VEX_MODE_*) the last mrvn_dme_getVersionInfo decided; 0 before. */
DME_API int32_t vex_get_vex_mode(void);
/** The developer DM server address from debug.conf ("" outside developer mode); the engine's text. */
DME_API const char *vex_get_dm_server_addr(void);

/**
 * Brings ./DevInfo/Man, ./DevInfo/Mod and ./DevInfo/Ext/Vex/Version in line
 * with the host's device facts and the engine's version, and in developer
 * or extended mode the DM account's server address; then writes the tree.
 * A node is written only when its whole text differs.  MRVN_OK; the code of
 * the first failed host request, node read or node write.
 */
DME_API int32_t mrvn_OverrideNode(mrvn_EngineContext *engine);
/**
 * Brings ./DevDetail/FwV in line with the system property
 * "ro.build.display.id" and writes the tree when it changed.  MRVN_OK;
 * MRVN_ERR_FAILED when the property or the node cannot be read or the node
 * not written.
 */
DME_API int32_t mrvn_setInitialFwV(mrvn_EngineContext *engine);
/**
 * The build display identifier ("ro.build.display.id", "undefined" when
 * unset) in a new text of 92 bytes (caller frees) and its length.  MRVN_OK;
 * MRVN_ERR_INVALID_PARAM for a null argument; MRVN_ERR_NO_MEMORY.
 */
DME_API int32_t dum_getversion_dfs(char **text, int32_t *length);
/**
 * A new copy (caller frees) of
 * ./Morvane/Custom/Configuration/MVAGT/DMSettings/PreferredServer, or of
 * "master" when it cannot be read or is empty; null only when out of memory.
 */
DME_API char *mrvn_getDefaultServerID(mrvn_DMTreeContext *tree);
/**
 * The handle of the OEM library "plugin_oem.dll", opened once and kept in
 * the context; 0 when there is none (the built-in library table has none).
 */
DME_API int32_t mrvn_getOemLibHandle(mrvn_EngineContext *engine);

/** 1 when system property `key` is set and is exactly `expected`; else 0. */
DME_API int32_t check_property_value(const char *key, const char *expected);
/** 1 when system property `key` is set and contains `needle`; else 0. */
DME_API int32_t is_property_contain(const char *key, const char *needle);

DME_EXTERN_C_END

#endif /* MRVN_DME_H */
