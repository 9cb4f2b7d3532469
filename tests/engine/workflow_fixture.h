// An engine context over the default device tree, with a session manager
// and the workflow controller's fields, against the scripted DM server.
#ifndef DME_TEST_WORKFLOW_FIXTURE_H
#define DME_TEST_WORKFLOW_FIXTURE_H

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "dme/mrvn_dme_session.h"
#include "dme/mrvn_dmtree.h"
#include "dme/mrvn_log.h"
#include "dme/mrvn_nodeinfo.h"
#include "dme/engine/mrvn_binder.h"
#include "dme/engine/mrvn_dmtree_engine.h"
#include "dme/engine/mrvn_log_engine.h"
#include "dme/engine/mrvn_session_manager.h"
#include "dme/engine/mrvn_sml_cmd.h"
#include "dme/engine/mrvn_workflow.h"
#include "engine/mrvn_engine_context.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace wfctest {

using dmetest::slurp;

// The caller's callback record: every event, and a hook run on each.
struct Caller {
    // Guards the two vectors but not hook, so a test must set hook before events can arrive.
    std::mutex lock;
    std::vector<int32_t> events;
    std::vector<int32_t> endResults;  // of event 102
    std::function<void(int32_t event, void *data)> hook;
    static void callback(int32_t event, void *data, void *argument)
    {
        auto *self = static_cast<Caller *>(argument);
        {
            std::lock_guard<std::mutex> g(self->lock);
            self->events.push_back(event);
            // The data pointer is read as a session end record for this event alone; for other
            // events it goes to the hook untouched.
            if (event == MRVN_EVENT_SESSION_END)
                self->endResults.push_back(static_cast<mrvn_SessionEndEvent *>(data)->result);
        }
        // Runs after the lock is released, so a hook can call count() without blocking on a mutex
        // its own thread holds.
        if (self->hook)
            self->hook(event, data);
    }
    size_t count(int32_t event)
    {
        std::lock_guard<std::mutex> g(lock);
        size_t n = 0;
        for (int32_t e : events)
            n += e == event;
        return n;
    }
    // Hands out a raw pointer to this object, so the Caller must stay in place until the last
    // workflow that uses the record has ended.
    mrvn_dme_Callback record() { return mrvn_dme_Callback{callback, this}; }
};

class WorkflowTest : public ::testing::Test {
protected:
    // Nothing is built here because the mode differs from test to test; each test calls build()
    // first.
    void SetUp() override {}
    // Builds the engine in `mode` (0 synchronous, 1 the host drives).
    void build(uint32_t mode, bool withBackup = true)
    {
        engine.self = &engine;
        engine.operatingMode = mode;
        ASSERT_EQ(mrvn_HALMutexInit(&engine.mutex), 0);
        ASSERT_EQ(mrvn_HALCondVarInit(&engine.condition), 0);
        mrvn_ListHeadInit(&engine.workflows);
        // Set as soon as the mutex, condition and list exist, which is what a shutdown needs. If a
        // later step fails, TearDown still cleans up and skips the parts that are null.
        built = true;
        ASSERT_EQ(mrvn_LogInit(&engine, dir.path().c_str()), MRVN_OK);
        // The tree files are copied into the temporary directory, so a test changes its own copy
        // and not the built defaults.
        for (const char *name : {"mgmtree.tre", "mgmtree.dfp"}) {
            std::string bytes = slurp(std::string(DME_DEFAULT_TREE_DIR) + "/" + name);
            ASSERT_FALSE(bytes.empty()) << name << " was not built";
            dir.write(name, bytes);
        }
        engine.dmTree = mrvn_DMTreeGlobalInit(&engine, dir.path().c_str(), nullptr, "mgmtree");
        ASSERT_NE(engine.dmTree, nullptr);
        engine.sessionManager = mrvn_SessionGlobalInitialize(&engine);
        ASSERT_NE(engine.sessionManager, nullptr);
        // Kept in the engine, not in a local, because the binder is given its address. The last
        // field is the engine the callbacks receive as their argument.
        engine.workflowCallbacks = mrvn_WfcCallbacks{mrvn_wfcExecCallback, mrvn_wfcAlertCallback,
                                                     mrvn_wfcResumeCallback, &engine};
        ASSERT_EQ(mrvn_binder_regWFCCb(engine.dmTree, &engine.workflowCallbacks), MRVN_OK);
        // Allocated with strdup because TearDown releases it with free; the same holds for
        // backupPath, which a test may free and set to null itself.
        engine.defaultServerId = strdup("master");
        if (withBackup)
            engine.backupPath = strdup(backupPath().c_str());
        server.useDefaultTreeAccount();
        router.add(&server);
    }
    // Takes things down in order of use: workflows first, then the session manager, the host's
    // threads, the tree and the log, and last the strings, condition and mutex.
    void TearDown() override
    {
        if (!built)
            return;
        // The mode is read again here, so a test that switches it for a while must put it back
        // before it ends.
        if (engine.operatingMode == 1) {
            // The host drives: it shuts down and runs what is left itself.
            EXPECT_EQ(mrvn_dme_run(&engine, MRVN_DME_RUN_SHUTDOWN), MRVN_OK);
            drive();
        } else {
            EXPECT_EQ(mrvn_wfcShutdownAndWait(&engine), MRVN_OK);
        }
        // Null when build() stopped at an earlier assertion.
        if (engine.sessionManager != nullptr) {
            EXPECT_EQ(mrvn_ShutdownSessionManager(engine.sessionManager, 1), MRVN_OK);
            mrvn_SessionGlobalFinalize(engine.sessionManager);
        }
        host.joinThreads();
        if (engine.dmTree != nullptr)
            (void)mrvn_DMTreeGlobalRelease(engine.dmTree);
        (void)mrvn_LogClose(&engine);
        free(engine.defaultServerId);
        free(engine.backupPath);
        (void)mrvn_HALCondVarDestroy(&engine.condition);
        (void)mrvn_HALMutexDestroy(&engine.mutex);
    }

    std::string backupPath() const { return dir.path() + "/wfc.bak"; }
    bool backupExists() const { return access(backupPath().c_str(), F_OK) == 0; }

    mrvn_SessionAttr attributes(uint16_t flags = MRVN_DME_SESSION_DEFAULT)
    {
        mrvn_SessionAttr a;
        EXPECT_EQ(mrvn_dme_initSessionAttr(&engine, &a), MRVN_OK);
        // Set after the defaults are filled in, so that the caller's flags are the ones that stay.
        a.flags = flags;
        return a;
    }
    // Operating mode 1: runs the workflows until none is left.
    void drive()
    {
        // The bound turns a workflow that never finishes into a failed assertion instead of a
        // hang. The result of a step is ignored, since a pending answer is normal here and the
        // session count decides when to stop.
        for (int guard = 0; guard < 100000 && mrvn_dme_numberOfSessions(&engine) > 0; ++guard)
            (void)mrvn_dme_run(&engine, MRVN_DME_RUN_CONTINUE);
        ASSERT_EQ(mrvn_dme_numberOfSessions(&engine), 0);
    }
    // The first command of every session's first package ("Alert 1201" ...).
    std::vector<std::string> sessionAlerts()
    {
        // Keeps each command that starts with "Alert 12", in the order the server saw them, so a
        // session that opens with 1201 and carries a generic alert adds two entries.
        std::vector<std::string> out;
        for (const auto &ex : server.exchanges())
            for (const std::string &c : ex.commands)
                if (c.rfind("Alert 12", 0) == 0)
                    out.push_back(c);
        return out;
    }
    std::string logText() const { return dir.read("dme_log.txt"); }

    // Declared before the router, which is bound to it, so the host is destroyed after the router.
    dmetest::TestHost host;
    dmetest::ServerRouter router{host};
    dmetest::ScriptedServer server;
    dmetest::TempDir dir;
    mrvn_EngineContext engine{};
    bool built = false;
    Caller caller;
};

// A generic alert with one item of `type`.
struct Alert {
    mrvn_GenericAlert alert{};
    explicit Alert(const char *type, const char *data = "payload")
    {
        // Expectations are used because a fatal gtest assertion returns from its function and
        // can't stand in a constructor.
        EXPECT_EQ(mrvn_SetAlert(&alert, 1226, "corr-1"), MRVN_OK);
        // The length leaves out the terminating zero: "payload" is passed as 7.
        EXPECT_EQ(mrvn_AddAlertItem(&alert, static_cast<uint32_t>(strlen(data)), data, MRVN_FORMAT_CHR, type,
                                    MRVN_SML_MARK_WARNING, "./Src", "./Tgt"),
                  MRVN_OK);
    }
    ~Alert() { mrvn_FreeGenericAlert(&alert); }
};

} // namespace wfctest

#endif
