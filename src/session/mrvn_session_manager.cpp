// The session manager: the sessions of one engine, each run step by step
// on the thread that should run it.  The manager's mutex covers the list
// and every session's manager fields; it is never held across a flow
// step, a tail job, a wait, a thread start or a call out of the manager.
#include "dme/engine/mrvn_session_manager.h"

#include <stdlib.h>
#include <string.h>

#include "dme/mrvn_log.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_hal_thread.h"
#include "dme/engine/mrvn_pkg1.h"
#include "dme/engine/mrvn_sml_cmd.h"
#include "platform/mrvn_hal_guard.h"
#include "session/mrvn_session_context.h"
#include "util/mrvn_text.h"

// Apart from the engine pointer, which is written once at initialisation, these fields change
// under the mutex. The one condition serves every kind of wait here: entrance in single mode, the
// end of a pause, a session leaving the list and a mode change. Wake-ups are therefore broadcasts,
// and each waiter checks its own condition again in a loop.
struct mrvn_SessionManager {
    mrvn_EngineContext *engine;
    mrvn_SessionFlowFn flow;
    mrvn_Mutex mutex;
    mrvn_CondVar condition;
    mrvn_ListNode sessions;
    int32_t mode;        // 1 side by side, 0 one at a time
    // While this is 1, new sessions and mrvn_StartSession are refused; sessions already under way
    // carry on to their own end.
    int32_t shutDown;
};

namespace dme::session {
namespace {

using dme::platform::MutexGuard;

// A heap node owned by the list it hangs in. The argument stays the registrant's: it is handed to
// the function and not freed with the node.
struct TailJob {
    mrvn_ListNode link;
    mrvn_SessionTailJobFn function;
    void *argument;
};

// The cancel request shares the state word with the state proper. Code that changes the state of a
// started session must carry this bit over, or a cancel made in the meantime is lost.
constexpr int32_t kCancel = MRVN_SESSION_CANCEL_BIT;

// Process-wide: the last session identifier handed out.
pthread_mutex_t g_idLock = PTHREAD_MUTEX_INITIALIZER;
// Guarded by g_idLock and not by a manager's mutex, because several managers in one process draw
// from the same counter.
uint32_t g_lastSessionId = 0;

// Identifiers run from 1 to 65535 and then start over: 65534 is followed by 65535, and that by 1.
// Zero is left out because mrvn_InitializeSession reads it as a request to choose one. It is
// called with a manager's mutex held, so the lock order is manager first, g_idLock second.
uint32_t nextSessionId()
{
    MutexGuard lock(&g_idLock);
    g_lastSessionId = g_lastSessionId >= 65535 ? 1 : g_lastSessionId + 1;
    return g_lastSessionId;
}

// Strips the cancel bit, so a running session with a pending cancel still compares equal to
// MRVN_SESSION_STATE_RUNNING. Compare states through this, not through the raw field.
int32_t stateOf(const mrvn_SessionContext *s)
{
    return s->state & ~kCancel;
}

mrvn_SessionContext *sessionOf(mrvn_ListNode *link)
{
    return MRVN_LIST_ENTRY(link, mrvn_SessionContext, link);
}

// Manager mutex held for the lookups below.
mrvn_SessionContext *find(mrvn_SessionManager *m, uint32_t handle)
{
    for (mrvn_ListNode *n = m->sessions.next; n != &m->sessions; n = n->next)
        if (sessionOf(n)->handle == handle)
            return sessionOf(n);
    return nullptr;
}

// The session the calling thread is running, or null.
mrvn_SessionContext *current(mrvn_SessionManager *m)
{
    uint64_t self = mrvn_HALThreadSelf();
    for (mrvn_ListNode *n = m->sessions.next; n != &m->sessions; n = n->next) {
        mrvn_SessionContext *s = sessionOf(n);
        if (stateOf(s) != MRVN_SESSION_STATE_INIT && s->threadId != 0 && mrvn_HALThreadEqual(s->threadId, self) &&
            stateOf(s) == MRVN_SESSION_STATE_RUNNING)
            return s;
    }
    return nullptr;
}

// Counts sessions inside a flow step; ready, suspended and finishing ones do not count. Pass null
// for `except` to count over the whole list. Manager mutex held.
int32_t runningCount(mrvn_SessionManager *m, const mrvn_SessionContext *except)
{
    int32_t count = 0;
    for (mrvn_ListNode *n = m->sessions.next; n != &m->sessions; n = n->next)
        if (sessionOf(n) != except && stateOf(sessionOf(n)) == MRVN_SESSION_STATE_RUNNING)
            ++count;
    return count;
}

// Appends a tail job; manager mutex held.
int32_t addTailJob(mrvn_SessionContext *s, mrvn_SessionTailJobFn function, void *argument)
{
    auto *job = static_cast<TailJob *>(calloc(1, sizeof(TailJob)));
    if (job == nullptr)
        return MRVN_ERR_NO_MEMORY;
    job->function = function;
    job->argument = argument;
    mrvn_ListAppend(&s->tailJobs, &job->link);
    return MRVN_OK;
}

// Drops the jobs without calling them. After body() the list is already drained, so this matters
// for a session removed before it ever ran.
void freeTailJobs(mrvn_SessionContext *s)
{
    // A list head that was never set up has null links and would not compare as empty, so it is
    // caught before the loop.
    if (s->tailJobs.next == nullptr)
        return;
    while (!mrvn_ListEmpty(&s->tailJobs)) {
        mrvn_ListNode *n = s->tailJobs.next;
        mrvn_ListRemove(&s->tailJobs, n);
        free(MRVN_LIST_ENTRY(n, TailJob, link));
    }
}

// Wakes a caller waiting for the alert statuses, once.  Manager mutex held.
void settleStatusWait(mrvn_SessionContext *s, int32_t statusResult)
{
    if (s->statusWait == nullptr)
        return;
    // -1 marks a result not settled yet. One already stored by mrvn_ProcessAlertStatusRequest is
    // kept, and the session's end does not overwrite it.
    if (s->statusResult == -1)
        s->statusResult = statusResult;
    auto *wait = static_cast<mrvn_Semaphore *>(s->statusWait);
    // The semaphore lives on the stack of the thread in mrvn_StartSession and is destroyed soon
    // after the post. The pointer is cleared first so that no later call can post to it again.
    s->statusWait = nullptr;
    (void)mrvn_HALSemaphorePost(wait);
}

// Unlinks and releases a session that has left the manager: its end is
// reported first (event 102), then waiters are woken.  Called without the
// mutex; takes it for the unlink.
void finish(mrvn_SessionManager *m, mrvn_SessionContext *s, int32_t result)
{
    mrvn_SessionEndEvent end{s->serverId, result};
    // Sent while the session is still in the list, so a thread in mrvn_WaitForSession cannot
    // return before the owner has been told of the end. The event carries the raw result; the
    // status waiter below gets the translated one.
    mrvn_sendSessionEvent(s, MRVN_EVENT_SESSION_END, &end);
    {
        MutexGuard lock(&m->mutex);
        // Covers a flow that ended without settling the alert statuses; without it the starter
        // would stay blocked on its semaphore.
        settleStatusWait(s, translateStatus(result, s->registrationStatus));
        mrvn_ListRemove(&m->sessions, &s->link);
        freeTailJobs(s);
        (void)mrvn_HALCondVarBroadcast(&m->condition);
    }
    // Safe to release only after the unlink: from then on no lookup by handle, server or thread
    // can reach the session.
    mrvn_SessionDestroy(s);
}

// Removes every initialised session that `pick` selects; each still
// reports its end (17), so its owner does not wait for ever.
template <typename Pick>
void removeInitialised(mrvn_SessionManager *m, Pick pick)
{
    for (;;) {
        mrvn_SessionContext *victim = nullptr;
        {
            MutexGuard lock(&m->mutex);
            for (mrvn_ListNode *n = m->sessions.next; n != &m->sessions && victim == nullptr; n = n->next) {
                mrvn_SessionContext *s = sessionOf(n);
                if (stateOf(s) == MRVN_SESSION_STATE_INIT && pick(s))
                    victim = s;
            }
            if (victim != nullptr)
                victim->state = MRVN_SESSION_STATE_FINISHED;  // no one else touches it now
        }
        if (victim == nullptr)
            return;
        finish(m, victim, MRVN_ERR_CANCELLED);
    }
}

// One run of a session: a flow step and, when it ends, the tail jobs and
// the release.
int32_t body(mrvn_SessionContext *s)
{
    mrvn_SessionManager *m = s->manager;
    bool first = false;
    {
        MutexGuard lock(&m->mutex);
        int32_t state = stateOf(s);
        if (state == MRVN_SESSION_STATE_READY) {
            // In single mode a first step waits until no other session is in a step. The session
            // stays READY meanwhile, so waiting sessions do not block each other. The count and
            // the move to RUNNING happen under one hold of the mutex: of two sessions woken
            // together, the first to get the lock enters and the second then counts 1 and waits
            // on. A suspended session continues without this wait.
            while (m->mode != 1 && runningCount(m, s) > 0) {
                mrvn_LogV(MRVN_LOG_DETAIL, "Session mgr: wait for session entrance, handle=%d",
                          static_cast<int>(s->handle));
                (void)mrvn_HALCondVarWait(&m->condition, &m->mutex);
            }
            first = true;
        } else if (state != MRVN_SESSION_STATE_SUSPENDED) {
            return MRVN_ERR_WRONG_STATE;  // a step runs already, or the session is ending
        }
        s->state = MRVN_SESSION_STATE_RUNNING | (s->state & kCancel);
        // Set anew for each step, since the owner may run successive steps on different threads;
        // current() depends on it.
        s->threadId = mrvn_HALThreadSelf();
    }
    mrvn_LogV(MRVN_LOG_VERBOSE, "Session mgr: start session flow, handle=%d", static_cast<int>(s->handle));
    // Later steps come in from SUSPENDED, so the start event is sent once per session, before its
    // first step.
    if (first) {
        mrvn_SessionEndEvent start{s->serverId, 0};
        mrvn_sendSessionEvent(s, MRVN_EVENT_SESSION_START, &start);
    }
    int32_t result = m->flow(s);
    {
        MutexGuard lock(&m->mutex);
        if (result == MRVN_PENDING) {
            // A suspended session no longer counts as running, so the broadcast may let another
            // one in under single mode, or end a wait in mrvn_SetSessionMode.
            s->state = MRVN_SESSION_STATE_SUSPENDED | (s->state & kCancel);
            (void)mrvn_HALCondVarBroadcast(&m->condition);
            return MRVN_PENDING;
        }
        // Set before the tail jobs run: other sessions may enter already, and current() no longer
        // finds this one, so a job cannot register or unregister jobs on the list being drained.
        s->state = MRVN_SESSION_STATE_FINISHED | (s->state & kCancel);
        (void)mrvn_HALCondVarBroadcast(&m->condition);
    }
    mrvn_LogV(MRVN_LOG_INFO, "Session mgr: dispatching session tail jobs, handle=%d, status=%d",
              static_cast<int>(s->handle), static_cast<int>(result));
    // Each job is unlinked under the mutex but called without it, which lets a job call into the
    // manager. The job gets the identifiers and the flow's raw result, not the session itself.
    for (;;) {
        TailJob *job = nullptr;
        {
            MutexGuard lock(&m->mutex);
            if (!mrvn_ListEmpty(&s->tailJobs)) {
                job = MRVN_LIST_ENTRY(s->tailJobs.next, TailJob, link);
                mrvn_ListRemove(&s->tailJobs, &job->link);
            }
        }
        if (job == nullptr)
            break;
        job->function(s->handle, s->serverId, s->sessionId, result, job->argument);
        free(job);
    }
    finish(m, s, result);
    return result;
}

// A session on a thread of its own has no owner to run it again: its
// thread does, once a pause is over (resumed or cancelled).  Only this
// thread releases the session, so it stays valid here.
int32_t threadEntry(void *argument)
{
    auto *s = static_cast<mrvn_SessionContext *>(argument);
    mrvn_SessionManager *m = s->manager;
    // Without a pause the inner wait falls through and the next step starts at once. Any other
    // result ends the loop, and `s` is not read again because body() may have released it.
    while (body(s) == MRVN_PENDING) {
        MutexGuard lock(&m->mutex);
        // The cancel test lets a paused session run one more step, in which the flow can notice
        // the request through checkCancelRequest and end.
        while (s->pauseFlag != 0 && (s->state & kCancel) == 0)
            (void)mrvn_HALCondVarWait(&m->condition, &m->mutex);
    }
    return 0;
}

// Runs fn(session) under the manager's mutex for the session with
// `handle`; MRVN_ERR_NOT_FOUND when there is none.
template <typename Fn>
int32_t withSession(mrvn_SessionManager *m, uint32_t handle, Fn fn)
{
    MutexGuard lock(&m->mutex);
    mrvn_SessionContext *s = find(m, handle);
    return s != nullptr ? fn(s) : MRVN_ERR_NOT_FOUND;
}

// The same for the session the calling thread runs; MRVN_ERR_WRONG_STATE
// when it runs none.
template <typename Fn>
int32_t withCurrent(mrvn_SessionManager *m, Fn fn)
{
    MutexGuard lock(&m->mutex);
    mrvn_SessionContext *s = current(m);
    return s != nullptr ? fn(s) : MRVN_ERR_WRONG_STATE;
}

// Hands out a copy, made under the mutex, so the caller's text outlives the session.
int32_t copyServerId(const mrvn_SessionContext *s, char **out)
{
    *out = dme::util::copyText(s->serverId);
    return *out != nullptr ? MRVN_OK : MRVN_ERR_NO_MEMORY;
}

bool validMode(int32_t mode)
{
    return mode == MRVN_CANCEL_IMMEDIATE || mode == MRVN_CANCEL_GRACEFUL;
}

// Sets the cancel request; manager mutex held.
void requestCancel(mrvn_SessionContext *s, int32_t mode)
{
    s->state |= kCancel;
    // The mode is read by checkCancelRequest in the running step, so it is set together with the
    // bit under one lock.
    s->cancelMode = mode;
}

} // namespace
} // namespace dme::session

using namespace dme::session;
using dme::platform::MutexGuard;

extern "C" {

// The zeroed memory leaves shutDown at 0, so the manager accepts sessions at once. Each failure
// undoes just the steps done before it; null means that nothing is left to release.
DME_API mrvn_SessionManager *mrvn_SessionGlobalInitialize(mrvn_EngineContext *engine)
{
    mrvn_LogV(MRVN_LOG_INFO, "Session mgr: SessionGlobalInitialize().");
    auto *m = static_cast<mrvn_SessionManager *>(calloc(1, sizeof(mrvn_SessionManager)));
    if (m == nullptr)
        return nullptr;
    if (mrvn_HALMutexInit(&m->mutex) != 0) {
        free(m);
        return nullptr;
    }
    if (mrvn_HALCondVarInit(&m->condition) != 0) {
        (void)mrvn_HALMutexDestroy(&m->mutex);
        free(m);
        return nullptr;
    }
    m->engine = engine;
    m->flow = mrvn_OMADMSessionFlow;
    m->mode = 1;
    // The head links to itself, and list walks end when they meet its address, so the manager must
    // stay where it was allocated.
    mrvn_ListHeadInit(&m->sessions);
    return m;
}

// Releases the manager alone and does not walk the list. Sessions must be gone and no thread may
// be inside the manager; mrvn_ShutdownSessionManager with wait 1 returns once the list is empty.
DME_API void mrvn_SessionGlobalFinalize(mrvn_SessionManager *manager)
{
    if (manager == nullptr)
        return;
    mrvn_LogV(MRVN_LOG_INFO, "Session mgr: SessionGlobalFinalize().");
    (void)mrvn_HALCondVarDestroy(&manager->condition);
    (void)mrvn_HALMutexDestroy(&manager->mutex);
    free(manager);
}

// Null restores the default flow. The flow is looked up anew for each step, so a change also
// reaches sessions that are suspended.
DME_API void mrvn_SessionSetFlow(mrvn_SessionManager *manager, mrvn_SessionFlowFn flow)
{
    if (manager == nullptr)
        return;
    MutexGuard lock(&manager->mutex);
    manager->flow = flow != nullptr ? flow : mrvn_OMADMSessionFlow;
}

// `sessionId` goes both ways: 0 asks for a new identifier, 1 to 65535 is used as given, and the
// chosen one is written back. It and `handle` are written on success only. The alert list is kept
// by pointer, so it must stay valid as long as the session may read it.
DME_API int32_t mrvn_InitializeSession(mrvn_SessionManager *manager, const char *serverId, uint32_t *sessionId,
                                       mrvn_ListNode *alertList, const mrvn_SessionCallback *callback,
                                       uint32_t *handle)
{
    if (manager == nullptr || serverId == nullptr || serverId[0] == '\0' || sessionId == nullptr ||
        alertList == nullptr || handle == nullptr || *sessionId > 65535)
        return MRVN_ERR_INVALID_PARAM;
    mrvn_LogV(MRVN_LOG_VERBOSE, "Session mgr: InitializeSession() with serverId:%s and sid:%d", serverId,
              static_cast<int>(*sessionId));
    // Created before the lock is taken, so a refusal below has to destroy it again. It is not in
    // the list by then, and no event is sent for it.
    mrvn_SessionContext *s = mrvn_SessionCreate(manager->engine, serverId, callback);
    if (s == nullptr)
        return MRVN_ERR_NO_MEMORY;
    {
        MutexGuard lock(&manager->mutex);
        if (manager->shutDown != 0) {
            mrvn_LogV(MRVN_LOG_WARNING, "Session mgr: InitializeSession() failed, manager is shut down.");
            mrvn_SessionDestroy(s);
            return MRVN_ERR_WRONG_STATE;
        }
        uint32_t sid = *sessionId != 0 ? *sessionId : nextSessionId();
        for (mrvn_ListNode *n = manager->sessions.next; n != &manager->sessions; n = n->next) {
            mrvn_SessionContext *other = sessionOf(n);
            // The pair of server and session identifier must be unique: the same number may be in
            // use with two servers at once. A generated identifier passes the same check.
            if (other->sessionId == sid && strcmp(other->serverId, serverId) == 0) {
                mrvn_LogV(MRVN_LOG_WARNING, "Session mgr: InitializeSession() failed, duplicate context.");
                mrvn_SessionDestroy(s);
                return MRVN_ERR_ALREADY_EXISTS;
            }
        }
        s->manager = manager;
        s->sessionId = sid;
        s->state = MRVN_SESSION_STATE_INIT;
        s->alertList = alertList;
        mrvn_ListAppend(&manager->sessions, &s->link);
        *sessionId = sid;
        *handle = s->handle;
    }
    mrvn_LogV(MRVN_LOG_VERBOSE, "Session mgr: InitializeSession() succeeded, serverId:%s, sid:%d, handle=%d",
              serverId, static_cast<int>(*sessionId), static_cast<int>(*handle));
    return MRVN_OK;
}

// Three ways on from here: the owner drives the session through mrvn_RunSession, the first step
// runs on this thread, or the session gets a thread of its own. A start refused for its arguments
// or for lack of memory also cancels the session, so the caller need not clean it up.
DME_API int32_t mrvn_StartSession(mrvn_SessionManager *manager, uint32_t handle, uint32_t *statusArray,
                                  uint32_t statusArraySize, mrvn_SessionTailJobFn tailJob, void *tailArgument)
{
    if (manager == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    mrvn_LogV(MRVN_LOG_VERBOSE, "Session mgr: StartSession() handle=%d", static_cast<int>(handle));
    int32_t refused = MRVN_OK;
    mrvn_SessionContext *s = nullptr;
    bool hasCallback = false;
    {
        MutexGuard lock(&manager->mutex);
        s = find(manager, handle);
        if (manager->shutDown != 0) {
            mrvn_LogV(MRVN_LOG_WARNING, "Session mgr: StartSession() failed, session manager is shut down.");
            refused = MRVN_ERR_WRONG_STATE;
        } else if (s == nullptr) {
            mrvn_LogV(MRVN_LOG_WARNING, "Session mgr: StartSession() failed, context does not exist.");
            return MRVN_ERR_NOT_FOUND;
        } else if (stateOf(s) != MRVN_SESSION_STATE_INIT) {
            mrvn_LogV(MRVN_LOG_WARNING, "Session mgr: StartSession() failed, context not initialized.");
            return MRVN_ERR_NOT_INITIALIZED;  // a running session is not cancelled by a stray start
        } else if (statusArray != nullptr) {
            uint32_t needed = 0;
            if (s->alertList != nullptr)
                for (mrvn_ListNode *n = s->alertList->next; n != s->alertList; n = n->next)
                    needed += 1 + static_cast<uint32_t>(mrvn_ListLength(&MRVN_SML_CMD_OF(n)->u.alert.items));
            if (statusArraySize < needed) {
                mrvn_LogV(MRVN_LOG_WARNING,
                          "Session mgr: StartSession() failed, status array not big enough, has %d but needs %d\n",
                          static_cast<int>(statusArraySize), static_cast<int>(needed));
                refused = MRVN_ERR_INVALID_PARAM;
            }
        }
        if (refused == MRVN_OK && tailJob != nullptr)
            refused = addTailJob(s, tailJob, tailArgument);
        if (refused == MRVN_OK && statusArray != nullptr) {
            s->statusArray = statusArray;
            s->statusArraySize = statusArraySize;
            s->statusResult = -1;
        }
        // Noted under the lock, as it decides after the unlock which way the session is run.
        hasCallback = s != nullptr && s->callback.function != nullptr;
    }
    if (refused != MRVN_OK) {
        // Done after the lock is released, since mrvn_CancelSession takes it itself. For a session
        // still in INIT this removes it and reports its end.
        if (s != nullptr)
            (void)mrvn_CancelSession(manager, handle, MRVN_CANCEL_IMMEDIATE);
        return refused;
    }

    if (hasCallback) {
        // The owner drives the session in the asynchronous mode; otherwise
        // the first step runs here.  The mode is asked without the lock.
        int32_t mode = mrvn_getSessionOperatingMode(s);
        {
            MutexGuard lock(&manager->mutex);
            // The state stays INIT here; the owner's first mrvn_RunSession moves it to READY.
            if (mode == 1)
                return MRVN_OK;
            s->threadId = mrvn_HALThreadSelf();
            s->state = MRVN_SESSION_STATE_READY | (s->state & kCancel);
        }
        return body(s);
    }

    // A thread of its own; a caller with a status array waits for the
    // statuses.
    mrvn_Semaphore statuses;
    bool waits = statusArray != nullptr && mrvn_HALSemaphoreInit(&statuses, 0) == 0;
    {
        MutexGuard lock(&manager->mutex);
        // Must precede the thread's creation, because body() refuses a session still in INIT. The
        // semaphore is handed over in the same step, so the new thread cannot settle the statuses
        // before it is known.
        s->state = MRVN_SESSION_STATE_READY | (s->state & kCancel);
        if (waits)
            s->statusWait = &statuses;
    }
    uint64_t thread = 0;
    if (mrvn_HALThreadCreate(&thread, threadEntry, s) != MRVN_OK) {
        mrvn_LogV(MRVN_LOG_WARNING, "Session mgr: StartSession() failed to start a new thread.");
        {
            MutexGuard lock(&manager->mutex);
            // With no thread, nobody will post, and the semaphore is about to be destroyed. The
            // state goes back to INIT so that the cancel below removes the session at once; in
            // READY it would be flagged and then stay in the list with nothing to run it.
            s->statusWait = nullptr;
            s->state = MRVN_SESSION_STATE_INIT | (s->state & kCancel);
        }
        if (waits)
            (void)mrvn_HALSemaphoreDestroy(&statuses);
        (void)mrvn_CancelSession(manager, handle, MRVN_CANCEL_IMMEDIATE);
        return MRVN_ERR_THREAD;
    }
    // From the thread's creation on, the session belongs to that thread and may already be
    // released, so nothing below reads `s`.
    if (!waits)
        return MRVN_OK;
    (void)mrvn_HALSemaphoreWait(&statuses);
    (void)mrvn_HALSemaphoreDestroy(&statuses);
    return -1;
}

// Runs one step on the calling thread. On MRVN_PENDING the owner calls again to continue; on the
// flow's final result the handle is no longer known to the manager.
DME_API int32_t mrvn_RunSession(mrvn_SessionManager *manager, uint32_t handle)
{
    if (manager == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    mrvn_SessionContext *s = nullptr;
    {
        MutexGuard lock(&manager->mutex);
        s = find(manager, handle);
        if (s == nullptr) {
            mrvn_LogV(MRVN_LOG_WARNING, "Session mgr: mrvn_RunSession() failed, context does not exist.");
            return MRVN_ERR_NOT_FOUND;
        }
        if (stateOf(s) == MRVN_SESSION_STATE_INIT)
            s->state = MRVN_SESSION_STATE_READY | (s->state & kCancel);
        // Refuses sessions that are RUNNING or FINISHED. body() tests the state again, since the
        // mutex is dropped in between.
        int32_t state = stateOf(s);
        if (state != MRVN_SESSION_STATE_READY && state != MRVN_SESSION_STATE_SUSPENDED)
            return MRVN_ERR_WRONG_STATE;
    }
    return body(s);
}

// A session that has not started is removed right here, whatever the mode. A started one is merely
// flagged: it ends when its flow sees the request, so MRVN_OK does not mean that it is over.
DME_API int32_t mrvn_CancelSession(mrvn_SessionManager *manager, uint32_t handle, int32_t mode)
{
    if (manager == nullptr || !validMode(mode))
        return MRVN_ERR_INVALID_PARAM;
    mrvn_LogV(MRVN_LOG_INFO, "Session mgr: CancelSession() handle=%d", static_cast<int>(handle));
    {
        MutexGuard lock(&manager->mutex);
        mrvn_SessionContext *s = find(manager, handle);
        if (s == nullptr)
            return MRVN_ERR_NOT_FOUND;
        if (stateOf(s) != MRVN_SESSION_STATE_INIT) {
            // A second request is refused, so the mode of the first one stands.
            if (s->state & kCancel)
                return MRVN_ERR_WRONG_STATE;
            // The broadcast wakes a session thread that sits out a pause, which would not notice
            // the request otherwise.
            requestCancel(s, mode);
            (void)mrvn_HALCondVarBroadcast(&manager->condition);
            return MRVN_OK;
        }
    }
    mrvn_LogV(MRVN_LOG_DETAIL, "Session mgr: CancelSession(), cancel a session in INIT state.");
    removeInitialised(manager, [handle](const mrvn_SessionContext *s) { return s->handle == handle; });
    return MRVN_OK;
}

DME_API int32_t mrvn_CancelAllSessions(mrvn_SessionManager *manager, int32_t mode)
{
    if (manager == nullptr || !validMode(mode))
        return MRVN_ERR_INVALID_PARAM;
    mrvn_LogV(MRVN_LOG_INFO, "Session mgr: CancellAllSessions(), flag=%d", static_cast<int>(mode));
    // Unstarted sessions have no flow that could notice a flag, so they are removed first, without
    // the mutex held.
    removeInitialised(manager, [](const mrvn_SessionContext *) { return true; });
    MutexGuard lock(&manager->mutex);
    // Unlike mrvn_CancelSession this replaces the mode of an earlier request, so it can turn a
    // graceful cancel into an immediate one.
    for (mrvn_ListNode *n = manager->sessions.next; n != &manager->sessions; n = n->next)
        requestCancel(sessionOf(n), mode);
    (void)mrvn_HALCondVarBroadcast(&manager->condition);
    return MRVN_OK;
}

// Sets flags and returns; a step in progress is not interrupted. A session thread honours the
// pause after its step has returned MRVN_PENDING.
DME_API int32_t mrvn_PauseSession(mrvn_SessionManager *manager, uint32_t handle)
{
    if (manager == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    mrvn_LogV(MRVN_LOG_INFO, "Session mgr: PauseSession() handle=%d", static_cast<int>(handle));
    return withSession(manager, handle, [](mrvn_SessionContext *s) {
        s->pauseFlag = 1;
        s->reconnectFlag = 0;
        return MRVN_OK;
    });
}

// The broadcast concerns sessions with their own thread. For a session driven by its owner, no
// step is started here; the owner has to call mrvn_RunSession.
DME_API int32_t mrvn_ResumeSession(mrvn_SessionManager *manager, uint32_t handle)
{
    if (manager == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    mrvn_LogV(MRVN_LOG_INFO, "Session mgr: ResumeSession() handle=%d", static_cast<int>(handle));
    return withSession(manager, handle, [manager](mrvn_SessionContext *s) {
        s->pauseFlag = 0;
        s->reconnectFlag = 1;
        (void)mrvn_HALCondVarBroadcast(&manager->condition);  // a session thread waits out a pause
        return MRVN_OK;
    });
}

DME_API int32_t mrvn_WaitForSession(mrvn_SessionManager *manager, uint32_t handle)
{
    if (manager == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    mrvn_LogV(MRVN_LOG_INFO, "Session mgr: WaitForSession(), handle=%d", static_cast<int>(handle));
    MutexGuard lock(&manager->mutex);
    if (find(manager, handle) == nullptr)
        return MRVN_ERR_NOT_FOUND;
    // Refused when this thread is running a session, whichever one it waits for: waiting for its
    // own would never end, since the step could not return.
    if (current(manager) != nullptr)
        return MRVN_ERR_WRONG_STATE;
    // Looks the handle up again after each wake-up instead of keeping a pointer, as the session is
    // released once it has left the list.
    while (find(manager, handle) != nullptr)
        (void)mrvn_HALCondVarWait(&manager->condition, &manager->mutex);
    return MRVN_OK;
}

// Does not cancel sessions that have started. With wait 1 it blocks until they have ended by
// themselves, so to hurry them call mrvn_CancelAllSessions first; with wait 0 it returns while
// they may still be running.
DME_API int32_t mrvn_ShutdownSessionManager(mrvn_SessionManager *manager, int32_t wait)
{
    if (manager == nullptr || (wait != 0 && wait != 1))
        return MRVN_ERR_INVALID_PARAM;
    {
        MutexGuard lock(&manager->mutex);
        if (wait == 1 && current(manager) != nullptr)
            return MRVN_ERR_WRONG_STATE;
        // Set before the unstarted sessions are removed. mrvn_InitializeSession tests it under the
        // same mutex, so no new session can join the list behind the removal.
        manager->shutDown = 1;
    }
    removeInitialised(manager, [](const mrvn_SessionContext *) { return true; });
    MutexGuard lock(&manager->mutex);
    (void)mrvn_HALCondVarBroadcast(&manager->condition);
    while (wait == 1 && !mrvn_ListEmpty(&manager->sessions)) {
        mrvn_LogV(MRVN_LOG_DETAIL,
                  "Session mgr: ShutdownSessionManager() wait for all sessions to finish, %d sessions remaining",
                  static_cast<int>(mrvn_ListLength(&manager->sessions)));
        (void)mrvn_HALCondVarWait(&manager->condition, &manager->mutex);
    }
    return MRVN_OK;
}

// Lets new sessions in again. Those removed by the shutdown do not come back, and a thread still
// waiting in the shutdown goes on until the list is empty.
DME_API int32_t mrvn_ActivateSessionManager(mrvn_SessionManager *manager)
{
    if (manager == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    MutexGuard lock(&manager->mutex);
    manager->shutDown = 0;
    return MRVN_OK;
}

DME_API int32_t mrvn_SessionManagerIsActive(mrvn_SessionManager *manager)
{
    if (manager == nullptr)
        return 0;
    MutexGuard lock(&manager->mutex);
    return manager->shutDown == 0 ? 1 : 0;
}

DME_API int32_t mrvn_GetSessionMode(mrvn_SessionManager *manager, int32_t *mode)
{
    if (manager == nullptr || mode == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    MutexGuard lock(&manager->mutex);
    *mode = manager->mode;
    return MRVN_OK;
}

// Switching to 1 wakes the sessions waiting for entrance in body(). Switching to 0 stops no
// running session; with wait 1 the call returns when at most one is left.
DME_API int32_t mrvn_SetSessionMode(mrvn_SessionManager *manager, int32_t mode, int32_t wait)
{
    if (manager == nullptr || (mode != 0 && mode != 1) || (wait != 0 && wait != 1))
        return MRVN_ERR_INVALID_PARAM;
    MutexGuard lock(&manager->mutex);
    manager->mode = mode;
    (void)mrvn_HALCondVarBroadcast(&manager->condition);
    // With three sessions running it waits until two of them have left their step. The test of
    // manager->mode ends the wait early if another thread switches back to 1.
    while (mode == 0 && wait == 1 && manager->mode == 0 && runningCount(manager, nullptr) >= 2) {
        mrvn_LogV(MRVN_LOG_DETAIL, "Session mgr: SetSessionMode() wait to reach SINGLE mode, %d sessions active",
                  static_cast<int>(runningCount(manager, nullptr)));
        (void)mrvn_HALCondVarWait(&manager->condition, &manager->mutex);
    }
    return MRVN_OK;
}

// Counts whatever is in the list, including sessions not yet started, suspended, or still working
// through their tail jobs; mrvn_NumberOfActiveSessions counts just those inside a step.
DME_API int32_t mrvn_NumberOfSessions(mrvn_SessionManager *manager)
{
    if (manager == nullptr)
        return 0;
    MutexGuard lock(&manager->mutex);
    return mrvn_ListLength(&manager->sessions);
}

DME_API int32_t mrvn_NumberOfActiveSessions(mrvn_SessionManager *manager)
{
    if (manager == nullptr)
        return 0;
    MutexGuard lock(&manager->mutex);
    return runningCount(manager, nullptr);
}

// Session identifier 0 is invalid here, as no session holds it. The pair is unique in the list, so
// the first match is the answer.
DME_API int32_t mrvn_FindSessionHandle(mrvn_SessionManager *manager, const char *serverId, uint32_t sessionId,
                                       uint32_t *handle)
{
    if (manager == nullptr || serverId == nullptr || handle == nullptr || sessionId < 1 || sessionId > 65535)
        return MRVN_ERR_INVALID_PARAM;
    MutexGuard lock(&manager->mutex);
    for (mrvn_ListNode *n = manager->sessions.next; n != &manager->sessions; n = n->next) {
        mrvn_SessionContext *s = sessionOf(n);
        if (s->sessionId == sessionId && strcmp(s->serverId, serverId) == 0) {
            *handle = s->handle;
            return MRVN_OK;
        }
    }
    return MRVN_ERR_NOT_FOUND;
}

// Gives the raw state word, so the cancel bit may be set in it; mask MRVN_SESSION_CANCEL_BIT
// before comparing with a state.
DME_API int32_t mrvn_GetSessionState(mrvn_SessionManager *manager, uint32_t handle, int32_t *state)
{
    if (manager == nullptr || state == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    return withSession(manager, handle, [state](mrvn_SessionContext *s) {
        *state = s->state;
        return MRVN_OK;
    });
}

DME_API int32_t mrvn_GetServerId(mrvn_SessionManager *manager, uint32_t handle, char **serverId)
{
    if (manager == nullptr || serverId == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    return withSession(manager, handle, [serverId](mrvn_SessionContext *s) { return copyServerId(s, serverId); });
}

DME_API int32_t mrvn_GetSessionId(mrvn_SessionManager *manager, uint32_t handle, uint32_t *sessionId)
{
    if (manager == nullptr || sessionId == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    return withSession(manager, handle, [sessionId](mrvn_SessionContext *s) {
        *sessionId = s->sessionId;
        return MRVN_OK;
    });
}

DME_API int32_t mrvn_GetCurrentSessionHandle(mrvn_SessionManager *manager, uint32_t *handle)
{
    if (manager == nullptr || handle == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    return withCurrent(manager, [handle](mrvn_SessionContext *s) {
        *handle = s->handle;
        return MRVN_OK;
    });
}

DME_API int32_t mrvn_GetCurrentServerId(mrvn_SessionManager *manager, char **serverId)
{
    if (manager == nullptr || serverId == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    return withCurrent(manager, [serverId](mrvn_SessionContext *s) { return copyServerId(s, serverId); });
}

DME_API int32_t mrvn_GetCurrentSessionId(mrvn_SessionManager *manager, uint32_t *sessionId)
{
    if (manager == nullptr || sessionId == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    return withCurrent(manager, [sessionId](mrvn_SessionContext *s) {
        *sessionId = s->sessionId;
        return MRVN_OK;
    });
}

// As with mrvn_GetSessionState the cancel bit is left in, so a running step can see a pending
// cancel here.
DME_API int32_t mrvn_GetCurrentSessionState(mrvn_SessionManager *manager, int32_t *state)
{
    if (manager == nullptr || state == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    return withCurrent(manager, [state](mrvn_SessionContext *s) {
        *state = s->state;
        return MRVN_OK;
    });
}

// For use within a flow step. The job runs after the session's last step, behind the one given to
// mrvn_StartSession and those registered earlier.
DME_API int32_t mrvn_RegisterSessionTailJob(mrvn_SessionManager *manager, mrvn_SessionTailJobFn function,
                                            void *argument)
{
    if (manager == nullptr || function == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    return withCurrent(manager, [=](mrvn_SessionContext *s) { return addTailJob(s, function, argument); });
}

// Both function and argument must match, and one call removes one job, the earliest: a pair
// registered twice needs two calls. The job given to mrvn_StartSession can be removed this way
// too.
DME_API int32_t mrvn_UnregisterSessionTailJob(mrvn_SessionManager *manager, mrvn_SessionTailJobFn function,
                                              void *argument)
{
    if (manager == nullptr || function == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    return withCurrent(manager, [=](mrvn_SessionContext *s) {
        for (mrvn_ListNode *n = s->tailJobs.next; n != &s->tailJobs; n = n->next) {
            TailJob *job = MRVN_LIST_ENTRY(n, TailJob, link);
            if (job->function == function && job->argument == argument) {
                mrvn_ListRemove(&s->tailJobs, n);
                free(job);
                return MRVN_OK;
            }
        }
        return MRVN_ERR_NOT_FOUND;
    });
}

// Needs no lock, since the engine pointer does not change after initialisation.
DME_API mrvn_EngineContext *mrvn_getDmeHandle(mrvn_SessionManager *manager)
{
    return manager != nullptr ? manager->engine : nullptr;
}

// For the flow to call during its step. An immediate cancel shows as MRVN_ERR_CANCELLED; a
// graceful one returns MRVN_OK and leaves its mark in abortState, so a flow that looks at the
// result alone does not see it.
DME_API int32_t checkCancelRequest(mrvn_SessionContext *session)
{
    if (session == nullptr || session->manager == nullptr)
        return MRVN_OK;
    MutexGuard lock(&session->manager->mutex);
    if ((session->state & kCancel) == 0)
        return MRVN_OK;
    if (session->cancelMode == MRVN_CANCEL_IMMEDIATE)
        return MRVN_ERR_CANCELLED;
    // Only the first call moves it from 0 to 1. An abort that has got further is not set back by
    // later checks.
    if (session->abortState == 0)
        session->abortState = 1;
    return MRVN_OK;
}

// Maps a flow result to the status a caller sees. The order matters: success, aborts and the
// transport ranges are decided before the registration status is looked at, so a status of 2
// replaces just the results left over.
DME_API int32_t translateStatus(int32_t result, int32_t registrationStatus)
{
    if (result == MRVN_OK || result == MRVN_SESSION_COMPLETE)
        return MRVN_OK;
    if (result == MRVN_SESSION_ABORT_SENT || result == MRVN_SESSION_ABORTED)
        return MRVN_ERR_CANCELLED;
    if (result >= MRVN_IOM_UNSUPPORTED_TRANSPORT && result <= MRVN_IOM_MESSAGE_TOO_LARGE)
        return MRVN_ERR_CONNECTION;
    if (result >= MRVN_IOM_RESERVED_FIRST && result <= MRVN_IOM_RESERVED_LAST)
        return MRVN_ERR_AUTHENTICATION;
    if (registrationStatus == 2)
        return MRVN_ERR_NOT_REGISTERED;
    // What is left passes through up to 999, negative values included, and larger values become
    // the general failure: 999 stays 999, while 1000, if in none of the ranges above, becomes
    // MRVN_ERR_FAILED.
    return result <= 999 ? result : MRVN_ERR_FAILED;
}

// Lets the starter go as soon as the statuses are known, or cannot come any more, instead of at
// the session's end. Does nothing for a session started without a status array.
DME_API void mrvn_ProcessAlertStatusRequest(mrvn_SessionContext *session, int32_t result, int32_t final)
{
    if (session == nullptr || session->statusArray == nullptr || session->statusIndex == nullptr)
        return;
    int32_t known = mrvn_CheckAlertStatus(session);  // 1 all known, 0 not yet
    int32_t statusResult;
    if (known == 1) {
        statusResult = MRVN_OK;
    } else if (known != 0) {
        return;
    } else if (result == MRVN_OK) {
        // No error, yet statuses are missing: if `final` is 0 they may still come, so the wait
        // goes on. Otherwise it is settled as an authentication error.
        if (final == 0)
            return;
        statusResult = MRVN_ERR_AUTHENTICATION;
    } else {
        statusResult = translateStatus(result, session->registrationStatus);
    }
    (void)mrvn_DestroyStatusIndex(session);
    // A session without a manager has no mutex to take and no starter to wake, so storing the
    // result is enough.
    if (session->manager == nullptr) {
        session->statusResult = statusResult;
        return;
    }
    MutexGuard lock(&session->manager->mutex);
    // Stored before the waiter is woken; settleStatusWait then finds it set and leaves it unless
    // it is -1.
    session->statusResult = statusResult;
    settleStatusWait(session, statusResult);
}

} // extern "C"
