// The workflow record and the helpers that the controller's source units
// share.  Every field but the plugin run entries' API pointers is read and
// written under the engine mutex.
#ifndef MRVN_WORKFLOW_RECORD_H
#define MRVN_WORKFLOW_RECORD_H

#include <stdint.h>

#include "dme/mrvn_dme_session.h"
#include "dme/engine/mrvn_hal_thread.h"
#include "dme/engine/mrvn_list.h"
#include "dme/engine/mrvn_plugin_api.h"
#include "dme/engine/mrvn_session.h"
#include "engine/mrvn_engine_context.h"

namespace dme::engine {

// Plugin run entry states.
enum RunState : int32_t { kRunNew = 0, kRunRecovered = 1, kRunRunning = 2, kRunSuspended = 3, kRunDone = 4 };

struct PluginRun {
    mrvn_ListNode link;
    int32_t state;
    char *uri;                 // owned
    mrvn_PluginApi *api;       // the plugin's, looked up on first use (workflow thread only)
    int32_t lookedUp;
};

struct Workflow {
    mrvn_ListNode link;
    mrvn_EngineContext *engine;
    mrvn_dme_Callback caller;          // copied; function null when none
    int32_t state;                     // MRVN_WORKFLOW_*
    int32_t cancelRequested;           // kept apart from the state, so a pause is never read as a cancel
    int32_t paused;                    // the workflow acted on a pause request
    uint64_t threadId;
    int32_t hasThread;                 // threadId names the thread that runs it
    int32_t inRun;                     // a run is under way (a host's mrvn_dme_run from an event must not nest)
    mrvn_Semaphore semaphore;
    char serverId[MRVN_DME_SERVER_ID_MAX + 1];
    uint32_t sessionId;
    uint8_t attrFlags;
    uint8_t recoverable;
    uint32_t dmSession;                // handle of the running DM session, 0 when none
    int32_t dmSessionCancelled;        // the cancel went to that session
    mrvn_SessionCallback sessionCallback;
    mrvn_ListNode *alertList;          // owned until a session takes it
    mrvn_ListNode execList;            // mrvn_StrListItem
    mrvn_ListNode pluginRuns;          // PluginRun
    mrvn_ListNode pendingAlerts;       // mrvn_SmlCmd (Alert)
    int32_t sessionType;
};

inline Workflow *workflowOf(mrvn_ListNode *link) { return MRVN_LIST_ENTRY(link, Workflow, link); }
inline PluginRun *runOf(mrvn_ListNode *link) { return MRVN_LIST_ENTRY(link, PluginRun, link); }

inline bool validEngine(const mrvn_EngineContext *engine) { return engine != nullptr && engine->self == engine; }

// A new workflow in state 8 with empty lists, or null when out of memory.
Workflow *workflowCreate(mrvn_EngineContext *engine, const char *serverId);
// Frees the workflow and everything it still owns; it must be unlinked.
void workflowRelease(Workflow *wf);
// Appends a plugin run entry; false when out of memory.
bool workflowAddRun(Workflow *wf, const char *uri, int32_t state);

} // namespace dme::engine

#endif
