// Private helpers of the tree store, the ACL module, the binder and the
// tree service layer: text and value copies, node lookup in a stored tree,
// store file names.
#ifndef MRVN_STORE_HELPER_H
#define MRVN_STORE_HELPER_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "dme/mrvn_log.h"
#include "dme/mrvn_nodeinfo.h"

// Source-location line logged before an allocation or open failure.
#define STORE_LOG_LOCATION() mrvn_LogV(MRVN_LOG_PANIC, "%s:%d %s", __FILE__, __LINE__, __func__)

typedef struct dt_NODE dt_NODE;
typedef struct dt_MT_TREE dt_MT_TREE;
typedef struct mrvn_BinderState mrvn_BinderState;
typedef struct mrvn_BinderEntry mrvn_BinderEntry;

namespace dme {
namespace store {

// Frees a malloc'd pointer when it goes out of scope.
template <typename T>
class MallocPtr {
public:
    explicit MallocPtr(T *p = nullptr) : p_(p) {}
    ~MallocPtr() { std::free(p_); }
    MallocPtr(const MallocPtr &) = delete;
    MallocPtr &operator=(const MallocPtr &) = delete;
    T *get() const { return p_; }
    T *release()
    {
        T *p = p_;
        p_ = nullptr;
        return p;
    }
    void reset(T *p = nullptr)
    {
        std::free(p_);
        p_ = p;
    }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T *p_;
};

// Releases a node info record (owned fields and all) at scope end.
class NodeInfoGuard {
public:
    explicit NodeInfoGuard(mrvn_NodeInfo *info) : info_(info) {}
    ~NodeInfoGuard() { mrvn_FreeNodeInfo(info_); }
    NodeInfoGuard(const NodeInfoGuard &) = delete;
    NodeInfoGuard &operator=(const NodeInfoGuard &) = delete;
    void dismiss() { info_ = nullptr; }

private:
    mrvn_NodeInfo *info_;
};

// malloc'd copy of a text, or null (also for a null text).
char *copyText(const char *text);
// malloc'd copy of `length` bytes followed by a NUL, or null.
uint8_t *copyBytes(const void *bytes, size_t length);
// Length in bytes of a node value: `size` when it is not 0, else the length
// of the value as a text; 0 for a null value.
size_t valueLength(const void *value, uint64_t size);
// Safe text for a "%s" in a log line.
inline const char *logText(const char *text) { return text ? text : "(null)"; }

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
