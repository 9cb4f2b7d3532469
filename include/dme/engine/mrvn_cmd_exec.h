/*
 * mrvn_cmd_exec.h - the processors of the server's item commands (Get,
 * Add, Replace, Delete, Copy, Exec) and of a received Results, and the
 * merge of a command's staged answers into the outgoing list.
 *
 * Every processor takes (session, received command, status) and answers
 * the command with Status commands (and Results for Get) in the session's
 * staging list, which it then merges into the outgoing list with
 * generateFinalStatus.  Each Status has CmdID 0, MsgRef the session's
 * serverMsgId, CmdRef the command's CmdID and Cmd its type; a per-item
 * Status carries a copy of the item's Target LocURI as TargetRef.  A
 * command runs only while the session's serverAuthResult is 0 or 1;
 * otherwise it gets one Status (MRVN_STATUS_MISSING_CREDENTIALS for 2,
 * MRVN_STATUS_UNAUTHORIZED for any other) and nothing runs.  A command with
 * NoResp gets no Status (a Get still gets its Results).  When `status` is
 * not null it is set to MRVN_STATUS_OK and then to the code of every Status
 * made with another code, so that it ends with the last such code.
 *
 * Results: MRVN_OK when the command was answered, MRVN_ERR_NO_MEMORY when
 * memory ran out (nothing of the command stays staged or merged),
 * MRVN_ERR_INVALID_PARAM for a null session or command or a command of
 * another type.  The session's thread only; the tree is reached through
 * the engine's tree context and its own lock.
 */
#ifndef MRVN_CMD_EXEC_H
#define MRVN_CMD_EXEC_H

#include <stdint.h>
#include "dme/dme_export.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_sml_cmd.h"

DME_EXTERN_C_BEGIN

typedef struct mrvn_SessionContext mrvn_SessionContext;

/** Get: Status per item; a 200 item is followed by its Results.  MRVN_ERR_NO_MEMORY also for a bad int value. */
DME_API int32_t get_processor(mrvn_SessionContext *session, mrvn_SmlCmd *cmd, int32_t *status);
/**
 * Add: Status per item; no Format with Data is chr; no Target, or Data on a
 * node, is MRVN_STATUS_COMMAND_FAILED.  An item with MoreData is a chunk of
 * a large object: MRVN_STATUS_CHUNK_ACCEPTED while chunks come,
 * MRVN_STATUS_OBJECT_TOO_LARGE for a Size above the session's maxObjSize,
 * MRVN_STATUS_SIZE_MISMATCH when the chunks do not make up the Size; an
 * item for another target abandons it with Alert 1225 in the outgoing list.
 */
DME_API int32_t add_processor(mrvn_SessionContext *session, mrvn_SmlCmd *cmd, int32_t *status);
/** Replace: as Add, but no Target is MRVN_STATUS_INCOMPLETE_COMMAND, no Data sets the empty value, any b64 is decoded. */
DME_API int32_t replace_processor(mrvn_SessionContext *session, mrvn_SmlCmd *cmd, int32_t *status);
/** Delete: Status per item; no Target is MRVN_STATUS_INCOMPLETE_COMMAND. */
DME_API int32_t delete_processor(mrvn_SessionContext *session, mrvn_SmlCmd *cmd, int32_t *status);
/** Copy: Status per item; no Target is MRVN_STATUS_INCOMPLETE_COMMAND. */
DME_API int32_t copy_processor(mrvn_SessionContext *session, mrvn_SmlCmd *cmd, int32_t *status);
/** Exec: Status per item with the plugin's code (MRVN_STATUS_ACCEPTED passes); no Target is MRVN_STATUS_INCOMPLETE_COMMAND. */
DME_API int32_t exec_processor(mrvn_SessionContext *session, mrvn_SmlCmd *cmd, int32_t *status);
/** Frees the large object being received and clears its state (nothing is sent); null is ignored. */
DME_API void mrvn_DropLargeObject(mrvn_SessionContext *session);
/** A Results from the server: accepted without a Status; MRVN_OK. */
DME_API int32_t results_processor(mrvn_SessionContext *session, mrvn_SmlCmd *cmd, int32_t *status);
/**
 * Moves the staging list into the outgoing list (a last staged
 * MRVN_STATUS_CHUNK_ACCEPTED becomes MRVN_STATUS_NOT_EXECUTED when the
 * session's abortState is 1 with a large object in progress): one element as it is;
 * several Statuses that all have one code as the first alone, without
 * TargetRef and SourceRef; anything else all in order.  Null is ignored.
 */
DME_API void generateFinalStatus(mrvn_SessionContext *session);

/**
 * Alert: 1222 is answered MRVN_STATUS_OK; 1223 gets no Status and returns
 * MRVN_SESSION_ABORTED; any other code but the UI alerts is answered
 * MRVN_STATUS_OPTIONAL_FEATURE_NOT_SUPPORTED.  1100..1104 are UI alerts,
 * behind the authorization gate: a mrvn_UIAlertData record (kind = code -
 * 1100, MAXLEN 256 unless given) is made from the items (the first holds
 * the parameters "name=value" joined by "&", or for a confirm alert
 * without any "=" the text; the second the text; the others the choices)
 * and handed to the host's UI alert function of mrvn_getDevSupport.  An
 * item without Data (not counted for a confirm alert) is answered
 * MRVN_STATUS_INCOMPLETE_COMMAND, a device without a UI function
 * MRVN_STATUS_OPTIONAL_FEATURE_NOT_SUPPORTED; nothing is shown then and the
 * result is MRVN_OK.  The answer gives the Status: MRVN_UI_RESULT_OK 200,
 * _NO 304, _CANCELLED 214, _TIMEOUT 408, anything else 500; a text input
 * or single choice carries the response as one item, a multiple choice one
 * item per number of the response ("1-3": "1" and "3").
 * In operating mode 1 the record is parked in the session (uiAlert) and
 * the function gets uiCompletionCallback with the session's handle; when
 * it returns 0 without an answer the result is MRVN_PENDING, and the same
 * Alert processed again is answered from the parked record once the host
 * has answered (MRVN_PENDING until then), which then is released.
 * MRVN_ERR_NO_MEMORY when memory ran out.
 */
DME_API int32_t alert_processor(mrvn_SessionContext *session, mrvn_SmlCmd *cmd, int32_t *status);
/**
 * Atomic: behind the authorization gate (one Status, nothing runs), its
 * commands (Alert, Copy, Add, Replace, Delete; any other is answered 500)
 * run in order inside mrvn_SrvTreeAtomicStart while each succeeds; those
 * not run get MRVN_STATUS_NOT_EXECUTED, and a command whose processor fails
 * without a Status gets 500.  Then the Atomic commits (its Status 200, or
 * MRVN_STATUS_ATOMIC_FAILED when the commit fails and is undone) or rolls
 * back (MRVN_STATUS_ATOMIC_FAILED, or MRVN_STATUS_ATOMIC_ROLLBACK_FAILED);
 * after a rollback, the 200 of each undone tree command reads
 * MRVN_STATUS_ATOMIC_ROLLBACK_OK.  The Atomic's Status goes out first, then
 * its commands'.  MRVN_PENDING while a nested UI alert waits for the host:
 * the Atomic stays open, and the Atomic processed again goes on at the
 * alert.  MRVN_SESSION_ABORTED (rolled back) for a nested Alert 1223;
 * MRVN_ERR_NO_MEMORY; MRVN_ERR_INVALID_PARAM.
 */
DME_API int32_t atomic_processor(mrvn_SessionContext *session, mrvn_SmlCmd *cmd, int32_t *status);
/**
 * Sequence: its own Status first (200, or the gate's code, which every
 * nested command then gets too, none of them run); its commands (Alert,
 * Copy, Exec, Get, Add, Replace, Delete) run in order while each succeeds
 * (200, or 202 for an Exec accepted for later); the rest get
 * MRVN_STATUS_NOT_EXECUTED.  A command of another type is answered 500 and
 * gives MRVN_ERR_FAILED; one whose processor fails without a Status gets
 * 500.  MRVN_PENDING while a nested UI alert waits (processed again, the
 * Sequence goes on at the alert); MRVN_SESSION_ABORTED for a nested Alert
 * 1223; MRVN_ERR_NO_MEMORY; MRVN_ERR_INVALID_PARAM.
 */
DME_API int32_t sequence_processor(mrvn_SessionContext *session, mrvn_SmlCmd *cmd, int32_t *status);
/**
 * The completion the host calls for an asynchronous UI alert, from any
 * thread: `context` is the session's handle (as a pointer-sized number).
 * Stores the first result reported into the parked record, under the lock
 * of the session's handle registry, then sends MRVN_EVENT_RESUME to the
 * session's owner with that lock released (not while the UI alert function
 * is still running: the session's thread reads the answer when it
 * returns).  An unknown handle, or a session with nothing parked, is
 * ignored.
 */
DME_API void uiCompletionCallback(void *context, int32_t result);

DME_EXTERN_C_END

#endif /* MRVN_CMD_EXEC_H */
