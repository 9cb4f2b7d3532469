// The binder: mount points read from the binder table, each entry's tree,
// policy tree and plugin loaded on first use, commit and rollback per
// entry.  Every function runs under the tree mutex.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "dm_engine/dmtree/mrvn_binder_int.h"
#include "dm_engine/dmtree/tree_store/mrvn_helper.h"
#include "dme/mrvn_log.h"
#include "dme/mrvn_nodeinfo.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_binder.h"
#include "dme/engine/mrvn_ddf.h"
#include "dme/engine/mrvn_dmtree_engine.h"
#include "dme/engine/mrvn_hal_dll.h"
#include "dme/engine/mrvn_mt_node.h"
#include "dme/engine/mrvn_mt_tree.h"
#include "dme/engine/mrvn_plugin_api.h"
#include "dme/engine/mrvn_treestore.h"
#include "util/mrvn_text.h"

using dme::store::buildStoreFileName;
using dme::store::buildStorePath;
using dme::store::findStoredNode;
using dme::store::storeIdHasDotDot;
using namespace dme::util;

namespace {

// A null context gives a null state. The lookups and forEachEntry accept that as "nothing found",
// so callers may pass the result on without testing it first.
mrvn_BinderState *stateOf(mrvn_DMTreeContext *context)
{
    return context ? context->binder : nullptr;
}

// Bounded copy into a MRVN_BINDER_TEXT_SIZE field; false when it does not fit.
bool setText(char (&field)[MRVN_BINDER_TEXT_SIZE], const char *text)
{
    // leafText answers null for a missing leaf, and this turns that into an empty field instead of
    // a refusal. Only a text that is too long is refused, and then the field keeps its former
    // contents.
    if (!text)
        text = "";
    size_t length = std::strlen(text);
    if (length >= MRVN_BINDER_TEXT_SIZE)
        return false;
    std::memcpy(field, text, length + 1);
    return true;
}

// Null until mrvn_binder_init has added ".", which is how that function tells a repeated call from
// the first one.
mrvn_BinderEntry *rootEntry(mrvn_BinderState *state)
{
    void *data = nullptr;
    if (!state || !state->map || mrvn_TreeMapExactMatch(state->map, ".", &data) != 0)
        return nullptr;
    return static_cast<mrvn_BinderEntry *>(data);
}

// Asks mrvn_TreeMapMatch, not the exact match, so the entry found need not have `uri` as its own
// key. mrvn_binderTbl_update depends on this: during the first init "." is the only entry, yet the
// lookup of MRVN_BINDER_TABLE_URI has to reach it.
mrvn_BinderEntry *servingEntry(mrvn_BinderState *state, const char *uri)
{
    void *data = nullptr;
    if (!state || !state->map || mrvn_TreeMapMatch(state->map, uri, &data) != 0)
        return nullptr;
    return static_cast<mrvn_BinderEntry *>(data);
}

// Visits every entry in slot order until `visit` answers false.
template <typename Visit>
void forEachEntry(mrvn_BinderState *state, Visit visit)
{
    if (!state || !state->map)
        return;
    // The cursor is local, so walks can be nested. mrvn_binder_close needs this, because its
    // visitor calls mrvn_binder_relPlugInApi, which starts a walk of its own.
    int32_t cursor = 0;
    while (void *data = mrvn_TreeMapIteration(state->map, &cursor)) {
        if (!visit(static_cast<mrvn_BinderEntry *>(data)))
            return;
    }
}

// The tree file a store id names (with ".tre"); null for a refused id or
// when memory runs out.
char *storeFileOf(const mrvn_BinderState *state, const char *storeId)
{
    return buildStoreFileName(state->treeDir, storeId, MRVN_TREE_FILE_SUFFIX);
}

// Which entry holds the tree (`member`: tree or policyTree) that `entry`
// uses.  All entries naming one tree file, however their store ids spell
// it, share one loaded copy, so that no entry's write can overwrite
// another's changes: the entry "." for the tree of "." (also for an entry
// without store id); else the entry naming the same file that has it
// loaded; else `entry` itself, which is to load it.  Null without entry
// "." or when a file name cannot be built (out of memory, or a store id
// that leaves the tree directory): never a second copy.
mrvn_BinderEntry *holderOf(mrvn_BinderState *state, mrvn_BinderEntry *entry, dt_MT_TREE *mrvn_BinderEntry::*member)
{
    // The entry "." carries a copy of treeName as its store id, so it resolves to itself here.
    // This path builds no file names and so cannot fail for lack of memory.
    if (entry->storeId[0] == '\0' || std::strcmp(entry->storeId, state->treeName) == 0)
        return rootEntry(state);
    // An entry holds a tree only as its holder, so it still is.
    if (entry->*member)
        return entry;
    MallocPtr<char> file(storeFileOf(state, entry->storeId));
    MallocPtr<char> mainFile(storeFileOf(state, state->treeName));
    if (!file || !mainFile)
        return nullptr;
    if (std::strcmp(file.get(), mainFile.get()) == 0)
        return rootEntry(state);
    mrvn_BinderEntry *holder = entry;
    // The search goes by `member`, so tree and policy tree can have different holders. If A and B
    // name one file, and A is asked first for its tree while B is asked first for its policy tree,
    // A ends up holding the tree and B the policy tree.
    forEachEntry(state, [&](mrvn_BinderEntry *other) {
        if (other == entry || !(other->*member))
            return true;
        if (std::strcmp(other->storeId, entry->storeId) != 0) {
            MallocPtr<char> otherFile(storeFileOf(state, other->storeId));
            if (!otherFile) {
                // Without the other file name nobody can tell whether it is the same file.
                // Carrying on could make `entry` load a second copy, so the search ends with no
                // holder and the callers report a failure.
                holder = nullptr;
                return false;
            }
            if (std::strcmp(otherFile.get(), file.get()) != 0)
                return true;
        }
        holder = other;
        return false;
    });
    return holder;
}

// Is `key` the URI itself or below it ("." covers every key)?
bool atOrBelow(const char *key, const char *uri)
{
    if (std::strcmp(uri, ".") == 0)
        return true;
    // The byte after the common part decides. For uri "./A" the length is 3: "./A/B" has "/" at
    // index 3 and counts, while "./AB" has "B" there and does not. Reading key[length] stays in
    // bounds, because the comparison before it has already matched that many bytes.
    size_t length = std::strlen(uri);
    return std::strncmp(key, uri, length) == 0 && (key[length] == '\0' || key[length] == '/');
}

// Collects NUL-terminated texts into the caller's block (size protocol of
// mrvn_binder_getUriList); `want` picks the entries.
template <typename Want>
int32_t collectUris(mrvn_BinderState *state, char *buffer, int32_t *size, Want want)
{
    // Capacity 0 (no buffer, or *size not positive) means that the call only measures. For "." and
    // "./A" the texts take 2 + 4 = 6 bytes and *size becomes 7, the extra byte being the closing
    // NUL. A buffer of 7 holds the list; one of 6 fails at the second text, since 6 <= 2 + 4.
    const int64_t capacity = (buffer && *size > 0) ? *size : 0;
    int64_t total = 0;
    int32_t rc = MRVN_OK;
    forEachEntry(state, [&](mrvn_BinderEntry *entry) {
        if (!want(entry))
            return true;
        int64_t length = static_cast<int64_t>(std::strlen(entry->uri)) + 1;
        if (capacity > 0) {
            if (capacity <= total + length)
                rc = MRVN_ERR_FAILED;
            else
                std::memcpy(buffer + total, entry->uri, static_cast<size_t>(length));
        }
        // Counting goes on after a text did not fit, so that *size still reports the full need and
        // the caller can retry with a larger buffer. As the total never shrinks, no later, shorter
        // text is copied after a gap.
        total += length;
        return true;
    });
    // The list ends with an empty text. When no entry was picked this writes a single NUL at the
    // start of the buffer, although *size is then 0.
    if (capacity > 0 && total < capacity)
        buffer[total] = '\0';
    *size = total ? static_cast<int32_t>(total + 1) : 0;
    return rc;
}

// The value of the leaf `name` below a binder table child, as a text; null
// when the leaf is missing or has no value.
const char *leafText(dt_MT_TREE *tree, const char *childUri, const char *name, char *uriBuffer, size_t bufferSize)
{
    // A cut URI could name a different node, so truncation counts as a missing leaf. The buffer is
    // needed only for the lookup: the result points into the node's own value, which lets the
    // caller reuse one buffer for several leaves but ties the text to the life of the tree.
    int written = std::snprintf(uriBuffer, bufferSize, "%s/%s", childUri, name);
    if (written < 0 || static_cast<size_t>(written) >= bufferSize)
        return nullptr;
    dt_NODE *leaf = findStoredNode(tree, uriBuffer);
    if (!leaf || !leaf->info || !(leaf->info->mask & MRVN_NODE_VALUE) || !leaf->info->value)
        return nullptr;
    return reinterpret_cast<const char *>(leaf->info->value);
}

bool isTrue(const char *text)
{
    // Null counts as false, so a binder table child without a "State" leaf gives an inactive
    // entry. Case does not matter: "TRUE" is true, while "1" is not.
    return text && strcasecmp(text, "true") == 0;
}

// Drops the trees an entry holds when its store id changes under it.  A
// changed tree is written first; when that fails its code is returned and
// the entry keeps its trees and its changed flag.  Entries that shared the
// dropped trees load them again from the file on their next use.
[[nodiscard]] int32_t dropCachedTrees(mrvn_BinderState *state, mrvn_BinderEntry *entry)
{
    // The file name comes from entry->storeId, so this has to run while the entry still has its
    // old id. Otherwise the old tree would be written into the file of the new one.
    if (entry->treeChanged && entry->tree) {
        MallocPtr<char> fileName(storeFileOf(state, entry->storeId));
        int32_t rc = fileName ? mrvn_TreeStoreOverwrite(fileName.get(), entry->tree) : MRVN_ERR_NO_MEMORY;
        if (rc != MRVN_OK) {
            mrvn_LogV(MRVN_LOG_CRITICAL, "Error %d writing tree file of store id %s; the entry %s keeps it", rc,
                      entry->storeId, entry->uri);
            return rc;
        }
    }
    mrvn_TreeStoreRelease(entry->tree);
    mrvn_DFPolicyRelease(entry->policyTree);
    // With the pointers cleared, holderOf no longer picks this entry as holder of the old file,
    // and the next use loads the tree named by the new store id.
    entry->tree = nullptr;
    entry->policyTree = nullptr;
    entry->treeChanged = 0;
    return MRVN_OK;
}

// Reads one child of the binder table into its entry.  0 (also for a
// child that is skipped, which is logged), 4 (no memory, or the map refused
// a new entry), or the failure to write the tree the entry held before its
// store id changed (the entry is then left as it was).
int32_t readTableChild(mrvn_BinderState *state, dt_MT_TREE *tree, const char *childUri)
{
    char leafUri[MRVN_TREE_MAX_URI_LEN + 1];
    const char *uri = leafText(tree, childUri, "URI", leafUri, sizeof leafUri);
    if (!uri)
        return MRVN_OK;
    char uriCopy[MRVN_BINDER_TEXT_SIZE];
    if (!setText(uriCopy, uri)) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "binder entry %s refused: URI longer than %d characters", childUri,
                  MRVN_BINDER_TEXT_SIZE - 1);
        return MRVN_OK;
    }
    // The exact lookup further down would otherwise find the entry of the main tree. The child
    // could then change its store id and drop the tree that mrvn_binder_init loaded.
    if (std::strcmp(uriCopy, ".") == 0) {
        mrvn_LogV(MRVN_LOG_WARNING, "binder entry %s refused: the entry \".\" is the tree's own", childUri);
        return MRVN_OK;
    }
    char libName[MRVN_BINDER_TEXT_SIZE];
    char storeId[MRVN_BINDER_TEXT_SIZE];
    // A missing leaf becomes an empty text, and both empty texts have a meaning: no LibName is an
    // entry without plugin, and no TreeName is an entry stored in the tree of ".".
    if (!setText(libName, leafText(tree, childUri, "LibName", leafUri, sizeof leafUri)) ||
        !setText(storeId, leafText(tree, childUri, "TreeName", leafUri, sizeof leafUri))) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "binder entry %s refused: text longer than %d characters", childUri,
                  MRVN_BINDER_TEXT_SIZE - 1);
        return MRVN_OK;
    }
    if (storeIdHasDotDot(storeId)) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "binder entry %s refused: store id %s leaves the tree directory", childUri,
                  storeId);
        return MRVN_OK;
    }
    const char *extraText = leafText(tree, childUri, "Extra", leafUri, sizeof leafUri);
    // Copied before any entry is touched, so running out of memory here leaves an existing entry
    // unchanged. The test on extraText tells a failed copy from a leaf that is simply absent.
    MallocPtr<char> extra(copyText(extraText));
    if (extraText && !extra)
        return MRVN_ERR_NO_MEMORY;
    const int32_t active = isTrue(leafText(tree, childUri, "State", leafUri, sizeof leafUri)) ? 1 : 0;
    const char *pluginType = leafText(tree, childUri, "PluginType", leafUri, sizeof leafUri);
    const int32_t isStatic = pluginType && strcasecmp(pluginType, "static") == 0 ? 1 : 0;
    const int32_t recover = isTrue(leafText(tree, childUri, "OnRecovery", leafUri, sizeof leafUri)) ? 1 : 0;

    void *found = nullptr;
    (void)mrvn_TreeMapExactMatch(state->map, uriCopy, &found);
    auto *entry = static_cast<mrvn_BinderEntry *>(found);
    const bool isNew = entry == nullptr;
    if (isNew) {
        // Zeroed memory stands for "nothing loaded": no trees, no plugin, no changed flag. The
        // trees and the plugin follow when they are first asked for.
        entry = static_cast<mrvn_BinderEntry *>(std::calloc(1, sizeof(mrvn_BinderEntry)));
        if (!entry)
            return MRVN_ERR_NO_MEMORY;
    } else if (std::strcmp(entry->storeId, storeId) != 0) {
        if (int32_t rc = dropCachedTrees(state, entry); rc != MRVN_OK)
            return rc;
    }
    // From here on nothing can fail for an existing entry, so it is updated as a whole or not at
    // all. A new entry needs its fields now, because entry->uri is the key given to
    // mrvn_TreeMapAdd below.
    std::memcpy(entry->uri, uriCopy, sizeof uriCopy);
    std::memcpy(entry->libName, libName, sizeof libName);
    std::memcpy(entry->storeId, storeId, sizeof storeId);
    entry->active = active;
    entry->isStatic = isStatic;
    entry->recover = recover;
    // The entry owns its extra text. The previous one is freed on each reread of the table (null
    // for a new entry), and release() hands over the new copy so that MallocPtr does not free it
    // on return.
    std::free(entry->extra);
    entry->extra = extra.release();
    if (isNew) {
        int32_t rc = mrvn_TreeMapAdd(state->map, entry->uri, "", entry);
        if (rc != 0) {
            mrvn_LogV(MRVN_LOG_CRITICAL, "Error %d reported from \t\t\t\t\tmrvn_TreeMapAdd.", rc);
            // The map has not taken the entry, so it is freed here. The code returned makes
            // mrvn_binderTbl_update stop at once instead of going on to the next child.
            std::free(entry->extra);
            std::free(entry);
            return MRVN_ERR_NO_MEMORY;
        }
    }
    mrvn_LogV(MRVN_LOG_INFO, "URI:%s, TREENAME:%s, LIBNAME:%s", entry->uri, entry->storeId, entry->libName);
    return MRVN_OK;
}

// Loads an entry's tree (or policy tree) from its store path.
template <typename Load>
int32_t loadOwnTree(mrvn_BinderState *state, mrvn_BinderEntry *entry, const char *who, Load load)
{
    // The loaders get the path without the ".tre" suffix, unlike the writers, which use
    // buildStoreFileName. Whatever code the loader reports, the caller sees MRVN_ERR_FAILED; the
    // original code appears only in the log.
    MallocPtr<char> path(buildStorePath(state->treeDir, entry->storeId));
    if (!path) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "%s: store id %s refused", who, entry->storeId);
        return MRVN_ERR_FAILED;
    }
    int32_t rc = load(path.get());
    if (rc != MRVN_OK) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "%s: Error %d loading %s", who, rc, path.get());
        return MRVN_ERR_FAILED;
    }
    return MRVN_OK;
}

// Accepts an entry without plugin and can be repeated. It does not touch entry->api, so an api
// that came from this library must be finalised and cleared by the caller, as
// mrvn_binder_relPlugInApi does.
void closeLibrary(mrvn_BinderEntry *entry)
{
    if (entry->plugin && entry->plugin->library)
        (void)mrvn_HALDllCloseLibrary(entry->plugin->library);
    std::free(entry->plugin);
    entry->plugin = nullptr;
}

// Commit or rollback over all entries (the plugins' sync handlers included).
template <typename Apply>
int32_t visitChangedTrees(mrvn_DMTreeContext *context, const char *stopKey, Apply apply)
{
    mrvn_BinderState *state = stateOf(context);
    if (!context)
        return MRVN_ERR_INVALID_PARAM;
    int32_t first = MRVN_OK;
    forEachEntry(state, [&](mrvn_BinderEntry *entry) {
        // The plugin contract gives the sync handler's result no meaning (the
        // built-in plugins have none): a plugin keeps its own state safe.
        if (entry->api && entry->api->sync)
            (void)entry->api->sync(entry->api->context);
        // Tested after the sync handler has run, so a change that the handler marks on this entry
        // is still dealt with in the same pass.
        if (entry->treeChanged) {
            MallocPtr<char> fileName(buildStoreFileName(state->treeDir, entry->storeId, MRVN_TREE_FILE_SUFFIX));
            int32_t rc = fileName ? apply(entry, fileName.get()) : MRVN_ERR_NO_MEMORY;
            // Only the first failure is kept for the return value, and the walk goes on, so one
            // file that cannot be written or read does not hold up the remaining trees.
            if (rc != MRVN_OK && first == MRVN_OK)
                first = rc;
        }
        // The entry named by stopKey is itself handled before the walk ends. The order is that of
        // the map's slots, not of the URIs, and a null key or one that matches no entry covers the
        // whole map.
        return !(stopKey && std::strcmp(entry->uri, stopKey) == 0);
    });
    return first;
}

} // namespace

extern "C" {

// The first call builds the state, loads the tree and policy tree of ".", and then reads the
// binder table from that tree. A later call on the same context takes over the new directories and
// tree name, sets up the plugin callbacks again and rereads the table, but keeps the entries and
// trees already loaded.
int32_t mrvn_binder_init(mrvn_DMTreeContext *context, const char *dataDir, const char *resourceDir,
                         const char *treeName)
{
    if (!context)
        return MRVN_ERR_INVALID_PARAM;
    const bool created = context->binder == nullptr;
    if (created) {
        context->binder = static_cast<mrvn_BinderState *>(std::calloc(1, sizeof(mrvn_BinderState)));
        if (!context->binder)
            return MRVN_ERR_NO_MEMORY;
    }
    mrvn_BinderState *state = context->binder;
    // Tears down only a state that this very call created. One left from an earlier call stays in
    // place, since its entries may be in use.
    auto fail = [&](int32_t rc) {
        if (created)
            mrvn_binder_close(context);
        return rc;
    };
    const char *pluginDir = resourceDir && *resourceDir ? resourceDir : dataDir;
    if (!setText(state->treeDir, dataDir) || !setText(state->pluginDir, pluginDir) ||
        !setText(state->treeName, treeName && *treeName ? treeName : MRVN_DEFAULT_TREE_NAME)) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "mrvn_binder_init: directory or tree name longer than %d characters",
                  MRVN_BINDER_TEXT_SIZE - 1);
        return fail(MRVN_ERR_INVALID_PARAM);
    }
    if (rootEntry(state)) {
        int32_t rc = mrvn_InitializePlgExCbs(context);
        return rc != MRVN_OK ? rc : mrvn_binderTbl_update(context);
    }

    MallocPtr<char> base(state->treeDir[0] ? buildStorePath(state->treeDir, state->treeName)
                                           : copyText(state->treeName));
    if (!base)
        return fail(MRVN_ERR_NO_MEMORY);
    // Until the entry "." is in the map, mrvn_binder_close cannot reach these two trees, so each
    // failure before that point has to release them by hand.
    dt_MT_TREE *tree = nullptr;
    int32_t rc = mrvn_TreeStoreInitialize(context, base.get(), &tree);
    if (rc != MRVN_OK) {
        mrvn_LogV(MRVN_LOG_CRITICAL,
                  "Error %d reported from \t\t\t\t\tmrvn_TreeStoreInitialize. DM Tree initialization failed.", rc);
        return fail(rc);
    }
    dt_MT_TREE *policy = nullptr;
    rc = mrvn_DFPolicyInitialize(base.get(), &policy);
    if (rc != MRVN_OK) {
        mrvn_LogV(MRVN_LOG_CRITICAL,
                  "Error %d reported from \t\t\t\t\tmrvn_DFPolicyInitialize. DM Tree initialization failed.", rc);
        mrvn_TreeStoreRelease(tree);
        return fail(rc);
    }
    auto *entry = static_cast<mrvn_BinderEntry *>(std::calloc(1, sizeof(mrvn_BinderEntry)));
    if (!state->map)
        state->map = TreeMapNew_s();
    // A missing entry or map is treated like a full map, so one failure path serves all three
    // cases. The caller gets MRVN_ERR_NO_MEMORY whatever the logged code is.
    rc = entry && state->map ? mrvn_TreeMapAdd(state->map, ".", "", entry) : MRVN_TREEMAP_ERR_FULL;
    if (rc != 0) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "Error %d reported from \t\t\t\t\tmrvn_TreeMapAdd. DM Tree initialization failed.",
                  rc);
        std::free(entry);
        mrvn_TreeStoreRelease(tree);
        mrvn_DFPolicyRelease(policy);
        return fail(MRVN_ERR_NO_MEMORY);
    }
    (void)setText(entry->uri, ".");
    // This equality of store id and treeName is what makes holderOf lead back to "." for its own
    // tree.
    std::memcpy(entry->storeId, state->treeName, sizeof state->treeName);
    entry->tree = tree;
    entry->policyTree = policy;
    entry->active = 1;

    rc = mrvn_InitializePlgExCbs(context);
    if (rc == MRVN_OK)
        rc = mrvn_binderTbl_update(context);
    // The entry now owns both trees, so closing through fail() releases them too and no separate
    // release is needed.
    return rc == MRVN_OK ? MRVN_OK : fail(rc);
}

// Adds and updates entries but removes none: a child that has disappeared from the table leaves
// its entry in the map until mrvn_binder_close.
int32_t mrvn_binderTbl_update(mrvn_DMTreeContext *context)
{
    mrvn_BinderState *state = stateOf(context);
    if (!state || !state->map) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "mrvn_binderTbl_update: Invalid argument !!\r\n");
        return MRVN_ERR_INVALID_PARAM;
    }
    dt_MT_TREE *tree = nullptr;
    dt_NODE *table = nullptr;
    // A failed lookup leaves `table` null and is handled like an empty table. Having no binder
    // information is a normal state and returns MRVN_OK.
    if (mrvn_binder_uriGetRTTreeHdl(context, MRVN_BINDER_TABLE_URI, &tree) == MRVN_OK)
        table = findStoredNode(tree, MRVN_BINDER_TABLE_URI);
    if (!table || !table->firstChild) {
        mrvn_LogV(MRVN_LOG_INFO, "mrvn_binder_init: No Binder information available");
        return MRVN_OK;
    }
    char childUri[MRVN_TREE_MAX_URI_LEN + 1];
    int32_t first = MRVN_OK;
    for (dt_NODE *child = table->firstChild; child; child = child->nextSibling) {
        // The name is formatted through logText because the null check comes only afterwards. A
        // child without name, or with a URI too long for the buffer, is passed over.
        int written = std::snprintf(childUri, sizeof childUri, "%s/%s", MRVN_BINDER_TABLE_URI, logText(child->name));
        if (!child->name || written < 0 || static_cast<size_t>(written) >= sizeof childUri)
            continue;
        int32_t rc = readTableChild(state, tree, childUri);
        if (rc == MRVN_ERR_NO_MEMORY)
            return rc;
        // An entry whose old tree could not be written stays as it was; the
        // other children are still read, and the first failure is returned.
        if (rc != MRVN_OK && first == MRVN_OK)
            first = rc;
    }
    return first;
}

// Trees still marked as changed are not written here; a caller who wants to keep the changes runs
// mrvn_binder_treeSerialize first.
void mrvn_binder_close(mrvn_DMTreeContext *context)
{
    mrvn_BinderState *state = stateOf(context);
    if (!state)
        return;
    // Plugins first: a plugin may still read the tree while it finalises.
    forEachEntry(state, [&](mrvn_BinderEntry *entry) {
        if (entry->api)
            mrvn_binder_relPlugInApi(context, entry->api);
        // Does nothing when mrvn_binder_relPlugInApi has just closed the library. It matters for
        // an entry that has a library attached but no api.
        closeLibrary(entry);
        return true;
    });
    // A second walk, so that no tree goes away before the plugins of all entries are finalised;
    // one plugin may read a tree that another entry holds.
    forEachEntry(state, [&](mrvn_BinderEntry *entry) {
        mrvn_binder_relRTTreeHdl(entry->tree);
        mrvn_binder_relDFTreeHdl(entry->policyTree);
        entry->tree = nullptr;
        entry->policyTree = nullptr;
        std::free(entry->extra);
        entry->extra = nullptr;
        return true;
    });
    mrvn_TreeMapDestroy(state->map);
    state->map = nullptr;
    mrvn_FinalizePlgExCbs(context);
    std::free(state);
    // Lets a second close return early and lets mrvn_binder_init build a fresh state on the same
    // context.
    context->binder = nullptr;
}

// The tree handed out stays the property of the holding entry, which releases it in
// mrvn_binder_close or when its store id changes.
int32_t mrvn_binder_uriGetRTTreeHdl(mrvn_DMTreeContext *context, const char *uri, dt_MT_TREE **tree)
{
    if (!context || !tree) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "mrvn_binder_uriGetRTTreeHdl: Invalid argument");
        return MRVN_ERR_INVALID_PARAM;
    }
    *tree = nullptr;
    if (!uri) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "mrvn_binder_uriGetRTTreeHdl: Invalid argument - URI !!");
        return MRVN_ERR_INVALID_PARAM;
    }
    mrvn_BinderState *state = stateOf(context);
    mrvn_BinderEntry *entry = servingEntry(state, uri);
    if (!entry) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "mrvn_binder_uriGetRTTreeHdl: failed to read binder info !!");
        return MRVN_ERR_FAILED;
    }
    // The serving entry has to be active, not the holder: an active entry may still use a tree
    // that is held by an inactive one.
    if (!entry->active) {
        mrvn_LogV(MRVN_LOG_WARNING, "mrvn_binder_uriGetRTTreeHdl: PlugIn Inactive !!");
        return MRVN_ERR_FAILED;
    }
    mrvn_BinderEntry *holder = holderOf(state, entry, &mrvn_BinderEntry::tree);
    if (!holder) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "mrvn_binder_uriGetRTTreeHdl: no tree file for store id %s", entry->storeId);
        return MRVN_ERR_FAILED;
    }
    // The tree of "." is loaded at init; after a failed reload it stays null.
    if (!holder->tree && holder != rootEntry(state)) {
        int32_t rc = loadOwnTree(state, holder, "mrvn_binder_uriGetRTTreeHdl", [&](const char *path) {
            return mrvn_TreeStoreInitialize(context, path, &holder->tree);
        });
        if (rc != MRVN_OK)
            return rc;
    }
    *tree = holder->tree;
    return MRVN_OK;
}

int32_t mrvn_binder_uriGetDFTreeHdl(mrvn_DMTreeContext *context, const char *uri, dt_MT_TREE **tree)
{
    if (!context || !tree) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "mrvn_binder_uriGetDFTreeHdl: Invalid argument hTree!!");
        return MRVN_ERR_INVALID_PARAM;
    }
    *tree = nullptr;
    if (!uri) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "mrvn_binder_uriGetDFTreeHdl: Invalid argument uri!!");
        return MRVN_ERR_INVALID_PARAM;
    }
    // Unlike the lookup of the tree itself, this does not ask whether the entry is active, so
    // policies can be read for inactive entries as well.
    mrvn_BinderState *state = stateOf(context);
    mrvn_BinderEntry *entry = servingEntry(state, uri);
    mrvn_BinderEntry *holder = entry ? holderOf(state, entry, &mrvn_BinderEntry::policyTree) : nullptr;
    if (!holder) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "mrvn_binder_uriGetDFTreeHdl: failed to read binder info !!");
        return MRVN_ERR_FAILED;
    }
    if (!holder->policyTree && holder != rootEntry(state)) {
        int32_t rc = loadOwnTree(state, holder, "mrvn_binder_uriGetDFTreeHdl", [&](const char *path) {
            return mrvn_DFPolicyInitialize(path, &holder->policyTree);
        });
        if (rc != MRVN_OK)
            return rc;
    }
    *tree = holder->policyTree;
    return MRVN_OK;
}

// MRVN_OK with a null *api means that the subtree has no plugin and lives in the stored tree. A
// plugin is loaded once and its api then kept in the entry until it is released.
int32_t mrvn_binder_getPlugInApi(mrvn_DMTreeContext *context, const char *uri, mrvn_PluginApi **api,
                                 int32_t requester, int32_t *library)
{
    if (api)
        *api = nullptr;
    if (library)
        *library = 0;
    if (!context || !uri || !api) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "mrvn_binder_getPlugInApi: Invalid argument !!\r\n");
        return MRVN_ERR_INVALID_PARAM;
    }
    mrvn_BinderState *state = stateOf(context);
    mrvn_BinderEntry *entry = servingEntry(state, uri);
    if (!entry) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "mrvn_binder_getPlugInApi: failed to read binder info !!\r\n");
        return MRVN_ERR_FAILED;
    }
    if (!entry->active) {
        mrvn_LogV(MRVN_LOG_WARNING, "mrvn_binder_getPlugInApi: PlugIn Inactive !!\r\n");
        return MRVN_ERR_FAILED;
    }
    // `requester` is the library handle of a calling plugin, 0 for other callers. The test must
    // precede the load below: during init entry->api is still null, and a call back from the
    // plugin would otherwise open the library again and free the handle it is working with.
    if (requester && entry->plugin && entry->plugin->library == requester)
        return MRVN_ERR_WRONG_STATE;
    if (entry->api) {
        *api = entry->api;
        if (library)
            *library = entry->plugin ? entry->plugin->library : 0;
        return MRVN_OK;
    }
    if (entry->libName[0] == '\0')
        return MRVN_OK;

    // Both fields hold at most MRVN_BINDER_TEXT_SIZE - 1 characters. With the "/" and the NUL that
    // makes exactly twice the field size, so the path is never cut.
    char path[2 * MRVN_BINDER_TEXT_SIZE];
    // With plugin directory "/opt/p", the name "liba.so" becomes "/opt/p/liba.so". A name that
    // contains "/", or that of a static plugin, is used as it stands.
    if (!std::strchr(entry->libName, '/') && state->pluginDir[0] && !entry->isStatic)
        std::snprintf(path, sizeof path, "%s/%s", state->pluginDir, entry->libName);
    else
        std::snprintf(path, sizeof path, "%s", entry->libName);
    int32_t handle = mrvn_HALDllOpenLibrary(path);
    if (handle == 0) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "mrvn_binder_getPlugInApi: mrvn_HALDllOpenLibrary Failed for \t\t\t\t\t%s !!\r\n",
                  path);
        return MRVN_ERR_FAILED;
    }
    // The handle is attached before init, so that the plugin's own calls
    // back into its subtree during init reach the stored tree.
    closeLibrary(entry);
    entry->plugin = static_cast<mrvn_PluginHandle *>(std::calloc(1, sizeof(mrvn_PluginHandle)));
    if (!entry->plugin) {
        (void)mrvn_HALDllCloseLibrary(handle);
        return MRVN_ERR_NO_MEMORY;
    }
    // The plugin hands this handle back with its reports, and mrvn_binder_cbReport finds the
    // callbacks through the context stored here.
    entry->plugin->tree = context;
    entry->plugin->library = handle;
    entry->plugin->entry = entry;
    auto init = reinterpret_cast<mrvn_InitPluginFn>(mrvn_HALDllGetSymbol(handle, "mrvn_InitPlugin"));
    if (!init) {
        mrvn_LogV(MRVN_LOG_CRITICAL,
                  "mrvn_binder_getPlugInApi: mrvn_HALDllGetSymbol Failed for \t\t\t\t\tmrvn_InitPlugin !!\r\n");
        closeLibrary(entry);
        return MRVN_ERR_FAILED;
    }
    // Set before init runs, so that a plugin can already report while it starts.
    state->callbacks->report = mrvn_binder_cbReport;
    mrvn_PluginApi *loaded = init(entry, state->callbacks, entry->plugin);
    if (!loaded) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "mrvn_binder_getPlugInApi: mrvn_InitPlugin Failed \r\n");
        closeLibrary(entry);
        return MRVN_ERR_FAILED;
    }
    entry->api = loaded;
    *api = loaded;
    if (library)
        *library = handle;
    return MRVN_OK;
}

void mrvn_binder_relPlugInApi(mrvn_DMTreeContext *context, mrvn_PluginApi *api)
{
    if (!context || !api) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "mrvn_binder_relPlugInApi: input parameter is NULL!!\r\n");
        return;
    }
    // The owner is found by the api pointer. One that no entry holds, such as an api already
    // released, is ignored after the search.
    mrvn_BinderEntry *owner = nullptr;
    forEachEntry(stateOf(context), [&](mrvn_BinderEntry *entry) {
        if (entry->api != api)
            return true;
        owner = entry;
        return false;
    });
    if (!owner)
        return;
    // The finalise function lives in the library, so it has to run before closeLibrary. With the
    // api cleared afterwards, the next request loads the plugin afresh.
    if (owner->plugin && owner->plugin->library) {
        auto finalize =
            reinterpret_cast<mrvn_FinalizePluginFn>(mrvn_HALDllGetSymbol(owner->plugin->library, "mrvn_FinalizePlugin"));
        if (finalize)
            finalize(api);
    }
    owner->api = nullptr;
    closeLibrary(owner);
}

// Frees the tree itself without clearing the pointer in an entry that holds it; mrvn_binder_close
// resets its fields right after the call.
void mrvn_binder_relRTTreeHdl(dt_MT_TREE *tree)
{
    mrvn_TreeStoreRelease(tree);
}

void mrvn_binder_relDFTreeHdl(dt_MT_TREE *tree)
{
    mrvn_DFPolicyRelease(tree);
}

int32_t mrvn_binder_getUriList(mrvn_DMTreeContext *context, const char *uri, char *buffer, int32_t *size)
{
    if (!context || !uri || !size) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "mrvn_binder_getUriList:URI NULL!!\r\n");
        return MRVN_ERR_FAILED;
    }
    mrvn_BinderState *state = stateOf(context);
    if (!state || !state->map) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "mrvn_binder_getUriList:Binder Mapping table empty !!\r\n");
        return MRVN_ERR_FAILED;
    }
    // The entry's own URI is part of the list, and "." lists all entries. On return *size holds
    // the bytes needed, also when the buffer was too small.
    return collectUris(state, buffer, size, [uri](const mrvn_BinderEntry *entry) { return atOrBelow(entry->uri, uri); });
}

int32_t mrvn_binder_getRecoverApps(mrvn_DMTreeContext *context, char *buffer, int32_t *size)
{
    if (!context || !size)
        return MRVN_ERR_INVALID_PARAM;
    mrvn_BinderState *state = stateOf(context);
    if (!state || !state->map) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "mrvn_mtbGetURIList:Binder Mapping table empty !!\r\n");
        return MRVN_ERR_FAILED;
    }
    return collectUris(state, buffer, size, [](const mrvn_BinderEntry *entry) { return entry->recover != 0; });
}

int32_t mrvn_binder_setTreeChged(mrvn_DMTreeContext *context, const char *uri)
{
    if (!context || !uri)
        return MRVN_ERR_INVALID_PARAM;
    mrvn_BinderState *state = stateOf(context);
    mrvn_BinderEntry *entry = servingEntry(state, uri);
    // Nothing is loaded for the sake of the flag. If no entry has the tree yet, the mark falls on
    // the entry itself, and mrvn_binder_treeSerialize later clears it without writing.
    mrvn_BinderEntry *holder = entry ? holderOf(state, entry, &mrvn_BinderEntry::tree) : nullptr;
    if (!holder)
        return MRVN_ERR_FAILED;
    // The flag sits on the entry that holds the tree, so that a tree shared
    // by several entries is written (or reloaded) once.
    holder->treeChanged = 1;
    return MRVN_OK;
}

int32_t mrvn_binder_treeSerialize(mrvn_DMTreeContext *context, const char *stopKey)
{
    return visitChangedTrees(context, stopKey, [](mrvn_BinderEntry *entry, const char *fileName) {
        if (!entry->tree) {
            entry->treeChanged = 0;
            return MRVN_OK;
        }
        int32_t rc = mrvn_TreeStoreOverwrite(fileName, entry->tree);
        if (rc == MRVN_OK)
            entry->treeChanged = 0;  // a failed write stays marked for the next sync
        else
            mrvn_LogV(MRVN_LOG_CRITICAL, "Error %d writing tree file %s; the changes stay unsaved", rc, fileName);
        return rc;
    });
}

int32_t mrvn_binder_treeRollback(mrvn_DMTreeContext *context, const char *stopKey)
{
    return visitChangedTrees(context, stopKey, [](mrvn_BinderEntry *entry, const char *fileName) {
        // Cleared before the reload and whatever its outcome, so that changes meant to be
        // discarded are not written by the next commit.
        entry->treeChanged = 0;
        // Gets the address of the entry's pointer and may replace the tree, so a handle fetched
        // earlier should be fetched again after a rollback. Policy trees are not reloaded.
        int32_t rc = mrvn_TreeStoreReload(fileName, &entry->tree);
        if (rc != MRVN_OK)
            mrvn_LogV(MRVN_LOG_CRITICAL, "Error %d reloading tree file %s", rc, fileName);
        return rc;
    });
}

int32_t mrvn_binder_regWFCCb(mrvn_DMTreeContext *context, const mrvn_WfcCallbacks *callbacks)
{
    mrvn_BinderState *state = stateOf(context);
    if (!state || !callbacks)
        return MRVN_ERR_INVALID_PARAM;
    // The struct is copied, so the caller's own may go away, but what its `argument` points to
    // must live as long as alerts can arrive. Needs a state, so it comes after mrvn_binder_init.
    state->wfc = *callbacks;
    return MRVN_OK;
}

// Points into the binder state: the result follows later registrations and ends with
// mrvn_binder_close.
mrvn_WfcCallbacks *mrvn_binder_getWfcCallbacks(mrvn_DMTreeContext *context)
{
    if (!context) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "mrvn_binder_getWfcCallbacks: Invalid argument - hTree !!\r\n");
        return nullptr;
    }
    mrvn_BinderState *state = stateOf(context);
    return state ? &state->wfc : nullptr;
}

int32_t mrvn_binder_cbReport(mrvn_PluginHandle *handle, const char *server, struct mrvn_GenericAlert *alert,
                             int32_t final)
{
    if (!handle) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "mrvn_binder_cbReport: Invalid argument - handle !!\r\n");
        return MRVN_ERR_INVALID_PARAM;
    }
    mrvn_WfcCallbacks *callbacks = mrvn_binder_getWfcCallbacks(handle->tree);
    // With no alert callback registered the report is dropped, and the plugin still sees success.
    if (!callbacks || !callbacks->alert)
        return MRVN_OK;
    return callbacks->alert(server, alert, final, callbacks->argument);
}

int32_t mrvn_binder_getResLoc(mrvn_DMTreeContext *context, char *buffer)
{
    mrvn_BinderState *state = stateOf(context);
    if (!state || !buffer)
        return MRVN_ERR_INVALID_PARAM;
    if (state->treeDir[0] == '\0')
        return MRVN_ERR_FAILED;
    // Copies the whole field whatever the length of the text, so the buffer must have room for
    // MRVN_BINDER_TEXT_SIZE bytes.
    std::memcpy(buffer, state->treeDir, sizeof state->treeDir);
    return MRVN_OK;
}

} // extern "C"

namespace dme {
namespace binder {

// For callers that have the tree but no URI. It compares pointers, and false tells them that no
// entry holds this tree, so no commit would write it. Policy trees are not looked at.
bool markHeldTreeChanged(mrvn_DMTreeContext *context, const dt_MT_TREE *tree)
{
    if (!tree)
        return false;
    bool held = false;
    forEachEntry(stateOf(context), [&](mrvn_BinderEntry *entry) {
        // A loaded tree has one holder, so the walk can stop at the first match, and `held` keeps
        // the answer of the last entry visited.
        held = entry->tree == tree;
        if (held)
            entry->treeChanged = 1;
        return !held;
    });
    return held;
}

} // namespace binder
} // namespace dme
