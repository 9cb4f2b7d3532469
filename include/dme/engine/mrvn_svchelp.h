/*
 * mrvn_svchelp.h - service helpers of the tree service layer: URI limits,
 * leaf and child-list reads, stamped writes and adds, and the helpers that
 * check DDF policy and ACLs for a server (names ending in P).
 *
 * Callers hold the tree mutex (see mrvn_dmtree.h); none of these takes it.
 * Texts returned here are malloc'd; the caller frees them.
 *
 * The permission-checked helpers answer in the two spaces their contract
 * fixes: with a server identifier, OMA status codes (MRVN_STATUS_*, made
 * with mrvn_DMUtilOMAReturn); with a null server, engine and tree store
 * codes, every refusal as MRVN_ERR_FAILED.  Their refusals, by status:
 * MRVN_STATUS_COMMAND_NOT_ALLOWED (DDF policy, deleting ".", adding below a
 * leaf), MRVN_STATUS_PERMISSION_DENIED (ACL), MRVN_STATUS_FORBIDDEN (a Copy
 * that contradicts its source); MRVN_STATUS_COMMAND_FAILED for a null
 * context or record (without a server MRVN_ERR_NOT_INITIALIZED and
 * MRVN_ERR_INVALID_PARAM).  Engine code for engine code, the same refusals come
 * back from the node API and the direct operations (mrvn_dmtree.h) as
 * MRVN_ERR_COMMAND_NOT_ALLOWED.
 */
#ifndef MRVN_SVCHELP_H
#define MRVN_SVCHELP_H

#include <stdint.h>
#include "dme/dme_export.h"
#include "dme/mrvn_nodeinfo.h"

DME_EXTERN_C_BEGIN

typedef struct mrvn_DMTreeContext mrvn_DMTreeContext;

/** 1 when `code` is an engine code (below 1000), 0 for a tree store code.  Pure. */
DME_API int32_t mrvn_SvcHelpGenericReturn(int32_t code);

/**
 * Check a URI's form and the ./DevDetail/URI limits (and the loader's own
 * name and URI lengths).  MRVN_OK; MRVN_ERR_NOT_INITIALIZED for a null
 * context; MRVN_ERR_STORE_INVALID_URI for a refused URI.  Needs no lock: the
 * limits are read once at initialisation.
 */
DME_API int32_t mrvn_SvcHelpValidateURI(mrvn_DMTreeContext *context, const char *uri);

/**
 * Value of parent/child (child null: the parent itself) when its format is
 * `format` and its value is not empty: a new copy (caller frees) with a NUL
 * after its bytes, and its size in *size when size is not null.  Null
 * otherwise (missing node, other format, no memory).
 */
DME_API char *mrvn_SvcHelp_GetLeafNodeValue(mrvn_DMTreeContext *context, const char *parentUri,
                                            const char *childName, uint32_t format, uint64_t *size);
/** Child list of an interior node ("a/b/c"; caller frees), else null. */
DME_API char *mrvn_SvcHelp_GetNodeChildren(mrvn_DMTreeContext *context, const char *uri);
/**
 * Next child of `childList` (modified in place; pass it on the first call,
 * null afterwards) whose Type equals `type` (any child when null or empty):
 * a new URI parent/child (caller frees), or null at the end.
 */
DME_API char *mrvn_SvcHelp_NextChildWithType(mrvn_DMTreeContext *context, char *childList, const char *parentUri,
                                             const char *type, char **save);
/**
 * mrvn_SvcHelpWriteNode of a chr value on parent/child (child null: the
 * parent).  Its codes; MRVN_ERR_NO_MEMORY when the URI cannot be made;
 * MRVN_ERR_INVALID_PARAM for a null parent.
 */
DME_API int32_t mrvn_SvcHelp_WriteCharNodeValue(mrvn_DMTreeContext *context, const char *server,
                                                const char *parentUri, const char *childName, const char *text);
/**
 * Write `info` to an existing node with VerNo + 1 and TStamp now (the
 * caller's record is left as given).  Tree store codes:
 * MRVN_ERR_STORE_NODE_NOT_FOUND and the store's; MRVN_ERR_NOT_INITIALIZED,
 * MRVN_ERR_INVALID_PARAM for null arguments.
 */
DME_API int32_t mrvn_SvcHelpWriteNode(mrvn_DMTreeContext *context, const char *server, const char *uri,
                                      mrvn_NodeInfo *info);
/**
 * Add `info` with VerNo 0 and TStamp now (the caller's record is left as
 * given).  Tree store codes: MRVN_ERR_STORE_INVALID_URI,
 * MRVN_ERR_STORE_NODE_EXISTS and the store's; MRVN_ERR_COMMAND_NOT_ALLOWED
 * below a leaf; MRVN_ERR_NOT_INITIALIZED, MRVN_ERR_INVALID_PARAM for null
 * arguments.
 */
DME_API int32_t mrvn_SvcHelpAddNode(mrvn_DMTreeContext *context, const char *server, const char *uri,
                                    mrvn_NodeInfo *info);

/* ---- Permission-checked helpers (codes: see the top of this header) ---- */

/**
 * Add a node, first adding a missing parent as an interior node (removed
 * again when the node is refused).  A server lacking Replace on the parent
 * gets the default ACL naming itself, unless its identifier holds "&", "+",
 * "=", "*" or white space: then the node inherits.  Success:
 * MRVN_STATUS_OK with a server, MRVN_OK without.
 */
DME_API int32_t mrvn_SvcHelpAddNodeP(mrvn_DMTreeContext *context, const char *server, const char *uri,
                                     mrvn_NodeInfo *info);
/** Add one node whose parent exists (see mrvn_SvcHelpAddNodeP). */
DME_API int32_t mrvn_SvcHelpAddSingleNodeP(mrvn_DMTreeContext *context, const char *server, const char *uri,
                                           mrvn_NodeInfo *info);
/** Delete a node ("." is refused whatever the ACL).  Success: MRVN_STATUS_OK / MRVN_OK. */
DME_API int32_t mrvn_SvcHelpDeleteNodeP(mrvn_DMTreeContext *context, const char *server, const char *uri);
/**
 * Read info->mask into `info` for a Get (`copy` 0) or the source of a Copy
 * (`copy` 1).  Success is MRVN_OK with or without a server (mrvn_SrvTreeGet
 * answers MRVN_STATUS_OK); the caller releases `info` with
 * mrvn_FreeNodeInfo.  On a refusal `info` is released here.
 */
DME_API int32_t mrvn_SvcHelpReadNodeP(mrvn_DMTreeContext *context, const char *server, int32_t copy,
                                      const char *uri, mrvn_NodeInfo *info);
/**
 * Replace properties of a node.  An ACL change of a leaf is judged by its
 * parent's ACL, of an interior node by its own effective ACL.  Success:
 * MRVN_STATUS_OK / MRVN_OK.
 */
DME_API int32_t mrvn_SvcHelpWriteNodeP(mrvn_DMTreeContext *context, const char *server, const char *uri,
                                       mrvn_NodeInfo *info);
/**
 * Copy one node (not its children) to `targetUri` through the Add helper.
 * `info` names a required format and Type, or is null.  Success:
 * MRVN_STATUS_OK / MRVN_OK.
 */
DME_API int32_t mrvn_SvcHelpCopyNodeP(mrvn_DMTreeContext *context, const char *server, const char *sourceUri,
                                      const char *targetUri, mrvn_NodeInfo *info);
/**
 * Hand an Exec to the plugin serving `uri`.  Always OMA status codes and
 * always the ACL, also for a null server: the refusals above,
 * MRVN_STATUS_OPTIONAL_FEATURE_NOT_SUPPORTED without an exec handler or when
 * the handler declines (MRVN_PLUGIN_NODE_NOT_MANAGED); the handler's status
 * otherwise, an engine code from it mapped with mrvn_DMUtilOMAReturn
 * (MRVN_OK gives MRVN_STATUS_OK).
 */
DME_API int32_t mrvn_SvcHelpExecP(mrvn_DMTreeContext *context, const char *server, int32_t argument,
                                  const char *uri, const char *data, const char *correlator);

DME_EXTERN_C_END

#endif /* MRVN_SVCHELP_H */
