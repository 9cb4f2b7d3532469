/*
 * mrvn_dmtree.h - the node API and the management tree facade: how a host,
 * the client API and plugins read and write the DM tree.
 *
 * One DM tree context per engine (opaque here; the record and its life are
 * in dme/engine/mrvn_dmtree_engine.h) holds the URI limits read from
 * ./DevDetail/URI, the binder state, the Atomic flag and the recursive tree
 * mutex.  Every operation declared here takes that mutex around its store
 * call (plugin handlers and their callbacks into this API included; the
 * mutex is recursive), so each may be called from several threads and from
 * inside a plugin handler.
 *
 * Families:
 *  - node API (mrvn_AddNode, mrvn_ReadNode, ... and typed variants) for the
 *    engine, the client API and plugins; engine result codes;
 *  - the management tree facade (mrvn_mtree_*) over the engine context.
 * The direct tree operations are in dme/engine/mrvn_dmtree_engine.h, the
 * service helpers in dme/engine/mrvn_svchelp.h, the server-facing
 * operations in dme/engine/mrvn_srvtree.h.
 *
 * The requester argument is the library handle of a plugin calling back
 * into the engine, or 0 for the engine's own calls.  Every write path
 * refuses what the tree loader would refuse (names over 256, URIs over 512
 * characters).  Two changes are refused on every path, whatever the ACL:
 * deleting the root "." and adding below a leaf
 * (MRVN_ERR_COMMAND_NOT_ALLOWED).
 *
 * Texts returned by this API are malloc'd; the caller releases them with
 * free().  A mrvn_NodeInfo filled by a read is released with
 * mrvn_FreeNodeInfo.
 */
#ifndef MRVN_DMTREE_H
#define MRVN_DMTREE_H

#include <stdint.h>
#include "dme/dme_export.h"
#include "dme/mrvn_nodeinfo.h"

DME_EXTERN_C_BEGIN

typedef struct mrvn_EngineContext mrvn_EngineContext;
typedef struct mrvn_DMTreeContext mrvn_DMTreeContext;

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
