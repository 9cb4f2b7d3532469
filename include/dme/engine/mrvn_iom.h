/*
 * mrvn_iom.h - the session transport: one SyncML message per HTTP
 * exchange through the host's HTTP requests (mrvn_hal_http.h).
 *
 * Every function takes the session whose transport fields it works on
 * (the transport group of mrvn_SessionContext) and runs on that session's
 * own thread; none takes the tree mutex or the session manager's mutex.
 * Common results: MRVN_ERR_INVALID_PARAM (2) for a null session,
 * MRVN_IOM_UNSUPPORTED_TRANSPORT (5000) for a transport type other than
 * HTTP (MRVN_IOM_TRANSPORT_HTTP).  Each operation stores its result as the
 * session's last transport result.
 *
 * Asynchronous mode.  When the host answers a send or a body read with
 * MRVN_PENDING, the operation returns MRVN_PENDING and the host later calls
 * iomStatusCallback(context, status) with the context the transport
 * installed (the session's handle).  That call only records the status and
 * sends session event 3 (MRVN_EVENT_RESUME); the session's own thread then
 * calls mrvn_IOMComplete, which finishes the operation: the status and
 * content type checks of a send, the rest of the read loop and the checks
 * of a receive.
 */
#ifndef MRVN_IOM_H
#define MRVN_IOM_H

#include <stdint.h>
#include "dme/dme_export.h"

DME_EXTERN_C_BEGIN

typedef struct mrvn_SessionContext mrvn_SessionContext;

/** Transport types. */
#define MRVN_IOM_TRANSPORT_HTTP 0

/** Transport states (the flow uses 0 and 4 to 7 of the same field). */
#define MRVN_IOM_STATE_READY     1
#define MRVN_IOM_STATE_SENDING   2
#define MRVN_IOM_STATE_RECEIVING 3

/** Server authentication results of the HMAC check of a response. */
#define MRVN_IOM_SERVER_AUTH_VERIFIED 1
#define MRVN_IOM_SERVER_AUTH_MISSING  2  /* no usable "x-syncml-hmac" header */
#define MRVN_IOM_SERVER_AUTH_FAILED   3  /* wrong algorithm, user name or mac */

/** The user agent sent when the session names none. */
#define MRVN_IOM_DEFAULT_USER_AGENT "MorvaneOMADUC_HTTP6.X"

/** Largest chunk asked of the host per body read, in bytes. */
#define MRVN_IOM_READ_CHUNK 2000

/** The host's completion of a pending operation: context as installed, status an engine result. */
typedef void (*mrvn_IOMStatusFn)(void *context, int32_t status);

/**
 * Prepares the session's transport: releases an HTTP handle left from
 * before, clears the transport state, installs iomStatusCallback with the
 * session's handle as context when the operating mode (session event 150)
 * is asynchronous (else no callback), creates the HTTP handle over the
 * session's proxy record and sets the three time-outs.  MRVN_OK with the
 * transport state MRVN_IOM_STATE_READY; MRVN_ERR_FAILED when no handle
 * could be made; the host's failure of the time-outs (the handle is then
 * released); the common results.
 */
DME_API int32_t mrvn_IOMInit(mrvn_SessionContext *session);

/** Nothing to do for HTTP: MRVN_OK, or the common results. */
DME_API int32_t mrvn_IOMConnect(mrvn_SessionContext *session);

/**
 * Sends the session's send buffer as one POST with the request headers
 * Content-Type, Accept, Content-Encoding, User-Agent, Connection (in this
 * order), then "x-syncml-hmac" on every request once the client's
 * authentication type is HMAC.  The request goes to the session's server
 * URI when it has one (a RespURI moves it there), else to the server
 * record's address.  On MRVN_OK the response had HTTP status 200 and a
 * SyncML DM XML or WBXML Content-Type (parameters after ";" ignored),
 * which becomes the session's accept type.  MRVN_PENDING: completed
 * through iomStatusCallback and mrvn_IOMComplete.  MRVN_IOM_HTTP_STATUS
 * (5001), MRVN_IOM_CONTENT_TYPE (5002); MRVN_ERR_INVALID_PARAM without
 * HTTP handle, send buffer or address, for a send length above INT32_MAX,
 * a send or accept type outside the MIME table, a client record without
 * name or secret, or an HMAC client without nonce;
 * MRVN_ERR_FAILED when the HMAC cannot be computed or formatted;
 * MRVN_ERR_NO_MEMORY; a failure of the host, as it answered.
 */
DME_API int32_t mrvn_IOMSend(mrvn_SessionContext *session);

/**
 * Receives the response body into a new receive buffer (owned by the
 * session, NUL-terminated after the data), reading until the host reports
 * the body complete.  A body longer than the session's maxMsgSize is read
 * to its end and discarded: MRVN_IOM_MESSAGE_TOO_LARGE (5003).  Then the
 * server's "x-syncml-hmac" header is checked over the exact body bytes
 * and the verdict stored as the session's server authentication result
 * (MRVN_IOM_SERVER_AUTH_*; untouched when the server does not use HMAC):
 * a failed check does not fail the receive.  MRVN_OK; MRVN_PENDING
 * (completed through iomStatusCallback and mrvn_IOMComplete);
 * MRVN_ERR_NO_MEMORY; MRVN_ERR_INVALID_PARAM without HTTP handle; the
 * host's failure of a read.  On every failure the receive buffer is
 * released and its length is 0.
 */
DME_API int32_t mrvn_IOMReceive(mrvn_SessionContext *session);

/**
 * Finishes the pending operation once its completion has been recorded;
 * called on the session's own thread after event 3.  Without a pending
 * operation it returns the last transport result unchanged; while no
 * completion has arrived, or a continued read is pending again,
 * MRVN_PENDING.  A completion with status 0 finishes a send as
 * mrvn_IOMSend and a receive as mrvn_IOMReceive would have (a handle
 * released meanwhile gives MRVN_ERR_INVALID_PARAM), and ends a terminate
 * with MRVN_OK; any other status releases the receive buffer and becomes
 * the result, a status of MRVN_PENDING becoming MRVN_ERR_FAILED.  The
 * result is stored as the last transport result.
 */
DME_API int32_t mrvn_IOMComplete(mrvn_SessionContext *session);

/**
 * Ends the HTTP exchange (TERMINATE); the handle stays.  The host's result
 * (MRVN_PENDING when pending: completed through mrvn_IOMComplete);
 * MRVN_ERR_INVALID_PARAM without HTTP handle; the common results.
 */
DME_API int32_t mrvn_IOMDisconnect(mrvn_SessionContext *session);

/**
 * Releases the HTTP handle and clears it.  MRVN_OK; MRVN_ERR_INVALID_PARAM
 * without HTTP handle; the common results.  mrvn_SessionDestroy releases a
 * handle that is left.
 */
DME_API int32_t mrvn_IOMRelease(mrvn_SessionContext *session);

/**
 * The host's completion of a pending send, body read or terminate:
 * `context` is the session's handle as a pointer-sized number, as
 * mrvn_IOMInit installed it; `status` is 0 when the operation completed
 * (for a read: the next GETRESPONSEBODY delivers the data) or the host's
 * failure code.  Call it once per pending operation, from any thread.  It
 * records the status and sends event 3 to the session's owner after
 * leaving the session registry's lock; a handle whose session has ended is
 * ignored.
 */
DME_API void iomStatusCallback(void *context, int32_t status);

DME_EXTERN_C_END

#endif /* MRVN_IOM_H */
