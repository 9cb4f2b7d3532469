// The tree store: properties of stored nodes, adding with missing
// ancestors, and the Add, Delete, Get and Replace paths that give the
// serving plugin the first word.  Callers hold the tree mutex.

#include <cstdlib>
#include <cstring>

#include "dm_engine/dmtree/tree_store/mrvn_helper.h"
#include "dme/mrvn_log.h"
#include "dme/mrvn_nodeinfo.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_binder.h"
#include "dme/engine/mrvn_ddf.h"
#include "dme/engine/mrvn_dmtree_engine.h"
#include "dme/engine/mrvn_mt_node.h"
#include "dme/engine/mrvn_mt_tree.h"
#include "dme/engine/mrvn_plugin_api.h"
#include "dme/engine/mrvn_svchelp.h"
#include "dme/engine/mrvn_treestore.h"
#include "dme/engine/mrvn_uri.h"
#include "util/mrvn_nodeinfo_int.h"
#include "util/mrvn_text.h"

using dme::store::findStoredNode;
using dme::store::treeRoot;
using namespace dme::util;

namespace {

constexpr uint32_t kValueAndSize = MRVN_NODE_VALUE | MRVN_NODE_SIZE;

// The URIs the binder maps at or below a URI, as a block of NUL-terminated
// texts.  Empty when there are none or the context has no binder.
class MappedUris {
public:
    MappedUris(mrvn_DMTreeContext *context, const char *uri)
    {
        if (!context || !context->binder || !context->binder->map)
            return;
        int32_t size = 0;
        rc_ = mrvn_binder_getUriList(context, uri, nullptr, &size);
        if (rc_ != MRVN_OK || size <= 0)
            return;
        buffer_.reset(static_cast<char *>(std::calloc(static_cast<size_t>(size), 1)));
        if (!buffer_) {
            rc_ = MRVN_ERR_NO_MEMORY;
            return;
        }
        size_ = size;
        rc_ = mrvn_binder_getUriList(context, uri, buffer_.get(), &size_);
        if (rc_ != MRVN_OK)
            buffer_.reset();
    }
    int32_t result() const { return rc_; }
    // The next text after `previous` (null for the first), or null at the end.
    const char *next(const char *previous) const
    {
        if (!buffer_)
            return nullptr;
        const char *at = previous ? previous + std::strlen(previous) + 1 : buffer_.get();
        if (at >= buffer_.get() + size_ || *at == '\0')
            return nullptr;
        return at;
    }

private:
    MallocPtr<char> buffer_;
    int32_t size_ = 0;
    int32_t rc_ = MRVN_OK;
};

// A growing "/"-joined list of child names.
class ChildList {
public:
    bool contains(const char *name, size_t length) const
    {
        for (size_t at = 0; at < used_;) {
            const char *item = text_.get() + at;
            const char *slash = static_cast<const char *>(std::memchr(item, '/', used_ - at));
            size_t itemLength = slash ? static_cast<size_t>(slash - item) : used_ - at;
            if (itemLength == length && std::memcmp(item, name, length) == 0)
                return true;
            at += itemLength + 1;
        }
        return false;
    }
    bool append(const char *name, size_t length)
    {
        size_t needed = used_ + (used_ ? 1 : 0) + length + 1;
        if (needed > capacity_) {
            size_t grown = capacity_ ? capacity_ * 2 : 64;
            while (grown < needed)
                grown *= 2;
            auto *bigger = static_cast<char *>(std::realloc(text_.get(), grown));
            if (!bigger)
                return false;
            text_.release();
            text_.reset(bigger);
            capacity_ = grown;
        }
        if (used_)
            text_.get()[used_++] = '/';
        std::memcpy(text_.get() + used_, name, length);
        used_ += length;
        text_.get()[used_] = '\0';
        return true;
    }
    size_t length() const { return used_; }
    char *release() { return text_.release(); }

private:
    MallocPtr<char> text_;
    size_t used_ = 0;
    size_t capacity_ = 0;
};

// The child list of an interior node: its children in chain order, then
// the first segment below `uri` of every URI mapped under it, each once.
int32_t buildChildList(mrvn_DMTreeContext *context, const dt_NODE *node, const char *uri, ChildList *list)
{
    for (const dt_NODE *child = node->firstChild; child; child = child->nextSibling) {
        if (child->name && !list->append(child->name, std::strlen(child->name)))
            return MRVN_ERR_NO_MEMORY;
    }
    MappedUris mapped(context, uri);
    if (mapped.result() != MRVN_OK)
        return mapped.result();
    size_t uriLength = std::strlen(uri);
    bool isRoot = std::strcmp(uri, ".") == 0;
    for (const char *key = mapped.next(nullptr); key; key = mapped.next(key)) {
        if (std::strcmp(key, uri) == 0 || std::strlen(key) <= uriLength + 1)
            continue;
        const char *below = key + uriLength + 1;  // "./A" after "." is "A"
        if (!isRoot && key[uriLength] != '/')
            continue;
        const char *slash = std::strchr(below, '/');
        size_t length = slash ? static_cast<size_t>(slash - below) : std::strlen(below);
        if (length == 0 || list->contains(below, length))
            continue;
        if (!list->append(below, length))
            return MRVN_ERR_NO_MEMORY;
    }
    return MRVN_OK;
}

// Copies the requested properties of a stored node into `out`.
int32_t readProperties(const mrvn_NodeInfo *stored, uint32_t want, mrvn_NodeInfo *out)
{
    if (stored->mask & MRVN_NODE_FORMAT) {
        out->format = stored->format;
        out->mask |= MRVN_NODE_FORMAT;
    }
    struct TextField {
        uint32_t bit;
        char *const *from;
        char **to;
    };
    const TextField texts[] = {
        {MRVN_NODE_NAME, &stored->name, &out->name},
        {MRVN_NODE_ACL, &stored->acl, &out->acl},
        {MRVN_NODE_TITLE, &stored->title, &out->title},
        {MRVN_NODE_TYPE, &stored->type, &out->type},
    };
    for (const TextField &field : texts) {
        if (!(want & field.bit) || !(stored->mask & field.bit) || !*field.from)
            continue;
        *field.to = copyText(*field.from);
        if (!*field.to)
            return MRVN_ERR_NO_MEMORY;
        out->mask |= field.bit;
    }
    const uint8_t *value = (stored->mask & MRVN_NODE_VALUE) ? stored->value : nullptr;
    const uint64_t storedSize = (stored->mask & MRVN_NODE_SIZE) ? stored->size : 0;
    const size_t length = valueLength(value, storedSize);
    if (want & MRVN_NODE_VALUE) {
        out->value = copyBytes(value, length);
        if (!out->value)
            return MRVN_ERR_NO_MEMORY;
        out->mask |= MRVN_NODE_VALUE;
    }
    if (want & (MRVN_NODE_VALUE | MRVN_NODE_SIZE | MRVN_NODE_NAME | MRVN_NODE_TITLE)) {
        // A stored size wins; without one, the value's length.
        out->size = storedSize != 0 ? storedSize : length;
        out->mask |= MRVN_NODE_SIZE;
    }
    if ((want & MRVN_NODE_TSTAMP) && (stored->mask & MRVN_NODE_TSTAMP)) {
        out->tstamp = stored->tstamp;
        out->mask |= MRVN_NODE_TSTAMP;
    }
    if ((want & MRVN_NODE_VERNO) && (stored->mask & MRVN_NODE_VERNO)) {
        out->verNo = stored->verNo;
        out->mask |= MRVN_NODE_VERNO;
    }
    return MRVN_OK;
}

// An info that holds only the node's name, as every new node starts.
mrvn_NodeInfo *newNamedInfo(const char *name)
{
    auto *info = static_cast<mrvn_NodeInfo *>(std::calloc(1, sizeof(mrvn_NodeInfo)));
    if (!info)
        return nullptr;
    info->name = copyText(name);
    if (!info->name) {
        std::free(info);
        return nullptr;
    }
    info->mask = MRVN_NODE_NAME;
    return info;
}

// Appends a child named by `length` bytes at `name`; null when out of memory.
dt_NODE *addChild(dt_NODE *parent, const char *name, size_t length)
{
    MallocPtr<char> copy(copyText(name, length));
    if (!copy)
        return nullptr;
    mrvn_NodeInfo *info = newNamedInfo(copy.get());
    if (!info)
        return nullptr;
    dt_NODE *child = dt_NODE_AddNode(parent, copy.get(), info);
    if (!child) {
        mrvn_FreeNodeInfo(info);
        std::free(info);
    }
    return child;
}

// Would the tree loader take this URI back (at most 512 characters, each
// segment at most 256)?  A node it refuses would make the whole tree file
// unloadable at the next start.
bool loaderAccepts(const char *uri)
{
    if (std::strlen(uri) > MRVN_TREE_MAX_URI_LEN)
        return false;
    for (const char *segment = uri;;) {
        const char *slash = std::strchr(segment, '/');
        size_t length = slash ? static_cast<size_t>(slash - segment) : std::strlen(segment);
        if (length > MRVN_TREE_MAX_NAME_LEN)
            return false;
        if (!slash)
            return true;
        segment = slash + 1;
    }
}

// Merges `info` into a stored node, giving it a named info first when it has none.
int32_t mergeInto(dt_NODE *node, const mrvn_NodeInfo *info)
{
    if (!node->info) {
        node->info = newNamedInfo(node->name);
        if (!node->info)
            return MRVN_ERR_NO_MEMORY;
    }
    return mrvn_CopyNodeInfo(node->info, info);
}

// The tree of the entry "." (the main tree), or null.
dt_MT_TREE *mainTree(mrvn_DMTreeContext *context)
{
    dt_MT_TREE *tree = nullptr;
    if (!context || !context->binder || mrvn_binder_uriGetRTTreeHdl(context, ".", &tree) != MRVN_OK)
        return nullptr;
    return tree;
}

// The mount path under which a plugin's own tree keeps `uri`: the parent of
// the mapped URI (other than ".") that is a segment prefix of it.  Null
// when none applies (the walk then starts at the root without mount path).
char *mountPathFor(mrvn_DMTreeContext *context, const char *uri)
{
    MappedUris mapped(context, ".");
    for (const char *key = mapped.next(nullptr); key; key = mapped.next(key)) {
        size_t length = std::strlen(key);
        if (std::strcmp(key, ".") == 0 || std::strncmp(uri, key, length) != 0)
            continue;
        if (uri[length] != '\0' && uri[length] != '/')
            continue;
        const char *slash = std::strrchr(key, '/');
        if (!slash)
            continue;
        return copyText(key, static_cast<size_t>(slash - key));
    }
    return nullptr;
}

// Creates the missing ancestors of `uri` and the node itself, then merges
// `info` into it.  Ancestors created before a failure stay.
int32_t addWithAncestors(mrvn_DMTreeContext *context, dt_MT_TREE *tree, const char *uri, const mrvn_NodeInfo *info)
{
    MallocPtr<char> mountPath;
    const char *rest = uri + 2;  // the segments after "./"
    if (tree != mainTree(context)) {
        mountPath.reset(mountPathFor(context, uri));
        if (mountPath && std::strcmp(mountPath.get(), ".") == 0)
            mountPath.reset();
        if (mountPath)
            rest = uri + std::strlen(mountPath.get()) + 1;
    }
    dt_NODE *node = treeRoot(tree);
    while (*rest) {
        const char *slash = std::strchr(rest, '/');
        size_t length = slash ? static_cast<size_t>(slash - rest) : std::strlen(rest);
        bool last = !slash;
        dt_NODE *next = nullptr;
        for (dt_NODE *child = node->firstChild; child; child = child->nextSibling) {
            if (!child->name || std::strncmp(child->name, rest, length) != 0 || child->name[length] != '\0')
                continue;
            bool pathFits = node->parent || (child->path ? mountPath && std::strcmp(child->path, mountPath.get()) == 0
                                                         : !mountPath);
            if (pathFits) {
                next = child;
                break;
            }
        }
        if (!next) {
            next = addChild(node, rest, length);
            if (!next)
                return MRVN_ERR_NO_MEMORY;
            if (!node->parent && mountPath) {
                next->path = copyText(mountPath.get());
                if (!next->path)
                    return MRVN_ERR_NO_MEMORY;
            }
            if (!last) {
                next->info->format = MRVN_FORMAT_NODE;
                next->info->mask |= MRVN_NODE_FORMAT;
            }
        }
        node = next;
        rest = last ? rest + length : slash + 1;
    }
    return mergeInto(node, info);
}

// A record that lends the caller's value and size to a plugin handler.
mrvn_NodeInfo valueOnly(const mrvn_NodeInfo *info)
{
    mrvn_NodeInfo lent{};
    lent.mask = info->mask & kValueAndSize;
    lent.value = info->value;
    lent.size = info->size;
    return lent;
}

// The plugin serving `uri` for a command, or null.  1 from the binder ends
// the command with *failure set.
mrvn_PluginApi *servingPlugin(mrvn_DMTreeContext *context, const char *uri, int32_t requester, bool *failure)
{
    mrvn_PluginApi *api = nullptr;
    int32_t library = 0;
    int32_t rc = mrvn_binder_getPlugInApi(context, uri, &api, requester, &library);
    *failure = rc == MRVN_ERR_FAILED;
    return rc == MRVN_OK ? api : nullptr;
}

// The stored tree holding `uri` and the plugin serving it for a command
// (null when none).  No tree is MRVN_ERR_NOT_INITIALIZED; the binder ending
// the command is `refusal`.
[[nodiscard]] int32_t commandTarget(mrvn_DMTreeContext *context, const char *uri, int32_t requester, int32_t refusal,
                                    dt_MT_TREE **tree, mrvn_PluginApi **api)
{
    if (mrvn_binder_uriGetRTTreeHdl(context, uri, tree) != MRVN_OK)
        return MRVN_ERR_NOT_INITIALIZED;
    bool failure = false;
    *api = servingPlugin(context, uri, requester, &failure);
    return failure ? refusal : MRVN_OK;
}

// The stored tree of `uri`, looked up again after a plugin handler ran: the
// handler may have moved its mount to another store (a binder table update)
// or had its tree reloaded, and either releases the tree looked up before.
[[nodiscard]] int32_t treeAfterHandler(mrvn_DMTreeContext *context, const char *uri, dt_MT_TREE **tree)
{
    return mrvn_binder_uriGetRTTreeHdl(context, uri, tree) == MRVN_OK ? MRVN_OK : MRVN_ERR_NOT_INITIALIZED;
}

// `rc`, after marking the tree of `uri` changed when it is MRVN_OK.  A
// change that cannot be marked would never be written: the binder's
// failure is the result then.
[[nodiscard]] int32_t markChanged(mrvn_DMTreeContext *context, const char *uri, int32_t rc)
{
    if (rc != MRVN_OK)
        return rc;
    int32_t marked = mrvn_binder_setTreeChged(context, uri);
    if (marked != MRVN_OK)
        mrvn_LogV(MRVN_LOG_CRITICAL, "Error %d marking the tree of %s changed; the change would not be written",
                  marked, uri);
    return marked;
}

void releasePluginRecord(const mrvn_PluginApi *api, mrvn_NodeInfo *record)
{
    if (api->freeNodeInfo)
        api->freeNodeInfo(record);
    else
        mrvn_FreeNodeInfo(record);
}

} // namespace

extern "C" {

int32_t mrvn_TreeStoreFindNode(mrvn_DMTreeContext *context, dt_MT_TREE *tree, const char *uri, mrvn_NodeInfo *info,
                               int32_t listChildren)
{
    dt_NODE *node = findStoredNode(tree, uri);
    if (!node)
        return MRVN_ERR_STORE_NODE_NOT_FOUND;
    if (!info || info->mask == 0)
        return MRVN_OK;
    const uint32_t want = info->mask;
    *info = mrvn_NodeInfo{};
    if (!node->info)
        return MRVN_ERR_FAILED;

    mrvn_NodeInfo out{};
    int32_t rc = readProperties(node->info, want, &out);
    if (rc == MRVN_OK && listChildren && (out.mask & MRVN_NODE_FORMAT) && out.format == MRVN_FORMAT_NODE &&
        (want & kValueAndSize)) {
        ChildList list;
        rc = buildChildList(context, node, uri, &list);
        if (rc == MRVN_OK) {
            if (out.mask & MRVN_NODE_VALUE)
                std::free(out.value);
            out.value = nullptr;
            out.mask &= ~MRVN_NODE_VALUE;
            out.size = list.length();
            out.mask |= MRVN_NODE_SIZE;
            if (list.length()) {
                out.value = reinterpret_cast<uint8_t *>(list.release());
                out.mask |= MRVN_NODE_VALUE;
            }
        }
    }
    if (rc != MRVN_OK) {
        mrvn_FreeNodeInfo(&out);
        return rc;
    }
    *info = out;
    return MRVN_OK;
}

int32_t mrvn_TreeStoreAddDMNode(mrvn_DMTreeContext *context, dt_MT_TREE *tree, const char *uri, mrvn_NodeInfo *info)
{
    if (!mrvn_UtilValidateURIFormat(uri) || !loaderAccepts(uri))
        return MRVN_ERR_STORE_INVALID_URI;
    if (!treeRoot(tree))
        return MRVN_ERR_STORE_NO_TREE;
    if (!info || (info->mask & MRVN_NODE_NAME))
        return MRVN_ERR_INVALID_PARAM;

    // An existing node is updated.
    if (dt_NODE *node = findStoredNode(tree, uri))
        return mergeInto(node, info);

    char parentUri[MRVN_TREE_MAX_URI_LEN + 1];
    mrvn_UtilGetParentUri(uri, parentUri, sizeof parentUri);
    const char *slash = std::strrchr(uri, '/');
    if (dt_NODE *parent = findStoredNode(tree, parentUri)) {
        dt_NODE *child = addChild(parent, slash + 1, std::strlen(slash + 1));
        if (!child)
            return MRVN_ERR_NO_MEMORY;
        return mrvn_CopyNodeInfo(child->info, info);
    }
    return addWithAncestors(context, tree, uri, info);
}

int32_t mrvn_TreeStoreWriteDMNode(dt_MT_TREE *tree, const char *uri, mrvn_NodeInfo *info)
{
    if (!info)
        return MRVN_ERR_INVALID_PARAM;
    dt_NODE *node = findStoredNode(tree, uri);
    if (!node)
        return MRVN_ERR_STORE_NODE_NOT_FOUND;
    // A new Name renames the node itself, so that lookups find it by it;
    // the caller has checked that it is one free segment.
    if ((info->mask & MRVN_NODE_NAME) && info->name && std::strcmp(info->name, node->name) != 0) {
        if (!node->parent)
            return MRVN_ERR_INVALID_PARAM;
        char *name = copyText(info->name);
        if (!name)
            return MRVN_ERR_NO_MEMORY;
        std::free(node->name);
        node->name = name;
    }
    return mergeInto(node, info);
}

int32_t mrvn_TreeStoreDeleteDMNode(dt_MT_TREE *tree, const char *uri)
{
    dt_NODE *node = findStoredNode(tree, uri);
    if (!node)
        return MRVN_ERR_FAILED;
    if (!node->parent) {
        dt_MT_TREE_DeleteSubtree(node);
        tree->root = nullptr;
        return MRVN_OK;
    }
    if (dt_NODE_Unlink(node) != 0)
        return MRVN_ERR_FAILED;
    dt_MT_TREE_DeleteSubtree(node);
    return MRVN_OK;
}

int32_t mrvn_TreeStoreAddNode(mrvn_DMTreeContext *context, int32_t requester, const char *server, const char *uri,
                              mrvn_NodeInfo *info)
{
    if (!mrvn_UtilValidateURIFormat(uri))
        return MRVN_ERR_STORE_INVALID_URI;
    if (!info)
        return MRVN_ERR_INVALID_PARAM;
    dt_MT_TREE *tree = nullptr;
    mrvn_PluginApi *api = nullptr;
    if (int32_t rc = commandTarget(context, uri, requester, MRVN_ERR_FAILED, &tree, &api); rc != MRVN_OK)
        return rc;

    const uint32_t callerMask = info->mask;
    if (api && api->add) {
        mrvn_NodeInfo lent = valueOnly(info);
        int32_t rc = api->add(server, uri, &lent, api->context);
        if ((rc == MRVN_OK || rc == MRVN_PLUGIN_NODE_NOT_MANAGED) && treeAfterHandler(context, uri, &tree) != MRVN_OK)
            return MRVN_ERR_NOT_INITIALIZED;
        if (rc == MRVN_OK) {
            if ((callerMask & ~kValueAndSize) == 0)
                return MRVN_OK;
            // The plugin took the value; the other properties are stored.
            info->mask = callerMask & ~kValueAndSize;
            rc = mrvn_TreeStoreAddDMNode(context, tree, uri, info);
            info->mask = callerMask;
            return markChanged(context, uri, rc);
        }
        if (rc != MRVN_PLUGIN_NODE_NOT_MANAGED)
            return rc;
    }
    if (!(api && api->get) && findStoredNode(tree, uri))
        return MRVN_ERR_STORE_NODE_EXISTS;
    int32_t rc = mrvn_TreeStoreAddDMNode(context, tree, uri, info);
    info->mask = callerMask;
    return markChanged(context, uri, rc);
}

int32_t mrvn_TreeStoreWriteNode(mrvn_DMTreeContext *context, int32_t requester, const char *server, const char *uri,
                                mrvn_NodeInfo *info)
{
    if (!mrvn_UtilValidateURIFormat(uri))
        return MRVN_ERR_STORE_INVALID_URI;
    if (!info)
        return MRVN_ERR_INVALID_PARAM;
    dt_MT_TREE *tree = nullptr;
    mrvn_PluginApi *api = nullptr;
    if (int32_t rc = commandTarget(context, uri, requester, MRVN_ERR_FAILED, &tree, &api); rc != MRVN_OK)
        return rc;

    if (api && api->replace) {
        mrvn_NodeInfo lent = valueOnly(info);
        int32_t rc = api->replace(server, uri, &lent, api->context);
        if (rc != MRVN_PLUGIN_NODE_NOT_MANAGED)
            return rc;
        if (treeAfterHandler(context, uri, &tree) != MRVN_OK)
            return MRVN_ERR_NOT_INITIALIZED;
    }
    return markChanged(context, uri, mrvn_TreeStoreWriteDMNode(tree, uri, info));
}

int32_t mrvn_TreeStoreDeleteNode(mrvn_DMTreeContext *context, int32_t requester, const char *server,
                                 const char *uri)
{
    if (!mrvn_UtilValidateURIFormat(uri))
        return MRVN_ERR_STORE_INVALID_URI;
    dt_MT_TREE *tree = nullptr;
    mrvn_PluginApi *api = nullptr;
    if (int32_t rc = commandTarget(context, uri, requester, MRVN_ERR_FAILED, &tree, &api); rc != MRVN_OK)
        return rc;

    bool pluginManaged = false;
    if (api && api->del) {
        int32_t rc = api->del(server, uri, api->context);
        if (rc == MRVN_OK)
            pluginManaged = true;
        else if (rc != MRVN_PLUGIN_NODE_NOT_MANAGED)
            return rc;
        if (treeAfterHandler(context, uri, &tree) != MRVN_OK)
            return MRVN_ERR_NOT_INITIALIZED;
    }
    if (api && api->get)
        pluginManaged = true;

    int32_t rc = mrvn_TreeStoreDeleteDMNode(tree, uri);
    if (rc != MRVN_OK)
        return pluginManaged ? MRVN_OK : rc;
    rc = markChanged(context, uri, rc);
    if (rc != MRVN_OK || pluginManaged)
        return rc;

    // The mapped subtrees below the deleted node go too.  One that holds no
    // stored node (already removed with the subtree, or never stored) counts
    // as deleted.
    MappedUris mapped(context, uri);
    for (const char *key = mapped.next(nullptr); key; key = mapped.next(key)) {
        if (std::strcmp(key, uri) == 0)
            continue;
        dt_MT_TREE *subTree = nullptr;
        if (mrvn_binder_uriGetRTTreeHdl(context, key, &subTree) != MRVN_OK)
            continue;
        bool failure = false;
        mrvn_PluginApi *subApi = servingPlugin(context, key, requester, &failure);
        if (subApi && subApi->del) {
            if (subApi->del(server, key, subApi->context) == MRVN_ERR_FAILED)
                return MRVN_ERR_FAILED;
            if (treeAfterHandler(context, key, &subTree) != MRVN_OK)
                continue;
        }
        if (findStoredNode(subTree, key) && mrvn_TreeStoreDeleteDMNode(subTree, key) == MRVN_OK) {
            if (int32_t marked = markChanged(context, key, MRVN_OK); marked != MRVN_OK)
                return marked;
        }
    }
    return MRVN_OK;
}

int32_t mrvn_TreeStoreReadNode(mrvn_DMTreeContext *context, int32_t requester, const char *server, const char *uri,
                               mrvn_NodeInfo *info)
{
    int32_t rc = mrvn_SvcHelpValidateURI(context, uri);
    if (rc != MRVN_OK)
        return rc;
    if (!info)
        return MRVN_ERR_INVALID_PARAM;
    dt_MT_TREE *tree = nullptr;
    mrvn_PluginApi *api = nullptr;
    rc = commandTarget(context, uri, requester, MRVN_ERR_NOT_INITIALIZED, &tree, &api);
    if (rc != MRVN_OK)
        return rc;
    if (!(api && api->get))
        return mrvn_TreeStoreFindNode(context, tree, uri, info, 1);

    const uint32_t want = info->mask;
    const uint32_t requestedFormat = info->format;
    bool pluginAnswered = false;
    MallocPtr<uint8_t> pluginValue;
    uint64_t pluginSize = 0;
    if (want & kValueAndSize) {
        mrvn_NodeInfo asked{};
        asked.mask = want & kValueAndSize;
        rc = api->get(server, uri, &asked, api->context);
        if (treeAfterHandler(context, uri, &tree) != MRVN_OK) {
            releasePluginRecord(api, &asked);
            return MRVN_ERR_NOT_INITIALIZED;
        }
        if (rc == MRVN_PLUGIN_NODE_NOT_MANAGED || rc == MRVN_PLUGIN_GET_DECLINED) {
            releasePluginRecord(api, &asked);
            *info = mrvn_NodeInfo{};
            info->mask = want;
            info->format = requestedFormat;
            return mrvn_TreeStoreFindNode(context, tree, uri, info, 1);
        }
        if (rc != MRVN_OK) {
            releasePluginRecord(api, &asked);
            return rc;
        }
        if ((asked.mask & MRVN_NODE_VALUE) && asked.value) {
            pluginSize = valueLength(asked.value, (asked.mask & MRVN_NODE_SIZE) ? asked.size : 0);
            pluginValue.reset(copyBytes(asked.value, static_cast<size_t>(pluginSize)));
        } else {
            pluginSize = (asked.mask & MRVN_NODE_SIZE) ? asked.size : 0;
            if (want & MRVN_NODE_VALUE)
                pluginValue.reset(copyBytes("", 0));
        }
        releasePluginRecord(api, &asked);
        if ((want & MRVN_NODE_VALUE) && !pluginValue)
            return MRVN_ERR_NO_MEMORY;
        pluginAnswered = true;
    }

    const uint32_t rest = pluginAnswered ? want & ~kValueAndSize : want;
    *info = mrvn_NodeInfo{};
    if (rest) {
        info->mask = rest;
        info->format = requestedFormat;
        rc = mrvn_TreeStoreFindNode(context, tree, uri, info, 1);
        if (rc == MRVN_ERR_STORE_NODE_NOT_FOUND) {
            // Nodes that only the plugin knows show the DDF defaults.
            *info = mrvn_NodeInfo{};
            info->mask = rest;
            rc = mrvn_DFPolicyGetDefaultPropValues(context, uri, requestedFormat, info);
        }
        if (rc != MRVN_OK)
            return rc;
    }
    if (pluginAnswered) {
        if (info->mask & MRVN_NODE_VALUE)
            std::free(info->value);
        info->value = nullptr;
        info->mask &= ~MRVN_NODE_VALUE;
        if (want & MRVN_NODE_VALUE) {
            info->value = pluginValue.release();
            info->mask |= MRVN_NODE_VALUE;
        }
        info->size = pluginSize;
        info->mask |= MRVN_NODE_SIZE;
    }
    return rc;
}

int32_t mrvn_TreeStoreSync(mrvn_DMTreeContext *context)
{
    if (!context)
        return MRVN_ERR_INVALID_PARAM;
    return mrvn_binder_treeSerialize(context, nullptr);
}

int32_t mrvn_TreeStoreReverseSync(mrvn_DMTreeContext *context)
{
    if (!context)
        return MRVN_ERR_INVALID_PARAM;
    return mrvn_binder_treeRollback(context, nullptr);
}

char *mrvn_TreeStoreGetTreeVersion(mrvn_DMTreeContext *context)
{
    return mrvn_TreeStoreGetVersionString(mainTree(context));
}

} // extern "C"
