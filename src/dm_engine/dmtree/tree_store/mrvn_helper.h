// Private helpers of the tree store, the ACL module, the binder and the
// tree service layer: node lookup in a stored tree, store file names.
#ifndef MRVN_STORE_HELPER_H
#define MRVN_STORE_HELPER_H

#include <cstddef>
#include <cstdint>

#include "dme/mrvn_log.h"

// Source-location line logged before an allocation or open failure.
#define STORE_LOG_LOCATION() mrvn_LogV(MRVN_LOG_PANIC, "%s:%d %s", __FILE__, __LINE__, __func__)

typedef struct dt_NODE dt_NODE;
typedef struct dt_MT_TREE dt_MT_TREE;
typedef struct mrvn_BinderState mrvn_BinderState;
typedef struct mrvn_BinderEntry mrvn_BinderEntry;

namespace dme {
namespace store {

// Node lookup in a stored tree: "." is the root; at the first level a child
// with mount path P matches only P "/" name, a child without one the
// segment after "./", and mounted children are tried first; below, exact
// names.  Null when not found.
dt_NODE *findStoredNode(dt_MT_TREE *tree, const char *uri);
// The root node of a tree, or null.
dt_NODE *treeRoot(dt_MT_TREE *tree);

// True when a store id holds a ".." path segment.
bool storeIdHasDotDot(const char *storeId);
// Store path of an id: the id itself when it holds "/", else dir "/" id
// (the id alone for an empty dir).  Null for a refused id or no memory.
char *buildStorePath(const char *treeDir, const char *storeId);
// Store path + suffix through mrvn_UtilBuildFileName; null on refusal.
char *buildStoreFileName(const char *treeDir, const char *storeId, const char *suffix);

} // namespace store
} // namespace dme

#endif
