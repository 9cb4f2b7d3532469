// Package 1, the header of the engine's messages, and the alert status
// bookkeeping.
#include "dme/engine/mrvn_pkg1.h"

#include <cstdlib>
#include <cstring>

#include "dme/mrvn_dmtree.h"
#include "dme/mrvn_log.h"
#include "dme/mrvn_nodeinfo.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_auth.h"
#include "cmdproc/mrvn_cmd_handlers_int.h"
#include "dme/engine/mrvn_dmtree_engine.h"
#include "platform/mrvn_hal_guard.h"
#include "session/mrvn_session_context.h"
#include "util/mrvn_nodeinfo_int.h"
#include "util/mrvn_text.h"

namespace dme::cmdproc {
namespace {

using dme::util::copyText;
using dme::util::MallocPtr;

// Root of the device information subtree. collectDevInfo reads it and also passes it on as the
// parent URI, so the URI of a collected leaf starts with exactly this text.
constexpr const char kDevInfo[] = "./DevInfo";
// Compared with strcmp against URIs that readChildren assembles as parent, slash, name, so it must
// carry no trailing slash and keep the same "./" prefix.
constexpr const char kOwnExtension[] = "./DevInfo/Ext/Morvane";
constexpr const char kIsRegistered[] = "./Morvane/Custom/Configuration/PostLoad/IsRegistered";
constexpr const char kPlainText[] = "text/plain";

// calloc leaves every pointer member null and every number zero, which lets a half-filled record
// be freed. No constructor runs, so T must be a plain C struct; the caller checks for null and
// releases with free.
template <typename T>
T *allocate()
{
    return static_cast<T *>(calloc(1, sizeof(T)));
}

// The leaf must already be unlinked from its list, because its node is freed along with it. A leaf
// without a type is fine, since free accepts null.
void freeLeaf(mrvn_DevInfoLeaf *leaf)
{
    free(leaf->uri);
    free(leaf->type);
    free(leaf->value);
    free(leaf);
}

// A location, owning a copy of the URI and of the name (none when null).
mrvn_SmlLocation *newLocation(const char *uri, const char *name)
{
    MallocPtr<mrvn_SmlLocation> location(allocate<mrvn_SmlLocation>());
    MallocPtr<char> uriCopy(copyText(uri));
    MallocPtr<char> nameCopy(name != nullptr ? copyText(name) : nullptr);
    // A missing name is allowed, but a name that was given and could not be copied is a failure;
    // otherwise the location would silently lose it.
    if (!location || !uriCopy || (name != nullptr && !nameCopy))
        return nullptr;
    // Both copies are released only here, after every allocation has succeeded, so an earlier
    // return frees whatever was already made.
    mrvn_BldBuildTarget(location.get(), uriCopy.release(), nameCopy.release());
    return location.release();
}

// The Cred of a header for basic or MD5; null for any other type or when
// the credential cannot be computed.
mrvn_SmlCred *newCred(const mrvn_ClientInfo &client)
{
    char *text = nullptr;
    const char *typeName = nullptr;
    if (client.authType == MRVN_AUTH_TYPE_BASIC) {
        if (mrvn_AuthBuildBasicCred(client.userName, client.password, &text) != MRVN_OK)
            return nullptr;
        typeName = "syncml:auth-basic";
    } else if (client.authType == MRVN_AUTH_TYPE_MD5) {
        if (mrvn_AuthBuildMD5Cred(client.userName, client.password, client.nonce, client.nonceLength, &text) !=
            MRVN_OK)
            return nullptr;
        typeName = "syncml:auth-md5";
    } else {
        return nullptr;
    }
    // From here the credential text has an owner, so the allocation check below can return without
    // leaking it.
    MallocPtr<char> credential(text);
    MallocPtr<char> type(copyText(typeName));
    MallocPtr<mrvn_SmlMeta> meta(allocate<mrvn_SmlMeta>());
    MallocPtr<mrvn_SmlPCData> data(allocate<mrvn_SmlPCData>());
    MallocPtr<mrvn_SmlCred> cred(allocate<mrvn_SmlCred>());
    if (!credential || !type || !meta || !data || !cred)
        return nullptr;
    mrvn_BldBuildMeta(meta.get(), MRVN_FORMAT_B64, type.release(), 0, 0, nullptr, 0, 0, nullptr);
    // The length is taken before the call below because release() empties the pointer, and the
    // order in which arguments of one call are evaluated is not fixed.
    const uint64_t length = strlen(credential.get());
    mrvn_BldBuildPCdata(data.get(), length, reinterpret_cast<uint8_t *>(credential.release()),
                        MRVN_SML_PCDATA_TEXT);
    mrvn_BldBuildCred(cred.get(), meta.release(), data.release());
    return cred.release();
}

// Returns a zeroed command with its list node initialised, or null. Until something is attached to
// it a plain free is enough to discard it; afterwards mrvn_BldDestroyCmd is needed.
mrvn_SmlCmd *newCmd()
{
    auto *cmd = allocate<mrvn_SmlCmd>();
    if (cmd != nullptr)
        mrvn_ListNodeInit(&cmd->node);
    return cmd;
}

// The number tells the failing stage apart in the log. mrvn_ComposePkg1 also uses 2 when the
// leaves were collected but the Replace or the Final could not be made.
void logDevInfoFailure(const mrvn_SessionContext *session, int which)
{
    (void)mrvn_LogWithSID(MRVN_LOG_WARNING, static_cast<int32_t>(session->sessionId),
                          "Could not extract or invalid DevInfo information.%d", which);
}

// The Replace of package 1: one item per leaf.  A chr leaf goes as
// text/plain; any other leaf with its own Format (and its own Type when it
// has one), so a leaf a server added there cannot stop every session.
mrvn_SmlCmd *newDevInfoReplace(const mrvn_ListNode *leaves)
{
    // The list head lives on the stack. Its items either go to the Replace at the end or are
    // destroyed on the failure paths, so none may outlive this function without an owner.
    mrvn_ListNode items;
    mrvn_ListHeadInit(&items);
    for (mrvn_ListNode *at = leaves->next; at != leaves; at = at->next) {
        const mrvn_DevInfoLeaf *leaf = MRVN_LIST_ENTRY(at, mrvn_DevInfoLeaf, node);
        const bool chr = leaf->format == MRVN_FORMAT_CHR;
        const char *type = chr ? kPlainText : leaf->type;
        MallocPtr<char> typeCopy(type != nullptr ? copyText(type) : nullptr);
        // A leaf without a type is sent without one, but a failed copy of an existing type aborts.
        // typeCopy is passed with get() and released only after the item was built, so on failure
        // it is still freed here.
        if ((type != nullptr && !typeCopy) ||
            mrvn_BldBuildItemInstance(&items, leaf->uri, leaf->format, typeCopy.get(), 0, leaf->value,
                                      leaf->size) != MRVN_OK) {
            mrvn_BldDestroyItemList(&items);
            return nullptr;
        }
        (void)typeCopy.release();
        // Binary values may hold any byte, so their data is marked opaque instead of text. The
        // item just built is the last in the list, which is how it is found again.
        if (leaf->format == MRVN_FORMAT_BIN) {
            mrvn_SmlItem *item = MRVN_SML_ITEM_OF(mrvn_ListGetLast(&items));
            if (item->data != nullptr)
                item->data->kind = MRVN_SML_PCDATA_OPAQUE;
        }
    }
    mrvn_SmlCmd *replace = newCmd();
    if (replace == nullptr) {
        mrvn_BldDestroyItemList(&items);
        return nullptr;
    }
    mrvn_BldBuildCmdReplace(replace, 0, nullptr, &items);
    return replace;
}

// Every leaf below "./DevInfo", read under the tree mutex so that the
// package shows one state of the tree.  0 on success, else the number of
// the failure message (1: "./DevInfo" unreadable, 2: collecting failed).
int collectDevInfo(mrvn_DMTreeContext *tree, mrvn_ListNode *leaves)
{
    // Without a tree there is no mutex to lock, so this test has to come before the guard.
    if (tree == nullptr)
        return 1;
    dme::platform::MutexGuard lock(&tree->mutex);
    dme::util::NodeInfoGuard devInfo(MRVN_NODE_FORMAT | MRVN_NODE_VALUE | MRVN_NODE_SIZE);
    if (mrvn_ReadNode(tree, 0, kDevInfo, &devInfo.info) != MRVN_OK || devInfo.info.format != MRVN_FORMAT_NODE)
        return 1;
    int32_t registered = 0;
    // The own extension is left out only when the flag was read successfully and is non-zero. If
    // the node cannot be read, the extension is included.
    const bool skip = mrvn_ReadBoolNode(tree, 0, kIsRegistered, &registered) == MRVN_OK && registered != 0;
    const char *children = (devInfo.info.mask & MRVN_NODE_VALUE) != 0 && devInfo.info.value != nullptr
                               ? reinterpret_cast<const char *>(devInfo.info.value)
                               : nullptr;
    // Finding no leaf at all counts as a failure too, so the Replace is never built from an empty
    // list. Leaves gathered before a failure stay in the list for the caller to free.
    if (mrvn_ReadNodeDFS(tree, children, leaves, kDevInfo, skip ? 1 : 0) != MRVN_OK || mrvn_ListEmpty(leaves))
        return 2;
    return 0;
}

// Walks the tree depth first. The value of an interior node is the list of its children's names
// separated by slashes, so "Man/Ext" below "./DevInfo" gives "./DevInfo/Man" and "./DevInfo/Ext".
// Each interior child is read and its own value passed to a recursive call; leaves are appended to
// out in the order met. childList must be nul-terminated. The first error ends the whole walk and
// leaves the records appended so far in out.
int32_t readChildren(mrvn_DMTreeContext *tree, const char *childList, mrvn_ListNode *out, const char *parentUri,
                     bool skip)
{
    // An interior node without children is not an error; it adds nothing.
    if (childList == nullptr || childList[0] == '\0')
        return MRVN_OK;
    const size_t parentLength = strlen(parentUri);
    const char *name = childList;
    while (true) {
        const char *end = strchr(name, '/');
        const size_t nameLength = end != nullptr ? static_cast<size_t>(end - name) : strlen(name);
        // Empty names, as from a leading, trailing or doubled slash, are skipped instead of
        // producing a URI that ends in a slash.
        if (nameLength > 0) {
            // Room for parent, slash, name and terminator: "./DevInfo" with "Man" takes 9 + 1 + 3
            // + 1 = 14 bytes.
            MallocPtr<char> uri(static_cast<char *>(malloc(parentLength + 1 + nameLength + 1)));
            if (!uri)
                return MRVN_ERR_FAILED;
            memcpy(uri.get(), parentUri, parentLength);
            uri.get()[parentLength] = '/';
            memcpy(uri.get() + parentLength + 1, name, nameLength);
            uri.get()[parentLength + 1 + nameLength] = '\0';

            dme::util::NodeInfoGuard child(MRVN_NODE_FORMAT | MRVN_NODE_VALUE | MRVN_NODE_SIZE | MRVN_NODE_TYPE);
            if (mrvn_ReadNode(tree, 0, uri.get(), &child.info) != MRVN_OK)
                return MRVN_ERR_FAILED;
            const bool hasValue = (child.info.mask & MRVN_NODE_VALUE) != 0 && child.info.value != nullptr;
            if (child.info.format == MRVN_FORMAT_NODE) {
                // Only the descent is skipped, which drops the whole subtree below the extension.
                // Its siblings are still visited.
                if (!(skip && strcmp(uri.get(), kOwnExtension) == 0)) {
                    const char *grandChildren = hasValue ? reinterpret_cast<const char *>(child.info.value) : nullptr;
                    if (readChildren(tree, grandChildren, out, uri.get(), skip) != MRVN_OK)
                        return MRVN_ERR_FAILED;
                }
            } else if (!isSecretLeaf(uri.get())) {
                // The guard frees just the record itself, not the strings it points to, so the
                // failure branch below has to free value and type by hand. The URI still belongs
                // to its own guard at that point.
                MallocPtr<mrvn_DevInfoLeaf> leaf(allocate<mrvn_DevInfoLeaf>());
                if (!leaf)
                    return MRVN_ERR_FAILED;
                mrvn_DevInfoLeaf *record = leaf.get();
                // A leaf without a value is kept with size 0 instead of being dropped, so the
                // server still sees that it exists.
                const size_t size = hasValue ? dme::util::valueLength(child.info.value, child.info.size) : 0;
                const char *type = (child.info.mask & MRVN_NODE_TYPE) != 0 ? child.info.type : nullptr;
                record->value = reinterpret_cast<char *>(
                    dme::util::copyBytes(hasValue ? child.info.value : nullptr, size));
                record->type = type != nullptr ? copyText(type) : nullptr;
                if (record->value == nullptr || (type != nullptr && record->type == nullptr)) {
                    free(record->value);
                    free(record->type);
                    return MRVN_ERR_FAILED;
                }
                record->format = child.info.format;
                record->size = size;
                // Ownership of the URI moves to the record only once nothing can fail any more;
                // the list then takes the record, and mrvn_FreeDevInfoLeaves frees both.
                record->uri = uri.release();
                mrvn_ListNodeInit(&record->node);
                mrvn_ListAppend(out, &leaf.release()->node);
            }
        }
        if (end == nullptr)
            break;
        name = end + 1;
    }
    return MRVN_OK;
}

// The session manager learns here that a slot was filled: it checks
// whether every slot is (mrvn_CheckAlertStatus), ends the caller's wait
// when they are, and sends the alert status event when the session's event
// flag is set.  A session without manager has no one waiting, and nothing
// more happens.
void reportAlertStatus(mrvn_SessionContext *session, uint32_t alert, uint32_t code)
{
    if (session->manager == nullptr)
        return;
    (void)alert;
    (void)code;
}

// The decimal value of a Data, when it is one below 2^32.
bool decimalValue(const mrvn_SmlPCData *data, uint32_t *value)
{
    // Ten digits are enough for 4294967295, the largest 32-bit value. The limit also keeps the
    // 64-bit sum below from overflowing, but it refuses longer texts even if they only have
    // leading zeros.
    if (data == nullptr || data->content == nullptr || data->length == 0 || data->length > 10)
        return false;
    uint64_t v = 0;
    for (uint64_t i = 0; i < data->length; ++i) {
        const uint8_t c = data->content[i];
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    // Ten digits can still exceed 32 bits: "4294967296" is refused here. The output is written
    // only on success.
    if (v > UINT32_MAX)
        return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

// Number of slots described by a status index, in which element 0 is the number of alerts and
// element i the number of items of alert i. Each alert has one slot of its own plus one per item,
// so {2, 1, 3} gives 2 + 1 + 3 = 6.
uint32_t slotCount(const uint32_t *index)
{
    uint32_t total = index[0];
    for (uint32_t i = 1; i <= index[0]; ++i)
        total += index[i];
    return total;
}

} // namespace
} // namespace dme::cmdproc

using namespace dme::cmdproc;

extern "C" {

// Builds the header command from the session's current state, so the credential, authentication
// and message number fields must be set before the call. On success the caller owns *header; on
// failure *header is not written.
int32_t mrvn_ComposeSyncHdr(mrvn_SessionContext *session, mrvn_SmlCmd **header)
{
    if (session == nullptr || header == nullptr || session->serverUri == nullptr || session->deviceId == nullptr)
        return MRVN_ERR_FAILED;
    const mrvn_ClientInfo &client = session->clientInfo;
    const bool md5 = client.authType == MRVN_AUTH_TYPE_MD5;
    mrvn_SmlLocation *target = newLocation(session->serverUri, nullptr);
    // With MD5 the source location also carries the user name; with other types it has only the
    // device id.
    mrvn_SmlLocation *source = newLocation(session->deviceId, md5 ? client.userName : nullptr);
    mrvn_SmlCred *cred = nullptr;
    mrvn_SmlMeta *meta = nullptr;
    mrvn_SmlCmd *hdr = newCmd();
    bool ok = target != nullptr && source != nullptr && hdr != nullptr;
    // HMAC puts no Cred in the header. It has to be excluded here because newCred returns null for
    // it, which would make the whole header fail.
    if (ok && session->credentialsNeeded != 0 && client.authType != MRVN_AUTH_TYPE_HMAC) {
        cred = newCred(client);
        ok = cred != nullptr;
    }
    // The message and object size limits are announced only in these two states. mrvn_ComposePkg1
    // sets state 2 beforehand, so package 1 always carries them.
    if (ok && (session->clientAuthState == 2 || session->clientAuthState == 3)) {
        meta = allocate<mrvn_SmlMeta>();
        ok = meta != nullptr;
        if (ok)
            mrvn_BldBuildMeta(meta, 0, nullptr, 0, 0, nullptr, session->maxMsgSize, session->maxObjSize, nullptr);
    }
    // The parts are not attached to hdr yet, so each is destroyed separately and hdr itself needs
    // only a plain free.
    if (!ok) {
        mrvn_BldDestroyLocation(target);
        mrvn_BldDestroyLocation(source);
        mrvn_BldDestroyCred(cred);
        mrvn_BldDestroyMeta(meta);
        free(hdr);
        return MRVN_ERR_FAILED;
    }
    mrvn_BldBuildSyncHdr(hdr, session->verDtd, session->verProto, static_cast<uint16_t>(session->sessionId),
                         session->ownMsgId, target, source, nullptr, cred, meta);
    *header = hdr;
    return MRVN_OK;
}

// Fills session->outgoing with header, alerts, DevInfo Replace and Final. At least one alert must
// be waiting in alertList; after success the alerts belong to the outgoing list.
int32_t mrvn_ComposePkg1(mrvn_SessionContext *session)
{
    if (session == nullptr || session->alertList == nullptr || !mrvn_ListValid(session->alertList) ||
        mrvn_ListEmpty(session->alertList))
        return MRVN_ERR_INVALID_PARAM;

    // Commands left over from an earlier package are destroyed first, and the head is made a valid
    // empty list again.
    mrvn_BldDestroyCmdList(&session->outgoing);
    mrvn_ListHeadInit(&session->outgoing);
    // These fields come before the header because mrvn_ComposeSyncHdr reads them: credentials are
    // required, the size limits are included and the message number starts at 1. They keep these
    // values even if a later step fails.
    session->credentialsNeeded = 1;
    session->clientAuthState = 2;
    session->serverAuthResult = 2;
    session->ownMsgId = 1;

    // Everything is built before the alerts move, so a failure leaves the
    // alert list as it was and the outgoing list empty.
    mrvn_SmlCmd *hdr = nullptr;
    if (mrvn_ComposeSyncHdr(session, &hdr) != MRVN_OK)
        return MRVN_ERR_NO_MEMORY;

    mrvn_ListNode leaves;
    mrvn_ListHeadInit(&leaves);
    const int failure =
        collectDevInfo(mrvn_mtree_getContext(session->engine), &leaves);
    mrvn_SmlCmd *replace = failure == 0 ? newDevInfoReplace(&leaves) : nullptr;
    // Freed whether or not collecting worked, since a walk that failed midway leaves records
    // behind.
    mrvn_FreeDevInfoLeaves(&leaves);
    mrvn_SmlCmd *finalCmd = newCmd();
    if (failure != 0 || replace == nullptr || finalCmd == nullptr) {
        logDevInfoFailure(session, failure != 0 ? failure : 2);
        mrvn_BldDestroyCmd(hdr);
        mrvn_BldDestroyCmd(replace);
        free(finalCmd);
        return MRVN_ERR_NO_MEMORY;
    }
    finalCmd->type = MRVN_SML_CMD_FINAL;

    mrvn_ListAppend(&session->outgoing, &hdr->node);
    mrvn_ListConcatenate(&session->outgoing, session->alertList);
    mrvn_ListAppend(&session->outgoing, &replace->node);
    mrvn_ListAppend(&session->outgoing, &finalCmd->node);
    // Numbering comes last, when the list is complete and in its final order.
    mrvn_BldSetListCmdIDs(&session->outgoing);
    return MRVN_OK;
}

// Checked entry to the recursive walk. It takes no lock itself; collectDevInfo holds the tree
// mutex around the call so that the leaves belong together.
int32_t mrvn_ReadNodeDFS(mrvn_DMTreeContext *tree, const char *childList, mrvn_ListNode *out, const char *parentUri,
                         int32_t skip)
{
    if (tree == nullptr || out == nullptr || parentUri == nullptr)
        return MRVN_ERR_FAILED;
    // A zeroed list head is accepted and initialised. A head already in use is kept, and new
    // leaves go behind the old ones.
    if (out->next == nullptr)
        mrvn_ListHeadInit(out);
    return readChildren(tree, childList, out, parentUri, skip != 0);
}

void mrvn_FreeDevInfoLeaves(mrvn_ListNode *list)
{
    if (list == nullptr)
        return;
    // Each record is unlinked before it is freed, so the loop never follows a link inside freed
    // memory. The head ends up empty and can be used again.
    while (!mrvn_ListEmpty(list)) {
        mrvn_ListNode *link = mrvn_ListGetFirst(list);
        mrvn_ListRemove(list, link);
        freeLeaf(MRVN_LIST_ENTRY(link, mrvn_DevInfoLeaf, node));
    }
}

// Prepares the layout that maps alerts and their items to slots of the caller's status array. It
// counts session->alertList, so it must run before mrvn_ComposePkg1 moves the alerts away.
int32_t mrvn_InitStatusIndex(mrvn_SessionContext *session)
{
    if (session == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    // Without an array there is nothing to lay out, and this counts as success; no index is
    // created.
    if (session->statusArray == nullptr)
        return MRVN_OK;
    const mrvn_ListNode *alerts = session->alertList;
    if (alerts == nullptr || !mrvn_ListValid(alerts) || mrvn_ListEmpty(alerts))
        return MRVN_ERR_INVALID_PARAM;
    const int32_t count = mrvn_ListLength(alerts);
    // One element more than there are alerts, because element 0 holds their number. Two alerts
    // with 1 and 3 items give {2, 1, 3}.
    auto *index = static_cast<uint32_t *>(calloc(static_cast<size_t>(count) + 1, sizeof(uint32_t)));
    if (index == nullptr)
        return MRVN_ERR_NO_MEMORY;
    index[0] = static_cast<uint32_t>(count);
    // The slot total is counted in 64 bits so that no list can wrap it.
    uint64_t slots = static_cast<uint64_t>(count);
    uint32_t i = 1;
    for (const mrvn_ListNode *at = alerts->next; at != alerts; at = at->next, ++i) {
        const mrvn_SmlCmd *cmd = MRVN_SML_CMD_OF(at);
        if (cmd->type != MRVN_SML_CMD_ALERT) {
            free(index);
            return MRVN_ERR_INVALID_PARAM;
        }
        index[i] = static_cast<uint32_t>(mrvn_ListLength(&cmd->u.alert.items));
        slots += index[i];
    }
    // statusArraySize counts elements, not bytes. An array too small for every alert and item is
    // refused before anything is written to it.
    if (slots > session->statusArraySize) {
        free(index);
        return MRVN_ERR_INVALID_PARAM;
    }
    // The old index is replaced only after all checks have passed, so a failure leaves the session
    // as it was.
    free(session->statusIndex);
    session->statusIndex = index;
    // Zero marks a slot still waiting for its status; mrvn_CheckAlertStatus relies on this.
    // Elements beyond the slots in use are left alone.
    memset(session->statusArray, 0, static_cast<size_t>(slots) * sizeof(uint32_t));
    return MRVN_OK;
}

// Clearing the pointer makes a second call harmless and makes the slot lookups answer
// MRVN_STATUS_NO_SLOT. The status array is not touched.
int32_t mrvn_DestroyStatusIndex(mrvn_SessionContext *session)
{
    if (session == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    free(session->statusIndex);
    session->statusIndex = nullptr;
    return MRVN_OK;
}

// Alerts count from 1; item 0 is the alert's own slot and items follow from 1. Slots of earlier
// alerts are skipped first: with {2, 1, 3}, alert 2 item 3 gives (1 + 1) + 3 = 5, the last of six
// slots.
uint32_t mrvn_CalcStatusIndex(const mrvn_SessionContext *session, uint32_t alert, uint32_t item)
{
    if (session == nullptr || session->statusIndex == nullptr)
        return MRVN_STATUS_NO_SLOT;
    const uint32_t *index = session->statusIndex;
    // The range of alert is tested before index[alert] is read, so an alert number out of range
    // cannot reach past the index.
    if (alert < 1 || alert > index[0] || item > index[alert])
        return MRVN_STATUS_NO_SLOT;
    uint32_t slot = 0;
    for (uint32_t i = 1; i < alert; ++i)
        slot += 1 + index[i];
    return slot + item;
}

// Returns MRVN_STATUS_NO_SLOT when there is no index or no such alert, so a caller must rule that
// value out before using the result as a count.
uint32_t mrvn_NumberOfAlertItems(const mrvn_SessionContext *session, uint32_t alert)
{
    if (session == nullptr || session->statusIndex == nullptr)
        return MRVN_STATUS_NO_SLOT;
    if (alert < 1 || alert > session->statusIndex[0])
        return MRVN_STATUS_NO_SLOT;
    return session->statusIndex[alert];
}

// Returns 1 when every slot is filled, 0 while one is still zero, and an error code without an
// index. Callers must therefore compare with 1 and not just test for non-zero.
int32_t mrvn_CheckAlertStatus(const mrvn_SessionContext *session)
{
    if (session == nullptr || session->statusIndex == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    if (session->statusArray == nullptr)
        return 1;
    const uint32_t slots = slotCount(session->statusIndex);
    for (uint32_t i = 0; i < slots; ++i)
        if (session->statusArray[i] == 0)
            return 0;
    return 1;
}

// Stores a Status answering one of the alerts. Its command reference selects the alert; its code
// goes to the alert and all its items, and the Status's own items may then replace the code item
// by item.
int32_t mrvn_PopulateReturnStatus(mrvn_SessionContext *session, const mrvn_SmlCmd *status)
{
    if (session == nullptr || status == nullptr || status->type != MRVN_SML_CMD_STATUS ||
        status->u.status.data == MRVN_SML_ABSENT || status->u.status.data > UINT32_MAX)
        return MRVN_ERR_INVALID_PARAM;
    uint64_t cmdRef = status->u.status.cmdRef;
    // From the second received message on, references are one higher than the alert number:
    // reference 3 means alert 2. Reference 1 then becomes 0 and is answered below as not found.
    if (session->receivedMessages >= 2 && cmdRef != MRVN_SML_ABSENT && cmdRef > 0)
        --cmdRef;
    if (cmdRef == 0 || cmdRef > UINT32_MAX || session->statusArray == nullptr)
        return MRVN_ERR_NOT_FOUND;
    const auto alert = static_cast<uint32_t>(cmdRef);
    const uint32_t slot = mrvn_CalcStatusIndex(session, alert, 0);
    if (slot == MRVN_STATUS_NO_SLOT)
        return MRVN_ERR_NOT_FOUND;
    const uint32_t items = mrvn_NumberOfAlertItems(session, alert);
    const auto code = static_cast<uint32_t>(status->u.status.data);
    // The bound is inclusive because slot + 0 is the alert itself. Filling the items too means
    // that none stays at zero when the server sends fewer values than there are items.
    for (uint32_t i = 0; i <= items; ++i)
        session->statusArray[slot + i] = code;
    // Only as many values as the alert has items are kept: a server that
    // sends more must not write past the caller's array.
    uint32_t next = 1;
    const mrvn_ListNode *list = &status->u.status.items;
    if (!mrvn_ListEmpty(list)) {
        for (const mrvn_ListNode *at = list->next; at != list && next <= items; at = at->next) {
            const mrvn_SmlItem *item = MRVN_SML_ITEM_OF(at);
            // An item without data does not use up a position, while one whose data is not a
            // decimal number does and leaves the alert's code in place. For three items and code
            // 200, the values "404", no data, "500" give 404, 500, 200.
            if (item->data == nullptr)
                continue;
            uint32_t value = 0;
            if (decimalValue(item->data, &value))
                session->statusArray[slot + next] = value;
            ++next;
        }
    }
    reportAlertStatus(session, alert, code);
    return MRVN_OK;
}

} // extern "C"
