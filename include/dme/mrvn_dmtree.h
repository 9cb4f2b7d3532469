/*
 * mrvn_dmtree.h - the tree service layer: the one door to the DM tree.
 *
 * One mrvn_DMTreeContext per engine holds the URI limits read from
 * ./DevDetail/URI, the binder state, the Atomic flag and the recursive tree
 * mutex.  Every operation below takes that mutex around its store call
 * (plugin handlers and their callbacks into this API included; the mutex is
 * recursive), so each public function may be called from several threads.
 *
 * Families:
 *  - node API (mrvn_AddNode, mrvn_ReadNode, ... and typed variants) for the
 *    engine, the client API and plugins; engine result codes;
 *  - direct tree operations (mrvn_DirectTree*) for engine-internal work;
 *    raw tree store codes, no permission checks;
 *  - server-facing operations (mrvn_SrvTree*) for the command handlers:
 *    DDF policy and ACL checks for a server identifier, OMA status results,
 *    and the Atomic start, commit, abort and end;
 *  - service helpers (mrvn_SvcHelp*; callers hold the tree mutex);
 *  - the management tree facade (mrvn_mtree_*) over the engine context.
 *
 * The requester argument is the library handle of a plugin calling back
 * into the engine, or 0 for the engine's own calls.  Every write path
 * refuses what the tree loader would refuse (names over 256 and URIs over
 * 512 characters): 1002 to the engine, 414 to a server.
 *
 * Texts returned by this API are malloc'd; the caller releases them with
 * free().  A mrvn_NodeInfo filled by a read is released with
 * mrvn_FreeNodeInfo.
 */
#ifndef MRVN_DMTREE_H
#define MRVN_DMTREE_H

#include <stdint.h>
#include "dme_export.h"
#include "mrvn_hal.h"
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
 * failure (null engine, no memory, missing or damaged tree files).
 */
DME_API mrvn_DMTreeContext *mrvn_DMTreeGlobalInit(mrvn_EngineContext *engine, const char *dataDir,
                                                  const char *resourceDir, const char *treeName);
DME_API mrvn_DMTreeContext *mrvn_SvcHelpDMTreeGlobalInit(mrvn_EngineContext *engine, const char *dataDir,
                                                         const char *resourceDir, const char *treeName);
/** Write every changed tree to its file, then release the context (null ignored). */
DME_API void mrvn_DMTreeGlobalRelease(mrvn_DMTreeContext *context);
/** Close the binder under the mutex, destroy the mutex, free the context. */
DME_API void mrvn_SvcHelpDMTreeGlobalRelease(mrvn_DMTreeContext *context);
/** 0, or 7 for a null context. */
DME_API int32_t mrvn_SrvTreeInit(mrvn_DMTreeContext *context);
DME_API void mrvn_SrvTreeRelease(mrvn_DMTreeContext *context);

/* ---- Node API: engine codes (7 null context, 2 null info, 1002 bad URI,
 *      5 not found, 6 exists, 4 no memory, 1 other failure) -------------- */

/** Add a node; stamps VerNo 0 and TStamp now.  `info` is left as given. */
DME_API int32_t mrvn_AddNode(mrvn_DMTreeContext *context, int32_t requester, const char *uri,
                             mrvn_NodeInfo *info);
DME_API int32_t mrvn_DeleteNode(mrvn_DMTreeContext *context, int32_t requester, const char *uri);
/** Read the properties named by info->mask; release with mrvn_FreeNodeInfo. */
DME_API int32_t mrvn_ReadNode(mrvn_DMTreeContext *context, int32_t requester, const char *uri,
                              mrvn_NodeInfo *info);
/** Replace properties of an existing node; VerNo + 1, TStamp now; 5 when missing. */
DME_API int32_t mrvn_WriteNode(mrvn_DMTreeContext *context, int32_t requester, const char *uri,
                               mrvn_NodeInfo *info);
/** Write every changed tree to its file. */
DME_API int32_t mrvn_SyncDMTree(mrvn_DMTreeContext *context);

/** Child list ("a/b/c") of an interior node into *out (caller frees); 1 not interior. */
DME_API int32_t mrvn_ReadInteriorNode(mrvn_DMTreeContext *context, int32_t requester, const char *uri,
                                      char **out);
/** Value of a chr node into *out (caller frees; unset when no value); 1 not chr. */
DME_API int32_t mrvn_ReadChrNode(mrvn_DMTreeContext *context, int32_t requester, const char *uri, char **out);
/** Value of an int node (decimal text, or 4 native bytes for application/octet-stream). */
DME_API int32_t mrvn_ReadIntNode(mrvn_DMTreeContext *context, int32_t requester, const char *uri,
                                 int32_t *out);
/** Value of a bool node: "true" in any letter case gives 1. */
DME_API int32_t mrvn_ReadBoolNode(mrvn_DMTreeContext *context, int32_t requester, const char *uri,
                                  int32_t *out);
DME_API int32_t mrvn_WriteCharNode(mrvn_DMTreeContext *context, int32_t requester, const char *uri,
                                   const char *text);
DME_API int32_t mrvn_WriteIntNode(mrvn_DMTreeContext *context, int32_t requester, const char *uri, int32_t value);
DME_API int32_t mrvn_WriteBoolNode(mrvn_DMTreeContext *context, int32_t requester, const char *uri, int32_t flag);
/** Add (or, when it exists, replace) a chr / int / bool leaf. */
DME_API int32_t mrvn_AddCharNode(mrvn_DMTreeContext *context, int32_t requester, const char *uri,
                                 const char *text);
DME_API int32_t mrvn_AddIntNode(mrvn_DMTreeContext *context, int32_t requester, const char *uri, int32_t value);
DME_API int32_t mrvn_AddBoolNode(mrvn_DMTreeContext *context, int32_t requester, const char *uri, int32_t flag);
/** Add an interior node; an existing node counts as success. */
DME_API int32_t mrvn_AddInteriorNode(mrvn_DMTreeContext *context, int32_t requester, const char *uri);

/* ---- Direct tree operations: raw tree store codes, no checks ------------ */

DME_API int32_t mrvn_DirectTreeAddNode(mrvn_DMTreeContext *context, const char *server, const char *uri,
                                       mrvn_NodeInfo *info);
DME_API int32_t mrvn_DirectTreeDeleteNode(mrvn_DMTreeContext *context, const char *uri);
DME_API int32_t mrvn_DirectTreeWriteNode(mrvn_DMTreeContext *context, const char *server, const char *uri,
                                         mrvn_NodeInfo *info);
DME_API int32_t mrvn_DirectTreeReadNode(mrvn_DMTreeContext *context, const char *uri, mrvn_NodeInfo *info);
DME_API int32_t mrvn_DirectTreeSync(mrvn_DMTreeContext *context);
DME_API int32_t mrvn_DirectTreeReverseSync(mrvn_DMTreeContext *context);

/* ---- Server-facing operations: OMA status codes ------------------------- */
/* 500 for a null context, a null or empty server or a null info. */

DME_API int32_t mrvn_SrvTreeAdd(mrvn_DMTreeContext *context, const char *server, const char *uri,
                                mrvn_NodeInfo *info);
DME_API int32_t mrvn_SrvTreeDelete(mrvn_DMTreeContext *context, const char *server, const char *uri);
/** 200 and the properties in info (release with mrvn_FreeNodeInfo). */
DME_API int32_t mrvn_SrvTreeGet(mrvn_DMTreeContext *context, const char *server, const char *uri,
                                mrvn_NodeInfo *info);
DME_API int32_t mrvn_SrvTreeReplace(mrvn_DMTreeContext *context, const char *server, const char *uri,
                                    mrvn_NodeInfo *info);
/** Copy one node (not its children); info names a required format/Type or is null. */
DME_API int32_t mrvn_SrvTreeCopy(mrvn_DMTreeContext *context, const char *server, const char *sourceUri,
                                 const char *targetUri, mrvn_NodeInfo *info);
/** The serving plugin's exec handler answers; 406 without one. */
DME_API int32_t mrvn_SrvTreeExec(mrvn_DMTreeContext *context, const char *server, int32_t argument,
                                 const char *uri, const char *data, const char *correlator);

/**
 * Atomic.  Start: 7 null, 1 already in an Atomic, else the result of writing
 * all trees (the files then hold the state before the Atomic).  Commit: 7,
 * 1 not in an Atomic, else the sync result.  Abort: as commit but every
 * changed tree is reloaded from its file.  End: 7, 1, else 0 (flag cleared).
 */
DME_API int32_t mrvn_SrvTreeAtomicStart(mrvn_DMTreeContext *context);
DME_API int32_t mrvn_SrvTreeAtomicCommit(mrvn_DMTreeContext *context);
DME_API int32_t mrvn_SrvTreeAtomicAbort(mrvn_DMTreeContext *context);
DME_API int32_t mrvn_SrvTreeAtomicEnd(mrvn_DMTreeContext *context);

/* ---- Service helpers (callers hold the tree mutex) ---------------------- */

/** 1 when the code is an engine code (below 1000), else 0. */
DME_API int32_t mrvn_SvcHelpGenericReturn(int32_t code);
/** Format and ./DevDetail/URI limits: 0, 7 null context, 1002 refused. */
DME_API int32_t mrvn_SvcHelpValidateURI(mrvn_DMTreeContext *context, const char *uri);
/** Value of parent/child (child null: the parent) when its format matches; caller frees. */
DME_API char *mrvn_SvcHelp_GetLeafNodeValue(mrvn_DMTreeContext *context, const char *parentUri,
                                            const char *childName, uint32_t format, uint64_t *size);
/** Child list of an interior node (caller frees), else null. */
DME_API char *mrvn_SvcHelp_GetNodeChildren(mrvn_DMTreeContext *context, const char *uri);
/**
 * Next child of `childList` (modified in place; pass it on the first call,
 * null afterwards) whose Type equals `type` (any child when null or empty):
 * a new URI parent/child (caller frees), or null at the end.
 */
DME_API char *mrvn_SvcHelp_NextChildWithType(mrvn_DMTreeContext *context, char *childList, const char *parentUri,
                                             const char *type, char **save);
DME_API int32_t mrvn_SvcHelp_WriteCharNodeValue(mrvn_DMTreeContext *context, const char *server,
                                                const char *parentUri, const char *childName, const char *text);
DME_API int32_t mrvn_SvcHelpWriteNode(mrvn_DMTreeContext *context, const char *server, const char *uri,
                                      mrvn_NodeInfo *info);
DME_API int32_t mrvn_SvcHelpAddNode(mrvn_DMTreeContext *context, const char *server, const char *uri,
                                    mrvn_NodeInfo *info);

/*
 * Permission-checked helpers.  With a server: DDF policy and ACL, OMA codes.
 * With a null server: policy only, engine codes (1 for a refusal).
 */
DME_API int32_t mrvn_SvcHelpAddNodeP(mrvn_DMTreeContext *context, const char *server, const char *uri,
                                     mrvn_NodeInfo *info);
DME_API int32_t mrvn_SvcHelpAddSingleNodeP(mrvn_DMTreeContext *context, const char *server, const char *uri,
                                           mrvn_NodeInfo *info);
DME_API int32_t mrvn_SvcHelpDeleteNodeP(mrvn_DMTreeContext *context, const char *server, const char *uri);
DME_API int32_t mrvn_SvcHelpReadNodeP(mrvn_DMTreeContext *context, const char *server, int32_t copy,
                                      const char *uri, mrvn_NodeInfo *info);
DME_API int32_t mrvn_SvcHelpWriteNodeP(mrvn_DMTreeContext *context, const char *server, const char *uri,
                                       mrvn_NodeInfo *info);
DME_API int32_t mrvn_SvcHelpCopyNodeP(mrvn_DMTreeContext *context, const char *server, const char *sourceUri,
                                      const char *targetUri, mrvn_NodeInfo *info);
/** Always OMA codes, always checks the ACL (also for a null server). */
DME_API int32_t mrvn_SvcHelpExecP(mrvn_DMTreeContext *context, const char *server, int32_t argument,
                                  const char *uri, const char *data, const char *correlator);

/* ---- Management tree facade over the engine context --------------------- */

DME_API int32_t mrvn_mtree_addNode(mrvn_EngineContext *engine, int32_t requester, const char *uri,
                                   mrvn_NodeInfo *info);
DME_API int32_t mrvn_mtree_deleteNode(mrvn_EngineContext *engine, int32_t requester, const char *uri);
DME_API int32_t mrvn_mtree_getNode(mrvn_EngineContext *engine, int32_t requester, const char *uri,
                                   mrvn_NodeInfo *info);
DME_API int32_t mrvn_mtree_replaceNode(mrvn_EngineContext *engine, int32_t requester, const char *uri,
                                       mrvn_NodeInfo *info);
DME_API int32_t mrvn_mtree_sync(mrvn_EngineContext *engine);
/** mrvn_SvcHelpExecP on the engine's tree (no mutex); `unused` is not read. */
DME_API int32_t mrvn_mtree_exec(mrvn_EngineContext *engine, void *unused, const char *uri, const char *server,
                                int32_t argument, const char *data, const char *correlator);

/** The engine's DM tree context, or null. */
DME_API mrvn_DMTreeContext *mrvn_mtree_getContext(mrvn_EngineContext *engine);

DME_EXTERN_C_END

#endif /* MRVN_DMTREE_H */
