/*
 * mrvn_sml_cmd_alert.cpp - alert lists that seed the first package of a
 * session, and generic alert records that callers outside the codec fill
 * and sessions turn into Alert commands.
 */
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_list.h"
#include "dme/engine/mrvn_sml_cmd.h"

#include <stdlib.h>
#include <string.h>

#include "mrvn_sml_cmd_int.h"

using namespace dme::sml;

namespace {

// Builds alerts in two separate shapes. One is a list of Alert commands linked through their
// embedded nodes: mrvn_NewAlertList makes it, mrvn_AlertListAddAlert and mrvn_AlertAddItem extend
// it, and mrvn_DeleteAlertList releases it. The other is a generic record in the caller's storage
// with a singly linked chain of items: mrvn_SetAlert has to run first, mrvn_AddAlertItem then
// grows the chain, and mrvn_FreeGenericAlert empties it. Texts are copied on the way in, so the
// caller keeps its own strings.
constexpr uint32_t kAlertClientInitiated = 1201;
constexpr uint32_t kAlertServerInitiated = 1200;

/* Frees one generic alert item: its fields, then the record. */
void destroyGenericItem(mrvn_GenericAlertItem *item)
{
    mrvn_FreeAlertItem(item);
    free(item);
}

} // namespace

/* ---- Alert lists ------------------------------------------------------------ */

mrvn_SmlCmd *mrvn_NewAlert(uint32_t code, const char *correlator)
{
    auto *alert = static_cast<mrvn_SmlCmd *>(allocZero(sizeof(mrvn_SmlCmd)));
    if (alert == nullptr) {
        return nullptr;
    }
    char *ownCorrelator = nullptr;
    // A null correlator is no error and stays null. The copy is made before the command is built,
    // so a failure here has only the bare allocation to undo.
    if (correlator != nullptr && (ownCorrelator = copyText(correlator)) == nullptr) {
        free(alert);
        return nullptr;
    }
    mrvn_ListNodeInit(&alert->node);
    mrvn_BldBuildCmdAlert(alert, 0, code, ownCorrelator, nullptr);
    return alert;
}

// Mode 0 gives an empty list, 1 a list holding one Alert 1201, 2 a list holding one Alert 1200. A
// higher mode gives null, just as running out of memory does.
mrvn_ListNode *mrvn_NewAlertList(uint32_t mode)
{
    if (mode > 2) {
        return nullptr;
    }
    auto *list = static_cast<mrvn_ListNode *>(allocZero(sizeof(mrvn_ListNode)));
    if (list == nullptr) {
        return nullptr;
    }
    mrvn_ListHeadInit(list);
    if (mode == 0) {
        return list;
    }
    mrvn_SmlCmd *alert = mrvn_NewAlert(mode == 1 ? kAlertClientInitiated : kAlertServerInitiated, nullptr);
    if (alert == nullptr) {
        free(list);
        return nullptr;
    }
    mrvn_ListAppend(list, &alert->node);
    return list;
}

int32_t mrvn_AlertListAddAlert(mrvn_ListNode *list, mrvn_SmlCmd *alert)
{
    if (list == nullptr || alert == nullptr) {
        return MRVN_ERR_FAILED;
    }
    // Links the caller's command itself, not a copy, so it must not already be on a list.
    mrvn_ListAppend(list, &alert->node);
    return MRVN_OK;
}

mrvn_SmlItem *mrvn_NewItem(uint64_t length, const void *content, uint32_t format, const char *type, uint32_t mark,
                           const char *sourceURI, const char *targetURI)
{
    // Format 0 is refused. Null content passes only with length 0, and the item then has no data
    // at all.
    if (format == 0 || (length != 0 && content == nullptr)) {
        return nullptr;
    }
    mrvn_SmlItem *item = newItem();
    if (item == nullptr) {
        return nullptr;
    }
    // The meta is made even without a type, because format and mark are stored in it below. Once a
    // step fails, ok skips the rest and the single cleanup destroys the half-filled item.
    bool ok = (item->meta = newMeta()) != nullptr;
    if (ok && type != nullptr) {
        ok = (item->meta->type = copyText(type)) != nullptr;
    }
    if (ok && length != 0) {
        ok = (item->data = newPCData(content, length, MRVN_SML_PCDATA_OPAQUE)) != nullptr;
    }
    if (ok && sourceURI != nullptr) {
        ok = (item->source = newLocation(sourceURI)) != nullptr;
    }
    if (ok && targetURI != nullptr) {
        ok = (item->target = newLocation(targetURI)) != nullptr;
    }
    if (!ok) {
        mrvn_BldDestroyItem(item);
        return nullptr;
    }
    item->meta->format = format;
    item->meta->mark = mark;
    return item;
}

int32_t mrvn_AlertAddItem(mrvn_SmlCmd *alert, mrvn_SmlItem *item)
{
    if (alert == nullptr || item == nullptr) {
        return MRVN_ERR_FAILED;
    }
    mrvn_ListNode *items = &alert->u.alert.items;
    // A command from zeroed memory may have no list head yet. It is set up only then, since doing
    // it again would lose the items already linked.
    if (!listUsable(items)) {
        mrvn_ListHeadInit(items);
    }
    mrvn_ListAppend(items, &item->node);
    return MRVN_OK;
}

int32_t mrvn_DeleteAlertList(mrvn_ListNode *list)
{
    if (list == nullptr) {
        return MRVN_ERR_FAILED;
    }
    mrvn_BldDestroyCmdList(list);
    // The head itself came from the heap in mrvn_NewAlertList, so a head embedded in another
    // structure must not be passed here.
    free(list);
    return MRVN_OK;
}

/* ---- Generic alerts ------------------------------------------------------------ */

int32_t mrvn_SetAlert(mrvn_GenericAlert *alert, uint32_t code, const char *correlator)
{
    if (alert == nullptr) {
        return MRVN_ERR_INVALID_PARAM;
    }
    // Old contents are overwritten without being freed, so the record may start uninitialised, but
    // one in use has to go through mrvn_FreeGenericAlert first.
    alert->code = code;
    alert->items = nullptr;
    alert->correlator = nullptr;
    if (correlator != nullptr && (alert->correlator = copyText(correlator)) == nullptr) {
        return MRVN_ERR_NO_MEMORY;
    }
    return MRVN_OK;
}

int32_t mrvn_AddAlertItem(mrvn_GenericAlert *alert, uint32_t dataLength, const char *data, uint32_t format,
                          const char *type, uint32_t mark, const char *sourceURI, const char *targetURI)
{
    if (alert == nullptr) {
        return MRVN_ERR_INVALID_PARAM;
    }
    auto *item = static_cast<mrvn_GenericAlertItem *>(allocZero(sizeof(mrvn_GenericAlertItem)));
    bool ok = item != nullptr;
    if (ok && type != nullptr) {
        ok = (item->type = copyText(type)) != nullptr;
    }
    if (ok && sourceURI != nullptr) {
        ok = (item->source = copyText(sourceURI)) != nullptr;
    }
    if (ok && targetURI != nullptr) {
        ok = (item->target = copyText(targetURI)) != nullptr;
    }
    if (ok && dataLength != 0 && data != nullptr) {
        /* A text: copy up to its NUL, and keep the count actually copied. */
        const size_t copied = strnlen(data, dataLength);
        // With dataLength 10 and the text "abc", 3 bytes are copied into 4 and dataLength becomes
        // 3. Without a NUL in range, all 10 are copied and the added NUL ends them.
        ok = (item->data = static_cast<char *>(allocBytes(copied + 1))) != nullptr;
        if (ok) {
            memcpy(item->data, data, copied);
            item->data[copied] = '\0';
            item->dataLength = static_cast<uint32_t>(copied);
        }
    }
    if (!ok) {
        if (item != nullptr) {
            destroyGenericItem(item);
        }
        // A failure empties the whole alert, including its correlator and the items added by
        // earlier calls, not just the new item.
        mrvn_FreeGenericAlert(alert);
        return MRVN_ERR_NO_MEMORY;
    }
    item->format = format;
    item->mark = mark;
    // Items go in at the front, so adding A, B, C leaves the chain as C, B, A.
    item->next = alert->items;
    alert->items = item;
    return MRVN_OK;
}

// Releases the fields but not the record, which destroyGenericItem frees afterwards. Cleared
// pointers make a second call harmless; next, format and mark are left as they were.
void mrvn_FreeAlertItem(mrvn_GenericAlertItem *item)
{
    if (item == nullptr) {
        return;
    }
    free(item->data);
    free(item->type);
    free(item->source);
    free(item->target);
    item->data = nullptr;
    item->dataLength = 0;
    item->type = nullptr;
    item->source = nullptr;
    item->target = nullptr;
}

void mrvn_FreeGenericAlert(mrvn_GenericAlert *alert)
{
    if (alert == nullptr) {
        return;
    }
    free(alert->correlator);
    alert->correlator = nullptr;
    mrvn_GenericAlertItem *item = alert->items;
    alert->items = nullptr;
    while (item != nullptr) {
        // The link is read first, because the record holding it is gone after the next call.
        mrvn_GenericAlertItem *next = item->next;
        destroyGenericItem(item);
        item = next;
    }
}
