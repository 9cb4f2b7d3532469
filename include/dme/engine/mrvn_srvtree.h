/*
 * mrvn_srvtree.h - the server-facing tree operations used by the command
 * handlers, and Atomic.
 *
 * Each command operation checks DDF policy and the ACL for a server
 * identifier and answers an OMA status code (MRVN_STATUS_*): the codes of
 * the permission-checked helpers (mrvn_svchelp.h) mapped with
 * mrvn_DMUtilOMAReturn, for instance MRVN_STATUS_NOT_FOUND,
 * MRVN_STATUS_ALREADY_EXISTS, MRVN_STATUS_URI_TOO_LONG,
 * MRVN_STATUS_COMMAND_NOT_ALLOWED, MRVN_STATUS_PERMISSION_DENIED.  A null
 * context, a null or empty server identifier or a null record where one is
 * needed gives MRVN_STATUS_COMMAND_FAILED.  Each takes the tree mutex.
 *
 * The Atomic operations answer engine codes; the command processor makes
 * the Atomic's status from them.
 */
#ifndef MRVN_SRVTREE_H
#define MRVN_SRVTREE_H

#include <stdint.h>
#include "dme/dme_export.h"
#include "dme/mrvn_nodeinfo.h"

DME_EXTERN_C_BEGIN

typedef struct mrvn_DMTreeContext mrvn_DMTreeContext;

/** Add a node (and a missing parent); MRVN_STATUS_OK. */
DME_API int32_t mrvn_SrvTreeAdd(mrvn_DMTreeContext *context, const char *server, const char *uri,
                                mrvn_NodeInfo *info);
/** Delete a node and its subtree; MRVN_STATUS_OK; "." is refused whatever the ACL. */
DME_API int32_t mrvn_SrvTreeDelete(mrvn_DMTreeContext *context, const char *server, const char *uri);
/**
 * MRVN_STATUS_OK and the properties info->mask asks for in `info` (the
 * caller releases it with mrvn_FreeNodeInfo); on a refusal `info` is
 * released here.
 */
DME_API int32_t mrvn_SrvTreeGet(mrvn_DMTreeContext *context, const char *server, const char *uri,
                                mrvn_NodeInfo *info);
/**
 * Replace properties of a node; MRVN_STATUS_OK.  A direct child of
 * "./Morvane/Custom/Configuration/MVAGT" also updates the runtime
 * configuration: a value the table refuses gives MRVN_STATUS_COMMAND_FAILED
 * and leaves the node as it was.
 */
DME_API int32_t mrvn_SrvTreeReplace(mrvn_DMTreeContext *context, const char *server, const char *uri,
                                    mrvn_NodeInfo *info);
/**
 * Copy one node (not its children); `info` names a required format and Type
 * or is null.  MRVN_STATUS_OK; MRVN_STATUS_FORBIDDEN when the source does
 * not match.
 */
DME_API int32_t mrvn_SrvTreeCopy(mrvn_DMTreeContext *context, const char *server, const char *sourceUri,
                                 const char *targetUri, mrvn_NodeInfo *info);
/**
 * The serving plugin's exec handler answers (MRVN_STATUS_ACCEPTED when it
 * queues the work); MRVN_STATUS_OPTIONAL_FEATURE_NOT_SUPPORTED without one.
 */
DME_API int32_t mrvn_SrvTreeExec(mrvn_DMTreeContext *context, const char *server, int32_t argument,
                                 const char *uri, const char *data, const char *correlator);

/**
 * Atomic, under the tree mutex.  Start: MRVN_ERR_NOT_INITIALIZED for null,
 * MRVN_ERR_FAILED when already in an Atomic, else the result of writing all
 * trees (the files then hold the state before the Atomic).  Commit:
 * MRVN_ERR_NOT_INITIALIZED, MRVN_ERR_FAILED when not in an Atomic, else the
 * sync result.  Abort: as commit, but every changed tree is reloaded from
 * its file.  End: MRVN_ERR_NOT_INITIALIZED, MRVN_ERR_FAILED, else MRVN_OK
 * (the flag is cleared, the trees are left as they are).
 */
DME_API int32_t mrvn_SrvTreeAtomicStart(mrvn_DMTreeContext *context);
DME_API int32_t mrvn_SrvTreeAtomicCommit(mrvn_DMTreeContext *context);
DME_API int32_t mrvn_SrvTreeAtomicAbort(mrvn_DMTreeContext *context);
DME_API int32_t mrvn_SrvTreeAtomicEnd(mrvn_DMTreeContext *context);

DME_EXTERN_C_END

#endif /* MRVN_SRVTREE_H */
