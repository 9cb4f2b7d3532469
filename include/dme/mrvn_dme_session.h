/*
 * mrvn_dme_session.h - the host's interface for running management: start
 * a workflow with a DM server, drive, cancel, pause and resume workflows,
 * wait for them, and ask about them.
 *
 * A workflow runs one or more DM sessions with one server in a row, the
 * plugin runs that the server's Exec commands started, and follow-up
 * sessions carrying the alerts those plugins reported.  In the synchronous
 * operating mode each workflow runs on a thread of its own (asked from the
 * host); in operating mode 1 the host drives every workflow by calling
 * mrvn_dme_run(engine, MRVN_DME_RUN_CONTINUE) whenever the engine reports
 * event 3 through a status callback.
 *
 * Events reach the caller's callback record given to mrvn_dme_startSession
 * (copied; it may live on the caller's stack) and the device support
 * record's status callback: workflow events 1 (started) and 2 (ended),
 * both with the server identifier as data, and the events of the DM
 * sessions (3, 101, 102, ...).  They run on the workflow's thread (or the
 * thread in mrvn_dme_run); their data is valid for the call only; no
 * engine lock is held while they run, so they may call back in.
 */
#ifndef MRVN_DME_SESSION_H
#define MRVN_DME_SESSION_H

#include <stdint.h>

#include "dme/dme_export.h"
#include "dme/dme_host.h"

DME_EXTERN_C_BEGIN

typedef struct mrvn_EngineContext mrvn_EngineContext;
struct mrvn_GenericAlert;

#define MRVN_DME_SERVER_ID_MAX 255

/** Attribute flags. */
#define MRVN_DME_SESSION_DEFAULT     1
#define MRVN_DME_SESSION_RECOVERABLE 2  /* kept in the backup file; the first session opens with Alert 1200 */

/** Workflow events (besides the DM session events that are forwarded). */
#define MRVN_DME_EVENT_WORKFLOW_STARTED 1
#define MRVN_DME_EVENT_WORKFLOW_ENDED   2

/** Commands of mrvn_dme_run. */
#define MRVN_DME_RUN_CONTINUE 0
#define MRVN_DME_RUN_CANCEL   1
#define MRVN_DME_RUN_PAUSE    2
#define MRVN_DME_RUN_RESUME   3
#define MRVN_DME_RUN_RECOVER  4
#define MRVN_DME_RUN_SHUTDOWN 5

typedef struct mrvn_SessionAttr {
    char serverId[MRVN_DME_SERVER_ID_MAX + 1];
    uint16_t sessionId;  /* 0: the engine chooses */
    uint16_t flags;      /* MRVN_DME_SESSION_* */
} mrvn_SessionAttr;

/** The caller's callback record: function(event, data, argument). */
typedef struct mrvn_dme_Callback {
    mrvn_DevStatusFn function;
    void *argument;
} mrvn_dme_Callback;

/**
 * Fills `attributes`: session identifier 0, flags 1 and the engine's
 * default server identifier (empty when it has none).  0, or 2 for an
 * invalid engine or null attributes.
 */
DME_API int32_t mrvn_dme_initSessionAttr(mrvn_EngineContext *engine, mrvn_SessionAttr *attributes);

/**
 * Starts a workflow for attributes->serverId, with a copy of `alert` (may
 * be null) in its first session.  `callback` (may be null) is copied.
 * 0; 2 invalid engine, null attributes or an empty server identifier;
 * 3 the controller is shut down and workflows are left; 4 no memory;
 * 13 the host gave no thread.  The alert stays the caller's.
 */
DME_API int32_t mrvn_dme_startSession(mrvn_EngineContext *engine, const mrvn_SessionAttr *attributes,
                                      const struct mrvn_GenericAlert *alert, const mrvn_dme_Callback *callback);

/**
 * The host's control call, one of MRVN_DME_RUN_*.  CONTINUE (operating
 * mode 1): runs the calling thread's suspended workflow, else the first
 * new one, until it waits (22) or ends (its last result; 0 when there is
 * nothing to run).  CANCEL, PAUSE and RESUME act on every workflow;
 * SHUTDOWN refuses new workflows until all have ended, and cancels them;
 * RECOVER rebuilds the workflows of the backup file (2 without backup
 * path, 3 with workflows or while shut down, 9 unopenable, 5 empty,
 * 4 no memory, 11 not readable whole).  2 invalid engine; 15 unknown
 * command.
 */
DME_API int32_t mrvn_dme_run(mrvn_EngineContext *engine, int32_t command);

/** Blocks until no workflow is left: 0; 13 from a workflow's own thread; 2 invalid engine. */
DME_API int32_t mrvn_dme_wait(mrvn_EngineContext *engine);

/** 1 when the calling thread runs one of the engine's workflows, else 0; 2 invalid engine. */
DME_API int32_t mrvn_dme_checkContext(mrvn_EngineContext *engine);

/** The number of workflows; 2 for an invalid engine. */
DME_API int32_t mrvn_dme_numberOfSessions(mrvn_EngineContext *engine);

/**
 * The session type of the calling thread's workflow, from its generic
 * alert's item type: 6 firmware update (user request), 7 firmware update
 * (device request), 9 registration, 11 file delivery request, 12 file
 * delivery status, 13 download and update; 0 otherwise, without workflow
 * or for an invalid engine.
 */
DME_API int32_t mrvn_dme_getSessionType(mrvn_EngineContext *engine);

DME_EXTERN_C_END

#endif /* MRVN_DME_SESSION_H */
