/*
 * mrvn_sml_cmd.cpp - SyncML command model: builders, destroyers, command
 * identifier numbering and search, and the name tables of the model.
 *
 * Builders only fill fields and cannot fail.  Embedded list heads that an
 * allocator left zero-filled count as empty lists everywhere in this file.
 */
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_list.h"
#include "dme/engine/mrvn_sml_cmd.h"

#include <stdlib.h>
#include <string.h>

#include "mrvn_sml_cmd_int.h"
#include "util/mrvn_text.h"

/* ---- Internal helpers ----------------------------------------------------- */

namespace dme::sml {

namespace {

// Test hook: when mrvn_testSmlAllocFault is set it is asked once per allocation attempt, and a
// non-zero answer makes that attempt fail. With no hook set, malloc or calloc alone decide.
bool allocationRefused()
{
    return mrvn_testSmlAllocFault != nullptr && mrvn_testSmlAllocFault() != 0;
}

} // namespace

// The block comes back uninitialised, so a record made this way needs its pointers set before a
// destroyer sees it. For records with optional parts allocZero fits better.
void *allocBytes(size_t size)
{
    return allocationRefused() ? nullptr : malloc(size);
}

// Zero fill is what lets a half-built record go to its destroyer: pointers not yet set are null,
// which free and the destroyers accept, and list heads not yet set up count as empty.
void *allocZero(size_t size)
{
    return allocationRefused() ? nullptr : calloc(1, size);
}

// Looks only at the head's own two pointers and never walks the list. Code about to append to or
// join a list also asks mrvn_ListValid.
bool listUsable(const mrvn_ListNode *head)
{
    return head != nullptr && head->next != nullptr && head->prev != nullptr;
}

// Lists are circular: a head that points to itself is empty.
bool listHasElements(const mrvn_ListNode *head)
{
    return listUsable(head) && head->next != head;
}

// Gives a record its list. `own` is overwritten without freeing what it held, so a record being
// built must not already own other elements there. A null, zero-filled or unsound `given` leaves
// `own` empty and reports nothing, as the builders that call this return void.
void moveListIn(mrvn_ListNode *own, mrvn_ListNode *given)
{
    // This test has to come before the unconditional init below, which would cut the record off
    // from its own elements.
    if (given == own) {
        /* The record's own list handed back in: keep it when sound. */
        if (!listUsable(own) || !mrvn_ListValid(own)) {
            mrvn_ListHeadInit(own);
        }
        return;
    }
    mrvn_ListHeadInit(own);
    if (listUsable(given) && mrvn_ListValid(given)) {
        mrvn_ListConcatenate(own, given);
    }
}

// Picks the union member by type, so `type` must be set and match the fields that were filled.
// Returns nullptr for the header, the final mark and unknown types; callers have to test for that
// unless they have already narrowed the type.
uint64_t *cmdIDOf(mrvn_SmlCmd *cmd)
{
    switch (cmd->type) {
    case MRVN_SML_CMD_ALERT:
        return &cmd->u.alert.cmdID;
    // Atomic and Sequence share one layout, as do the five commands that use `generic`.
    case MRVN_SML_CMD_ATOMIC:
    case MRVN_SML_CMD_SEQUENCE:
        return &cmd->u.atomic.cmdID;
    case MRVN_SML_CMD_COPY:
    case MRVN_SML_CMD_GET:
    case MRVN_SML_CMD_ADD:
    case MRVN_SML_CMD_REPLACE:
    case MRVN_SML_CMD_DELETE:
        return &cmd->u.generic.cmdID;
    case MRVN_SML_CMD_EXEC:
        return &cmd->u.exec.cmdID;
    case MRVN_SML_CMD_RESULTS:
        return &cmd->u.results.cmdID;
    case MRVN_SML_CMD_STATUS:
        return &cmd->u.status.cmdID;
    default:
        return nullptr;
    }
}

// Atomic and Sequence give nullptr here because they hold nested commands, not items; the header,
// the final mark and unknown types do so too.
mrvn_ListNode *itemsOf(mrvn_SmlCmd *cmd)
{
    switch (cmd->type) {
    case MRVN_SML_CMD_ALERT:
        return &cmd->u.alert.items;
    case MRVN_SML_CMD_COPY:
    case MRVN_SML_CMD_GET:
    case MRVN_SML_CMD_ADD:
    case MRVN_SML_CMD_REPLACE:
    case MRVN_SML_CMD_DELETE:
        return &cmd->u.generic.items;
    case MRVN_SML_CMD_EXEC:
        return &cmd->u.exec.items;
    case MRVN_SML_CMD_RESULTS:
        return &cmd->u.results.items;
    case MRVN_SML_CMD_STATUS:
        return &cmd->u.status.items;
    default:
        return nullptr;
    }
}

// nullptr in means nullptr out, without asking the test hook, so the result alone does not tell a
// missing text from a failed allocation.
char *copyText(const char *text)
{
    if (text == nullptr || allocationRefused()) {
        return nullptr;
    }
    return util::copyText(text);
}

// Copies the URI, so the caller keeps its own text. The URI is required: a null `locURI` fails
// just like lack of memory. `locName` stays null from the zero fill.
mrvn_SmlLocation *newLocation(const char *locURI)
{
    auto *location = static_cast<mrvn_SmlLocation *>(allocZero(sizeof(mrvn_SmlLocation)));
    if (location == nullptr) {
        return nullptr;
    }
    location->locURI = copyText(locURI);
    if (location->locURI == nullptr) {
        // Plain free is enough, as the record owns nothing yet.
        free(location);
        return nullptr;
    }
    return location;
}

// Copies `content`, so the caller's buffer may go away afterwards. The test hook is asked twice,
// for the record and for the bytes, and a failure at either point leaves nothing allocated.
mrvn_SmlPCData *newPCData(const void *content, uint64_t length, uint32_t kind)
{
    // `length` is 64 bits wide but size_t may be 32: there a length of 4294967296 would be cast to
    // 0 and yield a record whose length does not match its bytes. Stopping at SIZE_MAX itself also
    // keeps length + 1 within size_t.
    if (length >= SIZE_MAX) {
        return nullptr;
    }
    auto *data = static_cast<mrvn_SmlPCData *>(allocZero(sizeof(mrvn_SmlPCData)));
    if (data == nullptr) {
        return nullptr;
    }
    data->content = allocationRefused() ? nullptr : util::copyBytes(content, static_cast<size_t>(length));
    if (data->content == nullptr) {
        free(data);
        return nullptr;
    }
    data->length = length;
    data->kind = kind;
    return data;
}

// The `emi` head is initialised here so that it can be appended to at once; a zero-filled head
// would only pass as empty.
mrvn_SmlMeta *newMeta()
{
    auto *meta = static_cast<mrvn_SmlMeta *>(allocZero(sizeof(mrvn_SmlMeta)));
    if (meta != nullptr) {
        mrvn_ListHeadInit(&meta->emi);
    }
    return meta;
}

// The node is set up but linked nowhere: the item belongs to the caller until it is appended to a
// list.
mrvn_SmlItem *newItem()
{
    auto *item = static_cast<mrvn_SmlItem *>(allocZero(sizeof(mrvn_SmlItem)));
    if (item != nullptr) {
        mrvn_ListNodeInit(&item->node);
    }
    return item;
}

} // namespace dme::sml

using namespace dme::sml;

/* ---- Name tables ------------------------------------------------------------ */

namespace {

// Indexed directly by command type, so the order must follow the MRVN_SML_CMD_ values. An entry
// added in one place only would shift the names behind it. Slot 0 doubles as the answer for types
// out of range.
constexpr const char *kCommandNames[] = {
    "Unknown", "SyncHdr", "Alert", "Atomic", "Copy", "Exec", "Get",
    "Results", "Sequence", "Status", "Add", "Replace", "Delete", "Final",
};

// Indexed by mark value in the same way. Slot 0 is null because "no mark" has no name, so a search
// must not pass it to strcmp.
constexpr const char *kMarkNames[] = {
    nullptr, "fatal", "critical", "minor", "warning", "informational", "harmless", "indeterminate",
};

constexpr uint32_t kCommandCount = sizeof(kCommandNames) / sizeof(kCommandNames[0]);
constexpr uint32_t kMarkCount = sizeof(kMarkNames) / sizeof(kMarkNames[0]);

} // namespace

// Never returns nullptr, so the result can be printed as it is: 4 gives "Copy", while 14, one past
// the last of the 14 entries, gives "Unknown".
const char *mrvn_CommandName(uint32_t type)
{
    return type < kCommandCount ? kCommandNames[type] : kCommandNames[0];
}

// The match is exact and case-sensitive: "Alert" is found, "alert" is not.
uint32_t mrvn_CommandFromName(const char *name)
{
    if (name == nullptr) {
        return MRVN_SML_CMD_UNKNOWN;
    }
    for (uint32_t type = MRVN_SML_CMD_HEADER; type < kCommandCount; ++type) {
        if (strcmp(name, kCommandNames[type]) == 0) {
            return type;
        }
    }
    return MRVN_SML_CMD_UNKNOWN;
}

// Unlike mrvn_CommandName this can return nullptr, for no mark (0) as well as for 8 and above;
// test the result before using it as text.
const char *mrvn_SmlMarkName(uint32_t mark)
{
    return mark < kMarkCount ? kMarkNames[mark] : nullptr;
}

uint32_t mrvn_SmlMarkFromName(const char *name)
{
    if (name == nullptr) {
        return MRVN_SML_MARK_NONE;
    }
    // Starting at the first real mark keeps the null entry in slot 0 away from strcmp.
    for (uint32_t mark = MRVN_SML_MARK_FATAL; mark < kMarkCount; ++mark) {
        if (strcmp(name, kMarkNames[mark]) == 0) {
            return mark;
        }
    }
    return MRVN_SML_MARK_NONE;
}

/* ---- Builders ------------------------------------------------------------------ */

void mrvn_BldBuildSyncHdr(mrvn_SmlCmd *header, uint32_t verDTD, uint32_t verProto, uint16_t sessionID,
                          uint64_t msgID, mrvn_SmlLocation *target, mrvn_SmlLocation *source, char *respURI,
                          mrvn_SmlCred *cred, mrvn_SmlMeta *meta)
{
    // Builders take a null record as a no-op. The pointers passed in then stay with the caller,
    // who still has to free them.
    if (header == nullptr) {
        return;
    }
    // The type is what later tells mrvn_BldDestroyCmd which union member to free, so it is set
    // together with the fields. The pointers below are stored, not copied: each must be heap
    // memory that no other record owns, or null.
    header->type = MRVN_SML_CMD_HEADER;
    mrvn_SmlSyncHdr &hdr = header->u.hdr;
    hdr.verDTD = verDTD;
    hdr.verProto = verProto;
    hdr.sessionID = sessionID;
    hdr.msgID = msgID;
    hdr.target = target;
    hdr.source = source;
    hdr.respURI = respURI;
    hdr.cred = cred;
    hdr.meta = meta;
}

void mrvn_BldBuildCmdAlert(mrvn_SmlCmd *cmd, uint64_t cmdID, uint64_t data, char *correlator, mrvn_ListNode *items)
{
    if (cmd == nullptr) {
        return;
    }
    cmd->type = MRVN_SML_CMD_ALERT;
    cmd->u.alert.cmdID = cmdID;
    cmd->u.alert.data = data;
    cmd->u.alert.correlator = correlator;
    moveListIn(&cmd->u.alert.items, items);
}

namespace {

// Shared by Atomic and Sequence, which differ only in `type`. `cmds` links whole commands, and
// mrvn_BldDestroyCmd later destroys these along with their parent.
void buildAtomic(mrvn_SmlCmd *cmd, uint32_t type, uint64_t cmdID, mrvn_SmlMeta *meta, mrvn_ListNode *cmds)
{
    if (cmd == nullptr) {
        return;
    }
    cmd->type = type;
    cmd->u.atomic.cmdID = cmdID;
    cmd->u.atomic.meta = meta;
    moveListIn(&cmd->u.atomic.cmds, cmds);
}

// Serves the five commands that consist of an identifier, a meta and items. `type` must be one of
// those five, since the lookup and destroy switches reach `generic` for no other type.
void buildGeneric(mrvn_SmlCmd *cmd, uint32_t type, uint64_t cmdID, mrvn_SmlMeta *meta, mrvn_ListNode *items)
{
    if (cmd == nullptr) {
        return;
    }
    cmd->type = type;
    cmd->u.generic.cmdID = cmdID;
    cmd->u.generic.meta = meta;
    moveListIn(&cmd->u.generic.items, items);
}

// Both texts are taken over and later freed by mrvn_BldDestroyLocation, so string literals must
// not be passed. Earlier texts in the record are replaced without being freed.
void buildLocation(mrvn_SmlLocation *location, char *locURI, char *locName)
{
    if (location == nullptr) {
        return;
    }
    location->locURI = locURI;
    location->locName = locName;
}

} // namespace

void mrvn_BldBuildCmdAtomic(mrvn_SmlCmd *cmd, uint64_t cmdID, mrvn_SmlMeta *meta, mrvn_ListNode *cmds)
{
    buildAtomic(cmd, MRVN_SML_CMD_ATOMIC, cmdID, meta, cmds);
}

void mrvn_BldBuildCmdSequence(mrvn_SmlCmd *cmd, uint64_t cmdID, mrvn_SmlMeta *meta, mrvn_ListNode *cmds)
{
    buildAtomic(cmd, MRVN_SML_CMD_SEQUENCE, cmdID, meta, cmds);
}

void mrvn_BldBuildCmdCopy(mrvn_SmlCmd *cmd, uint64_t cmdID, mrvn_SmlMeta *meta, mrvn_ListNode *items)
{
    buildGeneric(cmd, MRVN_SML_CMD_COPY, cmdID, meta, items);
}

void mrvn_BldBuildCmdGet(mrvn_SmlCmd *cmd, uint64_t cmdID, mrvn_SmlMeta *meta, mrvn_ListNode *items)
{
    buildGeneric(cmd, MRVN_SML_CMD_GET, cmdID, meta, items);
}

void mrvn_BldBuildCmdAdd(mrvn_SmlCmd *cmd, uint64_t cmdID, mrvn_SmlMeta *meta, mrvn_ListNode *items)
{
    buildGeneric(cmd, MRVN_SML_CMD_ADD, cmdID, meta, items);
}

void mrvn_BldBuildCmdReplace(mrvn_SmlCmd *cmd, uint64_t cmdID, mrvn_SmlMeta *meta, mrvn_ListNode *items)
{
    buildGeneric(cmd, MRVN_SML_CMD_REPLACE, cmdID, meta, items);
}

void mrvn_BldBuildCmdDelete(mrvn_SmlCmd *cmd, uint64_t cmdID, mrvn_SmlMeta *meta, mrvn_ListNode *items)
{
    buildGeneric(cmd, MRVN_SML_CMD_DELETE, cmdID, meta, items);
}

// `meta` and `correlator` become the command's own and are freed with it; the elements of `items`
// move into the command's list.
void mrvn_BldBuildCmdExec(mrvn_SmlCmd *cmd, uint64_t cmdID, mrvn_SmlMeta *meta, char *correlator,
                          mrvn_ListNode *items)
{
    if (cmd == nullptr) {
        return;
    }
    cmd->type = MRVN_SML_CMD_EXEC;
    cmd->u.exec.cmdID = cmdID;
    cmd->u.exec.meta = meta;
    cmd->u.exec.correlator = correlator;
    moveListIn(&cmd->u.exec.items, items);
}

// `msgRef` and `cmdRef` are plain numbers naming the message and command being answered; nothing
// checks that such a command exists.
void mrvn_BldBuildCmdResults(mrvn_SmlCmd *cmd, uint64_t cmdID, uint64_t msgRef, uint64_t cmdRef,
                             mrvn_SmlMeta *meta, char *targetRef, char *sourceRef, mrvn_ListNode *items)
{
    if (cmd == nullptr) {
        return;
    }
    cmd->type = MRVN_SML_CMD_RESULTS;
    mrvn_SmlResults &results = cmd->u.results;
    results.cmdID = cmdID;
    results.msgRef = msgRef;
    results.cmdRef = cmdRef;
    results.meta = meta;
    results.targetRef = targetRef;
    results.sourceRef = sourceRef;
    moveListIn(&results.items, items);
}

void mrvn_BldBuildCmdStatus(mrvn_SmlCmd *cmd, uint64_t cmdID, uint64_t msgRef, uint64_t cmdRef, uint32_t answered,
                            char *targetRef, char *sourceRef, mrvn_SmlChal *chal, uint64_t data,
                            mrvn_ListNode *items)
{
    if (cmd == nullptr) {
        return;
    }
    cmd->type = MRVN_SML_CMD_STATUS;
    mrvn_SmlStatus &status = cmd->u.status;
    status.cmdID = cmdID;
    status.msgRef = msgRef;
    status.cmdRef = cmdRef;
    // `cmd` holds the type of the command being answered, while the record's own type stays
    // MRVN_SML_CMD_STATUS.
    status.cmd = answered;
    status.targetRef = targetRef;
    status.sourceRef = sourceRef;
    status.chal = chal;
    status.data = data;
    moveListIn(&status.items, items);
}

void mrvn_BldBuildTarget(mrvn_SmlLocation *location, char *locURI, char *locName)
{
    buildLocation(location, locURI, locName);
}

void mrvn_BldBuildSource(mrvn_SmlLocation *location, char *locURI, char *locName)
{
    buildLocation(location, locURI, locName);
}

// `type` and `nextNonce` are taken over and freed with the meta, as are the `emi` entries and
// their strings.
void mrvn_BldBuildMeta(mrvn_SmlMeta *meta, uint32_t format, char *type, uint64_t size, uint32_t mark,
                       char *nextNonce, uint64_t maxMsgSize, uint64_t maxObjSize, mrvn_ListNode *emi)
{
    if (meta == nullptr) {
        return;
    }
    meta->format = format;
    meta->type = type;
    meta->size = size;
    meta->mark = mark;
    meta->nextNonce = nextNonce;
    meta->maxMsgSize = maxMsgSize;
    meta->maxObjSize = maxObjSize;
    moveListIn(&meta->emi, emi);
}

// Takes over `content` without copying it, unlike newPCData, so the buffer must come from malloc.
// `length` is stored unchecked and has to match the buffer.
void mrvn_BldBuildPCdata(mrvn_SmlPCData *data, uint64_t length, uint8_t *content, uint32_t kind)
{
    if (data == nullptr) {
        return;
    }
    data->length = length;
    data->content = content;
    data->kind = kind;
}

// Leaves `node` alone, so an item already linked in a list can be filled in place.
void mrvn_BldBuildItem(mrvn_SmlItem *item, mrvn_SmlLocation *target, mrvn_SmlLocation *source, mrvn_SmlMeta *meta,
                       mrvn_SmlPCData *data, uint32_t moreData)
{
    if (item == nullptr) {
        return;
    }
    item->target = target;
    item->source = source;
    item->meta = meta;
    item->data = data;
    item->moreData = moreData;
}

void mrvn_BldBuildCred(mrvn_SmlCred *cred, mrvn_SmlMeta *meta, mrvn_SmlPCData *data)
{
    if (cred == nullptr) {
        return;
    }
    cred->meta = meta;
    cred->data = data;
}

void mrvn_BldBuildChal(mrvn_SmlChal *chal, mrvn_SmlMeta *meta)
{
    if (chal != nullptr) {
        chal->meta = meta;
    }
}

/* ---- Allocating builders ------------------------------------------------------- */

int32_t mrvn_BldBuildItemInstance(mrvn_ListNode *items, const char *sourceURI, uint32_t format, char *type,
                                  uint32_t mark, const void *content, uint64_t contentLength)
{
    // Checked before anything is allocated, so a bad list costs nothing and `type` stays with the
    // caller.
    if (!listUsable(items) || !mrvn_ListValid(items)) {
        return MRVN_ERR_INVALID_PARAM;
    }
    mrvn_SmlItem *item = newItem();
    if (item == nullptr) {
        return MRVN_ERR_NO_MEMORY;
    }
    // The meta is made even when neither source nor content is given, because format, type and
    // mark are stored in it. With both given, the test hook is asked six times: item, meta,
    // location, its URI, data record, its bytes.
    bool ok = (item->meta = newMeta()) != nullptr;
    if (ok && sourceURI != nullptr) {
        ok = (item->source = newLocation(sourceURI)) != nullptr;
    }
    if (ok && content != nullptr) {
        ok = (item->data = newPCData(content, contentLength, MRVN_SML_PCDATA_TEXT)) != nullptr;
    }
    // Each step runs only if the one before it succeeded, so the item may be partly filled here;
    // the destroyer skips the parts that are still null.
    if (!ok) {
        /* The type is the caller's again: it is set only on success. */
        mrvn_BldDestroyItem(item);
        return MRVN_ERR_NO_MEMORY;
    }
    item->meta->format = format;
    item->meta->type = type;
    item->meta->mark = mark;
    // Appending comes last, so the list never holds an unfinished item.
    mrvn_ListAppend(items, &item->node);
    return MRVN_OK;
}

// Turns a template into a new heap command at the end of `cmds`. The template's type is not
// checked: its `u.status` is read whatever it says, so it must really be a status. On an error
// return the template is untouched and still owns its parts.
int32_t mrvn_BldBuildPkgStatus(mrvn_ListNode *cmds, mrvn_SmlCmd *statusTemplate)
{
    if (statusTemplate == nullptr || !listUsable(cmds) || !mrvn_ListValid(cmds)) {
        return MRVN_ERR_INVALID_PARAM;
    }
    auto *status = static_cast<mrvn_SmlCmd *>(allocZero(sizeof(mrvn_SmlCmd)));
    if (status == nullptr) {
        return MRVN_ERR_NO_MEMORY;
    }
    mrvn_ListNodeInit(&status->node);
    mrvn_SmlStatus &from = statusTemplate->u.status;
    // The numbers are copied, the pointers are shared until cleared below, and the item list goes
    // over through moveListIn.
    mrvn_BldBuildCmdStatus(status, from.cmdID, from.msgRef, from.cmdRef, from.cmd, from.targetRef, from.sourceRef,
                           from.chal, from.data, &from.items);
    /* Taken over: the template no longer owns them. */
    from.targetRef = nullptr;
    // Without these resets, destroying both the template and the new status would free the same
    // memory twice.
    from.sourceRef = nullptr;
    from.chal = nullptr;
    mrvn_ListAppend(cmds, &status->node);
    return MRVN_OK;
}

// Numbers from 1 in list order, but only the four types named below. Others keep their identifier
// and use up no number: Status, Get, Alert become 1, unchanged, 2. Commands nested in an Atomic or
// Sequence are not visited.
void mrvn_BldSetListCmdIDs(mrvn_ListNode *cmds)
{
    if (!listUsable(cmds)) {
        return;
    }
    uint64_t next = 1;
    // A sound list ends back at its head; the null test also stops the walk on a chain that is
    // broken off.
    for (mrvn_ListNode *link = cmds->next; link != cmds && link != nullptr; link = link->next) {
        mrvn_SmlCmd *cmd = MRVN_SML_CMD_OF(link);
        switch (cmd->type) {
        case MRVN_SML_CMD_ALERT:
        case MRVN_SML_CMD_RESULTS:
        case MRVN_SML_CMD_STATUS:
        case MRVN_SML_CMD_REPLACE:
            *cmdIDOf(cmd) = next++;
            break;
        default:
            break;
        }
    }
}

// Returns the first match in list order, still owned by the list, and does not look inside Atomic
// or Sequence.
mrvn_SmlCmd *mrvn_BldSearchCmd(const mrvn_ListNode *cmds, uint64_t cmdID)
{
    if (!listUsable(cmds)) {
        return nullptr;
    }
    for (mrvn_ListNode *link = cmds->next; link != cmds && link != nullptr; link = link->next) {
        mrvn_SmlCmd *cmd = MRVN_SML_CMD_OF(link);
        if (cmd->type == MRVN_SML_CMD_HEADER) {
            // The header has no identifier of its own and answers to 0. A command still numbered 0
            // matches as well, so whichever stands first is returned.
            if (cmdID == 0) {
                return cmd;
            }
            continue;
        }
        const uint64_t *own = cmdIDOf(cmd);
        if (own != nullptr && *own == cmdID) {
            return cmd;
        }
    }
    return nullptr;
}

/* ---- Destroyers ------------------------------------------------------------------ */

namespace {

// Unlinks every element of a usable list, first to last, and hands each
// link to `destroy`.
template <typename Destroy>
void drainList(mrvn_ListNode *head, Destroy destroy)
{
    if (!listUsable(head)) {
        return;
    }
    // The first link is read afresh each round and unlinked before `destroy` runs, because the
    // element holding it may be gone afterwards. The loop therefore ends even when `destroy`
    // declines to free an element.
    while (head->next != head) {
        mrvn_ListNode *link = head->next;
        mrvn_ListRemove(head, link);
        destroy(link);
    }
}

} // namespace

void mrvn_BldDestroyPCData(mrvn_SmlPCData *data)
{
    if (data == nullptr) {
        return;
    }
    free(data->content);
    free(data);
}

void mrvn_BldDestroyMeta(mrvn_SmlMeta *meta)
{
    if (meta == nullptr) {
        return;
    }
    // Each entry owns its string, so the string goes first, while the entry can still be read.
    drainList(&meta->emi, [](mrvn_ListNode *link) {
        mrvn_StrListItem *entry = MRVN_LIST_ENTRY(link, mrvn_StrListItem, node);
        free(entry->str);
        free(entry);
    });
    free(meta->type);
    free(meta->nextNonce);
    free(meta);
}

void mrvn_BldDestroyLocation(mrvn_SmlLocation *location)
{
    if (location == nullptr) {
        return;
    }
    free(location->locURI);
    free(location->locName);
    free(location);
}

void mrvn_BldDestroyCred(mrvn_SmlCred *cred)
{
    if (cred == nullptr) {
        return;
    }
    mrvn_BldDestroyPCData(cred->data);
    mrvn_BldDestroyMeta(cred->meta);
    free(cred);
}

void mrvn_BldDestroyChal(mrvn_SmlChal *chal)
{
    if (chal == nullptr) {
        return;
    }
    mrvn_BldDestroyMeta(chal->meta);
    free(chal);
}

// Frees the item but does not unlink it: an item still in a list must be removed first, as
// drainList does.
void mrvn_BldDestroyItem(mrvn_SmlItem *item)
{
    if (item == nullptr) {
        return;
    }
    mrvn_BldDestroyPCData(item->data);
    mrvn_BldDestroyMeta(item->meta);
    mrvn_BldDestroyLocation(item->source);
    mrvn_BldDestroyLocation(item->target);
    free(item);
}

// Only the elements are freed. The head is normally embedded in a command, so it stays and can be
// used again as an empty list.
void mrvn_BldDestroyItemList(mrvn_ListNode *items)
{
    drainList(items, [](mrvn_ListNode *link) { mrvn_BldDestroyItem(MRVN_SML_ITEM_OF(link)); });
}

// Frees the command and whatever its type says it owns. Changing `type` after building would make
// this read the wrong union member. As with items, a linked command must be unlinked first.
void mrvn_BldDestroyCmd(mrvn_SmlCmd *cmd)
{
    if (cmd == nullptr) {
        return;
    }
    switch (cmd->type) {
    case MRVN_SML_CMD_HEADER:
        mrvn_BldDestroyCred(cmd->u.hdr.cred);
        mrvn_BldDestroyMeta(cmd->u.hdr.meta);
        free(cmd->u.hdr.respURI);
        mrvn_BldDestroyLocation(cmd->u.hdr.target);
        mrvn_BldDestroyLocation(cmd->u.hdr.source);
        break;
    case MRVN_SML_CMD_ALERT:
        free(cmd->u.alert.correlator);
        mrvn_BldDestroyItemList(&cmd->u.alert.items);
        break;
    case MRVN_SML_CMD_ATOMIC:
    case MRVN_SML_CMD_SEQUENCE:
        mrvn_BldDestroyMeta(cmd->u.atomic.meta);
        // Recursion: the list destroyer calls back here for each nested command, so the stack
        // depth grows with the nesting.
        mrvn_BldDestroyCmdList(&cmd->u.atomic.cmds);
        break;
    case MRVN_SML_CMD_COPY:
    case MRVN_SML_CMD_GET:
    case MRVN_SML_CMD_ADD:
    case MRVN_SML_CMD_REPLACE:
    case MRVN_SML_CMD_DELETE:
        mrvn_BldDestroyMeta(cmd->u.generic.meta);
        mrvn_BldDestroyItemList(&cmd->u.generic.items);
        break;
    case MRVN_SML_CMD_EXEC:
        mrvn_BldDestroyMeta(cmd->u.exec.meta);
        free(cmd->u.exec.correlator);
        mrvn_BldDestroyItemList(&cmd->u.exec.items);
        break;
    case MRVN_SML_CMD_RESULTS:
        mrvn_BldDestroyMeta(cmd->u.results.meta);
        free(cmd->u.results.targetRef);
        free(cmd->u.results.sourceRef);
        mrvn_BldDestroyItemList(&cmd->u.results.items);
        break;
    case MRVN_SML_CMD_STATUS:
        free(cmd->u.status.targetRef);
        free(cmd->u.status.sourceRef);
        mrvn_BldDestroyChal(cmd->u.status.chal);
        mrvn_BldDestroyItemList(&cmd->u.status.items);
        break;
    // Carries nothing to release, but the record itself is still freed below.
    case MRVN_SML_CMD_FINAL:
        break;
    default:
        /* Not a command record this model knows: not ours to free. */
        return;
    }
    free(cmd);
}

void mrvn_BldDestroyCmdList(mrvn_ListNode *cmds)
{
    drainList(cmds, [](mrvn_ListNode *link) { mrvn_BldDestroyCmd(MRVN_SML_CMD_OF(link)); });
}
