// Message conversion on arbitrary input.  The first three bytes choose the
// encodings and the server's MaxMsgSize; the rest is a received message.
// What was received is sent back behind a header, within that limit, one
// message after another as the command processor would, until nothing is
// pending: every message must be within the limit, the conversion must end,
// and only the last message may carry a Final.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_list.h"
#include "dme/engine/mrvn_sml_cmd.h"
#include "dme/engine/mrvn_sml_codepage.h"
#include "dme/engine/mrvn_sml_convert.h"
#include "platform/android_standin.h"
#include "session/mrvn_session_context.h"

namespace {

// Aborting makes the fuzzer report the input as a crash, so a broken rule is kept with the bytes
// that caused it.
void checkAt(bool condition, int line)
{
    if (!condition) {
        fprintf(stderr, "convert fuzz check failed at line %d\n", line);
        abort();
    }
}
// __LINE__ expands where the macro is used, so the message names the failing check and not this
// helper.
#define check(condition) checkAt((condition), __LINE__)

void dropLogLine(void *, int, const char *, const char *) {}

// The result is not freed by the caller: its node goes into session.outgoing, and destroying that
// list releases it.
mrvn_SmlCmd *newHeader(uint64_t msgID)
{
    auto *cmd = static_cast<mrvn_SmlCmd *>(calloc(1, sizeof(mrvn_SmlCmd)));
    auto *target = static_cast<mrvn_SmlLocation *>(calloc(1, sizeof(mrvn_SmlLocation)));
    auto *source = static_cast<mrvn_SmlLocation *>(calloc(1, sizeof(mrvn_SmlLocation)));
    if (cmd == nullptr || target == nullptr || source == nullptr) {
        abort();
    }
    mrvn_BldBuildTarget(target, strdup("http://dm.example.com/dm"), nullptr);
    mrvn_BldBuildSource(source, strdup("IMEI:356938035643809"), nullptr);
    mrvn_BldBuildSyncHdr(cmd, MRVN_SML_VERSION_1_2, MRVN_SML_VERSION_1_2, 0x1A2F, msgID, target, source, nullptr,
                         nullptr, nullptr);
    return cmd;
}

mrvn_SmlCmd *newFinal()
{
    auto *cmd = static_cast<mrvn_SmlCmd *>(calloc(1, sizeof(mrvn_SmlCmd)));
    if (cmd == nullptr) {
        abort();
    }
    cmd->type = MRVN_SML_CMD_FINAL;
    return cmd;
}

/* After a conversion the outgoing list holds what was written. */
bool endsWithFinal(const mrvn_ListNode *list)
{
    // An empty list has no last node, so the null test must come before the node is read as a
    // command.
    const mrvn_ListNode *last = mrvn_ListGetLast(list);
    return last != nullptr && MRVN_SML_CMD_OF(last)->type == MRVN_SML_CMD_FINAL;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A static initialiser runs once, so the comma expression installs the hook on the first input
    // only.
    static const bool quiet = (vex_android_log_set_hook(dropLogLine, nullptr), true);
    (void)quiet;
    if (size < 3) {
        return 0;
    }
    // The two low bits are independent, so the reply may use the other encoding: a first byte of 2
    // reads XML and writes WBXML.
    const bool readWbxml = (data[0] & 1) != 0;
    const bool writeWbxml = (data[0] & 2) != 0;
    // Low byte first, then reduced to 0..5999. Bytes 0x10 0x27 make 10000, which becomes 4000;
    // 0x70 0x17 make 6000, which becomes 0, meaning no limit.
    const uint64_t maxMsgSize = (static_cast<uint64_t>(data[1]) | static_cast<uint64_t>(data[2]) << 8) % 6000;
    data += 3;
    size -= 3;

    mrvn_SessionContext session{};
    // All three heads are set up before any conversion, because the lists are destroyed at the end
    // even when the input was refused.
    mrvn_ListHeadInit(&session.outgoing);
    mrvn_ListHeadInit(&session.received);
    mrvn_ListHeadInit(&session.pending);
    session.acceptType = readWbxml ? MRVN_MIME_DM_WBXML : MRVN_MIME_DM_XML;
    session.wbxml = writeWbxml ? 1 : 0;
    session.serverMaxMsgSize = maxMsgSize;

    // An input of exactly three bytes leaves nothing to read; the converters then get a valid
    // pointer with length 0.
    const uint8_t *input = size > 0 ? data : reinterpret_cast<const uint8_t *>("");
    int32_t rc = mrvn_SmlConvertFromSyncML(&session, input, size);
    check(rc == MRVN_OK || rc == MRVN_ERR_NO_MEMORY || rc == MRVN_SML_BAD_DOCUMENT ||
          rc == MRVN_SML_UNKNOWN_VERSION || rc == MRVN_SML_DTD_VALIDATION_ERR || rc == MRVN_ERR_INVALID_PARAM);
    // A refused message must not leave a partly filled list behind.
    check(rc == MRVN_OK || mrvn_ListEmpty(&session.received));

    // Both helpers run whether or not the message was accepted, and on either encoding. Their
    // results are ignored; text goes back to null in between so that the second free cannot
    // release the first block again.
    char *text = nullptr;
    (void)mrvn_SmlRedactForLog(readWbxml ? MRVN_SML_ENCODING_WBXML : MRVN_SML_ENCODING_XML, input, size, &text);
    free(text);
    text = nullptr;
    (void)mrvn_Wbxml2Xml(input, size, &text);
    free(text);

    if (rc == MRVN_OK) {
        /* The received commands behind a header of the engine's own. */
        mrvn_ListNode *serverHeader = mrvn_ListGetFirst(&session.received);
        // Unlink before destroying, or the list would still point at the released header.
        mrvn_ListRemove(&session.received, serverHeader);
        mrvn_BldDestroyCmd(MRVN_SML_CMD_OF(serverHeader));
        mrvn_ListAppend(&session.outgoing, &newHeader(1)->node);
        mrvn_ListConcatenate(&session.outgoing, &session.received);
        mrvn_ListNode *last = mrvn_ListGetLast(&session.outgoing);
        // A received message may already end with a Final; adding one only when it is missing
        // avoids a second. The list holds at least the new header, so last is not null.
        if (MRVN_SML_CMD_OF(last)->type != MRVN_SML_CMD_FINAL) {
            mrvn_ListAppend(&session.outgoing, &newFinal()->node);
        }
        const int32_t commands = mrvn_ListLength(&session.outgoing);
        bool finalSent = false;
        for (uint64_t msg = 1;; ++msg) {
            // This bound turns a conversion that makes no progress into a failure. A header, two
            // commands and a Final count as 4, so a seventh message aborts.
            check(msg <= static_cast<uint64_t>(commands) + 2);
            uint8_t *out = nullptr;
            uint64_t length = 0;
            rc = mrvn_SmlConvertToSyncML(&session, &out, &length);
            check(rc == MRVN_OK || rc == MRVN_ERR_FAILED || rc == MRVN_ERR_NO_MEMORY ||
                  rc == MRVN_SML_DTD_VALIDATION_ERR);
            check((rc == MRVN_OK) == (out != nullptr));
            // A refused conversion ends the loop but not the function: the lists still have to be
            // released below.
            if (rc != MRVN_OK) {
                check(length == 0);
                break;
            }
            check(maxMsgSize == 0 || length <= maxMsgSize);
            check(!finalSent);
            // Nothing pending and a Final at the end must go together: a Final with commands still
            // waiting, or a last message without one, fails.
            const bool done = mrvn_ListEmpty(&session.pending);
            const bool final = endsWithFinal(&session.outgoing);
            check(done == final);
            finalSent = final;
            free(out);
            if (done) {
                break;
            }
            // What was just written is released before the next message is built from a header
            // with the next MsgID, the pending commands and a new Final.
            mrvn_BldDestroyCmdList(&session.outgoing);
            mrvn_ListAppend(&session.outgoing, &newHeader(msg + 1)->node);
            mrvn_ListConcatenate(&session.outgoing, &session.pending);
            mrvn_ListAppend(&session.outgoing, &newFinal()->node);
        }
    }
    // Every path after the setup comes through here, so whatever a failed conversion left in any
    // list is released too.
    mrvn_BldDestroyCmdList(&session.outgoing);
    mrvn_BldDestroyCmdList(&session.received);
    mrvn_BldDestroyCmdList(&session.pending);
    return 0;
}
