// Test seams of the platform layer, defined only by the test support
// library (tests/support/test_host.cpp).
#ifndef MRVN_HAL_TESTHOOKS_H
#define MRVN_HAL_TESTHOOKS_H

#include <stddef.h>
#include <stdint.h>

#include "dme/engine/mrvn_hal_dll.h"
#include "util/mrvn_test_hook.h"

/** One binding of a library name to a handle and a plugin's symbol lookup. */
typedef struct mrvn_LibraryEntry {
    const char *name;
    int32_t handle;
    mrvn_PluginSymbolLookup lookup;
} mrvn_LibraryEntry;

/** Platform operations that a test can make fail. */
typedef enum mrvn_FaultSite {
    MRVN_FAULT_FILE_OPEN = 0,   /* mrvn_HALFileOpen and mrvn_HALFileOpenFlags answer null (errno EIO) */
    MRVN_FAULT_FILE_READ,       /* mrvn_HALFileRead reads nothing */
    MRVN_FAULT_FILE_WRITE,      /* mrvn_HALFileWrite writes nothing, returns 0 */
    MRVN_FAULT_FILE_FLUSH,      /* mrvn_HALFileFlush and the sync of a write fail */
    MRVN_FAULT_FILE_RENAME,     /* mrvn_HALFileRename fails (errno EIO) */
    MRVN_FAULT_DIR_SYNC,        /* mrvn_HALFileSyncDirectory fails (errno EIO) */
    MRVN_FAULT_SITE_COUNT
} mrvn_FaultSite;

extern "C" {

/**
 * Extra library-table entries for tests, searched after the built-in table.
 * Stores the entry count in *count and returns the entries (or null).
 */
MRVN_TEST_HOOK const mrvn_LibraryEntry *mrvn_testLibraryTable(size_t *count);

/** Called once per operation at `site`; nonzero makes that operation fail. */
MRVN_TEST_HOOK int32_t mrvn_testFault(int32_t site);

} // extern "C"

namespace dme::platform {

// True when a test asked the operation at `site` to fail.
inline bool faultInjected(mrvn_FaultSite site)
{
    return mrvn_testFault && mrvn_testFault(site) != 0;
}

} // namespace dme::platform

#endif
