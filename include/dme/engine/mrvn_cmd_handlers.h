/*
 * mrvn_cmd_handlers.h - the handlers that carry out one item of a server's
 * Get, Add, Replace, Delete, Copy or Exec on the DM tree.
 *
 * Every handler first sets *status to MRVN_STATUS_COMMAND_FAILED and then
 * writes the OMA status of the outcome (MRVN_STATUS_*) into it.  It returns
 * MRVN_OK for success, MRVN_ERR_INVALID_PARAM for a missing argument (the
 * status then stays MRVN_STATUS_COMMAND_FAILED) and MRVN_ERR_FAILED for any
 * other failure; a failure never leaves MRVN_STATUS_OK in *status.  Out of
 * memory gives MRVN_STATUS_DEVICE_FULL.  The handlers take the tree mutex
 * only through the tree operations they call (mrvn_srvtree.h and the direct
 * operations); they hold no lock of their own between those calls.
 *
 * The values of secret leaves (AAuthSecret, AAuthData, ServerPW, ClientPW,
 * ServerNonce, ClientNonce) never leave through a handler: a plain Get of
 * one answers MRVN_STATUS_COMMAND_NOT_ALLOWED, and listings show the node
 * without its value.
 */
#ifndef MRVN_CMD_HANDLERS_H
#define MRVN_CMD_HANDLERS_H

#include <stdint.h>
#include "dme/dme_export.h"
#include "dme/engine/mrvn_list.h"

DME_EXTERN_C_BEGIN

typedef struct mrvn_DMTreeContext mrvn_DMTreeContext;

/** One result of a Get; every pointer is owned (malloc) or null. */
typedef struct mrvn_HItem {
    char *uri;          /* node URI, or "<uri>?prop=<name>" for a property */
    uint32_t format;    /* mrvn_NodeFormat, 0 for none */
    char *type;         /* MIME type or null */
    uint8_t *data;      /* length bytes (and a NUL) or null */
    uint64_t length;
    mrvn_ListNode link;
} mrvn_HItem;

/** Input of Add, Replace, Copy and Exec; the handler only reads it. */
typedef struct mrvn_CHInput {
    const char *targetUri;
    const char *sourceUri;   /* Copy */
    const char *acl;         /* Add: ACL of the new node, or null */
    uint32_t format;         /* Meta Format code, 0 when none */
    const char *type;        /* Meta Type or null */
    const uint8_t *data;     /* item data or null */
    uint64_t length;
} mrvn_CHInput;

/** Frees the texts, the data and the record (unlink it first); null is ignored. */
DME_API void mrvn_CHDestroyHItem(mrvn_HItem *item);
/** Unlinks and destroys every mrvn_HItem of the list; the head stays, empty. */
DME_API void mrvn_CHDestroyHItemList(mrvn_ListNode *head);

/** 1 for a format code 1..11, else 0. */
DME_API int32_t mrvn_CHValidateFormat(uint32_t format);

/**
 * Get of `targetUri`, plain or with a "?prop=" or "?list=" query; results
 * are appended to `results` (an initialised list head) as mrvn_HItem, which
 * the caller destroys with mrvn_CHDestroyHItemList.  A failure leaves no
 * result of this call in the list.  `wbxml` 1 in a WBXML session; `verDtd`
 * 2 (DTD 1.1) or 3 (DTD 1.2), used by a TNDS listing.  A malformed query
 * gives MRVN_STATUS_OPTIONAL_FEATURE_NOT_SUPPORTED.
 */
DME_API int32_t mrvn_CHGetCommand(mrvn_DMTreeContext *tree, const char *server, const char *targetUri,
                                  mrvn_ListNode *results, int32_t *status, int32_t wbxml, int32_t verDtd);

/**
 * Add of one node, or of the nodes of a TNDS document when the type is a
 * TNDS MIME type (MRVN_STATUS_UNSUPPORTED_MEDIA_TYPE for a format that does
 * not match it).  A null server is the engine's own add: no ACL, the
 * "./Inbox" mapping applied.  An ACL that fails the syntax check gives
 * MRVN_STATUS_COMMAND_FAILED.
 */
DME_API int32_t mrvn_CHAddCommand(mrvn_DMTreeContext *tree, const char *server, const mrvn_CHInput *input,
                                  int32_t *status);

/**
 * Replace of a node's value and format, or with "?prop=ACL", "?prop=Name" or
 * "?prop=Title" of that property (the data is the new text).  A new name
 * that is not one plain segment gives MRVN_STATUS_URI_TOO_LONG; one that a
 * sibling has, MRVN_STATUS_ALREADY_EXISTS; the node then keeps its name.
 */
DME_API int32_t mrvn_CHReplaceCommand(mrvn_DMTreeContext *tree, const char *server, const mrvn_CHInput *input,
                                      int32_t *status);

/** Delete of `targetUri` and its subtree. */
DME_API int32_t mrvn_CHDeleteCommand(mrvn_DMTreeContext *tree, const char *server, const char *targetUri,
                                     int32_t *status);

/** Copy of the source node onto the target; input format and type, when given, must match the source. */
DME_API int32_t mrvn_CHCopyCommand(mrvn_DMTreeContext *tree, const char *server, const mrvn_CHInput *input,
                                   int32_t *status);

/**
 * Exec of the target with its data: success for MRVN_STATUS_OK,
 * MRVN_STATUS_ACCEPTED, 1200 and 1250..1299 from the serving plugin.
 */
DME_API int32_t mrvn_CHExecCommand(mrvn_DMTreeContext *tree, const char *server, const char *correlator,
                                   const mrvn_CHInput *input, int32_t *status);

/**
 * The tree URI of a "./Inbox" URI: the root that the MO mapping gives
 * `type` (mrvn_DirectTreeFindMoByType), or "." when the type is not mapped,
 * followed by what follows "./Inbox"; a new text the caller frees.  Null
 * for any other URI, an empty type, or no memory.  Takes the tree mutex
 * for the lookup (none for a null tree, which maps below ".").
 */
DME_API char *mrvn_InboxPath(mrvn_DMTreeContext *tree, const char *uri, const char *type);

/**
 * A TNDS listing of the subtree at `uri` as one mrvn_HItem appended to
 * `results`; `properties` is "" (all), "+A+B" (only these) or "-A-B" (all
 * but these).  Only a WBXML session can carry it: in an XML session the
 * listing fails with MRVN_STATUS_COMMAND_FAILED.
 */
DME_API int32_t mrvn_GetListTNDS(mrvn_DMTreeContext *tree, const char *server, const char *uri,
                                 mrvn_ListNode *results, const char *properties, int32_t *status, int32_t wbxml,
                                 int32_t verDtd);

/**
 * Adds the nodes of a TNDS WBXML document (format bin, or b64 text of it)
 * below `targetUri`; a node that exists is replaced.  The walk ends at the
 * first node that fails, whose status is the answer; the nodes added before
 * it stay.  A null server adds without permission checks.
 */
DME_API int32_t mrvn_AddTNDS(mrvn_DMTreeContext *tree, const char *server, const char *targetUri,
                             const uint8_t *data, uint64_t length, int32_t *status, uint32_t format);

DME_EXTERN_C_END

#endif /* MRVN_CMD_HANDLERS_H */
