/*
 * Message conversion: the session's lists to and from SyncML bytes.
 *
 * Keeping a message within the server's MaxMsgSize works forwards: the
 * header, the Statuses answering the server's header and an Alert 1222
 * must go in this message, so they are placed first; then the other
 * commands are added in list order while the written message stays within
 * the limit.  The first one that does not fit, and every one after it, go
 * to the front of the pending list in their order, so the server sees the
 * commands in the order the processor made them, spread over messages.
 * Every candidate message is written whole and measured: that costs one
 * writing per command, and the result is exact whatever the encoding.
 *
 * A command that cannot fit even beside only the fixed part (and a Final,
 * which the message that ends the package carries) would be deferred for
 * ever.  Such a Results of a Get is answered with Status 413 instead;
 * anything else fails the conversion.
 */
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "dme/mrvn_log.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_list.h"
#include "dme/engine/mrvn_sml_cmd.h"
#include "dme/engine/mrvn_sml_codepage.h"
#include "dme/engine/mrvn_sml_convert.h"
#include "dme/engine/mrvn_sml_reader.h"
#include "dme/engine/mrvn_sml_writer.h"
#include "session/mrvn_session_context.h"
#include "syncml/mrvn_sml_cmd_int.h"

namespace dme::sml {
namespace {

constexpr uint64_t kAlertNextMessage = 1222;

void setUpList(mrvn_ListNode *head)
{
    if (!listUsable(head)) {
        mrvn_ListHeadInit(head);
    }
}

/* Commands that belong to this message whatever its size: the answer to
 * the server's header, and the request for the server's next message. */
bool mustGoNow(const mrvn_SmlCmd *cmd)
{
    return (cmd->type == MRVN_SML_CMD_STATUS && cmd->u.status.cmd == MRVN_SML_CMD_HEADER) ||
           (cmd->type == MRVN_SML_CMD_ALERT && cmd->u.alert.data == kAlertNextMessage);
}

/* Length of the list as written; the bytes are kept only when asked for. */
[[nodiscard]] int32_t measure(uint32_t encoding, mrvn_ListNode *list, uint64_t *length, uint8_t **keep = nullptr)
{
    uint8_t *bytes = nullptr;
    const int32_t rc = mrvn_TranslatorCmdList2Sml(encoding, list, &bytes, length);
    if (keep != nullptr) {
        *keep = bytes;
    } else {
        std::free(bytes);
    }
    return rc;
}

void logTooSmall(uint64_t maxMsgSize)
{
    mrvn_LogV(MRVN_LOG_WARNING, "Maximum message size (%llu), allowed by server is too small, cannot continue.",
              static_cast<unsigned long long>(maxMsgSize));
}

/*
 * One conversion that has to cut the message.  The body commands are taken
 * out of the outgoing list into an array in their order, so that any
 * failure can put them back as they were.
 */
class Fitter {
public:
    Fitter(mrvn_SessionContext *session, uint32_t encoding)
        : s_(session), encoding_(encoding), max_(session->serverMaxMsgSize) {}
    ~Fitter() { std::free(cmds_); std::free(placed_); }
    Fitter(const Fitter &) = delete;
    Fitter &operator=(const Fitter &) = delete;

    [[nodiscard]] int32_t run(uint8_t **out, uint64_t *outLength);

private:
    [[nodiscard]] int32_t takeBody();
    void restore();
    [[nodiscard]] int32_t fail(int32_t rc);
    [[nodiscard]] int32_t deltaOf(size_t i, uint64_t *delta);
    [[nodiscard]] int32_t refuse(size_t i, bool *retry);
    mrvn_SmlCmd *statusOfGet(size_t before, const mrvn_SmlResults &results);
    void dropFinal();

    mrvn_SessionContext *s_;
    uint32_t encoding_;
    uint64_t max_;
    mrvn_SmlCmd **cmds_ = nullptr; /* body in order; null where a command was dropped */
    bool *placed_ = nullptr;       /* in this message */
    size_t count_ = 0;
    mrvn_SmlCmd *final_ = nullptr;
    uint64_t fixedLength_ = 0;     /* header and the commands that must go now */
    uint64_t finalLength_ = 0;     /* what a Final adds */
    uint64_t currentLength_ = 0;   /* the message as placed so far */
};

int32_t Fitter::takeBody()
{
    const int32_t total = mrvn_ListLength(&s_->outgoing);
    const size_t body = total > 1 ? static_cast<size_t>(total - 1) : 0;
    cmds_ = static_cast<mrvn_SmlCmd **>(allocZero((body + 1) * sizeof(*cmds_)));
    placed_ = static_cast<bool *>(allocZero((body + 1) * sizeof(*placed_)));
    if (cmds_ == nullptr || placed_ == nullptr) {
        return MRVN_ERR_NO_MEMORY;
    }
    mrvn_ListNode *header = s_->outgoing.next;
    while (header->next != &s_->outgoing) {
        mrvn_ListNode *link = header->next;
        mrvn_ListRemove(&s_->outgoing, link);
        cmds_[count_++] = MRVN_SML_CMD_OF(link);
    }
    if (count_ > 0 && cmds_[count_ - 1]->type == MRVN_SML_CMD_FINAL) {
        final_ = cmds_[--count_];
        cmds_[count_] = nullptr;
    }
    return MRVN_OK;
}

/* Back to the outgoing list in the original order, nothing deferred. */
void Fitter::restore()
{
    mrvn_ListNode *header = s_->outgoing.next;
    while (header->next != &s_->outgoing) {
        mrvn_ListRemove(&s_->outgoing, header->next);
    }
    for (size_t i = 0; i < count_; ++i) {
        if (cmds_[i] != nullptr) {
            mrvn_ListAppend(&s_->outgoing, &cmds_[i]->node);
        }
    }
    if (final_ != nullptr) {
        mrvn_ListAppend(&s_->outgoing, &final_->node);
    }
}

int32_t Fitter::fail(int32_t rc)
{
    if (rc == MRVN_ERR_FAILED) {
        logTooSmall(max_);
    }
    restore();
    return rc;
}

/* What command i adds to the message, measured beside what is placed. */
int32_t Fitter::deltaOf(size_t i, uint64_t *delta)
{
    mrvn_ListAppend(&s_->outgoing, &cmds_[i]->node);
    uint64_t length = 0;
    const int32_t rc = measure(encoding_, &s_->outgoing, &length);
    mrvn_ListRemove(&s_->outgoing, &cmds_[i]->node);
    *delta = length > currentLength_ ? length - currentLength_ : 0;
    return rc;
}

mrvn_SmlCmd *Fitter::statusOfGet(size_t before, const mrvn_SmlResults &results)
{
    for (size_t j = 0; j < before; ++j) {
        mrvn_SmlCmd *c = cmds_[j];
        if (c != nullptr && c->type == MRVN_SML_CMD_STATUS && c->u.status.cmd == MRVN_SML_CMD_GET &&
            c->u.status.cmdRef == results.cmdRef && c->u.status.msgRef == results.msgRef) {
            return c;
        }
    }
    return nullptr;
}

/*
 * Command i fits no message.  The Results of a Get give way to Status 413
 * on the Get (its own Status when it is in this list, else a new one in
 * the Results' place, which *retry asks to place); anything else fails.
 */
int32_t Fitter::refuse(size_t i, bool *retry)
{
    *retry = false;
    mrvn_SmlCmd *cmd = cmds_[i];
    if (cmd->type != MRVN_SML_CMD_RESULTS) {
        return MRVN_ERR_FAILED;
    }
    const mrvn_SmlResults &results = cmd->u.results;
    mrvn_LogV(MRVN_LOG_WARNING, "Results for command %llu do not fit the server's maximum message size (%llu); "
              "answered with 413", static_cast<unsigned long long>(results.cmdRef),
              static_cast<unsigned long long>(max_));
    mrvn_SmlCmd *status = statusOfGet(i, results);
    if (status != nullptr) {
        status->u.status.data = MRVN_SML_STATUS_REQUEST_TOO_LARGE;
        mrvn_BldDestroyCmd(cmd);
        cmds_[i] = nullptr;
        return MRVN_OK;
    }
    status = static_cast<mrvn_SmlCmd *>(allocZero(sizeof(mrvn_SmlCmd)));
    if (status == nullptr) {
        return MRVN_ERR_NO_MEMORY;
    }
    mrvn_BldBuildCmdStatus(status, results.cmdID, results.msgRef, results.cmdRef, MRVN_SML_CMD_GET, nullptr,
                           nullptr, nullptr, MRVN_SML_STATUS_REQUEST_TOO_LARGE, nullptr);
    mrvn_BldDestroyCmd(cmd);
    cmds_[i] = status;
    *retry = true;
    return MRVN_OK;
}

int32_t Fitter::run(uint8_t **out, uint64_t *outLength)
{
    int32_t rc = takeBody();
    if (rc != MRVN_OK) {
        return rc; /* nothing was taken out yet */
    }
    for (size_t i = 0; i < count_; ++i) {
        if (mustGoNow(cmds_[i])) {
            mrvn_ListAppend(&s_->outgoing, &cmds_[i]->node);
            placed_[i] = true;
        }
    }
    if ((rc = measure(encoding_, &s_->outgoing, &fixedLength_)) != MRVN_OK) {
        return fail(rc);
    }
    if (final_ != nullptr) {
        uint64_t withFinal = 0;
        mrvn_ListAppend(&s_->outgoing, &final_->node);
        rc = measure(encoding_, &s_->outgoing, &withFinal);
        mrvn_ListRemove(&s_->outgoing, &final_->node);
        if (rc != MRVN_OK) {
            return fail(rc);
        }
        finalLength_ = withFinal - fixedLength_;
    }
    if (fixedLength_ + finalLength_ > max_) {
        return fail(MRVN_ERR_FAILED);
    }
    currentLength_ = fixedLength_;

    /* Place in order; once one is deferred, all after it are too, but each
     * is still checked against a message of its own so that a command no
     * message can carry is settled now, beside its Get's Status. */
    size_t deferFrom = count_;
    for (size_t i = 0; i < count_; ++i) {
        if (placed_[i] || cmds_[i] == nullptr) {
            continue;
        }
        uint64_t delta = 0;
        if ((rc = deltaOf(i, &delta)) != MRVN_OK) {
            return fail(rc);
        }
        if (deferFrom == count_ && currentLength_ + delta <= max_) {
            mrvn_ListAppend(&s_->outgoing, &cmds_[i]->node);
            placed_[i] = true;
            currentLength_ += delta;
            continue;
        }
        if (fixedLength_ + delta + finalLength_ <= max_) {
            if (deferFrom == count_) {
                deferFrom = i;
            }
            continue;
        }
        bool retry = false;
        if ((rc = refuse(i, &retry)) != MRVN_OK) {
            return fail(rc);
        }
        if (retry) {
            --i;
        }
    }

    /* Nothing deferred: the Final must fit too, or the last placed command
     * waits and carries the Final in the next message. */
    bool keepFinal = false;
    if (deferFrom == count_ && final_ != nullptr) {
        if (currentLength_ + finalLength_ <= max_) {
            keepFinal = true;
        } else {
            size_t last = count_;
            for (size_t j = count_; j-- > 0;) {
                if (placed_[j] && cmds_[j] != nullptr && !mustGoNow(cmds_[j])) {
                    last = j;
                    break;
                }
            }
            if (last == count_) {
                return fail(MRVN_ERR_FAILED);
            }
            /* The held-back command must be able to carry the Final in a
             * message of its own, or it would be held back again in every
             * following message and the package would never end. */
            uint64_t withoutLast = 0;
            mrvn_ListRemove(&s_->outgoing, &cmds_[last]->node);
            if ((rc = measure(encoding_, &s_->outgoing, &withoutLast)) != MRVN_OK) {
                return fail(rc);
            }
            const uint64_t lastDelta = currentLength_ > withoutLast ? currentLength_ - withoutLast : 0;
            if (fixedLength_ + lastDelta + finalLength_ > max_) {
                return fail(MRVN_ERR_FAILED);
            }
            placed_[last] = false;
            deferFrom = last;
        }
    }

    /* The placed commands in their original order. */
    mrvn_ListNode *header = s_->outgoing.next;
    while (header->next != &s_->outgoing) {
        mrvn_ListRemove(&s_->outgoing, header->next);
    }
    for (size_t i = 0; i < count_; ++i) {
        if (cmds_[i] != nullptr && placed_[i]) {
            mrvn_ListAppend(&s_->outgoing, &cmds_[i]->node);
        }
    }
    if (keepFinal) {
        mrvn_ListAppend(&s_->outgoing, &final_->node);
    }
    uint8_t *bytes = nullptr;
    uint64_t length = 0;
    if ((rc = measure(encoding_, &s_->outgoing, &length, &bytes)) != MRVN_OK) {
        return fail(rc);
    }
    if (length > max_) {
        std::free(bytes);
        return fail(MRVN_ERR_FAILED);
    }

    /* The package goes on in the next message, which the processor ends
     * with its own Final; this one's is dropped. */
    if (!keepFinal && final_ != nullptr) {
        mrvn_BldDestroyCmd(final_);
    }
    final_ = nullptr;
    for (size_t j = count_; j-- > deferFrom;) {
        if (cmds_[j] != nullptr && !placed_[j]) {
            mrvn_ListMoveToFirst(&s_->pending, &cmds_[j]->node);
        }
    }
    *out = bytes;
    *outLength = length;
    return MRVN_OK;
}

/* ---- redaction for the log ---------------------------------------------- */

bool endsWith(const char *text, const char *suffix)
{
    const size_t n = std::strlen(text);
    const size_t m = std::strlen(suffix);
    return n >= m && std::memcmp(text + n - m, suffix, m) == 0;
}

bool secretLocation(const mrvn_SmlLocation *location)
{
    if (location == nullptr || location->locURI == nullptr) {
        return false;
    }
    for (const char *leaf : {"AAuthSecret", "AAuthData", "ServerPW", "ClientPW"}) {
        if (endsWith(location->locURI, leaf)) {
            return true;
        }
    }
    return false;
}

/* Wiped in place, so no copy of the secret outlives the call. */
void blankData(mrvn_SmlPCData *data)
{
    if (data != nullptr && data->content != nullptr) {
        std::memset(data->content, 0, data->length);
    }
    if (data != nullptr) {
        data->length = 0;
    }
}

void blankMeta(mrvn_SmlMeta *meta)
{
    if (meta != nullptr && meta->nextNonce != nullptr) {
        std::memset(meta->nextNonce, 0, std::strlen(meta->nextNonce));
    }
}

void redactItems(mrvn_ListNode *items)
{
    if (items == nullptr || !listUsable(items)) {
        return;
    }
    for (mrvn_ListNode *link = items->next; link != items; link = link->next) {
        mrvn_SmlItem *item = MRVN_SML_ITEM_OF(link);
        blankMeta(item->meta);
        if (secretLocation(item->target) || secretLocation(item->source)) {
            blankData(item->data);
        }
    }
}

void redactList(mrvn_ListNode *cmds);

void redactCmd(mrvn_SmlCmd *cmd)
{
    switch (cmd->type) {
    case MRVN_SML_CMD_HEADER:
        blankMeta(cmd->u.hdr.meta);
        if (cmd->u.hdr.cred != nullptr) {
            blankMeta(cmd->u.hdr.cred->meta);
            blankData(cmd->u.hdr.cred->data);
        }
        break;
    case MRVN_SML_CMD_ATOMIC:
    case MRVN_SML_CMD_SEQUENCE:
        blankMeta(cmd->u.atomic.meta);
        redactList(&cmd->u.atomic.cmds);
        break;
    case MRVN_SML_CMD_COPY:
    case MRVN_SML_CMD_GET:
    case MRVN_SML_CMD_ADD:
    case MRVN_SML_CMD_REPLACE:
    case MRVN_SML_CMD_DELETE:
        blankMeta(cmd->u.generic.meta);
        break;
    case MRVN_SML_CMD_EXEC:
        blankMeta(cmd->u.exec.meta);
        break;
    case MRVN_SML_CMD_RESULTS:
        blankMeta(cmd->u.results.meta);
        break;
    case MRVN_SML_CMD_STATUS:
        if (cmd->u.status.chal != nullptr) {
            blankMeta(cmd->u.status.chal->meta);
        }
        break;
    default:
        break;
    }
    redactItems(itemsOf(cmd));
}

void redactList(mrvn_ListNode *cmds)
{
    if (!listUsable(cmds)) {
        return;
    }
    for (mrvn_ListNode *link = cmds->next; link != cmds; link = link->next) {
        redactCmd(MRVN_SML_CMD_OF(link));
    }
}

/* Parses, optionally redacts, writes XML text. */
int32_t renderXml(uint32_t encoding, const uint8_t *bytes, uint64_t length, bool redact, char **outXml)
{
    if (outXml == nullptr) {
        return MRVN_ERR_INVALID_PARAM;
    }
    *outXml = nullptr;
    if (bytes == nullptr || (encoding != MRVN_SML_ENCODING_XML && encoding != MRVN_SML_ENCODING_WBXML)) {
        return MRVN_ERR_INVALID_PARAM;
    }
    mrvn_ListNode list;
    mrvn_ListHeadInit(&list);
    int32_t rc = mrvn_TranslatorSml2CmdList(encoding, &list, bytes, length);
    if (rc == MRVN_OK) {
        if (redact) {
            redactList(&list);
        }
        uint8_t *xml = nullptr;
        uint64_t xmlLength = 0;
        rc = mrvn_TranslatorCmdList2Sml(MRVN_SML_ENCODING_XML, &list, &xml, &xmlLength);
        *outXml = reinterpret_cast<char *>(xml);
    }
    /* The parsed copy held the secrets too. */
    if (redact) {
        redactList(&list);
    }
    mrvn_BldDestroyCmdList(&list);
    return rc;
}

} // namespace
} // namespace dme::sml

using namespace dme::sml;

extern "C" {

DME_API int32_t mrvn_SmlConvertFromSyncML(mrvn_SessionContext *session, const uint8_t *bytes, uint64_t length)
{
    if (session == nullptr || bytes == nullptr) {
        return MRVN_ERR_INVALID_PARAM;
    }
    uint32_t encoding = 0;
    if (session->acceptType == MRVN_MIME_DM_XML) {
        encoding = MRVN_SML_ENCODING_XML;
    } else if (session->acceptType == MRVN_MIME_DM_WBXML) {
        encoding = MRVN_SML_ENCODING_WBXML;
    } else {
        return MRVN_ERR_INVALID_PARAM;
    }
    setUpList(&session->received);
    mrvn_BldDestroyCmdList(&session->received);
    const int32_t rc = mrvn_TranslatorSml2CmdList(encoding, &session->received, bytes, length);
    if (rc != MRVN_OK) {
        mrvn_BldDestroyCmdList(&session->received);
    }
    return rc;
}

DME_API int32_t mrvn_SmlConvertToSyncML(mrvn_SessionContext *session, uint8_t **out, uint64_t *outLength)
{
    if (out != nullptr) {
        *out = nullptr;
    }
    if (outLength != nullptr) {
        *outLength = 0;
    }
    if (session == nullptr || out == nullptr || outLength == nullptr) {
        return MRVN_ERR_INVALID_PARAM;
    }
    setUpList(&session->outgoing);
    setUpList(&session->pending);
    const uint32_t encoding = session->wbxml ? MRVN_SML_ENCODING_WBXML : MRVN_SML_ENCODING_XML;
    uint8_t *bytes = nullptr;
    uint64_t length = 0;
    const int32_t rc = measure(encoding, &session->outgoing, &length, &bytes);
    if (rc != MRVN_OK) {
        return rc;
    }
    if (session->serverMaxMsgSize == 0 || length <= session->serverMaxMsgSize) {
        *out = bytes;
        *outLength = length;
        return MRVN_OK;
    }
    std::free(bytes);
    Fitter fitter(session, encoding);
    return fitter.run(out, outLength);
}

DME_API int32_t mrvn_TranslatorSml2Xml(const uint8_t *wbxml, uint64_t length, char **outXml)
{
    return renderXml(MRVN_SML_ENCODING_WBXML, wbxml, length, false, outXml);
}

DME_API int32_t mrvn_Wbxml2Xml(const uint8_t *wbxml, uint64_t length, char **outXml)
{
    return renderXml(MRVN_SML_ENCODING_WBXML, wbxml, length, false, outXml);
}

DME_API int32_t mrvn_SmlRedactForLog(uint32_t encoding, const uint8_t *bytes, uint64_t length, char **outXml)
{
    return renderXml(encoding, bytes, length, true, outXml);
}

} // extern "C"
