// The settings a session starts with, read from the DM tree into a session
// record made by mrvn_SessionCreate.
#include <gtest/gtest.h>

#include <string>

#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_session.h"
#include "dme/engine/mrvn_session_setup.h"
#include "dme/engine/mrvn_sml_codepage.h"
#include "dme/engine/mrvn_sml_cmd.h"
#include "service_fixture.h"
#include "session/mrvn_session_context.h"

namespace svctest {
namespace {

// Settings are planted as leaves under this path, where mrvn_SessionReadSettings is expected to
// find them. The trailing slash is needed because setting() appends the bare name.
constexpr char kSettings[] = "./Morvane/Custom/Configuration/MVAGT/DMSettings/";

struct SettingsCase {
    const char *name;
    const char *maxMsg;       // null: node absent
    // Despite its name this flag covers the three numeric settings: size of message, size of
    // object and retries. The encoding is stored as text in each case.
    bool maxMsgInt;           // an int node rather than chr
    const char *maxObj;
    const char *retries;
    const char *encoding;
    uint64_t wantMaxMsg;
    uint64_t wantMaxObj;
    int32_t wantRetries;
    int32_t wantWbxml;
};

// Lets GoogleTest print a case by its name instead of dumping the bytes of the structure.
std::ostream &operator<<(std::ostream &os, const SettingsCase &c)
{
    return os << c.name;
}

// Unusable numbers fall back one by one to 10000, 550000 and 1, and reading still succeeds. The
// encoding must match exactly: lower-case xml is not recognised, so that case ends with the
// default, WBXML.
const SettingsCase kCases[] = {
    {"NothingSetGivesDefaults", nullptr, false, nullptr, nullptr, nullptr, 10000, 550000, 1, 1},
    {"IntNodes", "2048", true, "4096", "3", "XML", 2048, 4096, 3, 0},
    {"DecimalTexts", "7770", false, "888", "2", "WBXML", 7770, 888, 2, 1},
    // Too small to carry package 1, or negative: a server's bad Replace must not stop every session.
    {"TooSmallMeansDefault", "1023", true, "-7", "-1", "XML", 10000, 550000, 1, 0},
    {"ZeroMeansDefault", "0", true, "0", "0", "XML", 10000, 550000, 1, 0},
    {"NotANumberMeansDefault", "12k", false, "-5", "x", "xml", 10000, 550000, 1, 1},
};

class SessionSettingsTest : public ServiceTest, public ::testing::WithParamInterface<SettingsCase> {
protected:
    void TearDown() override
    {
        // The session was made on the fixture's engine, so it goes before the base class tears
        // that down. In a test that creates none, the pointer is still null.
        mrvn_SessionDestroy(session);
        ServiceTest::TearDown();
    }
    void setting(const char *name, const char *value, bool asInt = false)
    {
        // Null leaves the node out altogether, which differs from storing an empty text.
        if (value == nullptr)
            return;
        add((std::string(kSettings) + name).c_str(), leaf(asInt ? MRVN_FORMAT_INT : MRVN_FORMAT_CHR, value));
    }
    mrvn_SessionContext *create()
    {
        // Kept in the member so that TearDown() destroys it. A test that calls this twice has to
        // destroy the first session itself.
        session = mrvn_SessionCreate(&engine, "srv", nullptr);
        EXPECT_NE(session, nullptr);
        return session;
    }
    mrvn_SessionContext *session = nullptr;
};

TEST_P(SessionSettingsTest, ReadsTheSettings)
{
    const SettingsCase &c = GetParam();
    // Without a device identifier the read ends in an authentication error, so it is planted in
    // each case.
    addLeaf("./DevInfo/DevId", "IMEI:1234");
    setting("MaxRecvMsgSize", c.maxMsg, c.maxMsgInt);
    setting("MaxRecvObjSize", c.maxObj, c.maxMsgInt);
    setting("ClientAuthRetryTimes", c.retries, c.maxMsgInt);
    setting("SyncMLMsgEncoding", c.encoding);
    ASSERT_NE(create(), nullptr);
    ASSERT_EQ(mrvn_SessionReadSettings(session), MRVN_OK);
    EXPECT_EQ(session->maxMsgSize, c.wantMaxMsg);
    EXPECT_EQ(session->maxObjSize, c.wantMaxObj);
    EXPECT_EQ(session->clientAuthMaxFailures, c.wantRetries);
    EXPECT_EQ(session->wbxml, c.wantWbxml);
    // One setting drives both directions: the type sent and the type accepted always match.
    const uint32_t type = c.wantWbxml ? MRVN_MIME_DM_WBXML : MRVN_MIME_DM_XML;
    EXPECT_EQ(session->sendType, type);
    EXPECT_EQ(session->acceptType, type);
    ASSERT_NE(session->deviceId, nullptr);
    EXPECT_STREQ(session->deviceId, "IMEI:1234");
    EXPECT_EQ(session->verDtd, MRVN_SML_VERSION_1_2);
    EXPECT_EQ(session->verProto, MRVN_SML_VERSION_1_2);
}

INSTANTIATE_TEST_SUITE_P(Settings, SessionSettingsTest, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A separate suite, so these tests run once each and not once for each settings case. GetParam()
// must not be called here.
class SessionSettingsFailureTest : public SessionSettingsTest {};

TEST_F(SessionSettingsFailureTest, NoDeviceIdentifierIsAnIdentityFailure)
{
    ASSERT_NE(create(), nullptr);
    EXPECT_EQ(mrvn_SessionReadSettings(session), MRVN_ERR_AUTHENTICATION);
    EXPECT_EQ(session->deviceId, nullptr);
}

TEST_F(SessionSettingsFailureTest, AnEmptyDeviceIdentifierIsAnIdentityFailure)
{
    // The node exists but holds nothing, and that counts the same as no identifier.
    addLeaf("./DevInfo/DevId", "");
    ASSERT_NE(create(), nullptr);
    EXPECT_EQ(mrvn_SessionReadSettings(session), MRVN_ERR_AUTHENTICATION);
}

TEST_F(SessionSettingsFailureTest, TreeVersionDecidesTheProtocol)
{
    struct Version {
        const char *version;
        int32_t rc;
        uint32_t code;
    };
    for (const Version v : {Version{"1.1", MRVN_OK, MRVN_SML_VERSION_1_1}, Version{"1.3", MRVN_ERR_UNSUPPORTED, 0u}}) {
        // The tree file is replaced below, so the engine must let go of it first; open() then
        // loads the new version.
        close();
        dt_MT_TREE *tree = dt_MT_TREE_Init(v.version);
        ASSERT_NE(tree, nullptr);
        // Zeroed memory leaves the unset fields null. The record is handed to the tree, so the
        // test frees only the tree.
        mrvn_NodeInfo *info = static_cast<mrvn_NodeInfo *>(calloc(1, sizeof(mrvn_NodeInfo)));
        info->mask = MRVN_NODE_FORMAT;
        info->format = MRVN_FORMAT_NODE;
        dt_NODE *devInfo = dt_NODE_AddNode(tree->root, "DevInfo", info);
        ASSERT_NE(devInfo, nullptr);
        // The new tree replaces the fixture's, so it needs its own DevId, or version 1.1 would
        // fail for lack of an identifier.
        mrvn_NodeInfo *id = static_cast<mrvn_NodeInfo *>(calloc(1, sizeof(mrvn_NodeInfo)));
        id->mask = MRVN_NODE_FORMAT | MRVN_NODE_VALUE | MRVN_NODE_SIZE;
        id->format = MRVN_FORMAT_CHR;
        id->value = reinterpret_cast<uint8_t *>(strdup("IMEI:9"));
        // The length of IMEI:9 without its terminator.
        id->size = 6;
        ASSERT_NE(dt_NODE_AddNode(devInfo, "DevId", id), nullptr);
        ASSERT_EQ(mrvn_TreeStoreOverwrite(dir.file("mgmtree.tre").c_str(), tree), MRVN_OK);
        dt_MT_TREE_Destroy(tree);
        open();
        // Drops the session of the previous round before create() overwrites the pointer; in the
        // first round it is null.
        mrvn_SessionDestroy(session);
        ASSERT_NE(create(), nullptr);
        EXPECT_EQ(mrvn_SessionReadSettings(session), v.rc) << v.version;
        // For 1.3 the expected code is 0, so an unsupported version must leave the field unset.
        EXPECT_EQ(session->verDtd, v.code) << v.version;
    }
}

TEST_F(SessionSettingsFailureTest, NullSessionIsRefused)
{
    EXPECT_EQ(mrvn_SessionReadSettings(nullptr), MRVN_ERR_INVALID_PARAM);
}

} // namespace
} // namespace svctest
