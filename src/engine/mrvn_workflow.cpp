// The workflow controller: the workflows of an engine, their runs (DM
// sessions, plugin runs, follow-up sessions), the host's control calls and
// the callbacks of sessions and plugins.
//
// Locking: the engine mutex guards the workflow list and every field of a
// workflow record.  It is released before a DM session step, a plugin run
// handler, a binder call (tree mutex) and any event to the host, so those
// may call back into the controller from any thread.
#include "dme/mrvn_dme_session.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "dme/mrvn_dmtree.h"
#include "dme/mrvn_log.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_binder.h"
#include "dme/engine/mrvn_dmtree_engine.h"
#include "dme/engine/mrvn_session_manager.h"
#include "dme/engine/mrvn_sml_cmd.h"
#include "dme/engine/mrvn_workflow.h"
#include "engine/mrvn_dme_int.h"
#include "engine/mrvn_workflow_backup.h"
#include "engine/mrvn_workflow_record.h"
#include "platform/mrvn_hal_guard.h"

using dme::platform::MutexGuard;

namespace dme::engine {

namespace {


// Ties the start of an alert item's type to the number that mrvn_dme_getSessionType later reports
// for the workflow.
struct SessionTypeRow {
    const char *type;
    int32_t sessionType;
};
// The first matching row wins. No entry is the beginning of another, so the order has no effect
// now; a new type that begins with an existing one would have to stand before it.
const SessionTypeRow kSessionTypes[] = {
    {"org.openmobilealliance.dm.firmwareupdate.userrequest", 6},
    {"org.openmobilealliance.dm.firmwareupdate.devicerequest", 7},
    {"com.ozt.vex.registration.devicerequest", 9},
    {"com.ozt.vex.file.delivery.devicerequest", 11},
    {"com.ozt.vex.file.delivery.status", 12},
    {"org.openmobilealliance.dm.firmwareupdate.downloadandupdate", 13},
};

// Takes the first item, in list order, whose type matches a row. Items without a type are passed
// over, and an alert with no match gives 0, the same value a workflow started without an alert
// has.
int32_t sessionTypeOf(const mrvn_GenericAlert *alert)
{
    for (const mrvn_GenericAlertItem *item = alert->items; item != nullptr; item = item->next) {
        if (item->type == nullptr) {
            mrvn_LogV(MRVN_LOG_DETAIL, "alert type:null");
            continue;
        }
        // Only the row's own length is compared, so a type with extra text after a known name
        // still matches: "...firmwareupdate.userrequest" followed by a suffix gives 6.
        for (const SessionTypeRow &row : kSessionTypes)
            if (strncmp(item->type, row.type, strlen(row.type)) == 0)
                return row.sessionType;
    }
    return 0;
}

void semWait(mrvn_Semaphore *semaphore)
{
    // A signal can interrupt the wait without a wake-up having come, so EINTR waits again. Any
    // other error ends the loop as a wake-up would, so callers must look at the workflow's state
    // again afterwards.
    while (mrvn_HALSemaphoreWait(semaphore) != 0 && errno == EINTR) {
    }
}

// Takes every pending wake-up; only the workflow's own thread waits on
// its semaphore, so nothing else can take them meanwhile.
void drain(mrvn_Semaphore *semaphore)
{
    int value = 0;
    // The count is read before each wait, so the wait takes a wake-up that is already there and
    // does not block.
    while (mrvn_HALSemaphoreGetValue(semaphore, &value) == 0 && value > 0)
        semWait(semaphore);
}

// The workflow the calling thread runs.  Engine mutex held.
Workflow *currentWorkflow(mrvn_EngineContext *engine)
{
    uint64_t self = mrvn_HALThreadSelf();
    // The null test covers a list head that is still zeroed, as in a freshly allocated engine; the
    // usual end is arriving back at the head.
    for (mrvn_ListNode *n = engine->workflows.next; n != nullptr && n != &engine->workflows; n = n->next) {
        Workflow *wf = workflowOf(n);
        // hasThread is tested first because threadId means nothing until a thread has taken the
        // workflow. In operating mode 1 it names the host thread that last drove the workflow.
        if (wf->hasThread && mrvn_HALThreadEqual(wf->threadId, self))
            return wf;
    }
    return nullptr;
}

bool anyWorkflow(mrvn_EngineContext *engine) { return !mrvn_ListEmpty(&engine->workflows); }

// Sends a workflow or session event to the caller's record and then to
// the device support status callback.  No lock held.
void notify(Workflow *wf, int32_t event, void *data, bool toCaller = true)
{
    // Both callbacks run on the calling thread and may call back into the controller, hence no
    // lock. `toCaller` is false for the resume event, which goes to the device support record
    // alone.
    if (toCaller && wf->caller.function != nullptr)
        wf->caller.function(event, data, wf->caller.argument);
    mrvn_DevSupport *support = wf->engine->devSupport;
    if (support != nullptr && support->statusCallback != nullptr)
        support->statusCallback(event, data, support->statusArgument);
}

// Only a recoverable workflow makes the backup stale; changes to others leave the flag alone. The
// flag is shared by the engine's workflows, so the engine mutex must be held.
void markBackup(Workflow *wf)
{
    if (wf->recoverable)
        wf->engine->backupFlag = 1;
}

// Removes a workflow from the list (engine mutex held by the caller).
void unlinkWorkflow(Workflow *wf)
{
    // Flagged here because a recoverable workflow that leaves the list must leave the backup too.
    // The broadcast below lets mrvn_dme_wait test the list again. The record itself is not freed;
    // the caller still has to release it.
    markBackup(wf);
    mrvn_ListRemove(&wf->engine->workflows, &wf->link);
    (void)mrvn_HALCondVarBroadcast(&wf->engine->condition);
}

// Whether `uri` is below one of the binder's recoverable applications.
// Takes the tree mutex: never call it with the engine mutex held.
bool isRecoverableUri(mrvn_EngineContext *engine, const char *uri)
{
    mrvn_DMTreeContext *tree = engine->dmTree;
    if (tree == nullptr || uri == nullptr)
        return false;
    // Held over both binder calls, so the size learnt from the first still fits the list that the
    // second one fills in.
    MutexGuard treeLock(&tree->mutex);
    int32_t size = 0;
    if (mrvn_binder_getRecoverApps(tree, nullptr, &size) != MRVN_OK || size <= 0)
        return false;
    char *block = static_cast<char *>(calloc(static_cast<size_t>(size), 1));
    if (block == nullptr)
        return false;
    bool found = false;
    if (mrvn_binder_getRecoverApps(tree, block, &size) == MRVN_OK) {
        // The block holds texts one after another, each with its terminator, and ends at an empty
        // text or at its size. With "./A" and "./B" the pointer moves on by 4 bytes, three
        // characters and the NUL. An application matches when its text is the beginning of `uri`.
        for (const char *p = block; p < block + size && *p != '\0'; p += strlen(p) + 1)
            if (strncmp(uri, p, strlen(p)) == 0) {
                found = true;
                break;
            }
    }
    free(block);
    return found;
}

// Queues a copy of the URI on the workflow; takeOverExecs frees it later, or workflowRelease if
// the run never gets that far. The caller holds the engine mutex. When memory runs out nothing is
// queued and nothing is left behind.
bool appendExec(Workflow *wf, const char *uri)
{
    auto *item = static_cast<mrvn_StrListItem *>(calloc(1, sizeof(mrvn_StrListItem)));
    if (item == nullptr)
        return false;
    item->str = strdup(uri);
    if (item->str == nullptr) {
        free(item);
        return false;
    }
    mrvn_ListAppend(&wf->execList, &item->node);
    return true;
}

// Returns the first workflow in the list with exactly this server identifier, even if several have
// it. The engine mutex must be held, and the pointer must not be used after it is released,
// because the workflow's own thread may then end and free it.
Workflow *findByServer(mrvn_EngineContext *engine, const char *server)
{
    for (mrvn_ListNode *n = engine->workflows.next; n != nullptr && n != &engine->workflows; n = n->next) {
        Workflow *wf = workflowOf(n);
        if (strcmp(wf->serverId, server) == 0)
            return wf;
    }
    return nullptr;
}

// ---- running a workflow ---------------------------------------------------

// Ends the workflow: reports event 2, unlinks it, rewrites the backup and
// wakes the waiters, then releases it.  Once the engine mutex is released
// here the engine is not touched again, so a waiter (engine finalisation)
// may free it as soon as the list is empty.  No lock held on entry.
int32_t endWorkflow(Workflow *wf, int32_t result)
{
    mrvn_EngineContext *engine = wf->engine;
    // Sent while the workflow is still in the list, so mrvn_dme_wait cannot return before the host
    // has been told of the end.
    notify(wf, MRVN_DME_EVENT_WORKFLOW_ENDED, wf->serverId);
    {
        MutexGuard lock(&engine->mutex);
        markBackup(wf);
        // From here no other thread can find the workflow through the list, which is what allows
        // it to be released below without the lock.
        mrvn_ListRemove(&engine->workflows, &wf->link);
        (void)mrvn_wfc_backup(engine);
        mrvn_LogV(MRVN_LOG_DETAIL, "WFC: ending workflow threadId: %lu", static_cast<unsigned long>(wf->threadId));
        (void)mrvn_HALCondVarBroadcast(&engine->condition);
    }
    // Works on the record alone. The caller's pointer is dead afterwards, so workflowRun and the
    // functions above it only pass the result on.
    workflowRelease(wf);
    return result;
}

// Acts on a pause or resume request for the running DM session.  Engine
// mutex not held.
void applyPauseResume(Workflow *wf, uint32_t handle)
{
    mrvn_EngineContext *engine = wf->engine;
    int32_t action = 0;
    {
        MutexGuard lock(&engine->mutex);
        // The request is read and replaced by the running state under one lock, so each request is
        // acted on once. The session call waits until the lock is released, because the session
        // manager may call back.
        if (wf->state == MRVN_WORKFLOW_PAUSE_REQUESTED) {
            wf->state = MRVN_WORKFLOW_RUNNING;
            wf->paused = 1;
            action = 1;
        } else if (wf->state == MRVN_WORKFLOW_RESUME_REQUESTED) {
            wf->state = MRVN_WORKFLOW_RUNNING;
            wf->paused = 0;
            action = 2;
        }
    }
    if (handle != 0 && action == 1)
        (void)mrvn_PauseSession(engine->sessionManager, handle);
    else if (handle != 0 && action == 2)
        (void)mrvn_ResumeSession(engine->sessionManager, handle);
}

// Step 1: drives the running DM session to its end.  MRVN_PENDING in
// operating mode 1 when it waits for the host; otherwise 0 once the
// session is gone.
int32_t driveSession(Workflow *wf, int32_t *lastResult)
{
    mrvn_EngineContext *engine = wf->engine;
    mrvn_SessionManager *manager = engine->sessionManager;
    const bool async = engine->operatingMode == 1;
    // Each turn takes a fresh snapshot, since the host and the session callback may change the
    // workflow whenever the mutex is free.
    for (;;) {
        uint32_t handle;
        bool cancel, sendCancel, shutdown;
        {
            MutexGuard lock(&engine->mutex);
            handle = wf->dmSession;
            cancel = wf->cancelRequested != 0;
            // The driver cancels a session once: the flag is set under the same lock, and
            // startDmSession clears it for the next session. This also reaches sessions for which
            // runCancel had no room in its array.
            sendCancel = cancel && !wf->dmSessionCancelled;
            if (sendCancel)
                wf->dmSessionCancelled = 1;
            shutdown = engine->workflowShutdown != 0;
        }
        // The normal way out. The handle becomes 0 when the callback sees the session end, or when
        // startDmSession finds that the session did not start.
        if (handle == 0)
            return MRVN_OK;
        if (sendCancel)
            (void)mrvn_CancelSession(manager, handle, shutdown ? MRVN_CANCEL_IMMEDIATE : MRVN_CANCEL_GRACEFUL);
        // A cancelled workflow no longer acts on pause or resume requests.
        if (!cancel)
            applyPauseResume(wf, handle);
        int32_t state = -1;
        if (mrvn_GetSessionState(manager, handle, &state) == MRVN_OK) {
            // The cancel bit is masked off so that a session being cancelled still matches the
            // states below and is driven on to its end.
            int32_t s = state & ~MRVN_SESSION_CANCEL_BIT;
            // A session started for the owner to drive is still in its
            // initial state; the run moves it on.
            if (s == MRVN_SESSION_STATE_SUSPENDED || s == MRVN_SESSION_STATE_READY ||
                (async && s == MRVN_SESSION_STATE_INIT)) {
                // Runs without the engine mutex, as the step may report events that take it. Any
                // result but MRVN_PENDING is remembered as the last result and the loop looks
                // again; MRVN_PENDING goes on to the wait below.
                int32_t rc = mrvn_RunSession(manager, handle);
                if (rc != MRVN_PENDING) {
                    *lastResult = rc;
                    continue;  // ended (event 102 cleared the handle) or another step follows
                }
            }
        }
        bool still;
        {
            MutexGuard lock(&engine->mutex);
            // The session may have ended while the step ran. Without this check operating mode 1
            // would report a pending workflow whose session is already gone.
            still = wf->dmSession == handle;
        }
        if (!still)
            continue;
        // In operating mode 1 the host's thread is given back; its next MRVN_DME_RUN_CONTINUE
        // enters the run again and comes back to this loop.
        if (async)
            return MRVN_PENDING;
        // Event 3 (a host completion), a resume or a cancel wakes the thread.
        semWait(&wf->semaphore);
    }
}

// Step 2: starts a DM session with the workflow's alert list.  false when
// the workflow must end.
bool startDmSession(Workflow *wf, int32_t *lastResult)
{
    mrvn_EngineContext *engine = wf->engine;
    mrvn_ListNode *alerts;
    uint32_t sessionId;
    {
        MutexGuard lock(&engine->mutex);
        alerts = wf->alertList;
        sessionId = wf->sessionId;
    }
    uint32_t handle = 0;
    int32_t rc = mrvn_InitializeSession(engine->sessionManager, wf->serverId, &sessionId, alerts,
                                        &wf->sessionCallback, &handle);
    // The alert list still belongs to the workflow here, and workflowRelease deletes it once the
    // run has ended.
    if (rc != MRVN_OK) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "WFC: failed initialize DM session.");
        *lastResult = rc;
        return false;
    }
    {
        MutexGuard lock(&engine->mutex);
        wf->alertList = nullptr;  // the session owns it now
        wf->sessionId = 0;
        // Stored before the session starts, because its end may be reported during
        // mrvn_StartSession. Stored afterwards, the handle would overwrite the 0 set by the
        // callback, and driveSession would wait for a session that no longer exists.
        wf->dmSession = handle;
        wf->dmSessionCancelled = 0;
    }
    rc = mrvn_StartSession(engine->sessionManager, handle, nullptr, 0, nullptr, nullptr);
    if (rc != MRVN_OK && rc != MRVN_PENDING) {
        MutexGuard lock(&engine->mutex);
        // No end event means that nobody cleared the handle, so it is cleared here; otherwise
        // driveSession would go on treating the session as running.
        if (wf->dmSession == handle) {
            // The session never reported its end: it did not start.
            mrvn_LogV(MRVN_LOG_CRITICAL, "WFC: failed starting DM session.");
            wf->dmSession = 0;
        }
        *lastResult = rc;
    }
    // True even when the start failed: the error is kept in *lastResult, and the run goes on to
    // the queued Execs and plugin runs.
    return true;
}

// Step 3: the Exec list becomes plugin run entries.
void takeOverExecs(Workflow *wf)
{
    mrvn_EngineContext *engine = wf->engine;
    {
        MutexGuard lock(&engine->mutex);
        // The list is emptied in one hold of the mutex, so an Exec that arrives later waits for
        // the next round.
        while (!mrvn_ListEmpty(&wf->execList)) {
            mrvn_ListNode *n = wf->execList.next;
            mrvn_ListRemove(&wf->execList, n);
            auto *item = MRVN_LIST_ENTRY(n, mrvn_StrListItem, node);
            bool covered = false;
            for (mrvn_ListNode *r = wf->pluginRuns.next; r != nullptr && r != &wf->pluginRuns; r = r->next) {
                const char *uri = runOf(r)->uri;
                size_t a = strlen(uri), b = strlen(item->str);
                // Compares over the shorter length, so an Exec is dropped when it or an existing
                // run is the beginning of the other. With a run for "./A/B", both "./A/B/C" (5
                // characters compared) and "./A" (3 compared) are covered. Runs added earlier in
                // this loop count as well.
                if (strncmp(uri, item->str, a < b ? a : b) == 0) {
                    covered = true;
                    break;
                }
            }
            if (!covered)
                (void)workflowAddRun(wf, item->str, kRunNew);
            // The run entry made its own copy of the URI, so the queue item goes whether or not an
            // entry was added.
            free(item->str);
            free(item);
            markBackup(wf);
        }
    }
    (void)mrvn_wfc_backup(engine);
}

// Calls the entry's run handler under the tree mutex; the handler's result.
int32_t callRun(mrvn_EngineContext *engine, PluginRun *run, int32_t event)
{
    mrvn_DMTreeContext *tree = engine->dmTree;
    MutexGuard treeLock(tree != nullptr ? &tree->mutex : nullptr);
    // The plugin is looked up at the entry's first event only. lookedUp is set before the result
    // is known, so a failed lookup is not tried again.
    if (!run->lookedUp && tree != nullptr) {
        int32_t library = 0;
        run->lookedUp = 1;
        if (mrvn_binder_getPlugInApi(tree, run->uri, &run->api, 0, &library) != MRVN_OK)
            run->api = nullptr;
    }
    // An entry without a handler yields an error that is not MRVN_PENDING, and runPlugins takes
    // that as done, so it does not hold the workflow up.
    if (run->api == nullptr || run->api->run == nullptr)
        return MRVN_ERR_FAILED;
    return run->api->run(event, run->api->context);
}

// Step 4: one round over the plugin run entries.  MRVN_PENDING (operating
// mode 1) when an entry waits; otherwise 0.  *remaining tells whether
// entries are left.
int32_t runPlugins(Workflow *wf, bool *remaining)
{
    mrvn_EngineContext *engine = wf->engine;
    const bool async = engine->operatingMode == 1;
    int32_t result = MRVN_OK;
    mrvn_ListNode *n;
    {
        MutexGuard lock(&engine->mutex);
        n = wf->pluginRuns.next;
    }
    // The entry stays valid while the mutex is free because entries of a running workflow are
    // removed only at the end of this function and in workflowRelease, both on the thread that
    // runs it. Other threads only change an entry's state.
    while (n != nullptr && n != &wf->pluginRuns) {
        PluginRun *run = runOf(n);
        int32_t state, event = -1;
        bool shutdown, cancel;
        // Wake-ups left from the session must not read as a plugin's word;
        // one that comes from here on (a cancel, a resume while the handler
        // runs) still counts.
        drain(&wf->semaphore);
        {
            MutexGuard lock(&engine->mutex);
            state = run->state;
            shutdown = engine->workflowShutdown != 0;
            cancel = wf->cancelRequested != 0;
        }
        // Shut-down comes before cancel. An entry that is not done is told once, its answer is
        // ignored, and it counts as done, so no plugin can hold up the end of the engine.
        if (shutdown) {
            if (state != kRunDone)
                (void)callRun(engine, run, MRVN_PLUGIN_RUN_SHUTDOWN);
            state = kRunDone;
        } else if (state != kRunDone) {
            // A cancel replaces whatever event the entry's state would bring. Otherwise new,
            // recovered and suspended entries each get their own event, and an event left at -1
            // means that the handler is not called.
            if (cancel)
                event = MRVN_PLUGIN_RUN_CANCEL;
            else if (state == kRunNew)
                event = MRVN_PLUGIN_RUN_START;
            else if (state == kRunRecovered)
                event = MRVN_PLUGIN_RUN_RECOVERED;
            else if (state == kRunSuspended)
                event = MRVN_PLUGIN_RUN_RESUME;
        }
        bool wait = false;
        if (event >= 0) {
            {
                MutexGuard lock(&engine->mutex);
                // Marked as running before the handler is called, so a final alert that arrives
                // during the call can set the entry to done and is recognised afterwards.
                if (run->state != kRunDone)
                    run->state = kRunRunning;
            }
            int32_t rc = callRun(engine, run, event);
            MutexGuard lock(&engine->mutex);
            if (run->state != kRunDone) {  // a final alert may have ended it meanwhile
                // MRVN_PENDING keeps the entry, which gets the resume event in a later round. Any
                // other result, an error included, finishes it.
                if (rc == MRVN_PENDING) {
                    run->state = kRunSuspended;
                    wait = true;
                } else {
                    run->state = kRunDone;
                }
            }
            state = run->state;
        } else if (state == kRunDone) {
            MutexGuard lock(&engine->mutex);
            run->state = kRunDone;
        }
        if (wait) {
            if (async) {
                // Leaves the loop rather than the function, so entries that are already done are
                // still removed below before the host gets its thread back.
                result = MRVN_PENDING;
                break;
            }
            bool cancelNow;
            {
                MutexGuard lock(&engine->mutex);
                // True only for a cancel that came after the snapshot above. Then the wait is
                // skipped and the next round sends the cancel event. If the handler has already
                // had that event and is still pending, the thread waits for its word.
                cancelNow = wf->cancelRequested != 0 && !cancel;
            }
            if (!cancelNow)
                semWait(&wf->semaphore);
            break;  // back to step 1: a session or the other entries may have work
        }
        {
            MutexGuard lock(&engine->mutex);
            n = n->next;
        }
    }
    // Done entries leave.
    bool removed = false;
    {
        MutexGuard lock(&engine->mutex);
        for (mrvn_ListNode *r = wf->pluginRuns.next; r != nullptr && r != &wf->pluginRuns;) {
            // Read before the entry is freed, since its link goes with it.
            mrvn_ListNode *next = r->next;
            PluginRun *run = runOf(r);
            if (run->state == kRunDone) {
                mrvn_ListRemove(&wf->pluginRuns, r);
                free(run->uri);
                free(run);
                markBackup(wf);
                removed = true;
            }
            r = next;
        }
        *remaining = !mrvn_ListEmpty(&wf->pluginRuns);
    }
    // Written after the mutex is released, and only when an entry has actually left.
    if (removed)
        (void)mrvn_wfc_backup(engine);
    return result;
}

// The whole run of a workflow from where it stands.  MRVN_PENDING in
// operating mode 1 when it waits (the workflow stays); otherwise the
// workflow has ended and is released, and its last result is returned.
int32_t workflowRun(Workflow *wf)
{
    mrvn_EngineContext *engine = wf->engine;
    mrvn_LogV(MRVN_LOG_DETAIL, "WFC: starting workflow %p threadId: %lu", static_cast<void *>(wf),
              static_cast<unsigned long>(wf->threadId));
    // Only the DM sessions set this. What a plugin's handler returns decides the fate of its entry
    // and does not become the workflow's result.
    int32_t last = MRVN_OK;
    for (;;) {
        // The order of the loop matters: a session is finished first, then a waiting alert list
        // opens a new one, then Execs become runs and the plugins get their turn. Alerts collected
        // meanwhile start a follow-up session only when no run is left.
        if (driveSession(wf, &last) == MRVN_PENDING)
            return MRVN_PENDING;
        bool newSession, cancel;
        {
            MutexGuard lock(&engine->mutex);
            cancel = wf->cancelRequested != 0;
            // After a cancel no new session is opened; a list that is still there is deleted when
            // the workflow is released.
            newSession = wf->alertList != nullptr && !cancel;
        }
        if (newSession) {
            if (!startDmSession(wf, &last))
                break;
            continue;
        }
        takeOverExecs(wf);
        bool remaining = false;
        if (runPlugins(wf, &remaining) == MRVN_PENDING)
            return MRVN_PENDING;
        // Back to the top, because while an entry waited a new Exec may have been queued or a
        // cancel may have arrived.
        if (remaining)
            continue;
        bool followUp = false;
        {
            MutexGuard lock(&engine->mutex);
            // Collected alerts go out in one further session. After a cancel they are not sent,
            // and workflowRelease destroys them.
            if (!mrvn_ListEmpty(&wf->pendingAlerts) && wf->cancelRequested == 0) {
                mrvn_ListNode *list = mrvn_NewAlertList(1);
                if (list != nullptr) {
                    // Moves the collected alerts behind what the new list already holds. The next
                    // turn sees alertList set and starts the session with it, with sessionId 0
                    // instead of the one the host first gave.
                    mrvn_ListConcatenate(list, &wf->pendingAlerts);
                    if (wf->alertList != nullptr)
                        (void)mrvn_DeleteAlertList(wf->alertList);
                    wf->alertList = list;
                    wf->sessionId = 0;
                    followUp = true;
                }
            }
        }
        if (!followUp)
            break;
    }
    // MRVN_PENDING may be left over from the start of a session. Returned from here it would tell
    // runContinue that the workflow still exists, and runContinue would then use a freed record.
    if (last == MRVN_PENDING)
        last = MRVN_OK;
    return endWorkflow(wf, last);
}

// The start of a workflow on the calling thread: event 1, then the run.
int32_t beginWorkflow(Workflow *wf)
{
    // Reported once, on the thread that is going to run the workflow. A run resumed in operating
    // mode 1 enters workflowRun directly and does not repeat the event.
    notify(wf, MRVN_DME_EVENT_WORKFLOW_STARTED, wf->serverId);
    return workflowRun(wf);
}

int32_t workflowThread(void *argument)
{
    auto *wf = static_cast<Workflow *>(argument);
    mrvn_EngineContext *engine = wf->engine;
    {
        MutexGuard lock(&engine->mutex);
        // Recorded before any event goes out, so a host that calls the controller from a callback
        // is recognised as being on the workflow's own thread.
        wf->threadId = mrvn_HALThreadSelf();
        wf->hasThread = 1;
        wf->inRun = 1;
        // Only the plain started state moves on. A pause requested between the thread's creation
        // and this point stays in place for the session driver.
        if (wf->cancelRequested == 0 && wf->state == MRVN_WORKFLOW_STARTED)
            wf->state = MRVN_WORKFLOW_RUNNING;
    }
    bool cancelled;
    {
        MutexGuard lock(&engine->mutex);
        cancelled = wf->cancelRequested != 0;
    }
    // A workflow cancelled before its first step reports its end without ever having reported a
    // start.
    if (cancelled)
        return endWorkflow(wf, MRVN_ERR_CANCELLED);
    return beginWorkflow(wf);
}

// Gives the workflow a thread of its own.  Engine mutex held, so the
// thread sees state 0 only after it is set.
int32_t startThread(Workflow *wf)
{
    uint64_t id = 0;
    wf->state = MRVN_WORKFLOW_STARTED;
    if (mrvn_HALThreadCreate(&id, workflowThread, wf) != MRVN_OK) {
        // The state is put back, but the workflow is still in the engine's list; the caller must
        // unlink and release it.
        wf->state = MRVN_WORKFLOW_NEW;
        return MRVN_ERR_THREAD;
    }
    return MRVN_OK;
}

// ---- host control -----------------------------------------------------------

int32_t runContinue(mrvn_EngineContext *engine)
{
    Workflow *wf = nullptr;
    bool fresh = false;
    {
        MutexGuard lock(&engine->mutex);
        // A thread continues the workflow it drove before. A workflow suspended on one thread is
        // not picked up by another, so the host has to continue it from the same thread.
        wf = currentWorkflow(engine);
        if (wf != nullptr && wf->inRun)
            return MRVN_ERR_WRONG_STATE;  // called from an event of the run itself
        if (wf == nullptr) {
            for (mrvn_ListNode *n = engine->workflows.next; n != nullptr && n != &engine->workflows; n = n->next)
                if (workflowOf(n)->state == MRVN_WORKFLOW_NEW) {
                    wf = workflowOf(n);
                    // Only a thread without a workflow takes the first new one, and remembers that
                    // the start event is still due.
                    fresh = true;
                    break;
                }
        }
        if (wf == nullptr)
            return MRVN_OK;
        wf->threadId = mrvn_HALThreadSelf();
        wf->hasThread = 1;
        // Set for the length of the run, so a nested MRVN_DME_RUN_CONTINUE from a callback is
        // refused above instead of entering the same run twice.
        wf->inRun = 1;
        if (wf->state == MRVN_WORKFLOW_NEW || wf->state == MRVN_WORKFLOW_SUSPENDED)
            wf->state = MRVN_WORKFLOW_RUNNING;
    }
    int32_t rc = fresh ? beginWorkflow(wf) : workflowRun(wf);
    // The result is tested before the record is touched: with any other value the workflow has
    // ended and been freed.
    if (rc == MRVN_PENDING) {
        {
            MutexGuard lock(&engine->mutex);
            wf->inRun = 0;
            // A pause or resume request that arrived during the run is a state of its own and is
            // kept for the next one.
            if (wf->state == MRVN_WORKFLOW_RUNNING)
                wf->state = MRVN_WORKFLOW_SUSPENDED;
            markBackup(wf);
        }
        (void)mrvn_wfc_backup(engine);
    }
    return rc;
}

void runCancel(mrvn_EngineContext *engine)
{
    // Handles are collected under the mutex and used after it is released, because cancelling a
    // session can call back into the controller. Workflows beyond the 64th with a session still
    // get cancelRequested, and their own run cancels the session.
    uint32_t handles[64];
    size_t count = 0;
    int32_t mode = MRVN_CANCEL_GRACEFUL;
    {
        MutexGuard lock(&engine->mutex);
        // A shut-down does not wait for the server's answer to an abort.
        if (engine->workflowShutdown != 0)
            mode = MRVN_CANCEL_IMMEDIATE;
        for (mrvn_ListNode *n = engine->workflows.next; n != nullptr && n != &engine->workflows;) {
            // Read first, since a new workflow is freed in this turn.
            mrvn_ListNode *next = n->next;
            Workflow *wf = workflowOf(n);
            // A workflow that has already been cancelled is left alone, so repeated calls do not
            // post or cancel again.
            if (wf->cancelRequested == 0) {
                if (wf->state == MRVN_WORKFLOW_NEW) {
                    // No thread runs it yet: it goes at once.
                    unlinkWorkflow(wf);
                    workflowRelease(wf);
                } else {
                    // Set before the wake-up is posted, so the thread that takes it finds the
                    // request. The workflow then ends itself on its own thread.
                    wf->cancelRequested = 1;
                    if (wf->dmSession != 0 && count < sizeof handles / sizeof handles[0])
                        handles[count++] = wf->dmSession;
                    (void)mrvn_HALSemaphorePost(&wf->semaphore);
                }
            }
            n = next;
        }
    }
    for (size_t i = 0; i < count; ++i)
        (void)mrvn_CancelSession(engine->sessionManager, handles[i], mode);
    (void)mrvn_wfc_backup(engine);
}

void runPauseResume(mrvn_EngineContext *engine, bool pause)
{
    MutexGuard lock(&engine->mutex);
    for (mrvn_ListNode *n = engine->workflows.next; n != nullptr && n != &engine->workflows; n = n->next) {
        Workflow *wf = workflowOf(n);
        if (pause) {
            // A new workflow has no run to pause, and a cancelled one is on its way out; both keep
            // their state.
            if (wf->cancelRequested || wf->state == MRVN_WORKFLOW_NEW)
                continue;
            wf->state = MRVN_WORKFLOW_PAUSE_REQUESTED;
        } else if (wf->state == MRVN_WORKFLOW_PAUSE_REQUESTED) {
            // The workflow has not acted on the pause yet: it never
            // happens, so a resume that follows closely is not lost.
            wf->state = MRVN_WORKFLOW_RUNNING;
        } else {
            // Resume is accepted only from these three states. A workflow that is new, or whose
            // thread has not begun, is not changed and gets no wake-up.
            if (wf->state != MRVN_WORKFLOW_RUNNING && wf->state != MRVN_WORKFLOW_FINISHING &&
                wf->state != MRVN_WORKFLOW_SUSPENDED)
                continue;
            // Only the request is recorded here. The workflow's thread turns it into
            // mrvn_ResumeSession through applyPauseResume after the wake-up.
            wf->state = MRVN_WORKFLOW_RESUME_REQUESTED;
        }
        (void)mrvn_HALSemaphorePost(&wf->semaphore);
    }
}

// Rebuilds the workflows of the backup file; in the synchronous mode each
// gets a thread of its own, as a started workflow does.
int32_t recoverWorkflows(mrvn_EngineContext *engine)
{
    if (engine->backupPath == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    {
        MutexGuard lock(&engine->mutex);
        // Recovery needs an empty list, otherwise a workflow that is already there could stand
        // beside its copy from the backup.
        if (anyWorkflow(engine) || engine->workflowShutdown != 0)
            return MRVN_ERR_WRONG_STATE;
    }
    mrvn_ListNode recovered;
    int32_t rc = workflowBackupRead(engine, &recovered);
    if (rc != MRVN_OK)
        return rc;
    MutexGuard lock(&engine->mutex);
    while (!mrvn_ListEmpty(&recovered)) {
        Workflow *wf = workflowOf(recovered.next);
        // A workflow has a single link, so it must leave the local list before it joins the
        // engine's.
        mrvn_ListRemove(&recovered, &wf->link);
        mrvn_ListAppend(&engine->workflows, &wf->link);
        // A workflow whose thread cannot be created is dropped and the loop goes on.
        // MRVN_ERR_THREAD can therefore be returned while other workflows were recovered and are
        // running. In operating mode 1 no thread is made.
        if (engine->operatingMode != 1 && startThread(wf) != MRVN_OK) {
            mrvn_LogV(MRVN_LOG_WARNING, "WFC: Recover() failed to start a new thread.");
            unlinkWorkflow(wf);
            workflowRelease(wf);
            rc = MRVN_ERR_THREAD;
        }
    }
    return rc;
}

} // namespace

// ---- shared with the other units -----------------------------------------------

Workflow *workflowCreate(mrvn_EngineContext *engine, const char *serverId)
{
    // Zeroed memory gives the record its starting values: no session, no thread, no cancel, no
    // alert list. The record is not yet in the engine's list; the caller adds it once it is
    // complete.
    auto *wf = static_cast<Workflow *>(calloc(1, sizeof(Workflow)));
    if (wf == nullptr)
        return nullptr;
    // Starts at 0, so the first wait blocks until something is posted. It is the only step here
    // that can fail after the allocation, and it comes before anything else that would need
    // undoing.
    if (mrvn_HALSemaphoreInit(&wf->semaphore, 0) != 0) {
        free(wf);
        return nullptr;
    }
    wf->engine = engine;
    wf->state = MRVN_WORKFLOW_NEW;
    strncpy(wf->serverId, serverId, MRVN_DME_SERVER_ID_MAX);
    mrvn_ListHeadInit(&wf->execList);
    mrvn_ListHeadInit(&wf->pluginRuns);
    mrvn_ListHeadInit(&wf->pendingAlerts);
    wf->sessionCallback.function = workflowDmSessionCallback;
    // Sessions report to the record itself, so it must outlive its session. The run ensures this
    // by ending only after driveSession has seen the handle at 0.
    wf->sessionCallback.argument = wf;
    return wf;
}

// The workflow must be out of the engine's list, or never have been in it, and no thread may be
// waiting on its semaphore. A null pointer is accepted.
void workflowRelease(Workflow *wf)
{
    if (wf == nullptr)
        return;
    // Still set when no session took the list over, for example after a cancel before the first
    // session or a failed initialisation.
    if (wf->alertList != nullptr)
        (void)mrvn_DeleteAlertList(wf->alertList);
    mrvn_freeStrList(&wf->execList);
    while (!mrvn_ListEmpty(&wf->pluginRuns)) {
        mrvn_ListNode *n = wf->pluginRuns.next;
        mrvn_ListRemove(&wf->pluginRuns, n);
        free(runOf(n)->uri);
        free(runOf(n));
    }
    mrvn_BldDestroyCmdList(&wf->pendingAlerts);
    (void)mrvn_HALSemaphoreDestroy(&wf->semaphore);
    free(wf);
}

// Appends a run entry with its own copy of the URI. The entry starts zeroed, so callRun looks the
// plugin up at its first event. For a workflow that is in the engine's list the caller holds the
// engine mutex.
bool workflowAddRun(Workflow *wf, const char *uri, int32_t state)
{
    auto *run = static_cast<PluginRun *>(calloc(1, sizeof(PluginRun)));
    if (run == nullptr)
        return false;
    run->uri = strdup(uri);
    if (run->uri == nullptr) {
        free(run);
        return false;
    }
    run->state = state;
    mrvn_ListAppend(&wf->pluginRuns, &run->link);
    return true;
}

} // namespace dme::engine

using namespace dme::engine;

extern "C" {

// Builds one Alert command with an item for each entry of the host's alert. The command is the
// caller's, to hand on or destroy; null means that the alert was null or that building failed.
DME_API mrvn_SmlCmd *convertGenericAlert(const mrvn_GenericAlert *alert)
{
    if (alert == nullptr)
        return nullptr;
    mrvn_SmlCmd *cmd = mrvn_NewAlert(alert->code, alert->correlator);
    if (cmd == nullptr)
        return nullptr;
    for (const mrvn_GenericAlertItem *i = alert->items; i != nullptr; i = i->next) {
        mrvn_SmlItem *item =
            mrvn_NewItem(i->dataLength, i->data, i->format, i->type, i->mark, i->source, i->target);
        // An item that was not added still has to be destroyed by itself, while those added before
        // it go with the command.
        if (item == nullptr || mrvn_AlertAddItem(cmd, item) != MRVN_OK) {
            mrvn_BldDestroyItem(item);
            mrvn_BldDestroyCmd(cmd);
            return nullptr;
        }
    }
    return cmd;
}

DME_API int32_t mrvn_dme_initSessionAttr(mrvn_EngineContext *engine, mrvn_SessionAttr *attributes)
{
    if (!validEngine(engine) || attributes == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    memset(attributes, 0, sizeof *attributes);
    attributes->sessionId = 0;
    attributes->flags = MRVN_DME_SESSION_DEFAULT;
    // Without a default server the identifier stays empty, and mrvn_dme_startSession refuses it
    // until the host fills one in.
    if (engine->defaultServerId != nullptr)
        strncpy(attributes->serverId, engine->defaultServerId, MRVN_DME_SERVER_ID_MAX);
    return MRVN_OK;
}

DME_API int32_t mrvn_dme_startSession(mrvn_EngineContext *engine, const mrvn_SessionAttr *attributes,
                                      const mrvn_GenericAlert *alert, const mrvn_dme_Callback *callback)
{
    // The identifier must be non-empty and end within its array. Without the memchr test an
    // unterminated one would be read past its end by the log call below.
    if (!validEngine(engine) || attributes == nullptr || attributes->serverId[0] == '\0' ||
        memchr(attributes->serverId, '\0', sizeof attributes->serverId) == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    mrvn_LogV(MRVN_LOG_INFO, "VEX Client Ver %s", dme::engine::kBuildVersion);
    mrvn_LogV(MRVN_LOG_INFO, "Git Commit Id : %s", dme::engine::kBuildCommit);
    mrvn_LogV(MRVN_LOG_INFO, "WFC: StartSession() with serverId:%s and sessionId:%d", attributes->serverId,
              attributes->sessionId);
    {
        MutexGuard lock(&engine->mutex);
        if (engine->workflowShutdown != 0) {
            // After a shut-down, new sessions are refused until the last workflow has left. The
            // first start on an empty list clears the flag and brings the controller back into
            // use.
            if (anyWorkflow(engine)) {
                mrvn_LogV(MRVN_LOG_WARNING, "WFC: StartSession() failed, manager is down.");
                return MRVN_ERR_WRONG_STATE;
            }
            engine->workflowShutdown = 0;
        }
    }
    // Until it is appended to the list below, no other thread knows the record, so it is filled in
    // without the mutex.
    Workflow *wf = workflowCreate(engine, attributes->serverId);
    if (wf == nullptr)
        return MRVN_ERR_NO_MEMORY;
    if (callback != nullptr)
        wf->caller = *callback;
    wf->sessionId = attributes->sessionId;
    // Keeps the low byte only: flags of 0x102 would be stored as 2. The tests in this function use
    // the full value.
    wf->attrFlags = static_cast<uint8_t>(attributes->flags & 0xff);
    // A server-initiated workflow (flags 2) opens with Alert 1200.
    wf->alertList = mrvn_NewAlertList(attributes->flags == MRVN_DME_SESSION_RECOVERABLE ? 2 : 1);
    if (wf->alertList == nullptr) {
        workflowRelease(wf);
        return MRVN_ERR_NO_MEMORY;
    }
    if (alert != nullptr) {
        wf->sessionType = sessionTypeOf(alert);
        mrvn_LogV(MRVN_LOG_DETAIL, "session type:%d", wf->sessionType);
        mrvn_SmlCmd *cmd = convertGenericAlert(alert);
        // When the alert was not added the command is still this function's to destroy; the
        // workflow and its list go separately.
        if (cmd == nullptr || mrvn_AlertListAddAlert(wf->alertList, cmd) != MRVN_OK) {
            mrvn_BldDestroyCmd(cmd);
            workflowRelease(wf);
            return MRVN_ERR_NO_MEMORY;
        }
    }
    // Kept in a local variable because the new thread may run, end and free the workflow as soon
    // as the mutex is released. The record must not be used after that block.
    bool backup = false;
    {
        MutexGuard lock(&engine->mutex);
        mrvn_ListAppend(&engine->workflows, &wf->link);
        if (attributes->flags == MRVN_DME_SESSION_RECOVERABLE) {
            wf->recoverable = 1;
            engine->backupFlag = 1;
            backup = true;
        }
        // In operating mode 1 nothing runs yet: the workflow stays new until the host calls
        // mrvn_dme_run with the continue command.
        if (engine->operatingMode != 1 && startThread(wf) != MRVN_OK) {
            // Undone under the same hold of the mutex that added the workflow, so no other thread
            // ever sees it in the list.
            unlinkWorkflow(wf);
            workflowRelease(wf);
            mrvn_LogV(MRVN_LOG_WARNING, "WFC: StartSession() failed to start a new thread.");
            if (backup)
                (void)mrvn_wfc_backup(engine);
            return MRVN_ERR_THREAD;
        }
    }
    if (backup)
        (void)mrvn_wfc_backup(engine);
    return MRVN_OK;
}

// Only the continue command does a workflow's work on the calling thread and returns its result.
// Cancel, pause, resume and shut-down leave requests for running workflows and return without
// waiting for them to be carried out.
DME_API int32_t mrvn_dme_run(mrvn_EngineContext *engine, int32_t command)
{
    if (!validEngine(engine))
        return MRVN_ERR_INVALID_PARAM;
    switch (command) {
    case MRVN_DME_RUN_CONTINUE:
        mrvn_LogV(MRVN_LOG_INFO, "WFC: Continue()");
        return runContinue(engine);
    case MRVN_DME_RUN_CANCEL:
        mrvn_LogV(MRVN_LOG_INFO, "WFC: Cancel()");
        runCancel(engine);
        return MRVN_OK;
    case MRVN_DME_RUN_PAUSE:
        mrvn_LogV(MRVN_LOG_INFO, "WFC: Pause()");
        runPauseResume(engine, true);
        return MRVN_OK;
    case MRVN_DME_RUN_RESUME:
        mrvn_LogV(MRVN_LOG_INFO, "WFC: Resume()");
        runPauseResume(engine, false);
        return MRVN_OK;
    case MRVN_DME_RUN_RECOVER:
        mrvn_LogV(MRVN_LOG_INFO, "WFC: Recover()");
        return recoverWorkflows(engine);
    case MRVN_DME_RUN_SHUTDOWN: {
        {
            MutexGuard lock(&engine->mutex);
            // Set before runCancel, which reads it to choose the immediate cancel. It stays set,
            // so sessions cancelled later by driveSession and runs still waiting in runPlugins see
            // the shut-down too.
            engine->workflowShutdown = 1;
        }
        runCancel(engine);
        return MRVN_OK;
    }
    default:
        return MRVN_ERR_UNSUPPORTED;
    }
}

DME_API int32_t mrvn_dme_wait(mrvn_EngineContext *engine)
{
    if (!validEngine(engine))
        return MRVN_ERR_INVALID_PARAM;
    mrvn_LogV(MRVN_LOG_INFO, "DME: Wait()");
    MutexGuard lock(&engine->mutex);
    // A workflow's own thread would wait for itself to end, so it is turned away, as happens when
    // a callback of the run calls this.
    if (currentWorkflow(engine) != nullptr)
        return MRVN_ERR_THREAD;
    // The list is tested again after each wake-up, since every workflow that leaves signals the
    // condition. In operating mode 1 another thread must go on driving the workflows, or the list
    // never empties.
    while (anyWorkflow(engine))
        (void)mrvn_HALCondVarWait(&engine->condition, &engine->mutex);
    return MRVN_OK;
}

DME_API int32_t mrvn_dme_checkContext(mrvn_EngineContext *engine)
{
    if (!validEngine(engine))
        return MRVN_ERR_INVALID_PARAM;
    MutexGuard lock(&engine->mutex);
    // Gives 1 on a thread that runs a workflow and 0 elsewhere. An invalid engine gives an error
    // code instead, so callers should compare with 1 and not test for non-zero.
    return currentWorkflow(engine) != nullptr ? 1 : 0;
}

DME_API int32_t mrvn_dme_numberOfSessions(mrvn_EngineContext *engine)
{
    if (!validEngine(engine))
        return MRVN_ERR_INVALID_PARAM;
    MutexGuard lock(&engine->mutex);
    // Counts workflows, not DM sessions: those not started yet, and those with only plugin runs
    // left, are included.
    return mrvn_ListLength(&engine->workflows);
}

DME_API int32_t mrvn_dme_getSessionType(mrvn_EngineContext *engine)
{
    // 0 stands for an invalid engine, a thread without a workflow and an unknown alert type alike.
    if (!validEngine(engine))
        return 0;
    MutexGuard lock(&engine->mutex);
    Workflow *wf = currentWorkflow(engine);
    return wf != nullptr ? wf->sessionType : 0;
}

DME_API int32_t mrvn_wfcShutdownAndWait(mrvn_EngineContext *engine)
{
    if (!validEngine(engine))
        return MRVN_ERR_INVALID_PARAM;
    // Tested before the shut-down is requested, so a refused call leaves the workflows running and
    // the flag unset.
    if (mrvn_dme_checkContext(engine) == 1)
        return MRVN_ERR_THREAD;
    (void)mrvn_dme_run(engine, MRVN_DME_RUN_SHUTDOWN);
    return mrvn_dme_wait(engine);
}

DME_API void workflowDmSessionCallback(int32_t event, void *data, void *workflow)
{
    auto *wf = static_cast<Workflow *>(workflow);
    if (wf == nullptr)
        return;
    mrvn_EngineContext *engine = wf->engine;
    switch (event) {
    // This event and the next are questions from the session: the answer is written through
    // `data`, and nothing is forwarded to the host.
    case MRVN_EVENT_OPERATING_MODE:
        if (data != nullptr)
            *static_cast<int32_t *>(data) = static_cast<int32_t>(engine->operatingMode);
        return;
    case MRVN_EVENT_DEV_SUPPORT:
        if (data != nullptr)
            *static_cast<mrvn_DevSupport **>(data) = engine->devSupport;
        return;
    case MRVN_EVENT_SESSION_ALERTS:
        if (data != nullptr) {
            MutexGuard lock(&engine->mutex);
            // Hands the alerts collected so far to the session's list, so they travel in the
            // running session and do not cause a follow-up one.
            mrvn_ListConcatenate(static_cast<mrvn_ListNode *>(data), &wf->pendingAlerts);
            markBackup(wf);
        }
        return;
    case MRVN_EVENT_RESUME:
        notify(wf, event, data, false);
        // The waiting workflow thread runs the session's next step.
        (void)mrvn_HALSemaphorePost(&wf->semaphore);
        return;
    default: break;
    }
    // The host hears of the event before the controller acts on it. At the end of a session the
    // handle is still set during the callback, so the workflow cannot end and be freed under it.
    notify(wf, event, data);
    if (event == MRVN_EVENT_SESSION_END) {
        MutexGuard lock(&engine->mutex);
        // This is what driveSession waits to see. The wake-up below gets a waiting thread to look
        // again.
        wf->dmSession = 0;
        if (wf->alertList != nullptr) {
            (void)mrvn_DeleteAlertList(wf->alertList);
            wf->alertList = nullptr;
        }
        (void)mrvn_HALSemaphorePost(&wf->semaphore);
    } else if (event == MRVN_EVENT_EXEC && data != nullptr) {
        const char *uri = static_cast<mrvn_SessionNodeEvent *>(data)->uri;
        if (uri == nullptr)
            return;
        bool recoverable = isRecoverableUri(engine, uri);  // tree mutex: before the engine mutex
        {
            MutexGuard lock(&engine->mutex);
            (void)appendExec(wf, uri);
            if (recoverable) {
                // Set once and not taken back: one recoverable Exec keeps the whole workflow in
                // the backup until it ends.
                wf->recoverable = 1;
                engine->backupFlag = 1;
            }
            (void)mrvn_HALSemaphorePost(&wf->semaphore);
        }
        (void)mrvn_wfc_backup(engine);
    }
}

DME_API int32_t mrvn_wfcExecCallback(const char *server, const char *uri, mrvn_EngineContext *engine)
{
    mrvn_LogV(MRVN_LOG_INFO, "WFC: Exec Callback()");
    if (server == nullptr || uri == nullptr || !validEngine(engine))
        return MRVN_ERR_INVALID_PARAM;
    bool recoverable = isRecoverableUri(engine, uri);
    {
        MutexGuard lock(&engine->mutex);
        // The lookup and the use of the record share one hold of the mutex, so the workflow cannot
        // end in between.
        Workflow *wf = findByServer(engine, server);
        if (wf == nullptr)
            return MRVN_ERR_NOT_FOUND;
        if (!appendExec(wf, uri))
            return MRVN_ERR_NO_MEMORY;
        (void)mrvn_HALSemaphorePost(&wf->semaphore);
        if (recoverable) {
            wf->recoverable = 1;
            engine->backupFlag = 1;
        }
    }
    (void)mrvn_wfc_backup(engine);
    return MRVN_OK;
}

DME_API int32_t mrvn_wfcAlertCallback(const char *server, mrvn_GenericAlert *alert, int32_t final,
                                      mrvn_EngineContext *engine)
{
    mrvn_LogV(MRVN_LOG_INFO, "WFC: Alert Callback()");
    if (!validEngine(engine) || (server == nullptr && final == 0))
        return MRVN_ERR_INVALID_PARAM;
    mrvn_SmlCmd *copy = nullptr;
    if (server != nullptr) {
        // With a server there must be an alert to queue. Without one, which is allowed only for a
        // final call, the alert is ignored and the call just finishes runs.
        if (alert == nullptr)
            return MRVN_ERR_INVALID_PARAM;
        // Converted before the mutex is taken, so the lock is not held while the command is built.
        // If no workflow turns up below, the copy has to be destroyed here.
        copy = convertGenericAlert(alert);
        if (copy == nullptr)
            return MRVN_ERR_NO_MEMORY;
    }
    int32_t rc = MRVN_OK;
    {
        MutexGuard lock(&engine->mutex);
        if (copy != nullptr) {
            Workflow *wf = findByServer(engine, server);
            if (wf == nullptr) {
                mrvn_BldDestroyCmd(copy);
                return MRVN_ERR_NOT_FOUND;
            }
            // The workflow owns the command from here; it leaves with a session or is destroyed in
            // workflowRelease.
            mrvn_ListAppend(&wf->pendingAlerts, &copy->node);
            markBackup(wf);
        }
        if (final != 0) {
            for (mrvn_ListNode *n = engine->workflows.next; n != nullptr && n != &engine->workflows; n = n->next) {
                Workflow *wf = workflowOf(n);
                if (server != nullptr && strcmp(wf->serverId, server) != 0)
                    continue;
                // Entries are only marked, not freed, because a handler may be running on one of
                // them. The workflow's own thread removes them at the end of its round. A null
                // server finishes the runs of every workflow.
                for (mrvn_ListNode *r = wf->pluginRuns.next; r != nullptr && r != &wf->pluginRuns; r = r->next)
                    runOf(r)->state = kRunDone;
                (void)mrvn_HALSemaphorePost(&wf->semaphore);
            }
        }
    }
    if (engine->operatingMode == 1)
        (void)mrvn_wfc_backup(engine);
    return rc;
}

DME_API int32_t mrvn_wfcResumeCallback(const char *server, int32_t sessionId, mrvn_EngineContext *engine)
{
    mrvn_LogV(MRVN_LOG_INFO, "WFC: Resume Callback() \r\n");
    if (!validEngine(engine))
        return MRVN_ERR_INVALID_PARAM;
    MutexGuard lock(&engine->mutex);
    for (mrvn_ListNode *n = engine->workflows.next; n != nullptr && n != &engine->workflows; n = n->next) {
        Workflow *wf = workflowOf(n);
        if (server != nullptr && strcmp(wf->serverId, server) != 0)
            continue;
        // 0 names any session; otherwise the identifier asked for or that of
        // the running DM session.
        uint32_t running = 0;
        if (wf->dmSession != 0)
            (void)mrvn_GetSessionId(engine->sessionManager, wf->dmSession, &running);
        uint32_t wanted = static_cast<uint32_t>(sessionId);
        // Once a session has started, the workflow's own identifier is 0 and the running one
        // counts. Asked for 5, a workflow with identifier 0 and running session 5 is woken; one
        // with 0 and 7 is passed over.
        if (sessionId != 0 && wf->sessionId != wanted && running != wanted)
            continue;
        (void)mrvn_HALSemaphorePost(&wf->semaphore);
    }
    // Returned even when no workflow matched, so success does not mean that one was woken.
    return MRVN_OK;
}

} // extern "C"
