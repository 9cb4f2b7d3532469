/*
 * mrvn_session_flow.h - the session flow: one DM session from package 1 to
 * its end, run one step per call by the session manager
 * (mrvn_session_manager.h declares the step function mrvn_OMADMSessionFlow).
 *
 * A step returns MRVN_PENDING while something is outstanding (a host
 * completion, the user's answer, a pause) and otherwise the session's
 * result: MRVN_OK; MRVN_ERR_UNSUPPORTED (15) for a tree of another DM
 * version; MRVN_ERR_CONNECTION (16) when the transport could not be set up
 * or failed with 5000..5003; MRVN_ERR_CANCELLED (17) when cancelled or
 * aborted; MRVN_ERR_NO_ACCOUNT (18); MRVN_ERR_AUTHENTICATION (19) without
 * a device identifier, for 5004..5007 or after a failed server
 * authentication; MRVN_ERR_NOT_REGISTERED (23); another engine failure as
 * its code when at most 999, else MRVN_ERR_FAILED.  Every end runs the end
 * steps: the connection closed, the nonces saved into the account, the tree
 * synced, everything of the exchange released and the alert status request
 * answered.
 */
#ifndef MRVN_SESSION_FLOW_H
#define MRVN_SESSION_FLOW_H

#include <stdint.h>
#include "dme/dme_export.h"

DME_EXTERN_C_BEGIN

typedef struct mrvn_SessionContext mrvn_SessionContext;

/**
 * The completion of the communication alert: `context` is the session's
 * handle, `answer` 1 to try again and anything else to give up.  Kept in
 * the parked alert record, then MRVN_EVENT_RESUME is sent; an unknown
 * handle is ignored.  Any thread.
 */
DME_API void commErrorCallback(void *context, int32_t answer);

/**
 * Writes a SyncML message (XML text, already redacted) to the log at
 * `level` in a readable form: ">\n<" joined, a line break before every
 * "</", "%20", "%2F" and "%3B" decoded, in pieces of at most 1000
 * characters.  Null is ignored.
 */
DME_API void mrvn_OMADMSessionLog(int32_t level, const char *message);

DME_EXTERN_C_END

#endif /* MRVN_SESSION_FLOW_H */
