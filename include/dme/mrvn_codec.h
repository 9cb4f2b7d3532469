/*
 * mrvn_codec.h - Base64, MD5, DM tree URI helpers, file names and URLs.
 *
 * Every function here is plain and reentrant: no lock, no log, no global
 * state.  Texts returned as `char *` are new heap copies owned by the caller,
 * who releases them with free().
 */
#ifndef MRVN_CODEC_H
#define MRVN_CODEC_H

#include <stddef.h>
#include <stdint.h>
#include "dme_export.h"

DME_EXTERN_C_BEGIN

/* ---- Base64 (standard alphabet, "=" padding, one unbroken line) ---------- */

/**
 * Length of the padded encoding of `length` bytes, without a terminator:
 * 4 * ceil(length / 3).  0 for a length of 0 or below, and for a length
 * whose encoding would not fit in 32 bits.
 */
DME_API int32_t mrvn_GetB64EncodeLen(int32_t length);

/**
 * Encodes `length` bytes of `input` into `output`, which holds at least
 * mrvn_GetB64EncodeLen(length) bytes.  Writes no line breaks and no NUL.
 * Returns the number of characters written (0 when nothing was encoded).
 */
DME_API int32_t mrvn_B64Encode(const void *input, int32_t length, char *output);

/**
 * Number of bytes mrvn_B64Decode writes for the `length` bytes of `text`:
 * floor(3c / 4) for c alphabet characters.  Never below what the decoder
 * writes, whatever the input; 0 for null text or a length of 0 or below.
 */
DME_API int32_t mrvn_GetB64DecodeLen(const char *text, int32_t length);

/**
 * Decodes `length` bytes of `text` into `output` (no terminator).  Every byte
 * outside the alphabet, "=" and line breaks included, is skipped; a final
 * partial group of 2 or 3 characters gives 1 or 2 bytes.  `output` may be
 * `text` itself.  Returns the number of bytes written.
 */
DME_API int32_t mrvn_B64Decode(const char *text, int32_t length, uint8_t *output);

/* ---- MD5 -------------------------------------------------------------------- */

/** Running MD5 digest; fill with md5_init before use. */
typedef struct mrvn_Md5Context {
    uint64_t count;       /* bytes added so far */
    uint32_t state[4];    /* chaining words A, B, C, D */
    uint8_t buffer[64];   /* bytes of the block being gathered */
} mrvn_Md5Context;

#define MRVN_MD5_DIGEST_LEN 16

/** Starts a new digest in `context`. */
DME_API void md5_init(mrvn_Md5Context *context);
/** Adds `length` bytes to the digest; a null context or length 0 does nothing. */
DME_API void md5_update(mrvn_Md5Context *context, const void *bytes, size_t length);
/** Finishes the digest, writes its 16 bytes to `digest` and wipes `context`. */
DME_API void md5_final(uint8_t digest[MRVN_MD5_DIGEST_LEN], mrvn_Md5Context *context);

/* ---- DM tree URIs --------------------------------------------------------------- */

/**
 * 1 when `uri` is "." or "." followed by one or more "/"-introduced segments,
 * none empty and none beginning with "."; 0 otherwise, also for null.
 */
DME_API int32_t mrvn_UtilValidateURIFormat(const char *uri);

/**
 * Writes the parent of `uri` (everything before its last "/") as a NUL-
 * terminated text of at most destinationSize - 1 bytes, truncated silently.
 * The root and an invalid URI give an empty text; the parent of ./A is ".".
 */
DME_API void mrvn_UtilGetParentUri(const char *uri, char *destination, size_t destinationSize);

/**
 * New text "<parent>/<child>" owned by the caller (free), or null when the
 * parent is null or does not begin with ".", the child is null, empty or
 * holds a "/", or memory runs out.
 */
DME_API char *mrvn_UtilCreateChildURI(const char *parent, const char *child);

/** New copy (free) of the last segment of a valid URI; null for ".", an invalid URI or no memory. */
DME_API char *mrvn_UtilGetNodeNameFromURI(const char *uri);

/**
 * Next "/"-separated segment of `text` (first call) or of the rest kept in
 * *savePointer (later calls, text null), as strtok_r does: the text is
 * changed in place and runs of "/" count as one.  Null when savePointer is
 * null or no segment is left.
 */
DME_API char *mrvn_UtilNextChild(char *text, char **savePointer);

/**
 * New file name (free) with `suffix` applied: an extension of the last path
 * element that differs from the suffix is replaced by it, otherwise the
 * suffix is appended, so the result always differs from the name.  Null
 * when either argument is null or empty or memory runs out.
 */
DME_API char *mrvn_UtilBuildFileName(const char *fileName, const char *suffix);

/* ---- Server URLs -------------------------------------------------------------- */

/**
 * 1 when `url` begins with "http://" or "https://" (any letter case), the
 * rest holds a "." and, if it holds a ":", a digit follows the first one;
 * else 0.
 */
DME_API int32_t mrvn_UtilValidateURLFormat(const char *url);

/** Parts of a server URL, filled by mrvn_ParseURL. */
typedef struct mrvn_HostInfo {
    int32_t secure;   /* 0 for "http://", 1 for "https://" */
    char *host;       /* owned: host name or address, without port */
    uint16_t port;    /* explicit port, else 80 or 443 */
    char *path;       /* owned: path and query, "/" when the URL has none */
    char *query;      /* the "?" inside path, or null */
} mrvn_HostInfo;

/**
 * Splits `url` into `info`, first releasing what an earlier parse left
 * there.  Returns 0 on success, 1 for a null or empty URL, another scheme,
 * a dotted IPv4 host with a number above 255, a port that does not fit in
 * 16 bits, a null record or no memory (the record is then empty).
 */
DME_API int32_t mrvn_ParseURL(const char *url, mrvn_HostInfo *info);

/** Frees host and path and zeroes every field; null is ignored. */
DME_API void mrvn_releaseHostInfo(mrvn_HostInfo *info);

/* ---- Counted strings ------------------------------------------------------------- */

/** Bytes and their count; the bytes need no terminator. */
typedef struct mrvn_CountedString {
    const uint8_t *data;
    int32_t length;
} mrvn_CountedString;

/**
 * 0 when the shorter string ends the longer one, or either is empty (a null
 * record, null data or a length of 0 or below counts as empty); 1 otherwise.
 */
DME_API int32_t mrvn_str_suffix_cmp(const mrvn_CountedString *a, const mrvn_CountedString *b);

DME_EXTERN_C_END

#endif /* MRVN_CODEC_H */
