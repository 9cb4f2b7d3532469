// The notification message (package #0): decoding its trigger header,
// its digest, and the check against the server's DM account that lets the
// host start a server-initiated session.
//
// The package comes from outside (a push message anyone can send), so the
// decoder trusts no length in it: the server identifier must end inside
// the package, and the body is what is left.  Nothing is verified before
// the digest matches; until then only the decoded fields reach the log.
#include "dme/engine/mrvn_notification.h"

#include <cstring>

#include "dme/mrvn_dme_notify.h"
#include "dme/mrvn_log.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_auth.h"
#include "dme/engine/mrvn_base64.h"
#include "dme/engine/mrvn_dmacc.h"
#include "dme/engine/mrvn_md5.h"
#include "engine/mrvn_engine_context.h"
#include "util/mrvn_text.h"

namespace dme::engine {
namespace {

// The nonce of a server that has not sent one: four zero bytes.
constexpr uint8_t kZeroNonce[4] = {0, 0, 0, 0};

// Length of the Base64 form of a 16-byte digest.
constexpr int32_t kDigestB64Size = 24;

// Owns a server's credential records for one verification: released, and
// their secrets wiped, whichever way the verification leaves.
struct AccountGuard {
    mrvn_ServerInfo server{};
    mrvn_ClientInfo client{};
    AccountGuard()
    {
        mrvn_DirectTreeInitializeServerInfo(&server);
        mrvn_DirectTreeInitializeClientInfo(&client);
    }
    ~AccountGuard()
    {
        mrvn_DirectTreeFreeServerInfo(&server);
        mrvn_DirectTreeFreeClientInfo(&client);
    }
    AccountGuard(const AccountGuard &) = delete;
    AccountGuard &operator=(const AccountGuard &) = delete;
};

// One digest of the trigger compared with the package's; MRVN_OK with
// *match set, or the digest's failure.
[[nodiscard]] int32_t digestMatches(const uint8_t *package, uint32_t length, const char *serverId,
                                    const char *password, const uint8_t *nonce, int32_t nonceLength, bool *match)
{
    uint8_t digest[MRVN_PKG0_DIGEST_SIZE];
    const int32_t rc = buildHMACMD5(serverId, password, nonce, nonceLength, package + MRVN_PKG0_TRIGGER_START,
                                    length - MRVN_PKG0_TRIGGER_START, digest);
    if (rc != MRVN_OK)
        return rc;
    *match = dme::util::equalConstantTime(digest, package, sizeof digest);
    dme::util::wipe(digest, sizeof digest);
    return MRVN_OK;
}

} // namespace
} // namespace dme::engine

using dme::engine::AccountGuard;
using dme::engine::digestMatches;

extern "C" {

int32_t buildHMACMD5(const char *serverId, const char *password, const uint8_t *nonce, int32_t nonceLength,
                     const uint8_t *data, uint64_t dataLength, uint8_t *digest)
{
    if (serverId == nullptr || password == nullptr || digest == nullptr || nonceLength < 0 ||
        (nonce == nullptr && nonceLength != 0) || (data == nullptr && dataLength != 0))
        return MRVN_ERR_INVALID_PARAM;

    // A = B64(MD5(server identifier ":" password)).  With every argument
    // present, the credential digest fails only for want of memory.
    char *credential = nullptr;
    if (mrvn_B64UserPwdMd5Digest(serverId, password, &credential) != MRVN_OK || credential == nullptr)
        return MRVN_ERR_NO_MEMORY;

    // B = B64(MD5(data)), fed in one pass: the data may be longer than a
    // signed 32-bit length.
    mrvn_Md5Context context;
    uint8_t dataDigest[MRVN_MD5_DIGEST_LEN];
    md5_init(&context);
    md5_update(&context, data, static_cast<size_t>(dataLength));
    md5_final(dataDigest, &context);
    char dataB64[dme::engine::kDigestB64Size + 1] = {};
    const int32_t b64Length = mrvn_B64Encode(dataDigest, MRVN_MD5_DIGEST_LEN, dataB64);

    // digest = MD5(A ":" nonce ":" B), the nonce as its raw bytes.
    md5_init(&context);
    md5_update(&context, credential, std::strlen(credential));
    md5_update(&context, ":", 1);
    md5_update(&context, nonce, static_cast<size_t>(nonceLength));
    md5_update(&context, ":", 1);
    md5_update(&context, dataB64, static_cast<size_t>(b64Length));
    md5_final(digest, &context);
    dme::util::freeSecretText(credential);
    return MRVN_OK;
}

int32_t mrvn_DecodePackageZero(const uint8_t *package, uint32_t length, mrvn_Pkg0Info *decoded)
{
    if (package == nullptr || decoded == nullptr || length < MRVN_PKG0_MIN_SIZE)
        return MRVN_ERR_INVALID_PARAM;
    std::memset(decoded, 0, sizeof *decoded);
    mrvn_LogV(MRVN_LOG_DETAIL, "processing pkg0...");

    const uint8_t *header = package + MRVN_PKG0_TRIGGER_START;
    decoded->version = static_cast<uint16_t>((header[0] << 2) | (header[1] >> 6));
    decoded->uiMode = (header[1] >> 4) & 0x03;
    decoded->initiator = (header[1] >> 3) & 0x01;
    decoded->sessionId = static_cast<uint16_t>((package[21] << 8) | package[22]);
    mrvn_LogV(MRVN_LOG_INFO, "version: %d.%d", decoded->version / 10, decoded->version % 10);
    mrvn_LogV(MRVN_LOG_INFO, "ui mode: %u", static_cast<unsigned>(decoded->uiMode));
    mrvn_LogV(MRVN_LOG_INFO, "initiator: %u", static_cast<unsigned>(decoded->initiator));
    mrvn_LogV(MRVN_LOG_INFO, "session id: %u", static_cast<unsigned>(decoded->sessionId));

    // The length byte can name more than the package holds; and a NUL
    // inside the identifier would make the account looked up, and the one
    // the host is told of, differ from the one the server signed.
    const uint32_t idLength = package[23];
    if (idLength > length - MRVN_PKG0_HEADER_SIZE) {
        mrvn_LogV(MRVN_LOG_WARNING, "pkg#0 server id length %u runs past the end (%u bytes)", idLength, length);
        return MRVN_ERR_INVALID_PARAM;
    }
    const uint8_t *id = package + MRVN_PKG0_HEADER_SIZE;
    if (std::memchr(id, 0, idLength) != nullptr) {
        mrvn_LogV(MRVN_LOG_WARNING, "pkg#0 server id holds a NUL byte");
        return MRVN_ERR_INVALID_PARAM;
    }
    std::memcpy(decoded->serverId, id, idLength);
    decoded->serverId[idLength] = '\0';
    mrvn_LogV(MRVN_LOG_INFO, "server id: %s", decoded->serverId);
    decoded->bodyLength = static_cast<int64_t>(length) - MRVN_PKG0_HEADER_SIZE - idLength;
    decoded->body = id + idLength;

    if (decoded->version != MRVN_PKG0_VERSION_11 && decoded->version != MRVN_PKG0_VERSION_12) {
        mrvn_LogV(MRVN_LOG_WARNING, "unsupported pkg#0 version");
        return MRVN_ERR_UNSUPPORTED;
    }
    return MRVN_OK;
}

int32_t mrvn_VerifyPackageZero(const uint8_t *package, uint32_t length, const char *serverId, const char *password,
                               const uint8_t *nonce, int32_t nonceLength, int32_t *retried)
{
    if (package == nullptr || length < MRVN_PKG0_MIN_SIZE)
        return MRVN_ERR_INVALID_PARAM;
    if (retried != nullptr)
        *retried = 0;
    bool match = false;
    int32_t rc = digestMatches(package, length, serverId, password, nonce, nonceLength, &match);
    if (rc != MRVN_OK)
        return rc;
    if (match) {
        mrvn_LogV(MRVN_LOG_INFO, "pkg#0 is verified successfully");
        return MRVN_OK;
    }
    mrvn_LogV(MRVN_LOG_WARNING, "pkg#0 verification failed, retry with server nonce 0x00000000");
    rc = digestMatches(package, length, serverId, password, dme::engine::kZeroNonce,
                       static_cast<int32_t>(sizeof dme::engine::kZeroNonce), &match);
    if (rc != MRVN_OK)
        return rc;
    if (match) {
        mrvn_LogV(MRVN_LOG_INFO, "pkg#0 is verified after retry");
        if (retried != nullptr)
            *retried = 1;
        return MRVN_OK;
    }
    mrvn_LogV(MRVN_LOG_WARNING, "pkg#0 verification failed after retry");
    return MRVN_ERR_AUTHENTICATION;
}

int32_t mrvn_ProcessPackageZero(mrvn_EngineContext *engine, const uint8_t *package, uint32_t length,
                                mrvn_Pkg0Info *decoded)
{
    if (engine == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    int32_t rc = mrvn_DecodePackageZero(package, length, decoded);
    if (rc != MRVN_OK)
        return rc;

    AccountGuard account;
    rc = mrvn_DirectTreeGetAccInfo(engine->dmTree, decoded->serverId, &account.server, &account.client);
    if (rc != MRVN_OK) {
        mrvn_LogV(MRVN_LOG_WARNING, "pkg#0: no DM account for server id %s (%d)", decoded->serverId, rc);
        return rc;
    }
    return mrvn_VerifyPackageZero(package, length, account.server.serverId, account.server.password,
                                  account.server.nonce, account.server.nonceLength, nullptr);
}

int32_t mrvn_dme_processNotification(mrvn_EngineContext *engine, const uint8_t *package, uint32_t length,
                                     mrvn_NotificationInfo *info)
{
    if (engine == nullptr || engine->self != engine || package == nullptr || info == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    mrvn_LogV(MRVN_LOG_INFO, "DME: Proicess Notification");
    mrvn_Pkg0Info decoded;
    const int32_t rc = mrvn_ProcessPackageZero(engine, package, length, &decoded);
    if (rc != MRVN_OK)
        return rc;

    static_assert(sizeof info->serverId == sizeof decoded.serverId, "the server identifier is copied whole");
    info->version = decoded.version;
    std::memcpy(info->serverId, decoded.serverId, sizeof info->serverId);
    info->sessionId = decoded.sessionId;
    info->flags = decoded.initiator == 1 ? MRVN_NOTIFY_FLAGS_SERVER : MRVN_NOTIFY_FLAGS_USER;
    info->uiMode = decoded.uiMode;
    info->bodyLength = static_cast<uint16_t>(decoded.bodyLength & 0xFFFF);
    info->body = decoded.body;
    return MRVN_OK;
}

} // extern "C"
