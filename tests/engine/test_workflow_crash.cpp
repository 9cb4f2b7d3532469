// A process killed at any moment while workflows rewrite their backup file
// leaves a file that recovers whole: the last state it wrote, or the next.
#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dme/mrvn_dme_session.h"
#include "dme/mrvn_nodeinfo.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_sml_cmd.h"
#include "engine/mrvn_engine_context.h"
#include "engine/mrvn_workflow_backup.h"
#include "engine/mrvn_workflow_record.h"
#include "support/child_pipe.h"
#include "support/temp_dir.h"

namespace {

using dmetest::readAll;
using dmetest::report;

constexpr int kRounds = 60;
constexpr int32_t kPerCycle = 5;  // four starts, then a cancel of all four
// Generations count up from 1, so a negative value on the pipe can't be mistaken for one.
constexpr int32_t kChildFailed = -1;


// Generation g starts a recoverable workflow whose alert's correlator is
// g, except every fifth, which cancels them all (the file goes).
[[noreturn]] void rewriteForever(const std::string &path, int fd)
{
    mrvn_EngineContext engine{};
    engine.self = &engine;
    // Mode 1 leaves the running to the host, and this loop never asks for a continue, so started
    // workflows stay listed until the next cancel.
    engine.operatingMode = 1;
    engine.backupPath = strdup(path.c_str());
    // The child is a fork of the test process, so it leaves through _exit, which skips the exit
    // handlers and stream flushes inherited from the parent.
    if (mrvn_HALMutexInit(&engine.mutex) != 0 || mrvn_HALCondVarInit(&engine.condition) != 0)
        ::_exit(1);
    mrvn_ListHeadInit(&engine.workflows);
    mrvn_SessionAttr attributes{};
    strcpy(attributes.serverId, "master");
    attributes.flags = MRVN_DME_SESSION_RECOVERABLE;
    for (int32_t generation = 1;; ++generation) {
        int32_t rc;
        if (generation % kPerCycle == 0) {
            rc = mrvn_dme_run(&engine, MRVN_DME_RUN_CANCEL);
        } else {
            mrvn_GenericAlert alert{};
            std::string correlator = std::to_string(generation);
            rc = mrvn_SetAlert(&alert, 1226, correlator.c_str());
            if (rc == MRVN_OK)
                rc = mrvn_AddAlertItem(&alert, 4, "data", MRVN_FORMAT_CHR, "x-type", 0, "./S", nullptr);
            if (rc == MRVN_OK)
                rc = mrvn_dme_startSession(&engine, &attributes, &alert, nullptr);
            mrvn_FreeGenericAlert(&alert);
        }
        // Reported only after the call has returned, so the file is never behind the pipe. A kill
        // between the two leaves it one generation ahead: 7 is written, but 6 is the last
        // reported.
        report(fd, rc == MRVN_OK ? generation : kChildFailed);
        if (rc != MRVN_OK)
            ::_exit(1);
    }
}

// The correlators a file of generation g holds, oldest first.
std::vector<std::string> expectedAt(int32_t generation)
{
    std::vector<std::string> out;
    // Generation 7 starts at 7 - 2 + 1 = 6 and gives "6", "7"; generation 4 gives "1" to "4";
    // generation 5, a cancel, gives nothing.
    for (int32_t g = generation - generation % kPerCycle + 1; g <= generation && generation % kPerCycle != 0; ++g)
        out.push_back(std::to_string(g));
    return out;
}


TEST(WorkflowBackupCrash, EveryKillLeavesTheLastStateOrTheNext)
{
    dmetest::TempDir dir;
    const std::string path = dir.path() + "/wfc.bak";
    // The seed is printed with a failure so the same pauses can be drawn again, though the exact
    // moment of the kill still depends on scheduling.
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pause(0, 3000);  // microseconds after the first write
    SCOPED_TRACE("seed " + std::to_string(seed));

    int killedMidway = 0;
    for (int round = 0; round < kRounds; ++round) {
        ::unlink(path.c_str());
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            rewriteForever(path, fds[1]);
        }
        ::close(fds[1]);
        int32_t first = 0;
        // Blocks until the first generation is reported, so the kill can't land in the child's
        // setup. If the child exits before that, the read returns 0, because the parent has
        // already closed its own write end.
        ssize_t got = ::read(fds[0], &first, sizeof first);
        ::usleep(static_cast<useconds_t>(pause(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        // Once the child is reaped, no write end is open, so reading the rest of the pipe comes to
        // an end.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        std::vector<int32_t> recorded = readAll(fds[0]);
        ::close(fds[0]);
        // Checked only now, so that a failed round leaves no child running and no descriptor open.
        ASSERT_EQ(got, static_cast<ssize_t>(sizeof first)) << "round " << round;
        // The first value was already taken off the pipe; putting it back in front also guarantees
        // that back() has an element.
        recorded.insert(recorded.begin(), first);
        for (int32_t value : recorded)
            ASSERT_NE(value, kChildFailed) << "a write failed in round " << round;
        const int32_t last = recorded.back();

        // Stays empty when there is no file, which is the state expected after a cancel.
        std::vector<std::string> inFile;
        if (::access(path.c_str(), F_OK) == 0) {
            mrvn_EngineContext reader{};
            reader.self = &reader;
            // Borrowed from path, so it must not be freed through the reader.
            reader.backupPath = const_cast<char *>(path.c_str());
            mrvn_ListNode workflows;
            ASSERT_EQ(dme::engine::workflowBackupRead(&reader, &workflows), MRVN_OK)
                << "round " << round << ": the file does not recover whole";
            while (!mrvn_ListEmpty(&workflows)) {
                // Each workflow is unlinked before it is released, so the list never leads through
                // a freed node.
                dme::engine::Workflow *wf = dme::engine::workflowOf(workflows.next);
                mrvn_ListRemove(&workflows, &wf->link);
                if (!mrvn_ListEmpty(&wf->pendingAlerts))
                    inFile.push_back(MRVN_SML_CMD_OF(wf->pendingAlerts.next)->u.alert.correlator);
                dme::engine::workflowRelease(wf);
            }
        }
        const bool atLast = inFile == expectedAt(last);
        // With 4 as the last record, the file may hold "1" to "4", or be gone because the cancel
        // of generation 5 finished unreported.
        const bool atNext = inFile == expectedAt(last + 1);
        ASSERT_TRUE(atLast || atNext) << "round " << round << ": last recorded generation " << last << ", file holds "
                                      << ::testing::PrintToString(inFile);
        // Counts the rounds in which the file was one step ahead. It is recorded and not asserted,
        // since timing decides it.
        killedMidway += !atLast;
    }
    RecordProperty("killed_between_write_and_record", killedMidway);
}

} // namespace
