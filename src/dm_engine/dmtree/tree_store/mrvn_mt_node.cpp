/*
 * mrvn_mt_node.cpp - nodes of the in-memory management tree.
 *
 * A node owns its name, mount path, info and policy.  Its children form a
 * singly linked chain; the parent also remembers the chain's tail, so that
 * appending never walks the chain.
 */
#include "dme/mrvn_log.h"
#include "dme/mrvn_nodeinfo.h"
#include "dme/engine/mrvn_ddf.h"
#include "dme/engine/mrvn_mt_node.h"

#include "mrvn_mt_internal.h"

namespace {

/* Tail of the parent's chain.  Falls back to a walk when the tail is not
 * known (a chain linked by hand), so appending is always correct. */
dt_NODE *chainTail(dt_NODE *parent)
{
    dt_NODE *tail = parent->lastChild;
    if (tail == nullptr || tail->parent != parent)
        tail = parent->firstChild;
    if (tail == nullptr)
        return nullptr;
    while (tail->nextSibling != nullptr)
        tail = tail->nextSibling;
    return tail;
}

} // namespace

/* Link `child` (unlinked, no siblings) at the end of `parent`'s chain. */
void dme::tree::appendChild(dt_NODE *parent, dt_NODE *child)
{
    child->parent = parent;
    child->nextSibling = nullptr;
    dt_NODE *tail = chainTail(parent);
    if (tail == nullptr)
        parent->firstChild = child;
    else
        tail->nextSibling = child;
    parent->lastChild = child;
}

dt_NODE *dt_NODE_Create(const char *name)
{
    dt_NODE *node = static_cast<dt_NODE *>(dme::tree::dtCalloc(1, sizeof(dt_NODE)));
    if (node == nullptr)
        return nullptr;
    if (name != nullptr) {
        node->name = dme::tree::copyText(name);
        if (node->name == nullptr) {
            free(node);
            return nullptr;
        }
    }
    return node;
}

dt_NODE *dt_NODE_AddNode(dt_NODE *parent, const char *name, mrvn_NodeInfo *info)
{
    if (parent == nullptr) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "MT_TREE::AddNode: Invalid argument");
        return nullptr;
    }
    dt_NODE *node = dt_NODE_Create(name);
    if (node == nullptr) {
        DT_LOG_LOCATION();
        mrvn_LogV(MRVN_LOG_PANIC, "malloc failed");
        mrvn_LogV(MRVN_LOG_CRITICAL, "MT_TREE::AddNode: Out of memory");
        return nullptr;
    }
    node->info = info;
    dme::tree::appendChild(parent, node);
    return node;
}

void dt_NODE_Delete(dt_NODE *node)
{
    if (node == nullptr)
        return;
    free(node->name);
    free(node->path);
    if (node->info != nullptr) {
        mrvn_FreeNodeInfo(node->info);
        free(node->info);
    }
    mrvn_DFPolicyFreePolicy(node->policy);
    free(node);
}

int32_t dt_NODE_Unlink(dt_NODE *node)
{
    if (node == nullptr || node->parent == nullptr)
        return 1;
    dt_NODE *parent = node->parent;
    dt_NODE *previous = nullptr;
    dt_NODE *walk = parent->firstChild;
    while (walk != nullptr && walk != node) {
        previous = walk;
        walk = walk->nextSibling;
    }
    if (walk == nullptr)
        return 1;
    if (previous == nullptr)
        parent->firstChild = node->nextSibling;
    else
        previous->nextSibling = node->nextSibling;
    if (parent->lastChild == node || parent->lastChild == nullptr)
        parent->lastChild = node->nextSibling == nullptr ? previous : nullptr;
    node->parent = nullptr;
    node->nextSibling = nullptr;
    return 0;
}

dt_NODE *dt_NODE_GetParent(const dt_NODE *node)
{
    return node == nullptr ? nullptr : node->parent;
}

dt_NODE *dt_NODE_GetChild(const dt_NODE *node)
{
    return node == nullptr ? nullptr : node->firstChild;
}

dt_NODE *dt_NODE_GetSibling(const dt_NODE *node)
{
    return node == nullptr ? nullptr : node->nextSibling;
}

const char *dt_NODE_GetName(const dt_NODE *node)
{
    return node == nullptr ? nullptr : node->name;
}

mrvn_NodeInfo *dt_NODE_GetInfo(const dt_NODE *node)
{
    return node == nullptr ? nullptr : node->info;
}
