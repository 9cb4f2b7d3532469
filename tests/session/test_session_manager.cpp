// The session manager over a scripted flow: states, the thread each step
// runs on, cancel, pause and resume, waiting, tail jobs and the events the
// session's owner receives.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dme/engine/mrvn_session_manager.h"
#include "dme/engine/mrvn_sml_cmd.h"
#include "engine/mrvn_engine_context.h"
#include "session/mrvn_session_context.h"
#include "support/test_host.h"

namespace {

// The flow every session of a test runs.
std::function<int32_t(mrvn_SessionContext *)> g_step;

// Reads g_step afresh at each call, so a test can swap the step between sessions; an empty g_step
// ends the session with MRVN_OK. Nothing locks g_step, so set it before a threaded start and leave
// it alone until that thread has been joined.
int32_t scriptedFlow(mrvn_SessionContext *session)
{
    return g_step ? g_step(session) : MRVN_OK;
}

// The session's owner: records events, answers the operating mode.
struct Owner {
    // Guards events, which a session thread may append to while the test thread reads. The mode
    // has no lock and must be set before the session starts.
    std::mutex mutex;
    std::vector<std::string> events;
    int32_t mode = 0;
    static void callback(int32_t event, void *data, void *argument)
    {
        auto *self = static_cast<Owner *>(argument);
        // This event is a question: the answer goes back through data and nothing is recorded, so
        // the expected event lists in the tests do not contain it.
        if (event == MRVN_EVENT_OPERATING_MODE) {
            *static_cast<int32_t *>(data) = self->mode;
            return;
        }
        std::string line = std::to_string(event);
        if (event == MRVN_EVENT_SESSION_START || event == MRVN_EVENT_SESSION_END) {
            // Start and end events are both read through the same struct, which is why a start
            // also prints a result. Event 102 for server srv with result 17 becomes "102 srv 17".
            auto *end = static_cast<mrvn_SessionEndEvent *>(data);
            line += std::string(" ") + end->serverId + " " + std::to_string(end->result);
        }
        std::lock_guard<std::mutex> lock(self->mutex);
        self->events.push_back(line);
    }
    // Returns a copy taken under the lock, so the caller can compare it while events still arrive.
    std::vector<std::string> seen()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    // Hands out a raw pointer to this Owner, which must therefore outlive the last event of the
    // session.
    mrvn_SessionCallback record() { return mrvn_SessionCallback{callback, this}; }
};

// Gives each test a fresh manager whose flow is scriptedFlow. Steps usually capture locals of the
// test body by reference, and those are gone before TearDown runs, so a test that starts threads
// has to join them itself.
class SessionManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        manager = mrvn_SessionGlobalInitialize(&engine);
        ASSERT_NE(manager, nullptr);
        mrvn_SessionSetFlow(manager, scriptedFlow);
        g_step = nullptr;
    }
    void TearDown() override
    {
        // The order matters: shut down first, then join, then finalize. A thread still running a
        // flow would otherwise use a destroyed manager or a cleared g_step.
        ASSERT_EQ(mrvn_ShutdownSessionManager(manager, 1), MRVN_OK);
        host.joinThreads();
        mrvn_SessionGlobalFinalize(manager);
        g_step = nullptr;
    }
    // A new initialised session; its handle.
    uint32_t init(const char *server = "srv", uint32_t sid = 0, const mrvn_SessionCallback *cb = nullptr,
                  int32_t expect = MRVN_OK)
    {
        // Stays 0 when the session is refused, so tests take a non-zero handle as success. An
        // identifier chosen by the manager lands in the local sid and is not passed on.
        uint32_t handle = 0;
        mrvn_ListNode *alerts = mrvn_NewAlertList(1);
        int32_t rc = mrvn_InitializeSession(manager, server, &sid, alerts, cb, &handle);
        EXPECT_EQ(rc, expect);
        // On success the list belongs to the session; after a refusal it is still ours to delete.
        if (rc != MRVN_OK)
            (void)mrvn_DeleteAlertList(alerts);
        return handle;
    }

    dmetest::TestHost host;   // threads for threaded starts
    mrvn_EngineContext engine{};
    mrvn_SessionManager *manager = nullptr;
};

TEST_F(SessionManagerTest, IdentifiersAndDuplicates)
{
    EXPECT_NE(init("srv", 7), 0u);
    // Uniqueness is by server and identifier together: srv/7 is refused the second time, while
    // other/7 on the next line is accepted.
    init("srv", 7, nullptr, MRVN_ERR_ALREADY_EXISTS);
    EXPECT_NE(init("other", 7), 0u);
    // One above 65535, the highest identifier that can be used.
    init("srv", 65536, nullptr, MRVN_ERR_INVALID_PARAM);
    uint32_t sid = 0, handle = 0;
    mrvn_ListNode *kept = mrvn_NewAlertList(1);  // a refused session leaves the list with the caller
    EXPECT_EQ(mrvn_InitializeSession(manager, "", &sid, kept, nullptr, &handle), MRVN_ERR_INVALID_PARAM);
    (void)mrvn_DeleteAlertList(kept);
    // Only srv/7 and other/7 were accepted; the three refused calls left nothing behind.
    EXPECT_EQ(mrvn_NumberOfSessions(manager), 2);

    uint32_t found = 0;
    EXPECT_EQ(mrvn_FindSessionHandle(manager, "other", 7, &found), MRVN_OK);
    char *server = nullptr;
    ASSERT_EQ(mrvn_GetServerId(manager, found, &server), MRVN_OK);
    EXPECT_STREQ(server, "other");
    // The identifier string is handed over to the caller, who releases it with free.
    free(server);
    EXPECT_EQ(mrvn_FindSessionHandle(manager, "other", 8, &found), MRVN_ERR_NOT_FOUND);
    // When initialising, 0 asks the manager to pick an identifier; it names no session, so a
    // lookup rejects it as a parameter instead of answering not found.
    EXPECT_EQ(mrvn_FindSessionHandle(manager, "other", 0, &found), MRVN_ERR_INVALID_PARAM);
}

TEST_F(SessionManagerTest, SessionIdentifiersWrapToOne)
{
    uint32_t last = 0;
    // There are 65535 usable identifiers, so 65536 rounds are enough to reach the last one; the
    // loop stops as soon as it is handed out.
    for (int i = 0; i < 65536 && last != 65535; ++i) {
        uint32_t sid = 0, handle = 0;
        ASSERT_EQ(mrvn_InitializeSession(manager, "srv", &sid, mrvn_NewAlertList(1), nullptr, &handle), MRVN_OK);
        last = sid;
        // Ends each session at once, so that identifier 1 is free again for srv when the numbering
        // wraps and the sessions do not pile up.
        ASSERT_EQ(mrvn_CancelSession(manager, handle, MRVN_CANCEL_IMMEDIATE), MRVN_OK);
    }
    ASSERT_EQ(last, 65535u);
    uint32_t sid = 0, handle = 0;
    ASSERT_EQ(mrvn_InitializeSession(manager, "srv", &sid, mrvn_NewAlertList(1), nullptr, &handle), MRVN_OK);
    // After 65535 comes 1 and not 0, because 0 is the request for a new identifier.
    EXPECT_EQ(sid, 1u);
}

TEST_F(SessionManagerTest, CancellingAnInitialisedSessionRemovesItAndReportsItsEnd)
{
    Owner owner;
    mrvn_SessionCallback cb = owner.record();
    uint32_t handle = init("srv", 0, &cb);
    // A mode of 1 is refused without touching the session, as the successful cancel on the next
    // line shows.
    EXPECT_EQ(mrvn_CancelSession(manager, handle, 1), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_CancelSession(manager, handle, MRVN_CANCEL_IMMEDIATE), MRVN_OK);
    EXPECT_EQ(mrvn_NumberOfSessions(manager), 0);
    // The session never started, so its end is reported without a preceding 101 event.
    EXPECT_EQ(owner.seen(), std::vector<std::string>{"102 srv 17"});
    EXPECT_EQ(mrvn_StartSession(manager, handle, nullptr, 0, nullptr, nullptr), MRVN_ERR_NOT_FOUND);
}

// Collects what the tail jobs did. It has no lock, since the test that uses it runs the whole
// session on its own thread.
struct TailLog {
    std::vector<std::string> calls;
    Owner *owner = nullptr;
};

void tailJob(uint32_t, const char *server, uint32_t, int32_t result, void *argument)
{
    auto *log = static_cast<TailLog *>(argument);
    // Tail jobs run before the end is reported.
    log->calls.push_back(std::string(server) + " " + std::to_string(result) + " after " +
                         std::to_string(log->owner->seen().size()) + " events");
}

// Dereferences its argument, so a registration with a null argument has to be removed before the
// session ends.
void secondTailJob(uint32_t, const char *, uint32_t, int32_t, void *argument)
{
    static_cast<TailLog *>(argument)->calls.push_back("second");
}

TEST_F(SessionManagerTest, ASynchronousStartRunsTheFlowHereThenTheTailJobsThenReportsTheEnd)
{
    Owner owner;
    mrvn_SessionCallback cb = owner.record();
    // The owner's mode is left at 0, which makes StartSession run the flow on the calling thread
    // and return its result.
    uint32_t handle = init("srv", 0, &cb);
    TailLog log;
    log.owner = &owner;
    uint64_t flowThread = 0;
    g_step = [&](mrvn_SessionContext *s) {
        flowThread = mrvn_HALThreadSelf();
        uint32_t current = 0;
        EXPECT_EQ(mrvn_GetCurrentSessionHandle(manager, &current), MRVN_OK);
        EXPECT_EQ(current, s->handle);
        EXPECT_EQ(mrvn_RegisterSessionTailJob(manager, secondTailJob, &log), MRVN_OK);
        // A job is identified by function and argument together. The null registration is added
        // and removed again, and the earlier one with &log must survive, which the single "second"
        // in log.calls confirms.
        EXPECT_EQ(mrvn_RegisterSessionTailJob(manager, secondTailJob, nullptr), MRVN_OK);
        EXPECT_EQ(mrvn_UnregisterSessionTailJob(manager, secondTailJob, nullptr), MRVN_OK);
        // Waiting for oneself would never end.
        EXPECT_EQ(mrvn_WaitForSession(manager, s->handle), MRVN_ERR_WRONG_STATE);
        // Nor may a second step start while this one runs.
        EXPECT_EQ(mrvn_RunSession(manager, s->handle), MRVN_ERR_WRONG_STATE);
        return 1234;
    };
    EXPECT_EQ(mrvn_StartSession(manager, handle, nullptr, 0, tailJob, &log), 1234);
    EXPECT_EQ(flowThread, mrvn_HALThreadSelf());
    // The job given to StartSession runs before the one registered inside the flow. The one event
    // it sees is the start; had the end been reported already, the count would be 2.
    EXPECT_EQ(log.calls, (std::vector<std::string>{"srv 1234 after 1 events", "second"}));
    EXPECT_EQ(owner.seen(), (std::vector<std::string>{"101 srv 0", "102 srv 1234"}));
    EXPECT_EQ(mrvn_NumberOfSessions(manager), 0);
    uint32_t none = 0;
    // The thread is tied to a session only while a step runs on it.
    EXPECT_EQ(mrvn_GetCurrentSessionHandle(manager, &none), MRVN_ERR_WRONG_STATE);
}

TEST_F(SessionManagerTest, TheOwnerDrivesAnAsynchronousSessionStepByStep)
{
    Owner owner;
    // With this answer StartSession returns at once without running a step, and the owner has to
    // call RunSession for each one.
    owner.mode = 1;
    mrvn_SessionCallback cb = owner.record();
    uint32_t handle = init("srv", 0, &cb);
    int steps = 0;
    // Steps 1 and 2 return MRVN_PENDING and leave the session suspended; step 3 returns MRVN_OK
    // and ends it.
    g_step = [&](mrvn_SessionContext *) { return ++steps < 3 ? MRVN_PENDING : MRVN_OK; };
    EXPECT_EQ(mrvn_StartSession(manager, handle, nullptr, 0, nullptr, nullptr), MRVN_OK);
    EXPECT_EQ(steps, 0);
    int32_t state = -1;
    ASSERT_EQ(mrvn_GetSessionState(manager, handle, &state), MRVN_OK);
    EXPECT_EQ(state, MRVN_SESSION_STATE_INIT);
    EXPECT_EQ(mrvn_RunSession(manager, handle), MRVN_PENDING);
    ASSERT_EQ(mrvn_GetSessionState(manager, handle, &state), MRVN_OK);
    EXPECT_EQ(state, MRVN_SESSION_STATE_SUSPENDED);

    // Pause and resume only set their flags; the state stays.
    ASSERT_EQ(mrvn_PauseSession(manager, handle), MRVN_OK);
    ASSERT_EQ(mrvn_GetSessionState(manager, handle, &state), MRVN_OK);
    EXPECT_EQ(state, MRVN_SESSION_STATE_SUSPENDED);
    EXPECT_EQ(mrvn_ResumeSession(manager, handle), MRVN_OK);
    EXPECT_EQ(mrvn_PauseSession(manager, 999999), MRVN_ERR_NOT_FOUND);

    EXPECT_EQ(mrvn_RunSession(manager, handle), MRVN_PENDING);
    EXPECT_EQ(mrvn_RunSession(manager, handle), MRVN_OK);
    EXPECT_EQ(steps, 3);
    // The step that finished the session also removed it, so its handle is no longer known.
    EXPECT_EQ(mrvn_RunSession(manager, handle), MRVN_ERR_NOT_FOUND);
    // Three steps still give one start and one end event.
    EXPECT_EQ(owner.seen(), (std::vector<std::string>{"101 srv 0", "102 srv 0"}));
}

TEST_F(SessionManagerTest, FlagsWrittenByPauseAndResume)
{
    uint32_t handle = init();
    // The flags are checked inside the step because the session context is gone once the step
    // returns MRVN_OK.
    g_step = [&](mrvn_SessionContext *s) {
        EXPECT_EQ(s->pauseFlag, 0);
        EXPECT_EQ(mrvn_PauseSession(manager, s->handle), MRVN_OK);
        EXPECT_EQ(s->pauseFlag, 1);
        EXPECT_EQ(s->reconnectFlag, 0);
        EXPECT_EQ(mrvn_ResumeSession(manager, s->handle), MRVN_OK);
        EXPECT_EQ(s->pauseFlag, 0);
        // Resuming does more than clear the pause: it also raises reconnectFlag, which the flow
        // can test on its next step.
        EXPECT_EQ(s->reconnectFlag, 1);
        return MRVN_OK;
    };
    EXPECT_EQ(mrvn_RunSession(manager, handle), MRVN_OK);
}

TEST_F(SessionManagerTest, CancelRequestsReachTheFlow)
{
    uint32_t immediate = init();
    g_step = [&](mrvn_SessionContext *s) {
        EXPECT_EQ(checkCancelRequest(s), MRVN_OK);
        EXPECT_EQ(mrvn_CancelSession(manager, s->handle, MRVN_CANCEL_IMMEDIATE), MRVN_OK);
        // A second immediate cancel is refused while the first is still pending.
        EXPECT_EQ(mrvn_CancelSession(manager, s->handle, MRVN_CANCEL_IMMEDIATE), MRVN_ERR_WRONG_STATE);
        // The request does not interrupt the step; the flow learns of it by asking, and its answer
        // comes out of RunSession as MRVN_ERR_CANCELLED.
        return checkCancelRequest(s);
    };
    EXPECT_EQ(mrvn_RunSession(manager, immediate), MRVN_ERR_CANCELLED);

    uint32_t graceful = init();
    g_step = [&](mrvn_SessionContext *s) {
        EXPECT_EQ(mrvn_CancelAllSessions(manager, MRVN_CANCEL_GRACEFUL), MRVN_OK);
        // A graceful request does not make this check fail. It shows in abortState, which the step
        // returns so that the test can read 1 as the result of RunSession.
        EXPECT_EQ(checkCancelRequest(s), MRVN_OK);
        return s->abortState;
    };
    EXPECT_EQ(mrvn_RunSession(manager, graceful), 1);
}

TEST_F(SessionManagerTest, RefusedStartsCancelTheSession)
{
    uint32_t handle = init();
    uint32_t slots[1];
    // The alert list has one alert without items: one slot is enough, none is not.
    EXPECT_EQ(mrvn_StartSession(manager, handle, slots, 0, nullptr, nullptr), MRVN_ERR_INVALID_PARAM);
    // A refused start does not leave the session waiting for another try; it is removed.
    EXPECT_EQ(mrvn_NumberOfSessions(manager), 0);

    uint32_t other = init();
    ASSERT_EQ(mrvn_ShutdownSessionManager(manager, 0), MRVN_OK);
    EXPECT_EQ(mrvn_SessionManagerIsActive(manager), 0);
    EXPECT_EQ(mrvn_NumberOfSessions(manager), 0);  // initialised sessions go with the shut-down
    // The session is already gone, yet the answer is the wrong state and not "not found": an
    // inactive manager refuses before it looks up the handle.
    EXPECT_EQ(mrvn_StartSession(manager, other, nullptr, 0, nullptr, nullptr), MRVN_ERR_WRONG_STATE);
    init("srv", 0, nullptr, MRVN_ERR_WRONG_STATE);
    // A shut-down manager can be activated again and then accepts new sessions.
    EXPECT_EQ(mrvn_ActivateSessionManager(manager), MRVN_OK);
    EXPECT_NE(init(), 0u);
}

TEST(SessionManager, TranslateStatus)
{
    struct Case {
        int32_t result, registration, expected;
    };
    // The rows probe the edges of each range: 999 passes through while 1000 and 5008 fall back to
    // 1, and 5003 gives 16 where 5004 gives 19. The registration value matters for 19, which
    // becomes 23 when it is 2.
    for (const Case &c : {Case{0, 0, 0}, Case{4000, 0, 0}, Case{4001, 0, 17}, Case{4002, 0, 17}, Case{5000, 0, 16},
                          Case{5003, 0, 16}, Case{5004, 0, 19}, Case{5007, 0, 19}, Case{19, 2, 23}, Case{19, 0, 19},
                          Case{999, 0, 999}, Case{1000, 0, 1}, Case{5008, 0, 1}})
        EXPECT_EQ(translateStatus(c.result, c.registration), c.expected) << c.result;
}

// ---- sessions on threads of their own --------------------------------------------------

TEST_F(SessionManagerTest, ThreadedStartRunsTheSessionOnANewThreadAndWaitReturnsAfterItsEnd)
{
    Owner owner;
    // Atomic because the session's thread writes it and the test thread reads it.
    std::atomic<uint64_t> flowThread{0};
    g_step = [&](mrvn_SessionContext *) {
        flowThread = mrvn_HALThreadSelf();
        return MRVN_OK;
    };
    uint32_t handle = init();
    ASSERT_EQ(mrvn_StartSession(manager, handle, nullptr, 0, nullptr, nullptr), MRVN_OK);
    int32_t rc = mrvn_WaitForSession(manager, handle);
    // The session may have ended and been removed before the wait begins, so not finding it is as
    // good as a finished wait.
    EXPECT_TRUE(rc == MRVN_OK || rc == MRVN_ERR_NOT_FOUND);
    host.joinThreads();
    EXPECT_EQ(mrvn_NumberOfSessions(manager), 0);
    EXPECT_NE(flowThread.load(), 0u);
    EXPECT_NE(flowThread.load(), mrvn_HALThreadSelf());
}

TEST_F(SessionManagerTest, ThreadedStartWithAStatusArrayReturnsOnceTheStatusesAreKnown)
{
    g_step = [&](mrvn_SessionContext *s) {
        s->statusArray[0] = 200;   // what the command processor stores for the alert
        return MRVN_OK;
    };
    uint32_t handle = init();
    uint32_t slots[1] = {0};
    // With a status array the start returns -1 here and not the flow's result. The slot is read
    // straight afterwards without waiting, so the start must have blocked until it was filled.
    EXPECT_EQ(mrvn_StartSession(manager, handle, slots, 1, nullptr, nullptr), -1);
    EXPECT_EQ(slots[0], 200u);
    host.joinThreads();
}

// In SINGLE mode a second session waits at the entrance until the first
// one has left the running state.
TEST_F(SessionManagerTest, ThreadedSessionsInSingleModeRunOneAfterTheOther)
{
    ASSERT_EQ(mrvn_SetSessionMode(manager, 0, 0), MRVN_OK);
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> running{0}, most{0}, done{0};
    g_step = [&](mrvn_SessionContext *) {
        int now = ++running;
        // Keeps the highest number of flows seen at once; if both sessions were inside, the second
        // increment would give 2 and fail the last check.
        most = std::max(most.load(), now);
        {
            std::unique_lock<std::mutex> lock(m);
            // Holds the first session inside the flow, so that the second has a real chance to
            // enter if nothing keeps it out.
            cv.wait(lock, [&] { return release; });
        }
        --running;
        ++done;
        return MRVN_OK;
    };
    uint32_t a = init(), b = init();
    ASSERT_EQ(mrvn_StartSession(manager, a, nullptr, 0, nullptr, nullptr), MRVN_OK);
    ASSERT_EQ(mrvn_StartSession(manager, b, nullptr, 0, nullptr, nullptr), MRVN_OK);
    while (mrvn_NumberOfActiveSessions(manager) < 1)
        std::this_thread::yield();
    {
        // Setting release under the lock keeps the wake-up from falling between a waiter's test of
        // the flag and its going to sleep.
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    (void)mrvn_WaitForSession(manager, a);
    (void)mrvn_WaitForSession(manager, b);
    host.joinThreads();
    EXPECT_EQ(done.load(), 2);
    EXPECT_EQ(most.load(), 1);
}

TEST_F(SessionManagerTest, ThreadedSessionsSideBySideAllComplete)
{
    std::atomic<int> done{0};
    g_step = [&](mrvn_SessionContext *) {
        ++done;
        return MRVN_OK;
    };
    std::vector<std::thread> starters;
    for (int i = 0; i < 16; ++i)
        starters.emplace_back([&] {
            uint32_t sid = 0, handle = 0;
            // All sixteen pass identifier 0 for the same server at once, so the manager must hand
            // out distinct ones. A failed ASSERT leaves this lambda only, not the test.
            ASSERT_EQ(mrvn_InitializeSession(manager, "srv", &sid, mrvn_NewAlertList(1), nullptr, &handle), MRVN_OK);
            ASSERT_EQ(mrvn_StartSession(manager, handle, nullptr, 0, nullptr, nullptr), MRVN_OK);
            (void)mrvn_WaitForSession(manager, handle);
        });
    for (std::thread &t : starters)
        t.join();
    // TearDown shuts the manager down once more, so a repeated shut-down has to succeed.
    ASSERT_EQ(mrvn_ShutdownSessionManager(manager, 1), MRVN_OK);
    host.joinThreads();
    EXPECT_EQ(done.load(), 16);
    EXPECT_EQ(mrvn_NumberOfSessions(manager), 0);
}

// A session on a thread of its own that pauses waits on that thread and
// goes on once resumed.
TEST_F(SessionManagerTest, ThreadedSessionPausedThenResumedGoesOn)
{
    std::atomic<int> steps{0};
    std::atomic<bool> paused{false};
    g_step = [&](mrvn_SessionContext *s) {
        // The first step pauses its own session and returns MRVN_PENDING; the second runs after
        // the resume and finds reconnectFlag set.
        if (++steps == 1) {
            EXPECT_EQ(mrvn_PauseSession(manager, s->handle), MRVN_OK);
            paused = true;
            return MRVN_PENDING;
        }
        EXPECT_EQ(s->reconnectFlag, 1);
        return MRVN_OK;
    };
    uint32_t handle = init();
    ASSERT_EQ(mrvn_StartSession(manager, handle, nullptr, 0, nullptr, nullptr), MRVN_OK);
    while (!paused)
        std::this_thread::yield();
    int32_t state = -1;
    // The paused flag is raised while the step is still running, so the test also waits for the
    // state to become suspended. The loop ends too if the session can no longer be found.
    while (mrvn_GetSessionState(manager, handle, &state) == MRVN_OK && state != MRVN_SESSION_STATE_SUSPENDED)
        std::this_thread::yield();
    // Still 1: the paused thread has not gone on to the second step by itself.
    EXPECT_EQ(steps.load(), 1);
    ASSERT_EQ(mrvn_ResumeSession(manager, handle), MRVN_OK);
    (void)mrvn_WaitForSession(manager, handle);
    host.joinThreads();
    EXPECT_EQ(steps.load(), 2);
}

} // namespace
