/*
 * mrvn_plugin_api.h - the contract between the engine and a management
 * object plugin.
 *
 * A plugin library exposes four symbols through its lookup function:
 * "mrvn_GetVersion", "mrvn_RegisterPlugin", "mrvn_InitPlugin" and
 * "mrvn_FinalizePlugin".  The binder (mrvn_binder.h) opens the library the
 * first time a URI below the plugin's mount point is used, calls its init
 * function once with the binder entry, the engine's extension callbacks and
 * a plugin handle, keeps the returned handler table and, when the binder is
 * closed, calls the finalize function with that table.
 *
 * Handlers run under the tree mutex (mrvn_dmtree.h) on the thread that
 * executes the command.  Records handed to handlers are valid only for the
 * duration of the call.
 *
 * Handler results: 0 done; MRVN_PLUGIN_NODE_NOT_MANAGED (-1) declines and
 * the tree store performs the command on the stored tree (for get,
 * MRVN_PLUGIN_GET_DECLINED (-2) declines as well); any other code is the
 * command's result.  An exec handler answers with an OMA status code.
 */
#ifndef MRVN_PLUGIN_API_H
#define MRVN_PLUGIN_API_H

#include <stdint.h>
#include "dme_export.h"
#include "mrvn_nodeinfo.h"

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

typedef int32_t (*mrvn_PluginAddFn)(const char *server, const char *uri, mrvn_NodeInfo *info, void *context);
typedef int32_t (*mrvn_PluginDeleteFn)(const char *server, const char *uri, void *context);
/** Fills `info` with the properties its mask asks for; the engine then calls slot 8 on it. */
typedef int32_t (*mrvn_PluginGetFn)(const char *server, const char *uri, mrvn_NodeInfo *info, void *context);
typedef int32_t (*mrvn_PluginReplaceFn)(const char *server, const char *uri, mrvn_NodeInfo *info, void *context);
/** Returns an OMA status code (202: accepted, completed later through the run handler). */
typedef int32_t (*mrvn_PluginExecFn)(const char *server, int32_t argument, const char *uri, const char *data,
                                     const char *correlator, void *context);
/** Called on every tree commit and rollback; the result is ignored. */
typedef int32_t (*mrvn_PluginSyncFn)(void *context);
/** 0 go on, 22 suspend the entry, any other code ends the entry with it. */
typedef int32_t (*mrvn_PluginRunFn)(mrvn_PluginEvent event, void *context);
typedef void (*mrvn_PluginFreeNodeInfoFn)(mrvn_NodeInfo *info);

typedef struct mrvn_PluginApi {
    mrvn_PluginAddFn add;                   /* 0; null: the plugin does not take Add */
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
#define MRVN_PLG_EXT_DEV_SUPPORT  2  /* the host's device support record */
#define MRVN_PLG_EXT_TABLE_UPDATE 3  /* mrvn_plgBinderTbl_update */
#define MRVN_PLG_EXT_RES_LOC      4  /* mrvn_plgBinder_getResLoc */
#define MRVN_PLG_EXT_WFC          5  /* the workflow callback record (mrvn_WfcCallbacks) */
#define MRVN_PLG_EXT_LOG_UPLOAD   6  /* the log upload interface */
#define MRVN_PLG_EXT_OEM          7  /* the OEM library handle */
#define MRVN_PLG_EXT_EXTRA        8  /* the entry's free text ("Extra"), or null */

typedef struct mrvn_PluginExtCallbacks {
    /* 0-3: the node API on behalf of the plugin; a plugin's calls on its own
     * subtree reach the stored tree, never its own handlers. */
    int32_t (*addNode)(mrvn_PluginHandle *handle, const char *server, const char *uri, mrvn_NodeInfo *info);
    int32_t (*deleteNode)(mrvn_PluginHandle *handle, const char *server, const char *uri);
    int32_t (*getNode)(mrvn_PluginHandle *handle, const char *server, const char *uri, mrvn_NodeInfo *info);
    int32_t (*replaceNode)(mrvn_PluginHandle *handle, const char *server, const char *uri, mrvn_NodeInfo *info);
    /* 4: write every changed tree to its file */
    int32_t (*serialize)(mrvn_PluginHandle *handle);
    /* 5: hand a generic alert to the workflow controller; set once a plugin is loaded */
    int32_t (*report)(mrvn_PluginHandle *handle, const char *server, struct mrvn_GenericAlert *alert,
                      int32_t final);
    /* 6: mrvn_FreeNodeInfo */
    void (*freeNodeInfo)(mrvn_NodeInfo *info);
    /* 7: MRVN_PLG_EXT_* selector to a function or record; null for unknown selectors */
    void *(*extendedInterface)(mrvn_PluginHandle *handle, int32_t selector);
} mrvn_PluginExtCallbacks;

/* Entry points a plugin library exposes. */
typedef mrvn_PluginApi *(*mrvn_InitPluginFn)(mrvn_BinderEntry *entry, mrvn_PluginExtCallbacks *callbacks,
                                             mrvn_PluginHandle *handle);
typedef void (*mrvn_FinalizePluginFn)(mrvn_PluginApi *api);

/* Functions answered by selectors 3 and 4. */
typedef int32_t (*mrvn_PlgBinderTblUpdateFn)(mrvn_PluginHandle *handle);
typedef int32_t (*mrvn_PlgBinderGetResLocFn)(mrvn_PluginHandle *handle, char *buffer);

DME_EXTERN_C_END

#endif /* MRVN_PLUGIN_API_H */
