/*
 * mrvn_session.h - the life of a session record, its handle, and the
 * session events it sends to its owner.
 *
 * A session record (mrvn_SessionContext, src/session) is made by
 * mrvn_SessionCreate and released by mrvn_SessionDestroy, which frees
 * everything the subsystems keep in it.  Each record has a process-wide
 * handle; host completions carry the handle, never the record, and find
 * the record with mrvn_SessionWithHandle, which does nothing once the
 * record is gone.
 *
 * Session events go to the session callback record given at creation:
 * mrvn_SessionCallback {function, argument}, called as
 * function(event, data, argument).  Events 150, 151 and 152 are questions
 * whose answer the owner writes through `data`.  No engine lock is held
 * during the call.
 */
#ifndef MRVN_SESSION_H
#define MRVN_SESSION_H

#include <stdint.h>
#include "dme/dme_export.h"
#include "dme/dme_host.h"
#include "dme/engine/mrvn_list.h"
#include "dme/engine/mrvn_sml_cmd.h"

DME_EXTERN_C_BEGIN

typedef struct mrvn_SessionContext mrvn_SessionContext;
typedef struct mrvn_EngineContext mrvn_EngineContext;

/** Session events (data in parentheses). */
#define MRVN_EVENT_RESUME          3   /* a pending transport or user operation completed (none) */
#define MRVN_EVENT_CONN_REFUSED    6   /* the server refused the connection (none) */
#define MRVN_EVENT_SESSION_START   101 /* the flow starts ({server identifier, 0}) */
#define MRVN_EVENT_SESSION_END     102 /* the session ended ({server identifier, result}) */
#define MRVN_EVENT_ALERT_STATUS    103 /* a Status for a client alert arrived (alert status record) */
#define MRVN_EVENT_EXEC            104 /* the server executed a node (mrvn_SessionNodeEvent) */
#define MRVN_EVENT_GET             105 /* the server read a node (mrvn_SessionNodeEvent) */
#define MRVN_EVENT_PACKAGE_SENT    106 /* none */
#define MRVN_EVENT_PACKAGE_RECEIVED 107 /* none */
#define MRVN_EVENT_OPERATING_MODE  150 /* question: int32_t * out, 1 = asynchronous */
#define MRVN_EVENT_DEV_SUPPORT     151 /* question: mrvn_DevSupport ** out */
#define MRVN_EVENT_SESSION_ALERTS  152 /* question: append pending generic alerts to the mrvn_ListNode * */

typedef void (*mrvn_SessionEventFn)(int32_t event, void *data, void *argument);

/** The owner's callback record; copied into the session. */
typedef struct mrvn_SessionCallback {
    mrvn_SessionEventFn function;
    void *argument;
} mrvn_SessionCallback;

/** Data of event 103; valid for the call only. */
typedef struct mrvn_AlertStatusEvent {
    const char *serverId;
    const mrvn_GenericAlert *alert;  /* the alert's code and Correlator */
    int32_t status;                  /* the server's Status code for it */
} mrvn_AlertStatusEvent;

/** Data of events 104 and 105; valid for the call only. */
typedef struct mrvn_SessionNodeEvent {
    const char *serverId;
    const char *correlator;  /* Exec: the Exec's Correlator, or null; Get: null */
    const char *uri;         /* the item's Target */
} mrvn_SessionNodeEvent;

/**
 * A new zeroed session record for `serverId` (copied) in `engine`, with
 * empty lists, a new handle (1 .. 2^31 - 1, never 0), its command
 * processor, the server authentication result 0 and the callback record
 * copied when not null; a record with a function turns the session's
 * events on (eventFlag: events 103 to 105 reach the owner).  Null for a null engine or an empty server
 * identifier, or when memory runs out.
 */
DME_API mrvn_SessionContext *mrvn_SessionCreate(mrvn_EngineContext *engine, const char *serverId,
                                                const mrvn_SessionCallback *callback);
/**
 * Releases the record and everything it owns: every command list, the
 * large object being received, a parked UI alert and the Atomic or
 * Sequence waiting for it (an Atomic still open in the tree is rolled
 * back), the credential records and the texts.  After it returns the handle finds nothing; a completion
 * running at the same time finishes first.  Null is ignored.
 */
DME_API void mrvn_SessionDestroy(mrvn_SessionContext *session);

/** The session's handle; 0 for null. */
DME_API uint32_t mrvn_SessionHandle(const mrvn_SessionContext *session);

/**
 * Runs fn(session, argument) for the live session with `handle`, under
 * the lock that mrvn_SessionDestroy takes, so the record cannot go away
 * during the call.  fn must only record data and return; it must not call
 * the host or destroy the session.  MRVN_OK, or MRVN_ERR_NOT_FOUND when no
 * session has the handle (fn is not called).
 */
DME_API int32_t mrvn_SessionWithHandle(uint32_t handle, void (*fn)(mrvn_SessionContext *session, void *argument),
                                       void *argument);

/** Releases a UI alert record and all its texts (the host's response included); null is ignored. */
DME_API void mrvn_FreeUIAlertData(mrvn_UIAlertData *alert);

/** Calls the callback record's function with (event, data, argument) when there is one. */
DME_API void mrvn_sendSessionEvent(mrvn_SessionContext *session, int32_t event, void *data);
/** Event 150: the operating mode, 1 asynchronous; 0 without a callback record. */
DME_API int32_t mrvn_getSessionOperatingMode(mrvn_SessionContext *session);
/** Event 151: the device support record; null without a callback record. */
DME_API mrvn_DevSupport *mrvn_getDevSupport(mrvn_SessionContext *session);
/** Event 152: appends the session's pending generic alerts to `list`. */
DME_API void mrvn_getSessionAlerts(mrvn_SessionContext *session, mrvn_ListNode *list);

DME_EXTERN_C_END

#endif /* MRVN_SESSION_H */
