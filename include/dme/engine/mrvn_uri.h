/*
 * mrvn_uri.h - DM tree URI checks and helpers, companion file names, server
 * URL check and parse, counted-string suffix compare.
 *
 * A DM tree URI is "." or "./" followed by "/"-separated segments, compared
 * case-sensitively.  Every function here is plain and reentrant: no lock, no
 * log, no global state.  Texts returned as `char *` are new heap copies
 * owned by the caller, who releases them with free().
 */
#ifndef MRVN_URI_H
#define MRVN_URI_H

#include <stddef.h>
#include <stdint.h>
#include "dme/dme_export.h"

DME_EXTERN_C_BEGIN

/* ---- DM tree URIs --------------------------------------------------------- */

/**
 * Boolean: 1 when `uri` is "." alone, or "./" followed by segments none of
 * which is empty or begins with "." (no "/" is followed by the end, "." or
 * another "/"); 0 otherwise, also for null.
 */
DME_API int32_t mrvn_UtilValidateURIFormat(const char *uri);

/**
 * Writes the parent of `uri` (everything before its last "/") into
 * `destination` as a NUL-terminated text of at most destinationSize - 1
 * bytes; a longer parent is cut without notice.  The root "." and an
 * invalid URI give the empty text; the parent of "./A" is ".".  A null
 * destination or a size of 0 writes nothing.
 */
DME_API void mrvn_UtilGetParentUri(const char *uri, char *destination, size_t destinationSize);

/**
 * New text "<parent>/<child>" (caller frees), or null when the parent is
 * null or does not begin with ".", the child is null, empty or holds a "/",
 * or memory runs out.  Only these checks are made: the parent is otherwise
 * taken as it is, and a child beginning with "." gives a URI that
 * mrvn_UtilValidateURIFormat refuses.
 */
DME_API char *mrvn_UtilCreateChildURI(const char *parent, const char *child);

/**
 * New copy (caller frees) of the last segment of a valid URI; null for ".",
 * an invalid URI or no memory.
 */
DME_API char *mrvn_UtilGetNodeNameFromURI(const char *uri);

/**
 * Next "/"-separated segment of `text` (first call) or of the rest kept in
 * *savePointer (later calls, text null), as strtok_r does: the text is
 * changed in place and runs of "/" count as one.  Returns a pointer into the
 * caller's text (not to be freed); null when savePointer is null, when text
 * and *savePointer are both null, or when no segment is left.
 */
DME_API char *mrvn_UtilNextChild(char *text, char **savePointer);

/**
 * New file name (caller frees) with `suffix` (which carries its own ".",
 * e.g. ".tmp") applied: when the last path element has an extension other
 * than the suffix, the extension is replaced by it; otherwise the suffix is
 * appended, so the result always differs from the name.  Null when either
 * argument is null or empty, or memory runs out.
 */
DME_API char *mrvn_UtilBuildFileName(const char *fileName, const char *suffix);

/* ---- Server URLs ------------------------------------------------------------ */

/**
 * Boolean: 1 when `url` begins with "http://" or "https://" (any letter
 * case), the rest holds a ".", and, when the rest holds a ":", a digit
 * follows the first one; 0 otherwise, also for null or empty.
 */
DME_API int32_t mrvn_UtilValidateURLFormat(const char *url);

/** Parts of a server URL, filled by mrvn_ParseURL, emptied by mrvn_releaseHostInfo. */
typedef struct mrvn_HostInfo {
    int32_t secure;   /* 0 for "http://", 1 for "https://" */
    char *host;       /* owned: host name or address, without port */
    uint16_t port;    /* explicit port, else 80 or 443 */
    char *path;       /* owned: path and query, "/" when the URL has none */
    char *query;      /* points at the "?" inside path (not owned), or null */
} mrvn_HostInfo;

/**
 * Splits `url` into `info`, after releasing what an earlier parse left
 * there (the record must be zero-filled or parsed before).  The host runs
 * from the scheme to the first "/" or ":"; a ":" there starts the port,
 * whose digits are read up to the first non-digit (none give port 0); the
 * path starts at the next "/".
 * MRVN_OK with `host` and `path` owned by the record (release them with
 * mrvn_releaseHostInfo); MRVN_ERR_FAILED for a null record (left alone), or,
 * with the record left empty, for a null or empty URL, a scheme other than
 * http/https, an empty host, a dotted IPv4 host with a number above 255, a
 * port above 65535, or no memory.
 */
DME_API int32_t mrvn_ParseURL(const char *url, mrvn_HostInfo *info);

/** Frees host and path and zeroes every field; null is ignored. */
DME_API void mrvn_releaseHostInfo(mrvn_HostInfo *info);

/* ---- Counted strings ------------------------------------------------------- */

/** Bytes and their count; the bytes need no terminator.  Nothing is owned. */
typedef struct mrvn_CountedString {
    const uint8_t *data;
    int32_t length;
} mrvn_CountedString;

/**
 * Suffix test, not an ordering: 0 when the shorter string ends the longer
 * one, or when either is empty (a null record, null data or a length of 0
 * or below counts as empty); 1 otherwise.
 */
DME_API int32_t mrvn_str_suffix_cmp(const mrvn_CountedString *a, const mrvn_CountedString *b);

DME_EXTERN_C_END

#endif /* MRVN_URI_H */
