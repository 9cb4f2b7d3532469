// The scripted test host itself: every later subsystem tests through it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_hal_bridge.h"
#include "dme/engine/mrvn_hal_http.h"
#include "dme/engine/mrvn_hal_thread.h"
#include "support/test_host.h"

namespace {

using dmetest::HostAnswer;
using dmetest::HostRequest;
using dmetest::TestHost;

// Checks which source answers a host request: the script for that command first, then the
// responder, then the built-in answer. Tests reach the host only through the HAL calls, with
// statusCode() as the usual probe, so a TestHost has to be alive before the first call. leaf and
// branch are thread bodies that let the join test count threads started by other threads.
int32_t statusCode()
{
    mrvn_HALHttpHandle handle{nullptr};
    return mrvn_HALHttpGetResponseStatusCode(&handle);
}

TEST(ScriptedHost, SequenceThenLastAnswerStandsUntilReplacedOrForgotten)
{
    TestHost host;
    host.script("HTTP", "GETRESPONSESTATUSCODE",
                {HostAnswer::string("401"), HostAnswer::string("200"), HostAnswer::failure(MRVN_ERR_CONNECTION)});
    EXPECT_EQ(statusCode(), 401);
    EXPECT_EQ(statusCode(), 200);
    EXPECT_EQ(statusCode(), MRVN_ERR_CONNECTION);
    // A used-up script does not fall back to the built-in answer: the fourth call repeats the
    // third and last entry.
    EXPECT_EQ(statusCode(), MRVN_ERR_CONNECTION);
    host.answerString("HTTP", "GETRESPONSESTATUSCODE", "500");
    EXPECT_EQ(statusCode(), 500);
    host.forget("HTTP", "GETRESPONSESTATUSCODE");
    EXPECT_EQ(statusCode(), MRVN_OK);  // built-in: 0 and no answer
    // The six are 401, 200, the failure twice, 500 and the built-in answer, so forget() drops the
    // script but not the recorded requests.
    EXPECT_EQ(host.count("HTTP", "GETRESPONSESTATUSCODE"), 6u);
}

TEST(ScriptedHost, ResponderAnswersWhatNoScriptCovers)
{
    TestHost host;
    host.responder = [](const HostRequest &request, HostAnswer &answer) {
        // Returning false declines the request, which lets the device model query below reach the
        // properties.
        if (request.command != "GETRESPONSESTATUSCODE")
            return false;
        answer = HostAnswer::string("207");
        return true;
    };
    EXPECT_EQ(statusCode(), 207);
    host.answerString("HTTP", "GETRESPONSESTATUSCODE", "404");
    EXPECT_EQ(statusCode(), 404);  // a script comes first
    host.properties["MODEL"] = "VX";
    char model[8];
    int32_t length = sizeof model;
    EXPECT_EQ(mrvn_HALGetDeviceModel(model, &length), MRVN_OK);  // declined by the responder: built-in
    EXPECT_STREQ(model, "VX");
}

TEST(ScriptedHost, MissingPropertyAnswersTheConfiguredFailure)
{
    TestHost host;
    char value[8];
    int32_t length = sizeof value;
    EXPECT_EQ(mrvn_HALGetDeviceIMSI(value, &length), MRVN_ERR_NOT_FOUND);
    host.missingPropertyResult = MRVN_ERR_NOT_SUPPORTED;
    EXPECT_EQ(mrvn_HALGetDeviceIMSI(value, &length), MRVN_ERR_NOT_SUPPORTED);
    // An empty property still counts as present, so it answers MRVN_OK with length 0 instead of
    // the missing-property result.
    host.setProperty("IMSI", "");
    EXPECT_EQ(mrvn_HALGetDeviceIMSI(value, &length), MRVN_OK);
    EXPECT_EQ(length, 0);
}

/* ---- Threads that start threads, as workflows start sessions ---------------------- */

std::atomic<int> g_leaves{0};

int32_t leaf(void *)
{
    ++g_leaves;
    return 0;
}

int32_t branch(void *argument)
{
    int count = *static_cast<int *>(argument);
    for (int i = 0; i < count; ++i)
        (void)mrvn_HALThreadCreate(nullptr, leaf, nullptr);
    return 0;
}

TEST(ScriptedHost, JoinWaitsForThreadsStartedByHostThreads)
{
    TestHost host;
    g_leaves = 0;
    // All three branch threads read this one variable through its address, so it has to outlive
    // them; joinThreads() below waits for them.
    int perBranch = 5;
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(mrvn_HALThreadCreate(nullptr, branch, &perBranch), MRVN_OK);
    host.joinThreads();
    EXPECT_EQ(g_leaves, 15);
    // 3 branches starting 5 leaves each give 15 leaves, and 15 + 3 = 18 threads.
    EXPECT_EQ(host.threadsStarted(), 18u);
    // Every request names the thread that made it.
    for (const HostRequest &r : host.requests("THREAD", "create"))
        EXPECT_NE(r.thread, 0u);
}

TEST(ScriptedHost, AfterTheHostIsGoneRequestsAnswerNotInitialized)
{
    {
        TestHost host;
    }
    EXPECT_EQ(statusCode(), MRVN_ERR_NOT_INITIALIZED);
    EXPECT_EQ(mrvn_HALThreadSelf(), 0u);
}

} // namespace
