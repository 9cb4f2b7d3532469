/*
 * mrvn_auth.h - credentials and message authentication of OMA DM 1.2.
 *
 * Basic credentials ("syncml:auth-basic"), MD5 digest credentials
 * ("syncml:auth-md5") and HMAC-MD5 message authentication
 * ("syncml:auth-MAC"): builders, verifiers and the challenge nonce
 * generator.  Nonces are bytes with a length and are used over their whole
 * length, NUL bytes included.  Credential texts are standard Base64 with
 * padding.  Every function is plain and reentrant: nothing here locks,
 * logs (no credential, nonce or digest reaches the log) or takes the tree
 * mutex.  Intermediate buffers that held a secret are wiped.
 */
#ifndef MRVN_AUTH_H
#define MRVN_AUTH_H

#include <stdint.h>
#include "dme/dme_export.h"

DME_EXTERN_C_BEGIN

/* Authentication type codes; the names below are their Meta Types. */
#define MRVN_AUTH_TYPE_NONE      0
#define MRVN_AUTH_TYPE_BASIC     1  /* "syncml:auth-basic" */
#define MRVN_AUTH_TYPE_MD5       2  /* "syncml:auth-md5" */
#define MRVN_AUTH_TYPE_HMAC      3  /* "syncml:auth-MAC" */
#define MRVN_AUTH_TYPE_X509      4  /* "syncml:auth-x509" */
#define MRVN_AUTH_TYPE_SECURID   5  /* "syncml:auth-securid" */
#define MRVN_AUTH_TYPE_SAFEWORD  6  /* "syncml:auth-safeword" */
#define MRVN_AUTH_TYPE_DIGIPASS  7  /* "syncml:auth-digipass" */

/*
 * Result of a builder or verifier: MRVN_OK (0), or MRVN_AUTH_FAILED for a
 * missing argument, a negative length or no memory.  A mismatch is not a
 * failure: verifiers report it through *match.
 */
#define MRVN_AUTH_FAILED ((int32_t)-1)

#define MRVN_MD5_DIGEST_SIZE 16

/**
 * Static name of an authentication type code (never freed): "" for 0 and
 * for any code outside 0..7.  Never null.
 */
DME_API const char *mrvn_AuthTypeName(int32_t type);

/**
 * Type code of a Meta Type name (exact, case-sensitive), or
 * MRVN_AUTH_TYPE_NONE for a null, empty or unknown name.
 */
DME_API int32_t mrvn_AuthTypeFromName(const char *name);

/**
 * Basic credential: Base64 of user ":" password.  MRVN_OK with a new
 * NUL-terminated text in *out (caller frees); MRVN_AUTH_FAILED for a null
 * argument or no memory (*out untouched).
 */
DME_API int32_t mrvn_AuthBuildBasicCred(const char *user, const char *password, char **out);

/**
 * Compares a received basic credential (`length` bytes of `data`) with the
 * one of user and password, in constant time for equal lengths.  MRVN_OK
 * with *match 1 (equal length and bytes) or 0; MRVN_AUTH_FAILED for a null
 * argument, a negative length or no memory, with *match 0 when given.
 */
DME_API int32_t mrvn_AuthVerifyBasicCred(const char *user, const char *password, const char *data, int32_t length,
                                         int32_t *match);

/**
 * Base64(MD5(user ":" password)), 24 characters.  MRVN_OK with a new text
 * in *out (caller frees); MRVN_AUTH_FAILED for a null argument or no memory.
 */
DME_API int32_t mrvn_B64UserPwdMd5Digest(const char *user, const char *password, char **out);

/**
 * MD5 digest credential:
 * Base64(MD5(Base64(MD5(user ":" password)) ":" nonce)), the nonce taken
 * over its `nonceLength` bytes.  MRVN_OK with a new text in *out (caller
 * frees); MRVN_AUTH_FAILED for a null argument (a null nonce is allowed only
 * with length 0), a negative length or no memory.
 */
DME_API int32_t mrvn_AuthBuildMD5Cred(const char *user, const char *password, const uint8_t *nonce,
                                      int32_t nonceLength, char **out);

/**
 * Compares a received MD5 credential (`length` bytes of `data`) with the
 * one built from user, password and nonce, in constant time for equal
 * lengths.  MRVN_OK with *match 1 or 0; MRVN_AUTH_FAILED as for the builder
 * or for null data with a nonzero length, with *match 0 when given.
 */
DME_API int32_t mrvn_AuthVerifyMD5Cred(const char *user, const char *password, const uint8_t *nonce,
                                       int32_t nonceLength, const char *data, int32_t length, int32_t *match);

/**
 * MD5 of `length` bytes into the caller's 16-byte `digest`.  MRVN_OK, or
 * MRVN_AUTH_FAILED for a null pointer (bytes may be null with length 0) or
 * a negative length.
 */
DME_API int32_t mrvn_Md5Digest(const uint8_t *bytes, int32_t length, uint8_t *digest);

/**
 * HMAC-MD5 message digest: MD5 of d1 ":" nonce ":" d2 with
 * d1 = Base64(MD5(user ":" password)) and d2 = Base64(MD5(body)).  MRVN_OK
 * with a new 16-byte buffer (raw, not Base64) in *digest (caller frees);
 * MRVN_AUTH_FAILED for a null argument (nonce and body may be null with
 * length 0), a negative length or no memory.
 */
DME_API int32_t mrvn_AuthBuildHMACMD5(const char *user, const char *password, const uint8_t *nonce,
                                      int32_t nonceLength, const uint8_t *body, int32_t bodyLength,
                                      uint8_t **digest);

/**
 * Verifies a received mac text (Base64, NUL-terminated): MRVN_OK with
 * *match 1 when it decodes to exactly 16 bytes equal to the digest of
 * mrvn_AuthBuildHMACMD5 (compared in constant time), else 0;
 * MRVN_AUTH_FAILED as for the builder or for a null mac, with *match 0 when
 * given.
 */
DME_API int32_t mrvn_AuthVerifyHMACMD5(const char *user, const char *password, const uint8_t *nonce,
                                       int32_t nonceLength, const uint8_t *body, int32_t bodyLength,
                                       const char *mac, int32_t *match);

/**
 * A new challenge nonce: the decimal text of a 64-bit number from the
 * operating system's random source (getrandom), owned by the caller
 * (free).  Null when out of memory or when the random source fails.
 */
DME_API char *mrvn_AuthGenerateNonce(void);

DME_EXTERN_C_END

#endif /* MRVN_AUTH_H */
