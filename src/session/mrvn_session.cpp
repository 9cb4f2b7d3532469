// The life of a session record: creation with its handle and command
// processor, the release of everything the subsystems keep in it, the
// handle registry that host completions go through, and the session
// events sent to the session's owner.
#include "dme/engine/mrvn_session.h"

#include <stdlib.h>
#include <string.h>

#include <pthread.h>

#include "dme/mrvn_dmtree.h"
#include "dme/mrvn_log.h"
#include "dme/engine/mrvn_cmdproc.h"
#include "dme/engine/mrvn_dmacc.h"
#include "dme/engine/mrvn_sml_cmd.h"
#include "dme/engine/mrvn_srvtree.h"
#include "platform/mrvn_hal_guard.h"
#include "session/mrvn_session_context.h"
#include "util/mrvn_text.h"

using dme::platform::MutexGuard;

namespace {

// Every live session, by handle.  Destroy unlinks under this lock, so a
// completion that found a record under it uses it safely.
pthread_mutex_t g_registryLock = PTHREAD_MUTEX_INITIALIZER;
mrvn_SessionContext *g_sessions = nullptr;   // chained through registryNext
uint32_t g_lastHandle = 0;

// Next handle: 1 .. 2^31 - 1, skipping any still in use.  Registry lock held.
uint32_t nextHandle()
{
    for (;;) {
        g_lastHandle = g_lastHandle >= 0x7FFFFFFFu ? 1 : g_lastHandle + 1;
        bool used = false;
        for (mrvn_SessionContext *s = g_sessions; s != nullptr && !used; s = s->registryNext)
            used = s->handle == g_lastHandle;
        if (!used)
            return g_lastHandle;
    }
}

void initList(mrvn_ListNode *head)
{
    mrvn_ListHeadInit(head);
}

// A list head that was never initialised is all zero and counts as empty.
void destroyCmdList(mrvn_ListNode *head)
{
    if (head->next != nullptr)
        mrvn_BldDestroyCmdList(head);
}


} // namespace

extern "C" {

DME_API mrvn_SessionContext *mrvn_SessionCreate(mrvn_EngineContext *engine, const char *serverId,
                                                const mrvn_SessionCallback *callback)
{
    if (engine == nullptr || serverId == nullptr || serverId[0] == '\0')
        return nullptr;
    auto *session = static_cast<mrvn_SessionContext *>(calloc(1, sizeof(mrvn_SessionContext)));
    if (session == nullptr)
        return nullptr;
    session->engine = engine;
    session->serverId = dme::util::copyText(serverId);
    session->commandProcessor = mrvn_CreateCommandProcessor();
    if (session->serverId == nullptr || session->commandProcessor == nullptr) {
        mrvn_DestroyCommandProcessor(session->commandProcessor);
        free(session->serverId);
        free(session);
        return nullptr;
    }
    // A session with an owner reports to it: alert statuses, executed and
    // read nodes (events 103 to 105), so that its workflow learns of the
    // server's Execs.
    if (callback != nullptr) {
        session->callback = *callback;
        session->eventFlag = callback->function != nullptr ? 1 : 0;
    }
    mrvn_ListNodeInit(&session->link);
    initList(&session->tailJobs);
    initList(&session->outgoing);
    initList(&session->received);
    initList(&session->pending);
    initList(&session->largeObjectItems);
    initList(&session->staging);
    initList(&session->resend);
    initList(&session->nested);
    initList(&session->containerStatuses);
    session->statusResult = -1;

    MutexGuard lock(&g_registryLock);
    session->handle = nextHandle();
    session->registryNext = g_sessions;
    g_sessions = session;
    return session;
}

DME_API void mrvn_SessionDestroy(mrvn_SessionContext *session)
{
    if (session == nullptr)
        return;
    {
        MutexGuard lock(&g_registryLock);
        for (mrvn_SessionContext **p = &g_sessions; *p != nullptr; p = &(*p)->registryNext) {
            if (*p == session) {
                *p = session->registryNext;
                break;
            }
        }
    }
    destroyCmdList(&session->outgoing);
    destroyCmdList(&session->received);
    destroyCmdList(&session->pending);
    destroyCmdList(&session->staging);
    destroyCmdList(&session->resend);
    destroyCmdList(&session->nested);
    destroyCmdList(&session->containerStatuses);
    // An Atomic left open while its UI alert waited is undone: the server
    // was never told that its changes took effect, and the tree must not
    // stay inside an Atomic that nobody will end.
    if (session->atomicOpen != 0) {
        int32_t rc = mrvn_SrvTreeAtomicAbort(mrvn_mtree_getContext(session->engine));
        if (rc != MRVN_OK)
            mrvn_LogV(MRVN_LOG_CRITICAL, "Session ended inside an Atomic; its rollback failed with %d", rc);
    }
    if (session->largeObjectItems.next != nullptr)
        mrvn_BldDestroyItemList(&session->largeObjectItems);
    if (session->alertList != nullptr)
        (void)mrvn_DeleteAlertList(session->alertList);
    mrvn_FreeUIAlertData(session->uiAlert);
    mrvn_DestroyCommandProcessor(session->commandProcessor);
    free(session->statusIndex);
    free(session->loBuffer);
    free(session->loTarget);
    free(session->loType);
    free(session->serverUri);
    free(session->deviceId);
    free(session->serverId);
    mrvn_DirectTreeFreeClientInfo(&session->clientInfo);
    mrvn_DirectTreeFreeServerInfo(&session->serverInfo);
    // The transport: the handle only borrows the proxy record, so it goes first.
    mrvn_HALHttpRelease(session->httpHandle);
    mrvn_DirectTreeFreeConnParam(&session->proxyInfo);
    free(session->userAgent);
    free(session->sendBuffer);
    free(session->recvBuffer);
    free(session);
}

DME_API uint32_t mrvn_SessionHandle(const mrvn_SessionContext *session)
{
    return session != nullptr ? session->handle : 0;
}

DME_API int32_t mrvn_SessionWithHandle(uint32_t handle, void (*fn)(mrvn_SessionContext *session, void *argument),
                                       void *argument)
{
    if (handle == 0 || fn == nullptr)
        return MRVN_ERR_NOT_FOUND;
    MutexGuard lock(&g_registryLock);
    for (mrvn_SessionContext *s = g_sessions; s != nullptr; s = s->registryNext) {
        if (s->handle == handle) {
            fn(s, argument);
            return MRVN_OK;
        }
    }
    return MRVN_ERR_NOT_FOUND;
}

DME_API void mrvn_FreeUIAlertData(mrvn_UIAlertData *alert)
{
    if (alert == nullptr)
        return;
    free(alert->text);
    if (alert->choices != nullptr) {
        for (char **c = alert->choices; *c != nullptr; ++c)
            free(*c);
        free(alert->choices);
    }
    dme::util::freeSecretText(alert->response);   // may be a password typed by the user
    free(alert->defaultResponse);
    free(alert);
}

DME_API void mrvn_sendSessionEvent(mrvn_SessionContext *session, int32_t event, void *data)
{
    if (session != nullptr && session->callback.function != nullptr)
        session->callback.function(event, data, session->callback.argument);
}

DME_API int32_t mrvn_getSessionOperatingMode(mrvn_SessionContext *session)
{
    int32_t mode = 0;
    mrvn_sendSessionEvent(session, MRVN_EVENT_OPERATING_MODE, &mode);
    return mode;
}

DME_API mrvn_DevSupport *mrvn_getDevSupport(mrvn_SessionContext *session)
{
    mrvn_DevSupport *support = nullptr;
    mrvn_sendSessionEvent(session, MRVN_EVENT_DEV_SUPPORT, &support);
    return support;
}

DME_API void mrvn_getSessionAlerts(mrvn_SessionContext *session, mrvn_ListNode *list)
{
    if (list != nullptr)
        mrvn_sendSessionEvent(session, MRVN_EVENT_SESSION_ALERTS, list);
}

} // extern "C"
