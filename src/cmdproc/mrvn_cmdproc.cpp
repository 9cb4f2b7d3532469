// The command processor: the processor table, pre-processing of a received
// message (the server's Statuses, the header and credential checks), the
// dispatch of its commands, and the end of the reply.
#include "dme/engine/mrvn_cmdproc.h"

#include <stdlib.h>

#include "dme/engine/mrvn_cmd_exec.h"
#include "session/mrvn_session_context.h"

namespace {

constexpr mrvn_CmdProcessorEntry kEntries[MRVN_SML_CMD_FINAL] = {
    {synchdr_processor, synchdr_check_reply},   // header
    {alert_processor, alert_check_reply},       // Alert
    {atomic_processor, nullptr},                // Atomic
    {copy_processor, nullptr},                  // Copy
    {exec_processor, nullptr},                  // Exec
    {get_processor, nullptr},                   // Get
    {results_processor, results_check_reply},   // Results
    {sequence_processor, nullptr},              // Sequence
    {status_processor, nullptr},                // Status
    {add_processor, nullptr},                   // Add
    {replace_processor, replace_check_reply},   // Replace
    {delete_processor, nullptr},                // Delete
    {final_processor, nullptr},                 // Final
};

const mrvn_CmdProcessorEntry *entryOf(const mrvn_SessionContext *session, uint32_t type)
{
    if (session == nullptr || session->commandProcessor == nullptr || type < MRVN_SML_CMD_HEADER ||
        type > MRVN_SML_CMD_FINAL)
        return nullptr;
    return &session->commandProcessor->entries[type - 1];
}

} // namespace

extern "C" {

DME_API mrvn_CommandProcessorTable *mrvn_CreateCommandProcessor(void)
{
    auto *table = static_cast<mrvn_CommandProcessorTable *>(malloc(sizeof(mrvn_CommandProcessorTable)));
    if (table == nullptr)
        return nullptr;
    for (size_t i = 0; i < MRVN_SML_CMD_FINAL; ++i)
        table->entries[i] = kEntries[i];
    return table;
}

DME_API void mrvn_DestroyCommandProcessor(mrvn_CommandProcessorTable *table)
{
    free(table);
}

DME_API mrvn_CmdProcessorFn mrvn_CmdProcessorOf(const mrvn_SessionContext *session, uint32_t type)
{
    const mrvn_CmdProcessorEntry *entry = entryOf(session, type);
    return entry != nullptr ? entry->processor : nullptr;
}

DME_API mrvn_CmdCheckReplyFn mrvn_CmdCheckReplyOf(const mrvn_SessionContext *session, uint32_t type)
{
    const mrvn_CmdProcessorEntry *entry = entryOf(session, type);
    return entry != nullptr ? entry->checkReply : nullptr;
}

// ---- not built yet ------------------------------------------------------------

DME_API int32_t mrvn_ProcessCommands(mrvn_SessionContext *session)
{
    (void)session;
    return MRVN_ERR_UNSUPPORTED;
}

DME_API int32_t synchdr_processor(mrvn_SessionContext *session, mrvn_SmlCmd *cmd, int32_t *status)
{
    (void)session, (void)cmd, (void)status;
    return MRVN_ERR_UNSUPPORTED;
}

DME_API int32_t status_processor(mrvn_SessionContext *session, mrvn_SmlCmd *cmd, int32_t *status)
{
    (void)session, (void)cmd, (void)status;
    return MRVN_ERR_UNSUPPORTED;
}

DME_API int32_t final_processor(mrvn_SessionContext *session, mrvn_SmlCmd *cmd, int32_t *status)
{
    (void)session, (void)cmd, (void)status;
    return MRVN_ERR_UNSUPPORTED;
}

DME_API int32_t synchdr_check_reply(mrvn_SessionContext *session, mrvn_SmlCmd *sent, mrvn_SmlCmd *status)
{
    (void)session, (void)sent, (void)status;
    return MRVN_ERR_UNSUPPORTED;
}

DME_API int32_t alert_check_reply(mrvn_SessionContext *session, mrvn_SmlCmd *sent, mrvn_SmlCmd *status)
{
    (void)session, (void)sent, (void)status;
    return MRVN_ERR_UNSUPPORTED;
}

DME_API int32_t results_check_reply(mrvn_SessionContext *session, mrvn_SmlCmd *sent, mrvn_SmlCmd *status)
{
    (void)session, (void)sent, (void)status;
    return MRVN_ERR_UNSUPPORTED;
}

DME_API int32_t replace_check_reply(mrvn_SessionContext *session, mrvn_SmlCmd *sent, mrvn_SmlCmd *status)
{
    (void)session, (void)sent, (void)status;
    return MRVN_ERR_UNSUPPORTED;
}

} // extern "C"
