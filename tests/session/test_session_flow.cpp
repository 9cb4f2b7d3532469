// Whole client-initiated sessions: the session flow over the default
// device tree, through the session manager, the transport and the test
// host's HTTP requests, against the scripted DM server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "dme/mrvn_dmtree.h"
#include "dme/mrvn_log.h"
#include "dme/mrvn_nodeinfo.h"
#include "dme/engine/mrvn_dmtree_engine.h"
#include "dme/engine/mrvn_iom.h"
#include "dme/engine/mrvn_log_engine.h"
#include "dme/engine/mrvn_session_flow.h"
#include "dme/engine/mrvn_session_manager.h"
#include "dme/engine/mrvn_sml_cmd.h"
#include "engine/mrvn_engine_context.h"
#include "service/service_fixture.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace {

using dmetest::ScriptedServer;

using dmetest::slurp;

// The session's owner: the operating mode, the device support record and
// the events.  Completions send event 3 from the host's threads, so the
// record is locked.
struct Owner {
    // 0 lets mrvn_StartSession carry the session forward itself; with 1 it only starts it and the
    // test drives it with mrvn_RunSession. Set it before the session starts.
    int32_t mode = 0;
    // Null means there is no user interface to ask. The tests of the communication alert put a
    // record with a uiAlert function here.
    mrvn_DevSupport *support = nullptr;
    std::mutex mutex;
    std::vector<int32_t> events;
    // Stays -1 until the end event arrives, so a test that checks it also checks that the event
    // was sent.
    int32_t endResult = -1;
    static void callback(int32_t event, void *data, void *argument)
    {
        auto *self = static_cast<Owner *>(argument);
        // The questions are answered without the lock, since mode and support are set before the
        // session starts and do not change after. SESSION_ALERTS leaves the list as it is, so the
        // session sends no alerts beyond its own.
        switch (event) {
        case MRVN_EVENT_OPERATING_MODE: *static_cast<int32_t *>(data) = self->mode; return;
        case MRVN_EVENT_DEV_SUPPORT: *static_cast<mrvn_DevSupport **>(data) = self->support; return;
        case MRVN_EVENT_SESSION_ALERTS: return;
        default: break;
        }
        std::lock_guard<std::mutex> lock(self->mutex);
        // Only this event's data is read as an end record; other events may carry something else
        // or nothing.
        if (event == MRVN_EVENT_SESSION_END)
            self->endResult = static_cast<mrvn_SessionEndEvent *>(data)->result;
        self->events.push_back(event);
    }
};

// A whole engine in a temporary directory: log, device tree and session manager, with a scripted
// server behind the test host's HTTP functions. Each test sets up server.config and queues
// commands, runs a session, and then looks at the server's exchanges, the tree and the log.
class SessionFlowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The log is opened first and closed last, so it is there for the whole life of the tree
        // and the manager.
        ASSERT_EQ(mrvn_LogInit(&engine, dir.path().c_str()), MRVN_OK);
        // The tree works on copies in the temporary directory, so what a test's Replace changes
        // does not reach the built files or the next test.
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
        server.useDefaultTreeAccount();
        router.add(&server);
    }
    void TearDown() override
    {
        // googletest runs TearDown even when an ASSERT in SetUp has failed, so the manager and the
        // tree may still be null. The order matters: sessions are shut down and the host's threads
        // joined before the tree they use is released.
        if (manager != nullptr) {
            // Must also succeed as a second call, because the test with sixteen sessions has
            // already shut the manager down.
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
        // The alert list is handed over with the call; no test frees it. The account is chosen by
        // its server id, "master".
        EXPECT_EQ(mrvn_InitializeSession(manager, "master", &sid, mrvn_NewAlertList(1), &cb, &handle), MRVN_OK);
        int32_t rc = mrvn_StartSession(manager, handle, nullptr, 0, nullptr, nullptr);
        // With the owner's mode at 0 the session has often ended when Start returns, and the loop
        // is skipped. While the result is pending, each call takes the session as far as it can
        // go.
        while (rc == MRVN_PENDING)
            rc = mrvn_RunSession(manager, handle);
        return rc;
    }

    // Reads a node straight from the tree, outside any session. A failed read gives an empty
    // string, so compare with the expected text and do not take empty as proof that the node is
    // missing.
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

    // HMAC both ways, and a new nonce for the engine in every message.
    void useHmacWithNewNonces()
    {
        // The account's type in the tree and the server's config have to change together, or the
        // two sides would not agree on the first message. An ASSERT that fails in here leaves only
        // this helper; the test itself runs on.
        ASSERT_EQ(mrvn_WriteCharNode(tree, 0, "./DMAcc/AppAuth/ClientSide/AAuthType", "HMAC"), MRVN_OK);
        server.config.clientAuth = ScriptedServer::Auth::Hmac;
        server.config.serverAuth = ScriptedServer::Auth::Hmac;
        // The engine has to take the nonce from each answer and sign its next message with it; one
        // that is missed shows as a refused MAC.
        server.config.newNonceEveryMessage = true;
    }

    dmetest::TestHost host;
    // Built from host, so it has to be declared after it: members are initialised in the order of
    // their declaration.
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
    // Stops the test here when there are too few exchanges, since the lines below index them.
    ASSERT_GE(ex.size(), 2u);
    EXPECT_EQ(ex[0].headerCode, 212);
    ASSERT_FALSE(ex[0].commands.empty());
    EXPECT_EQ(ex[0].commands[0], "Alert 1201");
    // The engine answered the server's header, the Get (with Results) and the Replace.
    std::vector<std::string> second = ex[1].commands;
    EXPECT_NE(std::find(second.begin(), second.end(), "Status 212 SyncHdr 0"), second.end()) << ::testing::PrintToString(second);
    EXPECT_NE(std::find(second.begin(), second.end(), "Results"), second.end());
    // The number is the CmdRef. The server numbers its Statuses before the queued commands, so the
    // Replace is 5 in that message and not 2, and the engine must refer to it by that number.
    EXPECT_NE(std::find(second.begin(), second.end(), "Status 200 Replace 5"), second.end()) << ::testing::PrintToString(second);
    // Read after the session has ended, so the change was kept in the tree and not only
    // acknowledged.
    EXPECT_EQ(value("./DMAcc/Name"), "Renamed server");
    EXPECT_EQ(owner.endResult, MRVN_OK);
}

TEST_F(SessionFlowTest, AChallengeWithANewNonceIsAnsweredAndTheSessionGoesOn)
{
    server.config.clientNonce = "another nonce";   // the engine's stored nonce is refused
    EXPECT_EQ(runSession(), MRVN_OK);
    std::vector<ScriptedServer::Exchange> ex = server.exchanges();
    ASSERT_GE(ex.size(), 2u);
    // The digest was right for the nonce in the tree but not for the server's, so it is refused.
    // The engine then takes the nonce of the challenge and passes with the second message, within
    // the same session.
    EXPECT_EQ(ex[0].headerCode, 401);
    EXPECT_EQ(ex[1].headerCode, 212);
    EXPECT_TRUE(server.clientAuthenticated());
}

TEST_F(SessionFlowTest, AServerThatNeverAnswersIsTriedThenTheSessionEnds)
{
    // The server gets each request and records it but answers with an HTTP failure, so exchanges
    // counts the attempts.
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
    // Shows first that the messages were logged at all; an empty log would pass the search for
    // secrets below.
    EXPECT_NE(log.find("About to be sent"), std::string::npos);
    EXPECT_NE(log.find("<SyncHdr>"), std::string::npos);
    const std::string nextNonce = server.config.clientNonce;
    // Passwords are looked for as they are, nonces in the Base64 form they have in a message, and
    // MD5 credentials as the finished digest. The literals must match the default tree's account,
    // or a search would find nothing and prove nothing.
    for (const std::string &secret :
         {std::string("placeholder-client-secret"), std::string("placeholder-server-secret"),
          dmetest::base64("placeholder-client-nonce"), dmetest::base64("placeholder-server-nonce"),
          dmetest::base64(nextNonce), dmetest::base64(server.config.serverNonce),
          dmetest::md5Credential("000000000000000", "placeholder-client-secret", nextNonce),
          dmetest::md5Credential("master", "placeholder-server-secret", "placeholder-server-nonce")})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

// ---- more of the protocol -----------------------------------------------------------

TEST_F(SessionFlowTest, HmacBothWaysSignsEveryRequest)
{
    useHmacWithNewNonces();
    server.queue({"<Get><CmdID>{id}</CmdID><Item><Target><LocURI>./DevInfo/Mod</LocURI></Target></Item></Get>"});
    EXPECT_EQ(runSession(), MRVN_OK);
    std::vector<ScriptedServer::Exchange> ex = server.exchanges();
    ASSERT_GE(ex.size(), 2u);
    // Every message has to be accepted at its first try, the first included: the stored nonce
    // signs that one and each answer brings the nonce for the next, so no 401 or 407 may show up.
    for (const ScriptedServer::Exchange &e : ex) {
        EXPECT_EQ(e.headerCode, 212);
        EXPECT_NE(e.requestHeaders.count("x-syncml-hmac"), 0u);
    }
    std::vector<std::string> second = ex[1].commands;
    EXPECT_NE(std::find(second.begin(), second.end(), "Results"), second.end()) << ::testing::PrintToString(second);
}

TEST_F(SessionFlowTest, ATamperedServerMacRunsNoCommand)
{
    // Only the server's side changes to HMAC here; the client's credentials stay valid, so the
    // failure can only come from the MAC of the answer.
    server.config.serverAuth = ScriptedServer::Auth::Hmac;
    server.config.tamperServerMac = true;
    server.queue({"<Replace><CmdID>{id}</CmdID><Item><Target><LocURI>./DMAcc/Name</LocURI></Target>"
                  "<Data>Renamed server</Data></Item></Replace>"});
    int32_t rc = runSession();
    EXPECT_NE(rc, MRVN_OK);
    // The name the default tree starts with. The Replace arrived in a message whose MAC was wrong,
    // so it must not have reached the tree.
    EXPECT_EQ(value("./DMAcc/Name"), "Morvane DM server");
}

TEST_F(SessionFlowTest, APackageSplitOverMessagesIsFetchedWithAlert1222)
{
    // A reply of Statuses alone asks for the rest with Alert 1222.
    server.queue({"<Replace><CmdID>{id}</CmdID><Item><Target><LocURI>./DMAcc/Name</LocURI></Target>"
                  "<Data>first</Data></Item></Replace>",
                  "<Replace><CmdID>{id}</CmdID><Item><Target><LocURI>./DMAcc/Name</LocURI></Target>"
                  "<Data>second</Data></Item></Replace>"},
                 2);
    EXPECT_EQ(runSession(), MRVN_OK);
    // Both commands write the same node, so this value shows that the second message was fetched
    // and that the two ran in order.
    EXPECT_EQ(value("./DMAcc/Name"), "second");
    std::vector<ScriptedServer::Exchange> ex = server.exchanges();
    // One message opens the session, one asks for the rest, and one answers the second Replace.
    ASSERT_GE(ex.size(), 3u);
    std::vector<std::string> second = ex[1].commands;
    EXPECT_NE(std::find(second.begin(), second.end(), "Alert 1222"), second.end()) << ::testing::PrintToString(second);
    // The client may not close its own package while the server's is still open.
    EXPECT_EQ(std::find(second.begin(), second.end(), "Final"), second.end());
}

// The host answers every send later, through the transport's completion.
TEST_F(SessionFlowTest, AsynchronousModeCompletesThroughTheHost)
{
    // With mode 1 Start returns at once with MRVN_OK, and a result of MRVN_PENDING from
    // mrvn_RunSession means that a send is waiting for its completion.
    owner.mode = 1;
    server.config.pendingSend = true;
    server.queue({"<Get><CmdID>{id}</CmdID><Item><Target><LocURI>./DevInfo/Mod</LocURI></Target></Item></Get>"});
    uint32_t sid = 0, handle = 0;
    mrvn_SessionCallback cb{Owner::callback, &owner};
    ASSERT_EQ(mrvn_InitializeSession(manager, "master", &sid, mrvn_NewAlertList(1), &cb, &handle), MRVN_OK);
    ASSERT_EQ(mrvn_StartSession(manager, handle, nullptr, 0, nullptr, nullptr), MRVN_OK);
    int32_t rc = mrvn_RunSession(manager, handle);
    int completions = 0;
    // The limit of 20 turns a session that never finishes into a failed check instead of a hanging
    // test.
    while (rc == MRVN_PENDING && completions < 20) {
        // Plays the host's completion. The context is not a pointer but the session's handle
        // widened to pointer size, which is why a completion that comes too late can be looked up
        // and dropped.
        iomStatusCallback(reinterpret_cast<void *>(static_cast<uintptr_t>(handle)), MRVN_OK);
        ++completions;
        rc = mrvn_RunSession(manager, handle);
    }
    EXPECT_EQ(rc, MRVN_OK);
    EXPECT_GE(completions, 2);
    EXPECT_GE(server.exchanges().size(), 2u);
    // A completion after the end finds nothing.
    iomStatusCallback(reinterpret_cast<void *>(static_cast<uintptr_t>(handle)), MRVN_OK);
}

// A cancel from the owner: graceful sends the abort alert, immediate ends
// at the next check without a further package.
struct Canceller {
    Owner *owner;
    mrvn_SessionManager *manager;
    // 0 until the test fills it in between initialising and starting the session, and 0 again
    // after the cancel, so the cancel is asked for once.
    uint32_t handle = 0;
    int32_t mode = MRVN_CANCEL_GRACEFUL;
    static void callback(int32_t event, void *data, void *argument)
    {
        auto *self = static_cast<Canceller *>(argument);
        // Cancels from inside the session's own callback, when the first answer has arrived, so
        // the call must work while the session is running further up the stack.
        if (event == MRVN_EVENT_PACKAGE_RECEIVED && self->handle != 0) {
            (void)mrvn_CancelSession(self->manager, self->handle, self->mode);
            self->handle = 0;
        }
        // Everything is passed on, so the questions about mode and support still get the owner's
        // answers.
        Owner::callback(event, data, self->owner);
    }
};

TEST_F(SessionFlowTest, CancellationGracefulSendsTheAbortAlertImmediateSendsNothingMore)
{
    for (int32_t mode : {MRVN_CANCEL_GRACEFUL, MRVN_CANCEL_IMMEDIATE}) {
        ScriptedServer s2;
        s2.config = server.config;
        s2.config.url = mode == MRVN_CANCEL_GRACEFUL ? server.config.url : server.config.url;
        server.queue({"<Get><CmdID>{id}</CmdID><Item><Target><LocURI>./DevInfo/Mod</LocURI></Target></Item></Get>"});
        // Both rounds use the same server, whose list of exchanges keeps growing, so the checks
        // count from here.
        size_t before = server.exchanges().size();
        Canceller canceller{&owner, manager};
        canceller.mode = mode;
        uint32_t sid = 0, handle = 0;
        mrvn_SessionCallback cb{Canceller::callback, &canceller};
        ASSERT_EQ(mrvn_InitializeSession(manager, "master", &sid, mrvn_NewAlertList(1), &cb, &handle), MRVN_OK);
        // The handle is known only after the session has been initialised and must be set before
        // it starts, or the callback would find 0 and cancel nothing.
        canceller.handle = handle;
        // The owner's mode is 0, so the whole session, cancel included, runs inside this call.
        EXPECT_EQ(mrvn_StartSession(manager, handle, nullptr, 0, nullptr, nullptr), MRVN_ERR_CANCELLED);
        std::vector<ScriptedServer::Exchange> ex = server.exchanges();
        if (mode == MRVN_CANCEL_GRACEFUL) {
            // The first exchange and one more, which carries the abort alert 1223. The immediate
            // cancel leaves it at the first exchange alone.
            ASSERT_EQ(ex.size(), before + 2);
            std::vector<std::string> last = ex.back().commands;
            EXPECT_NE(std::find(last.begin(), last.end(), "Alert 1223"), last.end()) << ::testing::PrintToString(last);
        } else {
            EXPECT_EQ(ex.size(), before + 1);
        }
    }
}

// The retries are used up; the user is asked, says "try again" once,
// then gives up.
TEST_F(SessionFlowTest, CommunicationAlertAskedWhenTheRetriesAreUsedUp)
{
    server.config.httpStatus = 500;
    struct Ui {
        int asked = 0;
        static int32_t alert(mrvn_UIAlertData *data, void *argument, mrvn_UICompletionFn, void *)
        {
            auto *self = static_cast<Ui *>(argument);
            EXPECT_EQ(data->kind, MRVN_UI_COMM_ERROR);
            // Answers on the spot through the return value. The first call raises asked to 1 and
            // returns 1, try again; the second raises it to 2 and returns 2, give up.
            return ++self->asked == 1 ? 1 : 2;
        }
    } ui;
    mrvn_DevSupport support{};
    support.uiAlert = Ui::alert;
    support.uiArgument = &ui;
    // Must be set before the session runs, because the engine gets the record by asking the owner.
    owner.support = &support;
    EXPECT_EQ(runSession(), MRVN_ERR_CONNECTION);
    EXPECT_EQ(ui.asked, 2);
    // Three attempts before the first question and three more after "try again"; giving up adds
    // none.
    EXPECT_EQ(server.exchanges().size(), 6u);
}

// ---- many sessions at once ---------------------------------------------------------------

// Sixteen accounts, sixteen servers, sixteen sessions started from sixteen
// threads on one session manager: each ends with its own server's work done.
TEST_F(SessionFlowTest, ConcurrentSessionsEachWithItsOwnServer)
{
    constexpr int kSessions = 16;
    // The router keeps plain pointers to the servers. Holding each through a unique_ptr keeps its
    // address the same while the vector grows.
    std::vector<std::unique_ptr<ScriptedServer>> servers;
    for (int i = 0; i < kSessions; ++i) {
        const std::string root = "./Acc" + std::to_string(i);
        const std::string id = "server" + std::to_string(i);
        const std::string host = "dm" + std::to_string(i) + ".example.invalid";
        struct Node {
            std::string uri;
            uint32_t format;
            std::string value;
            const char *type;
        };
        // Listed with each parent before its children, since they are added one by one in this
        // order. The names, secrets and nonces must equal those in the server's config below.
        const std::vector<Node> nodes = {
            {root, MRVN_FORMAT_NODE, "", "urn:oma:mo:oma-dm-dmacc:1.0"},
            {root + "/ServerID", MRVN_FORMAT_CHR, id, nullptr},
            {root + "/AppAddr", MRVN_FORMAT_NODE, "", nullptr},
            {root + "/AppAddr/Addr", MRVN_FORMAT_CHR, "https://" + host + "/dm", nullptr},
            {root + "/AppAddr/Port", MRVN_FORMAT_NODE, "", nullptr},
            {root + "/AppAddr/Port/Port0", MRVN_FORMAT_NODE, "", nullptr},
            {root + "/AppAddr/Port/Port0/PortNbr", MRVN_FORMAT_CHR, "443", nullptr},
            {root + "/AppAuth", MRVN_FORMAT_NODE, "", nullptr},
            {root + "/AppAuth/C", MRVN_FORMAT_NODE, "", nullptr},
            {root + "/AppAuth/C/AAuthLevel", MRVN_FORMAT_CHR, "CLCRED", nullptr},
            {root + "/AppAuth/C/AAuthType", MRVN_FORMAT_CHR, "DIGEST", nullptr},
            {root + "/AppAuth/C/AAuthName", MRVN_FORMAT_CHR, "client" + std::to_string(i), nullptr},
            {root + "/AppAuth/C/AAuthSecret", MRVN_FORMAT_CHR, "clpass", nullptr},
            {root + "/AppAuth/C/AAuthData", MRVN_FORMAT_BIN, "cnonce", nullptr},
            {root + "/AppAuth/S", MRVN_FORMAT_NODE, "", nullptr},
            {root + "/AppAuth/S/AAuthLevel", MRVN_FORMAT_CHR, "SRVCRED", nullptr},
            {root + "/AppAuth/S/AAuthType", MRVN_FORMAT_CHR, "DIGEST", nullptr},
            {root + "/AppAuth/S/AAuthName", MRVN_FORMAT_CHR, id, nullptr},
            {root + "/AppAuth/S/AAuthSecret", MRVN_FORMAT_CHR, "srvpass", nullptr},
            {root + "/AppAuth/S/AAuthData", MRVN_FORMAT_BIN, "snonce", nullptr},
            {root + "/Name", MRVN_FORMAT_CHR, "before", nullptr},
        };
        for (const Node &n : nodes) {
            // Interior nodes get no value. Only the account's root gets an ACL; the nodes below
            // have none and inherit it, which is what lets the server replace Name.
            mrvn_NodeInfo info = svctest::leaf(n.format, n.format == MRVN_FORMAT_NODE ? nullptr : n.value.c_str(),
                                               n.uri == root ? "Get=*&Replace=*" : nullptr, n.type);
            ASSERT_EQ(mrvn_DirectTreeAddNode(tree, nullptr, n.uri.c_str(), &info), MRVN_OK) << n.uri;
        }
        auto server = std::make_unique<ScriptedServer>();
        // The account's Addr has no port; the engine puts the 443 from PortNbr into the address,
        // so the server has to be registered with it.
        server->config.url = "https://" + host + ":443/dm";
        server->config.serverId = id;
        server->config.serverPassword = "srvpass";
        server->config.serverNonce = "snonce";
        server->config.clientName = "client" + std::to_string(i);
        server->config.clientPassword = "clpass";
        server->config.clientNonce = "cnonce";
        server->config.serverAuth = ScriptedServer::Auth::Md5;
        // The text holds the account's number, so a Replace that ran in another session's account
        // would show in the final check.
        server->queue({"<Replace><CmdID>{id}</CmdID><Item><Target><LocURI>" + root +
                       "/Name</LocURI></Target><Data>after " + std::to_string(i) + "</Data></Item></Replace>"});
        // Has to come before the move, which leaves server empty.
        router.add(server.get());
        servers.push_back(std::move(server));
    }

    std::vector<std::thread> starters;
    std::atomic<int> started{0};
    for (int i = 0; i < kSessions; ++i)
        starters.emplace_back([&, i] {
            uint32_t sid = 0, handle = 0;
            const std::string id = "server" + std::to_string(i);
            // A failed ASSERT in a thread's function ends only that thread. The counter started
            // then stays below sixteen, and the check after the join reports it. Without a
            // callback, each session runs on a thread of its own.
            ASSERT_EQ(mrvn_InitializeSession(manager, id.c_str(), &sid, mrvn_NewAlertList(1), nullptr, &handle),
                      MRVN_OK);
            ASSERT_EQ(mrvn_StartSession(manager, handle, nullptr, 0, nullptr, nullptr), MRVN_OK);
            ++started;
            (void)mrvn_WaitForSession(manager, handle);
        });
    for (std::thread &t : starters)
        t.join();
    // All sessions must be over, and their threads joined, before the tree and the servers are
    // read from this thread.
    ASSERT_EQ(mrvn_ShutdownSessionManager(manager, 1), MRVN_OK);
    host.joinThreads();
    EXPECT_EQ(started.load(), kSessions);
    for (int i = 0; i < kSessions; ++i) {
        const std::string name = "./Acc" + std::to_string(i) + "/Name";
        EXPECT_EQ(value(name.c_str()), "after " + std::to_string(i));
        EXPECT_TRUE(servers[i]->clientAuthenticated()) << i;

    }
}

// ---- authentication both ways, to the end ----------------------------------------------

TEST_F(SessionFlowTest, BasicBothWays)
{
    // Both sides of the account are switched, so the server's credential is checked as Basic too.
    for (const char *uri : {"./DMAcc/AppAuth/ClientSide/AAuthType", "./DMAcc/AppAuth/ServerSide/AAuthType"})
        ASSERT_EQ(mrvn_WriteCharNode(tree, 0, uri, "BASIC"), MRVN_OK);
    server.config.clientAuth = ScriptedServer::Auth::Basic;
    server.config.serverAuth = ScriptedServer::Auth::Basic;
    server.queue({"<Replace><CmdID>{id}</CmdID><Item><Target><LocURI>./DMAcc/Name</LocURI></Target>"
                  "<Data>basic</Data></Item></Replace>"});
    EXPECT_EQ(runSession(), MRVN_OK);
    ASSERT_FALSE(server.exchanges().empty());
    // Basic uses no nonce, so the first message passes without a challenge.
    EXPECT_EQ(server.exchanges()[0].headerCode, 212);
    EXPECT_EQ(value("./DMAcc/Name"), "basic");
}

// A server whose credentials fail in two messages in a row runs nothing
// and the session ends with the authentication failure.
TEST_F(SessionFlowTest, AServerFailingItsCredentialsTwiceRunsNothingAndEndsWith19)
{
    // The server now signs with a password the account does not hold, while the client's own
    // credentials remain good.
    server.config.serverPassword = "not the account's";
    // Spread over two messages so that the server sends a command each time its credentials fail;
    // neither value may appear in the tree.
    server.queue({"<Replace><CmdID>{id}</CmdID><Item><Target><LocURI>./DMAcc/Name</LocURI></Target>"
                  "<Data>first</Data></Item></Replace>",
                  "<Replace><CmdID>{id}</CmdID><Item><Target><LocURI>./DMAcc/Name</LocURI></Target>"
                  "<Data>second</Data></Item></Replace>"},
                 2);
    EXPECT_EQ(runSession(), MRVN_ERR_AUTHENTICATION);
    EXPECT_EQ(value("./DMAcc/Name"), "Morvane DM server");
    std::vector<ScriptedServer::Exchange> ex = server.exchanges();
    ASSERT_GE(ex.size(), 3u);
    // The session does not just stop: its last message tells the server of the abort with Alert
    // 1223.
    std::vector<std::string> last = ex.back().commands;
    EXPECT_NE(std::find(last.begin(), last.end(), "Alert 1223"), last.end()) << ::testing::PrintToString(last);
}

TEST_F(SessionFlowTest, TheLogOfAnHmacSessionHoldsNoCredential)
{
    useHmacWithNewNonces();
    server.queue({"<Get><CmdID>{id}</CmdID><Item><Target><LocURI>./DevInfo/Mod</LocURI></Target></Item></Get>"});
    EXPECT_EQ(runSession(), MRVN_OK);
    std::string log = logText();
    EXPECT_NE(log.find("About to be sent"), std::string::npos);
    // The server's clientNonce is read after the session, so it is the last of the nonces handed
    // out. The MACs of both directions are added below, since they change with every message.
    std::vector<std::string> secrets = {"placeholder-client-secret", "placeholder-server-secret",
                                        dmetest::base64("placeholder-client-nonce"),
                                        dmetest::base64(server.config.clientNonce)};
    for (const ScriptedServer::Exchange &e : server.exchanges()) {
        auto mac = e.requestHeaders.find("x-syncml-hmac");
        // The MAC is the last field of the header, so everything behind "mac=" is taken: from
        // "mac=AAAA" the four characters skipped leave "AAAA".
        if (mac != e.requestHeaders.end())
            secrets.push_back(mac->second.substr(mac->second.find("mac=") + 4));
        auto theirs = e.responseHeaders.find("x-syncml-hmac");
        if (theirs != e.responseHeaders.end())
            secrets.push_back(theirs->second.substr(theirs->second.find("mac=") + 4));
    }
    for (const std::string &secret : secrets)
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

// Paused while a send is pending, the session closes its connection (the
// answer to that send is lost with it) and waits; resumed, it connects
// again, sends the same message again and finishes the same session.
TEST_F(SessionFlowTest, PauseThenResumeContinuesTheSameSession)
{
    owner.mode = 1;
    server.config.pendingSend = true;
    uint32_t sid = 0, handle = 0;
    mrvn_SessionCallback cb{Owner::callback, &owner};
    ASSERT_EQ(mrvn_InitializeSession(manager, "master", &sid, mrvn_NewAlertList(1), &cb, &handle), MRVN_OK);
    ASSERT_EQ(mrvn_StartSession(manager, handle, nullptr, 0, nullptr, nullptr), MRVN_OK);
    // The first message is out and its completion has not come, which is the moment the pause has
    // to deal with.
    ASSERT_EQ(mrvn_RunSession(manager, handle), MRVN_PENDING);
    ASSERT_EQ(mrvn_PauseSession(manager, handle), MRVN_OK);
    // Run twice, to show that a paused session stays pending however often it is driven.
    EXPECT_EQ(mrvn_RunSession(manager, handle), MRVN_PENDING);
    EXPECT_EQ(mrvn_RunSession(manager, handle), MRVN_PENDING);
    EXPECT_EQ(server.exchanges().size(), 1u);   // nothing is sent while paused
    ASSERT_EQ(mrvn_ResumeSession(manager, handle), MRVN_OK);
    // Queued after the first request was answered, so it can only reach the engine in the answer
    // to the repeated message.
    server.queue({"<Replace><CmdID>{id}</CmdID><Item><Target><LocURI>./DMAcc/Name</LocURI></Target>"
                  "<Data>resumed</Data></Item></Replace>"});
    int32_t rc = mrvn_RunSession(manager, handle);
    for (int i = 0; rc == MRVN_PENDING && i < 20; ++i) {
        iomStatusCallback(reinterpret_cast<void *>(static_cast<uintptr_t>(handle)), MRVN_OK);
        rc = mrvn_RunSession(manager, handle);
    }
    EXPECT_EQ(rc, MRVN_OK);
    std::vector<ScriptedServer::Exchange> ex = server.exchanges();
    // The first send, its repeat after the resume, and the message that reports on the Replace.
    ASSERT_GE(ex.size(), 3u);
    EXPECT_EQ(ex[1].requestXml, ex[0].requestXml);   // the same message again, same session
    EXPECT_EQ(value("./DMAcc/Name"), "resumed");
    EXPECT_EQ(owner.endResult, MRVN_OK);
}

// A RespURI of an authenticated server is where the following requests of
// the session go; the account keeps its address.
TEST_F(SessionFlowTest, ARespUriIsTheAddressOfTheFollowingRequests)
{
    // The same host and port as the account with a longer path, so only the address tells the
    // requests apart.
    server.config.respUri = "https://dm.example.invalid:443/dm/session-7";
    server.queue({"<Replace><CmdID>{id}</CmdID><Item><Target><LocURI>./DMAcc/Name</LocURI></Target>"
                  "<Data>moved</Data></Item></Replace>"});
    EXPECT_EQ(runSession(), MRVN_OK);
    std::vector<ScriptedServer::Exchange> ex = server.exchanges();
    ASSERT_GE(ex.size(), 2u);
    EXPECT_EQ(ex[0].url, server.config.url);
    // Starts at 1: the first request goes out before any answer could name another address.
    for (size_t i = 1; i < ex.size(); ++i)
        EXPECT_EQ(ex[i].url, server.config.respUri) << i;
    EXPECT_EQ(value("./DMAcc/Name"), "moved");
    EXPECT_EQ(value("./DMAcc/AppAddr/Addr"), "https://dm.example.invalid/dm");
}

// A RespURI that would take an https session to plain http is refused.
TEST_F(SessionFlowTest, ARespUriToPlainHttpIsRefused)
{
    // The server is otherwise in order and authenticated, so the scheme alone is the reason to
    // refuse. The session still has to end well, with every request at the account's address.
    server.config.respUri = "http://dm.example.invalid/dm";
    EXPECT_EQ(runSession(), MRVN_OK);
    for (const ScriptedServer::Exchange &e : server.exchanges())
        EXPECT_EQ(e.url, server.config.url);
}

// A caller without a callback record gets a thread for the session and,
// with a status array, returns once the server has answered the alerts.
TEST_F(SessionFlowTest, ThreadedSessionWithAStatusArrayReturnsWithTheAlertsStatus)
{
    // Makes the server answer the Alert with 202 instead of its usual status, so the value found
    // in the array must have come from this answer.
    server.answerWith("Alert", 202);
    uint32_t sid = 0, handle = 0;
    ASSERT_EQ(mrvn_InitializeSession(manager, "master", &sid, mrvn_NewAlertList(1), nullptr, &handle), MRVN_OK);
    // Room for four statuses, all 0 at first. The session has one alert, so only the first slot is
    // looked at.
    uint32_t slots[4] = {0, 0, 0, 0};
    EXPECT_EQ(mrvn_StartSession(manager, handle, slots, 4, nullptr, nullptr), -1);
    EXPECT_EQ(slots[0], 202u);
    (void)mrvn_WaitForSession(manager, handle);
    host.joinThreads();
    EXPECT_EQ(mrvn_NumberOfSessions(manager), 0);
}

// The user answers the communication alert later, from another thread:
// "try again" once, then "give up".
TEST_F(SessionFlowTest, CommunicationAlertAnsweredFromAnotherThread)
{
    server.config.httpStatus = 500;
    struct Ui {
        // Kept so that each thread can be joined; a std::thread destroyed while still joinable
        // ends the program.
        std::vector<std::thread> answers;
        int asked = 0;
        static int32_t alert(mrvn_UIAlertData *, void *argument, mrvn_UICompletionFn done, void *context)
        {
            auto *self = static_cast<Ui *>(argument);
            int32_t answer = ++self->asked == 1 ? 1 : 2;
            // The thread takes copies of the function, the context and the answer, because the
            // parameters are gone once alert has returned.
            self->answers.emplace_back([done, context, answer] { done(context, answer); });
            // Neither answer: 0 tells the engine that the user's choice will come later through
            // done, and the session stays pending until then.
            return 0;
        }
    } ui;
    mrvn_DevSupport support{};
    support.uiAlert = Ui::alert;
    support.uiArgument = &ui;
    owner.support = &support;
    uint32_t sid = 0, handle = 0;
    mrvn_SessionCallback cb{Owner::callback, &owner};
    ASSERT_EQ(mrvn_InitializeSession(manager, "master", &sid, mrvn_NewAlertList(1), &cb, &handle), MRVN_OK);
    int32_t rc = mrvn_StartSession(manager, handle, nullptr, 0, nullptr, nullptr);
    for (int i = 0; rc == MRVN_PENDING && i < 10; ++i) {
        // Joining makes sure the answer has been delivered before the session is driven again.
        // Threads of earlier rounds are still in the vector, and joining one twice would throw,
        // hence the check.
        for (std::thread &t : ui.answers)
            if (t.joinable())
                t.join();
        rc = mrvn_RunSession(manager, handle);
    }
    // The loop can end with a thread not yet joined, and it uses the session's context and must be
    // gone before ui is.
    for (std::thread &t : ui.answers)
        if (t.joinable())
            t.join();
    EXPECT_EQ(rc, MRVN_ERR_CONNECTION);
    EXPECT_EQ(ui.asked, 2);
    // The count is the same as with an immediate answer: three attempts, the question, three more.
    // The delay must not cost or add an attempt.
    EXPECT_EQ(server.exchanges().size(), 6u);
}

} // namespace
