// Private helpers of the tree store: node lookup in a stored tree and store
// file names.

#include "dm_engine/dmtree/tree_store/mrvn_helper.h"

#include <cstdlib>
#include <cstring>

#include "dme/engine/mrvn_mt_node.h"
#include "dme/engine/mrvn_mt_tree.h"
#include "dme/engine/mrvn_uri.h"
#include "util/mrvn_text.h"

namespace dme {
namespace store {

dt_NODE *treeRoot(dt_MT_TREE *tree)
{
    return tree ? tree->root : nullptr;
}

namespace {

// The child of `parent` named by the `length` bytes at `segment`.
dt_NODE *childNamed(dt_NODE *parent, const char *segment, size_t length)
{
    for (dt_NODE *child = parent->firstChild; child; child = child->nextSibling) {
        if (child->name && std::strncmp(child->name, segment, length) == 0 && child->name[length] == '\0')
            return child;
    }
    return nullptr;
}

// Does `uri` begin with path "/" name, followed by the end or "/"?  Sets
// *rest to what follows the name.
bool matchesMount(const dt_NODE *node, const char *uri, const char **rest)
{
    size_t pathLength = std::strlen(node->path);
    size_t nameLength = std::strlen(node->name);
    if (std::strncmp(uri, node->path, pathLength) != 0 || uri[pathLength] != '/')
        return false;
    const char *name = uri + pathLength + 1;
    if (std::strncmp(name, node->name, nameLength) != 0)
        return false;
    const char *after = name + nameLength;
    if (*after != '\0' && *after != '/')
        return false;
    *rest = after;
    return true;
}

} // namespace

dt_NODE *findStoredNode(dt_MT_TREE *tree, const char *uri)
{
    dt_NODE *root = treeRoot(tree);
    if (!root || !uri || uri[0] != '.')
        return nullptr;
    if (uri[1] == '\0')
        return root;
    if (uri[1] != '/')
        return nullptr;

    // First level: a mounted child matches its whole mount URI, a plain one
    // the first segment.  Mounted children are tried first, so that a plain
    // node of the same first segment cannot hide a mount.
    const char *first = uri + 2;
    const char *firstEnd = std::strchr(first, '/');
    size_t firstLength = firstEnd ? static_cast<size_t>(firstEnd - first) : std::strlen(first);
    if (firstLength == 0)
        return nullptr;
    dt_NODE *node = nullptr;
    const char *rest = nullptr;
    for (dt_NODE *child = root->firstChild; child && !node; child = child->nextSibling) {
        if (child->name && child->path && matchesMount(child, uri, &rest))
            node = child;
    }
    for (dt_NODE *child = root->firstChild; child && !node; child = child->nextSibling) {
        if (child->name && !child->path && std::strncmp(child->name, first, firstLength) == 0 &&
            child->name[firstLength] == '\0') {
            node = child;
            rest = first + firstLength;
        }
    }
    // Below: one exact name per segment; an empty segment ends the lookup.
    while (node && *rest == '/') {
        const char *segment = rest + 1;
        const char *end = std::strchr(segment, '/');
        size_t length = end ? static_cast<size_t>(end - segment) : std::strlen(segment);
        if (length == 0)
            return nullptr;
        node = childNamed(node, segment, length);
        rest = segment + length;
    }
    return node;
}

bool storeIdHasDotDot(const char *storeId)
{
    if (!storeId)
        return false;
    for (const char *segment = storeId;;) {
        const char *end = std::strchr(segment, '/');
        size_t length = end ? static_cast<size_t>(end - segment) : std::strlen(segment);
        if (length == 2 && segment[0] == '.' && segment[1] == '.')
            return true;
        if (!end)
            return false;
        segment = end + 1;
    }
}

char *buildStorePath(const char *treeDir, const char *storeId)
{
    if (!storeId || !*storeId || storeIdHasDotDot(storeId))
        return nullptr;
    if (std::strchr(storeId, '/') || !treeDir || !*treeDir)
        return dme::util::copyText(storeId);
    size_t dirLength = std::strlen(treeDir);
    size_t idLength = std::strlen(storeId);
    char *path = static_cast<char *>(std::malloc(dirLength + idLength + 2));
    if (!path)
        return nullptr;
    std::memcpy(path, treeDir, dirLength);
    path[dirLength] = '/';
    std::memcpy(path + dirLength + 1, storeId, idLength + 1);
    return path;
}

char *buildStoreFileName(const char *treeDir, const char *storeId, const char *suffix)
{
    dme::util::MallocPtr<char> path(buildStorePath(treeDir, storeId));
    if (!path)
        return nullptr;
    return mrvn_UtilBuildFileName(path.get(), suffix);
}

} // namespace store
} // namespace dme
