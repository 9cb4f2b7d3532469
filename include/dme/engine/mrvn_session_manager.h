/*
 * mrvn_session_manager.h - the sessions of one engine: their list, handles
 * and session identifiers, running each session's flow step by step on the
 * right thread, cancel, pause, resume and wait, tail jobs, and the alert
 * status request.
 *
 * Session states (the record's `state`): 8 initialised, 0 started (ready),
 * 2 running a flow step, 6 suspended (the flow returned MRVN_PENDING),
 * 4 finished (tail jobs running); bit 0 (MRVN_SESSION_CANCEL_BIT) is the
 * cancel request.  A step runs only after it moved the state from 0 or 6
 * to 2, so one step runs at a time.
 *
 * Locking: every function takes the manager's recursive mutex for its
 * bookkeeping only.  It is released before a flow step, a tail job, a wait,
 * a thread start, and before any session event or host request, so the
 * flow may call back into the manager and its owner may call in from its
 * event callback.
 *
 * Results: MRVN_OK; MRVN_ERR_INVALID_PARAM (bad argument, status array too
 * small); MRVN_ERR_WRONG_STATE (manager shut down, cancel of a cancelled
 * session, wait or shut-down from the session's own thread, no running
 * session on this thread, a step already running); MRVN_ERR_NO_MEMORY;
 * MRVN_ERR_NOT_FOUND (unknown handle or session); MRVN_ERR_ALREADY_EXISTS
 * (same server and session identifier); MRVN_ERR_NOT_INITIALIZED (start of
 * a session not in state 8); MRVN_ERR_THREAD (no thread could be started).
 */
#ifndef MRVN_SESSION_MANAGER_H
#define MRVN_SESSION_MANAGER_H

#include <stdint.h>
#include "dme/dme_export.h"
#include "dme/engine/mrvn_list.h"
#include "dme/engine/mrvn_session.h"

DME_EXTERN_C_BEGIN

typedef struct mrvn_SessionManager mrvn_SessionManager;

#define MRVN_SESSION_STATE_INIT      8
#define MRVN_SESSION_STATE_READY     0
#define MRVN_SESSION_STATE_RUNNING   2
#define MRVN_SESSION_STATE_SUSPENDED 6
#define MRVN_SESSION_STATE_FINISHED  4
#define MRVN_SESSION_CANCEL_BIT      1

#define MRVN_CANCEL_IMMEDIATE 0
#define MRVN_CANCEL_GRACEFUL  2

/** One step of a session's flow: MRVN_PENDING to be run again, anything else ends it with that result. */
typedef int32_t (*mrvn_SessionFlowFn)(mrvn_SessionContext *session);

/** A tail job: run once after the session's last flow step, before event 102. */
typedef void (*mrvn_SessionTailJobFn)(uint32_t handle, const char *serverId, uint32_t sessionId, int32_t result,
                                      void *argument);

/** Data of events 101 and 102; valid for the call only. */
typedef struct mrvn_SessionEndEvent {
    const char *serverId;
    int32_t result;      /* 0 for event 101 */
} mrvn_SessionEndEvent;

/** A new manager of `engine` in mode 1 with the session flow as its flow function; null when out of memory. */
DME_API mrvn_SessionManager *mrvn_SessionGlobalInitialize(mrvn_EngineContext *engine);
/** Releases the manager; its sessions must be gone.  Null is ignored. */
DME_API void mrvn_SessionGlobalFinalize(mrvn_SessionManager *manager);
/** Replaces the flow function (null: the session flow); for hosts of the flow in tests and tools. */
DME_API void mrvn_SessionSetFlow(mrvn_SessionManager *manager, mrvn_SessionFlowFn flow);

/**
 * Makes a session in state 8 for `serverId`.  *sessionId 0 takes the next
 * identifier (1..65535, wrapping) and returns it; another value (at most
 * 65535) is used as given.  The session takes over `alertList` (the caller
 * drops its pointer once this succeeds) and copies `callback`.  The
 * handle is returned through `handle`.
 */
DME_API int32_t mrvn_InitializeSession(mrvn_SessionManager *manager, const char *serverId, uint32_t *sessionId,
                                       mrvn_ListNode *alertList, const mrvn_SessionCallback *callback,
                                       uint32_t *handle);
/**
 * Starts an initialised session.  With a callback record whose operating
 * mode (event 150) is 1 the session is left for mrvn_RunSession: MRVN_OK.
 * With a callback record otherwise the first step runs on the calling
 * thread and its result is returned.  Without one a new thread runs the
 * session; with a status array the call then waits until the alert
 * statuses are known and returns -1 (the statuses are in the array),
 * without one it returns MRVN_OK at once.  A refused start cancels the
 * session.
 */
DME_API int32_t mrvn_StartSession(mrvn_SessionManager *manager, uint32_t handle, uint32_t *statusArray,
                                  uint32_t statusArraySize, mrvn_SessionTailJobFn tailJob, void *tailArgument);
/** Runs the next step on the calling thread; the step's result (MRVN_PENDING while pending). */
DME_API int32_t mrvn_RunSession(mrvn_SessionManager *manager, uint32_t handle);
/** Mode MRVN_CANCEL_IMMEDIATE or MRVN_CANCEL_GRACEFUL; an initialised session is removed at once. */
DME_API int32_t mrvn_CancelSession(mrvn_SessionManager *manager, uint32_t handle, int32_t mode);
DME_API int32_t mrvn_CancelAllSessions(mrvn_SessionManager *manager, int32_t mode);
/** Pause sets the pause flag and clears the reconnect flag; resume the other way round. */
DME_API int32_t mrvn_PauseSession(mrvn_SessionManager *manager, uint32_t handle);
DME_API int32_t mrvn_ResumeSession(mrvn_SessionManager *manager, uint32_t handle);
/** Blocks until the session has left the list. */
DME_API int32_t mrvn_WaitForSession(mrvn_SessionManager *manager, uint32_t handle);
/** Refuses new sessions, removes initialised ones; `wait` 1 blocks until the list is empty. */
DME_API int32_t mrvn_ShutdownSessionManager(mrvn_SessionManager *manager, int32_t wait);
DME_API int32_t mrvn_ActivateSessionManager(mrvn_SessionManager *manager);
/** 1 when not shut down, else 0 (also for null). */
DME_API int32_t mrvn_SessionManagerIsActive(mrvn_SessionManager *manager);
DME_API int32_t mrvn_GetSessionMode(mrvn_SessionManager *manager, int32_t *mode);
/** Mode 1 lets sessions run side by side, 0 one at a time; `wait` 1 with mode 0 blocks while two or more run. */
DME_API int32_t mrvn_SetSessionMode(mrvn_SessionManager *manager, int32_t mode, int32_t wait);
/** Counts returned directly; 0 for null. */
DME_API int32_t mrvn_NumberOfSessions(mrvn_SessionManager *manager);
DME_API int32_t mrvn_NumberOfActiveSessions(mrvn_SessionManager *manager);
DME_API int32_t mrvn_FindSessionHandle(mrvn_SessionManager *manager, const char *serverId, uint32_t sessionId,
                                       uint32_t *handle);
DME_API int32_t mrvn_GetSessionState(mrvn_SessionManager *manager, uint32_t handle, int32_t *state);
/** A new copy of the server identifier (caller frees). */
DME_API int32_t mrvn_GetServerId(mrvn_SessionManager *manager, uint32_t handle, char **serverId);
DME_API int32_t mrvn_GetSessionId(mrvn_SessionManager *manager, uint32_t handle, uint32_t *sessionId);
/** The values of the session the calling thread is running. */
DME_API int32_t mrvn_GetCurrentSessionHandle(mrvn_SessionManager *manager, uint32_t *handle);
DME_API int32_t mrvn_GetCurrentServerId(mrvn_SessionManager *manager, char **serverId);
DME_API int32_t mrvn_GetCurrentSessionId(mrvn_SessionManager *manager, uint32_t *sessionId);
DME_API int32_t mrvn_GetCurrentSessionState(mrvn_SessionManager *manager, int32_t *state);
/** Tail jobs of the session the calling thread is running. */
DME_API int32_t mrvn_RegisterSessionTailJob(mrvn_SessionManager *manager, mrvn_SessionTailJobFn function,
                                            void *argument);
DME_API int32_t mrvn_UnregisterSessionTailJob(mrvn_SessionManager *manager, mrvn_SessionTailJobFn function,
                                              void *argument);
/** The engine context of the manager. */
DME_API mrvn_EngineContext *mrvn_getDmeHandle(mrvn_SessionManager *manager);

/** 0 without cancel request; MRVN_ERR_CANCELLED for an immediate one; a graceful one requests the abort and gives 0. */
DME_API int32_t checkCancelRequest(mrvn_SessionContext *session);
/** The session result a caller sees for a flow result. */
DME_API int32_t translateStatus(int32_t result, int32_t registrationStatus);
/**
 * Settles the alert status request of a session started with a status
 * array: once every alert status is known, or with a result that ends it,
 * stores the status result, frees the status index and wakes the waiter.
 */
DME_API void mrvn_ProcessAlertStatusRequest(mrvn_SessionContext *session, int32_t result, int32_t final);

/** The session flow: one step of a DM session. */
DME_API int32_t mrvn_OMADMSessionFlow(mrvn_SessionContext *session);

DME_EXTERN_C_END

#endif /* MRVN_SESSION_MANAGER_H */
