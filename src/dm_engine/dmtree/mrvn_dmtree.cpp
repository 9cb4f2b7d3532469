// Tree service layer: global life of the DM tree context, the node API with
// its typed variants, the direct tree operations and the management tree
// facade over the engine context.
#include "dme/mrvn_dmtree.h"
#include "dme/mrvn_log.h"
#include "dme/mrvn_nodeinfo.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_binder.h"
#include "dme/engine/mrvn_config.h"
#include "dme/engine/mrvn_dmtree_engine.h"
#include "dme/engine/mrvn_hal_bridge.h"
#include "dme/engine/mrvn_hal_thread.h"
#include "dme/engine/mrvn_svchelp.h"
#include "dme/engine/mrvn_treestore.h"
#include "dme/engine/mrvn_uri.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include "dm_engine/dmtree/mrvn_dmtree_int.h"
#include "dm_engine/dmtree/tree_store/mrvn_helper.h"
#include "engine/mrvn_engine_context.h"

namespace dme {
namespace svc {

// The HAL time is signed. Cast directly, a failure such as -1 would become the largest 64-bit
// stamp, so zero and negative times are both stored as 0.
uint64_t now()
{
    int64_t t = mrvn_HALGetTimestamp();
    return t > 0 ? static_cast<uint64_t>(t) : 0;
}

// Writes into the caller's own record, so mrvn_AddNode and mrvn_WriteNode each set up a
// StampRestore first. The bits are or-ed in, which keeps the fields the caller had already
// flagged.
void stamp(mrvn_NodeInfo *info, uint16_t verNo)
{
    info->verNo = verNo;
    info->tstamp = now();
    info->mask |= MRVN_NODE_VERNO | MRVN_NODE_TSTAMP;
}

// The mrvn_*Node functions and mrvn_SyncDMTree pass store results through here, while the
// mrvn_DirectTree* functions hand back raw store codes. Codes below 1000, MRVN_OK among them, pass
// unchanged. A store code without its own case becomes MRVN_ERR_FAILED, so a new store code that
// callers must tell apart needs a case here.
int32_t mapStoreCode(int32_t code)
{
    if (code < 1000)
        return code;
    switch (code) {
    case MRVN_ERR_STORE_NODE_NOT_FOUND: return MRVN_ERR_NOT_FOUND;
    case MRVN_ERR_STORE_NODE_EXISTS: return MRVN_ERR_ALREADY_EXISTS;
    case MRVN_ERR_STORE_INVALID_URI: return MRVN_ERR_INVALID_PARAM;
    case MRVN_ERR_STORE_NO_TREE: return MRVN_ERR_NOT_INITIALIZED;
    default: return MRVN_ERR_FAILED;
    }
}

char *parentUri(const char *uri)
{
    if (uri == nullptr)
        return nullptr;
    // A parent is a leading part of its URI, so a buffer of the URI's own size, terminator
    // included, is large enough.
    size_t len = strlen(uri) + 1;
    char *parent = static_cast<char *>(malloc(len));
    if (parent == nullptr)
        return nullptr;
    mrvn_UtilGetParentUri(uri, parent, len);
    // An empty result is how the lack of a parent shows here. The buffer is freed at once, so the
    // caller has something to free only when the result is not null.
    if (parent[0] == '\0') {
        free(parent);
        return nullptr;
    }
    return parent;
}

// The record points at `text` and copies nothing, so the text must outlive each use of the record,
// and the value must not be freed through it. `size` leaves out the terminator: "true" gives 4.
// `format` is always filled in, but it counts only when `extraMask` holds MRVN_NODE_FORMAT.
mrvn_NodeInfo valueInfo(const char *text, uint32_t extraMask, uint32_t format)
{
    mrvn_NodeInfo info;
    (void)mrvn_InitializeNodeInfo(&info);
    info.mask = MRVN_NODE_VALUE | MRVN_NODE_SIZE | extraMask;
    info.value = reinterpret_cast<uint8_t *>(const_cast<char *>(text ? text : ""));
    info.size = text ? strlen(text) : 0;
    info.format = format;
    return info;
}

uint16_t nextVerNo(const mrvn_NodeInfo &stored)
{
    // The sum is computed as int and cut back to 16 bits: 7 gives 8, and 65535 gives 0.
    // mrvn_AddNode stamps 0, so the first write to a new node gives 1, the same as for a node with
    // no VerNo.
    return (stored.mask & MRVN_NODE_VERNO) ? static_cast<uint16_t>(stored.verNo + 1) : 1;
}

} // namespace svc
} // namespace dme

using dme::svc::lockTree;
using dme::svc::StampRestore;
using dme::svc::Text;
using dme::svc::mapStoreCode;
using dme::svc::valueInfo;

namespace {

// These two MIME types decide how the integer and boolean readers decode a value: as four native
// bytes or as text.
constexpr const char *kOctetStream = "application/octet-stream";
constexpr const char *kTextPlain = "text/plain";
// The fields each typed read asks for. The integer and boolean readers add MRVN_NODE_TYPE, because
// their decoding depends on it.
constexpr uint32_t kTypedRead = MRVN_NODE_FORMAT | MRVN_NODE_VALUE | MRVN_NODE_SIZE;

// Reads a limit kept as text in the tree. A missing leaf, text without leading digits and a
// negative number all give 0: "300" gives 300, "-5" gives 0.
int32_t readLimit(mrvn_DMTreeContext *context, const char *uri)
{
    char *text = mrvn_SvcHelp_GetLeafNodeValue(context, uri, nullptr, MRVN_FORMAT_CHR, nullptr);
    if (text == nullptr)
        return 0;
    long v = strtol(text, nullptr, 10);
    free(text);
    // Matters where long is 64 bits: "3000000000" would not survive the cast and becomes
    // INT32_MAX. Where long is 32 bits, strtol has already stopped at that same maximum.
    if (v > INT32_MAX)
        return INT32_MAX;
    return v < 0 ? 0 : static_cast<int32_t>(v);
}

// Add, and replace when the node exists.
int32_t addOrWrite(mrvn_DMTreeContext *context, int32_t requester, const char *uri, mrvn_NodeInfo *info)
{
    // mrvn_AddNode puts the record's mask and stamps back before it returns, so the write starts
    // from the caller's original record. When the existing node has the same format,
    // mrvn_WriteNode drops the format bit and the call only updates the other flagged fields.
    int32_t rc = mrvn_AddNode(context, requester, uri, info);
    if (rc == MRVN_ERR_ALREADY_EXISTS)
        rc = mrvn_WriteNode(context, requester, uri, info);
    return rc;
}

// The node record of a typed read, its value (null when it has none; owned
// by the record) and the value's length.
struct TypedRead {
    dme::util::NodeInfoGuard node;
    const uint8_t *value = nullptr;
    size_t length = 0;
    explicit TypedRead(uint32_t request) : node(request) {}
};

// Reads `uri` into `read` and checks that the node has `format`.
[[nodiscard]] int32_t readTyped(mrvn_DMTreeContext *context, int32_t requester, const char *uri, uint32_t format,
                                TypedRead &read)
{
    // A read-only view of the record that the next call fills, so the checks below see the fetched
    // fields.
    const mrvn_NodeInfo &info = read.node.info;
    int32_t rc = mrvn_ReadNode(context, requester, uri, &read.node.info);
    if (rc != MRVN_OK)
        return rc;
    // A node that reports no format is refused just like one with a different format, so callers
    // can rely on the format once this returns MRVN_OK.
    if (!(info.mask & MRVN_NODE_FORMAT) || info.format != format)
        return MRVN_ERR_FAILED;
    // The pointer counts only when its mask bit is set. Callers then need to test just `value` to
    // learn whether the node has one.
    read.value = (info.mask & MRVN_NODE_VALUE) ? info.value : nullptr;
    read.length = dme::util::valueLength(read.value, info.size);
    return MRVN_OK;
}

// A new NUL-terminated copy of `length` bytes at `value` in *out.
[[nodiscard]] int32_t copyOut(const uint8_t *value, size_t length, char **out)
{
    // On failure *out keeps what it held. On success the caller owns the copy and must free it.
    char *copy = dme::util::copyText(reinterpret_cast<const char *>(value), length);
    if (copy == nullptr)
        return MRVN_ERR_NO_MEMORY;
    *out = copy;
    return MRVN_OK;
}

// A native 32-bit value is exactly four bytes: a value of any other size is
// not one (never read in part, never past its end).
[[nodiscard]] int32_t nativeInt(const TypedRead &read, int32_t *out)
{
    if (read.length != sizeof(int32_t))
        return MRVN_ERR_FAILED;
    // Copied bytewise because the value is a plain byte buffer with no promised int32_t alignment.
    // The bytes are taken in the machine's own order. Callers have already handled a null value.
    memcpy(out, read.value, sizeof(int32_t));
    return MRVN_OK;
}

// An exact, case-sensitive match. A record without a type matches nothing, which is why the
// integer reader tests hasType separately.
bool isType(const mrvn_NodeInfo &info, const char *type)
{
    return (info.mask & MRVN_NODE_TYPE) && info.type != nullptr && strcmp(info.type, type) == 0;
}

// An empty type string counts as no type, so mrvn_ReadIntNode reads such a node as decimal text.
bool hasType(const mrvn_NodeInfo &info)
{
    return (info.mask & MRVN_NODE_TYPE) && info.type != nullptr && info.type[0] != '\0';
}

// A null engine and an engine without a tree both give null. The node API turns that into
// MRVN_ERR_NOT_INITIALIZED, so most facade functions need no check of their own.
mrvn_DMTreeContext *treeOf(mrvn_EngineContext *engine)
{
    return engine != nullptr ? engine->dmTree : nullptr;
}

} // namespace

extern "C" {

/* ---- Global life -------------------------------------------------------- */

mrvn_DMTreeContext *mrvn_SvcHelpDMTreeGlobalInit(mrvn_EngineContext *engine, const char *dataDir,
                                                 const char *resourceDir, const char *treeName)
{
    if (engine == nullptr)
        return nullptr;
    // A second call returns the existing tree and ignores its directory and name arguments. To
    // open another tree, the current one has to be released first.
    if (engine->dmTree != nullptr)
        return engine->dmTree;
    // Zeroed memory is relied on below: a null binder means nothing was opened, and inAtomic
    // starts at 0.
    auto *context = static_cast<mrvn_DMTreeContext *>(calloc(1, sizeof(mrvn_DMTreeContext)));
    if (context == nullptr) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "DM Tree initialization failed, \t\tMemory allocation failure");
        return nullptr;
    }
    if (mrvn_HALMutexInit(&context->mutex) != MRVN_OK) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "DM Tree initialization failed, \t\tCould not initialize mutex");
        free(context);
        return nullptr;
    }
    context->engine = engine;
    int32_t rc;
    {
        // The lock has its own block because the failure path after it destroys the mutex and
        // frees the context. The guard must have unlocked by then.
        auto lock = lockTree(context);
        rc = mrvn_binder_init(context, dataDir, resourceDir, treeName);
        if (rc != MRVN_OK) {
            mrvn_LogV(MRVN_LOG_CRITICAL, "Error %d reported from \t\t\t\tmrvn_SrvTreeInit. mrvn_binder_init Failed.",
                      rc);
            // The binder may fail before or after setting its pointer, so it is closed only when
            // there is something to close.
            if (context->binder != nullptr)
                mrvn_binder_close(context);
        } else {
            rc = mrvn_SrvTreeInit(context);
            if (rc != MRVN_OK) {
                mrvn_LogV(MRVN_LOG_CRITICAL,
                          "Error %d reported from \t\t\t\tmrvn_SrvTreeInit. DM Tree initialization failed.", rc);
                mrvn_binder_close(context);
            }
        }
    }
    // Shared cleanup for both failures above. The binder is already closed here, so only the mutex
    // and the memory remain.
    if (rc != MRVN_OK) {
        (void)mrvn_HALMutexDestroy(&context->mutex);
        free(context);
        return nullptr;
    }
    {
        auto lock = lockTree(context);
        // The limits are leaves of the tree itself, so they can be read only once the binder is
        // open. Until then they are 0 from the allocation, and a limit whose leaf is absent stays
        // 0.
        context->maxDepth = readLimit(context, MRVN_URI_MAXDEPTH);
        context->maxTotLen = readLimit(context, MRVN_URI_MAXTOTLEN);
        context->maxSegLen = readLimit(context, MRVN_URI_MAXSEGLEN);
    }
    // Set last, so the engine never points at a half-built context. After a failure the pointer is
    // still null and initialization can be tried again.
    engine->dmTree = context;
    return context;
}

mrvn_DMTreeContext *mrvn_DMTreeGlobalInit(mrvn_EngineContext *engine, const char *dataDir, const char *resourceDir,
                                          const char *treeName)
{
    return mrvn_SvcHelpDMTreeGlobalInit(engine, dataDir, resourceDir, treeName);
}

void mrvn_SvcHelpDMTreeGlobalRelease(mrvn_DMTreeContext *context)
{
    if (context == nullptr)
        return;
    {
        // The block ends the lock before the mutex is destroyed. This function makes no sync call
        // of its own and leaves engine->dmTree as it is; mrvn_DMTreeGlobalRelease handles both.
        auto lock = lockTree(context);
        mrvn_binder_close(context);
    }
    (void)mrvn_HALMutexDestroy(&context->mutex);
    free(context);
}

int32_t mrvn_DMTreeGlobalRelease(mrvn_DMTreeContext *context)
{
    if (context == nullptr)
        return MRVN_OK;
    // Kept in a local because the context is freed before the engine's pointer is cleared at the
    // end.
    mrvn_EngineContext *engine = context->engine;
    // The runtime configuration drives texts of this context: it goes first.
    // Closing it only releases memory (always MRVN_OK).
    if (engine != nullptr && engine->dmTree == context && engine->rtConfig != nullptr)
        (void)mrvn_RTConfigClose(engine);
    int32_t rc;
    {
        auto lock = lockTree(context);
        // Must come before the binder is closed, as the sync works on the open tree. The result is
        // held in `rc` and returned as a raw store code, not mapped.
        rc = mrvn_TreeStoreSync(context);
        if (rc != MRVN_OK)
            mrvn_LogV(MRVN_LOG_CRITICAL, "Error %d reported from mrvn_TreeStoreSync at DM tree release.", rc);
        mrvn_SrvTreeRelease(context);
    }
    // Released whatever the sync gave: the caller is shutting down and has
    // nothing to retry with; it learns of the lost change from the result.
    mrvn_SvcHelpDMTreeGlobalRelease(context);
    // Cleared only when it still names this context, so releasing one context does not detach a
    // different tree from the engine.
    if (engine != nullptr && engine->dmTree == context)
        engine->dmTree = nullptr;
    return rc;
}

int32_t mrvn_SrvTreeInit(mrvn_DMTreeContext *context)
{
    return context == nullptr ? MRVN_ERR_NOT_INITIALIZED : MRVN_OK;
}

// Holds no resources to release: the binder, mutex and memory go in
// mrvn_SvcHelpDMTreeGlobalRelease.
void mrvn_SrvTreeRelease(mrvn_DMTreeContext *)
{
}

/* ---- Node API ------------------------------------------------------------ */

int32_t mrvn_AddNode(mrvn_DMTreeContext *context, int32_t requester, const char *uri, mrvn_NodeInfo *info)
{
    if (context == nullptr)
        return MRVN_ERR_NOT_INITIALIZED;
    if (info == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    int32_t rc = mrvn_SvcHelpValidateURI(context, uri);
    if (rc != MRVN_OK)
        return mapStoreCode(rc);
    // Taken before the place check and held through the add, so the ancestor that was checked
    // cannot be deleted or replaced in between by another thread that takes the lock.
    auto lock = lockTree(context);
    rc = dme::svc::checkAddPlace(context, requester, nullptr, uri);
    if (rc != MRVN_OK)
        return rc;
    // Must be built before the stamp, or it would save the stamped values. The store call in the
    // return statement runs first, then the record is restored, and the lock is released last.
    StampRestore restore(info);
    dme::svc::stamp(info, 0);
    return mapStoreCode(mrvn_TreeStoreAddNode(context, requester, nullptr, uri, info));
}

int32_t mrvn_DeleteNode(mrvn_DMTreeContext *context, int32_t requester, const char *uri)
{
    if (context == nullptr)
        return MRVN_ERR_NOT_INITIALIZED;
    int32_t rc = mrvn_SvcHelpValidateURI(context, uri);
    if (rc != MRVN_OK)
        return mapStoreCode(rc);
    // Looks only at the URI text, so it needs no lock. The root is refused here before the store
    // is reached.
    rc = dme::svc::checkDeletable(uri);
    if (rc != MRVN_OK)
        return rc;
    auto lock = lockTree(context);
    return mapStoreCode(mrvn_TreeStoreDeleteNode(context, requester, nullptr, uri));
}

int32_t mrvn_ReadNode(mrvn_DMTreeContext *context, int32_t requester, const char *uri, mrvn_NodeInfo *info)
{
    if (context == nullptr)
        return MRVN_ERR_NOT_INITIALIZED;
    auto lock = lockTree(context);
    return mapStoreCode(mrvn_TreeStoreReadNode(context, requester, nullptr, uri, info));
}

int32_t mrvn_WriteNode(mrvn_DMTreeContext *context, int32_t requester, const char *uri, mrvn_NodeInfo *info)
{
    if (context == nullptr)
        return MRVN_ERR_NOT_INITIALIZED;
    if (info == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    auto lock = lockTree(context);
    // Only the format and version number are needed to prepare the write. The read also makes a
    // missing node fail here, so a write does not create nodes. One lock covers both the read and
    // the write, so two writers cannot take the same version number.
    dme::util::NodeInfoGuard stored(MRVN_NODE_FORMAT | MRVN_NODE_VERNO);
    int32_t rc = mrvn_TreeStoreReadNode(context, requester, nullptr, uri, &stored.info);
    if (rc != MRVN_OK)
        return mapStoreCode(rc);
    StampRestore restore(info);
    // A format equal to the stored one is no change, so its bit is dropped from the request. A
    // different format stays flagged and is left to the store to judge. StampRestore, built just
    // before, gives the caller the bit back.
    if ((info->mask & MRVN_NODE_FORMAT) && (stored.info.mask & MRVN_NODE_FORMAT) &&
        info->format == stored.info.format)
        info->mask &= ~MRVN_NODE_FORMAT;
    // Follows the stored record, not the caller's: a VerNo the caller put in `info` is overwritten
    // for the write.
    dme::svc::stamp(info, dme::svc::nextVerNo(stored.info));
    return mapStoreCode(mrvn_TreeStoreWriteNode(context, requester, nullptr, uri, info));
}

int32_t mrvn_SyncDMTree(mrvn_DMTreeContext *context)
{
    if (context == nullptr)
        return MRVN_ERR_NOT_INITIALIZED;
    auto lock = lockTree(context);
    return mapStoreCode(mrvn_TreeStoreSync(context));
}

int32_t mrvn_ReadInteriorNode(mrvn_DMTreeContext *context, int32_t requester, const char *uri, char **out)
{
    if (context == nullptr)
        return MRVN_ERR_NOT_INITIALIZED;
    if (out == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    // The guard inside frees the fetched record on return, so the caller is given a separate copy
    // of the value.
    TypedRead read(kTypedRead);
    int32_t rc = readTyped(context, requester, uri, MRVN_FORMAT_NODE, read);
    if (rc != MRVN_OK)
        return rc;
    return copyOut(read.value, read.length, out);
}

int32_t mrvn_ReadChrNode(mrvn_DMTreeContext *context, int32_t requester, const char *uri, char **out)
{
    if (context == nullptr)
        return MRVN_ERR_NOT_INITIALIZED;
    TypedRead read(kTypedRead);
    int32_t rc = readTyped(context, requester, uri, MRVN_FORMAT_CHR, read);
    if (rc != MRVN_OK)
        return rc;
    // A node without a value is a success that leaves *out untouched, so the caller should set it
    // beforehand. With a null `out` the call only checks that the node can be read and has
    // character format.
    if (read.value == nullptr || out == nullptr)
        return MRVN_OK;
    return copyOut(read.value, read.length, out);
}

int32_t mrvn_ReadIntNode(mrvn_DMTreeContext *context, int32_t requester, const char *uri, int32_t *out)
{
    if (context == nullptr)
        return MRVN_ERR_NOT_INITIALIZED;
    if (out == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    TypedRead read(kTypedRead | MRVN_NODE_TYPE);
    int32_t rc = readTyped(context, requester, uri, MRVN_FORMAT_INT, read);
    if (rc != MRVN_OK)
        return rc;
    if (read.value == nullptr) {
        *out = 0;
        return MRVN_OK;
    }
    // Without a type, or as plain text, the value is decimal text. Parsing stops at the first
    // character that is not a digit: "42" gives 42, "12abc" gives 12 and "abc" gives 0, all with
    // MRVN_OK.
    if (!hasType(read.node.info) || isType(read.node.info, kTextPlain)) {
        *out = static_cast<int32_t>(strtol(reinterpret_cast<const char *>(read.value), nullptr, 10));
        return MRVN_OK;
    }
    // Octet-stream values must be exactly four bytes. Any other named type is refused below, not
    // guessed at.
    if (isType(read.node.info, kOctetStream))
        return nativeInt(read, out);
    return MRVN_ERR_FAILED;
}

int32_t mrvn_ReadBoolNode(mrvn_DMTreeContext *context, int32_t requester, const char *uri, int32_t *out)
{
    if (context == nullptr)
        return MRVN_ERR_NOT_INITIALIZED;
    if (out == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    TypedRead read(kTypedRead | MRVN_NODE_TYPE);
    int32_t rc = readTyped(context, requester, uri, MRVN_FORMAT_BOOL, read);
    if (rc != MRVN_OK)
        return rc;
    if (read.value == nullptr) {
        *out = 0;
        return MRVN_OK;
    }
    // Unlike the integer reader, only octet-stream is singled out, and every other type is read as
    // text. A native value is returned as stored, so callers should test for nonzero and not for
    // 1.
    if (isType(read.node.info, kOctetStream))
        return nativeInt(read, out);
    *out = strcasecmp(reinterpret_cast<const char *>(read.value), "true") == 0 ? 1 : 0;
    return MRVN_OK;
}

int32_t mrvn_WriteCharNode(mrvn_DMTreeContext *context, int32_t requester, const char *uri, const char *text)
{
    // No format is flagged, so the node keeps the one it has. A null text writes an empty value of
    // size 0.
    mrvn_NodeInfo info = valueInfo(text, 0, 0);
    return mrvn_WriteNode(context, requester, uri, &info);
}

int32_t mrvn_WriteIntNode(mrvn_DMTreeContext *context, int32_t requester, const char *uri, int32_t value)
{
    // The longest result, "-2147483648", takes 11 characters and a terminator, so 16 bytes always
    // suffice. The record borrows this buffer, which lives until the write has returned.
    char text[16];
    snprintf(text, sizeof text, "%d", value);
    mrvn_NodeInfo info = valueInfo(text, 0, 0);
    return mrvn_WriteNode(context, requester, uri, &info);
}

int32_t mrvn_WriteBoolNode(mrvn_DMTreeContext *context, int32_t requester, const char *uri, int32_t flag)
{
    // Any nonzero flag is written as "true", the one word mrvn_ReadBoolNode takes as 1 when it
    // reads text.
    mrvn_NodeInfo info = valueInfo(flag ? "true" : "false", 0, 0);
    return mrvn_WriteNode(context, requester, uri, &info);
}

int32_t mrvn_AddCharNode(mrvn_DMTreeContext *context, int32_t requester, const char *uri, const char *text)
{
    mrvn_NodeInfo info = valueInfo(text, MRVN_NODE_FORMAT, MRVN_FORMAT_CHR);
    // A null text adds the node with no value flagged and size 0. That differs from
    // mrvn_WriteCharNode, which writes an empty value for a null text.
    if (text == nullptr)
        info.mask &= ~MRVN_NODE_VALUE;
    return addOrWrite(context, requester, uri, &info);
}

int32_t mrvn_AddIntNode(mrvn_DMTreeContext *context, int32_t requester, const char *uri, int32_t value)
{
    char text[16];
    snprintf(text, sizeof text, "%d", value);
    // The format is flagged here, unlike in mrvn_WriteIntNode, because a new node needs one for
    // the typed readers to accept it.
    mrvn_NodeInfo info = valueInfo(text, MRVN_NODE_FORMAT, MRVN_FORMAT_INT);
    return addOrWrite(context, requester, uri, &info);
}

int32_t mrvn_AddBoolNode(mrvn_DMTreeContext *context, int32_t requester, const char *uri, int32_t flag)
{
    mrvn_NodeInfo info = valueInfo(flag ? "true" : "false", MRVN_NODE_FORMAT, MRVN_FORMAT_BOOL);
    return addOrWrite(context, requester, uri, &info);
}

int32_t mrvn_AddInteriorNode(mrvn_DMTreeContext *context, int32_t requester, const char *uri)
{
    mrvn_NodeInfo info;
    (void)mrvn_InitializeNodeInfo(&info);
    info.mask = MRVN_NODE_FORMAT;
    info.format = MRVN_FORMAT_NODE;
    int32_t rc = mrvn_AddNode(context, requester, uri, &info);
    // An existing node counts as success and is not written, so repeating the call leaves its
    // version number and time stamp alone.
    return rc == MRVN_ERR_ALREADY_EXISTS ? MRVN_OK : rc;
}

/* ---- Direct tree operations ------------------------------------------- */

int32_t mrvn_DirectTreeAddNode(mrvn_DMTreeContext *context, const char *server, const char *uri,
                               mrvn_NodeInfo *info)
{
    if (context == nullptr)
        return MRVN_ERR_NOT_INITIALIZED;
    // The helper checks the record and the URI.
    auto lock = lockTree(context);
    // Like the other direct operations, this returns the lower layer's code unmapped, so callers
    // can see codes that the node API would fold together.
    return mrvn_SvcHelpAddNode(context, server, uri, info);
}

int32_t mrvn_DirectTreeDeleteNode(mrvn_DMTreeContext *context, const char *uri)
{
    if (context == nullptr)
        return MRVN_ERR_NOT_INITIALIZED;
    int32_t rc = mrvn_SvcHelpValidateURI(context, uri);
    if (rc != MRVN_OK)
        return rc;
    // The root is refused on this path too, although no server or requester is involved.
    rc = dme::svc::checkDeletable(uri);
    if (rc != MRVN_OK)
        return rc;
    auto lock = lockTree(context);
    // Requester 0 and a null server: the direct operations act for no particular party.
    return mrvn_TreeStoreDeleteNode(context, 0, nullptr, uri);
}

int32_t mrvn_DirectTreeWriteNode(mrvn_DMTreeContext *context, const char *server, const char *uri,
                                 mrvn_NodeInfo *info)
{
    if (context == nullptr)
        return MRVN_ERR_NOT_INITIALIZED;
    // Checked before the URI, so a null record is reported as such whatever the URI is.
    if (info == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    int32_t rc = mrvn_SvcHelpValidateURI(context, uri);
    if (rc != MRVN_OK)
        return rc;
    auto lock = lockTree(context);
    return mrvn_SvcHelpWriteNode(context, server, uri, info);
}

int32_t mrvn_DirectTreeReadNode(mrvn_DMTreeContext *context, const char *uri, mrvn_NodeInfo *info)
{
    if (context == nullptr)
        return MRVN_ERR_NOT_INITIALIZED;
    if (info == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    auto lock = lockTree(context);
    return mrvn_TreeStoreReadNode(context, 0, nullptr, uri, info);
}

int32_t mrvn_DirectTreeSync(mrvn_DMTreeContext *context)
{
    if (context == nullptr)
        return MRVN_ERR_NOT_INITIALIZED;
    auto lock = lockTree(context);
    return mrvn_TreeStoreSync(context);
}

int32_t mrvn_DirectTreeReverseSync(mrvn_DMTreeContext *context)
{
    if (context == nullptr)
        return MRVN_ERR_NOT_INITIALIZED;
    auto lock = lockTree(context);
    // The same store call that an Atomic abort uses to undo changes, so it drops changes made
    // since the last sync.
    return mrvn_TreeStoreReverseSync(context);
}

/* ---- Management tree facade ------------------------------------------- */

int32_t mrvn_mtree_addNode(mrvn_EngineContext *engine, int32_t requester, const char *uri, mrvn_NodeInfo *info)
{
    // The facade functions only swap the engine for its tree. Checks, locking, stamping and code
    // mapping all happen in the node API function called.
    return mrvn_AddNode(treeOf(engine), requester, uri, info);
}

int32_t mrvn_mtree_deleteNode(mrvn_EngineContext *engine, int32_t requester, const char *uri)
{
    return mrvn_DeleteNode(treeOf(engine), requester, uri);
}

int32_t mrvn_mtree_getNode(mrvn_EngineContext *engine, int32_t requester, const char *uri, mrvn_NodeInfo *info)
{
    return mrvn_ReadNode(treeOf(engine), requester, uri, info);
}

int32_t mrvn_mtree_replaceNode(mrvn_EngineContext *engine, int32_t requester, const char *uri, mrvn_NodeInfo *info)
{
    return mrvn_WriteNode(treeOf(engine), requester, uri, info);
}

int32_t mrvn_mtree_sync(mrvn_EngineContext *engine)
{
    return mrvn_SyncDMTree(treeOf(engine));
}

int32_t mrvn_mtree_exec(mrvn_EngineContext *engine, void *, const char *uri, const char *server, int32_t argument,
                        const char *data, const char *correlator)
{
    // Checked here because this function answers with a status code: a missing tree must give
    // MRVN_STATUS_COMMAND_FAILED, not a MRVN_ERR code.
    mrvn_DMTreeContext *context = treeOf(engine);
    if (context == nullptr)
        return MRVN_STATUS_COMMAND_FAILED;
    // Taken although the facade is often called under it: every store call
    // runs under the tree mutex, and the mutex is recursive.
    auto lock = lockTree(context);
    // The helper takes server, argument and URI in that order, unlike this function's own
    // parameters. Both strings have the same type, so the compiler would not notice a swap.
    return mrvn_SvcHelpExecP(context, server, argument, uri, data, correlator);
}

mrvn_DMTreeContext *mrvn_mtree_getContext(mrvn_EngineContext *engine)
{
    // Null until initialization succeeds and again after mrvn_DMTreeGlobalRelease. The pointer is
    // borrowed and stops being valid at that release.
    return treeOf(engine);
}

} // extern "C"
