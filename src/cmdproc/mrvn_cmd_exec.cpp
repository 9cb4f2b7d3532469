// The processors of the server's item commands and of a received Results.
// Each answers its command item by item in the session's staging list and
// merges the staged answers into the outgoing list at the end.
#include "dme/engine/mrvn_cmd_exec.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dme/mrvn_dmtree.h"
#include "dme/mrvn_nodeinfo.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_base64.h"
#include "dme/engine/mrvn_cmd_handlers.h"
#include "dme/engine/mrvn_session.h"
#include "session/mrvn_session_context.h"
#include "util/mrvn_text.h"

namespace dme::cmdproc {
namespace {

using dme::util::copyBytes;
using dme::util::copyText;

constexpr const char kPlainText[] = "text/plain";
constexpr const char kOctetStream[] = "application/octet-stream";
constexpr const char kLogData[] = "./Morvane/Custom/Configuration/Logger/logData";

// A list head left all zero by the allocator counts as empty.
void ensureList(mrvn_ListNode *head)
{
    if (head->next == nullptr || head->prev == nullptr)
        mrvn_ListHeadInit(head);
}

// What one received command is being answered with.
struct Answer {
    mrvn_SessionContext *session;
    const mrvn_SmlCmd *cmd;
    uint64_t cmdId;
    int32_t *status;
    bool outOfMemory = false;

    void note(int32_t code)
    {
        if (status != nullptr && code != MRVN_STATUS_OK)
            *status = code;
    }

    // Stages a Status with `code`; TargetRef a copy of `target` when given.
    // A copy that cannot be made turns the code into device full.
    void stage(int32_t code, const char *target)
    {
        char *targetRef = nullptr;
        if (target != nullptr) {
            targetRef = copyText(target);
            if (targetRef == nullptr)
                code = MRVN_STATUS_DEVICE_FULL;
        }
        auto *st = static_cast<mrvn_SmlCmd *>(calloc(1, sizeof(mrvn_SmlCmd)));
        if (st == nullptr) {
            free(targetRef);
            outOfMemory = true;
            return;
        }
        mrvn_BldBuildCmdStatus(st, 0, session->serverMsgId, cmdId, cmd->type, targetRef, nullptr, nullptr,
                               static_cast<uint64_t>(code), nullptr);
        mrvn_ListAppend(&session->staging, &st->node);
        note(code);
    }

    // The end of every processor: a command with NoResp keeps only its
    // Results; then the staged answers go out, or all is dropped when
    // memory ran out on the way.
    int32_t finish()
    {
        if (outOfMemory) {
            mrvn_BldDestroyCmdList(&session->staging);
            return MRVN_ERR_NO_MEMORY;
        }
        if (cmd->noResp != 0) {
            mrvn_ListNode *n = session->staging.next;
            while (n != &session->staging) {
                mrvn_ListNode *next = n->next;
                mrvn_SmlCmd *staged = MRVN_SML_CMD_OF(n);
                if (staged->type == MRVN_SML_CMD_STATUS) {
                    mrvn_ListRemove(&session->staging, n);
                    mrvn_BldDestroyCmd(staged);
                }
                n = next;
            }
        }
        // The merge turns a last chunk status into "not executed" when the
        // session is aborting; the out-parameter tells the same.
        if (session->abortState == 1 && session->loInProgress != 0 && !mrvn_ListEmpty(&session->staging)) {
            const mrvn_SmlCmd *last = MRVN_SML_CMD_OF(session->staging.prev);
            if (last->type == MRVN_SML_CMD_STATUS && last->u.status.data == MRVN_STATUS_CHUNK_ACCEPTED)
                note(MRVN_STATUS_NOT_EXECUTED);
        }
        generateFinalStatus(session);
        return MRVN_OK;
    }
};

// The items list of an item command, or null when it has none.
mrvn_ListNode *itemsOf(mrvn_SmlCmd *cmd)
{
    mrvn_ListNode *items = cmd->type == MRVN_SML_CMD_EXEC ? &cmd->u.exec.items : &cmd->u.generic.items;
    if (items->next == nullptr || items->prev == nullptr || !mrvn_ListValid(items) || mrvn_ListEmpty(items))
        return nullptr;
    return items;
}

const mrvn_SmlMeta *commandMeta(const mrvn_SmlCmd *cmd)
{
    return cmd->type == MRVN_SML_CMD_EXEC ? cmd->u.exec.meta : cmd->u.generic.meta;
}

const char *targetOf(const mrvn_SmlItem *item)
{
    return item->target != nullptr ? item->target->locURI : nullptr;
}

const char *sourceOf(const mrvn_SmlItem *item)
{
    return item->source != nullptr ? item->source->locURI : nullptr;
}

// Checks the session and the command and sets up the answer.  False when
// the processor must return MRVN_ERR_INVALID_PARAM.
bool begin(Answer &answer, mrvn_SessionContext *session, mrvn_SmlCmd *cmd, uint32_t type)
{
    if (session == nullptr || cmd == nullptr || cmd->type != type)
        return false;
    ensureList(&session->staging);
    ensureList(&session->outgoing);
    answer.session = session;
    answer.cmd = cmd;
    answer.cmdId = type == MRVN_SML_CMD_EXEC ? cmd->u.exec.cmdID : cmd->u.generic.cmdID;
    if (answer.status != nullptr)
        *answer.status = MRVN_STATUS_OK;
    return true;
}

// Only an authenticated server, or one accepted without credentials, has
// its commands run; any other gets one Status for the whole command.
bool gatePasses(Answer &answer)
{
    int32_t result = answer.session->serverAuthResult;
    if (result == 0 || result == 1)
        return true;
    answer.stage(result == 2 ? MRVN_STATUS_MISSING_CREDENTIALS : MRVN_STATUS_UNAUTHORIZED, nullptr);
    return false;
}

// A handler's outcome as the item's code: a failure never reads as success.
int32_t handlerCode(int32_t rc, int32_t status)
{
    if (rc != MRVN_OK && (status == 0 || status == MRVN_STATUS_OK))
        return MRVN_STATUS_COMMAND_FAILED;
    return status;
}

mrvn_DMTreeContext *treeOf(const mrvn_SessionContext *session)
{
    return mrvn_mtree_getContext(session->engine);
}

// ---- Add and Replace --------------------------------------------------------

// The value of an Add or Replace item, ready for its handler; owns a
// decoded copy of the data when the item's Base64 was decoded.
struct ItemValue {
    mrvn_CHInput input{};
    uint8_t *decoded = nullptr;
    ~ItemValue() { free(decoded); }
};

// The item's Meta Format, Type and Size, each falling back to the command's.
struct ItemMeta {
    uint32_t format = 0;
    const char *type = nullptr;
    uint64_t size = 0;
    bool any = false; // a Meta on the item or the command
};

ItemMeta metaOf(const mrvn_SmlCmd *cmd, const mrvn_SmlItem *item)
{
    const mrvn_SmlMeta *cmdMeta = commandMeta(cmd);
    const mrvn_SmlMeta *itemMeta = item->meta;
    ItemMeta m;
    m.format = itemMeta != nullptr && itemMeta->format != 0 ? itemMeta->format
               : cmdMeta != nullptr                        ? cmdMeta->format
                                                           : 0;
    m.type = itemMeta != nullptr && itemMeta->type != nullptr ? itemMeta->type
             : cmdMeta != nullptr                            ? cmdMeta->type
                                                             : nullptr;
    m.size = itemMeta != nullptr && itemMeta->size != 0 ? itemMeta->size : cmdMeta != nullptr ? cmdMeta->size : 0;
    m.any = itemMeta != nullptr || cmdMeta != nullptr;
    return m;
}

// Fills `value` for an item with the effective Meta `m` and the bytes of
// `data` (null for none); returns 0 or the item's refusal code.
int32_t prepareValue(const mrvn_SmlItem *item, ItemMeta m, const mrvn_SmlPCData *data, bool replace,
                     ItemValue &value)
{
    uint32_t format = m.format;
    const char *type = m.type;
    bool hasData = data != nullptr && data->content != nullptr;
    if (format == MRVN_FORMAT_NODE && hasData && data->length != 0)
        return MRVN_STATUS_COMMAND_FAILED;
    // Without a Format a value is chr; an Add with neither Meta nor Data
    // makes an interior node, stored as one so that it stays one when the
    // tree is written and read back.
    if (format == 0)
        format = !m.any && !hasData && !replace ? MRVN_FORMAT_NODE : MRVN_FORMAT_CHR;
    if (format == MRVN_FORMAT_CHR && type == nullptr)
        type = kPlainText;

    value.input.targetUri = targetOf(item);
    value.input.format = format;
    value.input.type = type;
    if (hasData) {
        value.input.data = data->content;
        value.input.length = data->length;
    } else if (replace) {
        value.input.data = reinterpret_cast<const uint8_t *>("");
        value.input.length = 0;
    }
    bool decode = format == MRVN_FORMAT_B64 && (replace || (type != nullptr && strcmp(type, kOctetStream) == 0));
    if (decode && hasData) {
        if (data->length > INT32_MAX)
            return MRVN_STATUS_OBJECT_TOO_LARGE;
        int32_t length = static_cast<int32_t>(data->length);
        int32_t room = mrvn_GetB64DecodeLen(reinterpret_cast<const char *>(data->content), length);
        value.decoded = static_cast<uint8_t *>(malloc(static_cast<size_t>(room) + 1));
        if (value.decoded == nullptr)
            return MRVN_STATUS_DEVICE_FULL;
        int32_t written = mrvn_B64Decode(reinterpret_cast<const char *>(data->content), length, value.decoded);
        value.decoded[written] = 0;
        value.input.data = value.decoded;
        value.input.length = static_cast<uint64_t>(written);
    }
    if (decode)
        value.input.format = MRVN_FORMAT_BIN;
    return 0;
}

// ---- large objects -------------------------------------------------------------

void dropLargeObject(mrvn_SessionContext *session)
{
    free(session->loBuffer);
    session->loBuffer = nullptr;
    free(session->loTarget);
    session->loTarget = nullptr;
    free(session->loType);
    session->loType = nullptr;
    session->loSize = 0;
    session->loReceived = 0;
    session->loFormat = 0;
    session->loInProgress = 0;
}

// An item for another target ends the object being received: the server
// learns with Alert 1225 that its chunks stopped short.
void abandonLargeObject(Answer &answer)
{
    dropLargeObject(answer.session);
    mrvn_SmlCmd *alert = mrvn_NewAlert(1225, nullptr);
    if (alert == nullptr) {
        answer.outOfMemory = true;
        return;
    }
    mrvn_ListAppend(&answer.session->outgoing, &alert->node);
}

// Takes one chunk of a large object.  Returns the item's code, or 0 when
// this was the last chunk and `whole` now holds the complete value (owned
// by the session until dropLargeObject).
int32_t takeChunk(Answer &answer, const mrvn_SmlItem *item, ItemMeta m, mrvn_SmlPCData *whole)
{
    mrvn_SessionContext *session = answer.session;
    const uint8_t *bytes = item->data != nullptr ? item->data->content : nullptr;
    uint64_t length = bytes != nullptr ? item->data->length : 0;
    if (session->loInProgress == 0) {
        if (m.size == 0)
            return MRVN_STATUS_COMMAND_FAILED;
        // The Size is checked against what the engine said it can receive
        // before anything is allocated for it.
        if (session->maxObjSize != 0 && m.size > session->maxObjSize)
            return MRVN_STATUS_OBJECT_TOO_LARGE;
        if (length > m.size)
            return MRVN_STATUS_SIZE_MISMATCH;
        session->loBuffer = static_cast<uint8_t *>(malloc(static_cast<size_t>(m.size) + 1));
        session->loTarget = copyText(targetOf(item));
        session->loType = m.type != nullptr ? copyText(m.type) : nullptr;
        if (session->loBuffer == nullptr || session->loTarget == nullptr ||
            (m.type != nullptr && session->loType == nullptr)) {
            dropLargeObject(session);
            return MRVN_STATUS_DEVICE_FULL;
        }
        session->loSize = m.size;
        session->loFormat = m.format;
        session->loInProgress = 1;
    } else if (length > session->loSize - session->loReceived) {
        // Every chunk, the last included, must fit the announced Size.
        bool last = item->moreData == 0;
        dropLargeObject(session);
        return last ? MRVN_STATUS_SIZE_MISMATCH : MRVN_STATUS_COMMAND_FAILED;
    }
    if (length != 0)
        memcpy(session->loBuffer + session->loReceived, bytes, static_cast<size_t>(length));
    session->loReceived += length;
    if (item->moreData != 0)
        return MRVN_STATUS_CHUNK_ACCEPTED;
    if (session->loReceived != session->loSize) {
        dropLargeObject(session);
        return MRVN_STATUS_SIZE_MISMATCH;
    }
    session->loBuffer[session->loSize] = 0;
    whole->content = session->loBuffer;
    whole->length = session->loSize;
    whole->kind = MRVN_SML_PCDATA_TEXT;
    return 0;
}

int32_t addOrReplace(mrvn_SessionContext *session, mrvn_SmlCmd *cmd, int32_t *status, uint32_t type)
{
    Answer answer{nullptr, nullptr, 0, status};
    if (!begin(answer, session, cmd, type))
        return MRVN_ERR_INVALID_PARAM;
    if (!gatePasses(answer))
        return answer.finish();
    mrvn_ListNode *items = itemsOf(cmd);
    if (items == nullptr) {
        answer.stage(MRVN_STATUS_COMMAND_FAILED, nullptr);
        return answer.finish();
    }
    bool replace = type == MRVN_SML_CMD_REPLACE;
    for (mrvn_ListNode *n = items->next; n != items && !answer.outOfMemory; n = n->next) {
        const mrvn_SmlItem *item = MRVN_SML_ITEM_OF(n);
        const char *target = targetOf(item);
        if (target == nullptr) {
            answer.stage(replace ? MRVN_STATUS_INCOMPLETE_COMMAND : MRVN_STATUS_COMMAND_FAILED, nullptr);
            continue;
        }
        ItemMeta m = metaOf(cmd, item);
        if (session->loInProgress != 0 && strcmp(session->loTarget, target) != 0) {
            abandonLargeObject(answer);
            if (answer.outOfMemory)
                break;
        }
        ItemValue value;
        int32_t code = 0;
        mrvn_SmlPCData whole{};
        if (item->moreData != 0 || session->loInProgress != 0) {
            code = takeChunk(answer, item, m, &whole);
            if (code == 0) {
                // The whole value goes in with the Meta of its first chunk.
                m.format = session->loFormat;
                m.type = session->loType;
                m.any = true;
                code = prepareValue(item, m, &whole, replace, value);
            }
        } else {
            code = prepareValue(item, m, item->data, replace, value);
        }
        if (code == 0) {
            int32_t handlerStatus = 0;
            int32_t rc = replace
                             ? mrvn_CHReplaceCommand(treeOf(session), session->serverId, &value.input, &handlerStatus)
                             : mrvn_CHAddCommand(treeOf(session), session->serverId, &value.input, &handlerStatus);
            code = handlerCode(rc, handlerStatus);
        }
        if (whole.content != nullptr)
            dropLargeObject(session);
        answer.stage(code, target);
    }
    return answer.finish();
}

// ---- Get ----------------------------------------------------------------------

// One Results item for a Get result; false when memory ran out or an int
// value under octet-stream is not 4 bytes.
bool buildResultItem(const mrvn_SessionContext *session, const mrvn_HItem *result, mrvn_ListNode *items)
{
    uint32_t format = result->format;
    const char *type = result->type;
    const uint8_t *bytes = result->data;
    uint64_t length = result->data != nullptr ? result->length : 0;
    char number[16];
    char *encoded = nullptr;
    bool octetStream = type != nullptr && strcmp(type, kOctetStream) == 0;
    if (octetStream) {
        type = nullptr;
        if (format == MRVN_FORMAT_INT) {
            if (length != 4)
                return false;
            int32_t value = 0;
            memcpy(&value, bytes, sizeof value);
            snprintf(number, sizeof number, "%d", static_cast<int>(value));
            type = kPlainText;
            bytes = reinterpret_cast<const uint8_t *>(number);
            length = strlen(number);
        }
    }
    // An XML message carries binary values as Base64 text.
    if (format == MRVN_FORMAT_BIN && session->wbxml == 0) {
        format = MRVN_FORMAT_B64;
        if (length > 0) {
            if (length > INT32_MAX)
                return false;
            int32_t room = mrvn_GetB64EncodeLen(static_cast<int32_t>(length));
            if (room == 0)
                return false;
            encoded = static_cast<char *>(malloc(static_cast<size_t>(room)));
            if (encoded == nullptr)
                return false;
            length = static_cast<uint64_t>(mrvn_B64Encode(bytes, static_cast<int32_t>(length), encoded));
            bytes = reinterpret_cast<const uint8_t *>(encoded);
        }
    }
    char *typeCopy = nullptr;
    if (type != nullptr && (typeCopy = copyText(type)) == nullptr) {
        free(encoded);
        return false;
    }
    // Even an empty value is sent as Data of length 0.
    static const uint8_t kEmpty[1] = {0};
    int32_t rc = mrvn_BldBuildItemInstance(items, result->uri, format, typeCopy, 0, bytes != nullptr ? bytes : kEmpty,
                                           length);
    free(encoded);
    if (rc != MRVN_OK) {
        free(typeCopy);
        return false;
    }
    if (result->uri != nullptr && strcmp(result->uri, kLogData) == 0) {
        mrvn_SmlItem *item = MRVN_SML_ITEM_OF(mrvn_ListGetLast(items));
        if (item->data != nullptr)
            item->data->kind = MRVN_SML_PCDATA_OPAQUE;
    }
    return true;
}

// Stages the Results of a Get item; false when memory ran out.
bool stageResults(Answer &answer, const char *target, const mrvn_ListNode *results)
{
    mrvn_ListNode items;
    mrvn_ListHeadInit(&items);
    for (mrvn_ListNode *n = results->next; n != results; n = n->next) {
        if (!buildResultItem(answer.session, MRVN_LIST_ENTRY(n, mrvn_HItem, link), &items)) {
            mrvn_BldDestroyItemList(&items);
            return false;
        }
    }
    char *targetRef = copyText(target);
    auto *res = static_cast<mrvn_SmlCmd *>(calloc(1, sizeof(mrvn_SmlCmd)));
    if (targetRef == nullptr || res == nullptr) {
        free(targetRef);
        free(res);
        mrvn_BldDestroyItemList(&items);
        return false;
    }
    mrvn_BldBuildCmdResults(res, 0, answer.session->serverMsgId, answer.cmdId, nullptr, targetRef, nullptr, &items);
    mrvn_ListAppend(&answer.session->staging, &res->node);
    return true;
}

// The common start of an item command: the command checked, the gate
// passed and its items found.  Null when the command is answered already
// or invalid; *rc is then the processor's result.
mrvn_ListNode *startItems(Answer &answer, mrvn_SessionContext *session, mrvn_SmlCmd *cmd, uint32_t type, int32_t *rc)
{
    if (!begin(answer, session, cmd, type)) {
        *rc = MRVN_ERR_INVALID_PARAM;
        return nullptr;
    }
    if (!gatePasses(answer)) {
        *rc = answer.finish();
        return nullptr;
    }
    mrvn_ListNode *items = itemsOf(cmd);
    if (items == nullptr) {
        answer.stage(MRVN_STATUS_COMMAND_FAILED, nullptr);
        *rc = answer.finish();
        return nullptr;
    }
    return items;
}

// A Status that carries items must go out whole.
bool hasItems(const mrvn_SmlCmd *status)
{
    const mrvn_ListNode *items = &status->u.status.items;
    return items->next != nullptr && !mrvn_ListEmpty(items);
}

// Moves into `itemStatus` the items of the pending alerts that report on
// this Exec item: same Correlator as the Exec, Source the item's Target.
// They go as references, without Meta, Data or MoreData; an alert left
// without items is dropped.
void takeOverAlerts(mrvn_ListNode *alerts, const char *correlator, const char *target, mrvn_SmlCmd *itemStatus)
{
    if (correlator == nullptr || itemStatus->type != MRVN_SML_CMD_STATUS)
        return;
    ensureList(&itemStatus->u.status.items);
    mrvn_ListNode *a = alerts->next;
    while (a != alerts) {
        mrvn_ListNode *nextAlert = a->next;
        mrvn_SmlCmd *alert = MRVN_SML_CMD_OF(a);
        if (alert->type == MRVN_SML_CMD_ALERT && alert->u.alert.correlator != nullptr &&
            strcmp(alert->u.alert.correlator, correlator) == 0) {
            mrvn_ListNode *items = &alert->u.alert.items;
            mrvn_ListNode *i = items->next;
            while (i != items) {
                mrvn_ListNode *nextItem = i->next;
                mrvn_SmlItem *item = MRVN_SML_ITEM_OF(i);
                const char *source = sourceOf(item);
                if (source != nullptr && strcmp(source, target) == 0) {
                    mrvn_ListRemove(items, i);
                    mrvn_BldDestroyMeta(item->meta);
                    item->meta = nullptr;
                    mrvn_BldDestroyPCData(item->data);
                    item->data = nullptr;
                    item->moreData = 0;
                    mrvn_ListAppend(&itemStatus->u.status.items, i);
                }
                i = nextItem;
            }
            if (mrvn_ListEmpty(items)) {
                mrvn_ListRemove(alerts, a);
                mrvn_BldDestroyCmd(alert);
            }
        }
        a = nextAlert;
    }
}

} // namespace
} // namespace dme::cmdproc

using namespace dme::cmdproc;

extern "C" {

int32_t add_processor(mrvn_SessionContext *session, mrvn_SmlCmd *cmd, int32_t *status)
{
    return addOrReplace(session, cmd, status, MRVN_SML_CMD_ADD);
}

int32_t replace_processor(mrvn_SessionContext *session, mrvn_SmlCmd *cmd, int32_t *status)
{
    return addOrReplace(session, cmd, status, MRVN_SML_CMD_REPLACE);
}

int32_t get_processor(mrvn_SessionContext *session, mrvn_SmlCmd *cmd, int32_t *status)
{
    Answer answer{nullptr, nullptr, 0, status};
    int32_t started = MRVN_OK;
    mrvn_ListNode *items = startItems(answer, session, cmd, MRVN_SML_CMD_GET, &started);
    if (items == nullptr)
        return started;
    int32_t verDtd = session->verDtd != 0 ? static_cast<int32_t>(session->verDtd) : MRVN_SML_VERSION_1_2;
    for (mrvn_ListNode *n = items->next; n != items && !answer.outOfMemory; n = n->next) {
        const char *target = targetOf(MRVN_SML_ITEM_OF(n));
        if (target == nullptr) {
            answer.stage(MRVN_STATUS_INCOMPLETE_COMMAND, nullptr);
            continue;
        }
        mrvn_ListNode results;
        mrvn_ListHeadInit(&results);
        int32_t handlerStatus = 0;
        int32_t rc = mrvn_CHGetCommand(treeOf(session), session->serverId, target, &results, &handlerStatus,
                                       session->wbxml != 0 ? 1 : 0, verDtd);
        int32_t code = handlerCode(rc, handlerStatus);
        answer.stage(code, target);
        if (code == MRVN_STATUS_OK && !answer.outOfMemory && !stageResults(answer, target, &results))
            answer.outOfMemory = true;
        if (code == MRVN_STATUS_OK && session->eventFlag != 0 && !answer.outOfMemory) {
            mrvn_SessionNodeEvent data{session->serverId, nullptr, target};
            mrvn_sendSessionEvent(session, MRVN_EVENT_GET, &data);
        }
        mrvn_CHDestroyHItemList(&results);
    }
    return answer.finish();
}

int32_t delete_processor(mrvn_SessionContext *session, mrvn_SmlCmd *cmd, int32_t *status)
{
    Answer answer{nullptr, nullptr, 0, status};
    int32_t started = MRVN_OK;
    mrvn_ListNode *items = startItems(answer, session, cmd, MRVN_SML_CMD_DELETE, &started);
    if (items == nullptr)
        return started;
    for (mrvn_ListNode *n = items->next; n != items && !answer.outOfMemory; n = n->next) {
        const char *target = targetOf(MRVN_SML_ITEM_OF(n));
        if (target == nullptr) {
            answer.stage(MRVN_STATUS_INCOMPLETE_COMMAND, nullptr);
            continue;
        }
        int32_t handlerStatus = 0;
        int32_t rc = mrvn_CHDeleteCommand(treeOf(session), session->serverId, target, &handlerStatus);
        answer.stage(handlerCode(rc, handlerStatus), target);
    }
    return answer.finish();
}

int32_t copy_processor(mrvn_SessionContext *session, mrvn_SmlCmd *cmd, int32_t *status)
{
    Answer answer{nullptr, nullptr, 0, status};
    int32_t started = MRVN_OK;
    mrvn_ListNode *items = startItems(answer, session, cmd, MRVN_SML_CMD_COPY, &started);
    if (items == nullptr)
        return started;
    const mrvn_SmlMeta *cmdMeta = commandMeta(cmd);
    int32_t previous = 0;
    for (mrvn_ListNode *n = items->next; n != items && !answer.outOfMemory; n = n->next) {
        const mrvn_SmlItem *item = MRVN_SML_ITEM_OF(n);
        const char *target = targetOf(item);
        const char *source = sourceOf(item);
        if (target == nullptr) {
            answer.stage(previous = MRVN_STATUS_INCOMPLETE_COMMAND, nullptr);
            continue;
        }
        if (source == nullptr) {
            // Nothing to copy from: the failure of the item before, if any.
            previous = previous != 0 && previous != MRVN_STATUS_OK ? previous : MRVN_STATUS_COMMAND_FAILED;
            answer.stage(previous, target);
            continue;
        }
        mrvn_CHInput input{};
        input.targetUri = target;
        input.sourceUri = source;
        input.format = item->meta != nullptr && item->meta->format != 0 ? item->meta->format
                       : cmdMeta != nullptr                             ? cmdMeta->format
                                                                        : 0;
        input.type = item->meta != nullptr && item->meta->type != nullptr ? item->meta->type
                     : cmdMeta != nullptr                                 ? cmdMeta->type
                                                                          : nullptr;
        int32_t handlerStatus = 0;
        int32_t rc = mrvn_CHCopyCommand(treeOf(session), session->serverId, &input, &handlerStatus);
        previous = handlerCode(rc, handlerStatus);
        answer.stage(previous, target);
    }
    return answer.finish();
}

int32_t exec_processor(mrvn_SessionContext *session, mrvn_SmlCmd *cmd, int32_t *status)
{
    Answer answer{nullptr, nullptr, 0, status};
    int32_t started = MRVN_OK;
    mrvn_ListNode *items = startItems(answer, session, cmd, MRVN_SML_CMD_EXEC, &started);
    if (items == nullptr)
        return started;
    const char *correlator = cmd->u.exec.correlator;
    // With events on, the owner's pending alerts go with this reply; those
    // that report on this Exec travel in its item's Status instead.
    bool events = session->eventFlag != 0;
    mrvn_ListNode alerts;
    mrvn_ListHeadInit(&alerts);
    if (events)
        mrvn_getSessionAlerts(session, &alerts);
    for (mrvn_ListNode *n = items->next; n != items && !answer.outOfMemory; n = n->next) {
        const mrvn_SmlItem *item = MRVN_SML_ITEM_OF(n);
        const char *target = targetOf(item);
        if (target == nullptr) {
            answer.stage(MRVN_STATUS_INCOMPLETE_COMMAND, nullptr);
            continue;
        }
        mrvn_CHInput input{};
        input.targetUri = target;
        if (item->data != nullptr && item->data->content != nullptr) {
            input.data = item->data->content;
            input.length = item->data->length;
        }
        int32_t handlerStatus = 0;
        int32_t rc = mrvn_CHExecCommand(treeOf(session), session->serverId, correlator, &input, &handlerStatus);
        int32_t code = handlerCode(rc, handlerStatus);
        answer.stage(code, target);
        if (!events || answer.outOfMemory)
            continue;
        if (code == MRVN_STATUS_ACCEPTED) {
            mrvn_SessionNodeEvent data{session->serverId, correlator, target};
            mrvn_sendSessionEvent(session, MRVN_EVENT_EXEC, &data);
        } else {
            takeOverAlerts(&alerts, correlator, target, MRVN_SML_CMD_OF(session->staging.prev));
        }
    }
    int32_t rc = answer.finish();
    if (rc == MRVN_OK)
        mrvn_ListConcatenate(&session->outgoing, &alerts);
    else
        mrvn_BldDestroyCmdList(&alerts);
    return rc;
}

int32_t results_processor(mrvn_SessionContext *session, mrvn_SmlCmd *cmd, int32_t *status)
{
    if (session == nullptr || cmd == nullptr || cmd->type != MRVN_SML_CMD_RESULTS)
        return MRVN_ERR_INVALID_PARAM;
    if (status != nullptr)
        *status = MRVN_STATUS_OK;
    return MRVN_OK;
}

void generateFinalStatus(mrvn_SessionContext *session)
{
    if (session == nullptr)
        return;
    ensureList(&session->staging);
    ensureList(&session->outgoing);
    mrvn_ListNode *staging = &session->staging;
    if (mrvn_ListEmpty(staging))
        return;
    // A chunk taken just before the session aborts will never be completed:
    // the server must not read it as accepted.
    if (session->abortState == 1 && session->loInProgress != 0) {
        mrvn_SmlCmd *last = MRVN_SML_CMD_OF(staging->prev);
        if (last->type == MRVN_SML_CMD_STATUS && last->u.status.data == MRVN_STATUS_CHUNK_ACCEPTED)
            last->u.status.data = MRVN_STATUS_NOT_EXECUTED;
    }
    // Statuses that all say the same are sent as one, naming no item.
    bool oneCode = mrvn_ListLength(staging) > 1;
    const mrvn_SmlCmd *first = MRVN_SML_CMD_OF(staging->next);
    for (mrvn_ListNode *n = staging->next; n != staging && oneCode; n = n->next) {
        const mrvn_SmlCmd *staged = MRVN_SML_CMD_OF(n);
        oneCode = staged->type == MRVN_SML_CMD_STATUS && first->type == MRVN_SML_CMD_STATUS &&
                  staged->u.status.data == first->u.status.data && !hasItems(staged);
    }
    if (oneCode) {
        mrvn_SmlCmd *kept = MRVN_SML_CMD_OF(staging->next);
        mrvn_ListRemove(staging, &kept->node);
        mrvn_BldDestroyCmdList(staging);
        free(kept->u.status.targetRef);
        kept->u.status.targetRef = nullptr;
        free(kept->u.status.sourceRef);
        kept->u.status.sourceRef = nullptr;
        mrvn_ListAppend(&session->outgoing, &kept->node);
        return;
    }
    mrvn_ListConcatenate(&session->outgoing, staging);
}

} // extern "C"
