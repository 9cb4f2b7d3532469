/*
 * mrvn_pkg1.h - the engine's first package of a session and the header of
 * every message it sends, and the bookkeeping by which a caller that
 * started a session with alerts learns the Status codes the server returned
 * for each alert and each alert item.
 *
 * Package 1 is: the header, the session's alerts, one Replace carrying
 * every leaf below "./DevInfo" (depth first, in child-list order), Final.
 *
 * Status bookkeeping: the status index holds N (the number of alerts of
 * the session's alert list), then the item count of each alert.  It fixes
 * the layout of the caller's status array: alert i owns one slot for its
 * own Status code followed by one slot per item, alerts in list order, so
 * the array has N plus the sum of the item counts slots, and must be at
 * least that big (statusArraySize).
 *
 * A session belongs to one thread at a time; nothing here locks the
 * session.  Only mrvn_ComposePkg1 and mrvn_ReadNodeDFS touch the DM tree.
 */
#ifndef MRVN_PKG1_H
#define MRVN_PKG1_H

#include <stdint.h>
#include "dme/dme_export.h"
#include "dme/engine/mrvn_list.h"
#include "dme/engine/mrvn_sml_cmd.h"

DME_EXTERN_C_BEGIN

typedef struct mrvn_SessionContext mrvn_SessionContext;
typedef struct mrvn_DMTreeContext mrvn_DMTreeContext;

/** Result of the slot lookups when there is no such slot. */
#define MRVN_STATUS_NO_SLOT UINT32_C(0xFFFFFFFF)

/** One leaf collected by mrvn_ReadNodeDFS. */
typedef struct mrvn_DevInfoLeaf {
    mrvn_ListNode node;
    uint32_t format; /* mrvn_NodeFormat */
    uint64_t size;   /* bytes of value */
    char *uri;       /* owned */
    char *type;      /* owned: the node's Type, or null */
    char *value;     /* owned: size bytes and a NUL ("" when the node has none) */
} mrvn_DevInfoLeaf;

/**
 * A new header (*header, owned by the caller: mrvn_BldDestroyCmd) from the
 * session: Target the server URI, Source the device identifier (LocName
 * the client user name for MD5), Cred while credentials are needed (basic
 * or MD5; HMAC sends none), Meta with the engine's MaxMsgSize and
 * MaxObjSize while the client authentication state is 2 or 3.  MRVN_OK;
 * MRVN_ERR_FAILED for a null argument, a missing server URI or device
 * identifier, an authentication type that cannot build a Cred, a failed
 * credential or no memory (*header then untouched).  No tree access.
 */
DME_API int32_t mrvn_ComposeSyncHdr(mrvn_SessionContext *session, mrvn_SmlCmd **header);

/**
 * Rebuilds the session's outgoing list as package 1: header, the alerts of
 * the alert list (moved; the alert list is left empty), one Replace with
 * every leaf below "./DevInfo" ("./DevInfo/Ext/Morvane" left out when
 * "./Morvane/Custom/Configuration/PostLoad/IsRegistered" reads true), Final;
 * CmdIDs numbered.  Sets the credentials-needed flag, the client
 * authentication state and the server authentication result to 2, own
 * MsgID to 1.  Secret leaves (AAuthSecret, AAuthData, ServerPW, ClientPW,
 * ServerNonce, ClientNonce) are never sent.  MRVN_OK;
 * MRVN_ERR_INVALID_PARAM for a null session or no or an empty alert list
 * (nothing changed); MRVN_ERR_NO_MEMORY on any other failure (unreadable
 * device information included): the outgoing list is then empty and the
 * alert list kept.  Holds the tree mutex while it reads "./DevInfo".
 */
DME_API int32_t mrvn_ComposePkg1(mrvn_SessionContext *session);

/**
 * Appends to `out` (a set-up or zero-filled list of mrvn_DevInfoLeaf, owned
 * by the caller: mrvn_FreeDevInfoLeaves) every leaf below the node
 * `parentUri` whose child list ("a/b/c") is `childList`, depth first in
 * child-list order.  A missing or empty child list is an empty interior
 * node and adds nothing.  With `skip` nonzero "./DevInfo/Ext/Morvane" is
 * not descended into.  Secret leaves are left out.  MRVN_OK;
 * MRVN_ERR_FAILED for a null tree, out list or parent URI, a child that
 * cannot be read, or no memory (what was appended stays in `out`).  Each
 * node read takes the tree mutex.
 */
DME_API int32_t mrvn_ReadNodeDFS(mrvn_DMTreeContext *tree, const char *childList, mrvn_ListNode *out,
                                 const char *parentUri, int32_t skip);

/** Unlinks and frees every leaf of the list; the head stays and ends empty.  Null is ignored. */
DME_API void mrvn_FreeDevInfoLeaves(mrvn_ListNode *list);

/**
 * Builds the status index from the session's alert list and sets every slot
 * of the caller's status array to 0.  Without a status array no index is
 * built (MRVN_OK).  MRVN_OK; MRVN_ERR_INVALID_PARAM for a null session, no,
 * a broken or an empty alert list, a command in it that is not an Alert, or
 * a status array smaller than the layout (no index then);
 * MRVN_ERR_NO_MEMORY.  An older index is replaced.
 */
DME_API int32_t mrvn_InitStatusIndex(mrvn_SessionContext *session);

/** Frees the status index.  MRVN_OK; MRVN_ERR_INVALID_PARAM for a null session. */
DME_API int32_t mrvn_DestroyStatusIndex(mrvn_SessionContext *session);

/**
 * Slot of alert `alert` (1-based), item `item` (0: the alert's own Status)
 * in the caller's status array; MRVN_STATUS_NO_SLOT when the alert is
 * outside 1..N, the item exceeds the alert's item count, or there is no
 * index.
 */
DME_API uint32_t mrvn_CalcStatusIndex(const mrvn_SessionContext *session, uint32_t alert, uint32_t item);

/** Item count of alert `alert` (1-based); MRVN_STATUS_NO_SLOT as for mrvn_CalcStatusIndex. */
DME_API uint32_t mrvn_NumberOfAlertItems(const mrvn_SessionContext *session, uint32_t alert);

/**
 * 0 when some slot of the caller's array is still 0; 1 when every slot is
 * filled (or there are none); MRVN_ERR_INVALID_PARAM (2) without index or
 * session.
 */
DME_API int32_t mrvn_CheckAlertStatus(const mrvn_SessionContext *session);

/**
 * Records a server Status answering one of the session's alerts: the alert
 * number is the CmdRef, minus 1 once the session has received two or more
 * messages.  The Status code goes into the alert's slot and every item
 * slot; then each Status item with Data, in order, puts the Data's decimal
 * value into the next item slot (a Data that is not a decimal number below
 * 2^32 keeps the code there).  Items beyond the alert's item count are
 * ignored.  MRVN_OK when recorded; MRVN_ERR_INVALID_PARAM for a null
 * argument, a command that is not a Status or has no code;
 * MRVN_ERR_NOT_FOUND when no slot matches (nothing recorded).
 */
DME_API int32_t mrvn_PopulateReturnStatus(mrvn_SessionContext *session, const mrvn_SmlCmd *status);

DME_EXTERN_C_END

#endif /* MRVN_PKG1_H */
