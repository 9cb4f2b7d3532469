// Tree files: loading a stored tree and replacing its file atomically.
//
// A write goes to "<file>.tmp", created exclusively without following a
// link and readable by the owner only; the bytes are forced to storage, the
// temporary file is renamed over the tree file and the directory is forced
// to storage too, so that after a crash the file holds either the old or
// the new tree, never a mix and never nothing.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

#include "dm_engine/dmtree/mrvn_binder_int.h"
#include "dm_engine/dmtree/tree_store/mrvn_helper.h"
#include "dme/mrvn_log.h"
#include "dme/mrvn_nodeinfo.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_dmtree_engine.h"
#include "dme/engine/mrvn_hal_file.h"
#include "dme/engine/mrvn_mt_node.h"
#include "dme/engine/mrvn_mt_tree.h"
#include "dme/engine/mrvn_tnds.h"
#include "dme/engine/mrvn_treestore.h"
#include "dme/engine/mrvn_uri.h"
#include "platform/android_standin.h"
#include "util/mrvn_text.h"

using dme::util::copyText;
using dme::util::MallocPtr;

namespace {

constexpr const char *kLogTag = "VEX:OmaDMNative";
constexpr size_t kReadChunk = 1000;
constexpr const char *kRootAcl = "Add=*&Get=*";

// Reads a whole file into a malloc'd buffer.  False on a read error or
// when memory runs out (both logged to the Android log).
bool readWholeFile(FILE *file, uint8_t **bytes, size_t *length)
{
    uint8_t *buffer = nullptr;
    size_t used = 0;
    size_t capacity = 0;
    for (;;) {
        if (capacity - used < kReadChunk) {
            size_t grown = capacity ? capacity * 2 : 4 * kReadChunk;
            auto *bigger = static_cast<uint8_t *>(std::realloc(buffer, grown));
            if (!bigger) {
                __android_log_print(ANDROID_LOG_ERROR, kLogTag, "realloc %zu bytes failed", grown);
                std::free(buffer);
                return false;
            }
            buffer = bigger;
            capacity = grown;
        }
        size_t got = mrvn_HALFileRead(buffer + used, 1, kReadChunk, file);
        used += got;
        if (got < kReadChunk) {
            // A short read is the end only when the stream says so.
            if (mrvn_HALFileHasError(file) || !mrvn_HALFileIsEndOfFile(file)) {
                __android_log_print(ANDROID_LOG_ERROR, kLogTag, "file read error %d", errno);
                std::free(buffer);
                return false;
            }
            break;
        }
    }
    *bytes = buffer;
    *length = used;
    return true;
}

// Forces the directory holding `fileName` to storage, so that a rename in
// it survives a crash.
bool syncParentDirectory(const char *fileName)
{
    const char *slash = std::strrchr(fileName, '/');
    MallocPtr<char> dir(slash ? static_cast<char *>(std::malloc(static_cast<size_t>(slash - fileName) + 2))
                              : copyText("."));
    if (!dir)
        return false;
    if (slash) {
        size_t length = slash == fileName ? 1 : static_cast<size_t>(slash - fileName);
        std::memcpy(dir.get(), fileName, length);
        dir.get()[length] = '\0';
    }
    return mrvn_HALFileSyncDirectory(dir.get()) == 0;
}

// Creates the temporary file: any stale one is removed first, then it is
// created exclusively (never through a link) with mode 0600.
FILE *createTempFile(const char *tempName)
{
    // A stale file that cannot be removed makes the exclusive create fail,
    // and that failure is reported.
    (void)mrvn_HALFileRemove(tempName);
    return mrvn_HALFileOpenFlags(tempName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600, "wb");
}

// Gives a root without info the default one.  MRVN_OK when it did,
// MRVN_ERR_FAILED when there is nothing to do (no root, or it has an info),
// MRVN_ERR_NO_MEMORY.
int32_t giveRootInfo(dt_MT_TREE *tree)
{
    dt_NODE *root = dme::store::treeRoot(tree);
    if (!root || root->info)
        return MRVN_ERR_FAILED;
    auto *info = static_cast<mrvn_NodeInfo *>(std::calloc(1, sizeof(mrvn_NodeInfo)));
    if (!info)
        return MRVN_ERR_NO_MEMORY;
    info->name = copyText(".");
    info->acl = copyText(kRootAcl);
    if (!info->name || !info->acl) {
        std::free(info->name);
        std::free(info->acl);
        std::free(info);
        return MRVN_ERR_NO_MEMORY;
    }
    info->format = MRVN_FORMAT_NODE;
    info->mask = MRVN_NODE_NAME | MRVN_NODE_ACL | MRVN_NODE_FORMAT;
    root->info = info;
    return MRVN_OK;
}

} // namespace

extern "C" {

dt_MT_TREE *mrvn_TreeStoreWbxmlFile2WbxmlTree(const char *fileName)
{
    if (!fileName || !*fileName)
        return nullptr;
    FILE *file = mrvn_HALFileOpen(fileName, "rb");
    if (!file) {
        STORE_LOG_LOCATION();
        mrvn_LogV(MRVN_LOG_PANIC, "tree open failed");
        return nullptr;
    }
    uint8_t *bytes = nullptr;
    size_t length = 0;
    bool read = readWholeFile(file, &bytes, &length);
    (void)mrvn_HALFileClose(file);  // read only: nothing to lose
    if (!read)
        return nullptr;
    MallocPtr<uint8_t> guard(bytes);

    dt_MT_TREE *tree = nullptr;
    int32_t rc = MRVN_TNDS_FAILURE;
    if (length > 0 && length <= UINT32_MAX)
        rc = dt_TNDS_DeSerialize(bytes, static_cast<uint32_t>(length), &tree);
    if (rc != 0 || !tree) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "dt_TNDS_DeSerialize failed %d", rc);
        return nullptr;
    }
    return tree;
}

int32_t mrvn_TreeStoreReload(const char *fileName, dt_MT_TREE **tree)
{
    if (!fileName || !tree)
        return MRVN_ERR_INVALID_PARAM;
    dt_MT_TREE_Destroy(*tree);
    *tree = mrvn_TreeStoreWbxmlFile2WbxmlTree(fileName);
    return *tree ? MRVN_OK : MRVN_ERR_FAILED;
}

int32_t mrvn_TreeStoreOverwrite(const char *fileName, dt_MT_TREE *tree)
{
    if (!fileName || !*fileName || !tree)
        return MRVN_ERR_INVALID_PARAM;
    size_t nameLength = std::strlen(fileName);
    size_t suffixLength = std::strlen(MRVN_TEMP_FILE_SUFFIX);
    MallocPtr<char> tempName(static_cast<char *>(std::malloc(nameLength + suffixLength + 1)));
    if (!tempName)
        return MRVN_ERR_NO_MEMORY;
    std::memcpy(tempName.get(), fileName, nameLength);
    std::memcpy(tempName.get() + nameLength, MRVN_TEMP_FILE_SUFFIX, suffixLength + 1);

    uint8_t *bytes = nullptr;
    uint32_t length = 0;
    int32_t rc = dt_TNDS_Serialize(tree, &bytes, &length);
    MallocPtr<uint8_t> guard(bytes);
    if (rc != 0 || !bytes || length == 0)
        return MRVN_ERR_FAILED;

    FILE *file = createTempFile(tempName.get());
    if (!file) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "tree file %s could not be created (errno %d)", tempName.get(), errno);
        return MRVN_ERR_FILE_OPEN;
    }
    // mrvn_HALFileWrite flushes the stream and forces it to storage.
    size_t written = mrvn_HALFileWrite(bytes, 1, length, file);
    int closed = mrvn_HALFileClose(file);
    // On the failures below the tree file is untouched and the failure is
    // reported; a temporary file that cannot be removed here is removed by
    // the next commit before it creates its own.
    if (written != length || closed != 0) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "tree file %s written short", tempName.get());
        (void)mrvn_HALFileRemove(tempName.get());
        return MRVN_ERR_FILE_WRITE;
    }
    if (mrvn_HALFileRename(tempName.get(), fileName) != 0) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "tree file %s could not replace %s (errno %d)", tempName.get(), fileName,
                  errno);
        (void)mrvn_HALFileRemove(tempName.get());
        return MRVN_ERR_FILE_WRITE;
    }
    // After the rename the new bytes carry the file's name, but until the
    // directory is on storage a crash may bring the old file back: the
    // caller keeps the tree marked changed and writes it again.
    if (!syncParentDirectory(fileName)) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "directory of tree file %s could not be forced to storage", fileName);
        return MRVN_ERR_FILE_WRITE;
    }
    return MRVN_OK;
}

int32_t mrvn_TreeStoreInitialize(mrvn_DMTreeContext *context, const char *basePath, dt_MT_TREE **tree)
{
    (void)context;
    if (!tree)
        return MRVN_ERR_INVALID_PARAM;
    *tree = nullptr;
    if (!basePath || !*basePath)
        return MRVN_ERR_INVALID_PARAM;
    MallocPtr<char> fileName(mrvn_UtilBuildFileName(basePath, MRVN_TREE_FILE_SUFFIX));
    if (!fileName)
        return MRVN_ERR_NO_MEMORY;
    dt_MT_TREE *loaded = mrvn_TreeStoreWbxmlFile2WbxmlTree(fileName.get());
    if (!loaded)
        return MRVN_ERR_NOT_FOUND;
    // The loader gives every root an info; only a tree made elsewhere can
    // lack one.  The default is not written here: it comes back at every
    // load, and a sync in the middle of a command would write the other
    // trees' pending changes, those of an open Atomic among them.
    if (giveRootInfo(loaded) == MRVN_ERR_NO_MEMORY) {
        dt_MT_TREE_Destroy(loaded);
        return MRVN_ERR_NO_MEMORY;
    }
    *tree = loaded;
    return MRVN_OK;
}

int32_t mrvn_TreeStoreInitializeRoot(mrvn_DMTreeContext *context, dt_MT_TREE *tree)
{
    int32_t rc = giveRootInfo(tree);
    if (rc != MRVN_OK)
        return rc;
    // A sync writes marked trees only: mark the entry holding this one.  A
    // tree that no entry holds has no file of the binder's to go to.
    (void)dme::binder::markHeldTreeChanged(context, tree);
    return mrvn_TreeStoreSync(context);
}

void mrvn_TreeStoreRelease(dt_MT_TREE *tree)
{
    dt_MT_TREE_Destroy(tree);
}

void mrvn_TreeStoreTreeDestroy(dt_MT_TREE *tree)
{
    dt_MT_TREE_Destroy(tree);
}

char *mrvn_TreeStoreGetVersionString(dt_MT_TREE *tree)
{
    if (!dme::store::treeRoot(tree))
        return nullptr;
    return copyText(tree->version);
}

} // extern "C"
