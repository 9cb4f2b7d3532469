// Atomic and Sequence over a real session and DM tree: the order and
// codes of their Statuses, the rollback of a failed Atomic down to the
// tree's file, failures inside them, and a UI alert inside them answered
// asynchronously.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmdproc/cmd_session_fixture.h"
#include "dme/engine/mrvn_dmtree_engine.h"
#include "dme/engine/mrvn_srvtree.h"
#include "platform/mrvn_hal_testhooks.h"
#include "support/test_host.h"

namespace cmdtest {
namespace {

// Runs Atomic and Sequence containers against a DM tree by sending XML bodies through receive and
// dispatch, then checks the Statuses, which nodes exist and what the tree file holds. A
// container's inner commands are strings joined in the order they are to run. The tests count on
// ./A/c with the value sea and ./A/d with the value dee being present, and on ./A/n, ./A/m and
// ./A/zz being free. When an alert waits, dispatch is called again after host.complete and has to
// go on where it stopped.
std::string atomic(int id, const std::string &inner)
{
    return containerXml("Atomic", id, inner);
}
std::string sequence(int id, const std::string &inner)
{
    return containerXml("Sequence", id, inner);
}
// A confirm alert of the test's host.
std::string confirm(int id)
{
    return alertXml(id, 1101, {"MAXDT=30", "Go on?"});
}

class ContainerTest : public SessionTest {
protected:
    // The tree file as a sync writes it now.
    std::string treeFile()
    {
        // EXPECT and not ASSERT, which can be used just in functions that return void. A failed
        // sync is recorded and the file is still read.
        EXPECT_EQ(mrvn_SyncDMTree(ctx), MRVN_OK);
        return dir.read("mgmtree.tre");
    }
};

// A processor that fails with an engine result and makes no Status.
int32_t failingProcessor(mrvn_SessionContext *, mrvn_SmlCmd *, int32_t *status)
{
    // The status says OK although the call fails, so a container has to go by the returned result
    // and not by the status alone.
    if (status != nullptr)
        *status = MRVN_STATUS_OK;
    return MRVN_ERR_NO_MEMORY;
}

// ---- a table of containers and their answers -----------------------------------

struct Case {
    const char *name;
    std::string body;
    // Expected Statuses in outgoing order, as command, CmdID, code and URI. Results stands for the
    // data returned by a Get.
    Answers answers;
    std::vector<const char *> present; // nodes that exist afterwards
    std::vector<const char *> absent;  // nodes that do not
    // What dispatch returns. A failed container still gives MRVN_OK, as its failure is told in the
    // Statuses; an abort by the server does not.
    int32_t rc = MRVN_OK;
    int32_t authResult = 0;
};

std::ostream &operator<<(std::ostream &os, const Case &c)
{
    return os << c.name;
}

// A failed Atomic answers 507, gives 216 to commands it undid, keeps the failing command's own
// code and gives 215 to those not run. For Add n, Delete zz, Add m that makes 216, 404, 215, with
// neither n nor m left. An Alert keeps its 200. A Sequence answers 200 for itself, stops at the
// first failure and leaves earlier changes in the tree. Without authentication the Atomic answers
// for itself alone, but the Sequence also answers for its commands. The aborting Alert 1223 has no
// Status.
const Case kCases[] = {
    {"AtomicCommits", atomic(3, addXml(4, "./A/n") + replaceXml(5, "./A/c", "ocean")),
     {"Atomic 3 200", "Add 4 200 ./A/n", "Replace 5 200 ./A/c"}, {"./A/n"}, {}},
    {"AtomicSecondAddFails", atomic(3, addXml(4, "./A/n") + addXml(5, "./A/c")),
     {"Atomic 3 507", "Add 4 216 ./A/n", "Add 5 418 ./A/c"}, {}, {"./A/n"}},
    {"AtomicNothingRunsAfterTheFailure", atomic(3, addXml(4, "./A/n") + deleteXml(5, "./A/zz") + addXml(6, "./A/m")),
     {"Atomic 3 507", "Add 4 216 ./A/n", "Delete 5 404 ./A/zz", "Add 6 215"}, {"./A/c"}, {"./A/n", "./A/m"}},
    {"AtomicFirstFails", atomic(3, deleteXml(4, "./A/zz") + deleteXml(5, "./A/c")),
     {"Atomic 3 507", "Delete 4 404 ./A/zz", "Delete 5 215"}, {"./A/c"}, {}},
    {"AtomicKeepsAnAlertsCode", atomic(3, alertXml(4, 1222) + addXml(5, "./A/c")),
     {"Atomic 3 507", "Alert 4 200", "Add 5 418 ./A/c"}, {}, {}},
    {"AtomicWithoutCredentials", atomic(3, addXml(4, "./A/n")), {"Atomic 3 407"}, {}, {"./A/n"}, MRVN_OK, 2},
    {"AtomicWithWrongCredentials", atomic(3, addXml(4, "./A/n")), {"Atomic 3 401"}, {}, {"./A/n"}, MRVN_OK, 3},
    {"AtomicNoRespCommandsStayQuiet",
     atomic(3, "<Add><CmdID>4</CmdID><NoResp/>" + leafItem("./A/n", "v") + "</Add>" + addXml(5, "./A/c") +
                   "<Delete><CmdID>6</CmdID><NoResp/><Item><Target><LocURI>./A/d</LocURI></Target></Item></Delete>"),
     {"Atomic 3 507", "Add 5 418 ./A/c"}, {"./A/d"}, {"./A/n"}},
    {"AtomicAbortedByTheServer", atomic(3, addXml(4, "./A/n") + alertXml(5, 1223) + addXml(6, "./A/m")),
     {"Atomic 3 507", "Add 4 216 ./A/n", "Add 6 215"}, {}, {"./A/n", "./A/m"}, MRVN_SESSION_ABORTED},
    {"SequenceRunsInOrder", sequence(3, addXml(4, "./A/n") + getXml(5, "./A/n") + deleteXml(6, "./A/d")),
     {"Sequence 3 200", "Add 4 200 ./A/n", "Get 5 200 ./A/n", "Results", "Delete 6 200 ./A/d"}, {"./A/n"},
     {"./A/d"}},
    {"SequenceOwnStatusFirstThen215", sequence(3, addXml(4, "./A/n") + addXml(5, "./A/c") + replaceXml(6, "./A/d")),
     {"Sequence 3 200", "Add 4 200 ./A/n", "Add 5 418 ./A/c", "Replace 6 215"}, {"./A/n"}, {}},
    {"SequenceStopsAtAnUnsupportedAlert", sequence(3, alertXml(4, 1226) + addXml(5, "./A/n")),
     {"Sequence 3 200", "Alert 4 406", "Add 5 215"}, {}, {"./A/n"}},
    {"SequenceAbortedByTheServer", sequence(3, addXml(4, "./A/n") + alertXml(5, 1223) + addXml(6, "./A/m")),
     {"Sequence 3 200", "Add 4 200 ./A/n", "Add 6 215"}, {"./A/n"}, {"./A/m"}, MRVN_SESSION_ABORTED},
    {"SequenceWithoutCredentials", sequence(3, addXml(4, "./A/n") + getXml(5, "./A/c")),
     {"Sequence 3 407", "Add 4 407", "Get 5 407"}, {}, {"./A/n"}, MRVN_OK, 2},
    {"SequenceWithWrongCredentials", sequence(3, addXml(4, "./A/n")), {"Sequence 3 401", "Add 4 401"}, {},
     {"./A/n"}, MRVN_OK, 3},
    {"SequenceNoResp", "<Sequence><CmdID>3</CmdID><NoResp/>" + addXml(4, "./A/n") + "</Sequence>",
     {"Add 4 200 ./A/n"}, {"./A/n"}, {}},
};

class ContainerCases : public ContainerTest, public ::testing::WithParamInterface<Case> {};

TEST_P(ContainerCases, AnswersAndTree)
{
    const Case &c = GetParam();
    session->serverAuthResult = c.authResult;
    receive(c.body);
    EXPECT_EQ(dispatch(), c.rc);
    EXPECT_EQ(answers(), c.answers);
    for (const char *uri : c.present)
        EXPECT_TRUE(exists(uri)) << uri;
    for (const char *uri : c.absent)
        EXPECT_FALSE(exists(uri)) << uri;
    EXPECT_EQ(ctx->inAtomic, 0) << "no Atomic stays open";
    // Must be empty also after an abort or a refusal, so that no command is left over for the next
    // dispatch.
    EXPECT_TRUE(mrvn_ListEmpty(&session->nested));
}

INSTANTIATE_TEST_SUITE_P(Table, ContainerCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// ---- the tree after an Atomic ----------------------------------------------------

TEST_F(ContainerTest, RollbackLeavesTheTreeFileByteIdentical)
{
    // Synced first, so the file already matches the tree and a later difference can come from the
    // Atomic alone.
    const std::string before = treeFile();
    ASSERT_FALSE(before.empty());
    // A changed, a deleted and an added node have to be undone together. The last Add fails with
    // 418, because ./A/c exists.
    receive(atomic(3, replaceXml(4, "./A/c", "ocean") + deleteXml(5, "./A/d") + addXml(6, "./A/n") +
                          addXml(7, "./A/c")));
    ASSERT_EQ(dispatch(), MRVN_OK);
    EXPECT_EQ(answers(), (Answers{"Atomic 3 507", "Replace 4 216 ./A/c", "Delete 5 216 ./A/d", "Add 6 216 ./A/n",
                                  "Add 7 418 ./A/c"}));
    EXPECT_EQ(value("./A/c"), "sea");
    EXPECT_EQ(value("./A/d"), "dee");
    // treeFile syncs again, so a change that the rollback left in memory would reach the file and
    // show here.
    EXPECT_EQ(treeFile(), before);
}

TEST_F(ContainerTest, CommitWritesTheTreeFile)
{
    const std::string before = treeFile();
    receive(atomic(3, replaceXml(4, "./A/c", "ocean")));
    ASSERT_EQ(dispatch(), MRVN_OK);
    EXPECT_EQ(answers(), (Answers{"Atomic 3 200", "Replace 4 200 ./A/c"}));
    // Read without a sync, to see what the commit itself wrote. The sync in treeFile below must
    // then change nothing.
    const std::string after = dir.read("mgmtree.tre");
    EXPECT_NE(after, before) << "the commit wrote the change";
    EXPECT_EQ(treeFile(), after);
}

TEST_F(ContainerTest, AFailedCommitRollsBackAndSaysSo)
{
    const std::string before = treeFile();
    receive(atomic(3, replaceXml(4, "./A/c", "ocean") + addXml(5, "./A/n")));
    dmetest::FaultInjector faults;
    // File renames fail from the first one on, set after treeFile has made its own sync. Both
    // commands succeed, so the failure comes from the commit and has to turn them into 216.
    faults.failFrom(MRVN_FAULT_FILE_RENAME, 1);
    ASSERT_EQ(dispatch(), MRVN_OK);
    EXPECT_EQ(answers(), (Answers{"Atomic 3 507", "Replace 4 216 ./A/c", "Add 5 216 ./A/n"}));
    EXPECT_EQ(value("./A/c"), "sea");
    EXPECT_FALSE(exists("./A/n"));
    // Read directly, since a sync here would run while the fault injector is still in scope.
    EXPECT_EQ(dir.read("mgmtree.tre"), before);
}

TEST_F(ContainerTest, AtomicThatCannotStartRunsNothing)
{
    ASSERT_EQ(mrvn_SrvTreeAtomicStart(ctx), MRVN_OK); // another Atomic holds the tree
    receive(atomic(3, addXml(4, "./A/n") + addXml(5, "./A/m")));
    ASSERT_EQ(dispatch(), MRVN_OK);
    // 500 and not 507, because the Atomic never opened; its commands get 215, as none of them ran.
    EXPECT_EQ(answers(), (Answers{"Atomic 3 500", "Add 4 215", "Add 5 215"}));
    EXPECT_FALSE(exists("./A/n"));
    EXPECT_EQ(ctx->inAtomic, 1) << "the other Atomic is not ended";
    EXPECT_EQ(mrvn_SrvTreeAtomicAbort(ctx), MRVN_OK);
}

TEST_F(ContainerTest, StatusesFollowWhatIsAlreadyOutgoing)
{
    receive(alertXml(2, 1222) + atomic(3, addXml(4, "./A/n")) + alertXml(5, 1222));
    ASSERT_EQ(dispatch(), MRVN_OK);
    // An Atomic's code is known after its commands have run, yet its Status must stand ahead of
    // theirs and behind that of Alert 2, which was already queued.
    EXPECT_EQ(answers(), (Answers{"Alert 2 200", "Atomic 3 200", "Add 4 200 ./A/n", "Alert 5 200"}));
}

// ---- commands a container may not hold ---------------------------------------------

// The reader refuses such nesting in a message; a container built in
// memory may still hold anything, and the processors refuse it too.
TEST_F(ContainerTest, CommandsOutsideTheAllowedTypesAreRefused)
{
    struct Nesting {
        const char *container;
        std::string inner; // moved into the container, before its Add of ./A/m
        Answers answers;
        int32_t rc;
    };
    const Nesting cases[] = {
        {"Atomic", getXml(5, "./A/c"), {"Atomic 3 507", "Add 4 216 ./A/n", "Get 5 500", "Add 6 215"}, MRVN_OK},
        {"Atomic", "<Exec><CmdID>5</CmdID><Item><Target><LocURI>./A/c</LocURI></Target></Item></Exec>",
         {"Atomic 3 507", "Add 4 216 ./A/n", "Exec 5 500", "Add 6 215"}, MRVN_OK},
        {"Atomic", sequence(5, addXml(7, "./A/k")), {"Atomic 3 507", "Add 4 216 ./A/n", "Sequence 5 500", "Add 6 215"},
         MRVN_OK},
        {"Atomic", atomic(5, addXml(7, "./A/k")), {"Atomic 3 507", "Add 4 216 ./A/n", "Atomic 5 500", "Add 6 215"},
         MRVN_OK},
        {"Sequence", atomic(5, addXml(7, "./A/k")),
         {"Sequence 3 200", "Add 4 200 ./A/n", "Atomic 5 500", "Add 6 215"}, MRVN_ERR_FAILED},
        {"Sequence", sequence(5, addXml(7, "./A/k")),
         {"Sequence 3 200", "Add 4 200 ./A/n", "Sequence 5 500", "Add 6 215"}, MRVN_ERR_FAILED},
    };
    for (const Nesting &c : cases) {
        mrvn_BldDestroyCmdList(&session->outgoing);
        mrvn_BldDestroyCmdList(&session->nested);
        // The Sequence cases leave ./A/n behind, as nothing is undone there. It would make Add 4
        // of the next round answer 418.
        if (exists("./A/n")) {
            ASSERT_EQ(mrvn_DirectTreeDeleteNode(ctx, "./A/n"), MRVN_OK);
        }
        // The inner command is sent beside the container, read as the second of two, and then
        // moved into it in memory.
        receive(containerXml(c.container, 3, addXml(4, "./A/n") + addXml(6, "./A/m")) + c.inner);
        ASSERT_EQ(mrvn_ListLength(&session->received), 2);
        mrvn_SmlCmd *container = first();
        mrvn_SmlCmd *inner = MRVN_SML_CMD_OF(session->received.prev);
        mrvn_ListRemove(&session->received, &inner->node);
        // Placed after the container's first command, which gives the order 4, 5, 6. The Sequence
        // cases reach their list through u.atomic as well, so both kinds must keep it in the same
        // place.
        mrvn_ListInsert(container->u.atomic.cmds.next, &inner->node);
        EXPECT_EQ(dispatch(), c.rc) << c.container << " " << c.inner;
        EXPECT_EQ(answers(), c.answers) << c.container << " " << c.inner;
        EXPECT_FALSE(exists("./A/k"));
        EXPECT_FALSE(exists("./A/m"));
        EXPECT_EQ(ctx->inAtomic, 0);
    }
}

// ---- failures of nested processors -------------------------------------------------

TEST_F(ContainerTest, AnEngineFailureInsideAnAtomicIsAnswered500AndRolledBack)
{
    // The table is indexed by command type less one. With this entry the Delete of an existing
    // node fails without a Status of its own, so the Atomic has to supply the 500.
    session->commandProcessor->entries[MRVN_SML_CMD_DELETE - 1].processor = failingProcessor;
    receive(atomic(3, addXml(4, "./A/n") + deleteXml(5, "./A/c") + addXml(6, "./A/m")));
    ASSERT_EQ(dispatch(), MRVN_OK);
    EXPECT_EQ(answers(), (Answers{"Atomic 3 507", "Add 4 216 ./A/n", "Delete 5 500", "Add 6 215"}));
    EXPECT_FALSE(exists("./A/n"));
}

TEST_F(ContainerTest, AnEngineFailureInsideASequenceIsAnswered500)
{
    // The same failing Delete, but the Sequence stops without undoing ./A/n, and dispatch returns
    // MRVN_OK instead of the processor's error.
    session->commandProcessor->entries[MRVN_SML_CMD_DELETE - 1].processor = failingProcessor;
    receive(sequence(3, addXml(4, "./A/n") + deleteXml(5, "./A/c") + addXml(6, "./A/m")));
    ASSERT_EQ(dispatch(), MRVN_OK);
    EXPECT_EQ(answers(), (Answers{"Sequence 3 200", "Add 4 200 ./A/n", "Delete 5 500", "Add 6 215"}));
    EXPECT_TRUE(exists("./A/n"));
    EXPECT_FALSE(exists("./A/m"));
}

TEST_F(ContainerTest, AnExecAcceptedForLaterLetsTheSequenceGoOn)
{
    dmetest::TestLibrary library("ExecPlugin.lib", 913, svctest::ExecPlugin::lookup);
    mountExecPlugin("ExecPlugin.lib");
    // Gives the Exec a 202, which the Sequence must not take for a failure: Add 5 runs and is
    // answered 200, not 215.
    svctest::ExecPlugin::status = MRVN_STATUS_ACCEPTED;
    receive(sequence(3, "<Exec><CmdID>4</CmdID><Item><Target><LocURI>./Run/Go</LocURI></Target></Item></Exec>" +
                            addXml(5, "./A/n")));
    ASSERT_EQ(dispatch(), MRVN_OK);
    EXPECT_EQ(answers(), (Answers{"Sequence 3 200", "Exec 4 202 ./Run/Go", "Add 5 200 ./A/n"}));
}

// ---- a UI alert inside a container, answered asynchronously ------------------------

TEST_F(ContainerTest, SequenceResumesAtItsWaitingAlert)
{
    host.mode = 1;
    receive(sequence(3, addXml(4, "./A/n") + confirm(5) + addXml(6, "./A/m")) + alertXml(7, 1222));
    ASSERT_EQ(dispatch(), MRVN_PENDING);
    EXPECT_TRUE(exists("./A/n"));
    EXPECT_FALSE(exists("./A/m"));
    // A Sequence queues its own 200 and its commands' Statuses as it goes, so they are already out
    // while the alert waits.
    EXPECT_EQ(answers(), (Answers{"Sequence 3 200", "Add 4 200 ./A/n"}));
    ASSERT_EQ(host.shown.size(), 1u);

    host.complete(MRVN_UI_RESULT_OK);
    ASSERT_EQ(dispatch(), MRVN_OK);
    // Running the Add of ./A/n again would have answered it 418.
    EXPECT_EQ(answers(), (Answers{"Sequence 3 200", "Add 4 200 ./A/n", "Alert 5 200", "Add 6 200 ./A/m",
                                  "Alert 7 200"}));
    EXPECT_TRUE(exists("./A/m"));
    EXPECT_EQ(host.shown.size(), 1u);
    EXPECT_EQ(session->uiAlert, nullptr);
    EXPECT_EQ(session->containerType, 0u);
    EXPECT_TRUE(mrvn_ListEmpty(&session->nested));
}

TEST_F(ContainerTest, SequenceStopsWhenTheUserSaysNo)
{
    host.mode = 1;
    receive(sequence(3, addXml(4, "./A/n") + confirm(5) + addXml(6, "./A/m")));
    ASSERT_EQ(dispatch(), MRVN_PENDING);
    host.complete(MRVN_UI_RESULT_NO);
    ASSERT_EQ(dispatch(), MRVN_OK);
    // The user's no, 304, stops the Sequence as an error would, so Add 6 gets 215 while ./A/n is
    // kept.
    EXPECT_EQ(answers(), (Answers{"Sequence 3 200", "Add 4 200 ./A/n", "Alert 5 304", "Add 6 215"}));
    EXPECT_FALSE(exists("./A/m"));
}

TEST_F(ContainerTest, SequenceWithTwoWaitingAlerts)
{
    host.mode = 1;
    // Given with both answers, but a confirm returns no item: Alert 4 is a plain 200, and the
    // choice in Alert 6 carries the 2.
    host.response = "2";
    receive(sequence(3, confirm(4) + addXml(5, "./A/n") + alertXml(6, 1103, {"DR=1", "Pick:", "a", "b"})));
    ASSERT_EQ(dispatch(), MRVN_PENDING);
    host.complete(MRVN_UI_RESULT_OK);
    // Takes the first answer, runs Add 5 and waits again at Alert 6, all in one call.
    ASSERT_EQ(dispatch(), MRVN_PENDING);
    EXPECT_EQ(answers(), (Answers{"Sequence 3 200", "Alert 4 200", "Add 5 200 ./A/n"}));
    host.complete(MRVN_UI_RESULT_OK);
    ASSERT_EQ(dispatch(), MRVN_OK);
    EXPECT_EQ(answers(), (Answers{"Sequence 3 200", "Alert 4 200", "Add 5 200 ./A/n", "Alert 6 200 [2]"}));
    EXPECT_EQ(host.shown.size(), 2u);
}

TEST_F(ContainerTest, AtomicStaysOpenWhileItsAlertWaits)
{
    host.mode = 1;
    receive(alertXml(2, 1222) + atomic(3, addXml(4, "./A/n") + confirm(5) + addXml(6, "./A/m")));
    ASSERT_EQ(dispatch(), MRVN_PENDING);
    // The Atomic is held open between dispatch calls: ./A/n is already visible in the tree but can
    // still be rolled back.
    EXPECT_EQ(ctx->inAtomic, 1);
    EXPECT_TRUE(exists("./A/n"));
    EXPECT_EQ(answers(), Answers{"Alert 2 200"}) << "the Atomic's Statuses wait for its own";

    host.complete(MRVN_UI_RESULT_OK);
    ASSERT_EQ(dispatch(), MRVN_OK);
    EXPECT_EQ(answers(), (Answers{"Alert 2 200", "Atomic 3 200", "Add 4 200 ./A/n", "Alert 5 200",
                                  "Add 6 200 ./A/m"}));
    EXPECT_EQ(ctx->inAtomic, 0);
    EXPECT_TRUE(exists("./A/m"));
    // The Statuses held back during the wait have moved to outgoing, and none may stay behind for
    // a later container.
    EXPECT_TRUE(mrvn_ListEmpty(&session->containerStatuses));
}

TEST_F(ContainerTest, AtomicRollsBackWhenTheUserCancels)
{
    const std::string before = treeFile();
    host.mode = 1;
    receive(atomic(3, addXml(4, "./A/n") + confirm(5) + addXml(6, "./A/m")));
    ASSERT_EQ(dispatch(), MRVN_PENDING);
    // A cancelled alert fails the Atomic. Add 4 ran in the earlier dispatch and still has to be
    // undone by this one.
    host.complete(MRVN_UI_RESULT_CANCELLED);
    ASSERT_EQ(dispatch(), MRVN_OK);
    EXPECT_EQ(answers(), (Answers{"Atomic 3 507", "Add 4 216 ./A/n", "Alert 5 214", "Add 6 215"}));
    EXPECT_FALSE(exists("./A/n"));
    EXPECT_EQ(treeFile(), before);
}

TEST_F(ContainerTest, ASessionEndedWhileItsAtomicWaitsUndoesIt)
{
    const std::string before = treeFile();
    host.mode = 1;
    receive(atomic(3, addXml(4, "./A/n") + confirm(5)));
    ASSERT_EQ(dispatch(), MRVN_PENDING);
    ASSERT_EQ(ctx->inAtomic, 1);
    // No dispatch will come to finish the Atomic, so the destroy itself has to abort it; otherwise
    // ./A/n would stay and inAtomic would remain 1.
    mrvn_SessionDestroy(session);
    session = nullptr;
    EXPECT_EQ(ctx->inAtomic, 0);
    EXPECT_FALSE(exists("./A/n"));
    EXPECT_EQ(treeFile(), before);
    host.complete(MRVN_UI_RESULT_OK); // the host answers too late: ignored
    EXPECT_EQ(host.resumes, 0);
}

TEST_F(ContainerTest, SynchronousAlertInsideAnAtomicNeedsNoResumption)
{
    receive(atomic(3, addXml(4, "./A/n") + confirm(5)));
    ASSERT_EQ(dispatch(), MRVN_OK);
    EXPECT_EQ(answers(), (Answers{"Atomic 3 200", "Add 4 200 ./A/n", "Alert 5 200"}));
}

TEST_F(ContainerTest, InvalidArguments)
{
    receive(sequence(3, addXml(4, "./A/n")));
    // A Sequence handed to the Atomic's processor is refused for its type, before its Add can
    // touch the tree.
    EXPECT_EQ(atomic_processor(session, first(), nullptr), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(atomic_processor(nullptr, first(), nullptr), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(sequence_processor(session, nullptr, nullptr), MRVN_ERR_INVALID_PARAM);
    EXPECT_TRUE(answers().empty());
    EXPECT_FALSE(exists("./A/n"));
}

} // namespace
} // namespace cmdtest
