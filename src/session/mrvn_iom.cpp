// The session transport: one SyncML message per HTTP exchange through the
// host's HTTP requests, with the OMA DM request headers, HMAC signing of
// every request of an HMAC client, the response checks, the bounded read
// loop and the check of the server's HMAC over the exact body bytes.
//
// Everything here runs on the session's own thread, except
// iomStatusCallback, which the host calls on a thread of its own: it only
// records the status under the session registry's lock, and the session's
// thread picks it up in mrvn_IOMComplete under the same lock.  So a
// completion never touches the buffers, and a completion for a session that
// has ended finds nothing.
#include "dme/engine/mrvn_iom.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "dme/mrvn_log.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_auth.h"
#include "dme/engine/mrvn_base64.h"
#include "dme/engine/mrvn_hal_http.h"
#include "dme/engine/mrvn_session.h"
#include "dme/engine/mrvn_sml_codepage.h"
#include "session/mrvn_session_context.h"
#include "util/mrvn_text.h"

using dme::util::MallocPtr;

namespace {

constexpr int32_t kHttpVersion11 = 2;
constexpr int32_t kHttpOk = 200;

// What a completion finishes (the session's pendingOperation).
enum Pending : int32_t { kNone = 0, kSend = 1, kReceive = 2, kTerminate = 3 };

// Returns MRVN_PENDING and remembers what is waiting for its completion.
int32_t suspend(mrvn_SessionContext *session, Pending operation)
{
    session->pendingOperation = operation;
    session->lastTransportResult = MRVN_PENDING;
    return MRVN_PENDING;
}

// ---- completions ----------------------------------------------------------------

struct Completion {
    int32_t status = MRVN_OK;
    int32_t arrived = 0;
    mrvn_SessionCallback owner{};
};

// Registry lock held: record only.
void recordCompletion(mrvn_SessionContext *session, void *argument)
{
    auto *completion = static_cast<Completion *>(argument);
    session->completionStatus = completion->status;
    session->completionArrived = 1;
    completion->owner = session->callback;
}

void takeCompletion(mrvn_SessionContext *session, void *argument)
{
    auto *completion = static_cast<Completion *>(argument);
    completion->arrived = session->completionArrived;
    completion->status = session->completionStatus;
    session->completionArrived = 0;
}

// Before a request that may go pending: a completion of an earlier
// operation must not be taken for this one.  The host may complete the new
// request before it even returns, so this runs before the request is made.
void forgetCompletion(mrvn_SessionContext *session)
{
    Completion ignored;
    (void)mrvn_SessionWithHandle(session->handle, takeCompletion, &ignored);
}

// ---- shared checks --------------------------------------------------------------

[[nodiscard]] int32_t checkSession(const mrvn_SessionContext *session)
{
    if (session == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    if (session->transportType != MRVN_IOM_TRANSPORT_HTTP)
        return MRVN_IOM_UNSUPPORTED_TRANSPORT;
    return MRVN_OK;
}

int32_t finish(mrvn_SessionContext *session, int32_t rc)
{
    session->pendingOperation = kNone;
    session->lastTransportResult = rc;
    return rc;
}

void releaseReceiveBuffer(mrvn_SessionContext *session)
{
    free(session->recvBuffer);
    session->recvBuffer = nullptr;
    session->recvLength = 0;
    session->recvCapacity = 0;
}

// Step after a completed send: the HTTP status and the content type of the
// response, which becomes the type the body is read as.
[[nodiscard]] int32_t checkResponse(mrvn_SessionContext *session)
{
    int32_t code = mrvn_HALHttpGetResponseStatusCode(session->httpHandle);
    if (code != kHttpOk) {
        mrvn_LogV(MRVN_LOG_WARNING, "mrvn_IOMSend: HTTP status %d", code);
        return MRVN_IOM_HTTP_STATUS;
    }
    MallocPtr<char> type(mrvn_HALHttpGetResponseHeaderValue(session->httpHandle, "Content-Type"));
    int32_t id = MRVN_MIME_TEXT_PLAIN;
    if (!type || mrvn_GetMimeTypeIDByString(type.get(), &id) != MRVN_OK ||
        (id != MRVN_MIME_DM_XML && id != MRVN_MIME_DM_WBXML)) {
        mrvn_LogV(MRVN_LOG_WARNING, "mrvn_IOMSend: response Content-Type %s is not SyncML DM",
                  dme::util::logText(type.get()));
        return MRVN_IOM_CONTENT_TYPE;
    }
    session->acceptType = static_cast<uint32_t>(id);
    return MRVN_OK;
}

// ---- the HMAC of a request --------------------------------------------------------

// The "x-syncml-hmac" header of a request: the Base64 HMAC-MD5 of the body
// under the client's name, secret and nonce.
[[nodiscard]] int32_t signRequest(mrvn_SessionContext *session)
{
    const mrvn_ClientInfo &client = session->clientInfo;
    uint8_t *digest = nullptr;
    if (mrvn_AuthBuildHMACMD5(client.userName, client.password, client.nonce, client.nonceLength,
                              session->sendBuffer, static_cast<int32_t>(session->sendLength),
                              &digest) != MRVN_OK ||
        digest == nullptr)
        return MRVN_ERR_FAILED;
    char mac[32] = {0};   // 24 characters for 16 bytes
    int32_t macLength = mrvn_B64Encode(digest, MRVN_MD5_DIGEST_SIZE, mac);
    free(digest);
    if (macLength <= 0)
        return MRVN_ERR_FAILED;
    static const char kFormat[] = "algorithm=MD5, username=\"%s\", mac=%s";
    int length = snprintf(nullptr, 0, kFormat, client.userName, mac);
    if (length < 0)
        return MRVN_ERR_FAILED;
    MallocPtr<char> value(static_cast<char *>(malloc(static_cast<size_t>(length) + 1)));
    if (!value)
        return MRVN_ERR_NO_MEMORY;
    if (snprintf(value.get(), static_cast<size_t>(length) + 1, kFormat, client.userName, mac) != length)
        return MRVN_ERR_FAILED;
    return mrvn_HALHttpSetRequestHeader(session->httpHandle, "x-syncml-hmac", value.get());
}

// ---- the server's HMAC header -------------------------------------------------------

bool isBlank(char c)
{
    return static_cast<unsigned char>(c) <= ' ';
}

// One "name=value" pair of the header, as views into the header text.
struct Field {
    const char *name = nullptr;
    size_t nameLength = 0;
    const char *value = nullptr;
    size_t valueLength = 0;
};

void trim(const char *&text, size_t &length)
{
    while (length > 0 && isBlank(*text)) {
        ++text;
        --length;
    }
    while (length > 0 && isBlank(text[length - 1]))
        --length;
}

bool nameIs(const Field &field, const char *name)
{
    return field.nameLength == strlen(name) && strncasecmp(field.name, name, field.nameLength) == 0;
}

// The fields the check uses; every other name is passed over.
struct HmacHeader {
    Field algorithm, username, mac;
    bool hasAlgorithm = false, hasUsername = false, hasMac = false;
};

// One "name=value" field (blanks around name and value, the value in
// optional double quotes) into its slot.  False for a field without "=",
// an empty name or value, a value with only its opening quote, or a field
// named twice, since two user names or macs could mean different things to
// different readers.  Names the check does not use are passed over.
bool parseField(const char *text, size_t length, HmacHeader *out)
{
    const char *equals = static_cast<const char *>(memchr(text, '=', length));
    if (equals == nullptr)
        return false;
    Field field;
    field.name = text;
    field.nameLength = static_cast<size_t>(equals - text);
    trim(field.name, field.nameLength);
    field.value = equals + 1;
    field.valueLength = static_cast<size_t>(text + length - field.value);
    trim(field.value, field.valueLength);
    if (field.valueLength >= 1 && field.value[0] == '"') {
        if (field.valueLength < 2 || field.value[field.valueLength - 1] != '"')
            return false;
        ++field.value;
        field.valueLength -= 2;
    }
    if (field.nameLength == 0 || field.valueLength == 0)
        return false;
    const struct {
        const char *name;
        Field *slot;
        bool *seen;
    } known[] = {{"algorithm", &out->algorithm, &out->hasAlgorithm},
                 {"username", &out->username, &out->hasUsername},
                 {"mac", &out->mac, &out->hasMac}};
    for (const auto &k : known) {
        if (nameIs(field, k.name)) {
            if (*k.seen)
                return false;
            *k.slot = field;
            *k.seen = true;
        }
    }
    return true;
}

// Parses the header as comma-separated fields in any order; a comma inside
// a quoted value belongs to the value, and empty fields are passed over.
// False for a malformed header (an unclosed quote, a malformed field).
bool parseHmacHeader(const char *text, HmacHeader *out)
{
    const char *p = text;
    for (;;) {
        const char *field = p;
        bool quoted = false;
        while (*p != '\0' && (quoted || *p != ',')) {
            if (*p == '"')
                quoted = !quoted;
            ++p;
        }
        if (quoted)
            return false;
        size_t length = static_cast<size_t>(p - field);
        trim(field, length);
        if (length > 0 && !parseField(field, length, out))
            return false;
        if (*p == '\0')
            return true;
        ++p;   // the comma
    }
}

// The verdict on the server's HMAC of the received body: one of
// MRVN_IOM_SERVER_AUTH_*, or MRVN_ERR_NO_MEMORY.
[[nodiscard]] int32_t verifyServerHmac(mrvn_SessionContext *session, const char *header)
{
    HmacHeader fields;
    if (!parseHmacHeader(header, &fields))
        return MRVN_IOM_SERVER_AUTH_MISSING;
    // Without an algorithm the header means MD5, the only one there is.
    if (fields.hasAlgorithm && !(fields.algorithm.valueLength == 3 &&
                                 strncasecmp(fields.algorithm.value, "MD5", 3) == 0)) {
        mrvn_LogV(MRVN_LOG_WARNING, "Unsupported HMAC algorithm.");
        return MRVN_IOM_SERVER_AUTH_FAILED;
    }
    if (!fields.hasUsername)
        return MRVN_IOM_SERVER_AUTH_MISSING;
    const mrvn_ServerInfo &server = session->serverInfo;
    // The whole name must match: a server "dm" must not pass as "dm.evil".
    if (server.serverId == nullptr || strlen(server.serverId) != fields.username.valueLength ||
        strncasecmp(server.serverId, fields.username.value, fields.username.valueLength) != 0) {
        mrvn_LogV(MRVN_LOG_WARNING, "Invalid Server ID in HMAC header.");
        return MRVN_IOM_SERVER_AUTH_FAILED;
    }
    if (!fields.hasMac)
        return MRVN_IOM_SERVER_AUTH_MISSING;
    if (session->recvLength > static_cast<uint64_t>(INT32_MAX))
        return MRVN_IOM_SERVER_AUTH_FAILED;
    MallocPtr<char> mac(dme::util::copyText(fields.mac.value, fields.mac.valueLength));
    if (!mac)
        return MRVN_ERR_NO_MEMORY;
    int32_t match = 0;
    if (mrvn_AuthVerifyHMACMD5(server.serverId, server.password, server.nonce, server.nonceLength,
                               session->recvBuffer, static_cast<int32_t>(session->recvLength), mac.get(),
                               &match) != MRVN_OK)
        match = 0;
    return match == 1 ? MRVN_IOM_SERVER_AUTH_VERIFIED : MRVN_IOM_SERVER_AUTH_FAILED;
}

// The server's HMAC of a complete body.  A verdict goes to the session's
// server authentication result, for the command processor to answer; only
// running out of memory fails the receive.
[[nodiscard]] int32_t checkServerHmac(mrvn_SessionContext *session)
{
    MallocPtr<char> header(mrvn_HALHttpGetResponseHeaderValue(session->httpHandle, "x-syncml-hmac"));
    if (header && header.get()[0] != '\0')
        session->serverInfo.authType = MRVN_AUTH_TYPE_HMAC;
    if (session->serverInfo.authType != MRVN_AUTH_TYPE_HMAC)
        return MRVN_OK;
    int32_t verdict = MRVN_IOM_SERVER_AUTH_MISSING;
    if (header && header.get()[0] != '\0')
        verdict = verifyServerHmac(session, header.get());
    if (header)
        memset(header.get(), 0, strlen(header.get()));
    if (verdict == MRVN_ERR_NO_MEMORY)
        return MRVN_ERR_NO_MEMORY;
    session->serverAuthResult = verdict;
    return MRVN_OK;
}

// ---- the read loop ------------------------------------------------------------------

// Room for `needed` bytes, growing geometrically but never beyond what the
// limit can use (a body of maxMsgSize + 1 bytes and its NUL).
[[nodiscard]] bool reserve(mrvn_SessionContext *session, uint64_t needed)
{
    if (needed <= session->recvCapacity)
        return true;
    uint64_t ceiling = session->maxMsgSize >= UINT64_MAX - 2 ? UINT64_MAX : session->maxMsgSize + 2;
    uint64_t capacity = session->recvCapacity > UINT64_MAX / 2 ? UINT64_MAX : session->recvCapacity * 2;
    if (capacity > ceiling)
        capacity = ceiling;
    if (capacity < needed)
        capacity = needed;
    if (capacity > SIZE_MAX)
        return false;
    auto *grown = static_cast<uint8_t *>(realloc(session->recvBuffer, static_cast<size_t>(capacity)));
    if (grown == nullptr)
        return false;
    session->recvBuffer = grown;
    session->recvCapacity = capacity;
    return true;
}

// Reads until the host reports the body complete (0 bytes with result 0).
// Within the limit every byte is kept; once the body is longer, the rest is
// read and dropped, so the exchange ends cleanly, and the length stays at
// maxMsgSize + 1.  MRVN_OK, MRVN_PENDING (call again after the completion),
// MRVN_ERR_NO_MEMORY or the host's failure.
[[nodiscard]] int32_t readBody(mrvn_SessionContext *session)
{
    const uint64_t limit = session->maxMsgSize;
    for (;;) {
        uint64_t received = 0;
        int32_t rc;
        if (session->recvLength <= limit) {
            uint64_t room = limit - session->recvLength;
            uint64_t request = room >= MRVN_IOM_READ_CHUNK - 1 ? MRVN_IOM_READ_CHUNK : room + 1;
            if (!reserve(session, session->recvLength + request + 1))
                return MRVN_ERR_NO_MEMORY;
            rc = mrvn_HALHttpGetResponseBody(session->httpHandle, session->recvBuffer + session->recvLength,
                                             static_cast<int32_t>(request), &received);
            if (received > request)
                received = request;
            session->recvLength += received;
        } else {
            uint8_t discard[MRVN_IOM_READ_CHUNK];
            rc = mrvn_HALHttpGetResponseBody(session->httpHandle, discard, MRVN_IOM_READ_CHUNK, &received);
        }
        if (rc != MRVN_OK)
            return rc;
        if (received == 0)
            return MRVN_OK;
    }
}

// The read loop and, once the body is complete, the limit and the server's
// HMAC.  Failures release the buffer; MRVN_PENDING keeps what was read.
[[nodiscard]] int32_t continueReceive(mrvn_SessionContext *session)
{
    int32_t rc = readBody(session);
    if (rc == MRVN_PENDING)
        return rc;
    if (rc == MRVN_OK && session->recvLength > session->maxMsgSize) {
        mrvn_LogV(MRVN_LOG_WARNING, "mrvn_IOMReceive: message longer than MaxRecvMsgSize %llu",
                  static_cast<unsigned long long>(session->maxMsgSize));
        rc = MRVN_IOM_MESSAGE_TOO_LARGE;
    }
    if (rc == MRVN_OK) {
        session->recvBuffer[session->recvLength] = 0;
        rc = checkServerHmac(session);
    }
    if (rc != MRVN_OK)
        releaseReceiveBuffer(session);
    return rc;
}

} // namespace

extern "C" {

DME_API int32_t mrvn_IOMInit(mrvn_SessionContext *session)
{
    int32_t rc = checkSession(session);
    if (rc != MRVN_OK)
        return session != nullptr ? finish(session, rc) : rc;
    mrvn_HALHttpRelease(session->httpHandle);
    session->httpHandle = nullptr;
    session->transportState = 0;
    if (mrvn_getSessionOperatingMode(session) == 1) {
        session->statusCallback = iomStatusCallback;
        session->statusCallbackArgument = reinterpret_cast<void *>(static_cast<uintptr_t>(session->handle));
    } else {
        session->statusCallback = nullptr;
        session->statusCallbackArgument = nullptr;
    }
    session->httpHandle = mrvn_HALHttpInitialize(&session->proxyInfo);
    if (session->httpHandle == nullptr)
        return finish(session, MRVN_ERR_FAILED);
    rc = mrvn_HALHttpSetTimeout(session->httpHandle, session->connectTimeout, session->sendTimeout,
                                session->receiveTimeout);
    if (rc != MRVN_OK) {
        mrvn_HALHttpRelease(session->httpHandle);
        session->httpHandle = nullptr;
        return finish(session, rc);
    }
    session->transportState = MRVN_IOM_STATE_READY;
    return finish(session, MRVN_OK);
}

DME_API int32_t mrvn_IOMConnect(mrvn_SessionContext *session)
{
    return checkSession(session);
}

DME_API int32_t mrvn_IOMSend(mrvn_SessionContext *session)
{
    int32_t rc = checkSession(session);
    if (rc != MRVN_OK)
        return session != nullptr ? finish(session, rc) : rc;
    const mrvn_ClientInfo &client = session->clientInfo;
    const bool sign = client.authType == MRVN_AUTH_TYPE_HMAC;
    // The nonce only goes into an HMAC: a basic or MD5 client sends without.
    const char *url = session->serverUri != nullptr && session->serverUri[0] != '\0' ? session->serverUri
                                                                                    : session->serverInfo.serverUrl;
    if (session->httpHandle == nullptr || session->sendBuffer == nullptr ||
        session->sendLength > static_cast<uint64_t>(INT32_MAX) || client.userName == nullptr ||
        client.password == nullptr || (sign && client.nonce == nullptr) || url == nullptr || url[0] == '\0')
        return finish(session, MRVN_ERR_INVALID_PARAM);

    session->transportState = MRVN_IOM_STATE_SENDING;
    session->lastTransportResult = MRVN_PENDING;
    const char *sendType = nullptr;
    const char *acceptType = nullptr;
    if (mrvn_GetMimeTypeStringByID(static_cast<int32_t>(session->sendType), &sendType) != MRVN_OK ||
        mrvn_GetMimeTypeStringByID(static_cast<int32_t>(session->acceptType), &acceptType) != MRVN_OK)
        return finish(session, MRVN_ERR_INVALID_PARAM);
    const char *userAgent = session->userAgent != nullptr ? session->userAgent : MRVN_IOM_DEFAULT_USER_AGENT;

    mrvn_HALHttpHandle *h = session->httpHandle;
    if ((rc = mrvn_HALHttpSetVersion(h, kHttpVersion11)) != MRVN_OK ||
        (rc = mrvn_HALHttpSetMethod(h, MRVN_HTTP_METHOD_POST)) != MRVN_OK)
        return finish(session, rc);
    const struct {
        const char *name;
        const char *value;
    } headers[] = {
        {"Content-Type", sendType},
        {"Accept", acceptType},
        {"Content-Encoding", "Plain-text/xml-URL encoding"},
        {"User-Agent", userAgent},
        {"Connection", "Keep-Alive"},
    };
    for (const auto &header : headers) {
        if ((rc = mrvn_HALHttpSetRequestHeader(h, header.name, header.value)) != MRVN_OK)
            return finish(session, rc);
    }
    if ((rc = mrvn_HALHttpSetRequestBody(h, session->sendBuffer, static_cast<int32_t>(session->sendLength))) !=
        MRVN_OK)
        return finish(session, rc);
    // A server that authenticates by HMAC checks every message, not only
    // those sent while it challenges.
    if (sign && (rc = signRequest(session)) != MRVN_OK)
        return finish(session, rc);

    forgetCompletion(session);
    rc = mrvn_HALHttpSendRequest(h, url);
    if (rc == MRVN_PENDING)
        return suspend(session, kSend);
    if (rc == MRVN_OK)
        rc = checkResponse(session);
    return finish(session, rc);
}

DME_API int32_t mrvn_IOMReceive(mrvn_SessionContext *session)
{
    int32_t rc = checkSession(session);
    if (rc != MRVN_OK)
        return session != nullptr ? finish(session, rc) : rc;
    releaseReceiveBuffer(session);
    if (session->httpHandle == nullptr)
        return finish(session, MRVN_ERR_INVALID_PARAM);
    session->transportState = MRVN_IOM_STATE_RECEIVING;
    session->lastTransportResult = MRVN_PENDING;
    forgetCompletion(session);
    rc = continueReceive(session);
    return rc == MRVN_PENDING ? suspend(session, kReceive) : finish(session, rc);
}

DME_API int32_t mrvn_IOMComplete(mrvn_SessionContext *session)
{
    int32_t rc = checkSession(session);
    if (rc != MRVN_OK)
        return rc;
    if (session->pendingOperation == kNone)
        return session->lastTransportResult;
    Completion completion;
    (void)mrvn_SessionWithHandle(session->handle, takeCompletion, &completion);
    if (!completion.arrived)
        return MRVN_PENDING;
    rc = completion.status;
    // A host that "completes" with pending would leave the session waiting
    // for a completion that never comes.
    if (rc == MRVN_PENDING)
        rc = MRVN_ERR_FAILED;
    if (rc == MRVN_OK && session->pendingOperation != kTerminate) {
        if (session->httpHandle == nullptr) {
            rc = MRVN_ERR_INVALID_PARAM;   // released while the request was pending
        } else if (session->pendingOperation == kReceive) {
            rc = continueReceive(session);
            return rc == MRVN_PENDING ? rc : finish(session, rc);
        } else {
            return finish(session, checkResponse(session));
        }
    }
    // A failure, or the end of a terminate: no body is being read any more.
    releaseReceiveBuffer(session);
    return finish(session, rc);
}

DME_API int32_t mrvn_IOMDisconnect(mrvn_SessionContext *session)
{
    int32_t rc = checkSession(session);
    if (rc != MRVN_OK)
        return session != nullptr ? finish(session, rc) : rc;
    if (session->httpHandle == nullptr)
        return finish(session, MRVN_ERR_INVALID_PARAM);
    forgetCompletion(session);
    rc = mrvn_HALHttpTerminate(session->httpHandle);
    return rc == MRVN_PENDING ? suspend(session, kTerminate) : finish(session, rc);
}

DME_API int32_t mrvn_IOMRelease(mrvn_SessionContext *session)
{
    int32_t rc = checkSession(session);
    if (rc != MRVN_OK)
        return rc;
    if (session->httpHandle == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    mrvn_HALHttpRelease(session->httpHandle);
    session->httpHandle = nullptr;
    return MRVN_OK;
}

DME_API void iomStatusCallback(void *context, int32_t status)
{
    uintptr_t value = reinterpret_cast<uintptr_t>(context);
    if (value == 0 || value > UINT32_MAX)
        return;
    Completion completion;
    completion.status = status;
    if (mrvn_SessionWithHandle(static_cast<uint32_t>(value), recordCompletion, &completion) != MRVN_OK)
        return;
    // Outside the registry's lock: the owner may call into the engine.
    if (completion.owner.function != nullptr)
        completion.owner.function(MRVN_EVENT_RESUME, nullptr, completion.owner.argument);
}

} // extern "C"
