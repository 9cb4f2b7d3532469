/*
 * mrvn_mt_tree.cpp - the in-memory management tree: create, find, add,
 * delete, destroy.
 *
 * Every failure leaves the tree as it was: an add makes all its copies
 * before it links the new node, so nothing can fail once the tree changed.
 */
#include "dme/mrvn_log.h"
#include "dme/mrvn_nodeinfo.h"
#include "dme/engine/mrvn_ddf.h"
#include "dme/engine/mrvn_mt_node.h"
#include "dme/engine/mrvn_mt_tree.h"

#include "mrvn_mt_internal.h"

namespace {

using dme::tree::copyText;

void logOutOfMemory()
{
    DT_LOG_LOCATION();
    mrvn_LogV(MRVN_LOG_PANIC, "malloc failed");
    mrvn_LogV(MRVN_LOG_CRITICAL, "MT_TREE::AddNode: Out of memory");
}

/* Non-empty, no leading "/", and no "/" followed by the end, "." or "/". */
bool uriIsValid(const char *uri)
{
    if (uri == nullptr || uri[0] == '\0' || uri[0] == '/')
        return false;
    // Each "/" is judged by the character after it, at worst the closing NUL. "./A/B" passes,
    // "./A/" fails on the end, "A//B" on the second "/" and "A/.B" on the dot. A lone "." holds no
    // "/" and passes as the root.
    for (const char *p = uri; *p != '\0'; ++p) {
        if (*p == '/' && (p[1] == '\0' || p[1] == '.' || p[1] == '/'))
            return false;
    }
    return true;
}

/* Does the segment [segment, segment + length) equal `name` exactly? */
bool segmentIs(const char *name, const char *segment, size_t length)
{
    // strncmp has to succeed first: it proves that name has at least length characters, so
    // name[length] can be read. The last test then refuses a longer name, such as "Abc" for the
    // segment "Ab".
    return name != nullptr && strncmp(name, segment, length) == 0 && name[length] == '\0';
}

/* Mounted first-level node that `uri` begins with: P "/" N, then the end or
 * "/".  *rest points at what follows N. */
dt_NODE *findMount(const dt_NODE *root, const char *uri, const char **rest)
{
    // The chain is searched in order and the first match wins. With path "./Vendor" and name "X",
    // the URI "./Vendor/X/Y" leaves *rest at "/Y", and "./Vendor/X" leaves it at the closing NUL.
    // *rest is written only on a match.
    for (dt_NODE *child = root->firstChild; child != nullptr; child = child->nextSibling) {
        if (child->path == nullptr || child->name == nullptr)
            continue;
        size_t pathLength = strlen(child->path);
        // An equal prefix means that uri has at least pathLength characters, so the one after them
        // can be read. Requiring "/" there keeps the path "./Ven" from matching "./Vendor/X".
        if (strncmp(uri, child->path, pathLength) != 0 || uri[pathLength] != '/')
            continue;
        const char *afterPath = uri + pathLength + 1;
        size_t nameLength = strlen(child->name);
        if (strncmp(afterPath, child->name, nameLength) != 0)
            continue;
        const char *after = afterPath + nameLength;
        // Without this boundary test a mounted node "X" would also claim "./Vendor/Xtra".
        if (*after == '\0' || *after == '/') {
            *rest = after;
            return child;
        }
    }
    return nullptr;
}

/* The walk of the lookup, without the URI check. */
int32_t lookupChecked(dt_MT_TREE *tree, const char *uri, dt_NODE **node, const char **segment)
{
    *node = nullptr;
    if (segment != nullptr)
        *segment = nullptr;
    // Both outputs are already cleared, so a null node tells the caller that there is no parent to
    // add under either.
    if (tree == nullptr || tree->root == nullptr)
        return DT_MT_TREE_NOT_FOUND;

    dt_NODE *current = tree->root;
    const char *cursor = uri;
    const char *rest = nullptr;
    // Mounted nodes are tried before the plain walk because their path is stored as one text; its
    // segments need not exist as nodes.
    dt_NODE *mounted = findMount(tree->root, uri, &rest);
    if (mounted != nullptr) {
        if (*rest == '\0') {
            *node = mounted;
            return DT_MT_TREE_FOUND;
        }
        current = mounted;
        cursor = rest + 1;
    }

    bool first = true;
    for (;;) {
        const char *slash = strchr(cursor, '/');
        size_t length = slash == nullptr ? strlen(cursor) : static_cast<size_t>(slash - cursor);
        bool last = slash == nullptr;
        // A leading "." stands for the node where the walk starts, so "./A/B" and "A/B" reach the
        // same node. Only the first segment is treated this way; later ones must match a child's
        // name.
        if (first && (length == 0 || (length == 1 && cursor[0] == '.'))) {
            first = false;
            if (last) {
                *node = current;
                return DT_MT_TREE_FOUND;
            }
            cursor = slash + 1;
            continue;
        }
        first = false;
        dt_NODE *match = nullptr;
        for (dt_NODE *child = current->firstChild; child != nullptr; child = child->nextSibling) {
            if (segmentIs(child->name, cursor, length)) {
                match = child;
                break;
            }
        }
        // Only a missing last segment yields a parent. With A present and B absent, "./A/B" gives
        // node A and segment "B", while "./A/B/C" gives null for both. The segment points into the
        // caller's uri and runs to its NUL, so linkNew can use it as a name without cutting it out
        // first.
        if (match == nullptr) {
            if (last) {
                *node = current;
                if (segment != nullptr)
                    *segment = cursor;
            }
            return DT_MT_TREE_NOT_FOUND;
        }
        if (last) {
            *node = match;
            return DT_MT_TREE_FOUND;
        }
        current = match;
        cursor = slash + 1;
    }
}

/* Copy of the node name for an info that has none, made before anything
 * changes.  True on success (also when no copy is needed). */
bool prepareInfoName(const mrvn_NodeInfo *info, const char *name, char **copy)
{
    *copy = nullptr;
    // A name counts as present only when the pointer and its mask bit are both set.
    if (info == nullptr || ((info->mask & MRVN_NODE_NAME) != 0 && info->name != nullptr))
        return true;
    *copy = copyText(name != nullptr ? name : "");
    return *copy != nullptr;
}

// Second half of prepareInfoName. It hands the copy to info and cannot fail, so it may run once
// the tree has begun to change. A null copy means that there was nothing to fill in.
void applyInfoName(mrvn_NodeInfo *info, char *copy)
{
    if (copy == nullptr)
        return;
    info->name = copy;
    info->mask |= MRVN_NODE_NAME;
}

/* Replace the root's info and policy ("." added to a tree with a root). */
int32_t replaceRoot(dt_NODE *root, mrvn_NodeInfo *info, mrvn_DFPolicy *policy)
{
    char *nameCopy = nullptr;
    // This is the only allocation, and it comes before the old info and policy are freed, so a
    // failure leaves the root intact. The children are not touched.
    if (!prepareInfoName(info, root->name, &nameCopy)) {
        logOutOfMemory();
        return 1;
    }
    if (root->info != nullptr) {
        mrvn_FreeNodeInfo(root->info);
        free(root->info);
    }
    mrvn_DFPolicyFreePolicy(root->policy);
    root->info = info;
    root->policy = policy;
    applyInfoName(info, nameCopy);
    return 0;
}

/* Create a node named [name, name + length) with its path and info name
 * prepared; link it under `parent`.  Nothing changes on failure. */
int32_t linkNew(dt_NODE *parent, const char *name, const char *mountPath, mrvn_NodeInfo *info,
                mrvn_DFPolicy *policy, dt_NODE **added)
{
    dt_NODE *node = dt_NODE_Create(name);
    char *pathCopy = mountPath == nullptr ? nullptr : copyText(mountPath);
    char *nameCopy = nullptr;
    bool nameOk = node != nullptr && prepareInfoName(info, node->name, &nameCopy);
    if (node == nullptr || !nameOk || (mountPath != nullptr && pathCopy == nullptr)) {
        free(nameCopy);
        free(pathCopy);
        // The node does not hold info or policy yet, so deleting it leaves both with the caller,
        // who still owns them after a failure.
        dt_NODE_Delete(node);
        logOutOfMemory();
        return 1;
    }
    node->path = pathCopy;
    node->info = info;
    node->policy = policy;
    applyInfoName(info, nameCopy);
    dme::tree::appendChild(parent, node);
    if (added != nullptr)
        *added = node;
    return 0;
}

} // namespace

// Builds a tree that already has the root ".", with name, ACL and format set and marked in the
// info mask. A null version stays null. If an allocation fails, everything made so far is freed
// and null is returned. dt_MT_TREE_Destroy releases the result.
dt_MT_TREE *dt_MT_TREE_Init(const char *version)
{
    dt_MT_TREE *tree = static_cast<dt_MT_TREE *>(dme::tree::dtCalloc(1, sizeof(dt_MT_TREE)));
    if (tree == nullptr) {
        DT_LOG_LOCATION();
        mrvn_LogV(MRVN_LOG_PANIC, "malloc failed");
        return nullptr;
    }
    if (version != nullptr) {
        tree->version = copyText(version);
        if (tree->version == nullptr) {
            DT_LOG_LOCATION();
            mrvn_LogV(MRVN_LOG_PANIC, "malloc %d failed", static_cast<int>(strlen(version) + 1));
            free(tree);
            return nullptr;
        }
    }
    mrvn_NodeInfo *info = static_cast<mrvn_NodeInfo *>(dme::tree::dtCalloc(1, sizeof(mrvn_NodeInfo)));
    dt_NODE *root = dt_NODE_Create(".");
    if (info != nullptr) {
        info->name = copyText(".");
        info->acl = copyText(DT_MT_TREE_ROOT_ACL);
    }
    if (info == nullptr || root == nullptr || info->name == nullptr || info->acl == nullptr) {
        DT_LOG_LOCATION();
        mrvn_LogV(MRVN_LOG_PANIC, "malloc failed");
        if (info != nullptr) {
            free(info->name);
            free(info->acl);
            free(info);
        }
        // root->info is still null here, so deleting the root does not free info a second time.
        dt_NODE_Delete(root);
        free(tree->version);
        free(tree);
        return nullptr;
    }
    info->format = MRVN_FORMAT_NODE;
    info->mask = MRVN_NODE_NAME | MRVN_NODE_ACL | MRVN_NODE_FORMAT;
    root->info = info;
    tree->root = root;
    return tree;
}

// Checks the URI, then walks. On DT_MT_TREE_NOT_FOUND the node may still be set: it is then the
// parent under which the last segment is missing. Callers must therefore judge by the return code,
// not by the node.
int32_t dt_MT_TREE_Lookup(dt_MT_TREE *tree, const char *uri, dt_NODE **node, const char **segment)
{
    dt_NODE *ignored = nullptr;
    if (node == nullptr)
        node = &ignored;
    if (!uriIsValid(uri)) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "MT_TREE::FindNode: invalid URI");
        *node = nullptr;
        if (segment != nullptr)
            *segment = nullptr;
        return DT_MT_TREE_INVALID_URI;
    }
    return lookupChecked(tree, uri, node, segment);
}

int32_t dt_MT_TREE_FindNode(dt_MT_TREE *tree, const char *uri, dt_NODE **node)
{
    dt_NODE *found = nullptr;
    int32_t rc = dt_MT_TREE_Lookup(tree, uri, &found, nullptr);
    // The lookup may report a parent along with "not found"; it is dropped here so that it cannot
    // pass for the node asked for.
    if (rc != DT_MT_TREE_FOUND)
        found = nullptr;
    if (node != nullptr)
        *node = found;
    return rc == DT_MT_TREE_FOUND ? 0 : 1;
}

// Adds a node at uri, or gives the root new info and policy when uri is ".". On success the tree
// owns info and policy; on a return of 1 they still belong to the caller.
int32_t dt_MT_TREE_AddNodeEx(dt_MT_TREE *tree, const char *uri, const char *mountPath, mrvn_NodeInfo *info,
                             mrvn_DFPolicy *policy, dt_NODE **added)
{
    if (added != nullptr)
        *added = nullptr;
    if (!uriIsValid(uri)) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "MT_TREE::FindNode: invalid URI");
        return 1;
    }
    if (tree == nullptr) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "MT_TREE::AddNode: Invalid argument");
        return 1;
    }
    if (mountPath != nullptr && (mountPath[0] == '\0' || strcmp(mountPath, ".") == 0))
        mountPath = nullptr;

    const bool isRoot = strcmp(uri, ".") == 0;
    // A tree has no root after "." was deleted from it. Its first node must then be "." again,
    // since every other node needs a parent.
    if (tree->root == nullptr) {
        if (!isRoot) {
            mrvn_LogV(MRVN_LOG_CRITICAL, "MT_TREE::AddNode: Adding non-root as the 1st");
            return 1;
        }
        dt_NODE *root = dt_NODE_Create(".");
        char *nameCopy = nullptr;
        if (root == nullptr || !prepareInfoName(info, ".", &nameCopy)) {
            dt_NODE_Delete(root);
            logOutOfMemory();
            return 1;
        }
        root->info = info;
        root->policy = policy;
        applyInfoName(info, nameCopy);
        tree->root = root;
        if (added != nullptr)
            *added = root;
        return 0;
    }
    if (isRoot) {
        if (replaceRoot(tree->root, info, policy) != 0)
            return 1;
        if (added != nullptr)
            *added = tree->root;
        return 0;
    }

    dt_NODE *node = nullptr;
    const char *segment = nullptr;
    int32_t rc = lookupChecked(tree, uri, &node, &segment);
    if (rc == DT_MT_TREE_FOUND) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "MT_TREE::AddNode: Node exists");
        return 1;
    }
    // The parent was found by URI, so the mount path is not needed: the node becomes an ordinary
    // child with a null path.
    if (node != nullptr)
        return linkNew(node, segment, nullptr, info, policy, added);

    if (mountPath == nullptr) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "MT_TREE::AddNode: Cannot find parent node");
        return 1;
    }
    // The parent is unknown, so the URI must be the mount path, "/" and a rest. For "./Vendor/X"
    // mounted at "./Vendor" the rest is "X", which is then looked up from the root.
    size_t pathLength = strlen(mountPath);
    if (strncmp(uri, mountPath, pathLength) != 0 || uri[pathLength] != '/') {
        mrvn_LogV(MRVN_LOG_CRITICAL, "MT_TREE::AddNode: Cannot find parent node");
        return 1;
    }
    const char *rest = uri + pathLength + 1;
    if (!uriIsValid(rest)) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "MT_TREE::AddNode: Cannot find parent node");
        return 1;
    }
    rc = lookupChecked(tree, rest, &node, &segment);
    if (rc == DT_MT_TREE_FOUND) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "MT_TREE::AddNode: Node exists");
        return 1;
    }
    // A mounted node hangs directly under the root. A rest of "X/Y" ends at X or at no node at
    // all, and is refused.
    if (node == nullptr || node != tree->root) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "MT_TREE::AddNode: Cannot find parent node");
        return 1;
    }
    return linkNew(node, segment, mountPath, info, policy, added);
}

int32_t dt_MT_TREE_AddNode(dt_MT_TREE *tree, const char *uri, const char *mountPath, mrvn_NodeInfo *info,
                           mrvn_DFPolicy *policy)
{
    return dt_MT_TREE_AddNodeEx(tree, uri, mountPath, info, policy, nullptr);
}

// Frees top and everything below it. The chain that top itself stands in is not updated, so the
// caller must unlink top or clear the root pointer.
void dt_MT_TREE_DeleteSubtree(dt_NODE *top)
{
    if (top == nullptr)
        return;
    /* Children first, each child's own subtree first, along the chain.
     * Iterative, so a deep tree cannot exhaust the stack. */
    dt_NODE *node = top;
    for (;;) {
        // For T with children A and B, where A has a child C, the order is C, A, B, T.
        while (node->firstChild != nullptr)
            node = node->firstChild;
        if (node == top) {
            dt_NODE_Delete(node);
            return;
        }
        dt_NODE *parent = node->parent;
        // The descent follows firstChild only, so node is the head of its parent's chain and
        // moving the head on unlinks it. This must come before the delete, which frees nextSibling
        // with the node.
        parent->firstChild = node->nextSibling;
        if (parent->firstChild == nullptr)
            parent->lastChild = nullptr;
        dt_NODE_Delete(node);
        node = parent;
    }
}

int32_t dt_MT_TREE_DeleteNode(dt_MT_TREE *tree, const char *uri)
{
    dt_NODE *node = nullptr;
    if (dt_MT_TREE_FindNode(tree, uri, &node) != 0)
        return 1;
    // A successful find means that tree and node are not null. The root is handled apart because
    // dt_NODE_Unlink refuses a node without a parent.
    if (node == tree->root) {
        dt_MT_TREE_DeleteSubtree(node);
        tree->root = nullptr;
        return 0;
    }
    if (dt_NODE_Unlink(node) != 0)
        return 1;
    dt_MT_TREE_DeleteSubtree(node);
    return 0;
}

// Accepts null, and also a tree whose root has been deleted.
void dt_MT_TREE_Destroy(dt_MT_TREE *tree)
{
    if (tree == nullptr)
        return;
    free(tree->version);
    dt_MT_TREE_DeleteSubtree(tree->root);
    free(tree);
}
