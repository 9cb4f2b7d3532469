/*
 * mrvn_nodeinfo.h - one DM tree node's value and run-time properties.
 *
 * The same record is a request (mask: properties wanted) and a result
 * (mask: properties present).  A text or value field is owned exactly when
 * its mask bit is set; texts and the value come from malloc and are
 * released with mrvn_FreeNodeInfo.  The record itself is the caller's
 * (often on its stack).  Nothing here locks or logs.
 */
#ifndef MRVN_NODEINFO_H
#define MRVN_NODEINFO_H

#include <stddef.h>
#include <stdint.h>
#include "dme/dme_export.h"

DME_EXTERN_C_BEGIN

#define MRVN_NODE_NAME   0x001u
#define MRVN_NODE_ACL    0x002u
#define MRVN_NODE_FORMAT 0x004u
#define MRVN_NODE_VALUE  0x008u
#define MRVN_NODE_SIZE   0x010u
#define MRVN_NODE_TITLE  0x020u
#define MRVN_NODE_TSTAMP 0x040u
#define MRVN_NODE_TYPE   0x080u
#define MRVN_NODE_VERNO  0x100u
#define MRVN_NODE_ALL    0x1FFu

/** Node format codes; SyncML Meta Format and TNDS use the same numbers. */
typedef enum mrvn_NodeFormat {
    MRVN_FORMAT_UNSET = 0,
    MRVN_FORMAT_B64 = 1,
    MRVN_FORMAT_BIN = 2,
    MRVN_FORMAT_BOOL = 3,
    MRVN_FORMAT_CHR = 4,
    MRVN_FORMAT_INT = 5,
    MRVN_FORMAT_NODE = 6,
    MRVN_FORMAT_NULL = 7,
    MRVN_FORMAT_XML = 8,
    MRVN_FORMAT_DATE = 9,
    MRVN_FORMAT_TIME = 10,
    MRVN_FORMAT_FLOAT = 11
} mrvn_NodeFormat;

typedef struct mrvn_NodeInfo {
    uint32_t mask;
    char *acl;          /* 0x002 */
    uint32_t format;    /* 0x004, mrvn_NodeFormat */
    char *name;         /* 0x001 */
    uint64_t size;      /* 0x010: value length in bytes */
    char *title;        /* 0x020 */
    uint64_t tstamp;    /* 0x040: seconds since the epoch, UTC */
    char *type;         /* 0x080: MIME type (leaf) or DDF name (interior) */
    uint16_t verNo;     /* 0x100 */
    uint8_t *value;     /* 0x008: size bytes, then one NUL */
} mrvn_NodeInfo;

/** Zeroes every field (mask 0).  MRVN_OK, or MRVN_ERR_INVALID_PARAM for null. */
DME_API int32_t mrvn_InitializeNodeInfo(mrvn_NodeInfo *info);

/**
 * Frees the fields whose mask bit is set and zeroes the record (not the
 * record itself, which stays the caller's); null is ignored, and a second
 * call is harmless.
 */
DME_API void mrvn_FreeNodeInfo(mrvn_NodeInfo *info);

/**
 * Merges the source's present fields into the destination: texts and the
 * value become new copies owned by the destination (its old ones freed),
 * fields absent from the source (or present with a null pointer) keep
 * their values.  A value is copied as size bytes, or up to its NUL when size
 * is 0 (size then stays 0), followed by a NUL.  MRVN_OK; MRVN_ERR_FAILED for
 * a null argument or no memory, and the destination then keeps what was
 * copied so far and stays safe to free.
 */
DME_API int32_t mrvn_CopyNodeInfo(mrvn_NodeInfo *destination, const mrvn_NodeInfo *source);

/** Static format keyword ("chr", never freed) of a code, or null for 0 and unknown codes. */
DME_API const char *mrvn_NodeFormatName(uint32_t format);
/** Format code of a keyword (exact case), or 0 (MRVN_FORMAT_UNSET) when unknown or null. */
DME_API uint32_t mrvn_NodeFormatFromName(const char *name);
/**
 * Mask bit of a property name ("ACL", "Format", "Name", "Size", "Title",
 * "TStamp", "Type", "VerNo", "Value"; exact case), or 0.
 */
DME_API uint32_t mrvn_NodePropertyBit(const char *name);

/**
 * Bounded copies: copy (memcpy; memsmove allows overlap) min(destinationSize,
 * length) bytes and return that count; 0, with nothing copied, for a null
 * pointer.
 */
DME_API size_t vexa_dme_memscpy(void *destination, size_t destinationSize, const void *source, size_t length);
DME_API size_t vexa_dme_memsmove(void *destination, size_t destinationSize, const void *source, size_t length);

DME_EXTERN_C_END

#endif /* MRVN_NODEINFO_H */
