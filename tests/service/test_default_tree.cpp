// The default device tree built from data/*.xml: it loads, holds every node
// the engine reads, keeps servers to the rights it grants, and reads the
// same through dmtool and through libwbxml.
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "dme/mrvn_log.h"
#include "dme/mrvn_nodeinfo.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_acl.h"
#include "dme/engine/mrvn_binder.h"
#include "dme/engine/mrvn_config.h"
#include "dme/engine/mrvn_dmtree_engine.h"
#include "dme/engine/mrvn_log_console.h"
#include "dme/engine/mrvn_log_engine.h"
#include "dme/engine/mrvn_mt_node.h"
#include "dme/engine/mrvn_mt_tree.h"
#include "dme/engine/mrvn_srvtree.h"
#include "service_fixture.h"

namespace svctest {
namespace {

using dmetest::slurp;

// Runs a shell command; its standard output, and the exit status.
std::string run(const std::string &command, int *status)
{
    // Collects the command's standard output in full and hands it back even when the command
    // fails, so callers judge success by *status and not by whether the text is empty.
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    // Reached only when no pipe or process could be made. A program the shell cannot find still
    // gives a valid pipe and shows up later as a non-zero exit status, 127 in a POSIX shell.
    if (pipe == nullptr) {
        *status = -1;
        return out;
    }
    char buffer[4096];
    size_t n;
    // Reading to end of file before pclose matters: a child with more output than the pipe holds
    // would otherwise block on its write while pclose waits for it. The count n is passed on
    // because the buffer has no terminating NUL.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    // pclose yields a wait status, not the exit code, so it has to be unpacked: exit code 1
    // usually arrives as 256. A shell ended by a signal has no exit code and is reported as -1.
    int rc = pclose(pipe);
    *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

const std::string kBuilt = DME_DEFAULT_TREE_DIR;

// Runs each test on a private copy of the built tree, so replaces and deletes never touch the
// build output. The stored() and listing() helpers look straight at the tree in memory, while the
// srv helpers send commands the way a server would and return the DM status.
class DefaultTreeTest : public ServiceTest {
protected:
    // The base SetUp is not called: the two files have to lie in the test directory before open()
    // runs. A fatal failure here skips the test body, but GoogleTest still runs TearDown.
    void SetUp() override
    {
        ASSERT_EQ(mrvn_LogInit(&engine, dir.path().c_str()), MRVN_OK);
        for (const char *name : {"mgmtree.tre", "mgmtree.dfp"}) {
            std::string bytes = slurp(kBuilt + "/" + name);
            // Stops the setup with a clear message, rather than letting open() start on an empty
            // tree or policy file.
            ASSERT_FALSE(bytes.empty()) << name << " was not built";
            dir.write(name, bytes);
        }
        open();
        // Needs the opened service. The values that InitialisationReadsItsSettings looks for in
        // ctx come from the tree that was copied in above.
        ASSERT_EQ(mrvn_RTConfigInit(&engine, nullptr), MRVN_OK);
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse: the configuration is closed while the service it was started on
        // is still open, then the base class tears down the rest.
        mrvn_RTConfigClose(&engine);
        // The console level is set without naming an engine, so it is not tied to this fixture.
        // Putting it back keeps a level loaded by one test from reaching the next.
        mrvn_HALLog_setConsoleLevel(MRVN_LOG_WARNING);
        ServiceTest::TearDown();
    }

    // Depth-first listing of the stored tree: indentation and name.  (The
    // subtrees below ./Vex are served by plugins; the stored tree holds
    // their nodes whether or not the plugins are loaded.)
    static void walk(const dt_NODE *node, int depth, std::vector<std::string> &out)
    {
        // Two spaces per level: a node at depth 2 is listed as four spaces and its name.
        // DmtoolShowPrintsTheWholeTree compares these strings with the tool's lines, so the
        // indentation has to match the tool's.
        out.push_back(std::string(2 * depth, ' ') + node->name);
        // A parent comes before its children, and siblings keep their stored order. That order is
        // part of what the comparison with dmtool checks.
        for (const dt_NODE *c = node->firstChild; c != nullptr; c = c->nextSibling)
            walk(c, depth + 1, out);
    }
    std::vector<std::string> listing(const char *uri)
    {
        // A URI that is not found gives an empty list, while a leaf gives one entry, itself. A
        // size check on the result therefore also catches an absent node.
        std::vector<std::string> out;
        const dt_NODE *node = stored(uri);
        if (node != nullptr)
            walk(node, 0, out);
        return out;
    }
    const dt_NODE *stored(const char *uri)
    {
        dt_MT_TREE *tree = nullptr;
        dt_NODE *node = nullptr;
        // The search runs only once the tree mounted at "." has been obtained. The node returned
        // belongs to that tree: callers must not free it, nor keep it across a change to the tree.
        if (mrvn_binder_uriGetRTTreeHdl(ctx, ".", &tree) != MRVN_OK || dt_MT_TREE_FindNode(tree, uri, &node) != 0)
            return nullptr;
        return node;
    }

    int32_t srvGet(const char *uri)
    {
        // "anyserver" is not the account's server, "master", so a read that succeeds rests on a
        // right that is not limited to that name. Only the status goes back to the test.
        Info i(MRVN_NODE_FORMAT | MRVN_NODE_VALUE);
        return mrvn_SrvTreeGet(ctx, "anyserver", uri, &i.info);
    }
    int32_t srvReplace(const char *uri, uint32_t format, const char *v)
    {
        mrvn_NodeInfo info = leaf(format, v);
        return mrvn_SrvTreeReplace(ctx, "anyserver", uri, &info);
    }
    int32_t srvAdd(const char *uri)
    {
        // The content does not matter, since the tests use this only for adds they expect to be
        // refused.
        mrvn_NodeInfo info = leaf(MRVN_FORMAT_CHR, "x");
        return mrvn_SrvTreeAdd(ctx, "anyserver", uri, &info);
    }
};

TEST_F(DefaultTreeTest, HoldsEveryNodeTheEngineReads)
{
    struct Node {
        const char *uri;
        uint32_t format;
        const char *value;  // null: any
    };
    // Some rows belong together: MOMapping holds the URI of the MoMAP node, and the DMAcc entry
    // below that node maps the account type to ".", where the account ./DMAcc is found. Changing
    // one row alone breaks the chain.
    const Node nodes[] = {
        {"./DevInfo/DevId", MRVN_FORMAT_CHR, nullptr},
        {"./DevInfo/Man", MRVN_FORMAT_CHR, nullptr},
        {"./DevInfo/Mod", MRVN_FORMAT_CHR, nullptr},
        {"./DevInfo/DmV", MRVN_FORMAT_CHR, "1.2"},
        {"./DevInfo/Lang", MRVN_FORMAT_CHR, nullptr},
        {"./DevInfo/Ext/Vex/Version", MRVN_FORMAT_CHR, nullptr},
        {"./DevDetail/URI/MaxDepth", MRVN_FORMAT_CHR, "0"},
        {"./DevDetail/URI/MaxTotLen", MRVN_FORMAT_CHR, "512"},
        {"./DevDetail/URI/MaxSegLen", MRVN_FORMAT_CHR, "256"},
        {"./DevDetail/FwV", MRVN_FORMAT_CHR, nullptr},
        {"./DMAcc/ServerID", MRVN_FORMAT_CHR, "master"},
        {"./DMAcc/AppAddr/Addr", MRVN_FORMAT_CHR, nullptr},
        {"./DMAcc/AppAddr/Port/Port0/PortNbr", MRVN_FORMAT_CHR, "443"},
        {"./DMAcc/AppAuth/ClientSide/AAuthLevel", MRVN_FORMAT_CHR, "CLCRED"},
        {"./DMAcc/AppAuth/ClientSide/AAuthData", MRVN_FORMAT_BIN, nullptr},
        {"./DMAcc/AppAuth/ServerSide/AAuthLevel", MRVN_FORMAT_CHR, "SRVCRED"},
        {"./DMAcc/AppAuth/ServerSide/AAuthName", MRVN_FORMAT_CHR, "master"},
        {"./DMAcc/AppAuth/ServerSide/AAuthData", MRVN_FORMAT_BIN, nullptr},
        {"./Morvane/Custom/Configuration/MVAGT/DMSettings/PreferredServer", MRVN_FORMAT_CHR, "master"},
        {"./Morvane/Custom/Configuration/MVAGT/DMSettings/SyncMLMsgEncoding", MRVN_FORMAT_CHR, "WBXML"},
        {"./Morvane/Custom/Configuration/MVAGT/MOMapping", MRVN_FORMAT_CHR, "./Morvane/Custom/Configuration/MoMAP"},
        {"./Morvane/Custom/Configuration/Logger/loggerLevel", MRVN_FORMAT_INT, "3"},
        {"./Morvane/Custom/Configuration/Logger/maxLogSize", MRVN_FORMAT_INT, "1048576"},
        {"./Morvane/Custom/Configuration/MoMAP/DMAcc/MOType", MRVN_FORMAT_CHR, "urn:oma:mo:oma-dm-dmacc:1.0"},
        {"./Morvane/Custom/Configuration/MoMAP/DMAcc/MOURI", MRVN_FORMAT_CHR, "."},
        {"./Morvane/Custom/Configuration/PostLoad/IsRegistered", MRVN_FORMAT_BOOL, "false"},
        {"./Vex/Reg/Cfg/NewServerAddr", MRVN_FORMAT_CHR, "NewServerAddr"},
        {"./Vex/Session/Key", MRVN_FORMAT_CHR, nullptr},
        {"./Vex/File/D", MRVN_FORMAT_NODE, nullptr},
    };
    for (const Node &n : nodes) {
        const dt_NODE *node = stored(n.uri);
        // These two checks are fatal because the lines after them dereference the node and its
        // info.
        ASSERT_NE(node, nullptr) << n.uri;
        ASSERT_NE(node->info, nullptr) << n.uri;
        const mrvn_NodeInfo &i = *node->info;
        EXPECT_EQ(i.format, n.format) << n.uri;
        if (n.value != nullptr) {
            // The mask tells whether a value is held at all, so it is tested before the pointer is
            // used. Int and bool leaves are compared as text too: loggerLevel is the string "3".
            ASSERT_TRUE((i.mask & MRVN_NODE_VALUE) && i.value != nullptr) << n.uri;
            EXPECT_STREQ(reinterpret_cast<const char *>(i.value), n.value) << n.uri;
        }
    }
    // The Type is what ties ./DMAcc to the account type, since account lookup goes by a node's
    // Type and not by its name.
    Info acc(MRVN_NODE_TYPE);
    ASSERT_EQ(mrvn_DirectTreeReadNode(ctx, "./DMAcc", &acc.info), MRVN_OK);
    EXPECT_EQ(acc.type(), "urn:oma:mo:oma-dm-dmacc:1.0");

    // Package 1 sends every leaf below ./DevInfo, and they must all be chr.
    std::vector<std::string> devInfo = listing("./DevInfo");
    // Twelve is the root, eight leaves and the three interior nodes Ext, Ext/Vex and Ext/Morvane.
    // A leaf added to the default tree changes this count and has to be added to the list below as
    // well.
    ASSERT_EQ(devInfo.size(), 12u);
    for (const char *uri : {"./DevInfo/DevId", "./DevInfo/Man", "./DevInfo/Mod", "./DevInfo/DmV", "./DevInfo/Lang",
                            "./DevInfo/Ext/Vex/Version", "./DevInfo/Ext/Morvane/DialingNumber",
                            "./DevInfo/Ext/Morvane/IMSI"})
        EXPECT_EQ(stored(uri)->info->format, static_cast<uint32_t>(MRVN_FORMAT_CHR)) << uri;
}

TEST_F(DefaultTreeTest, InitialisationReadsItsSettings)
{
    // These are the texts "0", "512" and "256" below ./DevDetail/URI, turned into numbers when the
    // service started.
    EXPECT_EQ(ctx->maxDepth, 0);
    EXPECT_EQ(ctx->maxTotLen, 512);
    EXPECT_EQ(ctx->maxSegLen, 256);
    EXPECT_STREQ(ctx->moMappingUri, "./Morvane/Custom/Configuration/MoMAP");
    EXPECT_STREQ(ctx->defaultMoPath, ".");
    EXPECT_EQ(engine.logger->timestamp, 1);
    mrvn_HALLog_setConsoleLevel(MRVN_LOG_WARNING);
    // The logger's own settings take this separate call. The expected 3 and 1048576 are the
    // loggerLevel and maxLogSize leaves checked in the first test.
    ASSERT_EQ(mrvn_initLogSettingsFromTree(&engine), MRVN_OK);
    EXPECT_EQ(mrvn_getLoggerLevel(engine.logger), 3u);
    EXPECT_EQ(mrvn_getMaxLogSize(engine.logger), 1048576);
}

TEST_F(DefaultTreeTest, BinderTableMountsTheBuiltInPlugins)
{
    // Asked twice: with a null buffer the call only reports the size needed, and the second call
    // fills a buffer of that size.
    int32_t size = 0;
    ASSERT_EQ(mrvn_binder_getUriList(ctx, ".", nullptr, &size), MRVN_OK);
    ASSERT_GT(size, 0);
    std::vector<char> buffer(static_cast<size_t>(size), '\0');
    ASSERT_EQ(mrvn_binder_getUriList(ctx, ".", buffer.data(), &size), MRVN_OK);
    std::vector<std::string> uris;
    // The list is a run of NUL-terminated strings closed by an empty one. Each step skips a string
    // and its NUL, so "." moves p on by two, and the loop ends when p stands on the closing NUL.
    for (const char *p = buffer.data(); *p; p += strlen(p) + 1)
        uris.emplace_back(p);
    EXPECT_EQ(uris, (std::vector<std::string>{".", "./Vex/Reg", "./Vex/File", "./Vex/Session"}));
    for (const char *leafName : {"LibName", "State", "PluginType"}) {
        for (const char *entry : {"VexaReg", "VexaFile", "VexaCampaign"}) {
            std::string uri = std::string("./Morvane/Custom/Configuration/Binder/") + entry + "/" + leafName;
            EXPECT_TRUE(exists(uri.c_str())) << uri;
        }
    }
    EXPECT_EQ(value("./Morvane/Custom/Configuration/Binder/VexaCampaign/LibName"), "VexSession.lib");
    EXPECT_EQ(value("./Morvane/Custom/Configuration/Binder/VexaReg/PluginType"), "static");
}

TEST_F(DefaultTreeTest, ServersMayOnlyReadTheConfigurationButTheSessionSettings)
{
    const char *logger = "./Morvane/Custom/Configuration/Logger/loggerLevel";
    EXPECT_EQ(srvGet(logger), 200);
    // The ACLs alone refuse every change, and the DDF, where it describes
    // the node, refuses it before the ACL is asked (405 rather than 425).
    struct Case {
        uint32_t command;
        const char *uri;
        uint32_t format;
        int32_t status;
    };
    // 405 is "command not allowed" and 425 "permission denied". The two 425 rows add names the
    // policy does not describe, which leaves the refusal to the ACL. The format column has no
    // effect on adds and deletes.
    const Case cases[] = {
        {MRVN_CMD_REPLACE, logger, MRVN_FORMAT_INT, 405},
        {MRVN_CMD_REPLACE, "./Morvane/Custom/Configuration/MVAGT/loggerTimestampEnable", MRVN_FORMAT_INT, 405},
        {MRVN_CMD_REPLACE, "./Morvane/Custom/Configuration/MVAGT/MOMapping", MRVN_FORMAT_CHR, 405},
        {MRVN_CMD_REPLACE, "./Morvane/Custom/Configuration/Binder/VexaReg/LibName", MRVN_FORMAT_CHR, 405},
        {MRVN_CMD_REPLACE, "./Morvane/Custom/Configuration/MoMAP/DMAcc/MOURI", MRVN_FORMAT_CHR, 405},
        {MRVN_CMD_ADD, "./Morvane/Custom/Configuration/Binder/Evil", MRVN_FORMAT_CHR, 425},
        {MRVN_CMD_ADD, "./Morvane/Custom/Configuration/Evil", MRVN_FORMAT_CHR, 425},
        {MRVN_CMD_DELETE, "./Morvane/Custom/Configuration/MoMAP/DMAcc/MOURI", 0, 405},
        {MRVN_CMD_DELETE, "./Morvane/Custom/Configuration/Binder/VexaReg", 0, 405},
    };
    for (const Case &c : cases) {
        // For an Add the last segment is cut off: ".../Binder/Evil" is checked as ".../Binder",
        // because the new node has no ACL of its own yet.
        std::string aclUri = c.uri;
        if (c.command == MRVN_CMD_ADD)
            aclUri.resize(aclUri.rfind('/'));  // Add is granted on the parent
        // Asking the ACL directly, where 0 means refused, shows that it would stop the command
        // even in the rows where the policy answers first.
        EXPECT_EQ(mrvn_ACLCheckPermission(ctx, aclUri.c_str(), "anyserver", c.command, 0), 0) << c.uri;
        int32_t status = 0;
        // The value has to suit the format. "5" also differs from the stored "3", so a replace
        // that slipped through would show in the check of the logger value below.
        if (c.command == MRVN_CMD_REPLACE)
            status = srvReplace(c.uri, c.format, c.format == MRVN_FORMAT_INT ? "5" : "x");
        else if (c.command == MRVN_CMD_ADD)
            status = srvAdd(c.uri);
        else
            status = mrvn_SrvTreeDelete(ctx, "anyserver", c.uri);
        EXPECT_EQ(status, c.status) << mrvn_PolicyAccessTypeToCommandName(c.command) << " " << c.uri;
    }
    // A refusing status alone would not prove that nothing changed, so the targets are read back.
    EXPECT_EQ(value("./Morvane/Custom/Configuration/Binder/VexaReg/LibName"), "VexReg.lib");
    EXPECT_EQ(value(logger), "3");
    EXPECT_TRUE(exists("./Morvane/Custom/Configuration/MoMAP/DMAcc/MOURI"));
    EXPECT_FALSE(exists("./Morvane/Custom/Configuration/Binder/Evil"));

    const char *preferred = "./Morvane/Custom/Configuration/MVAGT/DMSettings/PreferredServer";
    EXPECT_EQ(srvReplace(preferred, MRVN_FORMAT_CHR, "other"), 200);
    EXPECT_EQ(value(preferred), "other");
    // The DDF refuses these before the ACL is asked.
    EXPECT_EQ(srvAdd("./Morvane/Custom/Configuration/MVAGT/DMSettings/New"), 405);
    EXPECT_EQ(mrvn_SrvTreeDelete(ctx, "anyserver", preferred), 405);

    // A setting's ACL may be replaced, yet the DDF still refuses a delete.
    mrvn_NodeInfo acl = leaf(0, nullptr, "Get=*&Replace=*&Delete=*");
    // Assigning the mask, instead of adding a bit to it, makes the ACL the only item this replace
    // carries, so format and value stay out of it.
    acl.mask = MRVN_NODE_ACL;
    EXPECT_EQ(mrvn_SrvTreeReplace(ctx, "anyserver", preferred, &acl), 200);
    // The new ACL grants Delete to every server, so this 405 can only come from the policy.
    EXPECT_EQ(mrvn_SrvTreeDelete(ctx, "anyserver", preferred), 405);
    EXPECT_TRUE(exists(preferred));
}

TEST_F(DefaultTreeTest, DeviceNodesAndSecrets)
{
    EXPECT_EQ(srvGet("./DevInfo/DevId"), 200);
    EXPECT_EQ(srvReplace("./DevInfo/DevId", MRVN_FORMAT_CHR, "IMEI:1"), 405);
    EXPECT_EQ(srvGet("./DMAcc/AppAuth/ServerSide/AAuthName"), 200);
    EXPECT_EQ(srvGet("./DMAcc/AppAuth/ServerSide/AAuthSecret"), 405);
    EXPECT_EQ(srvGet("./DMAcc/AppAuth/ClientSide/AAuthData"), 405);
    // The secret can be replaced although reading credentials is refused: write access does not
    // imply read access here.
    EXPECT_EQ(srvReplace("./DMAcc/AppAuth/ClientSide/AAuthSecret", MRVN_FORMAT_CHR, "new-secret"), 200);
    EXPECT_EQ(mrvn_SrvTreeDelete(ctx, "anyserver", "./DMAcc"), 405) << "the account is Permanent";
}

TEST_F(DefaultTreeTest, DmtoolShowPrintsTheWholeTree)
{
    std::vector<std::string> expected = listing(".");
    int status = 0;
    // The single quotes keep a path with spaces together in the shell.
    std::string out = run(std::string("'") + DMTOOL_PATH + "' tree show '" + dir.file("mgmtree.tre") + "'", &status);
    ASSERT_EQ(status, 0);
    std::vector<std::string> shown;
    std::istringstream lines(out);
    std::string line;
    // The version line is taken off first, so that what remains is one line per node.
    std::getline(lines, line);
    EXPECT_EQ(line, "version 1.2");
    // The search for two spaces starts at the first character of the name, past the indentation. A
    // line "  DevInfo  node" would be cut to "  DevInfo", and one without a double space is kept
    // whole.
    while (std::getline(lines, line))
        shown.push_back(line.substr(0, line.find("  ", line.find_first_not_of(' '))));
    EXPECT_EQ(shown, expected);
    // Guards against two short or empty lists agreeing with each other.
    EXPECT_GT(expected.size(), 100u);
}

TEST_F(DefaultTreeTest, LibwbxmlDecodesTheBuiltFiles)
{
    std::vector<std::string> nodes = listing(".");
    int status = 0;
    const std::string xml = dir.file("tree.xml");
    run("wbxml2xml -o '" + xml + "' '" + dir.file("mgmtree.tre") + "' 2>&1", &status);
    ASSERT_EQ(status, 0) << "wbxml2xml (libwbxml2-utils) is needed";
    const std::string text = slurp(xml);
    size_t count = 0;
    // Counts the opening tags, one for each stored node with the root included, so the total must
    // equal the length of the listing.
    for (size_t pos = text.find("<NodeName>"); pos != std::string::npos; pos = text.find("<NodeName>", pos + 1))
        ++count;
    EXPECT_EQ(count, nodes.size());
    EXPECT_NE(text.find("<Value>urn:oma:mo:oma-dm-dmacc:1.0</Value>"), std::string::npos);

    const std::string dfp = dir.file("policy.xml");
    run("wbxml2xml -o '" + dfp + "' '" + dir.file("mgmtree.dfp") + "' 2>&1", &status);
    ASSERT_EQ(status, 0);
    const std::string policy = slurp(dfp);
    EXPECT_NE(policy.find("<DFProperties>"), std::string::npos);
    EXPECT_NE(policy.find("<Permanent/>"), std::string::npos);
}

} // namespace
} // namespace svctest
