/*
 * mrvn_session_setup.h - the settings a session starts with, read from the
 * DM tree into a new session record.
 *
 * The session flow calls this once, before package 1; tools that run the
 * command processor without a transport call it the same way, so their
 * session record holds what a real session's does.
 */
#ifndef MRVN_SESSION_SETUP_H
#define MRVN_SESSION_SETUP_H

#include <stdint.h>
#include "dme/dme_export.h"

DME_EXTERN_C_BEGIN

typedef struct mrvn_SessionContext mrvn_SessionContext;

/** Defaults of the settings below "./Morvane/Custom/Configuration/MVAGT/DMSettings". */
#define MRVN_SESSION_DEFAULT_MAX_MSG_SIZE   10000u
#define MRVN_SESSION_DEFAULT_MAX_OBJ_SIZE   550000u
#define MRVN_SESSION_DEFAULT_AUTH_RETRIES   1
#define MRVN_SESSION_MIN_MAX_MSG_SIZE       1024u   /* smaller cannot carry package 1 */
#define MRVN_SESSION_DEFAULT_CONNECT_TIMEOUT 30000  /* milliseconds */
#define MRVN_SESSION_DEFAULT_SEND_TIMEOUT   1500    /* milliseconds */
#define MRVN_SESSION_DEFAULT_RECV_TIMEOUT   10000   /* milliseconds */
#define MRVN_SESSION_DEFAULT_RETRIES        3
#define MRVN_SESSION_DEFAULT_USER_AGENT     "MorvaneOMADUC_HTTP6.X"

/**
 * Reads the session's settings from the engine's DM tree into the record:
 * "MaxRecvMsgSize" (maxMsgSize), "MaxRecvObjSize" (maxObjSize) and
 * "ClientAuthRetryTimes" (clientAuthMaxFailures), "ConnectTimeout",
 * "SendTimeOut" and "RecvTimeOut" (seconds, kept in milliseconds),
 * "SessNumRetry" (retryLimit) below DMSettings, each as an int node or a
 * decimal text, a missing node or 0 giving the default above, and a
 * negative one, or a MaxRecvMsgSize below MRVN_SESSION_MIN_MAX_MSG_SIZE,
 * the default with a warning in the log; "DMUserAgent" (userAgent); "SyncMLMsgEncoding": "XML" selects XML for sending and accepting
 * (wbxml 0), anything else WBXML (wbxml 1); VerDTD and VerProto from the
 * tree's version ("1.2" or "1.1"); the device identifier from
 * "./DevInfo/DevId" (deviceId, replacing an older one).  MRVN_OK;
 * MRVN_ERR_INVALID_PARAM for a null session or one without engine or
 * tree; MRVN_ERR_UNSUPPORTED for a tree of another version;
 * MRVN_ERR_AUTHENTICATION when the tree has no device identifier;
 * MRVN_ERR_NO_MEMORY.  The node reads take the tree mutex.
 */
DME_API int32_t mrvn_SessionReadSettings(mrvn_SessionContext *session);

DME_EXTERN_C_END

#endif /* MRVN_SESSION_SETUP_H */
