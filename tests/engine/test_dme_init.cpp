// Engine initialisation and finalisation over the default device tree.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "dme/engine/mrvn_binder.h"
#include "dme/engine/mrvn_workflow.h"
#include "engine/mrvn_dme_int.h"
#include "engine_fixture.h"

namespace {

// Runs engine start-up and shutdown against a copied device tree and checks the tree nodes,
// context fields, log text and return codes that result. Most tests change the stored tree or the
// host facts first, then start the engine, because start-up is what turns them into nodes such as
// the client credential name. The failure tests arm one step through g_failStep, which
// mrvn_testEngineFault compares with the step it is asked about. That variable is global to the
// process, so it has to return to -1 before another engine starts. The last test fails file
// operations one at a time instead.
std::atomic<int32_t> g_failStep{-1};

} // namespace

// The initialisation seam: the step named by g_failStep fails.
extern "C" int32_t mrvn_testEngineFault(int32_t step)
{
    return step == g_failStep.load() ? 1 : 0;
}

namespace {

using enginetest::EngineTest;

// In the default tree this node holds fifteen zeros and the server one holds "master". The tests
// below tell a renamed credential from an untouched one by those two values.
constexpr const char *kClientName = "./DMAcc/AppAuth/ClientSide/AAuthName";
constexpr const char *kServerName = "./DMAcc/AppAuth/ServerSide/AAuthName";
// Compared as a whole string, with ";N/A" added, so it has to change together with the version the
// engine writes.
constexpr const char *kBuildVersion = "VEX16.0-20250629-3722a4b";

TEST_F(EngineTest, DevInfoFollowsTheHostsDeviceFacts)
{
    ASSERT_EQ(start(), MRVN_OK);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(value("./DevInfo/Man"), "Acme");
    EXPECT_EQ(value("./DevInfo/Mod"), "Rocket 3");
    EXPECT_EQ(value("./DevInfo/DevId"), "IMEI:356938035643809");
    EXPECT_EQ(value("./DevInfo/Ext/Vex/Version"), std::string(kBuildVersion) + ";N/A");
    // This test sets no ro.build.display.id, and the node then reads "undefined"; the next test
    // sets the property and gets its text.
    EXPECT_EQ(value("./DevDetail/FwV"), "undefined");
    // Comparing with a one-element vector checks both that the host was told once and that it was
    // given this engine.
    EXPECT_EQ(host.readyCalls(), std::vector<void *>{engine});

    // The nodes were written to the tree files: a new engine reads them
    // back even when the host no longer answers the facts.
    ASSERT_EQ(mrvn_dme_finalize(&engine), MRVN_OK);
    EXPECT_EQ(engine, nullptr);
    host.properties.erase("MANUFACTURER");
    // The plain initialiser is used here because start() also overrides nodes from the host facts
    // and fails with MRVN_ERR_NOT_FOUND once MANUFACTURER is gone.
    ASSERT_EQ(mrvn_dme_initialize(&params, &engine), MRVN_OK);
    EXPECT_EQ(value("./DevInfo/Man"), "Acme");
    EXPECT_EQ(value("./DevInfo/Mod"), "Rocket 3");

    // Finalising writes what changed since the last write of the tree.
    ASSERT_EQ(mrvn_WriteCharNode(mrvn_mtree_getContext(engine), 0, "./DMAcc/Name", "Renamed"), MRVN_OK);
    ASSERT_EQ(mrvn_dme_finalize(&engine), MRVN_OK);
    ASSERT_EQ(mrvn_dme_initialize(&params, &engine), MRVN_OK);
    EXPECT_EQ(value("./DMAcc/Name"), "Renamed");
}

TEST_F(EngineTest, FirmwareVersionFollowsTheBuildDisplayId)
{
    properties.set("ro.build.display.id", "AB.12.0.1");
    ASSERT_EQ(start(), MRVN_OK);
    EXPECT_EQ(value("./DevDetail/FwV"), "AB.12.0.1");
}

TEST_F(EngineTest, TheContextKeepsWhatTheHostGave)
{
    struct Seen {
        int32_t status = 0;
        void *data = nullptr;
        void *argument = nullptr;
        int calls = 0;
    } seen;
    mrvn_DevSupport support{};
    support.statusArgument = &seen;
    // The lambda captures nothing, so it converts to a plain function pointer; its only way to
    // reach seen is the argument registered beside it.
    support.statusCallback = [](int32_t status, void *data, void *argument) {
        auto *s = static_cast<Seen *>(argument);
        s->status = status;
        s->data = data;
        s->argument = argument;
        ++s->calls;
    };
    params.operatingMode = 1;
    params.devSupport = &support;
    params.backupFile = "wfc.bak";
    ASSERT_EQ(start(), MRVN_OK);
    EXPECT_EQ(mrvn_dme_getOperatingMode(engine), 1u);
    EXPECT_EQ(mrvn_dme_getDevSupport(engine), &support);
    EXPECT_EQ(mrvn_dme_getDlaHandle(engine), nullptr);
    EXPECT_STREQ(engine->backupPath, (dataDir + "/wfc.bak").c_str());
    EXPECT_STREQ(engine->defaultServerId, "master");
    EXPECT_EQ(engine->workflowShutdown, 0);
    EXPECT_EQ(mrvn_getOemLibHandle(engine), 0);

    // The binder hands plugins the engine's workflow callback record.
    mrvn_WfcCallbacks *registered = mrvn_binder_getWfcCallbacks(mrvn_mtree_getContext(engine));
    ASSERT_NE(registered, nullptr);
    EXPECT_EQ(registered->exec, &mrvn_wfcExecCallback);
    EXPECT_EQ(registered->alert, &mrvn_wfcAlertCallback);
    EXPECT_EQ(registered->resume, &mrvn_wfcResumeCallback);
    EXPECT_EQ(registered->argument, engine);

    int marker = 0;
    // The status and data come from this call, while the third value the callback sees is the
    // statusArgument registered before start-up.
    mrvn_dme_notifyStatus(engine, 7, &marker);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.status, 7);
    EXPECT_EQ(seen.data, &marker);
    EXPECT_EQ(seen.argument, &seen);

    // The engine holds the address of support, as checked above, so clearing the field here takes
    // effect at the next notification. A null callback must be skipped, which leaves the count at
    // 1.
    support.statusCallback = nullptr;
    mrvn_dme_notifyStatus(engine, 8, nullptr);
    EXPECT_EQ(seen.calls, 1);
}

TEST_F(EngineTest, BackupPathWithoutADataDirectoryIsTheNameAlone)
{
    // The log and the tree files then live in the working directory, so
    // run from the TempDir.
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(dataDir.c_str()), 0);
    params.dataDir = nullptr;
    params.backupFile = "wfc.bak";
    // The code is kept and only checked at the end. A fatal assertion here would leave the process
    // in the TempDir, and later tests would run from there.
    int32_t rc = mrvn_dme_initialize(&params, &engine);
    if (rc == MRVN_OK) {
        EXPECT_STREQ(engine->backupPath, "wfc.bak");
    }
    // Finalise before changing back: the tree paths are relative in this case, so files written at
    // shutdown must still resolve inside the TempDir.
    EXPECT_EQ(mrvn_dme_finalize(&engine), MRVN_OK);
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_EQ(rc, MRVN_OK);
}

TEST_F(EngineTest, DefaultServerIdentifierComesFromThePreferredServer)
{
    setNode("./Morvane/Custom/Configuration/MVAGT/DMSettings/PreferredServer", "other");
    ASSERT_EQ(start(), MRVN_OK);
    EXPECT_STREQ(engine->defaultServerId, "other");

    // An empty node counts as no preference, so the lookup falls back to "master", just as it does
    // for a null tree. The caller frees the returned string in both cases.
    ASSERT_EQ(mrvn_WriteCharNode(mrvn_mtree_getContext(engine), 0,
                                 "./Morvane/Custom/Configuration/MVAGT/DMSettings/PreferredServer", ""),
              MRVN_OK);
    char *id = mrvn_getDefaultServerID(mrvn_mtree_getContext(engine));
    EXPECT_STREQ(id, "master");
    free(id);
    id = mrvn_getDefaultServerID(nullptr);
    EXPECT_STREQ(id, "master");
    free(id);
}

TEST_F(EngineTest, FinalisingTwiceThroughTheSameHandleIsHarmless)
{
    ASSERT_EQ(start(), MRVN_OK);
    mrvn_EngineContext *copy = engine;
    // The call clears the caller's handle, so the repeat below passes a null engine and returns
    // MRVN_OK without touching the freed record.
    EXPECT_EQ(mrvn_dme_finalize(&engine), MRVN_OK);
    EXPECT_EQ(engine, nullptr);
    EXPECT_EQ(mrvn_dme_finalize(&engine), MRVN_OK);
    EXPECT_EQ(mrvn_dme_finalize(nullptr), MRVN_OK);
    (void)copy;  // freed: never dereferenced again

    // A record that is not a live engine is ignored.
    mrvn_EngineContext stranger{};
    mrvn_EngineContext *handle = &stranger;
    EXPECT_EQ(mrvn_dme_finalize(&handle), MRVN_OK);
    EXPECT_EQ(handle, &stranger);
    EXPECT_EQ(mrvn_dme_getOperatingMode(&stranger), 0u);

    // Everything was released: a new engine starts (the log is free again).
    ASSERT_EQ(start(), MRVN_OK);
}

// ---- the client credential name ------------------------------------------------

struct DeviceIdCase {
    // Becomes the test name suffix, so it must be unique and use only letters, digits and
    // underscores.
    const char *name;
    const char *idType;       // DeviceIdType
    const char *fact;         // the host property
    const char *factValue;
    const char *deviceId;     // expected ./DevInfo/DevId
    const char *clientName;   // expected client AAuthName
};

// An ESN's decimal form joins two numbers: for 80A1B2C3 the first byte 80 gives 128 and the
// remaining A1B2C3 gives 10597059, hence 12810597059. A leading 0x and the letter case make no
// difference. In the MAC row the colons of the address become dashes.
const DeviceIdCase kDeviceIdCases[] = {
    // Fifteen digits: an IMEI; its prefix of five characters goes.
    {"Imei", "IMEI", "IMEI", "356938035643809", "IMEI:356938035643809", "356938035643809"},
    // Eight hexadecimal digits: a pseudo-ESN in its decimal form, four go.
    {"Esn", "IMEI", "IMEI", "80A1B2C3", "ESN:12810597059", "12810597059"},
    {"EsnWithHexMark", "IMEI", "IMEI", "0x80a1b2c3", "ESN:12810597059", "12810597059"},
    // Fourteen characters: a MEID.
    {"Meid", "IMEI", "IMEI", "A0000012345678", "MEID:A0000012345678", "A0000012345678"},
    // A MAC address: its second character "A" makes the prefix four long.
    {"Mac", "MAC", "MAC", "00:1a:2b:3c:4d:5e", "MAC:00-1a-2b-3c-4d-5e", "00-1a-2b-3c-4d-5e"},
};

class ClientCredentialName : public EngineTest, public ::testing::WithParamInterface<DeviceIdCase> {};

TEST_P(ClientCredentialName, FollowsTheDeviceIdentifier)
{
    const DeviceIdCase &c = GetParam();
    // Written to the stored tree before start(), since the identifier is built during
    // initialisation.
    setNode("./Morvane/Custom/Configuration/MVAGT/DMSettings/DeviceIdType", c.idType);
    // SetUp gave every test an IMEI. Removing it leaves the row's own fact as the only identifier,
    // which matters for the MAC row.
    host.properties.erase("IMEI");
    host.properties[c.fact] = c.factValue;
    ASSERT_EQ(start(), MRVN_OK);
    EXPECT_EQ(value("./DevInfo/DevId"), c.deviceId);
    EXPECT_EQ(value(kClientName), c.clientName);
    EXPECT_EQ(value(kServerName), "master");
}

INSTANTIATE_TEST_SUITE_P(Forms, ClientCredentialName, ::testing::ValuesIn(kDeviceIdCases),
                         [](const ::testing::TestParamInfo<DeviceIdCase> &info) { return info.param.name; });

TEST_F(EngineTest, ClientNameIsThatOfTheFirstClientLevelCredential)
{
    // The client credentials come second: the first (a server credential)
    // keeps its name.
    setNode("./DMAcc/AppAuth/ClientSide/AAuthLevel", "SRVCRED");
    // With the two levels swapped, the search passes over ClientSide and renames ServerSide. The
    // choice follows AAuthLevel, not the node's place or name.
    setNode("./DMAcc/AppAuth/ServerSide/AAuthLevel", "CLCRED");
    ASSERT_EQ(start(), MRVN_OK);
    EXPECT_EQ(value(kClientName), "000000000000000");
    EXPECT_EQ(value(kServerName), "356938035643809");
}

TEST_F(EngineTest, NoClientLevelCredentialRenamesNothing)
{
    setNode("./DMAcc/AppAuth/ClientSide/AAuthLevel", "SRVCRED");
    ASSERT_EQ(start(), MRVN_OK);
    EXPECT_EQ(value(kClientName), "000000000000000");
    EXPECT_EQ(value(kServerName), "master");
    EXPECT_TRUE(androidLog.contains("no client credential"));
}

TEST_F(EngineTest, ATreeWithoutAnAccountStillInitialises)
{
    deleteNode("./DMAcc");
    ASSERT_EQ(start(), MRVN_OK);
    EXPECT_EQ(value("./DevInfo/Man"), "Acme");
    // The marker comes from the fixture's value() when a read fails; it is not text stored in the
    // tree.
    EXPECT_EQ(value(kClientName), "<unreadable>");
    EXPECT_TRUE(androidLog.contains("no DM account credentials"));
}

TEST_F(EngineTest, AnIdentifierWithNothingAfterItsPrefixLeavesTheName)
{
    // The identifier is shorter than the prefix it is taken to have.
    setNode("./Morvane/Custom/Configuration/MVAGT/DMSettings/DeviceIdType", "UUID");
    // Three characters are fewer than the four that would be removed, so the derived name is empty
    // and the stored zeros stay.
    setNode("./DevInfo/DevId", "ESN");
    ASSERT_EQ(start(), MRVN_OK);
    EXPECT_EQ(value(kClientName), "000000000000000");
}

TEST(ClientNameFromDeviceId, NeverSkipsPastTheEnd)
{
    struct Row {
        const char *id;
        const char *name;
    } rows[] = {
        {"IMEI:356938035643809", "356938035643809"},
        {"ESN:12345678", "12345678"},
        {"ESN:", ""},
        {"MAC", ""},
        {"", ""},
        {"MEID:", ""},  // shorter than 19: four go, ":" is left
    };
    // "MEID:" has five characters and loses four, so the colon remains. This replaces the empty
    // string given in the table.
    rows[5].name = ":";
    for (const Row &row : rows) {
        char out[64];
        dme::engine::clientNameFromDeviceId(row.id, out, sizeof out);
        EXPECT_STREQ(out, row.name) << row.id;
    }
    // At most 63 characters are kept.
    std::string longId = "IMEI:" + std::string(80, '7');
    // Sized for 63 characters and the terminator: the five of "IMEI:" go, and the 80 sevens are
    // cut to 63.
    char out[64];
    dme::engine::clientNameFromDeviceId(longId.c_str(), out, sizeof out);
    EXPECT_EQ(std::string(out), std::string(63, '7'));
}

// ---- failures: each undoes what was done ---------------------------------------

struct FailureCase {
    const char *name;
    int32_t step;                 // the seam's step, or -1
    // Runs after SetUp and before initialisation, so it may edit the tree files or params. Null
    // when the seam alone causes the failure.
    std::function<void(EngineTest &)> arrange;
    int32_t expected;
};

class InitFailure : public EngineTest, public ::testing::WithParamInterface<FailureCase> {
protected:
    void TearDown() override
    {
        // Also covers a test that stopped at a fatal assertion, which would otherwise leave the
        // step armed for every later engine in the process.
        g_failStep = -1;
        EngineTest::TearDown();
    }

public:
    // Kept in the fixture because params stores only the c_str() pointer, which must outlive the
    // arrange function that built the path.
    std::string badDir;
    std::string badConfig;
};

TEST_P(InitFailure, UndoesWhatWasDone)
{
    const FailureCase &c = GetParam();
    if (c.arrange)
        c.arrange(*this);
    g_failStep = c.step;
    // An address that is never dereferenced. Unlike null, it reveals a failing initialiser that
    // writes anything to the handle, even a null.
    mrvn_EngineContext *sentinel = reinterpret_cast<mrvn_EngineContext *>(0x1);
    engine = sentinel;
    // Must stay a non-fatal check: returning early would leave the sentinel in engine for TearDown
    // to finalise.
    EXPECT_EQ(mrvn_dme_initialize(&params, &engine), c.expected);
    EXPECT_EQ(engine, sentinel) << "a handle was stored";
    engine = nullptr;

    // Nothing is left behind: the log, the tree and the configuration are
    // free for the next engine (leaks show in the sanitizer build).  It
    // starts over a fresh copy of the tree, as a case may have broken it.
    g_failStep = -1;
    dmetest::TempDir fresh;
    for (const char *name : {"mgmtree.tre", "mgmtree.dfp"})
        fresh.write(name, enginetest::slurp(std::string(DME_DEFAULT_TREE_DIR) + "/" + name));
    mrvn_InitParams good{};
    good.dataDir = fresh.path().c_str();
    ASSERT_EQ(mrvn_dme_initialize(&good, &engine), MRVN_OK);
    EXPECT_EQ(mrvn_dme_finalize(&engine), MRVN_OK);
}

const FailureCase kFailureCases[] = {
    {"Context", MRVN_ENGINE_FAULT_CONTEXT, nullptr, MRVN_ERR_NO_MEMORY},
    {"Log", -1,
     [](EngineTest &t) {
         // The cast holds because these rows are only instantiated for InitFailure.
         auto &f = static_cast<InitFailure &>(t);
         f.badDir = f.dataDir + "/missing/dir";
         f.params.dataDir = f.badDir.c_str();
     },
     MRVN_ERR_FILE_OPEN},
    {"Tree", -1,
     [](EngineTest &t) {
         auto &f = static_cast<InitFailure &>(t);
         f.badDir = f.dataDir + "/empty";
         // Makes the directory exist, so the log can be opened there and the failure falls on the
         // missing tree files. The "Log" row fails earlier, as its directory does not exist.
         f.dir.write("empty/placeholder", "");
         f.params.dataDir = f.badDir.c_str();
     },
     MRVN_ERR_NO_MEMORY},
    {"DeviceId", MRVN_ENGINE_FAULT_DEVICE_ID, nullptr, MRVN_ERR_FAILED},
    {"ClientNameUnreadable", -1,
     [](EngineTest &t) { static_cast<InitFailure &>(t).setNode("./DMAcc/AppAuth/ClientSide/AAuthName", ""); },
     MRVN_ERR_FAILED},
    {"DeviceIdUnreadable", -1,
     [](EngineTest &t) { static_cast<InitFailure &>(t).deleteNode("./DevInfo/DevId"); }, MRVN_ERR_FAILED},
    {"Configuration", -1,
     [](EngineTest &t) {
         auto &f = static_cast<InitFailure &>(t);
         f.badConfig = f.dataDir + "/no-such.conf";
         f.params.configFile = f.badConfig.c_str();
     },
     MRVN_ERR_FILE_OPEN},
    {"SessionManager", MRVN_ENGINE_FAULT_SESSION_MANAGER, nullptr, MRVN_ERR_NO_MEMORY},
    {"BackupPath", MRVN_ENGINE_FAULT_BACKUP_PATH,
     [](EngineTest &t) { static_cast<InitFailure &>(t).params.backupFile = "wfc.bak"; }, MRVN_ERR_NO_MEMORY},
    {"AgentComms", MRVN_ENGINE_FAULT_COMMS, nullptr, MRVN_ERR_FAILED},
};

INSTANTIATE_TEST_SUITE_P(Steps, InitFailure, ::testing::ValuesIn(kFailureCases),
                         [](const ::testing::TestParamInfo<FailureCase> &info) { return info.param.name; });

TEST_F(EngineTest, NullArgumentsAreRefused)
{
    EXPECT_EQ(mrvn_dme_initialize(nullptr, &engine), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_dme_initialize(&params, nullptr), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(vex_dme_initialize(nullptr, &engine), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(engine, nullptr);
    EXPECT_TRUE(host.readyCalls().empty());
}

TEST_F(EngineTest, ASecondEngineWhileOneLivesIsRefusedAndLeavesTheFirst)
{
    ASSERT_EQ(start(), MRVN_OK);
    mrvn_EngineContext *second = nullptr;
    // Only one engine may live at a time. The refusal leaves the second handle null, and the first
    // engine still answers reads.
    EXPECT_EQ(mrvn_dme_initialize(&params, &second), MRVN_ERR_ALREADY_INITIALIZED);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(value("./DevInfo/Man"), "Acme");
}

TEST_F(EngineTest, AMissingVersionNodeFailsTheOverrideButKeepsTheEngine)
{
    deleteNode("./DevInfo/Ext/Vex/Version");
    // vex_dme_initialize stores the engine before it overrides the nodes, so an error from that
    // second stage still leaves a live engine the caller must finalise. The host is not told it is
    // ready.
    EXPECT_EQ(start(), MRVN_ERR_NOT_FOUND);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(mrvn_dme_getOperatingMode(engine), 0u);
    EXPECT_EQ(value("./DevInfo/Man"), "Acme");
    EXPECT_TRUE(host.readyCalls().empty());
    // Finalising first releases the log before it is read, and the cleared handle makes TearDown's
    // own call a no-op.
    ASSERT_EQ(mrvn_dme_finalize(&engine), MRVN_OK);
    std::string log = dir.read("dme_log.txt");
    EXPECT_NE(log.find("[ERROR] Failed to read node ./DevInfo/Ext/Vex/Version"), std::string::npos) << log;
    EXPECT_NE(log.find("mrvn_OverrideNode: failed. error:5"), std::string::npos);
}

TEST_F(EngineTest, AHostWithoutTheManufacturerFailsTheOverride)
{
    host.properties.erase("MANUFACTURER");
    EXPECT_EQ(start(), MRVN_ERR_NOT_FOUND);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(value("./DevInfo/Man"), "unknown");
}

} // namespace

namespace {

// Every file operation of initialisation failing in turn: each run either
// gives an engine or gives nothing, and leaves nothing behind (the next
// engine starts; leaks show in the sanitizer build).
TEST(InitFaults, EveryFailedFileOperationGivesAnEngineOrNothing)
{
    dmetest::TestHost host;
    dmetest::ScopedProperties properties;
    dmetest::AndroidLogCapture androidLog;
    host.properties["IMEI"] = "490154203237518";  // the identifier changes: the tree is written
    auto freshTree = [](dmetest::TempDir &dir) {
        for (const char *name : {"mgmtree.tre", "mgmtree.dfp"})
            dir.write(name, enginetest::slurp(std::string(DME_DEFAULT_TREE_DIR) + "/" + name));
    };

    int outcomes[2] = {0, 0};  // failed, succeeded
    // Sites are walked by number up to the count, so a site added between the two bounds is
    // covered without a change here.
    for (int site = MRVN_FAULT_FILE_OPEN; site < MRVN_FAULT_SITE_COUNT; ++site) {
        uint64_t calls = 0;
        {
            dmetest::TempDir dir;
            freshTree(dir);
            mrvn_InitParams params{};
            params.dataDir = dir.path().c_str();
            // With no failAt() this injector only counts. The count is read before finalising, so
            // it covers the calls made by initialisation alone.
            dmetest::FaultInjector counter;
            mrvn_EngineContext *engine = nullptr;
            ASSERT_EQ(mrvn_dme_initialize(&params, &engine), MRVN_OK);
            calls = counter.calls(static_cast<mrvn_FaultSite>(site));
            ASSERT_EQ(mrvn_dme_finalize(&engine), MRVN_OK);
        }
        // Calls are numbered from 1: a count of 3 gives three runs, failing the first, second and
        // third call, each over a fresh tree. A site that is not reached gives no runs.
        for (uint64_t nth = 1; nth <= calls; ++nth) {
            dmetest::TempDir dir;
            freshTree(dir);
            mrvn_InitParams params{};
            params.dataDir = dir.path().c_str();
            mrvn_EngineContext *engine = nullptr;
            int32_t rc;
            {
                // The inner scope removes the injector before the engine is finalised and the next
                // one starts, so the fault can strike only this initialisation.
                dmetest::FaultInjector faults;
                faults.failAt(static_cast<mrvn_FaultSite>(site), nth);
                rc = mrvn_dme_initialize(&params, &engine);
            }
            SCOPED_TRACE("site " + std::to_string(site) + ", call " + std::to_string(nth));
            // Success and a stored handle must go together: an error with an engine, or success
            // without one, fails here.
            EXPECT_EQ(rc == MRVN_OK, engine != nullptr) << rc;
            ++outcomes[rc == MRVN_OK ? 1 : 0];
            // Works for both outcomes, since a null engine is accepted, and leaves engine null for
            // the restart below.
            EXPECT_EQ(mrvn_dme_finalize(&engine), MRVN_OK);

            dmetest::TempDir again;
            freshTree(again);
            params.dataDir = again.path().c_str();
            ASSERT_EQ(mrvn_dme_initialize(&params, &engine), MRVN_OK);
            EXPECT_EQ(mrvn_dme_finalize(&engine), MRVN_OK);
        }
    }
    // Both outcomes really occur: some faults stop initialisation, others
    // (a failed tree write) do not.
    RecordProperty("failed", outcomes[0]);
    RecordProperty("succeeded", outcomes[1]);
    // Without these two checks the test would pass even if no fault were injected, because a count
    // of zero skips the inner loop.
    EXPECT_GT(outcomes[0], 0);
    EXPECT_GT(outcomes[1], 0);
}

} // namespace
