/*
 * mrvn_binder.h - the binder: which tree file and which plugin serve a URI.
 *
 * The binder table lives in the DM tree below MRVN_BINDER_TABLE_URI; each
 * child there describes one mount point ("URI", "LibName", "State",
 * "TreeName", "PluginType", "OnRecovery", "Extra").  At run time the
 * entries sit in a mrvn_TreeMap keyed by mount URI, beside the entry "."
 * that serves every URI no other entry serves.  An entry's tree, DDF policy
 * tree and plugin are loaded the first time one of its URIs is used and
 * released only by mrvn_binder_close.
 *
 * The binder functions expect the caller to hold the tree mutex of the DM
 * tree context (mrvn_dmtree.h), unless a contract says it takes it; the
 * map has its own mutex besides, always taken inside the tree mutex.
 * Trees, policy trees and plugin APIs handed out stay the binder's: callers
 * never free them.  Result codes are those of mrvn_result.h.
 */
#ifndef MRVN_BINDER_H
#define MRVN_BINDER_H

#include <stdint.h>
#include "dme/dme_export.h"
#include "dme/mrvn_nodeinfo.h"
#include "dme/engine/mrvn_hal_thread.h"
#include "dme/engine/mrvn_plugin_api.h"

DME_EXTERN_C_BEGIN

typedef struct dt_MT_TREE dt_MT_TREE;
typedef struct mrvn_DMTreeContext mrvn_DMTreeContext;
typedef struct mrvn_EngineContext mrvn_EngineContext;

#define MRVN_BINDER_TABLE_URI  "./Morvane/Custom/Configuration/Binder"
#define MRVN_BINDER_TEXT_SIZE  256   /* texts of at most 255 characters */
#define MRVN_DEFAULT_TREE_NAME "mgmtree"
#define MRVN_PLUGIN_BLOCK_SIZE 56

/* ---- Tree map -------------------------------------------------------------- */

#define MRVN_TREEMAP_SLOTS 100

/* Results of mrvn_TreeMapAdd besides 0. */
#define MRVN_TREEMAP_ERR_ARGUMENT   (-1)
#define MRVN_TREEMAP_ERR_KEY_SLASH  (-2)  /* key ends in "/" */
#define MRVN_TREEMAP_ERR_SUFFIX     (-3)  /* suffix begins with "/" */
#define MRVN_TREEMAP_ERR_NESTED     (-4)  /* key equals or nests with a key other than "." */
#define MRVN_TREEMAP_ERR_FULL       (-5)  /* no free slot, or out of memory */

typedef struct mrvn_TreeMapSlot {
    char *key;     /* owned; a URI that never ends in "/" */
    char *suffix;  /* owned; never begins with "/"; "" for the binder */
    void *data;    /* in use when non-null; freed with free() by the map */
} mrvn_TreeMapSlot;

typedef struct mrvn_TreeMap {
    int32_t safe;        /* 1 when the map has (and takes) its mutex */
    mrvn_Mutex mutex;
    mrvn_TreeMapSlot slots[MRVN_TREEMAP_SLOTS];
} mrvn_TreeMap;

/* The map functions take the map's own mutex when the map is safe and need
 * no other lock; the binder calls them under the tree mutex. */

/** A zeroed map without mutex (the caller frees it with mrvn_TreeMapDestroy), or null. */
DME_API mrvn_TreeMap *TreeMapNew(void);
/** A zeroed map with its own recursive mutex, safe flag 1 (freed with mrvn_TreeMapDestroy), or null. */
DME_API mrvn_TreeMap *TreeMapNew_s(void);
/** Frees every slot's key, suffix and data (free()), then the map; null is ignored. */
DME_API void mrvn_TreeMapDestroy(mrvn_TreeMap *map);
/**
 * Stores copies of key and suffix with `data` (the map owns `data` on
 * success only).  0; MRVN_TREEMAP_ERR_ARGUMENT null argument;
 * MRVN_TREEMAP_ERR_KEY_SLASH; MRVN_TREEMAP_ERR_SUFFIX;
 * MRVN_TREEMAP_ERR_NESTED the key equals or nests at a segment boundary with
 * a key other than "."; MRVN_TREEMAP_ERR_FULL no free slot or no memory.
 */
DME_API int32_t mrvn_TreeMapAdd(mrvn_TreeMap *map, const char *key, const char *suffix, void *data);
/** Frees the slot with this key and suffix; returns its data (now the caller's to free), or null. */
DME_API void *mrvn_TreeMapRemove(mrvn_TreeMap *map, const char *key, const char *suffix);
/**
 * The data of the entry serving `uri` into *data (still the map's): the
 * first slot other than "." whose key is a segment prefix of the URI (and
 * whose suffix, if any, ends it), else ".", else null.  0;
 * MRVN_TREEMAP_ERR_ARGUMENT for a null argument or a URI ending in "/".
 */
DME_API int32_t mrvn_TreeMapMatch(mrvn_TreeMap *map, const char *uri, void **data);
/**
 * The data (still the map's) of the slot whose key equals `key` with an
 * empty suffix, or null.  0; MRVN_TREEMAP_ERR_ARGUMENT null argument or a
 * key ending in "/".
 */
DME_API int32_t mrvn_TreeMapExactMatch(mrvn_TreeMap *map, const char *key, void **data);
/** Data (still the map's) of the next slot in use at or after *cursor (start at 0), advancing it; null at the end. */
DME_API void *mrvn_TreeMapIteration(mrvn_TreeMap *map, int32_t *cursor);

/* ---- Binder records --------------------------------------------------------- */

/** Workflow callbacks registered by the engine (exec, alert, resume and their argument). */
typedef struct mrvn_WfcCallbacks {
    int32_t (*exec)(const char *server, const char *uri, mrvn_EngineContext *engine);
    int32_t (*alert)(const char *server, struct mrvn_GenericAlert *alert, int32_t final, mrvn_EngineContext *engine);
    int32_t (*resume)(const char *server, int32_t sessionId, mrvn_EngineContext *engine);
    mrvn_EngineContext *argument;
} mrvn_WfcCallbacks;

/** One mount point.  Plugins receive it at init; it begins with the mount URI. */
struct mrvn_BinderEntry {
    char uri[MRVN_BINDER_TEXT_SIZE];      /* mount URI; "." for the whole tree */
    char libName[MRVN_BINDER_TEXT_SIZE];  /* "LibName"; "" without plugin */
    char storeId[MRVN_BINDER_TEXT_SIZE];  /* "TreeName"; the tree name for "."; "" uses the tree of "." */
    int32_t recover;                      /* "OnRecovery" is "true" */
    int32_t active;                       /* "State" is "true"; 1 for "." */
    int32_t isStatic;                     /* "PluginType" is "static": LibName used as it is */
    char *extra;                          /* owned "Extra", or null */
    mrvn_PluginHandle *plugin;            /* set while the library is loaded */
    mrvn_PluginApi *api;                  /* returned by the plugin's init function */
    dt_MT_TREE *tree;                     /* stored tree, loaded on first use; held by one entry per file */
    dt_MT_TREE *policyTree;               /* DDF policy tree, likewise */
    int32_t treeChanged;                  /* on the holder of the tree: set by store changes, cleared by sync and rollback */
};

/** Given to a plugin at init and to every extension callback. */
struct mrvn_PluginHandle {
    mrvn_DMTreeContext *tree;
    int32_t library;           /* library handle (mrvn_HALDllOpenLibrary) */
    mrvn_BinderEntry *entry;
};

/** The binder's state, kept in the DM tree context. */
struct mrvn_BinderState {
    mrvn_PluginExtCallbacks *callbacks;   /* handed to every plugin */
    void *pluginBlock;                    /* MRVN_PLUGIN_BLOCK_SIZE bytes, never read by the engine */
    mrvn_WfcCallbacks wfc;                /* registered workflow callbacks (zero until then) */
    mrvn_TreeMap *map;
    char treeDir[MRVN_BINDER_TEXT_SIZE];  /* the data directory */
    char pluginDir[MRVN_BINDER_TEXT_SIZE];/* the resource directory, else the data directory */
    char treeName[MRVN_BINDER_TEXT_SIZE]; /* "mgmtree" by default */
};
typedef struct mrvn_BinderState mrvn_BinderState;

/* ---- Binder ------------------------------------------------------------------ */

/**
 * Build the binder of `context`: load treeDir/treeName ".tre" and ".dfp"
 * (both required), map them to ".", build the extension callbacks and read
 * the binder table.  With a binder already built only the callbacks are
 * rebuilt and the table re-read (mrvn_binderTbl_update's result).  MRVN_OK;
 * MRVN_ERR_INVALID_PARAM null context or a text over 255 characters;
 * MRVN_ERR_NO_MEMORY; MRVN_ERR_NOT_FOUND the tree file cannot be loaded; the
 * policy loader's failure.  Nothing stays loaded after a failure.  The
 * caller holds the tree mutex, or no other thread knows the context yet.
 */
DME_API int32_t mrvn_binder_init(mrvn_DMTreeContext *context, const char *dataDir, const char *resourceDir,
                                 const char *treeName);
/**
 * Read the binder table into the map; existing entries are updated in
 * place, rows that cannot be used are skipped (and logged).  An entry whose
 * store id changes first writes the changed tree it holds; when that fails
 * the entry stays as it was, the other rows are still read, and the write
 * failure is the result (codes of mrvn_TreeStoreOverwrite).  MRVN_OK;
 * MRVN_ERR_INVALID_PARAM no binder; MRVN_ERR_NO_MEMORY.  The caller holds the
 * tree mutex.
 */
DME_API int32_t mrvn_binderTbl_update(mrvn_DMTreeContext *context);
/**
 * Finalise plugins, release trees and policy trees (unsaved changes are
 * lost: sync first), free the map, callbacks and state.  The caller holds
 * the tree mutex.
 */
DME_API void mrvn_binder_close(mrvn_DMTreeContext *context);

/**
 * The stored tree serving `uri` into *tree, loaded on first use; entries
 * naming one tree file share one tree.  The tree stays the binder's and
 * valid until a rollback, a store id change or close releases it; *tree
 * may be null for "." after a failed reload.  MRVN_OK; MRVN_ERR_FAILED no
 * entry, inactive entry, no file name or load failure; MRVN_ERR_INVALID_PARAM
 * null argument.  The caller holds the tree mutex.
 */
DME_API int32_t mrvn_binder_uriGetRTTreeHdl(mrvn_DMTreeContext *context, const char *uri, dt_MT_TREE **tree);
/**
 * The DDF policy tree serving `uri` into *tree (the binder's, shared like
 * the stored trees).  MRVN_OK; MRVN_ERR_FAILED no entry or load failure;
 * MRVN_ERR_INVALID_PARAM.  The caller holds the tree mutex.
 */
DME_API int32_t mrvn_binder_uriGetDFTreeHdl(mrvn_DMTreeContext *context, const char *uri, dt_MT_TREE **tree);
/**
 * The handler table of the plugin serving `uri` (loaded and initialised on
 * first use; the plugin's, released by mrvn_binder_relPlugInApi or close)
 * and its library handle.  Both outputs start null/0.  MRVN_OK (the API is
 * null when the entry has no library); MRVN_ERR_FAILED no entry, inactive,
 * load or init failure; MRVN_ERR_INVALID_PARAM null argument;
 * MRVN_ERR_WRONG_STATE `requester` is the very plugin serving the URI;
 * MRVN_ERR_NO_MEMORY.  The caller holds the tree mutex (the plugin's init
 * runs under it).
 */
DME_API int32_t mrvn_binder_getPlugInApi(mrvn_DMTreeContext *context, const char *uri, mrvn_PluginApi **api,
                                         int32_t requester, int32_t *library);
/** Finalise and unload the plugin owning `api`; null arguments are logged and ignored.  The caller holds the tree mutex. */
DME_API void mrvn_binder_relPlugInApi(mrvn_DMTreeContext *context, mrvn_PluginApi *api);
/** Destroy a stored tree (mrvn_TreeStoreRelease); only for a tree no entry holds any more.  No lock of its own. */
DME_API void mrvn_binder_relRTTreeHdl(dt_MT_TREE *tree);
/** Destroy a policy tree (mrvn_DFPolicyRelease); only for one no entry holds any more.  No lock of its own. */
DME_API void mrvn_binder_relDFTreeHdl(dt_MT_TREE *tree);

/**
 * The mapped URIs at or below `uri` ("." lists all), each NUL-terminated,
 * in map order, into the caller's buffer.  Ask with a null buffer for the
 * size (total + 1, or 0 when nothing matches), then with a zeroed buffer of
 * that size.  MRVN_OK; MRVN_ERR_FAILED null argument, no map, or a buffer
 * not larger than the texts.  The caller holds the tree mutex.
 */
DME_API int32_t mrvn_binder_getUriList(mrvn_DMTreeContext *context, const char *uri, char *buffer, int32_t *size);
/**
 * The mount URIs of entries with the recover flag, same protocol.  MRVN_OK;
 * MRVN_ERR_FAILED no map or buffer too small; MRVN_ERR_INVALID_PARAM no
 * context or size.  The caller holds the tree mutex.
 */
DME_API int32_t mrvn_binder_getRecoverApps(mrvn_DMTreeContext *context, char *buffer, int32_t *size);
/**
 * Mark the tree serving `uri` changed (on the entry holding it).  MRVN_OK;
 * MRVN_ERR_FAILED no entry, or its tree's holder cannot be told (no memory);
 * MRVN_ERR_INVALID_PARAM null argument.  The caller holds the tree mutex.
 */
DME_API int32_t mrvn_binder_setTreeChged(mrvn_DMTreeContext *context, const char *uri);
/**
 * Commit: for every entry in map order call its plugin's sync handler and
 * write its tree when changed.  A failed write keeps the changed flag; the
 * others are still written.  With `stopKey`, stop after that entry.
 * MRVN_OK; the first write failure (codes of mrvn_TreeStoreOverwrite);
 * MRVN_ERR_INVALID_PARAM null context; MRVN_ERR_NO_MEMORY no file name.  The
 * caller holds the tree mutex.
 */
DME_API int32_t mrvn_binder_treeSerialize(mrvn_DMTreeContext *context, const char *stopKey);
/**
 * Rollback: reload every changed tree from its file, clearing its flag.
 * MRVN_OK; MRVN_ERR_FAILED a tree could not be read back (its entry has no
 * tree then); MRVN_ERR_INVALID_PARAM; MRVN_ERR_NO_MEMORY.  The caller holds
 * the tree mutex.
 */
DME_API int32_t mrvn_binder_treeRollback(mrvn_DMTreeContext *context, const char *stopKey);

/** Store a copy of the engine's workflow callback record.  MRVN_OK; MRVN_ERR_INVALID_PARAM no binder or record.  The caller holds the tree mutex. */
DME_API int32_t mrvn_binder_regWFCCb(mrvn_DMTreeContext *context, const mrvn_WfcCallbacks *callbacks);
/** The stored record (the binder's; all zero until one is registered), or null without binder.  No lock of its own. */
DME_API mrvn_WfcCallbacks *mrvn_binder_getWfcCallbacks(mrvn_DMTreeContext *context);
/**
 * Hand a plugin's generic alert to the workflow alert callback with the
 * record's argument; the callback's result.  MRVN_ERR_INVALID_PARAM null
 * handle; MRVN_OK without context or record.  Takes no lock of its own.
 */
DME_API int32_t mrvn_binder_cbReport(mrvn_PluginHandle *handle, const char *server,
                                     struct mrvn_GenericAlert *alert, int32_t final);
/**
 * Copy the tree directory into `buffer` (256 bytes, the caller's) when it
 * is set.  MRVN_OK; MRVN_ERR_FAILED not set; MRVN_ERR_INVALID_PARAM.  The
 * caller holds the tree mutex.
 */
DME_API int32_t mrvn_binder_getResLoc(mrvn_DMTreeContext *context, char *buffer);

/** Build the extension callbacks and the plugin block (refilled in place when built).  MRVN_OK; MRVN_ERR_INVALID_PARAM no binder; MRVN_ERR_NO_MEMORY.  The caller holds the tree mutex. */
DME_API int32_t mrvn_InitializePlgExCbs(mrvn_DMTreeContext *context);
/** Free the extension callbacks and the plugin block.  The caller holds the tree mutex. */
DME_API void mrvn_FinalizePlgExCbs(mrvn_DMTreeContext *context);

/* Extension callbacks (slots of mrvn_PluginExtCallbacks).  The node
 * callbacks call the node API with the plugin's library handle as requester
 * and take the tree mutex through it (recursive, so a handler may call
 * them); the server identifier is not used. */

/** mrvn_AddNode's result (mrvn_dmtree.h); MRVN_ERR_INVALID_PARAM null handle.  Takes the tree mutex. */
DME_API int32_t PlgAddNode(mrvn_PluginHandle *handle, const char *server, const char *uri, mrvn_NodeInfo *info);
/** mrvn_DeleteNode's result; MRVN_ERR_INVALID_PARAM null handle.  Takes the tree mutex. */
DME_API int32_t PlgDeleteNode(mrvn_PluginHandle *handle, const char *server, const char *uri);
/** mrvn_ReadNode's result (the plugin frees `info` with mrvn_FreeNodeInfo); MRVN_ERR_INVALID_PARAM null handle.  Takes the tree mutex. */
DME_API int32_t PlgGetNode(mrvn_PluginHandle *handle, const char *server, const char *uri, mrvn_NodeInfo *info);
/** mrvn_WriteNode's result; MRVN_ERR_INVALID_PARAM null handle.  Takes the tree mutex. */
DME_API int32_t PlgReplaceNode(mrvn_PluginHandle *handle, const char *server, const char *uri,
                               mrvn_NodeInfo *info);
/** mrvn_SyncDMTree's result; MRVN_ERR_INVALID_PARAM null handle.  Takes the tree mutex. */
DME_API int32_t PlgSerialize(mrvn_PluginHandle *handle);
/**
 * The engine's answer for `selector` (MRVN_PLG_EXT_*), borrowed: the plugin
 * never frees it; null for an unknown selector or a handle without context.
 * Takes no lock.
 */
DME_API void *PlgExtendedInterface(mrvn_PluginHandle *handle, int32_t selector);
/** Selector 3: re-read the binder table; mrvn_binderTbl_update's result, MRVN_ERR_INVALID_PARAM.  Takes the tree mutex. */
DME_API int32_t mrvn_plgBinderTbl_update(mrvn_PluginHandle *handle);
/** Selector 4: copy the tree directory into `buffer` (256 bytes); mrvn_binder_getResLoc's result, MRVN_ERR_INVALID_PARAM.  Takes the tree mutex. */
DME_API int32_t mrvn_plgBinder_getResLoc(mrvn_PluginHandle *handle, char *buffer);

DME_EXTERN_C_END

#endif /* MRVN_BINDER_H */
