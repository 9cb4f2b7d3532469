// The command processor: the processor table, pre-processing of a received
// message (the server's Statuses, the header and credential checks), the
// dispatch of its commands, and the end of the reply.
#include "dme/engine/mrvn_cmdproc.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "dme/mrvn_log.h"
#include "dme/mrvn_nodeinfo.h"
#include "dme/engine/mrvn_auth.h"
#include "dme/engine/mrvn_base64.h"
#include "dme/engine/mrvn_cmd_exec.h"
#include "dme/engine/mrvn_session_manager.h"
#include "dme/engine/mrvn_pkg1.h"
#include "session/mrvn_session_context.h"
#include "util/mrvn_text.h"

namespace {

constexpr mrvn_CmdProcessorEntry kEntries[MRVN_SML_CMD_FINAL] = {
    {synchdr_processor, synchdr_check_reply},   // header
    {alert_processor, alert_check_reply},       // Alert
    {atomic_processor, nullptr},                // Atomic
    {copy_processor, nullptr},                  // Copy
    {exec_processor, nullptr},                  // Exec
    {get_processor, nullptr},                   // Get
    {results_processor, results_check_reply},   // Results
    {sequence_processor, nullptr},              // Sequence
    {status_processor, nullptr},                // Status
    {add_processor, nullptr},                   // Add
    {replace_processor, replace_check_reply},   // Replace
    {delete_processor, nullptr},                // Delete
    {final_processor, nullptr},                 // Final
};

const mrvn_CmdProcessorEntry *entryOf(const mrvn_SessionContext *session, uint32_t type)
{
    if (session == nullptr || session->commandProcessor == nullptr || type < MRVN_SML_CMD_HEADER ||
        type > MRVN_SML_CMD_FINAL)
        return nullptr;
    return &session->commandProcessor->entries[type - 1];
}

} // namespace

extern "C" {

DME_API mrvn_CommandProcessorTable *mrvn_CreateCommandProcessor(void)
{
    auto *table = static_cast<mrvn_CommandProcessorTable *>(malloc(sizeof(mrvn_CommandProcessorTable)));
    if (table == nullptr)
        return nullptr;
    for (size_t i = 0; i < MRVN_SML_CMD_FINAL; ++i)
        table->entries[i] = kEntries[i];
    return table;
}

DME_API void mrvn_DestroyCommandProcessor(mrvn_CommandProcessorTable *table)
{
    free(table);
}

DME_API mrvn_CmdProcessorFn mrvn_CmdProcessorOf(const mrvn_SessionContext *session, uint32_t type)
{
    const mrvn_CmdProcessorEntry *entry = entryOf(session, type);
    return entry != nullptr ? entry->processor : nullptr;
}

DME_API mrvn_CmdCheckReplyFn mrvn_CmdCheckReplyOf(const mrvn_SessionContext *session, uint32_t type)
{
    const mrvn_CmdProcessorEntry *entry = entryOf(session, type);
    return entry != nullptr ? entry->checkReply : nullptr;
}

} // extern "C"

// ---- helpers of pre-processing and dispatch -----------------------------------

namespace {

using dme::util::copyText;

// Status codes the processor itself reads or answers.
constexpr uint64_t kAuthAccepted = MRVN_STATUS_AUTHENTICATED;
constexpr uint64_t kChunkAccepted = 213;
constexpr uint64_t kRetryLater = 516;         // the server could not act on an Alert now
constexpr uint32_t kAlertNextMessage = 1222;  // the server is to send its next message
constexpr uint32_t kAlertSessionAbort = 1223;
constexpr uint32_t kAlertChunkMissing = 1225; // end of a chunked object not received

constexpr int32_t kAuthenticated = 0;
constexpr int32_t kAcceptedWithoutCred = 1;
constexpr int32_t kCredMissing = 2;
constexpr int32_t kCredInvalid = 3;

void requestAbort(mrvn_SessionContext *session)
{
    if (session->abortState == 0)
        session->abortState = 1;
}

mrvn_SmlCmd *firstOf(mrvn_ListNode *list)
{
    if (list->next == nullptr || mrvn_ListEmpty(list))
        return nullptr;
    return MRVN_SML_CMD_OF(list->next);
}

// Unlinks and frees one command.  A record whose type was never set owns
// nothing the model knows of, and the model's destroyer leaves it alone.
void dropCmd(mrvn_SmlCmd *cmd)
{
    mrvn_ListRemove(nullptr, &cmd->node);
    if (cmd->type < MRVN_SML_CMD_HEADER || cmd->type > MRVN_SML_CMD_FINAL)
        free(cmd);
    else
        mrvn_BldDestroyCmd(cmd);
}

void dropList(mrvn_ListNode *list)
{
    while (mrvn_SmlCmd *cmd = firstOf(list))
        dropCmd(cmd);
}

// What the server need not answer: a missing Status for it is no fault.
bool needsNoAnswer(uint32_t type)
{
    return type == MRVN_SML_CMD_STATUS || type == MRVN_SML_CMD_RESULTS || type == MRVN_SML_CMD_FINAL;
}

void freeNonce(uint8_t *nonce, int32_t length)
{
    if (nonce != nullptr && length > 0)
        memset(nonce, 0, static_cast<size_t>(length));
    free(nonce);
}

bool startsWith(const char *text, const char *prefix)
{
    return text != nullptr && strncasecmp(text, prefix, strlen(prefix)) == 0;
}

// A large object still being received when a command arrives that cannot
// continue it is given up; the server learns of it in the next message.
void abandonLargeObject(mrvn_SessionContext *session)
{
    mrvn_DropLargeObject(session);
    mrvn_SmlCmd *alert = mrvn_NewAlert(kAlertChunkMissing, nullptr);
    if (alert != nullptr)
        mrvn_ListAppend(&session->pending, &alert->node);
    else
        (void)mrvn_LogV(MRVN_LOG_CRITICAL, "No memory for the alert of an abandoned large object\n");
}

bool continuesLargeObject(uint32_t type)
{
    return type == MRVN_SML_CMD_HEADER || type == MRVN_SML_CMD_ALERT || type == MRVN_SML_CMD_STATUS ||
           type == MRVN_SML_CMD_ADD || type == MRVN_SML_CMD_REPLACE;
}

// What the header checks compare with: the engine's previous header, kept
// before the Statuses are walked, since the check of the header's own
// Status releases it.
struct PreviousHeader {
    bool present = false;
    uint64_t msgId = 0;
    uint32_t sessionId = 0;
    uint32_t verDtd = 0;
    uint32_t verProto = 0;
    char *source = nullptr;   // owned
    ~PreviousHeader() { free(source); }
};

bool keepPreviousHeader(mrvn_SessionContext *session, PreviousHeader &prev)
{
    const mrvn_SmlCmd *hdr = firstOf(&session->outgoing);
    if (hdr == nullptr || hdr->type != MRVN_SML_CMD_HEADER)
        return true;
    prev.present = true;
    prev.msgId = hdr->u.hdr.msgID;
    prev.sessionId = hdr->u.hdr.sessionID;
    prev.verDtd = hdr->u.hdr.verDTD;
    prev.verProto = hdr->u.hdr.verProto;
    if (hdr->u.hdr.source != nullptr && hdr->u.hdr.source->locURI != nullptr) {
        prev.source = copyText(hdr->u.hdr.source->locURI);
        if (prev.source == nullptr)
            return false;
    }
    return true;
}

bool hasLocation(const mrvn_SmlLocation *location)
{
    return location != nullptr && location->locURI != nullptr;
}

bool headerAcceptable(const mrvn_SmlSyncHdr &hdr, const PreviousHeader &prev)
{
    if (hdr.verDTD == 0 || hdr.verProto == 0 || hdr.sessionID == 0 || hdr.msgID == 0 ||
        hdr.msgID == MRVN_SML_ABSENT || !hasLocation(hdr.target) || !hasLocation(hdr.source))
        return false;
    if (!prev.present)
        return true;
    return hdr.sessionID == prev.sessionId && hdr.verDTD == prev.verDtd && hdr.verProto == prev.verProto &&
           prev.source != nullptr && strcasecmp(hdr.target->locURI, prev.source) == 0;
}

enum class AuthOutcome { kDone, kCheckFailed, kFailed };

// Counts a failed authentication; the second one in a session fails it.
AuthOutcome countFailure(mrvn_SessionContext *session)
{
    session->serverAuthFailures += 1;
    session->challengeFlag = 1;
    if (session->serverAuthFailures >= 2)
        return AuthOutcome::kFailed;
    return AuthOutcome::kDone;
}

AuthOutcome authenticateWithoutCred(mrvn_SessionContext *session)
{
    int32_t &result = session->serverAuthResult;
    if (result == kAcceptedWithoutCred)
        return AuthOutcome::kDone;
    if (result == kAuthenticated) {
        result = kAcceptedWithoutCred;
        session->challengeFlag = 0;
        return AuthOutcome::kDone;
    }
    result = kCredMissing;
    // A server that was already challenged and still sends nothing has
    // failed; without counting it here it would be asked again for ever.
    if (session->serverAuthFailures > 0 || session->challengeFlag != 0) {
        session->serverAuthFailures += 1;
        return AuthOutcome::kFailed;
    }
    session->challengeFlag = 1;
    return AuthOutcome::kDone;
}

AuthOutcome authenticateWithCred(mrvn_SessionContext *session, const mrvn_SmlCred *cred)
{
    if (cred->meta == nullptr || cred->meta->format != MRVN_FORMAT_B64 || cred->data == nullptr ||
        cred->data->content == nullptr || cred->data->length > INT32_MAX)
        return AuthOutcome::kCheckFailed;
    mrvn_ServerInfo &server = session->serverInfo;
    if (server.authType == MRVN_AUTH_TYPE_BASIC && cred->meta->type != nullptr &&
        strcmp(cred->meta->type, mrvn_AuthTypeName(MRVN_AUTH_TYPE_MD5)) == 0)
        server.authType = MRVN_AUTH_TYPE_MD5;
    const char *data = reinterpret_cast<const char *>(cred->data->content);
    const auto length = static_cast<int32_t>(cred->data->length);
    int32_t match = 0;
    int32_t rc;
    if (server.authType == MRVN_AUTH_TYPE_BASIC)
        rc = mrvn_AuthVerifyBasicCred(server.serverId, server.password, data, length, &match);
    else if (server.authType == MRVN_AUTH_TYPE_MD5)
        rc = mrvn_AuthVerifyMD5Cred(server.serverId, server.password, server.nonce, server.nonceLength, data,
                                    length, &match);
    else
        return AuthOutcome::kCheckFailed;
    if (rc != MRVN_OK)
        return AuthOutcome::kCheckFailed;
    const int32_t previous = session->serverAuthResult;
    if (match == 0) {
        session->serverAuthResult = kCredInvalid;
        return countFailure(session);
    }
    session->serverAuthResult = kAuthenticated;
    // A digest that repaired a failed authentication gets a fresh nonce.
    session->challengeFlag = server.authType == MRVN_AUTH_TYPE_MD5 &&
                             (previous == kCredMissing || previous == kCredInvalid) ? 1 : 0;
    return AuthOutcome::kDone;
}

// The transport checked the message's MAC and left its verdict in the
// authentication result; every answer carries a fresh nonce.
AuthOutcome authenticateByMac(mrvn_SessionContext *session)
{
    session->challengeFlag = 1;
    const int32_t result = session->serverAuthResult;
    if (result == kAuthenticated || result == kAcceptedWithoutCred) {
        session->serverAuthFailures = 0;
        return AuthOutcome::kDone;
    }
    if (session->serverAuthFailures > 0 && (result == kCredMissing || session->serverAuthFailures != 1)) {
        session->serverAuthFailures += 1;
        return AuthOutcome::kFailed;
    }
    session->serverAuthFailures += 1;
    return AuthOutcome::kDone;
}

AuthOutcome authenticateServer(mrvn_SessionContext *session, const mrvn_SmlSyncHdr &hdr)
{
    if (session->serverInfo.authType == MRVN_AUTH_TYPE_HMAC)
        return authenticateByMac(session);
    if (hdr.cred == nullptr)
        return authenticateWithoutCred(session);
    return authenticateWithCred(session, hdr.cred);
}

// A RespURI becomes the address of the session's further requests, but
// only from a server that proved who it is, and never from https to
// plain http.
void applyRespUri(mrvn_SessionContext *session, const char *respUri)
{
    if (respUri == nullptr || respUri[0] == '\0')
        return;
    if (session->serverUri != nullptr && strcasecmp(respUri, session->serverUri) == 0)
        return;
    if (session->serverAuthResult != kAuthenticated && session->serverAuthResult != kAcceptedWithoutCred) {
        (void)mrvn_LogV(MRVN_LOG_WARNING, "RespURI of a server not authenticated ignored\n");
        return;
    }
    if (startsWith(session->serverUri, "https://") && !startsWith(respUri, "https://")) {
        (void)mrvn_LogV(MRVN_LOG_WARNING, "RespURI leaving https refused\n");
        return;
    }
    char *uri = copyText(respUri);
    if (uri == nullptr) {
        (void)mrvn_LogV(MRVN_LOG_CRITICAL, "No memory for the RespURI\n");
        return;
    }
    free(session->serverUri);
    session->serverUri = uri;
    session->reconnectFlag = 1;
}

// Hands every received Status to status_processor and releases it.  After
// a failure the rest are released unread: no Status may reach dispatch,
// where it would be matched against the new message.
bool walkStatuses(mrvn_SessionContext *session)
{
    bool ok = true;
    mrvn_ListNode *at = session->received.next;
    while (at != &session->received) {
        mrvn_ListNode *next = at->next;
        mrvn_SmlCmd *cmd = MRVN_SML_CMD_OF(at);
        if (cmd->type == MRVN_SML_CMD_STATUS) {
            if (ok && status_processor(session, cmd, nullptr) != MRVN_OK)
                ok = false;
            dropCmd(cmd);
        }
        at = next;
    }
    return ok;
}

// Every command of the previous message still waiting for its Status.
void checkUnanswered(mrvn_SessionContext *session)
{
    for (mrvn_ListNode *at = session->outgoing.next; at != &session->outgoing; at = at->next) {
        const mrvn_SmlCmd *cmd = MRVN_SML_CMD_OF(at);
        if (needsNoAnswer(cmd->type))
            continue;
        (void)mrvn_LogV(MRVN_LOG_WARNING, "Server did not respond to command %s.\n", mrvn_CommandName(cmd->type));
        requestAbort(session);
    }
}

[[nodiscard]] int32_t commandPreProcessor(mrvn_SessionContext *session)
{
    mrvn_SmlCmd *hdrCmd = firstOf(&session->received);
    PreviousHeader prev;
    if (!keepPreviousHeader(session, prev))
        return MRVN_ERR_NO_MEMORY;
    session->sentMsgId = prev.present ? prev.msgId : session->ownMsgId;
    bool authFailed = false;
    bool ok = walkStatuses(session);
    if (ok)
        ok = headerAcceptable(hdrCmd->u.hdr, prev);
    if (ok) {
        session->serverMsgId = hdrCmd->u.hdr.msgID;
        AuthOutcome outcome = authenticateServer(session, hdrCmd->u.hdr);
        if (outcome == AuthOutcome::kCheckFailed) {
            ok = false;
        } else if (outcome == AuthOutcome::kFailed) {
            (void)mrvn_LogV(MRVN_LOG_CRITICAL, "Server authentification failed.");
            // The session ends as failed authentication; the server's
            // standing stays what it is, so the gate keeps refusing.
            session->sessionResult = MRVN_ERR_AUTHENTICATION;
            session->challengeFlag = 0;
            authFailed = true;
            requestAbort(session);
        } else {
            applyRespUri(session, hdrCmd->u.hdr.respURI);
        }
    }
    if (!ok) {
        (void)mrvn_LogV(MRVN_LOG_CRITICAL, "Server status command processing failed.");
        requestAbort(session);
        // The header still gets its Status; its MsgID is what it answers.
        if (hdrCmd->u.hdr.msgID != 0 && hdrCmd->u.hdr.msgID != MRVN_SML_ABSENT)
            session->serverMsgId = hdrCmd->u.hdr.msgID;
    } else if (!authFailed) {
        checkUnanswered(session);
    }

    dropList(&session->outgoing);
    session->ownMsgId += 1;
    mrvn_SmlCmd *header = nullptr;
    if (mrvn_ComposeSyncHdr(session, &header) != MRVN_OK || header == nullptr)
        return MRVN_ERR_NO_MEMORY;
    mrvn_ListAppend(&session->outgoing, &header->node);
    return MRVN_OK;
}

// Everything in the outgoing list is the header or a Status.
bool onlyHeaderAndStatuses(mrvn_ListNode *outgoing)
{
    for (mrvn_ListNode *at = outgoing->next; at != outgoing; at = at->next) {
        uint32_t type = MRVN_SML_CMD_OF(at)->type;
        if (type != MRVN_SML_CMD_HEADER && type != MRVN_SML_CMD_STATUS)
            return false;
    }
    return true;
}

// The reply is the header and the Status for the server's header alone.
bool onlyHeaderStatus(mrvn_ListNode *outgoing)
{
    if (mrvn_ListLength(outgoing) != 2)
        return false;
    const mrvn_SmlCmd *first = MRVN_SML_CMD_OF(outgoing->next);
    const mrvn_SmlCmd *second = MRVN_SML_CMD_OF(outgoing->next->next);
    // Only a server that is authenticated (or accepted without credentials)
    // ends the session so: a challenge for its credentials must reach it,
    // or the session would end as a success with the server unknown.
    return first->type == MRVN_SML_CMD_HEADER && second->type == MRVN_SML_CMD_STATUS &&
           second->u.status.cmd == MRVN_SML_CMD_HEADER &&
           (second->u.status.data == MRVN_STATUS_OK || second->u.status.data == MRVN_STATUS_AUTHENTICATED);
}

[[nodiscard]] int32_t appendAlert(mrvn_SessionContext *session, uint32_t code)
{
    mrvn_SmlCmd *alert = mrvn_NewAlert(code, nullptr);
    if (alert == nullptr)
        return MRVN_ERR_NO_MEMORY;
    mrvn_ListAppend(&session->outgoing, &alert->node);
    return MRVN_OK;
}

[[nodiscard]] int32_t appendFinal(mrvn_SessionContext *session)
{
    auto *final = static_cast<mrvn_SmlCmd *>(calloc(1, sizeof(mrvn_SmlCmd)));
    if (final == nullptr)
        return MRVN_ERR_NO_MEMORY;
    final->type = MRVN_SML_CMD_FINAL;
    mrvn_ListNodeInit(&final->node);
    mrvn_ListAppend(&session->outgoing, &final->node);
    return MRVN_OK;
}

// Runs the received commands in order.  MRVN_PENDING leaves the command
// that suspended first in the received list; MRVN_SESSION_ABORTED is the
// server's abort; anything else is MRVN_OK (errors became an abort request).
[[nodiscard]] int32_t dispatch(mrvn_SessionContext *session)
{
    int32_t aborted = MRVN_OK;
    while (mrvn_SmlCmd *cmd = firstOf(&session->received)) {
        if (session->abortState == 2)
            break;
        mrvn_CmdProcessorFn processor = mrvn_CmdProcessorOf(session, cmd->type);
        if (processor == nullptr) {
            bool known = cmd->type >= MRVN_SML_CMD_HEADER && cmd->type <= MRVN_SML_CMD_FINAL;
            (void)mrvn_LogV(MRVN_LOG_CRITICAL, "No command processor for received <%s> cmd (CmdID: %ld)\n",
                            known ? mrvn_CommandName(cmd->type) : "Unknown", -1L);
            requestAbort(session);
            break;
        }
        (void)mrvn_LogV(MRVN_LOG_DETAIL, "process %s cmd\n", mrvn_CommandName(cmd->type));
        if (session->loInProgress != 0 && !continuesLargeObject(cmd->type))
            abandonLargeObject(session);
        int32_t rc = processor(session, cmd, nullptr);
        if (rc == MRVN_PENDING)
            return MRVN_PENDING;
        // The header has no CmdID; every other layout begins with it.
        const long cmdId = cmd->type == MRVN_SML_CMD_HEADER || cmd->type == MRVN_SML_CMD_FINAL
                               ? -1L
                               : static_cast<long>(cmd->u.generic.cmdID);
        const char *name = mrvn_CommandName(cmd->type);
        if (rc != MRVN_OK) {
            if (rc == MRVN_SESSION_ABORTED) {
                (void)mrvn_LogV(MRVN_LOG_WARNING, "Processing received <%s> cmd (CmdID: %ld)\n", name, cmdId);
                aborted = rc;
            } else {
                (void)mrvn_LogV(MRVN_LOG_WARNING, "Error occured when processing received <%s> cmd (CmdID: %ld)\n",
                                name, cmdId);
            }
            dropCmd(cmd);
            requestAbort(session);
            break;
        }
        dropCmd(cmd);
    }
    dropList(&session->received);
    return aborted;
}

// Steps after dispatch: what the reply carries besides the answers, and
// how it ends.
[[nodiscard]] int32_t finishReply(mrvn_SessionContext *session)
{
    if (session->abortState != 2) {
        mrvn_ListConcatenate(&session->outgoing, &session->resend);
        mrvn_ListConcatenate(&session->outgoing, &session->pending);
        if (session->clientAuthState == 3)
            session->clientAuthFailures += 1;
    }
    if (session->clientAuthFailures > session->clientAuthMaxFailures) {
        (void)mrvn_LogV(MRVN_LOG_CRITICAL, "Authentication Failed\n");
        if (session->abortState == 0) {
            session->sessionResult = MRVN_ERR_AUTHENTICATION;
            session->abortState = 1;
        }
    }
    if (session->abortState == 1) {
        session->abortState = 2;
        if (appendAlert(session, kAlertSessionAbort) != MRVN_OK)
            return MRVN_ERR_NO_MEMORY;
    }
    if (session->finalReceived != 0) {
        if ((session->clientAuthState == 0 || session->clientAuthState == 1) && onlyHeaderStatus(&session->outgoing)) {
            session->finalReceived = 0;
            return MRVN_SESSION_COMPLETE;
        }
    } else if (session->abortState != 2) {
        // The server's package goes on: the reply carries no Final, and one
        // that says nothing asks for the next message.
        if (onlyHeaderAndStatuses(&session->outgoing) && appendAlert(session, kAlertNextMessage) != MRVN_OK)
            return MRVN_ERR_NO_MEMORY;
        mrvn_BldSetListCmdIDs(&session->outgoing);
        return MRVN_OK;
    }
    if (appendFinal(session) != MRVN_OK)
        return MRVN_ERR_NO_MEMORY;
    mrvn_BldSetListCmdIDs(&session->outgoing);
    return session->abortState == 2 ? MRVN_SESSION_ABORT_SENT : MRVN_OK;
}

bool resumable(const mrvn_SmlCmd *first, const mrvn_SessionContext *session)
{
    return session->uiAlert != nullptr &&
           (first->type == MRVN_SML_CMD_ALERT || first->type == MRVN_SML_CMD_ATOMIC ||
            first->type == MRVN_SML_CMD_SEQUENCE);
}

bool listUsable(const mrvn_ListNode *list)
{
    return list->next != nullptr && mrvn_ListValid(list);
}

// The Chal of the Status for the server's header.  For a digest a new
// nonce is made; the server must use it in its next credential.
[[nodiscard]] mrvn_SmlChal *newChallenge(mrvn_SessionContext *session)
{
    mrvn_ServerInfo &server = session->serverInfo;
    if (server.authType != MRVN_AUTH_TYPE_BASIC && server.authType != MRVN_AUTH_TYPE_HMAC)
        server.authType = MRVN_AUTH_TYPE_MD5;
    char *nextNonce = nullptr;
    uint8_t *raw = nullptr;
    int32_t rawLength = 0;
    if (server.authType != MRVN_AUTH_TYPE_BASIC) {
        char *nonce = mrvn_AuthGenerateNonce();
        if (nonce == nullptr)
            return nullptr;
        rawLength = static_cast<int32_t>(strlen(nonce));
        raw = reinterpret_cast<uint8_t *>(nonce);
        int32_t encodedLength = mrvn_GetB64EncodeLen(rawLength);
        nextNonce = static_cast<char *>(malloc(static_cast<size_t>(encodedLength) + 1));
        if (nextNonce == nullptr) {
            freeNonce(raw, rawLength);
            return nullptr;
        }
        nextNonce[mrvn_B64Encode(raw, rawLength, nextNonce)] = '\0';
    }
    char *type = copyText(mrvn_AuthTypeName(server.authType));
    auto *meta = static_cast<mrvn_SmlMeta *>(calloc(1, sizeof(mrvn_SmlMeta)));
    auto *chal = static_cast<mrvn_SmlChal *>(calloc(1, sizeof(mrvn_SmlChal)));
    if (type == nullptr || meta == nullptr || chal == nullptr) {
        free(type);
        free(meta);
        free(chal);
        free(nextNonce);
        freeNonce(raw, rawLength);
        return nullptr;
    }
    mrvn_BldBuildMeta(meta, MRVN_FORMAT_B64, type, 0, 0, nextNonce, 0, 0, nullptr);
    mrvn_BldBuildChal(chal, meta);
    if (raw != nullptr) {
        freeNonce(server.nonce, server.nonceLength);
        server.nonce = raw;
        server.nonceLength = rawLength;
    }
    return chal;
}

[[nodiscard]] int32_t moveToResend(mrvn_SessionContext *session, mrvn_SmlCmd *sent, bool failureAnswer)
{
    mrvn_ListRemove(nullptr, &sent->node);
    if (failureAnswer)
        sent->resent = 1;
    mrvn_ListAppend(&session->resend, &sent->node);
    return MRVN_OK;
}

uint64_t codeOf(const mrvn_SmlCmd *status)
{
    return status->u.status.data;
}

// Results and Replace answered 500 are resent once; the second 500 is
// the server's last word on them.
[[nodiscard]] int32_t retryOnce(mrvn_SessionContext *session, mrvn_SmlCmd *sent)
{
    if (sent->resent != 0) {
        (void)mrvn_LogV(MRVN_LOG_WARNING, "<%s> failed again on the server; not sent again\n",
                        mrvn_CommandName(sent->type));
        dropCmd(sent);
        return MRVN_OK;
    }
    return moveToResend(session, sent, true);
}

} // namespace

extern "C" {

DME_API int32_t mrvn_ProcessCommands(mrvn_SessionContext *session)
{
    if (session == nullptr || session->serverId == nullptr || !listUsable(&session->received) ||
        !listUsable(&session->outgoing) || !listUsable(&session->pending) || !listUsable(&session->resend))
        return MRVN_ERR_INVALID_PARAM;
    mrvn_SmlCmd *first = firstOf(&session->received);
    if (first == nullptr) {
        (void)mrvn_LogV(MRVN_LOG_CRITICAL, "mrvn_CmdProcProcessCommands: The received cmd list is empty\n");
        return MRVN_ERR_INVALID_PARAM;
    }
    if (first->type == MRVN_SML_CMD_HEADER) {
        session->receivedMessages += 1;
        session->finalReceived = 0;
        int32_t rc = commandPreProcessor(session);
        if (rc != MRVN_OK) {
            dropList(&session->received);
            return rc;
        }
        if (firstOf(&session->received) == nullptr)
            return MRVN_ERR_FAILED;
    } else if (!resumable(first, session)) {
        (void)mrvn_LogV(MRVN_LOG_CRITICAL,
                        "mrvn_CmdProcProcessCommands: \t\t\tSyncHdr is not first in the received commmand list\n");
        dropList(&session->received);
        return MRVN_ERR_FAILED;
    }

    int32_t rc = dispatch(session);
    if (rc == MRVN_PENDING || rc == MRVN_SESSION_ABORTED)
        return rc;
    return finishReply(session);
}

DME_API int32_t synchdr_processor(mrvn_SessionContext *session, mrvn_SmlCmd *cmd, int32_t *status)
{
    if (session == nullptr || cmd == nullptr || cmd->type != MRVN_SML_CMD_HEADER)
        return MRVN_ERR_INVALID_PARAM;
    const mrvn_SmlSyncHdr &hdr = cmd->u.hdr;
    const int32_t result = session->serverAuthResult;
    if (hdr.meta != nullptr && (result == kAuthenticated || result == kAcceptedWithoutCred)) {
        if (hdr.meta->maxMsgSize != 0)
            session->serverMaxMsgSize = hdr.meta->maxMsgSize;
        if (hdr.meta->maxObjSize != 0)
            session->serverMaxObjSize = hdr.meta->maxObjSize;
    }
    uint64_t code;
    switch (result) {
    case kAuthenticated: code = kAuthAccepted; break;
    case kAcceptedWithoutCred: code = MRVN_STATUS_OK; break;
    case kCredMissing: code = MRVN_STATUS_MISSING_CREDENTIALS; break;
    default: code = MRVN_STATUS_UNAUTHORIZED; break;
    }
    mrvn_SmlChal *chal = nullptr;
    if (session->challengeFlag != 0) {
        chal = newChallenge(session);
        if (chal == nullptr) {
            (void)mrvn_LogV(MRVN_LOG_CRITICAL, "No challenge could be built for the server\n");
            requestAbort(session);
            return MRVN_ERR_FAILED;
        }
    }
    mrvn_SmlCmd answer{};
    mrvn_BldBuildCmdStatus(&answer, 0, hdr.msgID, 0, MRVN_SML_CMD_HEADER, nullptr, nullptr, chal, code, nullptr);
    if (mrvn_BldBuildPkgStatus(&session->outgoing, &answer) != MRVN_OK) {
        mrvn_BldDestroyChal(chal);
        return MRVN_ERR_NO_MEMORY;
    }
    if (status != nullptr)
        *status = static_cast<int32_t>(code);
    return MRVN_OK;
}

DME_API int32_t status_processor(mrvn_SessionContext *session, mrvn_SmlCmd *cmd, int32_t *status)
{
    (void)status;
    if (session == nullptr || cmd == nullptr || cmd->type != MRVN_SML_CMD_STATUS)
        return MRVN_ERR_INVALID_PARAM;
    const mrvn_SmlStatus &st = cmd->u.status;
    // A Status that answers nothing the engine sent in its last message is
    // left aside: the server cannot make the engine release or resend
    // anything with it.  What stays unanswered is caught afterwards.
    if (st.msgRef != session->sentMsgId) {
        (void)mrvn_LogV(MRVN_LOG_WARNING, "Status for message %llu, not the last one sent, ignored\n",
                        static_cast<unsigned long long>(st.msgRef));
        return MRVN_OK;
    }
    mrvn_SmlCmd *sent = st.cmdRef != MRVN_SML_ABSENT ? mrvn_BldSearchCmd(&session->outgoing, st.cmdRef) : nullptr;
    if (sent == nullptr || (st.cmd != 0 && st.cmd != sent->type)) {
        (void)mrvn_LogV(MRVN_LOG_WARNING, "Status for command %llu, which was not sent, ignored\n",
                        static_cast<unsigned long long>(st.cmdRef));
        return MRVN_OK;
    }
    mrvn_CmdCheckReplyFn check = mrvn_CmdCheckReplyOf(session, sent->type);
    if (check == nullptr) {
        dropCmd(sent);
        return MRVN_ERR_FAILED;
    }
    (void)mrvn_LogV(MRVN_LOG_DETAIL, "check reply for <%s> cmd\n", mrvn_CommandName(sent->type));
    return check(session, sent, cmd) != MRVN_OK ? MRVN_ERR_FAILED : MRVN_OK;
}

DME_API int32_t final_processor(mrvn_SessionContext *session, mrvn_SmlCmd *cmd, int32_t *status)
{
    (void)status;
    if (session == nullptr || cmd == nullptr || cmd->type != MRVN_SML_CMD_FINAL)
        return MRVN_ERR_INVALID_PARAM;
    session->finalReceived = 1;
    return MRVN_OK;
}

DME_API int32_t synchdr_check_reply(mrvn_SessionContext *session, mrvn_SmlCmd *sent, mrvn_SmlCmd *status)
{
    if (session == nullptr || sent == nullptr || status == nullptr || status->type != MRVN_SML_CMD_STATUS)
        return MRVN_ERR_INVALID_PARAM;
    int32_t rc = MRVN_OK;
    const uint64_t code = codeOf(status);
    int32_t &state = session->clientAuthState;
    switch (code) {
    case MRVN_STATUS_OK: state = 1; break;
    case kAuthAccepted:
        state = 0;
        session->credentialsNeeded = 0;
        break;
    case MRVN_STATUS_UNAUTHORIZED: state = 3; break;
    case MRVN_STATUS_MISSING_CREDENTIALS: state = state == 2 || state == 3 ? 3 : 2; break;
    case MRVN_STATUS_NOT_FOUND:
        (void)mrvn_LogV(MRVN_LOG_INFO, "Device not registered with server.");
        session->registrationStatus = 2;
        rc = MRVN_ERR_FAILED;
        break;
    default: rc = MRVN_ERR_FAILED; break;
    }
    const mrvn_SmlChal *chal = status->u.status.chal;
    if (chal != nullptr) {
        if (code != kAuthAccepted)
            session->credentialsNeeded = 1;
        const mrvn_SmlMeta *meta = chal->meta;
        mrvn_ClientInfo &client = session->clientInfo;
        if (meta == nullptr) {
            rc = MRVN_ERR_FAILED;
        } else {
            int32_t type = mrvn_AuthTypeFromName(meta->type);
            if (type == MRVN_AUTH_TYPE_MD5) {
                if (client.authType == MRVN_AUTH_TYPE_BASIC)
                    client.authType = MRVN_AUTH_TYPE_MD5;
            } else if (type == MRVN_AUTH_TYPE_HMAC) {
                client.authType = MRVN_AUTH_TYPE_HMAC;
            } else if (type != MRVN_AUTH_TYPE_BASIC && meta->type != nullptr) {
                rc = MRVN_ERR_FAILED;
            }
            if (meta->nextNonce != nullptr) {
                if (meta->format != MRVN_FORMAT_B64) {
                    rc = MRVN_ERR_FAILED;
                } else {
                    const auto textLength = static_cast<int32_t>(strnlen(meta->nextNonce, INT32_MAX));
                    int32_t capacity = mrvn_GetB64DecodeLen(meta->nextNonce, textLength);
                    auto *nonce = static_cast<uint8_t *>(malloc(static_cast<size_t>(capacity) + 1));
                    if (nonce == nullptr) {
                        rc = MRVN_ERR_NO_MEMORY;
                    } else {
                        int32_t length = mrvn_B64Decode(meta->nextNonce, textLength, nonce);
                        freeNonce(client.nonce, client.nonceLength);
                        client.nonce = nonce;
                        client.nonceLength = length;
                    }
                }
            }
        }
    }
    dropCmd(sent);
    return rc;
}

namespace {

// The server's answer to one of the session's alerts, recorded for the
// host: in the caller's status array (which may complete the caller's
// wait for the statuses) and, with events on, as event 103.
void recordAlertStatus(mrvn_SessionContext *session, const mrvn_SmlCmd *sent, const mrvn_SmlCmd *status)
{
    (void)mrvn_PopulateReturnStatus(session, status);
    mrvn_ProcessAlertStatusRequest(session, MRVN_OK, 0);
    if (session->eventFlag == 0)
        return;
    mrvn_GenericAlert alert{};
    if (mrvn_SetAlert(&alert, static_cast<uint32_t>(sent->u.alert.data), sent->u.alert.correlator) != MRVN_OK)
        return;
    mrvn_AlertStatusEvent event{session->serverId, &alert, static_cast<int32_t>(codeOf(status))};
    mrvn_sendSessionEvent(session, MRVN_EVENT_ALERT_STATUS, &event);
    mrvn_FreeGenericAlert(&alert);
}

} // namespace

DME_API int32_t alert_check_reply(mrvn_SessionContext *session, mrvn_SmlCmd *sent, mrvn_SmlCmd *status)
{
    if (session == nullptr || sent == nullptr || status == nullptr || status->type != MRVN_SML_CMD_STATUS)
        return MRVN_ERR_INVALID_PARAM;
    // The host learns the server's answer to its alerts where it asked for
    // it; a session without a status array records nothing, which is fine.
    switch (codeOf(status)) {
    case MRVN_STATUS_OK:
    case MRVN_STATUS_ACCEPTED:
    case MRVN_STATUS_COMMAND_NOT_ALLOWED:
    case MRVN_STATUS_OPTIONAL_FEATURE_NOT_SUPPORTED:
        recordAlertStatus(session, sent, status);
        dropCmd(sent);
        return MRVN_OK;
    case kChunkAccepted:
        dropCmd(sent);
        return MRVN_OK;
    case MRVN_STATUS_UNAUTHORIZED:
    case MRVN_STATUS_MISSING_CREDENTIALS:
        return moveToResend(session, sent, false);
    case kRetryLater:
        if (sent->resent == 0)
            return moveToResend(session, sent, true);
        recordAlertStatus(session, sent, status);
        (void)mrvn_LogV(MRVN_LOG_WARNING, "<Alert> failed again on the server; not sent again\n");
        dropCmd(sent);
        return MRVN_OK;
    default:
        // Kept, so that it shows as unanswered and the session aborts.
        recordAlertStatus(session, sent, status);
        return MRVN_OK;
    }
}

DME_API int32_t results_check_reply(mrvn_SessionContext *session, mrvn_SmlCmd *sent, mrvn_SmlCmd *status)
{
    if (session == nullptr || sent == nullptr || status == nullptr || status->type != MRVN_SML_CMD_STATUS)
        return MRVN_ERR_INVALID_PARAM;
    switch (codeOf(status)) {
    case MRVN_STATUS_OK: dropCmd(sent); return MRVN_OK;
    case kChunkAccepted: dropCmd(sent); return MRVN_ERR_FAILED;
    case MRVN_STATUS_UNAUTHORIZED:
    case MRVN_STATUS_MISSING_CREDENTIALS: return moveToResend(session, sent, false);
    case MRVN_STATUS_COMMAND_FAILED: return retryOnce(session, sent);
    default: return MRVN_ERR_FAILED;
    }
}

DME_API int32_t replace_check_reply(mrvn_SessionContext *session, mrvn_SmlCmd *sent, mrvn_SmlCmd *status)
{
    if (session == nullptr || sent == nullptr || status == nullptr || status->type != MRVN_SML_CMD_STATUS)
        return MRVN_ERR_INVALID_PARAM;
    switch (codeOf(status)) {
    case MRVN_STATUS_OK:
    case kChunkAccepted:
    case MRVN_STATUS_FORBIDDEN: dropCmd(sent); return MRVN_OK;
    case MRVN_STATUS_UNAUTHORIZED:
    case MRVN_STATUS_MISSING_CREDENTIALS: return moveToResend(session, sent, false);
    case MRVN_STATUS_COMMAND_FAILED: return retryOnce(session, sent);
    default: return MRVN_ERR_FAILED;
    }
}

} // extern "C"
