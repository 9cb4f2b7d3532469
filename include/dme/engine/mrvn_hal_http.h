/*
 * mrvn_hal_http.h - the HTTP client over the host request function.
 *
 * Each function sends one "HTTP" request of the host protocol (dme_host.h)
 * and returns the host's result unless stated otherwise; until a host table
 * is installed that is MRVN_ERR_NOT_INITIALIZED.  A handle belongs to one
 * session and is used by one thread at a time; every request datum except
 * the body is formatted on the calling thread's stack into a command buffer
 * of MRVN_HTTP_CMD_BUFFER_SIZE bytes; a longer datum (a URL or a header)
 * is never sent cut: the call sends nothing and returns MRVN_ERR_FAILED
 * (mrvn_HALHttpInitialize returns null).  The calls
 * log what they send, but never the value of a credential header.  No
 * function here takes the tree mutex.
 */
#ifndef MRVN_HAL_HTTP_H
#define MRVN_HAL_HTTP_H

#include <stdint.h>
#include "dme/dme_export.h"

DME_EXTERN_C_BEGIN

/** Proxy of a session; the transport owns it and its texts, HTTP handles borrow it. */
typedef struct mrvn_ProxyInfo {
    char *Addr;
    char *AuthType;
    char *AuthName;
    char *AuthSecret;
} mrvn_ProxyInfo;

/** HTTP request handle: borrows the proxy record, null without proxy. */
typedef struct mrvn_HALHttpHandle {
    mrvn_ProxyInfo *proxy;
} mrvn_HALHttpHandle;

#define MRVN_HTTP_CMD_BUFFER_SIZE 1537  /* 1536 characters and a terminator */

#define MRVN_HTTP_METHOD_GET  1
#define MRVN_HTTP_METHOD_POST 3

/**
 * Starts an HTTP exchange: sends "INITIALIZE" with the proxy address, or ""
 * without one.  The handle borrows `proxy` (which must outlive it) when the
 * record has a non-empty address, else it keeps none.  The host's result
 * is not consulted.  Returns the new handle, owned by the caller (release
 * it with mrvn_HALHttpRelease), or null when out of memory (nothing sent).
 */
DME_API mrvn_HALHttpHandle *mrvn_HALHttpInitialize(mrvn_ProxyInfo *proxy);

/** Time-outs in milliseconds ("SETTIMEOUT").  The host's result; MRVN_ERR_INVALID_PARAM for a null handle. */
DME_API int32_t mrvn_HALHttpSetTimeout(mrvn_HALHttpHandle *h, int32_t connectMs, int32_t sendMs, int32_t receiveMs);

/**
 * HTTP version ("SETVERSION"): 0 is 0.9, 1 is 1.0, 2 and 3 are 1.1.  The
 * host's result; MRVN_ERR_INVALID_PARAM for a null handle or any other
 * version (nothing sent).
 */
DME_API int32_t mrvn_HALHttpSetVersion(mrvn_HALHttpHandle *h, int32_t version);

/**
 * Method ("SETMETHOD"): MRVN_HTTP_METHOD_GET is GET, any other value POST.
 * The host's result; MRVN_ERR_INVALID_PARAM for a null handle.
 */
DME_API int32_t mrvn_HALHttpSetMethod(mrvn_HALHttpHandle *h, int32_t method);

/**
 * One request header ("SETREQUESTHEADER", datum "name value").  The values
 * of "Authorization", "Proxy-Authorization" and "x-syncml-hmac" (any letter
 * case) are logged by name only, and their datum is wiped after the call.
 * The host's result; MRVN_ERR_INVALID_PARAM for a null argument.
 */
DME_API int32_t mrvn_HALHttpSetRequestHeader(mrvn_HALHttpHandle *h, const char *name, const char *value);

/**
 * The body bytes as they are ("SETREQUESTBODY"; the host must copy them).
 * The host's result; MRVN_ERR_INVALID_PARAM for a null handle or body, or a
 * negative length.
 */
DME_API int32_t mrvn_HALHttpSetRequestBody(mrvn_HALHttpHandle *h, const uint8_t *body, int32_t length);

/**
 * Sends the request to `url` ("SENDREQUEST").  When the proxy's AuthType is
 * "Basic" (any letter case), a "Proxy-Authorization" Basic header built
 * from its AuthName and AuthSecret goes first (its own result is not
 * consulted).  A decimal answer of the host replaces the host's return
 * value.  Returns that result: MRVN_OK, MRVN_PENDING (sent, completion
 * follows), or the host's failure code; MRVN_ERR_INVALID_PARAM for a null
 * argument (nothing sent).
 */
DME_API int32_t mrvn_HALHttpSendRequest(mrvn_HALHttpHandle *h, const char *url);

/**
 * The response's HTTP status code ("GETRESPONSESTATUSCODE"), read from the
 * host's decimal answer.  Without an answer it returns the host's return
 * value instead (MRVN_OK when the host succeeded without answering), and -1
 * for a null handle.  Callers tell the two apart only by range.
 */
DME_API int32_t mrvn_HALHttpGetResponseStatusCode(mrvn_HALHttpHandle *h);

/**
 * A response header's value ("GETRESPONSEHEADERVALUE"): the host's text,
 * owned by the caller (free), or null without an answer or for a null
 * argument.
 */
DME_API char *mrvn_HALHttpGetResponseHeaderValue(mrvn_HALHttpHandle *h, const char *name);

/**
 * Next part of the response body ("GETRESPONSEBODY", datum the capacity)
 * into the caller's `buffer`.  Copies at most `capacity` bytes and stores
 * their count in *received, which is 0 on every other path.  Returns the
 * result byte of the host's block; MRVN_ERR_FAILED for an empty block; the
 * host's return value when it gave no block (MRVN_PENDING: the data comes
 * with a later call); MRVN_ERR_INVALID_PARAM for a null argument or a
 * negative capacity.  MRVN_OK with 0 bytes means the body is complete.
 */
DME_API int32_t mrvn_HALHttpGetResponseBody(mrvn_HALHttpHandle *h, uint8_t *buffer, int32_t capacity,
                                            uint64_t *received);

/**
 * Ends the exchange ("TERMINATE"); the handle stays valid.  The host's
 * result; MRVN_ERR_INVALID_PARAM for a null handle.
 */
DME_API int32_t mrvn_HALHttpTerminate(mrvn_HALHttpHandle *h);

/** Frees the handle record, not the proxy record; sends nothing; null is ignored. */
DME_API void mrvn_HALHttpRelease(mrvn_HALHttpHandle *h);

DME_EXTERN_C_END

#endif /* MRVN_HAL_HTTP_H */
