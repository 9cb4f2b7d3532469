// Workflows with plugin runs: an Exec the plugin accepts for later becomes
// a plugin run, the run reports an alert, and a follow-up session carries
// it; suspended runs resume on the plugin's word; a cancel reaches them once.
#include "engine/workflow_fixture.h"

#include "dme/engine/mrvn_plugin_api.h"
#include "service/service_fixture.h"

#include <thread>

namespace {

using wfctest::WorkflowTest;

// A plugin that accepts every Exec for later and reports one alert from
// its run handler.
struct RunPlugin {
    static inline std::mutex lock;
    static inline std::vector<int32_t> events;
    static inline std::string server;
    static inline mrvn_EngineContext *engine = nullptr;
    static inline mrvn_PluginHandle *handle = nullptr;
    static inline int32_t startResult = MRVN_OK;  // the run handler's answer to its start
    static inline int32_t reported = -1;

    static void reset(mrvn_EngineContext *e)
    {
        std::lock_guard<std::mutex> g(lock);
        events.clear();
        server.clear();
        engine = e;
        startResult = MRVN_OK;
        reported = -1;
    }
    static int32_t exec(const char *srv, int32_t, const char *uri, const char *, const char *, void *)
    {
        {
            std::lock_guard<std::mutex> g(lock);
            server = srv != nullptr ? srv : "";
        }
        // The plugin hands the URI to the workflow for a later run.
        (void)mrvn_wfcExecCallback(srv, uri, engine);
        return MRVN_STATUS_ACCEPTED;
    }
    static int32_t report()
    {
        mrvn_GenericAlert alert{};
        (void)mrvn_SetAlert(&alert, 1226, "run-corr");
        (void)mrvn_AddAlertItem(&alert, 2, "ok", MRVN_FORMAT_CHR, "com.ozt.vex.file.delivery.status", 0, "./Run/Go",
                                nullptr);
        std::string srv;
        {
            std::lock_guard<std::mutex> g(lock);
            srv = server;
        }
        int32_t rc = mrvn_binder_cbReport(handle, srv.c_str(), &alert, 1);
        mrvn_FreeGenericAlert(&alert);
        return rc;
    }
    static int32_t run(mrvn_PluginEvent event, void *)
    {
        int32_t start;
        {
            std::lock_guard<std::mutex> g(lock);
            events.push_back(event);
            start = startResult;
        }
        if (event == MRVN_PLUGIN_RUN_START && start == MRVN_PENDING)
            return MRVN_PENDING;
        if (event == MRVN_PLUGIN_RUN_CANCEL)
            return MRVN_OK;
        reported = report();
        return MRVN_OK;
    }
    static mrvn_PluginApi *init(mrvn_BinderEntry *, mrvn_PluginExtCallbacks *, mrvn_PluginHandle *h)
    {
        static mrvn_PluginApi api;
        api = mrvn_PluginApi{};
        api.exec = exec;
        api.run = run;
        api.freeNodeInfo = mrvn_FreeNodeInfo;
        api.engineHandle = h;
        handle = h;
        return &api;
    }
    static void finalize(mrvn_PluginApi *) {}
    static void *lookup(const char *symbol)
    {
        if (std::strcmp(symbol, "mrvn_InitPlugin") == 0)
            return reinterpret_cast<void *>(init);
        if (std::strcmp(symbol, "mrvn_FinalizePlugin") == 0)
            return reinterpret_cast<void *>(finalize);
        return nullptr;
    }
    static std::vector<int32_t> seen()
    {
        std::lock_guard<std::mutex> g(lock);
        return events;
    }
};

class WorkflowPluginTest : public WorkflowTest {
protected:
    // The plugin mounted at ./Run, with ./Run/Go to execute.
    void mount()
    {
        RunPlugin::reset(&engine);
        const std::string row = std::string(MRVN_BINDER_TABLE_URI) + "/Run";
        add(row.c_str(), svctest::interior());
        add((row + "/URI").c_str(), svctest::leaf(MRVN_FORMAT_CHR, "./Run"));
        add((row + "/LibName").c_str(), svctest::leaf(MRVN_FORMAT_CHR, "RunPlugin.lib"));
        add((row + "/State").c_str(), svctest::leaf(MRVN_FORMAT_BOOL, "true"));
        add((row + "/PluginType").c_str(), svctest::leaf(MRVN_FORMAT_CHR, "static"));
        add("./Run", svctest::interior("Get=*&Exec=*"));
        add("./Run/Go", svctest::leaf(MRVN_FORMAT_CHR, ""));
        MutexGuardT lock(engine.dmTree);
        ASSERT_EQ(mrvn_binderTbl_update(engine.dmTree), MRVN_OK);
    }
    struct MutexGuardT {
        explicit MutexGuardT(mrvn_DMTreeContext *t) : tree(t) { (void)mrvn_HALMutexLock(&tree->mutex); }
        ~MutexGuardT() { (void)mrvn_HALMutexUnlock(&tree->mutex); }
        mrvn_DMTreeContext *tree;
    };
    void add(const char *uri, mrvn_NodeInfo info)
    {
        ASSERT_EQ(mrvn_DirectTreeAddNode(engine.dmTree, nullptr, uri, &info), MRVN_OK) << uri;
    }
    void queueExec()
    {
        server.queue({"<Exec><CmdID>{id}</CmdID><Item><Target><LocURI>./Run/Go</LocURI></Target>"
                      "<Data>go</Data></Item></Exec>"});
    }
    // The asynchronous mode: a workflow whose plugin run answered 22,
    // driven until that run waits.
    void startUntilTheRunWaits()
    {
        build(1);
        mount();
        queueExec();
        RunPlugin::startResult = MRVN_PENDING;
        mrvn_SessionAttr a = attributes();
        ASSERT_EQ(mrvn_dme_startSession(&engine, &a, nullptr, nullptr), MRVN_OK);
        int32_t rc = MRVN_PENDING;
        for (int i = 0; i < 10000 && rc == MRVN_PENDING && RunPlugin::seen().empty(); ++i)
            rc = mrvn_dme_run(&engine, MRVN_DME_RUN_CONTINUE);
        ASSERT_EQ(rc, MRVN_PENDING);
    }
    bool sentGenericAlert()
    {
        for (const auto &ex : server.exchanges())
            for (const std::string &c : ex.commands)
                if (c == "Alert 1226")
                    return true;
        return false;
    }
    dmetest::TestLibrary library{"RunPlugin.lib", 931, RunPlugin::lookup};
};

TEST_F(WorkflowPluginTest, AnAcceptedExecRunsThePluginAndItsAlertGoesInAFollowUpSession)
{
    build(1);
    mount();
    queueExec();
    mrvn_SessionAttr a = attributes();
    ASSERT_EQ(mrvn_dme_startSession(&engine, &a, nullptr, nullptr), MRVN_OK);
    drive();
    EXPECT_EQ(RunPlugin::seen(), std::vector<int32_t>{MRVN_PLUGIN_RUN_START});
    EXPECT_EQ(RunPlugin::reported, MRVN_OK);
    EXPECT_EQ(sessionAlerts(), (std::vector<std::string>{"Alert 1201", "Alert 1201", "Alert 1226"}));
}

TEST_F(WorkflowPluginTest, ThreadAnAcceptedExecRunsThePluginOnTheWorkflowThread)
{
    build(0);
    mount();
    queueExec();
    mrvn_SessionAttr a = attributes();
    ASSERT_EQ(mrvn_dme_startSession(&engine, &a, nullptr, nullptr), MRVN_OK);
    EXPECT_EQ(mrvn_dme_wait(&engine), MRVN_OK);
    EXPECT_EQ(RunPlugin::seen(), std::vector<int32_t>{MRVN_PLUGIN_RUN_START});
    EXPECT_TRUE(sentGenericAlert());
}

// A run that waits (22) is resumed once the plugin says so.
TEST_F(WorkflowPluginTest, ASuspendedRunResumesOnThePluginsResumeCallback)
{
    ASSERT_NO_FATAL_FAILURE(startUntilTheRunWaits());
    EXPECT_EQ(RunPlugin::seen(), std::vector<int32_t>{MRVN_PLUGIN_RUN_START});
    EXPECT_EQ(mrvn_wfcResumeCallback("master", 0, &engine), MRVN_OK);
    drive();
    EXPECT_EQ(RunPlugin::seen(), (std::vector<int32_t>{MRVN_PLUGIN_RUN_START, MRVN_PLUGIN_RUN_RESUME}));
    EXPECT_TRUE(sentGenericAlert());
}

// A cancelled workflow's waiting run gets the cancel event once and ends;
// no follow-up session starts.
TEST_F(WorkflowPluginTest, CancelReachesAWaitingRunOnce)
{
    ASSERT_NO_FATAL_FAILURE(startUntilTheRunWaits());
    size_t exchanges = server.exchanges().size();
    EXPECT_EQ(mrvn_dme_run(&engine, MRVN_DME_RUN_CANCEL), MRVN_OK);
    drive();
    EXPECT_EQ(RunPlugin::seen(), (std::vector<int32_t>{MRVN_PLUGIN_RUN_START, MRVN_PLUGIN_RUN_CANCEL}));
    EXPECT_EQ(server.exchanges().size(), exchanges);
}


// A saved plugin run comes back as a recovered entry (event 2), and the
// alert it reports then goes out in a session.
TEST_F(WorkflowPluginTest, ARecoveredRunGetsItsOwnEventAndItsAlertIsSent)
{
    build(1);
    mount();
    std::string bytes("master\0", 7);
    uint32_t one = 1, zero = 0;
    bytes.append(reinterpret_cast<const char *>(&one), 4);
    bytes.append("./Run/Go\0", 9);
    bytes.append(reinterpret_cast<const char *>(&zero), 4);
    dir.write("wfc.bak", bytes);
    {
        std::lock_guard<std::mutex> g(RunPlugin::lock);
        RunPlugin::server = "master";
    }
    ASSERT_EQ(mrvn_dme_run(&engine, MRVN_DME_RUN_RECOVER), MRVN_OK);
    drive();
    EXPECT_EQ(RunPlugin::seen(), std::vector<int32_t>{MRVN_PLUGIN_RUN_RECOVERED});
    EXPECT_EQ(sessionAlerts(), (std::vector<std::string>{"Alert 1201", "Alert 1226"}));
}


// The synchronous mode: the workflow thread sleeps while its run waits and
// wakes for the plugin's resume or for a cancel, never for what the
// finished session left behind.
struct WaitCase {
    const char *name;
    bool cancel;
    std::vector<int32_t> events;
};

class WorkflowPluginWaitTest : public WorkflowPluginTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(WorkflowPluginWaitTest, ThreadAWaitingRunWakesOnlyForItsResumeOrACancel)
{
    build(0);
    mount();
    queueExec();
    RunPlugin::startResult = MRVN_PENDING;
    mrvn_SessionAttr a = attributes();
    ASSERT_EQ(mrvn_dme_startSession(&engine, &a, nullptr, nullptr), MRVN_OK);
    while (RunPlugin::seen().empty())
        std::this_thread::yield();
    if (GetParam().cancel)
        EXPECT_EQ(mrvn_dme_run(&engine, MRVN_DME_RUN_CANCEL), MRVN_OK);
    else
        EXPECT_EQ(mrvn_wfcResumeCallback("master", 0, &engine), MRVN_OK);
    EXPECT_EQ(mrvn_dme_wait(&engine), MRVN_OK);
    EXPECT_EQ(RunPlugin::seen(), GetParam().events);
    EXPECT_EQ(sentGenericAlert(), !GetParam().cancel);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WorkflowPluginWaitTest,
    ::testing::Values(WaitCase{"resume", false, {MRVN_PLUGIN_RUN_START, MRVN_PLUGIN_RUN_RESUME}},
                      WaitCase{"cancel", true, {MRVN_PLUGIN_RUN_START, MRVN_PLUGIN_RUN_CANCEL}}),
    [](const ::testing::TestParamInfo<WaitCase> &info) { return std::string(info.param.name); });

} // namespace
