// The session record's life: handles, the registry host completions go
// through, the release of what the subsystems keep in it, and the events
// sent to the session's owner.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "dme/engine/mrvn_session.h"
#include "dme/engine/mrvn_sml_cmd.h"
#include "engine/mrvn_engine_context.h"
#include "session/mrvn_session_context.h"

namespace {

// Plays the session's owner: the session calls record with this object as the argument. For an
// event that is a question, data points to the place for the answer and its type depends on the
// event; other events are only noted, in order of arrival. There is no lock, so it serves sessions
// whose events come on the test's own thread.
struct Events {
    std::vector<int32_t> seen;
    int32_t mode = 0;
    mrvn_DevSupport *support = nullptr;
    static void record(int32_t event, void *data, void *argument)
    {
        auto *self = static_cast<Events *>(argument);
        self->seen.push_back(event);
        if (event == MRVN_EVENT_OPERATING_MODE)
            *static_cast<int32_t *>(data) = self->mode;
        if (event == MRVN_EVENT_DEV_SUPPORT)
            *static_cast<mrvn_DevSupport **>(data) = self->support;
        // The new alert passes to the list of the caller, who has to destroy it with the list.
        if (event == MRVN_EVENT_SESSION_ALERTS)
            mrvn_ListAppend(static_cast<mrvn_ListNode *>(data), &mrvn_NewAlert(1226, "c")->node);
    }
};

// Counts how often a lookup reached a live session. The argument is dereferenced unchecked, so
// null may be passed only where the handle is known to be gone.
void countCall(mrvn_SessionContext *, void *argument)
{
    ++*static_cast<int *>(argument);
}

TEST(Session, CreateRefusesWhatCannotMakeASession)
{
    mrvn_EngineContext engine{};
    EXPECT_EQ(mrvn_SessionCreate(nullptr, "srv", nullptr), nullptr);
    EXPECT_EQ(mrvn_SessionCreate(&engine, nullptr, nullptr), nullptr);
    EXPECT_EQ(mrvn_SessionCreate(&engine, "", nullptr), nullptr);
    mrvn_SessionDestroy(nullptr);
    // 0 is the handle of no session, so a live session must never get it; the next test checks
    // both sides of this.
    EXPECT_EQ(mrvn_SessionHandle(nullptr), 0u);
}

TEST(Session, HandlesFindLiveSessionsOnly)
{
    mrvn_EngineContext engine{};
    mrvn_SessionContext *a = mrvn_SessionCreate(&engine, "srv", nullptr);
    mrvn_SessionContext *b = mrvn_SessionCreate(&engine, "srv", nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Both sessions have the same server id, so the handles must tell apart sessions and not
    // servers.
    uint32_t ha = mrvn_SessionHandle(a), hb = mrvn_SessionHandle(b);
    EXPECT_NE(ha, 0u);
    EXPECT_NE(ha, hb);
    EXPECT_STREQ(a->serverId, "srv");
    EXPECT_NE(a->commandProcessor, nullptr);
    EXPECT_TRUE(mrvn_ListEmpty(&a->outgoing) && mrvn_ListEmpty(&a->received) && mrvn_ListEmpty(&a->resend));

    // Only two of the four lookups below may run the callback: the one for a while it lives and
    // the one for b. The lookups with a's old handle and with 0 leave the count alone, which gives
    // 2.
    int calls = 0;
    EXPECT_EQ(mrvn_SessionWithHandle(ha, countCall, &calls), MRVN_OK);
    mrvn_SessionDestroy(a);
    EXPECT_EQ(mrvn_SessionWithHandle(ha, countCall, &calls), MRVN_ERR_NOT_FOUND);
    EXPECT_EQ(mrvn_SessionWithHandle(0, countCall, &calls), MRVN_ERR_NOT_FOUND);
    EXPECT_EQ(mrvn_SessionWithHandle(hb, countCall, &calls), MRVN_OK);
    EXPECT_EQ(calls, 2);
    mrvn_SessionDestroy(b);
}

// Destroy releases what every subsystem left in the record; the leak
// checker of the sanitizer build judges it.
TEST(Session, DestroyReleasesEverythingHeld)
{
    mrvn_EngineContext engine{};
    mrvn_SessionContext *s = mrvn_SessionCreate(&engine, "srv", nullptr);
    ASSERT_NE(s, nullptr);
    // One alert in each of the record's lists, so a list that Destroy forgot would show as a leak.
    for (mrvn_ListNode *list : {&s->outgoing, &s->received, &s->pending, &s->staging, &s->resend, &s->nested})
        mrvn_ListAppend(list, &mrvn_NewAlert(1222, nullptr)->node);
    s->alertList = mrvn_NewAlertList(0);
    // Every field from here on gets a heap block of its own, strings included, and the record owns
    // them all from the moment they are assigned.
    s->loBuffer = static_cast<uint8_t *>(malloc(16));
    s->loTarget = strdup("./A");
    s->serverUri = strdup("https://dm.example.com");
    s->clientInfo.password = strdup("secret");
    s->clientInfo.nonce = static_cast<uint8_t *>(malloc(4));
    s->clientInfo.nonceLength = 4;
    s->serverInfo.serverUrl = strdup("https://dm.example.com");
    s->uiAlert = static_cast<mrvn_UIAlertData *>(calloc(1, sizeof(mrvn_UIAlertData)));
    s->uiAlert->text = strdup("Hello");
    // Two strings and a third slot that calloc leaves null. The strings and the array are separate
    // blocks, so both levels have to be released.
    s->uiAlert->choices = static_cast<char **>(calloc(3, sizeof(char *)));
    s->uiAlert->choices[0] = strdup("one");
    s->uiAlert->choices[1] = strdup("two");
    s->uiAlert->response = strdup("1-2");
    mrvn_SessionDestroy(s);
}

TEST(Session, EventsGoToTheOwnerAndQuestionsGetItsAnswers)
{
    mrvn_EngineContext engine{};
    mrvn_DevSupport support{};
    Events events;
    // Differs from the 0 that a session without an owner reports, so the answer can only have come
    // from the callback.
    events.mode = 1;
    events.support = &support;
    mrvn_SessionCallback callback{Events::record, &events};
    mrvn_SessionContext *s = mrvn_SessionCreate(&engine, "srv", &callback);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->eventFlag, 1);   // an owner hears of alert statuses, Execs and Gets
    EXPECT_EQ(mrvn_getSessionOperatingMode(s), 1);
    EXPECT_EQ(mrvn_getDevSupport(s), &support);
    mrvn_ListNode alerts;
    mrvn_ListHeadInit(&alerts);
    mrvn_getSessionAlerts(s, &alerts);
    EXPECT_EQ(mrvn_ListLength(&alerts), 1);
    // The alerts now belong to the caller; destroying the session would not release them.
    mrvn_BldDestroyCmdList(&alerts);
    mrvn_sendSessionEvent(s, MRVN_EVENT_RESUME, nullptr);
    // Comparing the whole list also shows that creating the session sent nothing: the first event
    // is the first question.
    EXPECT_EQ(events.seen, (std::vector<int32_t>{MRVN_EVENT_OPERATING_MODE, MRVN_EVENT_DEV_SUPPORT,
                                                 MRVN_EVENT_SESSION_ALERTS, MRVN_EVENT_RESUME}));
    mrvn_SessionDestroy(s);

    // Without an owner the questions get their defaults.
    mrvn_SessionContext *alone = mrvn_SessionCreate(&engine, "srv", nullptr);
    ASSERT_NE(alone, nullptr);
    EXPECT_EQ(alone->eventFlag, 0);
    EXPECT_EQ(mrvn_getSessionOperatingMode(alone), 0);
    EXPECT_EQ(mrvn_getDevSupport(alone), nullptr);
    mrvn_sendSessionEvent(alone, MRVN_EVENT_RESUME, nullptr);
    mrvn_SessionDestroy(alone);
}

// A host completion may arrive on its own thread while the session ends:
// it either finds the live record or nothing.
TEST(SessionRegistryThread, CompletionsRacingDestroyNeverSeeAFreedRecord)
{
    mrvn_EngineContext engine{};
    for (int round = 0; round < 50; ++round) {
        mrvn_SessionContext *s = mrvn_SessionCreate(&engine, "srv", nullptr);
        ASSERT_NE(s, nullptr);
        // Taken before the thread starts. The thread knows only this number and never touches s,
        // just as a host completion would.
        uint32_t handle = mrvn_SessionHandle(s);
        // Holds the thread back until the session is about to be destroyed, so that its 200
        // lookups overlap with the destroy. It spins instead of sleeping to keep the gap short.
        std::atomic<bool> go{false};
        std::thread completion([&] {
            while (!go.load()) {
            }
            // The callback writes to the record, so if Destroy freed it during a lookup, a
            // sanitizer would see the write. Over 50 rounds this makes 10,000 tries at different
            // moments of the destroy.
            for (int i = 0; i < 200; ++i)
                (void)mrvn_SessionWithHandle(handle,
                                             [](mrvn_SessionContext *session, void *) { session->sessionResult = 1; },
                                             nullptr);
        });
        go.store(true);
        mrvn_SessionDestroy(s);
        // The thread refers to go and handle by reference, so it must end before this round's
        // variables do.
        completion.join();
        // Null is fine as the argument here because the callback must not run at all.
        EXPECT_EQ(mrvn_SessionWithHandle(handle, countCall, nullptr), MRVN_ERR_NOT_FOUND);
    }
}

} // namespace
