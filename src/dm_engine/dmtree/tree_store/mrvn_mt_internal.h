/*
 * mrvn_mt_internal.h - helpers shared by the in-memory tree and the TNDS codec.
 */
#ifndef MRVN_MT_INTERNAL_H
#define MRVN_MT_INTERNAL_H

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "dme/mrvn_log.h"
#include "dme/mrvn_mt_tree.h"

/* Link `child` (unlinked) at the end of `parent`'s child chain; no walk. */
void dt_NODE_AppendChild(dt_NODE *parent, dt_NODE *child);

/* Source-location line logged before an allocation failure. */
#define DT_LOG_LOCATION() mrvn_LogV(MRVN_LOG_PANIC, "%s:%d %s", __FILE__, __LINE__, __func__)

/*
 * Allocation seam: test programs may define this hidden weak function; when
 * it answers nonzero the next allocation of the tree and codec fails.  It
 * does not exist in libdme.so.
 */
extern "C" __attribute__((weak, visibility("hidden"))) int32_t dt_testAllocFault(void);

namespace dt_internal {

inline bool allocFault()
{
    return dt_testAllocFault != nullptr && dt_testAllocFault() != 0;
}

inline void *dtMalloc(size_t size)
{
    return allocFault() ? nullptr : malloc(size);
}

inline void *dtCalloc(size_t count, size_t size)
{
    return allocFault() ? nullptr : calloc(count, size);
}

inline void *dtRealloc(void *block, size_t size)
{
    return allocFault() ? nullptr : realloc(block, size);
}

/* malloc'd copy of `length` bytes plus a NUL, or null. */
inline char *copyBytes(const char *text, size_t length)
{
    char *copy = static_cast<char *>(dtMalloc(length + 1));
    if (copy == nullptr)
        return nullptr;
    if (length != 0)
        memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

inline char *copyText(const char *text)
{
    return text == nullptr ? nullptr : copyBytes(text, strlen(text));
}

} // namespace dt_internal

#endif /* MRVN_MT_INTERNAL_H */
