// Private helpers over node records for the engine's own modules.
#ifndef MRVN_NODEINFO_INT_H
#define MRVN_NODEINFO_INT_H

#include <cstddef>
#include <cstdint>

#include "dme/mrvn_nodeinfo.h"

namespace dme::util {

// A node record, set up empty with the `request` mask, that is released
// (owned fields and all) at scope end.
struct NodeInfoGuard {
    mrvn_NodeInfo info{};
    explicit NodeInfoGuard(uint32_t request = 0)
    {
        (void)mrvn_InitializeNodeInfo(&info);
        info.mask = request;
    }
    ~NodeInfoGuard() { mrvn_FreeNodeInfo(&info); }
    NodeInfoGuard(const NodeInfoGuard &) = delete;
    NodeInfoGuard &operator=(const NodeInfoGuard &) = delete;
};

// Length in bytes of a node value: `size` when it is not 0, else the length
// of the value as a text; 0 for a null value.
size_t valueLength(const void *value, uint64_t size);

} // namespace dme::util

#endif
