// HTTP client over the host request function.  Every request datum except
// the body is formatted into an HTTP command buffer on the calling thread's
// stack, so sessions on different threads never share one.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "dme/mrvn_log.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_auth.h"
#include "dme/engine/mrvn_hal_http.h"
#include "platform/mrvn_hal_bridge.h"
#include "util/mrvn_text.h"

namespace {

using dme::platform::formatDatum;
using dme::platform::hostRequest;

// One HTTP command buffer: 1536 characters and a terminator.
struct CommandBuffer {
    char text[MRVN_HTTP_CMD_BUFFER_SIZE];
    int32_t length = 0;
};

// Headers whose values carry secrets or message digests: logged by name only.
bool isSecretHeader(const char *name)
{
    // HTTP header names are case-insensitive, so "authorization" must be caught as well.
    return strcasecmp(name, "Authorization") == 0 || strcasecmp(name, "Proxy-Authorization") == 0 ||
           strcasecmp(name, "x-syncml-hmac") == 0;
}

using dme::util::wipe;

// A datum that did not fit its buffer is never sent cut: an address or a
// header value that arrives shortened would reach the wrong place, or carry
// a wrong value, with no error.
[[nodiscard]] int32_t httpRequest(const char *command, const CommandBuffer &datum, void *out = nullptr,
                                  int32_t *outLen = nullptr)
{
    // A negative length is how formatDatum reports text that did not fit. Checking it here covers
    // every formatted request, so callers can pass the datum on unchecked.
    if (datum.length < 0) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "HTTP %s: request datum longer than %d characters, not sent", command,
                  MRVN_HTTP_CMD_BUFFER_SIZE - 1);
        return MRVN_ERR_FAILED;
    }
    return hostRequest("HTTP", command, datum.text, datum.length, out, outLen);
}

} // namespace

extern "C" mrvn_HALHttpHandle *mrvn_HALHttpInitialize(mrvn_ProxyInfo *proxy)
{
    auto *handle = static_cast<mrvn_HALHttpHandle *>(calloc(1, sizeof(mrvn_HALHttpHandle)));
    if (!handle)
        return nullptr;
    // A proxy record without an address means no proxy at all.
    bool useProxy = proxy && proxy->Addr && proxy->Addr[0] != '\0';
    // The record is borrowed, not copied: mrvn_HALHttpSendRequest reads its credentials later, so
    // it must outlive the handle.
    handle->proxy = useProxy ? proxy : nullptr;
    CommandBuffer datum;
    // Without a proxy the datum is an empty text, and the INITIALIZE request is still sent.
    datum.length = formatDatum(datum.text, sizeof datum.text, "%s", useProxy ? proxy->Addr : "");
    mrvn_LogV(MRVN_LOG_INFO, "mrvn_HALHttpInitialize");
    if (datum.length < 0) {
        // A proxy address that does not fit: the connection must not go
        // out directly instead, so there is no handle at all.
        (void)httpRequest("INITIALIZE", datum); // logs the refusal, sends nothing
        free(handle);
        return nullptr;
    }
    (void)httpRequest("INITIALIZE", datum);
    return handle;
}

// Sends the three limits as one text, so 5000, 6000 and 7000 become "5000 6000 7000". As in the
// other setters, the handle is only checked for null and is not part of what the host receives.
extern "C" int32_t mrvn_HALHttpSetTimeout(mrvn_HALHttpHandle *h, int32_t connectMs, int32_t sendMs,
                                          int32_t receiveMs)
{
    if (!h)
        return MRVN_ERR_INVALID_PARAM;
    CommandBuffer datum;
    datum.length = formatDatum(datum.text, sizeof datum.text, "%d %d %d", connectMs, sendMs, receiveMs);
    mrvn_LogV(MRVN_LOG_INFO, "mrvn_HALHttpSetTimeout: %s", datum.text);
    return httpRequest("SETTIMEOUT", datum);
}

extern "C" int32_t mrvn_HALHttpSetVersion(mrvn_HALHttpHandle *h, int32_t version)
{
    // The version is an index into this table, and both 2 and 3 select 1.1. The range check below
    // must change together with the number of entries.
    static constexpr const char *kVersions[] = {"MRVN_HTTP_VERSION_09", "MRVN_HTTP_VERSION_10",
                                                "MRVN_HTTP_VERSION_11", "MRVN_HTTP_VERSION_11"};
    if (!h || version < 0 || version > 3)
        return MRVN_ERR_INVALID_PARAM;
    CommandBuffer datum;
    datum.length = formatDatum(datum.text, sizeof datum.text, "%s", kVersions[version]);
    mrvn_LogV(MRVN_LOG_INFO, "mrvn_HALHttpSetVersion: %s", datum.text);
    return httpRequest("SETVERSION", datum);
}

extern "C" int32_t mrvn_HALHttpSetMethod(mrvn_HALHttpHandle *h, int32_t method)
{
    if (!h)
        return MRVN_ERR_INVALID_PARAM;
    CommandBuffer datum;
    // Any value other than MRVN_HTTP_METHOD_GET is sent as POST; no method is rejected.
    datum.length = formatDatum(datum.text, sizeof datum.text, "%s",
                               method == MRVN_HTTP_METHOD_GET ? "MRVN_HTTP_METHOD_GET" : "MRVN_HTTP_METHOD_POST");
    mrvn_LogV(MRVN_LOG_INFO, "mrvn_HALHttpSetMethod: %s", datum.text);
    return httpRequest("SETMETHOD", datum);
}

extern "C" int32_t mrvn_HALHttpSetRequestHeader(mrvn_HALHttpHandle *h, const char *name, const char *value)
{
    if (!h || !name || !value)
        return MRVN_ERR_INVALID_PARAM;
    // The value of a secret header must stay out of the log, which is a plain text file on storage
    // and can be read back for upload.
    if (isSecretHeader(name))
        mrvn_LogV(MRVN_LOG_VERBOSE, "mrvn_HALHttpSetRequestHeader %s", name);
    else
        mrvn_LogV(MRVN_LOG_VERBOSE, "mrvn_HALHttpSetRequestHeader %s %s", name, value);
    CommandBuffer datum;
    datum.length = formatDatum(datum.text, sizeof datum.text, "%s %s", name, value);
    int32_t rc = httpRequest("SETREQUESTHEADER", datum);
    // The stack buffer would keep the secret after the return, so it is wiped whether or not the
    // request succeeded. That is why the result is held in `rc` first.
    if (isSecretHeader(name))
        wipe(datum.text, sizeof datum.text);
    return rc;
}

// The body goes straight from the caller's memory to the host, so it may be binary and is not
// bound by the command buffer's size. A length of 0 is accepted, but a null body is not.
extern "C" int32_t mrvn_HALHttpSetRequestBody(mrvn_HALHttpHandle *h, const uint8_t *body, int32_t length)
{
    if (!h || !body || length < 0)
        return MRVN_ERR_INVALID_PARAM;
    mrvn_LogV(MRVN_LOG_INFO, "mrvn_HALHttpSetRequestBody: length=%d ", length);
    return hostRequest("HTTP", "SETREQUESTBODY", body, length, nullptr, nullptr);
}

// Sends the proxy credential as a header first, if the proxy uses Basic authentication, and then
// the URL, which starts the request. Method, headers and body must therefore have been set before
// this call.
extern "C" int32_t mrvn_HALHttpSendRequest(mrvn_HALHttpHandle *h, const char *url)
{
    if (!h || !url)
        return MRVN_ERR_INVALID_PARAM;
    mrvn_LogV(MRVN_LOG_VERBOSE, "mrvn_HALHttpSendRequest: %s", url);

    const mrvn_ProxyInfo *proxy = h->proxy;
    // The handle's proxy is null when no proxy address was given, so a direct connection never
    // sends this header.
    if (proxy && proxy->AuthType && strcasecmp(proxy->AuthType, "Basic") == 0) {
        char *credential = nullptr;
        if (mrvn_AuthBuildBasicCred(proxy->AuthName, proxy->AuthSecret, &credential) == 0 && credential) {
            CommandBuffer datum;
            datum.length = formatDatum(datum.text, sizeof datum.text, "%s %s %s", "Proxy-Authorization", "Basic",
                                       credential);
            int32_t rc = httpRequest("SETREQUESTHEADER", datum);
            // The credential now exists twice, in the stack buffer and in its own allocation. Both
            // are wiped before the result is looked at, so the early return below leaves neither
            // behind.
            wipe(datum.text, sizeof datum.text);
            wipe(credential, strlen(credential));
            free(credential);
            // Without its credential the proxy would refuse the request.
            if (rc != MRVN_OK)
                return rc;
        }
    }

    CommandBuffer datum;
    datum.length = formatDatum(datum.text, sizeof datum.text, "%s", url);
    char *answer = nullptr;
    int32_t rc = httpRequest("SENDREQUEST", datum, &answer);
    if (answer) {
        // When the host answers with a text, the number in it replaces the call's own result;
        // without an answer that result stands.
        rc = (int32_t)strtol(answer, nullptr, 10);
        mrvn_LogV(MRVN_LOG_INFO, "mrvn_HALHttpSendRequest: return value: %d", rc);
        free(answer);
    }
    return rc;
}

// The host sends the status as text, so "404" is returned as 404. Without an answer the host
// call's result code is returned instead, which is not an HTTP status.
extern "C" int32_t mrvn_HALHttpGetResponseStatusCode(mrvn_HALHttpHandle *h)
{
    if (!h)
        return -1;
    char *answer = nullptr;
    int32_t rc = hostRequest("HTTP", "GETRESPONSESTATUSCODE", nullptr, 0, &answer, nullptr);
    if (!answer) {
        mrvn_LogV(MRVN_LOG_INFO, "mrvn_HALHttpResponseStatusCode: invalid response status code");
        return rc;
    }
    mrvn_LogV(MRVN_LOG_INFO, "mrvn_HALHttpResponseStatusCode: status code: %s", answer);
    int32_t status = (int32_t)strtol(answer, nullptr, 10);
    free(answer);
    return status;
}

extern "C" char *mrvn_HALHttpGetResponseHeaderValue(mrvn_HALHttpHandle *h, const char *name)
{
    if (!h || !name)
        return nullptr;
    CommandBuffer datum;
    datum.length = formatDatum(datum.text, sizeof datum.text, "%s", name);
    char *answer = nullptr;
    (void)httpRequest("GETRESPONSEHEADERVALUE", datum, &answer);
    if (!answer)
        mrvn_LogV(MRVN_LOG_INFO, "mrvn_HALHttpGetResponseHeaderValue: key=%s val=NULL", name);
    else if (isSecretHeader(name))
        mrvn_LogV(MRVN_LOG_INFO, "mrvn_HALHttpGetResponseHeaderValue: key=%s val=(hidden)", name);
    else
        mrvn_LogV(MRVN_LOG_INFO, "mrvn_HALHttpGetResponseHeaderValue: %s", answer);
    // Ownership passes to the caller, who must release the text with free. Null means the host
    // gave no value or the name did not fit the command buffer.
    return answer;
}

// Fetches at most `capacity` bytes of the body per call. The return value is the host's result
// byte, while the number of bytes stored comes back in `received`.
extern "C" int32_t mrvn_HALHttpGetResponseBody(mrvn_HALHttpHandle *h, uint8_t *buffer, int32_t capacity,
                                               uint64_t *received)
{
    // Cleared before the other arguments are checked, so a caller that ignores an error does not
    // see an old count.
    if (received)
        *received = 0;
    if (!h || !buffer || !received || capacity < 0)
        return MRVN_ERR_INVALID_PARAM;
    CommandBuffer datum;
    datum.length = formatDatum(datum.text, sizeof datum.text, "%d", capacity);
    unsigned char *block = nullptr;
    int32_t blockLen = 0;
    // No block means the request itself failed or brought nothing, and its result code is all
    // there is to report.
    int32_t rc = httpRequest("GETRESPONSEBODY", datum, &block, &blockLen);
    if (!block)
        return rc;
    // A block holds the result byte and then the body; an empty block is no
    // answer at all.  Never copy more than the caller's buffer holds.
    if (blockLen < 1) {
        free(block);
        return MRVN_ERR_FAILED;
    }
    // The result byte is not part of the body. A block of 5 bytes holds 4 body bytes; with a
    // capacity of 3, three are copied and `received` becomes 3.
    int32_t bodyLen = blockLen - 1;
    if (bodyLen > capacity)
        bodyLen = capacity;
    if (bodyLen > 0)
        memcpy(buffer, block + 1, (size_t)bodyLen);
    *received = (uint64_t)bodyLen;
    // Read before the block is freed; as an unsigned byte it gives 0 to 255, so it cannot be
    // mistaken for a negative value.
    rc = block[0];
    free(block);
    return rc;
}

// Tells the host to end the connection but keeps the handle allocated; mrvn_HALHttpRelease must
// still follow.
extern "C" int32_t mrvn_HALHttpTerminate(mrvn_HALHttpHandle *h)
{
    if (!h)
        return MRVN_ERR_INVALID_PARAM;
    mrvn_LogV(MRVN_LOG_INFO, "mrvn_HALHttpTerminate:");
    return hostRequest("HTTP", "TERMINATE", nullptr, 0, nullptr, nullptr);
}

// Frees only the handle's memory. The host is not told, and the proxy record stays with its owner.
// Null is accepted.
extern "C" void mrvn_HALHttpRelease(mrvn_HALHttpHandle *h)
{
    free(h);
}
