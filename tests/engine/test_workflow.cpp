// The workflow controller: starting workflows in both operating modes,
// the host's control calls, the session events and the plugin callbacks.
#include "engine/workflow_fixture.h"

#include <atomic>
#include <thread>

#include "dme/engine/mrvn_iom.h"

namespace {

using wfctest::Alert;
using wfctest::WorkflowTest;

// Runs without a fixture because each call must be refused on its engine alone. The server name is
// filled in so that the attributes give no other reason for a refusal.
TEST(WorkflowArgs, InvalidEnginesAndArguments)
{
    mrvn_EngineContext stale{};  // self not set: not a live engine
    mrvn_SessionAttr a{};
    strcpy(a.serverId, "master");
    EXPECT_EQ(mrvn_dme_initSessionAttr(nullptr, &a), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_dme_initSessionAttr(&stale, &a), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_dme_startSession(nullptr, &a, nullptr, nullptr), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_dme_startSession(&stale, &a, nullptr, nullptr), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_dme_run(&stale, MRVN_DME_RUN_CONTINUE), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_dme_wait(&stale), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_dme_checkContext(&stale), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_dme_numberOfSessions(&stale), MRVN_ERR_INVALID_PARAM);
    // This call returns a type and no result code, so a bad engine gives 0, the same answer as for
    // a workflow without a known type.
    EXPECT_EQ(mrvn_dme_getSessionType(&stale), 0);
    EXPECT_EQ(mrvn_wfcShutdownAndWait(nullptr), MRVN_ERR_INVALID_PARAM);
}

TEST_F(WorkflowTest, AttributesTakeTheDefaultServerAndUnknownCommandsAreRefused)
{
    build(1);
    mrvn_SessionAttr a;
    // The fill pattern makes sure that the values checked below were written by the call and were
    // not there by chance.
    memset(&a, 0x55, sizeof a);
    ASSERT_EQ(mrvn_dme_initSessionAttr(&engine, &a), MRVN_OK);
    EXPECT_STREQ(a.serverId, "master");
    EXPECT_EQ(a.sessionId, 0);
    EXPECT_EQ(a.flags, MRVN_DME_SESSION_DEFAULT);
    EXPECT_EQ(mrvn_dme_startSession(&engine, &a, nullptr, nullptr) == MRVN_OK, true);
    a.serverId[0] = '\0';
    EXPECT_EQ(mrvn_dme_startSession(&engine, &a, nullptr, nullptr), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_dme_startSession(&engine, nullptr, nullptr, nullptr), MRVN_ERR_INVALID_PARAM);
    // Commands outside the known set are refused even though a workflow exists that a command
    // could act on.
    EXPECT_EQ(mrvn_dme_run(&engine, 7), MRVN_ERR_UNSUPPORTED);
    EXPECT_EQ(mrvn_dme_run(&engine, -1), MRVN_ERR_UNSUPPORTED);
    // The one workflow accepted above is still counted because nothing has run it in operating
    // mode 1; the refused starts added nothing. The context check gives 0 since the calling thread
    // is not inside a workflow.
    EXPECT_EQ(mrvn_dme_numberOfSessions(&engine), 1);
    EXPECT_EQ(mrvn_dme_checkContext(&engine), 0);
}

// Operating mode 1: the host's run calls carry the whole session.
TEST_F(WorkflowTest, HostDrivenWorkflowRunsOneSessionAndEnds)
{
    build(1);
    mrvn_SessionAttr a = attributes();
    mrvn_dme_Callback cb = caller.record();
    ASSERT_EQ(mrvn_dme_startSession(&engine, &a, nullptr, &cb), MRVN_OK);
    EXPECT_TRUE(caller.events.empty());  // nothing runs before the host does
    drive();
    EXPECT_EQ(sessionAlerts(), std::vector<std::string>{"Alert 1201"});
    ASSERT_FALSE(caller.events.empty());
    // The workflow's own events enclose those of its session: the start is reported first and the
    // end last, with the session's end in between.
    EXPECT_EQ(caller.events.front(), MRVN_DME_EVENT_WORKFLOW_STARTED);
    EXPECT_EQ(caller.events.back(), MRVN_DME_EVENT_WORKFLOW_ENDED);
    EXPECT_EQ(caller.count(MRVN_EVENT_SESSION_END), 1u);
    EXPECT_EQ(caller.endResults, std::vector<int32_t>{MRVN_OK});
    EXPECT_EQ(mrvn_dme_run(&engine, MRVN_DME_RUN_CONTINUE), MRVN_OK);  // nothing left to run
    EXPECT_NE(logText().find("WFC: StartSession() with serverId:master and sessionId:0"), std::string::npos);
}

// Flags 2: a server-initiated, recoverable workflow opens with Alert 1200
// and is kept in the backup file until it ends.
TEST_F(WorkflowTest, RecoverableWorkflowOpensWith1200AndKeepsTheBackupWhileItLives)
{
    build(1);
    mrvn_SessionAttr a = attributes(MRVN_DME_SESSION_RECOVERABLE);
    ASSERT_EQ(mrvn_dme_startSession(&engine, &a, nullptr, nullptr), MRVN_OK);
    // The backup is there before the first run call, so it is written by the start itself, and a
    // workflow that has not run yet could already be recovered.
    EXPECT_TRUE(backupExists());
    drive();
    EXPECT_EQ(sessionAlerts(), std::vector<std::string>{"Alert 1200"});
    EXPECT_FALSE(backupExists());
}

struct TypeCase {
    const char *type;
    int32_t sessionType;
};
// Each case starts a workflow with an alert of the given type and asks for the session type from
// inside the session, where it is defined.
class SessionTypeTest : public WorkflowTest, public ::testing::WithParamInterface<TypeCase> {};

// The session type is asked by the thread that runs the workflow.
TEST_P(SessionTypeTest, FromTheFirstTypedItem)
{
    build(1);
    Alert alert(GetParam().type);
    // Starts at -1, which is neither an expected type nor 0, so a hook that did not run cannot
    // pass for the result "no type".
    std::atomic<int32_t> seen{-1};
    std::atomic<int32_t> context{-1};
    // The hook captures locals by reference, which holds because drive() carries the workflow to
    // its end before they go out of scope.
    caller.hook = [&](int32_t event, void *) {
        if (event == MRVN_EVENT_SESSION_START) {
            seen = mrvn_dme_getSessionType(&engine);
            context = mrvn_dme_checkContext(&engine);
        }
    };
    mrvn_SessionAttr a = attributes();
    mrvn_dme_Callback cb = caller.record();
    ASSERT_EQ(mrvn_dme_startSession(&engine, &a, &alert.alert, &cb), MRVN_OK);
    drive();
    EXPECT_EQ(seen.load(), GetParam().sessionType);
    EXPECT_EQ(context.load(), 1);
    EXPECT_EQ(mrvn_dme_getSessionType(&engine), 0);  // not from another thread
    std::vector<std::string> alerts = sessionAlerts();
    ASSERT_GE(alerts.size(), 1u);
    EXPECT_EQ(alerts[0], "Alert 1201");
    bool generic = false;
    // The generic alert may be in any of the exchanges, so all are searched. It is expected for
    // unknown types and for a missing type as well: the type decides the session type, not whether
    // the alert is sent.
    for (const auto &ex : server.exchanges())
        for (const std::string &c : ex.commands)
            generic = generic || c == "Alert 1226";
    EXPECT_TRUE(generic);
}

// The type is compared over the length of a listed text, so "userrequest.extra" counts as
// "userrequest" and gives 6, while "firmwareupdate" with nothing after it matches no entry and
// gives 0. Text with no match and a null type give 0 too.
const TypeCase kTypes[] = {
    {"org.openmobilealliance.dm.firmwareupdate.userrequest", 6},
    {"org.openmobilealliance.dm.firmwareupdate.devicerequest", 7},
    {"com.ozt.vex.registration.devicerequest", 9},
    {"com.ozt.vex.file.delivery.devicerequest", 11},
    {"com.ozt.vex.file.delivery.status", 12},
    {"org.openmobilealliance.dm.firmwareupdate.downloadandupdate", 13},
    {"org.openmobilealliance.dm.firmwareupdate.userrequest.extra", 6},  // compared over the listed length
    {"org.openmobilealliance.dm.firmwareupdate", 0},                    // shorter than any listed text
    {"x-unknown", 0},
    {nullptr, 0},
};
// No name function is given, so googletest numbers the cases from 0 in table order; the case with
// the ".extra" suffix, for example, is number 6.
INSTANTIATE_TEST_SUITE_P(Table, SessionTypeTest, ::testing::ValuesIn(kTypes));

TEST_F(WorkflowTest, CancelOfANewHostDrivenWorkflowRemovesItAtOnce)
{
    build(1);
    mrvn_SessionAttr a = attributes(MRVN_DME_SESSION_RECOVERABLE);
    mrvn_dme_Callback cb = caller.record();
    ASSERT_EQ(mrvn_dme_startSession(&engine, &a, nullptr, &cb), MRVN_OK);
    ASSERT_TRUE(backupExists());
    // A host-driven workflow that has not begun has no thread to end it, so the cancel call must
    // remove it and its backup itself. The checks follow without drive(), and no package may have
    // reached the server.
    EXPECT_EQ(mrvn_dme_run(&engine, MRVN_DME_RUN_CANCEL), MRVN_OK);
    EXPECT_EQ(mrvn_dme_numberOfSessions(&engine), 0);
    EXPECT_FALSE(backupExists());
    EXPECT_TRUE(server.exchanges().empty());
}

// A host that continues from an event of the run itself does not nest a
// second run of the same workflow.
TEST_F(WorkflowTest, AContinueFromInsideTheRunIsRefused)
{
    build(1);
    std::atomic<int32_t> nested{-1};
    caller.hook = [&](int32_t event, void *) {
        // Called while the host's own run call is still on the stack. It must be refused with
        // MRVN_ERR_WRONG_STATE, and the outer run must go on undisturbed, which the single session
        // end and workflow end show.
        if (event == MRVN_EVENT_SESSION_START)
            nested = mrvn_dme_run(&engine, MRVN_DME_RUN_CONTINUE);
    };
    mrvn_SessionAttr a = attributes();
    mrvn_dme_Callback cb = caller.record();
    ASSERT_EQ(mrvn_dme_startSession(&engine, &a, nullptr, &cb), MRVN_OK);
    drive();
    EXPECT_EQ(nested.load(), MRVN_ERR_WRONG_STATE);
    EXPECT_EQ(caller.count(MRVN_DME_EVENT_WORKFLOW_ENDED), 1u);
    EXPECT_EQ(caller.count(MRVN_EVENT_SESSION_END), 1u);
}

// A plugin's alert reported while the first session ends goes in a
// follow-up session, whose identifier the session manager chooses.
TEST_F(WorkflowTest, AReportedAlertCausesOneFollowUpSession)
{
    build(1);
    Alert alert("org.openmobilealliance.dm.firmwareupdate.devicerequest");
    std::atomic<int32_t> reported{-1};
    caller.hook = [&](int32_t event, void *) {
        // The check for -1 limits the report to the first session's end. The follow-up session
        // ends with the same event, and without the check it would report the alert again and
        // cause a further session.
        if (event == MRVN_EVENT_SESSION_END && reported.load() == -1)
            reported = mrvn_wfcAlertCallback("master", &alert.alert, 0, &engine);
    };
    mrvn_SessionAttr a = attributes();
    // This number is for the first session only.
    a.sessionId = 77;
    mrvn_dme_Callback cb = caller.record();
    ASSERT_EQ(mrvn_dme_startSession(&engine, &a, nullptr, &cb), MRVN_OK);
    drive();
    EXPECT_EQ(reported.load(), MRVN_OK);
    // The second session carries the alert after its own 1201.
    EXPECT_EQ(sessionAlerts(), (std::vector<std::string>{"Alert 1201", "Alert 1201", "Alert 1226"}));
    // Two sessions but one workflow: the follow-up belongs to the workflow that was ending, so the
    // host hears of the workflow's end once, after both.
    EXPECT_EQ(caller.count(MRVN_EVENT_SESSION_END), 2u);
    EXPECT_EQ(caller.count(MRVN_DME_EVENT_WORKFLOW_ENDED), 1u);
    std::vector<dmetest::ScriptedServer::Exchange> ex = server.exchanges();
    bool generic = false;
    for (const auto &e : ex)
        for (const std::string &c : e.commands)
            generic = generic || c == "Alert 1226";
    EXPECT_TRUE(generic);
}

TEST_F(WorkflowTest, PluginCallbacksWithoutWorkflowOrServer)
{
    build(1);
    Alert alert("x");
    // Shows the two refusals apart: a named server without a workflow gives MRVN_ERR_NOT_FOUND,
    // and a missing server name MRVN_ERR_INVALID_PARAM. A null server is accepted only in the two
    // calls below that concern no single workflow.
    EXPECT_EQ(mrvn_wfcAlertCallback("master", &alert.alert, 0, &engine), MRVN_ERR_NOT_FOUND);
    EXPECT_EQ(mrvn_wfcAlertCallback(nullptr, &alert.alert, 0, &engine), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_wfcAlertCallback(nullptr, nullptr, 1, &engine), MRVN_OK);  // ends every plugin run
    EXPECT_EQ(mrvn_wfcExecCallback("master", "./Run/Go", &engine), MRVN_ERR_NOT_FOUND);
    EXPECT_EQ(mrvn_wfcExecCallback(nullptr, "./Run/Go", &engine), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_wfcResumeCallback(nullptr, 0, &engine), MRVN_OK);
}

// ---- the synchronous mode: a thread per workflow ----------------------------

TEST_F(WorkflowTest, ThreadRunsTheWholeWorkflow)
{
    build(0);
    std::atomic<int32_t> waitResult{-1}, context{-1};
    caller.hook = [&](int32_t event, void *) {
        if (event == MRVN_DME_EVENT_WORKFLOW_STARTED) {
            // Waiting here would block the very thread whose end is awaited, so the call must
            // return an error at once; otherwise the wait below would not return either.
            waitResult = mrvn_dme_wait(&engine);
            context = mrvn_dme_checkContext(&engine);
        }
    };
    mrvn_SessionAttr a = attributes();
    mrvn_dme_Callback cb = caller.record();
    ASSERT_EQ(mrvn_dme_startSession(&engine, &a, nullptr, &cb), MRVN_OK);
    // Blocks until the workflow has ended. The checks after it therefore see the final counts and
    // need no further synchronisation.
    EXPECT_EQ(mrvn_dme_wait(&engine), MRVN_OK);
    EXPECT_EQ(mrvn_dme_numberOfSessions(&engine), 0);
    EXPECT_EQ(waitResult.load(), MRVN_ERR_THREAD);  // a workflow never waits for itself
    EXPECT_EQ(context.load(), 1);
    EXPECT_EQ(sessionAlerts(), std::vector<std::string>{"Alert 1201"});
    EXPECT_EQ(caller.endResults, std::vector<int32_t>{MRVN_OK});
    EXPECT_EQ(caller.count(MRVN_DME_EVENT_WORKFLOW_ENDED), 1u);
}

TEST_F(WorkflowTest, ThreadCancelRightAfterStartEndsTheWorkflowOnce)
{
    build(0);
    mrvn_SessionAttr a = attributes();
    mrvn_dme_Callback cb = caller.record();
    ASSERT_EQ(mrvn_dme_startSession(&engine, &a, nullptr, &cb), MRVN_OK);
    // The cancel races with the new thread and may arrive before the first session or during it.
    // So the test fixes only what holds in both cases: one end of the workflow and at most one
    // exchange. It does not check a session result.
    EXPECT_EQ(mrvn_dme_run(&engine, MRVN_DME_RUN_CANCEL), MRVN_OK);
    EXPECT_EQ(mrvn_dme_wait(&engine), MRVN_OK);
    EXPECT_EQ(caller.count(MRVN_DME_EVENT_WORKFLOW_ENDED), 1u);
    EXPECT_LE(server.exchanges().size(), 1u);  // at most the package already under way
}

TEST_F(WorkflowTest, ThreadCancelDuringASessionEndsItAndTheWorkflow)
{
    build(0);
    // The two queued commands give the session more packages to exchange, so it is still
    // unfinished when the cancel arrives from its start event.
    server.queue({"<Get><CmdID>{id}</CmdID><Item><Target><LocURI>./DevInfo/Mod</LocURI></Target></Item></Get>"});
    server.queue({"<Get><CmdID>{id}</CmdID><Item><Target><LocURI>./DevInfo/Man</LocURI></Target></Item></Get>"});
    caller.hook = [&](int32_t event, void *) {
        // Unlike a continue from inside a run, a cancel may come from the workflow's own thread.
        // It is noted there and takes effect as the session goes on.
        if (event == MRVN_EVENT_SESSION_START)
            (void)mrvn_dme_run(&engine, MRVN_DME_RUN_CANCEL);
    };
    mrvn_SessionAttr a = attributes();
    mrvn_dme_Callback cb = caller.record();
    ASSERT_EQ(mrvn_dme_startSession(&engine, &a, nullptr, &cb), MRVN_OK);
    EXPECT_EQ(mrvn_dme_wait(&engine), MRVN_OK);
    EXPECT_EQ(caller.count(MRVN_EVENT_SESSION_END), 1u);
    ASSERT_EQ(caller.endResults.size(), 1u);
    // The cancelled session must report its end exactly once and with a failure; which code it
    // carries is left open.
    EXPECT_NE(caller.endResults[0], MRVN_OK);
    EXPECT_EQ(caller.count(MRVN_DME_EVENT_WORKFLOW_ENDED), 1u);
}

TEST_F(WorkflowTest, ThreadPauseThenCancelEnds)
{
    build(0);
    caller.hook = [&](int32_t event, void *) {
        // The cancel has to reach a session that is already paused. If the pause held it back, the
        // thread would stay parked and the wait below would not return.
        if (event == MRVN_EVENT_SESSION_START) {
            (void)mrvn_dme_run(&engine, MRVN_DME_RUN_PAUSE);
            (void)mrvn_dme_run(&engine, MRVN_DME_RUN_CANCEL);
        }
    };
    mrvn_SessionAttr a = attributes();
    mrvn_dme_Callback cb = caller.record();
    ASSERT_EQ(mrvn_dme_startSession(&engine, &a, nullptr, &cb), MRVN_OK);
    EXPECT_EQ(mrvn_dme_wait(&engine), MRVN_OK);
    EXPECT_EQ(caller.count(MRVN_DME_EVENT_WORKFLOW_ENDED), 1u);
}

TEST_F(WorkflowTest, ThreadPauseThenResumeFinishesTheSession)
{
    build(0);
    // The queued command makes a second package necessary, so the session has work left after the
    // resume.
    server.queue({"<Get><CmdID>{id}</CmdID><Item><Target><LocURI>./DevInfo/Mod</LocURI></Target></Item></Get>"});
    caller.hook = [&](int32_t event, void *) {
        if (event == MRVN_EVENT_SESSION_START)
            (void)mrvn_dme_run(&engine, MRVN_DME_RUN_PAUSE);
        // Resuming on each package sent is enough to get past the pause, because the first package
        // goes out although the pause was asked for at the session's start.
        if (event == MRVN_EVENT_PACKAGE_SENT)
            (void)mrvn_dme_run(&engine, MRVN_DME_RUN_RESUME);
    };
    mrvn_SessionAttr a = attributes();
    mrvn_dme_Callback cb = caller.record();
    ASSERT_EQ(mrvn_dme_startSession(&engine, &a, nullptr, &cb), MRVN_OK);
    EXPECT_EQ(mrvn_dme_wait(&engine), MRVN_OK);
    EXPECT_EQ(caller.endResults, std::vector<int32_t>{MRVN_OK});
    // The first package and the one that answers the Get: fewer would mean that the session ended
    // without being carried on after the pause.
    EXPECT_GE(server.exchanges().size(), 2u);
}

// Shut-down refuses new workflows until the last one has ended, and
// refuses to wait from a workflow's own thread.
TEST_F(WorkflowTest, ThreadShutdownRefusesNewWorkflowsUntilAllEnded)
{
    build(0);
    std::atomic<int32_t> during{-1}, selfWait{-1};
    caller.hook = [&](int32_t event, void *) {
        if (event == MRVN_EVENT_SESSION_START) {
            (void)mrvn_dme_run(&engine, MRVN_DME_RUN_SHUTDOWN);
            mrvn_SessionAttr b = attributes();
            during = mrvn_dme_startSession(&engine, &b, nullptr, nullptr);
            selfWait = mrvn_wfcShutdownAndWait(&engine);
        }
    };
    mrvn_SessionAttr a = attributes();
    mrvn_dme_Callback cb = caller.record();
    ASSERT_EQ(mrvn_dme_startSession(&engine, &a, nullptr, &cb), MRVN_OK);
    EXPECT_EQ(mrvn_dme_wait(&engine), MRVN_OK);
    EXPECT_EQ(during.load(), MRVN_ERR_WRONG_STATE);
    EXPECT_EQ(selfWait.load(), MRVN_ERR_THREAD);
    EXPECT_NE(logText().find("WFC: StartSession() failed, manager is down."), std::string::npos);
    // The hook must go before the next start, or the new workflow would request a shut-down and
    // overwrite the results. It is changed only after the wait, when no workflow thread is left to
    // call it.
    caller.hook = nullptr;
    ASSERT_EQ(mrvn_dme_startSession(&engine, &a, nullptr, nullptr), MRVN_OK);  // accepted again
    // From a thread outside the workflow the same call succeeds: it returns once the workflow is
    // gone, whether that had finished or was still running.
    EXPECT_EQ(mrvn_wfcShutdownAndWait(&engine), MRVN_OK);
    EXPECT_EQ(mrvn_dme_numberOfSessions(&engine), 0);
}

// The host answers every send later: each completion (event 3) wakes the
// workflow thread, which runs the session's next step.
TEST_F(WorkflowTest, ThreadHostCompletionsWakeTheWaitingWorkflow)
{
    build(0);
    server.config.pendingSend = true;
    server.queue({"<Get><CmdID>{id}</CmdID><Item><Target><LocURI>./DevInfo/Mod</LocURI></Target></Item></Get>"});
    // Static because the callback below has to convert to a plain function pointer and so cannot
    // capture a local. It is reset on the next line, since a static keeps its value if the test is
    // repeated in one process.
    static std::atomic<int32_t> resumes;
    resumes = 0;
    mrvn_DevSupport support{};
    support.statusCallback = [](int32_t event, void *, void *) {
        if (event == MRVN_EVENT_RESUME)
            ++resumes;
    };
    // The engine keeps only a pointer to this local record, so the pointer is cleared again at the
    // end of the test, before the record goes out of scope.
    engine.devSupport = &support;
    std::atomic<uint32_t> handle{0};
    caller.hook = [&](int32_t event, void *) {
        // The handle is fetched at the session's start because the completion call below names the
        // session by it; until it is known, the loop completes nothing.
        uint32_t h = 0;
        if (event == MRVN_EVENT_SESSION_START && mrvn_GetCurrentSessionHandle(engine.sessionManager, &h) == MRVN_OK)
            handle = h;
    };
    mrvn_SessionAttr a = attributes();
    mrvn_dme_Callback cb = caller.record();
    ASSERT_EQ(mrvn_dme_startSession(&engine, &a, nullptr, &cb), MRVN_OK);
    size_t completed = 0;
    while (mrvn_dme_numberOfSessions(&engine) > 0) {
        // Compares the sends made with the completions given, so each send is completed once. With
        // one send and none completed the call is made and the count becomes 1; then the loop
        // yields until the second send appears.
        if (handle.load() != 0 && host.count("HTTP", "SENDREQUEST") > completed) {
            iomStatusCallback(reinterpret_cast<void *>(static_cast<uintptr_t>(handle.load())), MRVN_OK);
            ++completed;
        } else {
            std::this_thread::yield();
        }
    }
    // One completion for the first package and one for the package that answers the Get. The
    // thread has to be woken for each, hence the same lower limit for the resume events.
    EXPECT_GE(completed, 2u);
    EXPECT_EQ(caller.endResults, std::vector<int32_t>{MRVN_OK});
    EXPECT_EQ(caller.count(MRVN_EVENT_RESUME), 0u);  // event 3 goes to the device support record only
    EXPECT_GE(resumes.load(), 2);
    engine.devSupport = nullptr;
}

// The engine's finalisation shuts the controller down while a workflow
// waits for the host: the waiting session is cancelled at once and the
// call returns once the workflow has ended.
TEST_F(WorkflowTest, ThreadShutdownAndWaitEndsAWorkflowThatWaitsForTheHost)
{
    build(0);
    server.config.pendingSend = true;  // the host never completes the send
    mrvn_SessionAttr a = attributes();
    mrvn_dme_Callback cb = caller.record();
    ASSERT_EQ(mrvn_dme_startSession(&engine, &a, nullptr, &cb), MRVN_OK);
    // Waits for the first send, so that the shut-down meets a workflow that is waiting for the
    // host and not one that is still starting.
    while (host.count("HTTP", "SENDREQUEST") == 0)
        std::this_thread::yield();
    EXPECT_EQ(mrvn_wfcShutdownAndWait(&engine), MRVN_OK);
    EXPECT_EQ(mrvn_dme_numberOfSessions(&engine), 0);
    ASSERT_EQ(caller.endResults.size(), 1u);
    // The exact code matters here: no completion ever arrives, so only the cancel by the shut-down
    // can have ended the session.
    EXPECT_EQ(caller.endResults[0], MRVN_ERR_CANCELLED);
    EXPECT_EQ(caller.count(MRVN_DME_EVENT_WORKFLOW_ENDED), 1u);
}

// Without a thread from the host the workflow is not kept, nor its backup.
TEST_F(WorkflowTest, AWorkflowTheHostGivesNoThreadIsRefused)
{
    build(0);
    // Makes the host refuse to create a thread. The workflow is recoverable, so its backup must be
    // gone as well once the start has failed; a leftover file would describe a workflow that the
    // caller was told does not exist.
    host.answer("THREAD", "create", dmetest::HostAnswer::failure(MRVN_ERR_FAILED));
    mrvn_SessionAttr a = attributes(MRVN_DME_SESSION_RECOVERABLE);
    EXPECT_EQ(mrvn_dme_startSession(&engine, &a, nullptr, nullptr), MRVN_ERR_THREAD);
    EXPECT_EQ(mrvn_dme_numberOfSessions(&engine), 0);
    EXPECT_FALSE(backupExists());
    EXPECT_NE(logText().find("WFC: StartSession() failed to start a new thread."), std::string::npos);
    // Withdraws the scripted failure before the fixture is torn down.
    host.forget("THREAD", "create");
}

TEST_F(WorkflowTest, ThreadWorkflowsOfTwoServersRunSideBySide)
{
    build(0);
    mrvn_SessionAttr a = attributes();
    mrvn_dme_Callback cb = caller.record();
    ASSERT_EQ(mrvn_dme_startSession(&engine, &a, nullptr, &cb), MRVN_OK);
    // The same attributes are used again, so a second workflow for a server must be accepted while
    // the first may still be running. The one wait covers both, and the shared callback record
    // must then hold two ends of each kind.
    ASSERT_EQ(mrvn_dme_startSession(&engine, &a, nullptr, &cb), MRVN_OK);
    EXPECT_EQ(mrvn_dme_wait(&engine), MRVN_OK);
    EXPECT_EQ(caller.count(MRVN_DME_EVENT_WORKFLOW_ENDED), 2u);
    EXPECT_EQ(caller.count(MRVN_EVENT_SESSION_END), 2u);
}

} // namespace
