/*
 * mrvn_md5.h - the MD5 message digest, as a running context.
 *
 * The caller owns the context (usually on its stack); nothing here
 * allocates, locks or logs.  One context belongs to one thread at a time.
 * mrvn_Md5Digest (mrvn_auth.h) is the one-call form.
 */
#ifndef MRVN_MD5_H
#define MRVN_MD5_H

#include <stddef.h>
#include <stdint.h>
#include "dme/dme_export.h"

DME_EXTERN_C_BEGIN

/** Bytes of an MD5 digest. */
#define MRVN_MD5_DIGEST_LEN 16

/** Running MD5 digest; start it with md5_init before use. */
typedef struct mrvn_Md5Context {
    uint64_t count;       /* bytes added so far */
    uint32_t state[4];    /* chaining words A, B, C, D */
    uint8_t buffer[64];   /* bytes of the block being gathered */
} mrvn_Md5Context;

/** Starts a new digest in `context`; a null context is ignored. */
DME_API void md5_init(mrvn_Md5Context *context);

/**
 * Adds `length` bytes to the digest.  A null context, null bytes or a
 * length of 0 do nothing.
 */
DME_API void md5_update(mrvn_Md5Context *context, const void *bytes, size_t length);

/**
 * Finishes the digest: writes its 16 bytes to `digest`, then wipes every
 * byte of `context` (it may have held secret material).  Start the context
 * again with md5_init before reusing it.  A null argument does nothing.
 */
DME_API void md5_final(uint8_t digest[MRVN_MD5_DIGEST_LEN], mrvn_Md5Context *context);

DME_EXTERN_C_END

#endif /* MRVN_MD5_H */
