// The engine as a host uses it: initialised over the default device tree,
// running a workflow against the scripted DM server, and finalised while
// the workflow still waits for the server.
#include <gtest/gtest.h>

#include <string>

#include "dme/mrvn_dme.h"
#include "dme/mrvn_dme_session.h"
#include "dme/engine/mrvn_session_manager.h"
#include "engine/engine_fixture.h"
#include "support/scripted_server.h"

namespace {

using dmetest::ScriptedServer;

class WholeEngineTest : public enginetest::EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        // The default tree's account "master".
        server.useDefaultTreeAccount();
        server.config.clientName = "356938035643809";   // fixed up from the device identifier
        router.add(&server);
    }

    dmetest::ServerRouter router{host};
    ScriptedServer server;
};

TEST_F(WholeEngineTest, AWorkflowOnItsThreadRunsASessionToTheEnd)
{
    ASSERT_EQ(start(), MRVN_OK);
    server.queue({"<Replace><CmdID>{id}</CmdID><Item><Target><LocURI>./DMAcc/Name</LocURI></Target>"
                  "<Data>from the workflow</Data></Item></Replace>"});
    mrvn_SessionAttr attributes{};
    ASSERT_EQ(mrvn_dme_initSessionAttr(engine, &attributes), MRVN_OK);
    EXPECT_STREQ(attributes.serverId, "master");
    ASSERT_EQ(mrvn_dme_startSession(engine, &attributes, nullptr, nullptr), MRVN_OK);
    ASSERT_EQ(mrvn_dme_wait(engine), MRVN_OK);
    host.joinThreads();
    EXPECT_EQ(value("./DMAcc/Name"), "from the workflow");
    ASSERT_FALSE(server.exchanges().empty());
    EXPECT_EQ(server.exchanges()[0].headerCode, 212);
}

// The host never completes the pending send: finalising shuts the
// workflow controller down, cancels the waiting session, waits for the
// workflow thread, and only then releases the engine.
TEST_F(WholeEngineTest, FinalisingWithAWorkflowThreadStillWaitingEndsItFirst)
{
    ASSERT_EQ(start(), MRVN_OK);
    server.config.pendingSend = true;
    mrvn_SessionAttr attributes{};
    ASSERT_EQ(mrvn_dme_initSessionAttr(engine, &attributes), MRVN_OK);
    ASSERT_EQ(mrvn_dme_startSession(engine, &attributes, nullptr, nullptr), MRVN_OK);
    while (server.exchanges().empty())
        std::this_thread::yield();
    EXPECT_EQ(mrvn_dme_numberOfSessions(engine), 1);
    EXPECT_EQ(mrvn_dme_finalize(&engine), MRVN_OK);
    EXPECT_EQ(engine, nullptr);
    host.joinThreads();
}

} // namespace
