// The session flow: package 1, then the send, receive and process loop of
// one DM session.  Each call runs one step, until the session ends (its
// result) or something is outstanding (MRVN_PENDING); everything the next
// step needs is kept in the session record, so any thread may run it.
#include "dme/engine/mrvn_session_flow.h"

#include <stdlib.h>
#include <string.h>

#include "dme/mrvn_dmtree.h"
#include "dme/mrvn_log.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_cmdproc.h"
#include "dme/engine/mrvn_dmacc.h"
#include "dme/engine/mrvn_dmtree_engine.h"
#include "dme/engine/mrvn_iom.h"
#include "dme/engine/mrvn_pkg1.h"
#include "dme/engine/mrvn_session.h"
#include "dme/engine/mrvn_session_manager.h"
#include "dme/engine/mrvn_session_setup.h"
#include "dme/engine/mrvn_sml_codepage.h"
#include "dme/engine/mrvn_sml_cmd.h"
#include "dme/engine/mrvn_sml_convert.h"
#include "session/mrvn_session_context.h"
#include "util/mrvn_text.h"

namespace dme::session {
namespace {

// Transport states of the flow (1 to 3 are the transport's).
constexpr int32_t kInitial = 0;
constexpr int32_t kReady = MRVN_IOM_STATE_READY;
constexpr int32_t kSending = MRVN_IOM_STATE_SENDING;
constexpr int32_t kReceiving = MRVN_IOM_STATE_RECEIVING;
constexpr int32_t kAwaitingUser = 4;
constexpr int32_t kCommAlert = 5;
constexpr int32_t kReconnecting = 6;
constexpr int32_t kClosing = 7;

constexpr size_t kLogPiece = 1000;

int32_t logSid(const mrvn_SessionContext *s)
{
    return static_cast<int32_t>(s->sessionId);
}

// The result a session ends with once the abort alert was sent: whatever
// came back, the session was cancelled, or its server failed to
// authenticate.
int32_t abortedResult(const mrvn_SessionContext *s)
{
    return s->sessionResult == MRVN_ERR_AUTHENTICATION ? MRVN_ERR_AUTHENTICATION : MRVN_ERR_CANCELLED;
}

void releaseBuffers(mrvn_SessionContext *s)
{
    free(s->recvBuffer);
    s->recvBuffer = nullptr;
    s->recvLength = 0;
    s->recvCapacity = 0;
    free(s->sendBuffer);
    s->sendBuffer = nullptr;
    s->sendLength = 0;
}

// Writes a message to the log with its credentials blanked, as readable XML.
void logMessage(mrvn_SessionContext *s, const uint8_t *bytes, uint64_t length, bool outgoing)
{
    if (bytes == nullptr) {
        if (outgoing)
            mrvn_LogWithSID(MRVN_LOG_CRITICAL, logSid(s), "Could not translate the outgoing XML message.");
        return;
    }
    char *xml = nullptr;
    uint32_t encoding = s->wbxml != 0 ? MRVN_SML_ENCODING_WBXML : MRVN_SML_ENCODING_XML;
    if (!outgoing)
        encoding = s->acceptType == MRVN_MIME_DM_WBXML ? MRVN_SML_ENCODING_WBXML : MRVN_SML_ENCODING_XML;
    int32_t rc = mrvn_SmlRedactForLog(encoding, bytes, length, &xml);
    if (encoding == MRVN_SML_ENCODING_WBXML) {
        if (rc != MRVN_OK) {
            mrvn_LogWithSID(MRVN_LOG_CRITICAL, logSid(s),
                            outgoing ? "Could not translate the outgoing WBXML message."
                                     : "Could not translate the incoming WBXML message.");
            return;
        }
        mrvn_LogWithSID(MRVN_LOG_INFO, logSid(s),
                        outgoing ? "About to be sent(translated form WBXML): size : %d byte \r\n"
                                 : "Received(translated from WBXML): size : %d byte \r\n",
                        static_cast<int>(length));
    } else {
        mrvn_LogWithSID(MRVN_LOG_INFO, logSid(s), outgoing ? "About to be sent: \r\n" : "Received: \r\n");
    }
    if (xml != nullptr)
        mrvn_OMADMSessionLog(MRVN_LOG_VERBOSE, xml);
    free(xml);
}

// What a step does next; each returns the step's result.
int32_t connect(mrvn_SessionContext *s);
int32_t encode(mrvn_SessionContext *s);
int32_t sendLoop(mrvn_SessionContext *s);
int32_t receive(mrvn_SessionContext *s);
int32_t process(mrvn_SessionContext *s);
int32_t processorResult(mrvn_SessionContext *s, int32_t rc);
int32_t end(mrvn_SessionContext *s, int32_t result);

bool storable(const char *uri, const uint8_t *nonce, int32_t length)
{
    return uri != nullptr && nonce != nullptr && length > 0 && length <= UINT16_MAX;
}

// The end steps after the disconnect: nonces saved, the tree synced,
// everything of the session's exchange released.
int32_t finishEnd(mrvn_SessionContext *s, int32_t result)
{
    releaseBuffers(s);
    free(s->userAgent);
    s->userAgent = nullptr;
    mrvn_DMTreeContext *tree = mrvn_mtree_getContext(s->engine);
    if (tree != nullptr) {
        // Nonces of the session's last challenges, for the next session.
        if (storable(s->clientInfo.nonceUri, s->clientInfo.nonce, s->clientInfo.nonceLength))
            (void)mrvn_DirectTreeSetClientNonce(tree, s->clientInfo.nonceUri, s->clientInfo.nonce,
                                                static_cast<uint16_t>(s->clientInfo.nonceLength));
        if (storable(s->serverInfo.nonceUri, s->serverInfo.nonce, s->serverInfo.nonceLength))
            (void)mrvn_DirectTreeSetServerNonce(tree, s->serverInfo.nonceUri, s->serverInfo.nonce,
                                                static_cast<uint16_t>(s->serverInfo.nonceLength));
        (void)mrvn_DirectTreeSync(tree);
    }
    free(s->deviceId);
    s->deviceId = nullptr;
    mrvn_DirectTreeFreeServerInfo(&s->serverInfo);
    mrvn_DirectTreeFreeClientInfo(&s->clientInfo);
    if (s->httpHandle != nullptr)
        (void)mrvn_IOMRelease(s);
    mrvn_DirectTreeFreeConnParam(&s->proxyInfo);
    mrvn_BldDestroyCmdList(&s->outgoing);
    mrvn_BldDestroyCmdList(&s->received);
    mrvn_BldDestroyCmdList(&s->pending);
    mrvn_BldDestroyCmdList(&s->staging);
    mrvn_BldDestroyCmdList(&s->resend);
    mrvn_BldDestroyCmdList(&s->nested);
    mrvn_ProcessAlertStatusRequest(s, result, 1);
    return translateStatus(result, s->registrationStatus);
}

// End with `result`: the connection is closed first; a disconnect that is
// pending finishes the end steps in the next step, with the same result.
int32_t end(mrvn_SessionContext *s, int32_t result)
{
    if (s->transportState != kClosing) {
        s->transportState = kClosing;
        s->endResult = result;
        if (s->httpHandle != nullptr && mrvn_IOMDisconnect(s) == MRVN_PENDING)
            return MRVN_PENDING;
    }
    return finishEnd(s, s->endResult);
}

// The cancellation check: true when an immediate cancel ends the session
// (*rc holds the step's result); a graceful one has the processor send the
// abort alert.
bool cancelled(mrvn_SessionContext *s, int32_t *rc)
{
    if (checkCancelRequest(s) != MRVN_ERR_CANCELLED)
        return false;
    *rc = end(s, MRVN_ERR_CANCELLED);
    return true;
}

int32_t pending(mrvn_SessionContext *s)
{
    int32_t rc = MRVN_PENDING;
    if (cancelled(s, &rc))
        return rc;
    return MRVN_PENDING;
}

// Closes the connection and releases the transport.  A close the host
// finishes later returns MRVN_PENDING with *pendingClose set; the transport
// state then says what comes after it.
int32_t disconnectAndRelease(mrvn_SessionContext *s, bool *pendingClose)
{
    *pendingClose = false;
    if (s->httpHandle == nullptr)
        return MRVN_OK;
    if (mrvn_IOMDisconnect(s) == MRVN_PENDING) {
        *pendingClose = true;
        return MRVN_PENDING;
    }
    return mrvn_IOMRelease(s);
}

// The user's answer in the parked alert, read under the lock its
// completion writes it under (the host may answer from any thread).
struct ParkedAnswer {
    bool answered = false;
    int32_t result = 0;
};

void readParked(mrvn_SessionContext *s, void *argument)
{
    auto *a = static_cast<ParkedAnswer *>(argument);
    a->answered = s->uiAlert != nullptr && s->uiAlert->answered != 0;
    a->result = s->uiAlert != nullptr ? s->uiAlert->result : 0;
}

ParkedAnswer parkedAnswer(mrvn_SessionContext *s)
{
    ParkedAnswer a;
    (void)mrvn_SessionWithHandle(s->handle, readParked, &a);
    return a;
}

void swapParked(mrvn_SessionContext *s, void *argument)
{
    auto **alert = static_cast<mrvn_UIAlertData **>(argument);
    mrvn_UIAlertData *old = s->uiAlert;
    s->uiAlert = *alert;
    *alert = old;
}

// Parks `alert` (null: takes the parked one out) under the same lock, so a
// late completion never writes into a record being released.  The record
// that was parked before is returned.
mrvn_UIAlertData *park(mrvn_SessionContext *s, mrvn_UIAlertData *alert)
{
    (void)mrvn_SessionWithHandle(s->handle, swapParked, &alert);
    return alert;
}

void logCommFailure(mrvn_SessionContext *s)
{
    if (s->lastTransportResult == MRVN_HOST_SERVER_TIMEOUT) {
        mrvn_LogWithSID(MRVN_LOG_WARNING, logSid(s), "Server timeout.");
    } else if (s->lastTransportResult == MRVN_HOST_CONNECTION_REFUSED) {
        mrvn_sendSessionEvent(s, MRVN_EVENT_CONN_REFUSED, nullptr);
        mrvn_LogWithSID(MRVN_LOG_WARNING, logSid(s), "connecting to server refused");
    } else {
        mrvn_LogWithSID(MRVN_LOG_WARNING, logSid(s), "Invalid server response.");
    }
}

// The retry limit was reached: the user decides, through the host's UI,
// whether to try again.
int32_t commFailure(mrvn_SessionContext *s)
{
    logCommFailure(s);
    int32_t last = s->lastTransportResult;
    mrvn_DevSupport *support = mrvn_getDevSupport(s);
    if (support == nullptr || support->uiAlert == nullptr || s->uiAlert != nullptr)
        return end(s, last);
    auto *alert = static_cast<mrvn_UIAlertData *>(calloc(1, sizeof(mrvn_UIAlertData)));
    if (alert == nullptr)
        return end(s, last);
    alert->kind = MRVN_UI_COMM_ERROR;
    (void)park(s, alert);
    s->transportState = kCommAlert;
    s->savedResult = last;
    s->lastTransportResult = MRVN_OK;
    int32_t answer = support->uiAlert(alert, support->uiArgument, commErrorCallback,
                                      reinterpret_cast<void *>(static_cast<uintptr_t>(s->handle)));
    // An answer reported before the function returned stands.
    ParkedAnswer early = parkedAnswer(s);
    if (answer == 0 && !early.answered)
        return MRVN_PENDING;
    if (early.answered)
        answer = early.result;
    mrvn_FreeUIAlertData(park(s, nullptr));
    if (answer != 1)
        return end(s, s->savedResult);
    s->transportState = kSending;
    s->retryCount = 0;
    return sendLoop(s);
}

int32_t connect(mrvn_SessionContext *s)
{
    int32_t rc = MRVN_OK;
    if (cancelled(s, &rc))
        return rc;
    if (mrvn_IOMInit(s) != MRVN_OK || mrvn_IOMConnect(s) != MRVN_OK)
        return end(s, MRVN_ERR_CONNECTION);
    return encode(s);
}

int32_t encode(mrvn_SessionContext *s)
{
    releaseBuffers(s);
    uint8_t *bytes = nullptr;
    uint64_t length = 0;
    int32_t rc = mrvn_SmlConvertToSyncML(s, &bytes, &length);
    if (rc != MRVN_OK)
        return end(s, rc);
    s->sendBuffer = bytes;
    s->sendLength = length;
    s->retryCount = 0;
    return sendLoop(s);
}

int32_t sendLoop(mrvn_SessionContext *s)
{
    for (;;) {
        if (s->retryCount >= s->retryLimit)
            return commFailure(s);
        ++s->retryCount;
        int32_t rc = MRVN_OK;
        if (cancelled(s, &rc))
            return rc;
        logMessage(s, s->sendBuffer, s->sendLength, true);
        rc = mrvn_IOMSend(s);
        if (rc == MRVN_PENDING)
            return MRVN_PENDING;
        if (rc == MRVN_OK) {
            mrvn_sendSessionEvent(s, MRVN_EVENT_PACKAGE_SENT, nullptr);
            return receive(s);
        }
        // Once the abort alert is out, the session ends on any failure.
        if (s->abortState == 2)
            return end(s, abortedResult(s));
    }
}

int32_t receive(mrvn_SessionContext *s)
{
    int32_t rc = MRVN_OK;
    if (cancelled(s, &rc))
        return rc;
    rc = mrvn_IOMReceive(s);
    if (rc == MRVN_PENDING)
        return MRVN_PENDING;
    if (rc != MRVN_OK)
        return s->abortState == 2 ? end(s, abortedResult(s)) : sendLoop(s);
    mrvn_sendSessionEvent(s, MRVN_EVENT_PACKAGE_RECEIVED, nullptr);
    return process(s);
}

int32_t process(mrvn_SessionContext *s)
{
    s->transportState = kReady;
    logMessage(s, s->recvBuffer, s->recvLength, false);
    int32_t rc = mrvn_SmlConvertFromSyncML(s, s->recvBuffer, s->recvLength);
    if (rc != MRVN_OK)
        return end(s, s->abortState == 2 ? abortedResult(s) : rc);
    if (s->abortState == 2)
        return end(s, abortedResult(s));
    if (cancelled(s, &rc))
        return rc;
    return processorResult(s, mrvn_ProcessCommands(s));
}

// What follows the command processor's result.
int32_t processorResult(mrvn_SessionContext *s, int32_t rc)
{
    if (rc == MRVN_PENDING) {
        // A UI alert waits.  A confirmation may take the user long: the
        // connection is closed meanwhile and opened again afterwards.
        s->transportState = kAwaitingUser;
        if (s->uiAlert != nullptr && s->uiAlert->kind == MRVN_UI_CONFIRM) {
            s->uiReconnect = 1;
            bool pendingClose = false;
            (void)disconnectAndRelease(s, &pendingClose);
        }
        return MRVN_PENDING;
    }
    if (rc != MRVN_OK && rc != MRVN_SESSION_ABORT_SENT)
        return end(s, rc);
    if (s->uiReconnect != 0) {
        s->uiReconnect = 0;
        s->transportState = kReconnecting;
        bool pendingClose = false;
        if (disconnectAndRelease(s, &pendingClose) == MRVN_PENDING && pendingClose)
            return MRVN_PENDING;
        return connect(s);
    }
    return encode(s);
}

// The first step: settings, account, credentials, package 1, Connect.
int32_t initialise(mrvn_SessionContext *s)
{
    releaseBuffers(s);
    s->retryCount = 0;
    s->savedResult = 0;
    s->uiReconnect = 0;
    s->abortState = 0;
    mrvn_DirectTreeInitializeServerInfo(&s->serverInfo);
    mrvn_DirectTreeInitializeClientInfo(&s->clientInfo);
    mrvn_DirectTreeInitializeConnParam(&s->proxyInfo);
    mrvn_DMTreeContext *tree = mrvn_mtree_getContext(s->engine);
    if (tree == nullptr)
        return end(s, MRVN_ERR_NOT_INITIALIZED);

    int32_t rc = mrvn_SessionReadSettings(s);
    if (rc != MRVN_OK)
        return end(s, rc);
    if (s->statusArray != nullptr && (rc = mrvn_InitStatusIndex(s)) != MRVN_OK)
        return end(s, rc);
    s->omaVersion = mrvn_DirectTreeOMAVersion(tree);
    if (s->omaVersion != MRVN_DM_VERSION_11 && s->omaVersion != MRVN_DM_VERSION_12)
        return end(s, MRVN_ERR_UNSUPPORTED);
    s->sendType = s->wbxml != 0 ? MRVN_MIME_DM_WBXML : MRVN_MIME_DM_XML;
    s->acceptType = s->sendType;

    if (mrvn_DirectTreeGetAccInfo(tree, s->serverId, &s->serverInfo, &s->clientInfo) != MRVN_OK)
        return end(s, MRVN_ERR_NO_ACCOUNT);
    if (s->deviceId == nullptr || s->deviceId[0] == '\0')
        return end(s, MRVN_ERR_AUTHENTICATION);
    (void)mrvn_DirectTreeGetHttpProxyInfo(tree, s->serverId, &s->proxyInfo);
    // Requests go to the account's address until a RespURI moves them.
    free(s->serverUri);
    s->serverUri = dme::util::copyText(s->serverInfo.serverUrl);
    if (s->serverUri == nullptr)
        return end(s, MRVN_ERR_NO_MEMORY);

    if ((rc = mrvn_ComposePkg1(s)) != MRVN_OK)
        return end(s, rc);
    return connect(s);
}

// Finishes a transport operation the host completed later; true when the
// step must wait further (*rc is then MRVN_PENDING or an end).
bool completed(mrvn_SessionContext *s, int32_t *rc)
{
    if (s->lastTransportResult != MRVN_PENDING)
        return false;
    if (mrvn_IOMComplete(s) != MRVN_PENDING)
        return false;
    *rc = pending(s);
    return true;
}

int32_t step(mrvn_SessionContext *s)
{
    int32_t rc = MRVN_OK;
    if (s->transportState == kClosing) {
        // The end steps wait for their disconnect; pause and resume no
        // longer count.
        if (completed(s, &rc))
            return rc;
        return finishEnd(s, s->endResult);
    }
    if (s->pauseFlag != 0) {
        bool pendingClose = false;
        (void)disconnectAndRelease(s, &pendingClose);
        return MRVN_PENDING;
    }
    if (s->reconnectFlag != 0) {
        s->reconnectFlag = 0;
        return connect(s);
    }
    switch (s->transportState) {
    case kReady:
        return end(s, MRVN_ERR_FAILED);
    case kSending:
        if (completed(s, &rc))
            return rc;
        if (s->lastTransportResult != MRVN_OK)
            return s->abortState == 2 ? end(s, abortedResult(s)) : sendLoop(s);
        mrvn_sendSessionEvent(s, MRVN_EVENT_PACKAGE_SENT, nullptr);
        return receive(s);
    case kReceiving:
        if (completed(s, &rc))
            return rc;
        if (s->lastTransportResult != MRVN_OK)
            return s->abortState == 2 ? end(s, abortedResult(s)) : sendLoop(s);
        mrvn_sendSessionEvent(s, MRVN_EVENT_PACKAGE_RECEIVED, nullptr);
        return process(s);
    case kAwaitingUser:
        if (s->uiAlert != nullptr && !parkedAnswer(s).answered)
            return pending(s);
        return processorResult(s, mrvn_ProcessCommands(s));
    case kCommAlert: {
        ParkedAnswer parked = parkedAnswer(s);
        if (s->uiAlert == nullptr || !parked.answered) {
            // A cancellation also ends a communication alert still waiting.
            if (s->uiAlert != nullptr && checkCancelRequest(s) == MRVN_ERR_CANCELLED) {
                mrvn_FreeUIAlertData(park(s, nullptr));
                return end(s, MRVN_ERR_CANCELLED);
            }
            return MRVN_PENDING;
        }
        int32_t answer = parked.result;
        mrvn_FreeUIAlertData(park(s, nullptr));
        if (answer != 1)
            return end(s, s->savedResult);
        s->transportState = kReconnecting;
        bool pendingClose = false;
        if (disconnectAndRelease(s, &pendingClose) == MRVN_PENDING && pendingClose)
            return MRVN_PENDING;
        return connect(s);
    }
    case kReconnecting:
        if (completed(s, &rc))
            return rc;
        if (s->httpHandle != nullptr)
            (void)mrvn_IOMRelease(s);
        return connect(s);
    case kInitial:
    default:  // an unknown state starts over, as a new session does
        return initialise(s);
    }
}

// The user's answer to the communication alert, kept in its record; the
// owner's callback is copied so that event 3 can go out after the lock.
struct CommAnswer {
    int32_t answer;
    mrvn_SessionCallback owner;
};

void recordCommAnswer(mrvn_SessionContext *s, void *argument)
{
    auto *a = static_cast<CommAnswer *>(argument);
    if (s->uiAlert != nullptr && s->uiAlert->kind == MRVN_UI_COMM_ERROR && s->uiAlert->answered == 0) {
        s->uiAlert->result = a->answer;
        s->uiAlert->answered = 1;
        a->owner = s->callback;
    }
}

} // namespace

// A new text in which every `from` of `text`, found left to right without
// overlap, is `to`; null for a null argument or when memory is short.
char *replace(const char *text, const char *from, const char *to)
{
    if (text == nullptr || from == nullptr || to == nullptr)
        return nullptr;
    size_t fromLength = strlen(from), toLength = strlen(to);
    size_t count = 0;
    for (const char *p = strstr(text, from); p != nullptr && fromLength > 0; p = strstr(p + fromLength, from))
        ++count;
    size_t length = strlen(text) + count * toLength - count * fromLength;
    auto *out = static_cast<char *>(malloc(length + 1));
    if (out == nullptr)
        return nullptr;
    char *w = out;
    const char *r = text;
    for (const char *p; fromLength > 0 && (p = strstr(r, from)) != nullptr; r = p + fromLength) {
        memcpy(w, r, static_cast<size_t>(p - r));
        w += p - r;
        memcpy(w, to, toLength);
        w += toLength;
    }
    strcpy(w, r);
    return out;
}

} // namespace dme::session

using namespace dme::session;

extern "C" {

DME_API int32_t mrvn_OMADMSessionFlow(mrvn_SessionContext *session)
{
    if (session == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    return step(session);
}

DME_API void commErrorCallback(void *context, int32_t answer)
{
    CommAnswer a{answer, {}};
    uint32_t handle = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(context));
    if (mrvn_SessionWithHandle(handle, recordCommAnswer, &a) == MRVN_OK && a.owner.function != nullptr)
        a.owner.function(MRVN_EVENT_RESUME, nullptr, a.owner.argument);
}

DME_API void mrvn_OMADMSessionLog(int32_t level, const char *message)
{
    if (message == nullptr)
        return;
    static const char *const kSteps[][2] = {{">\n<", "><"}, {"</", "\n</"}, {"%20", " "}, {"%2F", "/"}, {"%3B", ";"}};
    dme::util::MallocPtr<char> text(dme::util::copyText(message));
    for (const auto &s : kSteps) {
        if (text.get() == nullptr)
            return;
        text.reset(replace(text.get(), s[0], s[1]));
    }
    if (text.get() == nullptr)
        return;
    size_t length = strlen(text.get());
    for (size_t at = 0; at < length; at += kLogPiece) {
        char piece[kLogPiece + 1];
        size_t n = length - at < kLogPiece ? length - at : kLogPiece;
        memcpy(piece, text.get() + at, n);
        piece[n] = '\0';
        (void)mrvn_LogV(level, "%s", piece);
    }
}

} // extern "C"
