// Whole client-initiated sessions: the session flow over the default
// device tree, through the session manager, the transport and the test
// host's HTTP requests, against the scripted DM server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dme/mrvn_dmtree.h"
#include "dme/mrvn_log.h"
#include "dme/engine/mrvn_dmtree_engine.h"
#include "dme/engine/mrvn_log_engine.h"
#include "dme/engine/mrvn_session_flow.h"
#include "dme/engine/mrvn_session_manager.h"
#include "dme/engine/mrvn_sml_cmd.h"
#include "engine/mrvn_engine_context.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace {

using dmetest::ScriptedServer;

std::string slurp(const std::string &path)
{
    std::string out;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            out.append(buffer, n);
        std::fclose(f);
    }
    return out;
}

// The session's owner: the operating mode, the device support record and
// the events.
struct Owner {
    int32_t mode = 0;
    mrvn_DevSupport *support = nullptr;
    std::vector<int32_t> events;
    int32_t endResult = -1;
    static void callback(int32_t event, void *data, void *argument)
    {
        auto *self = static_cast<Owner *>(argument);
        switch (event) {
        case MRVN_EVENT_OPERATING_MODE: *static_cast<int32_t *>(data) = self->mode; return;
        case MRVN_EVENT_DEV_SUPPORT: *static_cast<mrvn_DevSupport **>(data) = self->support; return;
        case MRVN_EVENT_SESSION_ALERTS: return;
        case MRVN_EVENT_SESSION_END: self->endResult = static_cast<mrvn_SessionEndEvent *>(data)->result; break;
        default: break;
        }
        self->events.push_back(event);
    }
};

class SessionFlowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(mrvn_LogInit(&engine, dir.path().c_str()), MRVN_OK);
        for (const char *name : {"mgmtree.tre", "mgmtree.dfp"}) {
            std::string bytes = slurp(std::string(DME_DEFAULT_TREE_DIR) + "/" + name);
            ASSERT_FALSE(bytes.empty()) << name << " was not built";
            dir.write(name, bytes);
        }
        tree = mrvn_DMTreeGlobalInit(&engine, dir.path().c_str(), nullptr, "mgmtree");
        ASSERT_NE(tree, nullptr);
        manager = mrvn_SessionGlobalInitialize(&engine);
        ASSERT_NE(manager, nullptr);
        // The default tree's account "master".
        server.config.url = "https://dm.example.invalid:443/dm";
        server.config.serverId = "master";
        server.config.serverPassword = "placeholder-server-secret";
        server.config.serverNonce = "placeholder-server-nonce";
        server.config.clientName = "000000000000000";
        server.config.clientPassword = "placeholder-client-secret";
        server.config.clientNonce = "placeholder-client-nonce";
        server.config.clientAuth = ScriptedServer::Auth::Md5;
        server.config.serverAuth = ScriptedServer::Auth::Md5;
        router.add(&server);
    }
    void TearDown() override
    {
        if (manager != nullptr) {
            EXPECT_EQ(mrvn_ShutdownSessionManager(manager, 1), MRVN_OK);
            mrvn_SessionGlobalFinalize(manager);
        }
        host.joinThreads();
        if (tree != nullptr)
            (void)mrvn_DMTreeGlobalRelease(tree);
        (void)mrvn_LogClose(&engine);
    }

    // Runs a client-initiated session of the account to its end; its result.
    int32_t runSession()
    {
        uint32_t sid = 0, handle = 0;
        mrvn_SessionCallback cb{Owner::callback, &owner};
        EXPECT_EQ(mrvn_InitializeSession(manager, "master", &sid, mrvn_NewAlertList(1), &cb, &handle), MRVN_OK);
        int32_t rc = mrvn_StartSession(manager, handle, nullptr, 0, nullptr, nullptr);
        while (rc == MRVN_PENDING)
            rc = mrvn_RunSession(manager, handle);
        return rc;
    }

    std::string value(const char *uri)
    {
        char *text = nullptr;
        std::string out;
        if (mrvn_ReadChrNode(tree, 0, uri, &text) == MRVN_OK && text != nullptr)
            out = text;
        free(text);
        return out;
    }

    std::string logText() const { return dir.read("dme_log.txt"); }

    dmetest::TestHost host;
    dmetest::ServerRouter router{host};
    ScriptedServer server;
    dmetest::TempDir dir;
    mrvn_EngineContext engine{};
    mrvn_DMTreeContext *tree = nullptr;
    mrvn_SessionManager *manager = nullptr;
    Owner owner;
};

TEST_F(SessionFlowTest, Md5SessionWithAGetAndAReplace)
{
    server.queue({"<Get><CmdID>{id}</CmdID><Item><Target><LocURI>./DevInfo/Mod</LocURI></Target></Item></Get>",
                  "<Replace><CmdID>{id}</CmdID><Item><Target><LocURI>./DMAcc/Name</LocURI></Target>"
                  "<Data>Renamed server</Data></Item></Replace>"});
    EXPECT_EQ(runSession(), MRVN_OK);
    std::vector<ScriptedServer::Exchange> ex = server.exchanges();
    ASSERT_GE(ex.size(), 2u);
    EXPECT_EQ(ex[0].headerCode, 212);
    ASSERT_FALSE(ex[0].commands.empty());
    EXPECT_EQ(ex[0].commands[0], "Alert 1201");
    // The engine answered the server's header, the Get (with Results) and the Replace.
    std::vector<std::string> second = ex[1].commands;
    EXPECT_NE(std::find(second.begin(), second.end(), "Status 212 SyncHdr 0"), second.end()) << ::testing::PrintToString(second);
    EXPECT_NE(std::find(second.begin(), second.end(), "Results"), second.end());
    EXPECT_NE(std::find(second.begin(), second.end(), "Status 200 Replace 5"), second.end()) << ::testing::PrintToString(second);
    EXPECT_EQ(value("./DMAcc/Name"), "Renamed server");
    EXPECT_EQ(owner.endResult, MRVN_OK);
}

TEST_F(SessionFlowTest, AChallengeWithANewNonceIsAnsweredAndTheSessionGoesOn)
{
    server.config.clientNonce = "another nonce";   // the engine's stored nonce is refused
    EXPECT_EQ(runSession(), MRVN_OK);
    std::vector<ScriptedServer::Exchange> ex = server.exchanges();
    ASSERT_GE(ex.size(), 2u);
    EXPECT_EQ(ex[0].headerCode, 401);
    EXPECT_EQ(ex[1].headerCode, 212);
    EXPECT_TRUE(server.clientAuthenticated());
}

TEST_F(SessionFlowTest, AServerThatNeverAnswersIsTriedThenTheSessionEnds)
{
    server.config.httpStatus = 500;
    EXPECT_EQ(runSession(), MRVN_ERR_CONNECTION);
    EXPECT_EQ(server.exchanges().size(), 3u);   // SessNumRetry
    EXPECT_NE(logText().find("Invalid server response."), std::string::npos);
}

// Messages are logged whole, with every credential and nonce blanked, in
// their raw and their Base64 forms.
TEST_F(SessionFlowTest, TheLogHoldsNoCredential)
{
    server.config.clientNonce = "a nonce the engine does not have yet";  // a challenge with NextNonce
    EXPECT_EQ(runSession(), MRVN_OK);
    std::string log = logText();
    EXPECT_NE(log.find("About to be sent"), std::string::npos);
    EXPECT_NE(log.find("<SyncHdr>"), std::string::npos);
    const std::string nextNonce = server.config.clientNonce;
    for (const std::string &secret :
         {std::string("placeholder-client-secret"), std::string("placeholder-server-secret"),
          dmetest::base64("placeholder-client-nonce"), dmetest::base64("placeholder-server-nonce"),
          dmetest::base64(nextNonce), dmetest::base64(server.config.serverNonce),
          dmetest::md5Credential("000000000000000", "placeholder-client-secret", nextNonce),
          dmetest::md5Credential("master", "placeholder-server-secret", "placeholder-server-nonce")})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

} // namespace
