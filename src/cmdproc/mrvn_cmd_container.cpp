// Atomic and Sequence: containers whose nested commands run through the
// session's processor table, in order, until one does not succeed.
//
// The container's commands are moved into the session's nested list and
// each is destroyed after its turn.  A nested UI alert answered
// asynchronously suspends the container with its remaining commands (the
// alert first) still in the nested list; the dispatcher then calls the
// container's processor again with the same command, and it goes on at the
// alert, so nothing that already ran runs twice and each Status is made
// once.  An Atomic stays open in the tree while it waits; the Statuses of
// its commands wait in the session beside it.
#include "dme/engine/mrvn_cmd_exec.h"

#include <cstdlib>

#include "dme/mrvn_dmtree.h"
#include "dme/mrvn_log.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_cmdproc.h"
#include "dme/engine/mrvn_sml_cmd.h"
#include "dme/engine/mrvn_srvtree.h"
#include "session/mrvn_session_context.h"

namespace dme::cmdproc {
namespace {

void ensureList(mrvn_ListNode *head)
{
    if (head->next == nullptr || head->prev == nullptr)
        mrvn_ListHeadInit(head);
}

uint64_t cmdIdOf(const mrvn_SmlCmd *cmd)
{
    switch (cmd->type) {
    case MRVN_SML_CMD_ALERT: return cmd->u.alert.cmdID;
    case MRVN_SML_CMD_ATOMIC:
    case MRVN_SML_CMD_SEQUENCE: return cmd->u.atomic.cmdID;
    case MRVN_SML_CMD_EXEC: return cmd->u.exec.cmdID;
    case MRVN_SML_CMD_RESULTS: return cmd->u.results.cmdID;
    case MRVN_SML_CMD_STATUS: return cmd->u.status.cmdID;
    case MRVN_SML_CMD_COPY:
    case MRVN_SML_CMD_GET:
    case MRVN_SML_CMD_ADD:
    case MRVN_SML_CMD_REPLACE:
    case MRVN_SML_CMD_DELETE: return cmd->u.generic.cmdID;
    default: return 0;
    }
}

bool allowedIn(uint32_t container, uint32_t type)
{
    switch (type) {
    case MRVN_SML_CMD_ALERT:
    case MRVN_SML_CMD_COPY:
    case MRVN_SML_CMD_ADD:
    case MRVN_SML_CMD_REPLACE:
    case MRVN_SML_CMD_DELETE: return true;
    // Reading and executing cannot be undone, so only a Sequence has them.
    case MRVN_SML_CMD_EXEC:
    case MRVN_SML_CMD_GET: return container == MRVN_SML_CMD_SEQUENCE;
    default: return false;
    }
}

// A nested command's outcome lets the container go on: done, or accepted
// to be carried out later.
bool succeeded(int32_t code)
{
    return code == MRVN_STATUS_OK || code == MRVN_STATUS_ACCEPTED;
}

// The gate's refusal for the session, or 0 when its commands may run.
int32_t gateRefusal(const mrvn_SessionContext *session)
{
    int32_t result = session->serverAuthResult;
    if (result == 0 || result == 1)
        return 0;
    return result == 2 ? MRVN_STATUS_MISSING_CREDENTIALS : MRVN_STATUS_UNAUTHORIZED;
}

// One container being run.
struct Container {
    mrvn_SessionContext *session;
    mrvn_SmlCmd *cmd;
    int32_t *status;
    int32_t code = MRVN_STATUS_OK; // stays 200 while every command succeeded
    int32_t result = MRVN_OK;      // the processor's result
    bool outOfMemory = false;

    // Appends to `list` a Status of `code` for `answered` (none with NoResp).
    void answer(mrvn_ListNode *list, const mrvn_SmlCmd *answered, int32_t statusCode)
    {
        if (status != nullptr && statusCode != MRVN_STATUS_OK)
            *status = statusCode;
        if (answered->noResp != 0)
            return;
        auto *st = static_cast<mrvn_SmlCmd *>(calloc(1, sizeof(mrvn_SmlCmd)));
        if (st == nullptr) {
            outOfMemory = true;
            return;
        }
        mrvn_BldBuildCmdStatus(st, 0, session->serverMsgId, cmdIdOf(answered), answered->type, nullptr, nullptr,
                               nullptr, static_cast<uint64_t>(statusCode), nullptr);
        mrvn_ListAppend(list, &st->node);
    }

    void dropFirstNested()
    {
        mrvn_SmlCmd *first = MRVN_SML_CMD_OF(session->nested.next);
        mrvn_ListRemove(&session->nested, &first->node);
        mrvn_BldDestroyCmd(first);
    }

    // Moves the container's commands into the nested list, emptied first.
    void takeCommands()
    {
        mrvn_BldDestroyCmdList(&session->nested);
        mrvn_ListNode *cmds = &cmd->u.atomic.cmds;
        if (cmds->next != nullptr && cmds->prev != nullptr && mrvn_ListValid(cmds))
            mrvn_ListConcatenate(&session->nested, cmds);
    }

    // Runs the nested commands in order while the code stays 200; their
    // Statuses go to the outgoing list.  MRVN_PENDING when a UI alert waits
    // for the host (it stays first in the nested list); otherwise MRVN_OK.
    int32_t runNested()
    {
        mrvn_ListNode *nested = &session->nested;
        while (!mrvn_ListEmpty(nested) && code == MRVN_STATUS_OK && !outOfMemory) {
            mrvn_SmlCmd *c = MRVN_SML_CMD_OF(nested->next);
            mrvn_CmdProcessorFn processor = mrvn_CmdProcessorOf(session, c->type);
            if (!allowedIn(cmd->type, c->type) || processor == nullptr) {
                mrvn_LogV(MRVN_LOG_WARNING, "%s cmd (CmdID: %llu) is not allowed in %s", mrvn_CommandName(c->type),
                          static_cast<unsigned long long>(cmdIdOf(c)), mrvn_CommandName(cmd->type));
                code = MRVN_STATUS_COMMAND_FAILED;
                if (cmd->type == MRVN_SML_CMD_SEQUENCE)
                    result = MRVN_ERR_FAILED;
                answer(&session->outgoing, c, code);
                dropFirstNested();
                break;
            }
            const mrvn_ListNode *lastBefore = session->outgoing.prev;
            int32_t nestedStatus = MRVN_STATUS_OK;
            int32_t rc = processor(session, c, &nestedStatus);
            if (rc == MRVN_PENDING)
                return MRVN_PENDING;
            if (rc == MRVN_SESSION_ABORTED) {
                // The server ends the session: nothing more runs, and an
                // Atomic is undone.
                result = rc;
                code = MRVN_STATUS_COMMAND_FAILED;
            } else if (rc != MRVN_OK) {
                // A failure that made no Status must not pass for success.
                mrvn_LogV(MRVN_LOG_WARNING, "%s cmd (CmdID: %llu) in %s failed with %d", mrvn_CommandName(c->type),
                          static_cast<unsigned long long>(cmdIdOf(c)), mrvn_CommandName(cmd->type), rc);
                code = MRVN_STATUS_COMMAND_FAILED;
                if (session->outgoing.prev == lastBefore)
                    answer(&session->outgoing, c, code);
            } else if (!succeeded(nestedStatus)) {
                code = nestedStatus;
            }
            dropFirstNested();
        }
        return MRVN_OK;
    }

    // Every command that did not run gets 215 (not executed).
    void concludeSequenceCommands()
    {
        while (!mrvn_ListEmpty(&session->nested)) {
            answer(&session->outgoing, MRVN_SML_CMD_OF(session->nested.next), MRVN_STATUS_NOT_EXECUTED);
            dropFirstNested();
        }
    }

    // The container now waits for the nested UI alert.
    void park()
    {
        session->containerType = cmd->type;
        session->containerCmdId = cmd->u.atomic.cmdID;
    }

    bool resuming() const
    {
        return session->containerType == cmd->type && session->containerCmdId == cmd->u.atomic.cmdID &&
               !mrvn_ListEmpty(&session->nested);
    }
};

mrvn_DMTreeContext *treeOf(const mrvn_SessionContext *session)
{
    return mrvn_mtree_getContext(session->engine);
}

// A container left waiting that is not the one now processed: its state
// goes, and an Atomic it held open is undone.
void releaseParked(mrvn_SessionContext *session)
{
    mrvn_BldDestroyCmdList(&session->nested);
    mrvn_BldDestroyCmdList(&session->containerStatuses);
    if (session->atomicOpen != 0) {
        int32_t rc = mrvn_SrvTreeAtomicAbort(treeOf(session));
        if (rc != MRVN_OK)
            mrvn_LogV(MRVN_LOG_CRITICAL, "An abandoned Atomic could not be rolled back: %d", rc);
        session->atomicOpen = 0;
    }
    session->containerType = 0;
    session->containerCmdId = 0;
}

bool validContainer(const mrvn_SessionContext *session, const mrvn_SmlCmd *cmd, uint32_t type)
{
    return session != nullptr && cmd != nullptr && cmd->type == type;
}

void prepare(Container &c)
{
    mrvn_SessionContext *session = c.session;
    ensureList(&session->outgoing);
    ensureList(&session->staging);
    ensureList(&session->nested);
    ensureList(&session->containerStatuses);
    if (c.status != nullptr)
        *c.status = MRVN_STATUS_OK;
}

// Statuses of commands whose change the rollback undid say so.
void markRolledBack(mrvn_ListNode *statuses)
{
    for (mrvn_ListNode *n = statuses->next; n != statuses; n = n->next) {
        mrvn_SmlStatus &st = MRVN_SML_CMD_OF(n)->u.status;
        if (MRVN_SML_CMD_OF(n)->type != MRVN_SML_CMD_STATUS || st.data != MRVN_STATUS_OK)
            continue;
        if (st.cmd == MRVN_SML_CMD_ADD || st.cmd == MRVN_SML_CMD_COPY || st.cmd == MRVN_SML_CMD_DELETE ||
            st.cmd == MRVN_SML_CMD_REPLACE)
            st.data = MRVN_STATUS_ATOMIC_ROLLBACK_OK;
    }
}

} // namespace
} // namespace dme::cmdproc

using namespace dme::cmdproc;

extern "C" {

DME_API int32_t atomic_processor(mrvn_SessionContext *session, mrvn_SmlCmd *cmd, int32_t *status)
{
    if (!validContainer(session, cmd, MRVN_SML_CMD_ATOMIC))
        return MRVN_ERR_INVALID_PARAM;
    Container c{session, cmd, status};
    prepare(c);
    bool resume = c.resuming();
    if (!resume) {
        if (session->containerType != 0)
            releaseParked(session);
        if (int32_t refusal = gateRefusal(session)) {
            c.answer(&session->outgoing, cmd, refusal);
            return c.outOfMemory ? MRVN_ERR_NO_MEMORY : MRVN_OK;
        }
        c.takeCommands();
    }

    // The Atomic's own Status goes before those of its commands, and its
    // code is known only at the end: they are collected apart meanwhile.
    mrvn_ListNode saved;
    mrvn_ListHeadInit(&saved);
    mrvn_ListConcatenate(&saved, &session->outgoing);
    if (resume) {
        mrvn_ListConcatenate(&session->outgoing, &session->containerStatuses);
        session->containerType = 0;
    } else if (int32_t rc = mrvn_SrvTreeAtomicStart(treeOf(session)); rc != MRVN_OK) {
        mrvn_LogV(MRVN_LOG_WARNING, "Atomic (CmdID: %llu) could not start: %d",
                  static_cast<unsigned long long>(cmd->u.atomic.cmdID), rc);
        c.code = MRVN_STATUS_COMMAND_FAILED;
    } else {
        session->atomicOpen = 1;
    }

    if (c.runNested() == MRVN_PENDING) {
        mrvn_ListConcatenate(&session->containerStatuses, &session->outgoing);
        mrvn_ListConcatenate(&session->outgoing, &saved);
        c.park();
        return MRVN_PENDING;
    }
    c.concludeSequenceCommands();
    mrvn_ListNode produced;
    mrvn_ListHeadInit(&produced);
    mrvn_ListConcatenate(&produced, &session->outgoing);
    mrvn_ListConcatenate(&session->outgoing, &saved);

    if (session->atomicOpen != 0) {
        session->atomicOpen = 0;
        bool rolledBack = false;
        if (c.code == MRVN_STATUS_OK) {
            // A commit that fails undoes the changes as an abort does.
            rolledBack = mrvn_SrvTreeAtomicCommit(treeOf(session)) != MRVN_OK;
            c.code = rolledBack ? MRVN_STATUS_ATOMIC_FAILED : MRVN_STATUS_OK;
        } else {
            rolledBack = mrvn_SrvTreeAtomicAbort(treeOf(session)) == MRVN_OK;
            c.code = rolledBack ? MRVN_STATUS_ATOMIC_FAILED : MRVN_STATUS_ATOMIC_ROLLBACK_FAILED;
        }
        // The server must not believe that undone changes took effect.
        if (rolledBack)
            markRolledBack(&produced);
    }
    c.answer(&session->outgoing, cmd, c.code);
    mrvn_ListConcatenate(&session->outgoing, &produced);
    return c.outOfMemory ? MRVN_ERR_NO_MEMORY : c.result;
}

DME_API int32_t sequence_processor(mrvn_SessionContext *session, mrvn_SmlCmd *cmd, int32_t *status)
{
    if (!validContainer(session, cmd, MRVN_SML_CMD_SEQUENCE))
        return MRVN_ERR_INVALID_PARAM;
    Container c{session, cmd, status};
    prepare(c);
    if (c.resuming()) {
        session->containerType = 0;
    } else {
        if (session->containerType != 0)
            releaseParked(session);
        // The Sequence's own Status comes first, before its commands'.
        int32_t refusal = gateRefusal(session);
        c.answer(&session->outgoing, cmd, refusal != 0 ? refusal : MRVN_STATUS_OK);
        c.takeCommands();
        if (refusal != 0) {
            while (!mrvn_ListEmpty(&session->nested)) {
                c.answer(&session->outgoing, MRVN_SML_CMD_OF(session->nested.next), refusal);
                c.dropFirstNested();
            }
            return c.outOfMemory ? MRVN_ERR_NO_MEMORY : MRVN_OK;
        }
    }
    if (c.runNested() == MRVN_PENDING) {
        c.park();
        return MRVN_PENDING;
    }
    c.concludeSequenceCommands();
    return c.outOfMemory ? MRVN_ERR_NO_MEMORY : c.result;
}

} // extern "C"
