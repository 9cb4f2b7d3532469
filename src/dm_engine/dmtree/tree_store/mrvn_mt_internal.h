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
#include "dme/engine/mrvn_mt_node.h"
#include "util/mrvn_test_hook.h"
#include "util/mrvn_text.h"

/* Source-location line logged before an allocation failure. */
#define DT_LOG_LOCATION() mrvn_LogV(MRVN_LOG_PANIC, "%s:%d %s", __FILE__, __LINE__, __func__)

/*
 * Allocation seam: when it answers nonzero the next allocation of the tree
 * and codec fails.
 */
extern "C" MRVN_TEST_HOOK int32_t dt_testAllocFault(void);

namespace dme::tree {

/* Link `child` (unlinked) at the end of `parent`'s child chain; no walk. */
void appendChild(dt_NODE *parent, dt_NODE *child);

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

/* malloc'd copy of `length` bytes of `text` plus a NUL (the seam applies), or null. */
inline char *copyText(const char *text, size_t length)
{
    return allocFault() ? nullptr : util::copyText(text, length);
}

/* malloc'd copy of a text (the seam applies); null for a null text. */
inline char *copyText(const char *text)
{
    return text == nullptr ? nullptr : copyText(text, strlen(text));
}

} // namespace dme::tree

#endif /* MRVN_MT_INTERNAL_H */
