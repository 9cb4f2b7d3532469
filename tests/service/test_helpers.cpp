// Service helpers, global life, the management tree facade, and Exec through
// a plugin that calls back into the node API under the tree mutex.
#include "dme/mrvn_dmtree.h"
#include "dme/mrvn_nodeinfo.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_binder.h"
#include "dme/engine/mrvn_dmtree_engine.h"
#include "dme/engine/mrvn_plugin_api.h"
#include "dme/engine/mrvn_srvtree.h"
#include "dme/engine/mrvn_svchelp.h"
#include "service_fixture.h"

namespace svctest {
namespace {

// Checks the service layer against a tree kept on disk: the life of the context, the leaf and
// child-list helpers, node calls made through the engine, and Exec delivered to a plugin. The
// tests share the fixture's engine and ctx, and a test that releases the context itself also
// clears ctx. The Exec test talks to its plugin through file-level globals: testLookup hands out
// testInit, which returns a table holding testExec, which records its arguments in g_exec and
// reads the tree through g_tree.
class HelperTest : public ServiceTest {};

TEST_F(HelperTest, InitialisingTwiceGivesTheSameContext)
{
    // A second init on the same engine returns the context already attached to it instead of
    // building another.
    EXPECT_EQ(mrvn_DMTreeGlobalInit(&engine, dir.path().c_str(), nullptr, "mgmtree"), ctx);
    EXPECT_EQ(engine.dmTree, ctx);
    EXPECT_EQ(ctx->engine, &engine);
    EXPECT_EQ(mrvn_mtree_getContext(&engine), ctx);
    EXPECT_EQ(mrvn_DMTreeGlobalInit(nullptr, dir.path().c_str(), nullptr, "mgmtree"), nullptr);
    close();
    EXPECT_EQ(engine.dmTree, nullptr);
}

// Release writes what is unsaved; a write it cannot make is reported, and
// the context goes all the same.
TEST_F(HelperTest, ReleaseReportsAChangeItCouldNotWrite)
{
    addLeaf("./Kept", "k");
    // This puts ./Kept in the file, so ./Lost is the one leaf still unsaved when the rename fails.
    ASSERT_EQ(mrvn_SyncDMTree(ctx), MRVN_OK);
    addLeaf("./Lost", "l");
    {
        dmetest::FaultInjector faults;
        faults.failFrom(MRVN_FAULT_FILE_RENAME, 1);
        EXPECT_NE(mrvn_DMTreeGlobalRelease(ctx), MRVN_OK);
        // The call count shows that release got as far as a rename, so its error is not from some
        // earlier step.
        EXPECT_GE(faults.calls(MRVN_FAULT_FILE_RENAME), 1u);
    }
    // The context is gone even though release returned an error, so the old pointer must not be
    // used again before open() sets up a new one.
    ctx = nullptr;
    EXPECT_EQ(engine.dmTree, nullptr);
    open();
    EXPECT_EQ(value("./Kept"), "k");
    EXPECT_FALSE(exists("./Lost")) << "the file keeps its previous content";
    addLeaf("./Saved", "s");
    EXPECT_EQ(mrvn_DMTreeGlobalRelease(ctx), MRVN_OK);
    ctx = nullptr;
    EXPECT_EQ(mrvn_DMTreeGlobalRelease(nullptr), MRVN_OK);
}

TEST_F(HelperTest, LeafValuesAndChildLists)
{
    add("./Acc", interior());
    // A and C share a type and B, between them, has another, so the typed walk below must skip an
    // entry and carry on.
    add("./Acc/A", leaf(MRVN_FORMAT_NODE, nullptr, nullptr, "urn:x"));
    add("./Acc/B", leaf(MRVN_FORMAT_NODE, nullptr, nullptr, "urn:y"));
    add("./Acc/C", leaf(MRVN_FORMAT_NODE, nullptr, nullptr, "urn:x"));
    addLeaf("./Acc/A/ServerID", "srvA");
    add("./Acc/A/Empty", leaf(MRVN_FORMAT_CHR, ""));

    uint64_t size = 0;
    char *v = mrvn_SvcHelp_GetLeafNodeValue(ctx, "./Acc/A", "ServerID", MRVN_FORMAT_CHR, &size);
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v, "srvA");
    // The size leaves out the terminator: "srvA" gives 4.
    EXPECT_EQ(size, 4u);
    free(v);
    // A wrong format, an empty value and a missing node all come back as null, so a caller cannot
    // tell them apart by the result.
    EXPECT_EQ(mrvn_SvcHelp_GetLeafNodeValue(ctx, "./Acc/A", "ServerID", MRVN_FORMAT_INT, nullptr), nullptr);
    EXPECT_EQ(mrvn_SvcHelp_GetLeafNodeValue(ctx, "./Acc/A", "Empty", MRVN_FORMAT_CHR, nullptr), nullptr);
    EXPECT_EQ(mrvn_SvcHelp_GetLeafNodeValue(ctx, "./Acc/A", "Missing", MRVN_FORMAT_CHR, nullptr), nullptr);

    char *list = mrvn_SvcHelp_GetNodeChildren(ctx, "./Acc");
    ASSERT_NE(list, nullptr);
    // The list holds bare names joined by slashes; the walk below turns them into full URIs.
    EXPECT_STREQ(list, "A/B/C");
    std::vector<std::string> typed, all;
    char *save = nullptr;
    // The first call passes the list and later calls pass null, with save carrying the position
    // between them. Each returned URI belongs to the caller, and the list is freed only once the
    // walk is over.
    for (char *uri = mrvn_SvcHelp_NextChildWithType(ctx, list, "./Acc", "urn:x", &save); uri != nullptr;
         uri = mrvn_SvcHelp_NextChildWithType(ctx, nullptr, "./Acc", "urn:x", &save)) {
        typed.emplace_back(uri);
        free(uri);
    }
    free(list);
    list = mrvn_SvcHelp_GetNodeChildren(ctx, "./Acc");
    save = nullptr;
    // A null type turns the filter off, so B is returned as well.
    for (char *uri = mrvn_SvcHelp_NextChildWithType(ctx, list, "./Acc", nullptr, &save); uri != nullptr;
         uri = mrvn_SvcHelp_NextChildWithType(ctx, nullptr, "./Acc", nullptr, &save)) {
        all.emplace_back(uri);
        free(uri);
    }
    free(list);
    EXPECT_EQ(typed, (std::vector<std::string>{"./Acc/A", "./Acc/C"}));
    EXPECT_EQ(all, (std::vector<std::string>{"./Acc/A", "./Acc/B", "./Acc/C"}));
    EXPECT_EQ(mrvn_SvcHelp_GetNodeChildren(ctx, "./Acc/A/ServerID"), nullptr);

    EXPECT_EQ(mrvn_SvcHelp_WriteCharNodeValue(ctx, nullptr, "./Acc/A", "ServerID", "srvZ"), MRVN_OK);
    EXPECT_EQ(value("./Acc/A/ServerID"), "srvZ");
    // The write changes an existing leaf but does not create a missing one.
    EXPECT_EQ(mrvn_SvcHelp_WriteCharNodeValue(ctx, nullptr, "./Acc/A", "Nope", "x"), MRVN_ERR_STORE_NODE_NOT_FOUND);
}

TEST_F(HelperTest, ManagementTreeFacade)
{
    mrvn_NodeInfo info = leaf(MRVN_FORMAT_CHR, "via engine");
    ASSERT_EQ(mrvn_mtree_addNode(&engine, 0, "./F", &info), MRVN_OK);
    Info got(MRVN_NODE_VALUE | MRVN_NODE_FORMAT);
    ASSERT_EQ(mrvn_mtree_getNode(&engine, 0, "./F", &got.info), MRVN_OK);
    EXPECT_EQ(got.value(), "via engine");
    mrvn_NodeInfo next = leaf(MRVN_FORMAT_CHR, "replaced");
    ASSERT_EQ(mrvn_mtree_replaceNode(&engine, 0, "./F", &next), MRVN_OK);
    ASSERT_EQ(mrvn_mtree_sync(&engine), MRVN_OK);
    reopen();
    EXPECT_EQ(value("./F"), "replaced");
    ASSERT_EQ(mrvn_mtree_deleteNode(&engine, 0, "./F"), MRVN_OK);
    EXPECT_FALSE(exists("./F"));
}

// A plugin with only an exec handler; the handler reads a node back
// through the node API while the tree mutex is held.
struct ExecRecord {
    // The handler stores null arguments as empty strings, so the two cannot be told apart here.
    std::string server, uri, data, correlator, readBack;
    int32_t argument = 0;
    int calls = 0;
    int32_t result = 202;  // what the handler answers
};
ExecRecord g_exec;
// The handler is not passed a tree context, so the test must set this before the first Exec.
mrvn_DMTreeContext *g_tree = nullptr;

int32_t testExec(const char *server, int32_t argument, const char *uri, const char *data, const char *correlator,
                 void *)
{
    ++g_exec.calls;
    g_exec.server = server ? server : "";
    g_exec.argument = argument;
    g_exec.uri = uri ? uri : "";
    g_exec.data = data ? data : "";
    g_exec.correlator = correlator ? correlator : "";
    char *text = nullptr;
    // The text is copied before it is freed; if the read fails, readBack keeps its earlier value
    // and freeing null does nothing.
    if (mrvn_ReadChrNode(g_tree, 0, "./Plug/Data", &text) == MRVN_OK && text != nullptr)
        g_exec.readBack = text;
    free(text);
    return g_exec.result;
}

// testInit returns the address of this table, so it has to outlive that call.
mrvn_PluginApi g_api;

mrvn_PluginApi *testInit(mrvn_BinderEntry *, mrvn_PluginExtCallbacks *, mrvn_PluginHandle *handle)
{
    // Clearing the table first leaves every handler but exec unset.
    g_api = mrvn_PluginApi{};
    g_api.exec = testExec;
    g_api.freeNodeInfo = mrvn_FreeNodeInfo;
    g_api.engineHandle = handle;
    return &g_api;
}

void *testLookup(const char *symbol)
{
    if (strcmp(symbol, "mrvn_InitPlugin") == 0)
        return reinterpret_cast<void *>(&testInit);
    return nullptr;
}

TEST_F(HelperTest, ExecReachesThePluginThatServesTheUri)
{
    dmetest::TestLibrary library("ServiceExec.lib", 801, testLookup);
    // Exec is granted to srvE alone, while Get is open to everyone.
    add("./Plug", interior("Exec=srvE&Get=*"));
    addLeaf("./Plug/Run", "");
    addLeaf("./Plug/Data", "visible under the lock");
    // The plugin is bound through ordinary tree nodes, which are synced and then read by the
    // reopened context.
    const char *base = "./Morvane/Custom/Configuration/Binder/Exec";
    addLeaf((std::string(base) + "/URI").c_str(), "./Plug");
    addLeaf((std::string(base) + "/LibName").c_str(), "ServiceExec.lib");
    add((std::string(base) + "/State").c_str(), leaf(MRVN_FORMAT_BOOL, "true"));
    addLeaf((std::string(base) + "/PluginType").c_str(), "static");
    ASSERT_EQ(mrvn_SyncDMTree(ctx), MRVN_OK);
    reopen();
    // Taken after the reopen, since an earlier ctx value could refer to the released context.
    g_tree = ctx;
    g_exec = ExecRecord{};

    EXPECT_EQ(mrvn_SrvTreeExec(ctx, "srvE", 7, "./Plug/Run", "payload", "corr-1"), 202);
    EXPECT_EQ(g_exec.calls, 1);
    EXPECT_EQ(g_exec.server, "srvE");
    EXPECT_EQ(g_exec.argument, 7);
    EXPECT_EQ(g_exec.uri, "./Plug/Run");
    EXPECT_EQ(g_exec.data, "payload");
    EXPECT_EQ(g_exec.correlator, "corr-1");
    EXPECT_EQ(g_exec.readBack, "visible under the lock");

    EXPECT_EQ(mrvn_SrvTreeExec(ctx, "other", 0, "./Plug/Run", nullptr, nullptr), 425);
    EXPECT_EQ(mrvn_mtree_exec(&engine, nullptr, "./Plug/Run", nullptr, 0, nullptr, nullptr), 425)
        << "Exec always checks the ACL, also without a server";
    // Still 1 from the first Exec: both refused calls were stopped before they reached the
    // handler.
    EXPECT_EQ(g_exec.calls, 1);

    // The handler's answer reaches the server as a status: a decline, a
    // plain success and engine codes are mapped, statuses pass unchanged.
    struct Answer {
        int32_t handler;
        int32_t status;
    };
    // For example, 425 passes through as it is, while -7, which is no status, ends up as 500 just
    // like MRVN_ERR_FAILED.
    const Answer answers[] = {
        {MRVN_PLUGIN_NODE_NOT_MANAGED, 406}, {MRVN_OK, 200}, {MRVN_ERR_FAILED, 500},
        {MRVN_ERR_NOT_FOUND, 404}, {MRVN_ERR_NO_MEMORY, 420}, {200, 200}, {425, 425}, {-7, 500},
    };
    for (const Answer &a : answers) {
        g_exec.result = a.handler;
        EXPECT_EQ(mrvn_SrvTreeExec(ctx, "srvE", 0, "./Plug/Run", nullptr, nullptr), a.status) << a.handler;
    }
    close();  // before the library entry goes
    g_tree = nullptr;
}

} // namespace
} // namespace svctest
