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
 * Alert: 1100..1104 are UI alerts shown through the host's UI alert
 * function (MRVN_PENDING while an asynchronous answer is awaited; the
 * session's parked uiAlert record carries it over); 1222 is answered 200;
 * 1223 gets no Status and returns MRVN_SESSION_ABORTED; any other code is
 * answered MRVN_STATUS_OPTIONAL_FEATURE_NOT_SUPPORTED.
 */
DME_API int32_t alert_processor(mrvn_SessionContext *session, mrvn_SmlCmd *cmd, int32_t *status);
/** Atomic: its nested commands all take effect or are rolled back together. */
DME_API int32_t atomic_processor(mrvn_SessionContext *session, mrvn_SmlCmd *cmd, int32_t *status);
/** Sequence: its nested commands run in order until one fails. */
DME_API int32_t sequence_processor(mrvn_SessionContext *session, mrvn_SmlCmd *cmd, int32_t *status);
/**
 * The completion the host calls for an asynchronous UI alert: `context` is
 * the session's handle (as a pointer-sized number).  Stores the result in
 * the parked record and sends MRVN_EVENT_RESUME; an unknown handle is ignored.
 */
DME_API void uiCompletionCallback(void *context, int32_t result);

DME_EXTERN_C_END

#endif /* MRVN_CMD_EXEC_H */
