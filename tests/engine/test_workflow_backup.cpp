// The workflow backup file: written while a recoverable workflow lives,
// read back by recovery, and refused whole when it is damaged.
#include "engine/workflow_fixture.h"

namespace {

using wfctest::Alert;
using wfctest::WorkflowTest;

class WorkflowBackupTest : public WorkflowTest {
protected:
    // The backup of one recoverable workflow that carries a generic alert.
    std::string savedBackup()
    {
        Alert alert("com.ozt.vex.registration.devicerequest", "saved data");
        mrvn_SessionAttr a = attributes(MRVN_DME_SESSION_RECOVERABLE);
        EXPECT_EQ(mrvn_dme_startSession(&engine, &a, &alert.alert, nullptr), MRVN_OK);
        std::string bytes = wfctest::slurp(backupPath());
        EXPECT_EQ(mrvn_dme_run(&engine, MRVN_DME_RUN_CANCEL), MRVN_OK);  // a new workflow goes at once
        EXPECT_EQ(mrvn_dme_numberOfSessions(&engine), 0);
        EXPECT_FALSE(backupExists());
        return bytes;
    }
    void writeBackup(const std::string &bytes) { dir.write("wfc.bak", bytes); }
};

TEST_F(WorkflowBackupTest, TheFileHoldsTheServerAndTheAlertInItsFormat)
{
    build(1);
    std::string bytes = savedBackup();
    // Server, no URIs, one alert: code, correlator, one item.
    std::string expected("master\0", 7);
    auto u32 = [&](uint32_t v) { expected.append(reinterpret_cast<const char *>(&v), 4); };
    auto u64 = [&](uint64_t v) { expected.append(reinterpret_cast<const char *>(&v), 8); };
    u32(0);
    u32(1);
    u32(1226);
    expected.append("corr-1\0", 7);
    u32(1);
    u64(10);
    expected.append("saved data");
    u32(MRVN_FORMAT_CHR);
    expected.append("com.ozt.vex.registration.devicerequest\0", 39);
    u32(MRVN_SML_MARK_WARNING);
    expected.append("./Src\0./Tgt\0", 12);
    EXPECT_EQ(bytes, expected);
}

// A recovered workflow sends its saved alert in a session of its own.
TEST_F(WorkflowBackupTest, RecoveryRebuildsTheWorkflowAndSendsItsAlert)
{
    build(1);
    std::string bytes = savedBackup();
    writeBackup(bytes);
    ASSERT_EQ(mrvn_dme_run(&engine, MRVN_DME_RUN_RECOVER), MRVN_OK);
    EXPECT_EQ(mrvn_dme_numberOfSessions(&engine), 1);
    EXPECT_EQ(mrvn_dme_run(&engine, MRVN_DME_RUN_RECOVER), MRVN_ERR_WRONG_STATE);  // workflows exist
    drive();
    EXPECT_EQ(sessionAlerts(), (std::vector<std::string>{"Alert 1201", "Alert 1226"}));
    EXPECT_FALSE(backupExists());  // ended: nothing left to keep
}

TEST_F(WorkflowBackupTest, ThreadRecoveredWorkflowsGetThreadsOfTheirOwn)
{
    build(0);
    {
        // Written in the host-driven mode, so nothing runs it before it is saved.
        engine.operatingMode = 1;
        std::string bytes = savedBackup();
        engine.operatingMode = 0;
        writeBackup(bytes);
    }
    ASSERT_EQ(mrvn_dme_run(&engine, MRVN_DME_RUN_RECOVER), MRVN_OK);
    EXPECT_EQ(mrvn_dme_wait(&engine), MRVN_OK);
    EXPECT_EQ(sessionAlerts(), (std::vector<std::string>{"Alert 1201", "Alert 1226"}));
}

// Every prefix of a good file is refused whole, and so is a count that
// runs past the end.
TEST_F(WorkflowBackupTest, AFileThatDoesNotReadWholeRecoversNothing)
{
    build(1);
    std::string bytes = savedBackup();
    ASSERT_GT(bytes.size(), 20u);
    for (size_t n = 1; n < bytes.size(); ++n) {
        writeBackup(bytes.substr(0, n));
        ASSERT_EQ(mrvn_dme_run(&engine, MRVN_DME_RUN_RECOVER), MRVN_ERR_FILE_READ) << n;
        ASSERT_EQ(mrvn_dme_numberOfSessions(&engine), 0) << n;
    }
    struct Damage {
        size_t offset;
        uint32_t value;
        const char *what;
    };
    for (const Damage &d : {Damage{7, 0x7fffffff, "URI count"}, Damage{11, 2, "alert count"},
                            Damage{26, 0xffffffff, "item count"}, Damage{30, 0xffff, "data length"},
                            Damage{48, 0, "item format"}}) {
        std::string damaged = bytes;
        memcpy(&damaged[d.offset], &d.value, 4);
        writeBackup(damaged);
        EXPECT_EQ(mrvn_dme_run(&engine, MRVN_DME_RUN_RECOVER), MRVN_ERR_FILE_READ) << d.what;
        EXPECT_EQ(mrvn_dme_numberOfSessions(&engine), 0) << d.what;
    }
    std::string unterminated = bytes + "next-server";
    writeBackup(unterminated);
    EXPECT_EQ(mrvn_dme_run(&engine, MRVN_DME_RUN_RECOVER), MRVN_ERR_FILE_READ);
}

TEST_F(WorkflowBackupTest, RecoveryResultsForMissingEmptyAndRefusedStates)
{
    build(1);
    EXPECT_EQ(mrvn_dme_run(&engine, MRVN_DME_RUN_RECOVER), MRVN_ERR_FILE_OPEN);
    writeBackup("");
    EXPECT_EQ(mrvn_dme_run(&engine, MRVN_DME_RUN_RECOVER), MRVN_ERR_NOT_FOUND);
    EXPECT_EQ(mrvn_dme_run(&engine, MRVN_DME_RUN_SHUTDOWN), MRVN_OK);
    EXPECT_EQ(mrvn_dme_run(&engine, MRVN_DME_RUN_RECOVER), MRVN_ERR_WRONG_STATE);
    free(engine.backupPath);
    engine.backupPath = nullptr;
    EXPECT_EQ(mrvn_dme_run(&engine, MRVN_DME_RUN_RECOVER), MRVN_ERR_INVALID_PARAM);
}

// The file is replaced whole: no temporary file stays beside it.
TEST_F(WorkflowBackupTest, TheFileIsReplacedWholeThroughATemporaryFile)
{
    build(1);
    mrvn_SessionAttr a = attributes(MRVN_DME_SESSION_RECOVERABLE);
    ASSERT_EQ(mrvn_dme_startSession(&engine, &a, nullptr, nullptr), MRVN_OK);
    ASSERT_EQ(mrvn_dme_startSession(&engine, &a, nullptr, nullptr), MRVN_OK);
    std::string bytes = wfctest::slurp(backupPath());
    EXPECT_EQ(bytes, std::string("master\0\0\0\0\0\0\0\0\0master\0\0\0\0\0\0\0\0\0", 30));
    EXPECT_NE(access((backupPath() + ".tmp").c_str(), F_OK), 0);
}

} // namespace
