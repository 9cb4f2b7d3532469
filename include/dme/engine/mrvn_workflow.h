/*
 * mrvn_workflow.h - the workflow controller's engine-side functions: the
 * callbacks the binder hands to plugins, the session callback of every DM
 * session of a workflow, the backup file and the controller's shut-down.
 *
 * Locking: the engine mutex (mrvn_EngineContext::mutex) guards the
 * workflow list and each workflow's lists, flags and states.  It is never
 * held while the tree mutex is taken, a plugin handler runs, a DM session
 * step runs or an event reaches the host; the callbacks here may be
 * called with the tree mutex held.
 */
#ifndef MRVN_WORKFLOW_H
#define MRVN_WORKFLOW_H

#include <stdint.h>

#include "dme/dme_export.h"
#include "dme/engine/mrvn_sml_cmd.h"

DME_EXTERN_C_BEGIN

typedef struct mrvn_EngineContext mrvn_EngineContext;

/** Workflow states. */
#define MRVN_WORKFLOW_NEW             8
#define MRVN_WORKFLOW_STARTED         0
#define MRVN_WORKFLOW_RUNNING         2
#define MRVN_WORKFLOW_FINISHING       4
#define MRVN_WORKFLOW_SUSPENDED       6
#define MRVN_WORKFLOW_PAUSE_REQUESTED 9
#define MRVN_WORKFLOW_RESUME_REQUESTED 11

/** Plugin run handler events. */
#define MRVN_PLUGIN_RUN_START     0
#define MRVN_PLUGIN_RUN_RESUME    1
#define MRVN_PLUGIN_RUN_RECOVERED 2
#define MRVN_PLUGIN_RUN_CANCEL    3
#define MRVN_PLUGIN_RUN_SHUTDOWN  6

/**
 * The server executed `uri` for a plugin: queues it on the workflow of
 * `server` and wakes it.  0; 2 null argument; 5 no workflow for the
 * server; 4 no memory.
 */
DME_API int32_t mrvn_wfcExecCallback(const char *server, const char *uri, mrvn_EngineContext *engine);
/**
 * A plugin reports `alert` (copied; it stays the caller's) for the next
 * session of the workflow of `server`.  With `final` nonzero every plugin
 * run of that workflow (of every workflow for a null server) ends.  0;
 * 2 null engine or alert, or null server without final; 4 no memory;
 * 5 no workflow for the server.
 */
DME_API int32_t mrvn_wfcAlertCallback(const char *server, struct mrvn_GenericAlert *alert, int32_t final,
                                      mrvn_EngineContext *engine);
/**
 * Wakes every workflow of `server` (any for null) whose session identifier
 * or running DM session's identifier is `sessionId` (any for 0).  0;
 * 2 invalid engine.
 */
DME_API int32_t mrvn_wfcResumeCallback(const char *server, int32_t sessionId, mrvn_EngineContext *engine);

/** The session callback of a workflow's DM sessions; `workflow` is the workflow record. */
DME_API void workflowDmSessionCallback(int32_t event, void *data, void *workflow);

/**
 * A new Alert command (mrvn_BldDestroyCmd) with the alert's code,
 * correlator and one item per alert item in chain order; null when an item
 * cannot be made or memory runs out.
 */
DME_API mrvn_SmlCmd *convertGenericAlert(const mrvn_GenericAlert *alert);

/**
 * Rewrites the workflow backup file when the backup flag is set (and
 * clears it): the file is removed when no workflow is recoverable.
 * 0, or the failed write's code (also logged).
 */
DME_API int32_t mrvn_wfc_backup(mrvn_EngineContext *engine);

/**
 * Shuts the controller down (as mrvn_dme_run command 5) and waits until
 * every workflow has ended; engine finalisation calls it first.  0; 2
 * invalid engine; 13 from a workflow's own thread.
 */
DME_API int32_t mrvn_wfcShutdownAndWait(mrvn_EngineContext *engine);

DME_EXTERN_C_END

#endif /* MRVN_WORKFLOW_H */
