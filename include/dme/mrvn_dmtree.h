/*
 * mrvn_dmtree.h - the DM tree context, the node API, the direct tree
 * operations and the management tree facade: the one door to the DM tree.
 *
 * One mrvn_DMTreeContext per engine holds the URI limits read from
 * ./DevDetail/URI, the binder state, the Atomic flag and the recursive tree
 * mutex.  Every operation declared here takes that mutex around its store
 * call (plugin handlers and their callbacks into this API included; the
 * mutex is recursive), so each may be called from several threads and from
 * inside a plugin handler.
 *
 * Families:
 *  - node API (mrvn_AddNode, mrvn_ReadNode, ... and typed variants) for the
 *    engine, the client API and plugins; engine result codes;
 *  - direct tree operations (mrvn_DirectTree*) for engine-internal work;
 *    tree store codes, no permission checks;
 *  - the management tree facade (mrvn_mtree_*) over the engine context.
 * The service helpers are declared in mrvn_svchelp.h, the server-facing
 * operations in mrvn_srvtree.h; both are included below.
 *
 * The requester argument is the library handle of a plugin calling back
 * into the engine, or 0 for the engine's own calls.  Every write path
 * refuses what the tree loader would refuse (names over
 * MRVN_TREE_MAX_NAME_LEN, URIs over MRVN_TREE_MAX_URI_LEN characters).  Two
 * changes are refused on every path, whatever the ACL: deleting the root
 * "." and adding below a leaf (MRVN_ERR_COMMAND_NOT_ALLOWED).
 *
 * Texts returned by this API are malloc'd; the caller releases them with
 * free().  A mrvn_NodeInfo filled by a read is released with
 * mrvn_FreeNodeInfo.
 */
#ifndef MRVN_DMTREE_H
#define MRVN_DMTREE_H

#include <stdint.h>
#include "dme_export.h"
#include "mrvn_hal_thread.h"
#include "mrvn_nodeinfo.h"

DME_EXTERN_C_BEGIN

typedef struct mrvn_EngineContext mrvn_EngineContext;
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
typedef struct mrvn_DMTreeContext {
    mrvn_EngineContext *engine;  /* the engine the tree belongs to */
    int32_t maxDepth;            /* ./DevDetail/URI/MaxDepth; <= 0 no limit */
    int32_t maxTotLen;           /* ./DevDetail/URI/MaxTotLen; <= 0 no limit */
    int32_t maxSegLen;           /* ./DevDetail/URI/MaxSegLen; <= 0 no limit */
    int32_t inAtomic;            /* 1 between Atomic start and its end */
    mrvn_BinderState *binder;    /* the binder's record */
    mrvn_Mutex mutex;            /* recursive; serialises every tree operation */
    char *moMappingUri;          /* owned by the runtime configuration ("MOMapping"); null: default */
    char *defaultMoPath;         /* owned by the runtime configuration ("MODMaccMapping"); null: "." */
} mrvn_DMTreeContext;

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

/* ---- Node API --------------------------------------------------------------
 * Engine codes only.  Each takes the tree mutex.  Common results:
 * MRVN_ERR_NOT_INITIALIZED (null context), MRVN_ERR_INVALID_PARAM (null
 * record, malformed URI or one beyond the limits), MRVN_ERR_NOT_FOUND,
 * MRVN_ERR_ALREADY_EXISTS, MRVN_ERR_NO_MEMORY, MRVN_ERR_FAILED (any other
 * store failure); a plugin handler's own code below 1000 comes back as it
 * is.
 */

/**
 * Add a node (missing ancestors become interior nodes); stamps VerNo 0 and
 * TStamp now.  `info` is left as given.  MRVN_ERR_ALREADY_EXISTS;
 * MRVN_ERR_COMMAND_NOT_ALLOWED below a leaf (nothing is added).
 */
DME_API int32_t mrvn_AddNode(mrvn_DMTreeContext *context, int32_t requester, const char *uri,
                             mrvn_NodeInfo *info);
/** Delete a node and its subtree.  MRVN_ERR_COMMAND_NOT_ALLOWED for "."; MRVN_ERR_FAILED when missing. */
DME_API int32_t mrvn_DeleteNode(mrvn_DMTreeContext *context, int32_t requester, const char *uri);
/**
 * Read the properties named by info->mask into `info` (released by the
 * caller with mrvn_FreeNodeInfo).  MRVN_ERR_NOT_FOUND; MRVN_ERR_INVALID_PARAM
 * for a null record.
 */
DME_API int32_t mrvn_ReadNode(mrvn_DMTreeContext *context, int32_t requester, const char *uri,
                              mrvn_NodeInfo *info);
/**
 * Replace properties of an existing node; VerNo + 1, TStamp now; a format
 * equal to the stored one is not written.  `info` is left as given.
 * MRVN_ERR_NOT_FOUND (nothing is created).
 */
DME_API int32_t mrvn_WriteNode(mrvn_DMTreeContext *context, int32_t requester, const char *uri,
                               mrvn_NodeInfo *info);
/** Write every changed tree to its file: MRVN_OK or the first failure. */
DME_API int32_t mrvn_SyncDMTree(mrvn_DMTreeContext *context);

/**
 * Child list ("a/b/c") of an interior node into *out (caller frees).
 * MRVN_ERR_FAILED when the node is not interior; MRVN_ERR_INVALID_PARAM for
 * a null out pointer.
 */
DME_API int32_t mrvn_ReadInteriorNode(mrvn_DMTreeContext *context, int32_t requester, const char *uri,
                                      char **out);
/**
 * Value of a chr node into *out (caller frees; left unset when the node has
 * no value or out is null).  MRVN_ERR_FAILED when the node is not chr.
 */
DME_API int32_t mrvn_ReadChrNode(mrvn_DMTreeContext *context, int32_t requester, const char *uri, char **out);
/**
 * Value of an int node into *out: decimal text without Type or with
 * "text/plain", exactly four native bytes with "application/octet-stream";
 * no value gives MRVN_OK and 0.  MRVN_ERR_FAILED when the node is not int,
 * has another Type, or an octet-stream value of any other size.
 */
DME_API int32_t mrvn_ReadIntNode(mrvn_DMTreeContext *context, int32_t requester, const char *uri,
                                 int32_t *out);
/**
 * Value of a bool node into *out: "true" in any letter case gives 1, other
 * texts 0; "application/octet-stream" takes exactly four native bytes; no
 * value gives MRVN_OK and 0.  MRVN_ERR_FAILED when the node is not bool or
 * its octet-stream value is not four bytes.
 */
DME_API int32_t mrvn_ReadBoolNode(mrvn_DMTreeContext *context, int32_t requester, const char *uri,
                                  int32_t *out);
/** mrvn_WriteNode with a text value ("" for null). */
DME_API int32_t mrvn_WriteCharNode(mrvn_DMTreeContext *context, int32_t requester, const char *uri,
                                   const char *text);
/** mrvn_WriteNode with the value as decimal text. */
DME_API int32_t mrvn_WriteIntNode(mrvn_DMTreeContext *context, int32_t requester, const char *uri, int32_t value);
/** mrvn_WriteNode with "true" or "false". */
DME_API int32_t mrvn_WriteBoolNode(mrvn_DMTreeContext *context, int32_t requester, const char *uri, int32_t flag);
/**
 * Add a chr / int / bool leaf, or replace its value when it exists (then the
 * result of mrvn_WriteNode).  Codes of mrvn_AddNode and mrvn_WriteNode.
 */
DME_API int32_t mrvn_AddCharNode(mrvn_DMTreeContext *context, int32_t requester, const char *uri,
                                 const char *text);
DME_API int32_t mrvn_AddIntNode(mrvn_DMTreeContext *context, int32_t requester, const char *uri, int32_t value);
DME_API int32_t mrvn_AddBoolNode(mrvn_DMTreeContext *context, int32_t requester, const char *uri, int32_t flag);
/** Add an interior node; an existing node counts as success (MRVN_OK).  Codes of mrvn_AddNode. */
DME_API int32_t mrvn_AddInteriorNode(mrvn_DMTreeContext *context, int32_t requester, const char *uri);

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

/* ---- Management tree facade over the engine context ---------------------
 * The node API on the engine's DM tree context (MRVN_ERR_NOT_INITIALIZED
 * for a null engine or an engine without tree), with its codes, ownership
 * and locking.
 */

DME_API int32_t mrvn_mtree_addNode(mrvn_EngineContext *engine, int32_t requester, const char *uri,
                                   mrvn_NodeInfo *info);
DME_API int32_t mrvn_mtree_deleteNode(mrvn_EngineContext *engine, int32_t requester, const char *uri);
DME_API int32_t mrvn_mtree_getNode(mrvn_EngineContext *engine, int32_t requester, const char *uri,
                                   mrvn_NodeInfo *info);
DME_API int32_t mrvn_mtree_replaceNode(mrvn_EngineContext *engine, int32_t requester, const char *uri,
                                       mrvn_NodeInfo *info);
DME_API int32_t mrvn_mtree_sync(mrvn_EngineContext *engine);
/**
 * mrvn_SvcHelpExecP on the engine's tree under the tree mutex; `unused` is
 * not read.  OMA status codes, as mrvn_SvcHelpExecP answers them
 * (MRVN_STATUS_COMMAND_FAILED for an engine without tree).
 */
DME_API int32_t mrvn_mtree_exec(mrvn_EngineContext *engine, void *unused, const char *uri, const char *server,
                                int32_t argument, const char *data, const char *correlator);

/** The engine's DM tree context, or null.  No lock. */
DME_API mrvn_DMTreeContext *mrvn_mtree_getContext(mrvn_EngineContext *engine);

DME_EXTERN_C_END

#endif /* MRVN_DMTREE_H */
