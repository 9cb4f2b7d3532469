/*
 * mrvn_dmtree_engine.h - the engine's side of the tree service layer: the
 * DM tree context record, its global life, and the direct tree operations
 * for engine-internal work (accounts, bootstrap) without permission checks.
 * The node API a host or plugin uses is in dme/mrvn_dmtree.h.
 */
#ifndef MRVN_DMTREE_ENGINE_H
#define MRVN_DMTREE_ENGINE_H

#include <stdint.h>
#include "dme/dme_export.h"
#include "dme/mrvn_dmtree.h"
#include "dme/mrvn_nodeinfo.h"
#include "dme/engine/mrvn_hal_thread.h"

DME_EXTERN_C_BEGIN

typedef struct mrvn_BinderState mrvn_BinderState;

/* Longest node name and URI the tree loader accepts. */
#define MRVN_TREE_MAX_NAME_LEN 256
#define MRVN_TREE_MAX_URI_LEN  512

#define MRVN_URI_MAXDEPTH  "./DevDetail/URI/MaxDepth"
#define MRVN_URI_MAXTOTLEN "./DevDetail/URI/MaxTotLen"
#define MRVN_URI_MAXSEGLEN "./DevDetail/URI/MaxSegLen"

#define MRVN_DEFAULT_MOMAPPING_URI "./Morvane/Custom/Configuration/MoMAP"
#define MRVN_DEFAULT_MO_PATH       "."

/** The DM tree context; one per engine, created by mrvn_DMTreeGlobalInit. */
struct mrvn_DMTreeContext {
    mrvn_EngineContext *engine;  /* the engine the tree belongs to */
    int32_t maxDepth;            /* ./DevDetail/URI/MaxDepth; <= 0 no limit */
    int32_t maxTotLen;           /* ./DevDetail/URI/MaxTotLen; <= 0 no limit */
    int32_t maxSegLen;           /* ./DevDetail/URI/MaxSegLen; <= 0 no limit */
    int32_t inAtomic;            /* 1 between Atomic start and its end */
    mrvn_BinderState *binder;    /* the binder's record */
    mrvn_Mutex mutex;            /* recursive; serialises every tree operation */
    char *moMappingUri;          /* owned by the runtime configuration ("MOMapping"); null: default */
    char *defaultMoPath;         /* owned by the runtime configuration ("MODMaccMapping"); null: "." */
};

/* ---- Global life ---------------------------------------------------------- */

/**
 * Create the DM tree context of `engine`: binder over dataDir/treeName
 * (".tre" and ".dfp" both required), URI limits from ./DevDetail/URI.
 * resourceDir (null: dataDir) holds plugin libraries; treeName null gives
 * "mgmtree".  An engine that already has a context gets it back.  Null on
 * failure (null engine, no memory, missing or damaged tree files).  The
 * context is released with mrvn_DMTreeGlobalRelease; takes the tree mutex.
 */
DME_API mrvn_DMTreeContext *mrvn_DMTreeGlobalInit(mrvn_EngineContext *engine, const char *dataDir,
                                                  const char *resourceDir, const char *treeName);
/** The same as mrvn_DMTreeGlobalInit (the service layer's name of it). */
DME_API mrvn_DMTreeContext *mrvn_SvcHelpDMTreeGlobalInit(mrvn_EngineContext *engine, const char *dataDir,
                                                         const char *resourceDir, const char *treeName);
/**
 * Close the runtime configuration that drives texts of this context, write
 * every changed tree to its file under the tree mutex, then release the
 * context (null ignored: MRVN_OK).  The context is released whatever the
 * writes gave; returns MRVN_OK or the first failed write's code (then the
 * file keeps its previous content and the change is lost).
 */
DME_API int32_t mrvn_DMTreeGlobalRelease(mrvn_DMTreeContext *context);
/** Close the binder under the tree mutex, destroy the mutex, free the context (null ignored). */
DME_API void mrvn_SvcHelpDMTreeGlobalRelease(mrvn_DMTreeContext *context);
/** MRVN_OK, or MRVN_ERR_NOT_INITIALIZED for a null context.  No lock. */
DME_API int32_t mrvn_SrvTreeInit(mrvn_DMTreeContext *context);
/** Nothing to release today.  No lock. */
DME_API void mrvn_SrvTreeRelease(mrvn_DMTreeContext *context);

/* ---- Direct tree operations ---------------------------------------------
 * No permission checks; tree store codes (MRVN_ERR_STORE_NODE_NOT_FOUND,
 * MRVN_ERR_STORE_NODE_EXISTS, MRVN_ERR_STORE_INVALID_URI,
 * MRVN_ERR_STORE_NO_TREE and the store's engine codes), MRVN_ERR_NOT_INITIALIZED
 * for a null context, MRVN_ERR_INVALID_PARAM for a null record.  Each takes
 * the tree mutex.  `server` is handed to a plugin handler as is.
 */

/** Add with stamps (mrvn_SvcHelpAddNode); MRVN_ERR_COMMAND_NOT_ALLOWED below a leaf. */
DME_API int32_t mrvn_DirectTreeAddNode(mrvn_DMTreeContext *context, const char *server, const char *uri,
                                       mrvn_NodeInfo *info);
/** Delete a node and its subtree; MRVN_ERR_COMMAND_NOT_ALLOWED for "."; MRVN_ERR_FAILED when missing. */
DME_API int32_t mrvn_DirectTreeDeleteNode(mrvn_DMTreeContext *context, const char *uri);
/** Write with stamps (mrvn_SvcHelpWriteNode). */
DME_API int32_t mrvn_DirectTreeWriteNode(mrvn_DMTreeContext *context, const char *server, const char *uri,
                                         mrvn_NodeInfo *info);
/** Read info->mask into `info` (caller releases it with mrvn_FreeNodeInfo). */
DME_API int32_t mrvn_DirectTreeReadNode(mrvn_DMTreeContext *context, const char *uri, mrvn_NodeInfo *info);
/** Write every changed tree: MRVN_OK or the first failure. */
DME_API int32_t mrvn_DirectTreeSync(mrvn_DMTreeContext *context);
/** Reload every changed tree from its file: MRVN_OK or the first failure. */
DME_API int32_t mrvn_DirectTreeReverseSync(mrvn_DMTreeContext *context);

DME_EXTERN_C_END

#endif /* MRVN_DMTREE_ENGINE_H */
