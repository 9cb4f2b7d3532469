/*
 * mrvn_cmdproc.h - the command processor: runs one received server message
 * against the DM tree and builds the body of the engine's reply.
 *
 * The session flow parses a received message into the session's received
 * list, calls mrvn_ProcessCommands and then writes and sends the outgoing
 * list.  Processing has two phases.  Pre-processing consumes the server's
 * Status commands (matched against what the engine sent in its previous
 * message, still in the outgoing list), checks the server's header and
 * credentials and starts the new outgoing list with the engine's next
 * header.  Dispatch then runs one processor per received command in
 * document order (mrvn_cmd_exec.h), each answering into the outgoing list.
 *
 * The session's thread only.  The one re-entry is the resumption after a
 * UI alert answered asynchronously.
 */
#ifndef MRVN_CMDPROC_H
#define MRVN_CMDPROC_H

#include <stdint.h>
#include "dme/dme_export.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_sml_cmd.h"

DME_EXTERN_C_BEGIN

typedef struct mrvn_SessionContext mrvn_SessionContext;

/** A processor: (session, received command, optional status out-parameter). */
typedef int32_t (*mrvn_CmdProcessorFn)(mrvn_SessionContext *session, mrvn_SmlCmd *cmd, int32_t *status);
/** A check-reply: (session, the command the engine sent, the server's Status for it). */
typedef int32_t (*mrvn_CmdCheckReplyFn)(mrvn_SessionContext *session, mrvn_SmlCmd *sent, mrvn_SmlCmd *status);

typedef struct mrvn_CmdProcessorEntry {
    mrvn_CmdProcessorFn processor;
    mrvn_CmdCheckReplyFn checkReply;  /* null: a Status for this type needs no check */
} mrvn_CmdProcessorEntry;

/** The 13 pairs, entry i - 1 for command type i (MRVN_SML_CMD_HEADER .. MRVN_SML_CMD_FINAL). */
typedef struct mrvn_CommandProcessorTable {
    mrvn_CmdProcessorEntry entries[MRVN_SML_CMD_FINAL];
} mrvn_CommandProcessorTable;

/** A new table with every processor and check-reply; null when memory runs out. */
DME_API mrvn_CommandProcessorTable *mrvn_CreateCommandProcessor(void);
/** Releases a table; null is ignored. */
DME_API void mrvn_DestroyCommandProcessor(mrvn_CommandProcessorTable *table);
/** The processor of `type` in the session's table, or null (no table, type outside 1..13). */
DME_API mrvn_CmdProcessorFn mrvn_CmdProcessorOf(const mrvn_SessionContext *session, uint32_t type);
/** The check-reply of `type` in the session's table, or null. */
DME_API mrvn_CmdCheckReplyFn mrvn_CmdCheckReplyOf(const mrvn_SessionContext *session, uint32_t type);

/**
 * Processes the session's received list (emptied on return, except after
 * MRVN_PENDING) and completes the outgoing list.
 *  MRVN_OK                 the outgoing list is complete; send it
 *  MRVN_SESSION_COMPLETE   nothing left to say: end without sending
 *  MRVN_SESSION_ABORT_SENT send the outgoing list (it ends with Alert 1223 and Final), then end
 *  MRVN_SESSION_ABORTED    the server sent Alert 1223
 *  MRVN_PENDING            a UI alert waits for the host; call again once it is answered
 *  MRVN_ERR_FAILED         the received list did not start with a header, or nothing was left after it
 *  MRVN_ERR_INVALID_PARAM  invalid session or empty received list
 *  MRVN_ERR_NO_MEMORY      out of memory
 * A new message starts with its header; while a UI alert is parked
 * (session->uiAlert) the received list may start with the Alert, Atomic or
 * Sequence that waits for it, and dispatch continues there.  A failed
 * authentication (of the server, or the engine's own rejected too often)
 * leaves MRVN_ERR_AUTHENTICATION in session->sessionResult and aborts.
 */
DME_API int32_t mrvn_ProcessCommands(mrvn_SessionContext *session);

/* ---- the processors and check-replies of this module ---------------------- */
/*
 * Each returns MRVN_ERR_INVALID_PARAM for a null session or command or a
 * command of another type.  The session's thread only; none takes the tree
 * mutex.
 */

/**
 * The received header: stores the server's MaxMsgSize and MaxObjSize when
 * the server is authenticated (serverAuthResult 0 or 1) and appends the
 * header's Status to the outgoing list: 212, 200, 407 or 401 for the
 * result 0, 1, 2 or any other, with a Chal while challengeFlag is set (a
 * digest challenge carries a new nonce, which becomes the server nonce).
 * MRVN_OK (*status, when given, the code); MRVN_ERR_FAILED when no
 * challenge could be built (abort requested); MRVN_ERR_NO_MEMORY.
 */
DME_API int32_t synchdr_processor(mrvn_SessionContext *session, mrvn_SmlCmd *cmd, int32_t *status);
/**
 * A received Status: the sent command it answers (MsgRef the MsgID of the
 * engine's previous header, CmdRef its CmdID, 0 for the header) is handed
 * to the check-reply of its type, which decides its fate.  MRVN_OK, also
 * for a Status that names nothing the engine sent (left aside, logged);
 * MRVN_ERR_FAILED when the check-reply fails, or when the command has none
 * (it is then released).  The Status itself stays the caller's.
 */
DME_API int32_t status_processor(mrvn_SessionContext *session, mrvn_SmlCmd *cmd, int32_t *status);
/** Final: records that the server's package is complete (finalReceived).  MRVN_OK. */
DME_API int32_t final_processor(mrvn_SessionContext *session, mrvn_SmlCmd *cmd, int32_t *status);

/*
 * The check-replies: `sent` is an element of the outgoing list, `status`
 * the server's Status for it.  Each either releases `sent`, moves it to the
 * resend list or leaves it where it is (then it shows as unanswered).  A
 * command answered 500 (Results, Replace) or 516 (Alert) is resent once
 * and marked `resent`; the same answer again is final and releases it.
 */
/**
 * The engine's header: 200, 212, 401, 407 set the client authentication
 * state (212 also ends the need for credentials); a Chal sets the
 * credentials-needed flag (not with 212), may switch the client's type to
 * MD5 or HMAC and gives the client nonce its NextNonce.  Always released.
 * MRVN_OK; MRVN_ERR_FAILED for 404 (registrationStatus 2), any other code,
 * a Chal without Meta, of an unknown type or with a NextNonce not b64.
 */
DME_API int32_t synchdr_check_reply(mrvn_SessionContext *session, mrvn_SmlCmd *sent, mrvn_SmlCmd *status);
/** An Alert: 200, 202, 405, 406 recorded and released; 213 released; 401, 407, 516 resent; else recorded and kept.  MRVN_OK. */
DME_API int32_t alert_check_reply(mrvn_SessionContext *session, mrvn_SmlCmd *sent, mrvn_SmlCmd *status);
/** Results: 200 released (MRVN_OK); 401, 407, 500 resent (MRVN_OK); 213 released and any other kept (MRVN_ERR_FAILED). */
DME_API int32_t results_check_reply(mrvn_SessionContext *session, mrvn_SmlCmd *sent, mrvn_SmlCmd *status);
/** A Replace: 200, 213, 403 released; 401, 407, 500 resent (MRVN_OK); any other kept (MRVN_ERR_FAILED). */
DME_API int32_t replace_check_reply(mrvn_SessionContext *session, mrvn_SmlCmd *sent, mrvn_SmlCmd *status);

DME_EXTERN_C_END

#endif /* MRVN_CMDPROC_H */
