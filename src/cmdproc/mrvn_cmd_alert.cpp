// The Alert processor with the UI alerts 1100 to 1104 shown through the
// host's UI alert function, and the host's completion for them.
//
// A UI alert becomes a mrvn_UIAlertData record for the host.  In the
// synchronous operating mode the host's function answers at once.  In the
// asynchronous mode the record is parked in the session and the host may
// answer later, from any thread, through uiCompletionCallback; the answer
// is written into the parked record under the handle registry's lock (the
// session may end meanwhile), and the session's thread reads it under the
// same lock when the Alert is processed again.
#include "dme/engine/mrvn_cmd_exec.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dme/dme_host.h"
#include "dme/mrvn_log.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_session.h"
#include "dme/engine/mrvn_sml_cmd.h"
#include "session/mrvn_session_context.h"
#include "util/mrvn_text.h"

namespace dme::cmdproc {
namespace {

using dme::util::copyBytes;
using dme::util::copyText;

constexpr uint64_t kUiFirst = 1100;
constexpr uint64_t kUiLast = 1104;
constexpr uint64_t kNextMessage = 1222;
constexpr uint64_t kSessionAbort = 1223;
constexpr int32_t kDefaultMaxLength = 256;
// Parameter names are read into a field of this many characters; longer
// names are cut there before they are compared.
constexpr size_t kNameLimit = 9;
constexpr int32_t kAsynchronousMode = 1;

void ensureList(mrvn_ListNode *head)
{
    if (head->next == nullptr || head->prev == nullptr)
        mrvn_ListHeadInit(head);
}

// A run of bytes inside a received Data element.
struct Span {
    const char *text;
    size_t length;
};

Span dataOf(const mrvn_SmlItem *item)
{
    if (item->data == nullptr || item->data->content == nullptr)
        return {"", 0};
    return {reinterpret_cast<const char *>(item->data->content), static_cast<size_t>(item->data->length)};
}

// ---- the Status of an Alert ----------------------------------------------------

// Answers the Alert with one Status of `code` carrying `items` (taken
// over; may be null).  A command with NoResp gets none.  MRVN_OK or
// MRVN_ERR_NO_MEMORY.
int32_t answerAlert(mrvn_SessionContext *session, const mrvn_SmlCmd *cmd, int32_t code, mrvn_ListNode *items,
                    int32_t *status)
{
    if (status != nullptr && code != MRVN_STATUS_OK)
        *status = code;
    if (cmd->noResp != 0) {
        if (items != nullptr)
            mrvn_BldDestroyItemList(items);
        return MRVN_OK;
    }
    auto *st = static_cast<mrvn_SmlCmd *>(calloc(1, sizeof(mrvn_SmlCmd)));
    if (st == nullptr) {
        if (items != nullptr)
            mrvn_BldDestroyItemList(items);
        return MRVN_ERR_NO_MEMORY;
    }
    mrvn_BldBuildCmdStatus(st, 0, session->serverMsgId, cmd->u.alert.cmdID, MRVN_SML_CMD_ALERT, nullptr, nullptr,
                           nullptr, static_cast<uint64_t>(code), items);
    ensureList(&session->staging);
    ensureList(&session->outgoing);
    mrvn_ListAppend(&session->staging, &st->node);
    generateFinalStatus(session);
    return MRVN_OK;
}

// Appends an item whose Data is the `length` bytes at `text`; false when
// memory ran out.
bool appendDataItem(mrvn_ListNode *items, const char *text, size_t length)
{
    auto *item = static_cast<mrvn_SmlItem *>(calloc(1, sizeof(mrvn_SmlItem)));
    auto *data = static_cast<mrvn_SmlPCData *>(calloc(1, sizeof(mrvn_SmlPCData)));
    uint8_t *bytes = copyBytes(text, length);
    if (item == nullptr || data == nullptr || bytes == nullptr) {
        free(item);
        free(data);
        free(bytes);
        return false;
    }
    mrvn_BldBuildPCdata(data, length, bytes, MRVN_SML_PCDATA_TEXT);
    mrvn_BldBuildItem(item, nullptr, nullptr, nullptr, data, 0);
    mrvn_ListAppend(items, &item->node);
    return true;
}

// The Status code of the user's answer.
int32_t statusOfAnswer(int32_t result)
{
    switch (result) {
    case MRVN_UI_RESULT_OK: return MRVN_STATUS_OK;
    case MRVN_UI_RESULT_NO: return MRVN_STATUS_NOT_MODIFIED;
    case MRVN_UI_RESULT_CANCELLED: return MRVN_STATUS_OPERATION_CANCELLED;
    case MRVN_UI_RESULT_TIMEOUT: return MRVN_STATUS_REQUEST_TIMEOUT;
    default: return MRVN_STATUS_COMMAND_FAILED;
    }
}

// Answers the Alert with the host's answer in `alert`: the Status code of
// its result, and for input and choices the response as items (several
// chosen numbers, joined by "-", one item each).
int32_t processUIAlertResponse(mrvn_SessionContext *session, const mrvn_SmlCmd *cmd, const mrvn_UIAlertData *alert,
                               int32_t *status)
{
    mrvn_ListNode items;
    mrvn_ListHeadInit(&items);
    const char *response = alert->response != nullptr ? alert->response : "";
    bool ok = true;
    if (alert->kind == MRVN_UI_TEXT_INPUT || alert->kind == MRVN_UI_SINGLE_CHOICE) {
        ok = appendDataItem(&items, response, strlen(response));
    } else if (alert->kind == MRVN_UI_MULTI_CHOICE) {
        for (const char *part = response; ok && *part != '\0';) {
            const char *dash = strchr(part, '-');
            size_t length = dash != nullptr ? static_cast<size_t>(dash - part) : strlen(part);
            if (length != 0)
                ok = appendDataItem(&items, part, length);
            part += length;
            if (*part == '-')
                ++part;
        }
    }
    if (!ok) {
        mrvn_BldDestroyItemList(&items);
        return MRVN_ERR_NO_MEMORY;
    }
    return answerAlert(session, cmd, statusOfAnswer(alert->result), mrvn_ListEmpty(&items) ? nullptr : &items,
                       status);
}

// ---- building the record from the Alert's items --------------------------------

// A decimal number with an optional sign, read up to the first other
// character and held within 32 bits.
int32_t decimal(const char *text, size_t length)
{
    bool negative = false;
    size_t i = 0;
    if (i < length && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > INT32_MAX)
            value = static_cast<int64_t>(INT32_MAX) + 1;
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX)
        value = INT32_MAX;
    return static_cast<int32_t>(value);
}

struct Letter {
    char letter;
    int32_t value;
};

constexpr Letter kInputTypes[] = {{'A', 0}, {'N', 1}, {'D', 2}, {'T', 3}, {'P', 4}, {'I', 5}};
constexpr Letter kEchoTypes[] = {{'T', 0}, {'P', 1}};

// The value of the first letter of a type parameter; -1 when unknown.
template <size_t N>
int32_t letterValue(const Letter (&table)[N], const char *value, size_t length)
{
    if (length == 0)
        return -1;
    for (const Letter &l : table)
        if (l.letter == value[0])
            return l.value;
    return -1;
}

// True when the parameter's name, cut to the field it is read into, is `known`.
bool nameIs(const char *name, size_t length, const char *known)
{
    size_t n = length < kNameLimit ? length : kNameLimit;
    return strlen(known) == n && memcmp(name, known, n) == 0;
}

// One "name=value" parameter into the record; false when memory ran out.
bool applyParameter(mrvn_UIAlertData *alert, const char *name, size_t nameLength, const char *value,
                    size_t valueLength)
{
    if (nameIs(name, nameLength, "MINDT")) {
        alert->minDisplayTime = decimal(value, valueLength);
    } else if (nameIs(name, nameLength, "MAXDT")) {
        alert->maxDisplayTime = decimal(value, valueLength);
    } else if (nameIs(name, nameLength, "DR")) {
        char *text = copyText(value, valueLength);
        if (text == nullptr)
            return false;
        free(alert->defaultResponse);
        alert->defaultResponse = text;
    } else if (nameIs(name, nameLength, "MAXLEN")) {
        alert->maxLength = decimal(value, valueLength);
    } else if (nameIs(name, nameLength, "IT")) {
        int32_t type = letterValue(kInputTypes, value, valueLength);
        if (type < 0) {
            mrvn_LogV(MRVN_LOG_WARNING, "Unsupported UI Alert Input Type, switching to text");
            type = 0;
        }
        alert->inputType = type;
    } else if (nameIs(name, nameLength, "ET")) {
        int32_t type = letterValue(kEchoTypes, value, valueLength);
        if (type < 0) {
            mrvn_LogV(MRVN_LOG_WARNING, "Unsupported UI Alert Echo Type, switching to text");
            type = 0;
        }
        alert->echoType = type;
    }
    return true;
}

// The parameters "name=value" joined by "&"; names the engine does not
// know are passed over.  False when memory ran out.
bool parseParameters(mrvn_UIAlertData *alert, Span data)
{
    const char *end = data.text + data.length;
    for (const char *p = data.text; p < end;) {
        const char *amp = static_cast<const char *>(memchr(p, '&', static_cast<size_t>(end - p)));
        const char *stop = amp != nullptr ? amp : end;
        const char *eq = static_cast<const char *>(memchr(p, '=', static_cast<size_t>(stop - p)));
        if (eq != nullptr && !applyParameter(alert, p, static_cast<size_t>(eq - p), eq + 1,
                                             static_cast<size_t>(stop - eq - 1)))
            return false;
        p = stop + 1;
    }
    return true;
}

bool appendChoice(mrvn_UIAlertData *alert, size_t *count, Span data)
{
    char *text = copyText(data.text, data.length);
    if (text == nullptr)
        return false;
    auto *grown = static_cast<char **>(realloc(alert->choices, (*count + 2) * sizeof(char *)));
    if (grown == nullptr) {
        free(text);
        return false;
    }
    grown[(*count)++] = text;
    grown[*count] = nullptr;
    alert->choices = grown;
    return true;
}

// What reading the Alert's items came to.
enum class Parsed { Ok, MissingItem, NoMemory };

// Fills the record from the items: the first holds the parameters (for a
// confirm alert without any "=", the text), the second the text, every
// further one a choice.
Parsed parseItems(mrvn_UIAlertData *alert, mrvn_SmlCmd *cmd)
{
    mrvn_ListNode *items = &cmd->u.alert.items;
    if (items->next == nullptr || items->prev == nullptr || !mrvn_ListValid(items))
        return Parsed::Ok;
    size_t position = 0;
    size_t choices = 0;
    for (mrvn_ListNode *n = items->next; n != items; n = n->next, ++position) {
        const mrvn_SmlItem *item = MRVN_SML_ITEM_OF(n);
        if (item->data == nullptr) {
            // A confirm alert can be shown without it; any other needs it.
            if (alert->kind == MRVN_UI_CONFIRM)
                continue;
            return Parsed::MissingItem;
        }
        Span data = dataOf(item);
        bool ok = true;
        if (position == 0) {
            if (alert->kind == MRVN_UI_CONFIRM && memchr(data.text, '=', data.length) == nullptr) {
                free(alert->text);
                ok = (alert->text = copyText(data.text, data.length)) != nullptr;
            } else {
                ok = parseParameters(alert, data);
            }
        } else if (position == 1) {
            free(alert->text);
            ok = (alert->text = copyText(data.text, data.length)) != nullptr;
        } else {
            ok = appendChoice(alert, &choices, data);
        }
        if (!ok)
            return Parsed::NoMemory;
    }
    return Parsed::Ok;
}

// ---- the parked record and the registry's lock --------------------------------

// Runs fn(session) under the handle registry's lock, the lock the host's
// completion writes under.  A record outside the registry (handle 0) has
// no completion that could find it and is used as it is.
void underRegistryLock(mrvn_SessionContext *session, void (*fn)(mrvn_SessionContext *, void *), void *argument)
{
    if (mrvn_SessionWithHandle(session->handle, fn, argument) != MRVN_OK)
        fn(session, argument);
}

void parkForCall(mrvn_SessionContext *session, void *argument)
{
    session->uiAlert = static_cast<mrvn_UIAlertData *>(argument);
    session->uiAlertCalling = 1;
}

// After the host's function returned `*argument`: an answer the host
// reported while it ran is kept; otherwise a return value other than 0 is
// the answer.  *argument becomes 1 when the record holds an answer.
void endCall(mrvn_SessionContext *session, void *argument)
{
    auto *rc = static_cast<int32_t *>(argument);
    session->uiAlertCalling = 0;
    mrvn_UIAlertData *alert = session->uiAlert;
    if (alert->answered == 0 && *rc != 0) {
        alert->result = *rc;
        alert->answered = 1;
    }
    *rc = alert->answered;
}

// Takes the parked record out of the session when it holds an answer.
void takeAnswered(mrvn_SessionContext *session, void *argument)
{
    auto **out = static_cast<mrvn_UIAlertData **>(argument);
    if (session->uiAlert != nullptr && session->uiAlert->answered != 0) {
        *out = session->uiAlert;
        session->uiAlert = nullptr;
    }
}

// Answers the Alert from the parked record once the host has answered;
// MRVN_PENDING while it has not.
int32_t answerParked(mrvn_SessionContext *session, const mrvn_SmlCmd *cmd, int32_t *status)
{
    mrvn_UIAlertData *alert = nullptr;
    underRegistryLock(session, takeAnswered, &alert);
    if (alert == nullptr)
        return MRVN_PENDING;
    int32_t rc = processUIAlertResponse(session, cmd, alert, status);
    mrvn_FreeUIAlertData(alert);
    return rc;
}

// Hands the record (taken over) to the host's UI alert function.
int32_t showAlert(mrvn_SessionContext *session, const mrvn_SmlCmd *cmd, mrvn_UIAlertData *alert, int32_t *status)
{
    mrvn_DevSupport *support = mrvn_getDevSupport(session);
    if (support == nullptr || support->uiAlert == nullptr) {
        // Nothing can be shown: the server learns it from the Status, and
        // the session goes on.
        mrvn_LogV(MRVN_LOG_WARNING, "UI alert %u (CmdID: %llu) not shown: the device has no UI alert function",
                  static_cast<unsigned>(alert->kind + kUiFirst), static_cast<unsigned long long>(cmd->u.alert.cmdID));
        mrvn_FreeUIAlertData(alert);
        return answerAlert(session, cmd, MRVN_STATUS_OPTIONAL_FEATURE_NOT_SUPPORTED, nullptr, status);
    }
    if (mrvn_getSessionOperatingMode(session) != kAsynchronousMode) {
        alert->result = support->uiAlert(alert, support->uiArgument, nullptr, nullptr);
        alert->answered = 1;
        int32_t rc = processUIAlertResponse(session, cmd, alert, status);
        mrvn_FreeUIAlertData(alert);
        return rc;
    }
    // The record is parked before the host sees it, so an answer reported
    // from inside the call already finds it.
    underRegistryLock(session, parkForCall, alert);
    void *context = reinterpret_cast<void *>(static_cast<uintptr_t>(session->handle));
    int32_t rc = support->uiAlert(alert, support->uiArgument, uiCompletionCallback, context);
    underRegistryLock(session, endCall, &rc);
    if (rc == 0)
        return MRVN_PENDING;
    return answerParked(session, cmd, status);
}

int32_t uiAlert(mrvn_SessionContext *session, mrvn_SmlCmd *cmd, uint64_t code, int32_t *status)
{
    // Processed again after the host's answer: the parked record answers.
    if (session->uiAlert != nullptr)
        return answerParked(session, cmd, status);

    auto *alert = static_cast<mrvn_UIAlertData *>(calloc(1, sizeof(mrvn_UIAlertData)));
    if (alert == nullptr)
        return MRVN_ERR_NO_MEMORY;
    alert->kind = static_cast<int32_t>(code - kUiFirst);
    alert->maxLength = kDefaultMaxLength;
    Parsed parsed = parseItems(alert, cmd);
    if (parsed != Parsed::Ok) {
        mrvn_FreeUIAlertData(alert);
        if (parsed == Parsed::NoMemory)
            return MRVN_ERR_NO_MEMORY;
        mrvn_LogV(MRVN_LOG_WARNING, "UI alert %llu (CmdID: %llu) not shown: an item has no Data",
                  static_cast<unsigned long long>(code), static_cast<unsigned long long>(cmd->u.alert.cmdID));
        return answerAlert(session, cmd, MRVN_STATUS_INCOMPLETE_COMMAND, nullptr, status);
    }
    return showAlert(session, cmd, alert, status);
}

// The answer the host reports, on its way to the parked record.
struct Completion {
    int32_t result;
    bool resume = false;
    mrvn_SessionCallback callback{};
};

void storeAnswer(mrvn_SessionContext *session, void *argument)
{
    auto *c = static_cast<Completion *>(argument);
    mrvn_UIAlertData *alert = session->uiAlert;
    if (alert == nullptr || alert->answered != 0)
        return;
    alert->result = c->result;
    alert->answered = 1;
    // While the host's function still runs, the session's thread reads the
    // answer when it returns: nothing waits to be woken.
    c->resume = session->uiAlertCalling == 0;
    c->callback = session->callback;
}

} // namespace
} // namespace dme::cmdproc

using namespace dme::cmdproc;

extern "C" {

DME_API int32_t alert_processor(mrvn_SessionContext *session, mrvn_SmlCmd *cmd, int32_t *status)
{
    if (session == nullptr || cmd == nullptr || cmd->type != MRVN_SML_CMD_ALERT)
        return MRVN_ERR_INVALID_PARAM;
    if (status != nullptr)
        *status = MRVN_STATUS_OK;
    // Only an authenticated server, or one accepted without credentials,
    // has its alerts acted on: a question to the user, the end of its
    // package or an abort of the session.
    int32_t auth = session->serverAuthResult;
    if (auth != 0 && auth != 1)
        return answerAlert(session, cmd, auth == 2 ? MRVN_STATUS_MISSING_CREDENTIALS : MRVN_STATUS_UNAUTHORIZED,
                           nullptr, status);
    uint64_t code = cmd->u.alert.data;
    if (code >= kUiFirst && code <= kUiLast)
        return uiAlert(session, cmd, code, status);
    if (code == kNextMessage)
        return answerAlert(session, cmd, MRVN_STATUS_OK, nullptr, status);
    if (code == kSessionAbort)
        return MRVN_SESSION_ABORTED;
    return answerAlert(session, cmd, MRVN_STATUS_OPTIONAL_FEATURE_NOT_SUPPORTED, nullptr, status);
}

DME_API void uiCompletionCallback(void *context, int32_t result)
{
    uint32_t handle = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(context));
    Completion c{result};
    if (mrvn_SessionWithHandle(handle, storeAnswer, &c) != MRVN_OK || !c.resume)
        return;
    // The session's owner is woken with the registry's lock released: its
    // callback may run the session's next step at once.
    if (c.callback.function != nullptr)
        c.callback.function(MRVN_EVENT_RESUME, nullptr, c.callback.argument);
}

} // extern "C"
