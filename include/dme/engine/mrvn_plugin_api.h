/*
 * mrvn_plugin_api.h - the contract between the engine and a management
 * object plugin.
 *
 * A plugin library exposes its entry points through its symbol lookup
 * (mrvn_hal_dll.h); the binder (mrvn_binder.h) looks up "mrvn_InitPlugin"
 * and "mrvn_FinalizePlugin" (a plugin library also carries
 * "mrvn_GetVersion" and "mrvn_RegisterPlugin", which the engine does not
 * call).  The binder opens the library the first time a URI below the
 * plugin's mount point is used, calls its init function once with the
 * binder entry, the engine's extension callbacks and a plugin handle, keeps
 * the returned handler table and, when the binder is closed, calls the
 * finalize function with that table.  A failed init closes the library, so
 * the next command on the URI tries again.
 *
 * Threads and locks.  Init, finalize and every handler are called with the
 * tree mutex (mrvn_dmtree.h) held, on the thread that runs the command; the
 * mutex is recursive, so a handler may call the extension callbacks, which
 * take it again.  Records and texts handed to a handler are valid for the
 * call only and stay the engine's.
 *
 * Handler results: 0 (MRVN_OK) done; MRVN_PLUGIN_NODE_NOT_MANAGED (-1)
 * declines, and the tree store performs the command on the stored tree
 * (for get, MRVN_PLUGIN_GET_DECLINED (-2) declines as well); any other code
 * is the command's engine result.  An exec handler answers with an OMA
 * status code instead.
 */
#ifndef MRVN_PLUGIN_API_H
#define MRVN_PLUGIN_API_H

#include <stdint.h>
#include "dme/dme_export.h"
#include "dme/mrvn_nodeinfo.h"

DME_EXTERN_C_BEGIN

typedef struct mrvn_PluginHandle mrvn_PluginHandle;
typedef struct mrvn_BinderEntry mrvn_BinderEntry;
struct mrvn_GenericAlert;

/**
 * Event passed to a run handler by the workflow controller: 0 start of a
 * new entry, 1 resume of a suspended entry, 2 run of a recovered entry,
 * 3 the workflow is being stopped, 6 the entry is dropped.
 */
typedef int32_t mrvn_PluginEvent;

/* ---- Handler table returned by a plugin's init function (13 slots) ------- */

/**
 * Add of `uri` on behalf of `server` (null for local callers).  `info`
 * carries only the value and size (borrowed from the caller: do not free
 * or keep them).  MRVN_OK: the plugin took the value, and the engine stores
 * the other properties in the stored tree.
 */
typedef int32_t (*mrvn_PluginAddFn)(const char *server, const char *uri, mrvn_NodeInfo *info, void *context);
/**
 * Delete of `uri`.  MRVN_OK: the plugin deleted it; the stored node, when
 * there is one, goes too.
 */
typedef int32_t (*mrvn_PluginDeleteFn)(const char *server, const char *uri, void *context);
/**
 * Fills the zeroed `info` with the value and size its mask asks for (called
 * only when one of them is wanted; the other properties come from the
 * stored tree).  The engine copies what it needs and then releases the
 * record through slot 8 (mrvn_FreeNodeInfo when slot 8 is null), whatever
 * the result.
 */
typedef int32_t (*mrvn_PluginGetFn)(const char *server, const char *uri, mrvn_NodeInfo *info, void *context);
/** Replace of the value of `uri`; `info` as for add.  Every result but -1 is final. */
typedef int32_t (*mrvn_PluginReplaceFn)(const char *server, const char *uri, mrvn_NodeInfo *info, void *context);
/**
 * Exec of `uri` with the item's data and the command's correlator (either
 * may be null), after the policy and ACL checks.  Returns the OMA status of
 * the Exec, which reaches the server unchanged (202: accepted, completed
 * later through the run handler).
 */
typedef int32_t (*mrvn_PluginExecFn)(const char *server, int32_t argument, const char *uri, const char *data,
                                     const char *correlator, void *context);
/** Called when the trees are committed (written) or rolled back; the result is ignored. */
typedef int32_t (*mrvn_PluginSyncFn)(void *context);
/** 0 go on, 22 (MRVN_PENDING) suspend the entry, any other code ends the entry with it. */
typedef int32_t (*mrvn_PluginRunFn)(mrvn_PluginEvent event, void *context);
/** Releases what the plugin's get handler put into a record (not the record itself). */
typedef void (*mrvn_PluginFreeNodeInfoFn)(mrvn_NodeInfo *info);

/**
 * The handler table, owned by the plugin from init to finalize.  A null
 * handler means the plugin does not take that command: the stored tree
 * serves it (an Exec gets 406).
 */
typedef struct mrvn_PluginApi {
    mrvn_PluginAddFn add;                   /* 0 */
    mrvn_PluginDeleteFn del;                /* 1 */
    mrvn_PluginGetFn get;                   /* 2 */
    mrvn_PluginReplaceFn replace;           /* 3 */
    mrvn_PluginExecFn exec;                 /* 4 */
    mrvn_PluginSyncFn sync;                 /* 5 */
    void *reserved6;                        /* 6; not called by the engine */
    mrvn_PluginRunFn run;                   /* 7 */
    mrvn_PluginFreeNodeInfoFn freeNodeInfo; /* 8: releases a record the get handler filled */
    void *reserved9;                        /* 9; not called by the engine */
    void *context;                          /* 10: last argument of every handler */
    mrvn_PluginHandle *engineHandle;        /* 11: the handle given at initialisation */
    char *mountUri;                         /* 12: the plugin's own copy of its mount URI */
} mrvn_PluginApi;

/* ---- Engine functions handed to every plugin (8 slots) ------------------- */

/* Extended-interface selectors (slot 7). */
#define MRVN_PLG_EXT_LOG          0  /* mrvn_LogH */
#define MRVN_PLG_EXT_BLOCK        1  /* the plugin block (56 bytes, the plugins' own use) */
#define MRVN_PLG_EXT_DEV_SUPPORT  2  /* the host's device support record (null for now) */
#define MRVN_PLG_EXT_TABLE_UPDATE 3  /* mrvn_plgBinderTbl_update */
#define MRVN_PLG_EXT_RES_LOC      4  /* mrvn_plgBinder_getResLoc */
#define MRVN_PLG_EXT_WFC          5  /* the workflow callback record (mrvn_WfcCallbacks) */
#define MRVN_PLG_EXT_LOG_UPLOAD   6  /* the log upload interface */
#define MRVN_PLG_EXT_OEM          7  /* the OEM library handle (null for now) */
#define MRVN_PLG_EXT_EXTRA        8  /* the entry's free text ("Extra"), or null */

/**
 * The engine's callbacks, one table shared by every plugin and kept by the
 * binder until the tree is released.  The callbacks that take a plugin
 * handle expect the one given at init; a null handle gives
 * MRVN_ERR_INVALID_PARAM (null for slot 7).
 */
typedef struct mrvn_PluginExtCallbacks {
    /* 0-3: the node API (mrvn_AddNode, mrvn_DeleteNode, mrvn_ReadNode,
     * mrvn_WriteNode) on behalf of the plugin, with its results; each takes
     * the tree mutex.  The server identifier is not used.  A plugin's calls
     * on its own subtree reach the stored tree, never its own handlers. */
    int32_t (*addNode)(mrvn_PluginHandle *handle, const char *server, const char *uri, mrvn_NodeInfo *info);
    int32_t (*deleteNode)(mrvn_PluginHandle *handle, const char *server, const char *uri);
    int32_t (*getNode)(mrvn_PluginHandle *handle, const char *server, const char *uri, mrvn_NodeInfo *info);
    int32_t (*replaceNode)(mrvn_PluginHandle *handle, const char *server, const char *uri, mrvn_NodeInfo *info);
    /* 4: writes every changed tree to its file (mrvn_SyncDMTree); takes the
     * tree mutex. */
    int32_t (*serialize)(mrvn_PluginHandle *handle);
    /* 5: hands a generic alert to the workflow controller's alert callback
     * and returns its result (MRVN_OK when none is registered); does not
     * take the tree mutex.  Set once a plugin is loaded. */
    int32_t (*report)(mrvn_PluginHandle *handle, const char *server, struct mrvn_GenericAlert *alert,
                      int32_t final);
    /* 6: mrvn_FreeNodeInfo */
    void (*freeNodeInfo)(mrvn_NodeInfo *info);
    /* 7: MRVN_PLG_EXT_* selector to a function or record (borrowed, never
     * freed by the plugin); null for unknown selectors. */
    void *(*extendedInterface)(mrvn_PluginHandle *handle, int32_t selector);
} mrvn_PluginExtCallbacks;

/* Entry points a plugin library exposes. */

/**
 * Init: called once per load, under the tree mutex, with the binder's
 * record of the mount point; `callbacks` stays valid while the plugin is
 * loaded.  The plugin's calls into its own subtree during init already
 * reach the stored tree.  Returns the plugin's handler table, or null to
 * refuse the load.
 */
typedef mrvn_PluginApi *(*mrvn_InitPluginFn)(mrvn_BinderEntry *entry, mrvn_PluginExtCallbacks *callbacks,
                                             mrvn_PluginHandle *handle);
/** Finalize: called once with the table init returned, under the tree mutex; the plugin releases it. */
typedef void (*mrvn_FinalizePluginFn)(mrvn_PluginApi *api);

/*
 * Functions answered by selectors 3 and 4; each takes the tree mutex and
 * gives MRVN_ERR_INVALID_PARAM for a null handle.  Selector 4 copies the
 * data directory into `buffer`, which must hold 256 bytes (MRVN_OK, or
 * MRVN_ERR_FAILED without a data directory).
 */
typedef int32_t (*mrvn_PlgBinderTblUpdateFn)(mrvn_PluginHandle *handle);
typedef int32_t (*mrvn_PlgBinderGetResLocFn)(mrvn_PluginHandle *handle, char *buffer);

DME_EXTERN_C_END

#endif /* MRVN_PLUGIN_API_H */
