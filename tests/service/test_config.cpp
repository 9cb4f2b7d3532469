// Runtime configuration table: loading from the tree, the start-time config
// file, the server Replace handler; and the logger settings from the tree.
#include "dme/mrvn_dmtree.h"
#include "dme/mrvn_log.h"
#include "dme/mrvn_nodeinfo.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_config.h"
#include "dme/engine/mrvn_dmtree_engine.h"
#include "dme/engine/mrvn_log_console.h"
#include "dme/engine/mrvn_log_engine.h"
#include "dme/engine/mrvn_srvtree.h"
#include "service_fixture.h"

namespace svctest {
namespace {

// Exercises the runtime configuration table that mrvn_RTConfigInit attaches to engine.rtConfig.
// Loading takes each setting from the tree, a default or the start-time file and drives variables
// such as ctx->moMappingUri and engine.logger->timestamp. ConfigTest supplies loading from a file
// and the cleanup, and ConfigReplaceTest adds a loaded table and Replace commands from a server.
// Tests that load several times close the table between successful loads. LogSettingsTest stands
// apart and checks how tree values and the process-wide console level together decide the logger's
// settings.
constexpr const char *kMoMapping = "./Morvane/Custom/Configuration/MVAGT/MOMapping";
constexpr const char *kMoPath = "./Morvane/Custom/Configuration/MVAGT/MODMaccMapping";
constexpr const char *kTimestamp = "./Morvane/Custom/Configuration/MVAGT/loggerTimestampEnable";
constexpr const char *kPkgSize = "./Morvane/Custom/Configuration/MVAGT/PkgSizeLimit";

class ConfigTest : public ServiceTest {
protected:
    void TearDown() override
    {
        // Closes the table while the tree is still open. Some tests arrive here with no table
        // attached, after a failed load or after closing it themselves, so this call also runs
        // with engine.rtConfig null.
        mrvn_RTConfigClose(&engine);
        ServiceTest::TearDown();
    }
    int32_t init(const std::string &fileContent)
    {
        dir.write("start.conf", fileContent);
        return mrvn_RTConfigInit(&engine, dir.file("start.conf").c_str());
    }
    // Searches the whole log written so far in the test, so a text stays found once it has been
    // logged.
    bool logged(const std::string &text) const { return logText().find(text) != std::string::npos; }
};

TEST_F(ConfigTest, MissingNodesAreCreatedWithTheirDefaults)
{
    // A null file name means there is no start-time file, so only the tree and the defaults supply
    // values.
    ASSERT_EQ(mrvn_RTConfigInit(&engine, nullptr), MRVN_OK);
    ASSERT_NE(engine.rtConfig, nullptr);
    // The count covers every entry, including version and PkgSizeLimit, which get no node in the
    // tree.
    EXPECT_EQ(engine.rtConfig->count, 5);
    EXPECT_EQ(value(kMoMapping), "./Morvane/Custom/Configuration/MoMAP");
    ASSERT_NE(ctx->moMappingUri, nullptr);
    EXPECT_STREQ(ctx->moMappingUri, "./Morvane/Custom/Configuration/MoMAP");
    EXPECT_STREQ(ctx->defaultMoPath, ".");
    EXPECT_EQ(value(kMoPath), ".");
    int32_t ts = 0;
    // The created node holds the number as four native bytes and not as text, so it is read with
    // mrvn_ReadIntNode and not with value().
    EXPECT_EQ(mrvn_ReadIntNode(ctx, 0, kTimestamp, &ts), MRVN_OK);
    EXPECT_EQ(ts, 1);
    EXPECT_EQ(engine.logger->timestamp, 1);
    EXPECT_FALSE(exists(kPkgSize)) << "not kept in the tree";
    EXPECT_FALSE(exists("./Morvane/Custom/Configuration/MVAGT/version"));

    ASSERT_EQ(mrvn_RTConfigClose(&engine), MRVN_OK);
    EXPECT_EQ(engine.rtConfig, nullptr);
    EXPECT_EQ(ctx->moMappingUri, nullptr) << "the owned texts go with the table";
}

TEST_F(ConfigTest, ExistingNodesDriveTheVariables)
{
    addLeaf(kMoMapping, "./Other/Map");
    // The text/plain type makes the node's "0" count as decimal text. Without a text type the
    // value would have to be four native bytes.
    add(kTimestamp, leaf(MRVN_FORMAT_INT, "0", nullptr, "text/plain"));
    ASSERT_EQ(mrvn_RTConfigInit(&engine, nullptr), MRVN_OK);
    EXPECT_STREQ(ctx->moMappingUri, "./Other/Map");
    EXPECT_EQ(engine.logger->timestamp, 0);
    // Closes the tree while the table is still attached, the reverse of the order in TearDown.
    close();
    EXPECT_EQ(engine.rtConfig, nullptr) << "the table that drives the tree's texts goes with the tree";
}

TEST_F(ConfigTest, StartTimeFileOverridesTreeAndVariable)
{
    add(kTimestamp, leaf(MRVN_FORMAT_INT, "1", nullptr, "text/plain"));
    // The file mixes what the parser accepts: empty lines with either ending, "=", a tab or a
    // space between name and value, and a hexadecimal number. 0x10 gives the 16 expected below.
    // PkgSizeLimit takes a word that is no number without failing the load.
    ASSERT_EQ(init("\r\nloggerTimestampEnable = 0x10\r\n\nMOMapping\t\"./Conf/Map\"\nPkgSizeLimit whatever\n"), MRVN_OK);
    EXPECT_EQ(engine.logger->timestamp, 16);
    EXPECT_EQ(value(kTimestamp), "16") << "a text node keeps decimal text";
    EXPECT_STREQ(ctx->moMappingUri, "./Conf/Map");
    EXPECT_EQ(value(kMoMapping), "./Conf/Map");
    EXPECT_FALSE(exists(kPkgSize));
}

TEST_F(ConfigTest, IntegerValuesInEveryBase)
{
    struct Case {
        const char *text;
        int32_t value;
    };
    // The prefix picks the base as in C: "0x10" is 16, "010" is octal and gives 8, and "42" is
    // decimal.
    const Case cases[] = {{"0x10", 16}, {"-5", -5}, {"010", 8}, {"42", 42}};
    for (const Case &c : cases) {
        ASSERT_EQ(init(std::string("loggerTimestampEnable ") + c.text + "\n"), MRVN_OK) << c.text;
        EXPECT_EQ(engine.logger->timestamp, c.value) << c.text;
        int32_t node = 0;
        EXPECT_EQ(mrvn_ReadIntNode(ctx, 0, kTimestamp, &node), MRVN_OK);
        EXPECT_EQ(node, c.value) << "the created node holds four native bytes";
        mrvn_RTConfigClose(&engine);
    }
}

// An integer node without text type holds four native bytes; a value of
// any other size is refused, never read in part.
TEST_F(ConfigTest, BinaryIntegerNodesHoldExactlyFourBytes)
{
    struct Case {
        size_t bytes;
        int32_t rc;
    };
    // The 8-byte case starts with the same four bytes as the accepted one, so reading only the
    // front part would wrongly succeed; 3 and 5 sit on either side of the valid size.
    const Case cases[] = {{4, MRVN_OK}, {8, MRVN_ERR_FAILED}, {3, MRVN_ERR_FAILED}, {5, MRVN_ERR_FAILED}};
    const uint8_t bytes[8] = {7, 0, 0, 0, 9, 9, 9, 9};
    for (const Case &c : cases) {
        mrvn_NodeInfo info = leaf(MRVN_FORMAT_INT, nullptr, nullptr, "application/octet-stream");
        // Value and size are set by hand because leaf() measures text with strlen, which would
        // stop at the first zero byte and give a size of 1 here.
        info.mask |= MRVN_NODE_VALUE | MRVN_NODE_SIZE;
        info.value = const_cast<uint8_t *>(bytes);
        info.size = c.bytes;
        // The node from the previous case is removed first, so each case adds a fresh one with its
        // own size.
        if (exists(kTimestamp)) {
            ASSERT_EQ(mrvn_DirectTreeDeleteNode(ctx, kTimestamp), MRVN_OK);
        }
        add(kTimestamp, info);
        // No case stores -1, so finding it afterwards shows that a refused load never touched the
        // variable.
        engine.logger->timestamp = -1;
        EXPECT_EQ(mrvn_RTConfigInit(&engine, nullptr), c.rc) << c.bytes;
        if (c.rc == MRVN_OK) {
            int32_t seven = 0;
            // Copying the bytes gives the number in the machine's own byte order, so the expected
            // value is right whichever order that is.
            memcpy(&seven, bytes, sizeof seven);
            EXPECT_EQ(engine.logger->timestamp, seven);
        } else {
            EXPECT_EQ(engine.logger->timestamp, -1) << c.bytes;
            EXPECT_EQ(engine.rtConfig, nullptr);
        }
        mrvn_RTConfigClose(&engine);
    }
}

TEST_F(ConfigTest, MalformedFilesStopLoadingWithTheLine)
{
    struct Case {
        const char *content;
        const char *message;
    };
    const Case cases[] = {
        {"MOMapping \"./A\"\n\nbogus 1\n", "line 3: \"bogus\" is not a valid configuration option"},
        {"loggerTimestampEnable 12ab\n", "line 1: \"12ab\" is not a valid value"},
        {"loggerTimestampEnable\n", "line 1: parsing error in start-time config file"},
        {"MOMapping ./NoQuotes\n", "line 1: parsing error in start-time config file"},
        {"\n   \n", "line 2: parsing error in start-time config file"},
        {"loggerTimestampEnable 99999999999\n", "line 1: \"99999999999\" is not a valid value"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(init(c.content), MRVN_ERR_FAILED) << c.content;
        EXPECT_TRUE(logged(c.message)) << c.message;
        EXPECT_EQ(engine.rtConfig, nullptr) << "a failed load leaves nothing attached";
    }
    // The name, blank and quotes add 12 characters to the 1100, so this line has 1112 and is over
    // the limit of 1023.
    const std::string longLine = "MOMapping \"" + std::string(1100, 'x') + "\"\n";
    EXPECT_EQ(init(longLine), MRVN_ERR_FAILED);
    // A file that cannot be opened has its own result code, distinct from the MRVN_ERR_FAILED of a
    // malformed one.
    EXPECT_EQ(mrvn_RTConfigInit(&engine, dir.file("absent.conf").c_str()), MRVN_ERR_FILE_OPEN);
    EXPECT_TRUE(logged("cannot open start-time config file"));
}

TEST_F(ConfigTest, LinesOfUpTo1023CharactersWithEitherEnding)
{
    // "MOMapping" and a quoted text of 1023 characters and of one more, ended by
    // "\r\n", "\n" or the end of the file.
    auto line = [](size_t length) { return "MOMapping \"" + std::string(length - 12, 'x') + "\""; };
    struct Case {
        size_t length;
        const char *ending;
        int32_t rc;
    };
    const Case cases[] = {
        {1023, "\r\n", MRVN_OK}, {1023, "\n", MRVN_OK}, {1023, "", MRVN_OK},
        {1024, "\r\n", MRVN_ERR_FAILED}, {1024, "\n", MRVN_ERR_FAILED}, {1024, "", MRVN_ERR_FAILED},
    };
    for (const Case &c : cases) {
        const std::string text = line(c.length);
        ASSERT_EQ(text.size(), c.length);
        const bool last = c.ending[0] == '\0';  // the file's last line, without ending
        // Where there is an ending, a second line follows. Its 7 reaches the logger only if
        // reading resumes exactly after the long line, with no rest of it left over.
        EXPECT_EQ(init(last ? text : text + c.ending + "loggerTimestampEnable 7\n"), c.rc)
            << c.length << " " << (last ? "at the end" : c.ending);
        if (c.rc == MRVN_OK) {
            // The name, the blank and the two quotes take 12 characters, so a line of 1023 carries
            // a value of 1011.
            EXPECT_EQ(value(kMoMapping).size(), c.length - 12);
            if (!last) {
                EXPECT_EQ(engine.logger->timestamp, 7) << "the next line is read whole";
            }
        } else {
            EXPECT_TRUE(logged("line 1: parsing error in start-time config file"));
        }
        mrvn_RTConfigClose(&engine);
    }
}

TEST_F(ConfigTest, TableEntries)
{
    mrvn_RTConfigEntry *entries[8] = {};
    // The return value is the number of entries filled in. Each one is a separate allocation that
    // belongs to the caller, so the loop below frees them one by one.
    ASSERT_EQ(mrvn_RTConfigTableInit(&engine, entries, 8), 5);
    const char *names[] = {"version", "loggerTimestampEnable", "MOMapping", "MODMaccMapping", "PkgSizeLimit"};
    // The flags are independent. PkgSizeLimit may be changed by a server although loading does not
    // create its node, while the three entries kept in the tree may not be changed by one.
    const uint16_t flags[] = {0, MRVN_RTCONFIG_IN_TREE, MRVN_RTCONFIG_IN_TREE, MRVN_RTCONFIG_IN_TREE,
                              MRVN_RTCONFIG_SERVER_CHANGEABLE};
    for (int i = 0; i < 5; ++i) {
        EXPECT_STREQ(entries[i]->name, names[i]);
        EXPECT_EQ(entries[i]->flags, flags[i]) << names[i];
        EXPECT_EQ(entries[i]->update, nullptr);
        free(entries[i]);
    }
    // Four slots cannot hold five entries, and the answer is 0 and not a partial count.
    EXPECT_EQ(mrvn_RTConfigTableInit(&engine, entries, 4), 0);
}

class ConfigReplaceTest : public ConfigTest {
protected:
    void SetUp() override
    {
        ConfigTest::SetUp();
        // Loading never creates this node, so it is added here to give the Replace tests a
        // changeable entry that exists in the tree.
        add(kPkgSize, leaf(MRVN_FORMAT_INT, "100", nullptr, "text/plain"));
        addLeaf("./Morvane/Custom/Configuration/MVAGT/DMSettings/PreferredServer", "master");
        ASSERT_EQ(mrvn_RTConfigInit(&engine, nullptr), MRVN_OK);
    }
    int32_t replace(const char *uri, uint32_t format, const char *v)
    {
        mrvn_NodeInfo info = leaf(format, v);
        return mrvn_SrvTreeReplace(ctx, "srv", uri, &info);
    }
    uint16_t verNo(const char *uri)
    {
        Info i(MRVN_NODE_VERNO);
        EXPECT_EQ(mrvn_DirectTreeReadNode(ctx, uri, &i.info), MRVN_OK);
        return i.info.verNo;
    }
};

TEST_F(ConfigReplaceTest, RefusedReplaceLeavesTheNodeAsItWas)
{
    int32_t before = 0;
    ASSERT_EQ(mrvn_ReadIntNode(ctx, 0, kTimestamp, &before), MRVN_OK);
    // The version is compared as well as the value, to notice a Replace that writes the node and
    // then puts the old value back.
    const uint16_t version = verNo(kTimestamp);
    // The new value differs from the default of 1, so a change that slipped through would show in
    // both the node and the logger variable.
    EXPECT_EQ(replace(kTimestamp, MRVN_FORMAT_INT, "0"), 500);
    EXPECT_TRUE(logged("replaceCmdHandler - \"loggerTimestampEnable\" is not server changeable"));
    int32_t after = -1;
    ASSERT_EQ(mrvn_ReadIntNode(ctx, 0, kTimestamp, &after), MRVN_OK);
    EXPECT_EQ(after, before);
    EXPECT_EQ(verNo(kTimestamp), version);
    EXPECT_EQ(engine.logger->timestamp, 1);

    EXPECT_EQ(replace(kMoMapping, MRVN_FORMAT_CHR, "./Elsewhere"), 500);
    EXPECT_STREQ(ctx->moMappingUri, "./Morvane/Custom/Configuration/MoMAP");
    EXPECT_EQ(value(kMoMapping), "./Morvane/Custom/Configuration/MoMAP");

    // PkgSizeLimit is changeable by a server, so only the format, text instead of integer, can be
    // the reason for this refusal.
    EXPECT_EQ(replace(kPkgSize, MRVN_FORMAT_CHR, "5"), 500) << "format does not match";
    EXPECT_EQ(value(kPkgSize), "100");
}

TEST_F(ConfigReplaceTest, ChangeableEntriesAndOtherNodes)
{
    EXPECT_EQ(replace(kPkgSize, MRVN_FORMAT_INT, "2048"), 200);
    EXPECT_EQ(value(kPkgSize), "2048");
    EXPECT_EQ(engine.logger->timestamp, 1);
    // Nodes below MVAGT/DMSettings never reach the handler.
    EXPECT_EQ(replace("./Morvane/Custom/Configuration/MVAGT/DMSettings/PreferredServer", MRVN_FORMAT_CHR, "other"), 200);
    EXPECT_EQ(value("./Morvane/Custom/Configuration/MVAGT/DMSettings/PreferredServer"), "other");
    // An ACL refusal comes first.
    mrvn_NodeInfo acl = leaf(0, nullptr, "Get=*");
    // leaf() also sets the format bit, with format 0 here. Narrowing the mask to the ACL keeps the
    // write from touching the node's format.
    acl.mask = MRVN_NODE_ACL;
    ASSERT_EQ(mrvn_DirectTreeWriteNode(ctx, nullptr, "./Morvane/Custom/Configuration/MVAGT", &acl), MRVN_OK);
    // The ACL on the parent grants only Get, and it applies to the node below. The status is
    // therefore 425, and not the 500 this entry gives when the table refuses the change.
    EXPECT_EQ(replace(kTimestamp, MRVN_FORMAT_INT, "0"), 425);
}

// An update callback that refuses: the check answers an engine code, the
// handler the status its contract fixes, and the server's Replace changes
// nothing.
int32_t refuseEveryValue(mrvn_EngineContext *, const char *, const char *)
{
    // A nonzero result refuses the value. With no callback set, the same value passes the check.
    return 1;
}

TEST_F(ConfigReplaceTest, RefusingUpdateCallbackKeepsTheNode)
{
    mrvn_RTConfigEntry *pkg = nullptr;
    for (int32_t i = 0; i < engine.rtConfig->count; ++i)
        if (strcmp(engine.rtConfig->entries[i]->name, "PkgSizeLimit") == 0)
            pkg = engine.rtConfig->entries[i];
    ASSERT_NE(pkg, nullptr);
    // Changes the entry in the attached table itself, so the check, the handler and the server's
    // Replace all meet the same callback.
    pkg->update = refuseEveryValue;
    mrvn_NodeInfo v = leaf(MRVN_FORMAT_INT, "4096");
    EXPECT_EQ(mrvn_RTConfigReplaceCheck(&engine, kPkgSize, MRVN_FORMAT_INT, &v), MRVN_ERR_FAILED);
    EXPECT_EQ(mrvn_RTConfigReplaceCmdHandler(&engine, kPkgSize, &v), MRVN_STATUS_COMMAND_FAILED);
    EXPECT_EQ(replace(kPkgSize, MRVN_FORMAT_INT, "4096"), 500);
    EXPECT_EQ(value(kPkgSize), "100");
    EXPECT_TRUE(logged("replaceCmdHandler - node update error"));
    // With the callback gone, the unchanged value "4096" is accepted, which shows that the
    // callback alone caused the refusals above.
    pkg->update = nullptr;
    EXPECT_EQ(mrvn_RTConfigReplaceCheck(&engine, kPkgSize, MRVN_FORMAT_INT, &v), MRVN_OK);
    EXPECT_EQ(mrvn_RTConfigReplaceCheck(&engine, kTimestamp, MRVN_FORMAT_INT, &v), MRVN_ERR_FAILED)
        << "not server changeable";
    EXPECT_EQ(mrvn_RTConfigReplaceCheck(nullptr, kPkgSize, MRVN_FORMAT_INT, &v), MRVN_ERR_INVALID_PARAM);
}

TEST_F(ConfigReplaceTest, HandlerEntryPoints)
{
    mrvn_NodeInfo chr = leaf(MRVN_FORMAT_CHR, "x");
    // Calls the handler directly, without going through the server's Replace, so its own answers
    // to unknown or malformed URIs can be seen.
    EXPECT_EQ(mrvn_RTConfigReplaceCmdHandler(&engine, "./Morvane/Custom/Configuration/MVAGT/Unknown", &chr), 500);
    EXPECT_TRUE(logged("is an invalid uri"));
    EXPECT_EQ(mrvn_RTConfigReplaceCmdHandler(&engine, "nouri", &chr), 500);
    mrvn_NodeInfo pkg = leaf(MRVN_FORMAT_INT, "7");
    // Success is MRVN_OK here, whereas the server's Replace answers 200 for the same entry.
    EXPECT_EQ(mrvn_RTConfigReplaceCmdHandler(&engine, kPkgSize, &pkg), MRVN_OK);
    // Only direct children of MVAGT are table URIs. A node one level deeper, MVAGT itself and a
    // path that merely contains the prefix further along all answer 0.
    EXPECT_EQ(mrvn_RTConfigIsTableUri(kPkgSize), 1);
    EXPECT_EQ(mrvn_RTConfigIsTableUri("./Morvane/Custom/Configuration/MVAGT/DMSettings/X"), 0);
    EXPECT_EQ(mrvn_RTConfigIsTableUri("./Morvane/Custom/Configuration/MVAGT"), 0);
    EXPECT_EQ(mrvn_RTConfigIsTableUri("./X/Morvane/Custom/Configuration/MVAGT/PkgSizeLimit"), 0);
}

// Logger settings from the tree; the console level is process-wide.
class LogSettingsTest : public ServiceTest {
protected:
    void TearDown() override
    {
        // The console level outlives the fixture, so it is put back for whatever runs next in the
        // same process.
        mrvn_HALLog_setConsoleLevel(MRVN_LOG_WARNING);
        ServiceTest::TearDown();
    }
};

TEST_F(LogSettingsTest, TreeDecidesUnlessTheConsoleLevelWasChosen)
{
    add("./Morvane/Custom/Configuration/Logger/maxLogSize", leaf(MRVN_FORMAT_INT, "100"));
    add("./Morvane/Custom/Configuration/Logger/loggerLevel", leaf(MRVN_FORMAT_INT, "4"));
    // WARNING stands for a console level nobody chose, which lets the tree's level apply.
    mrvn_HALLog_setConsoleLevel(MRVN_LOG_WARNING);
    ASSERT_EQ(mrvn_initLogSettingsFromTree(&engine), MRVN_OK);
    // The 100 in the tree is not taken as it stands; the logger ends up with 4096.
    EXPECT_EQ(mrvn_getMaxLogSize(engine.logger), 4096);
    EXPECT_EQ(mrvn_getLoggerLevel(engine.logger), 4u);
    EXPECT_EQ(mrvn_HALLog_getConsoleLevel(), 4);

    ASSERT_EQ(mrvn_WriteIntNode(ctx, 0, "./Morvane/Custom/Configuration/Logger/loggerLevel", 2), MRVN_OK);
    // Any influence of the tree would show here: it now says 2, but the chosen console level gives
    // 3.
    mrvn_HALLog_setConsoleLevel(MRVN_LOG_INFO);
    ASSERT_EQ(mrvn_initLogSettingsFromTree(&engine), MRVN_OK);
    EXPECT_EQ(mrvn_getLoggerLevel(engine.logger), 3u) << "INFO from debug.conf wins";

    // Loading moves the console level as well, as the 4 above shows. It has to return to WARNING
    // before each further load, or it would count as chosen and hide the tree's value.
    mrvn_HALLog_setConsoleLevel(MRVN_LOG_WARNING);
    ASSERT_EQ(mrvn_WriteIntNode(ctx, 0, "./Morvane/Custom/Configuration/Logger/loggerLevel", 9), MRVN_OK);
    ASSERT_EQ(mrvn_initLogSettingsFromTree(&engine), MRVN_OK);
    EXPECT_EQ(mrvn_getLoggerLevel(engine.logger), 3u) << "above 5 is stored as 3";

    ASSERT_EQ(mrvn_WriteIntNode(ctx, 0, "./Morvane/Custom/Configuration/Logger/loggerLevel", -1), MRVN_OK);
    // Sets a level that differs from the 3 used for values that are too high, so an untouched
    // logger can be told from a corrected one.
    mrvn_setLoggerLevel(engine.logger, 1);
    mrvn_HALLog_setConsoleLevel(MRVN_LOG_WARNING);
    ASSERT_EQ(mrvn_initLogSettingsFromTree(&engine), MRVN_OK);
    EXPECT_EQ(mrvn_getLoggerLevel(engine.logger), 1u) << "a negative tree level changes nothing";

    EXPECT_EQ(mrvn_initLogSettingsFromTree(nullptr), MRVN_ERR_NOT_INITIALIZED);
}

} // namespace
} // namespace svctest
