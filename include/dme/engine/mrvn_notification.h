/*
 * mrvn_notification.h - the notification message (package #0): its
 * decoder, its digest and its verification against a server's DM account.
 *
 * Layout (big-endian, bit fields from the most significant bit):
 *   bytes 0-15   MD5 digest over bytes 16 to the end (the trigger)
 *   bytes 16-17  version x 10 (10 bits), UI mode (2), initiator (1), ...
 *   bytes 17-20  the rest reserved and ignored
 *   bytes 21-22  session identifier
 *   byte  23     n, the length of the server identifier
 *   bytes 24..   the server identifier (n bytes), then the vendor body
 *
 * The decoder and the digest have no shared state and take no lock; the
 * account is read through the account reader, which takes the tree mutex.
 * No password, nonce or digest reaches the log.
 */
#ifndef MRVN_NOTIFICATION_H
#define MRVN_NOTIFICATION_H

#include <stdint.h>
#include "dme/dme_export.h"

DME_EXTERN_C_BEGIN

typedef struct mrvn_EngineContext mrvn_EngineContext;

#define MRVN_PKG0_DIGEST_SIZE   16
#define MRVN_PKG0_TRIGGER_START 16  /* the digest covers the package from here */
#define MRVN_PKG0_HEADER_SIZE   24  /* the fixed part before the server identifier */
#define MRVN_PKG0_MIN_SIZE      25
#define MRVN_PKG0_VERSION_11    11
#define MRVN_PKG0_VERSION_12    12

/** A decoded package #0. */
typedef struct mrvn_Pkg0Info {
    uint16_t version;       /* x 10 */
    int32_t uiMode;         /* 0 .. 3 */
    int32_t initiator;      /* 0 user, 1 server */
    uint16_t sessionId;
    char serverId[256];     /* terminated; at most 255 characters */
    int64_t bodyLength;
    const uint8_t *body;    /* into the package, right after the server identifier */
} mrvn_Pkg0Info;

/**
 * Decodes the header of a package without verifying it: `decoded` is
 * cleared, then filled.  MRVN_OK; MRVN_ERR_INVALID_PARAM for a null
 * argument, fewer than 25 bytes, a server identifier that runs past the
 * end or holds a NUL byte (decoded then keeps what was read before it);
 * MRVN_ERR_UNSUPPORTED for a version other than 11 or 12 (every field is
 * filled).  Logs the fields.
 */
DME_API int32_t mrvn_DecodePackageZero(const uint8_t *package, uint32_t length, mrvn_Pkg0Info *decoded);

/**
 * Checks the digest of a decoded package with the server's identifier,
 * password and nonce, and then, when that fails, with a nonce of four zero
 * bytes (a server that never got a nonce computes with that one).  MRVN_OK
 * when one matches (*retried, when given, 1 for the zero nonce);
 * MRVN_ERR_AUTHENTICATION when neither does; MRVN_ERR_INVALID_PARAM for a
 * null argument or a package shorter than 25 bytes; MRVN_ERR_NO_MEMORY.
 * Digests are compared in constant time.
 */
DME_API int32_t mrvn_VerifyPackageZero(const uint8_t *package, uint32_t length, const char *serverId,
                                       const char *password, const uint8_t *nonce, int32_t nonceLength,
                                       int32_t *retried);

/**
 * Decodes `package` into `decoded` and verifies it with the credentials of
 * the DM account of its server identifier, read from the engine's tree.
 * MRVN_OK when verified; the decoder's codes; the account reader's code
 * when the account cannot be read; the verifier's codes.  The credential
 * records are released (and their secrets wiped) in every case.
 */
DME_API int32_t mrvn_ProcessPackageZero(mrvn_EngineContext *engine, const uint8_t *package, uint32_t length,
                                        mrvn_Pkg0Info *decoded);

/**
 * The notification digest into the caller's 16 bytes:
 * MD5(B64(MD5(serverId ":" password)) ":" nonce ":" B64(MD5(data))), the
 * nonce over its `nonceLength` raw bytes.  MRVN_OK; MRVN_ERR_INVALID_PARAM
 * for a null text or digest, null nonce or data with a nonzero length, or a
 * negative nonce length; MRVN_ERR_NO_MEMORY.
 */
DME_API int32_t buildHMACMD5(const char *serverId, const char *password, const uint8_t *nonce, int32_t nonceLength,
                             const uint8_t *data, uint64_t dataLength, uint8_t *digest);

DME_EXTERN_C_END

#endif /* MRVN_NOTIFICATION_H */
