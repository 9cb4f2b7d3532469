// dmtool replay, run as a program: server messages (tests/tools/replay/)
// through the command processor against the default device tree, with the
// replies and the tree changes it prints.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

#include "dmtool_runner.h"
#include "support/temp_dir.h"

namespace {

using dmetest::readFile;
using dmetest::runDmtool;
using dmetest::runProgram;
using dmetest::RunResult;

const std::string kReplayDir = std::string(DME_SOURCE_DIR) + "/tests/tools/replay/";
const std::string kDefaultTree = DME_DEFAULT_TREE_DIR;
constexpr char kServerPass[] = "secret";

std::string message(const std::string &name)
{
    return kReplayDir + name;
}

// A copy of the default device tree in a directory of its own.
struct TreeCopy {
    dmetest::TempDir dir;
    TreeCopy()
    {
        for (const char *name : {"mgmtree.tre", "mgmtree.dfp"}) {
            const std::string bytes = readFile(kDefaultTree + "/" + name);
            EXPECT_FALSE(bytes.empty()) << name << " was not built";
            dir.write(name, bytes);
        }
    }
    std::string path() const { return dir.path(); }
};

RunResult replay(const std::vector<std::string> &options, const std::vector<std::string> &messages,
                 const std::string &tree = kDefaultTree)
{
    std::vector<std::string> args = {"replay", "--tree", tree};
    args.insert(args.end(), options.begin(), options.end());
    for (const std::string &m : messages)
        args.push_back(message(m));
    return runDmtool(args);
}

// The text of the first element `name` inside `block`; "" when none.
std::string element(const std::string &block, const std::string &name)
{
    const std::string open = "<" + name + ">";
    const size_t start = block.find(open);
    if (start == std::string::npos)
        return {};
    const size_t end = block.find("</" + name + ">", start);
    return block.substr(start + open.size(), end - start - open.size());
}

// The commands of the replies after package 1, one line each: "Status <Cmd>
// <CmdRef> <code>" (plus " <TargetRef>" when there is one), "Results
// <CmdRef> <Source LocURI>", or the element name; "|" ends each reply.
[[maybe_unused]] std::string summary(const std::string &out)
{
    std::string text;
    size_t pos = out.find("== reply");
    while (pos != std::string::npos) {
        const size_t next = out.find("== reply", pos + 1);
        const size_t bodyStart = out.find("<SyncBody>", pos);
        const size_t bodyEnd = out.find("</SyncBody>", pos);
        if (bodyStart == std::string::npos || bodyEnd == std::string::npos)
            break;
        const std::string body = out.substr(bodyStart + 10, bodyEnd - bodyStart - 10);
        // Top-level elements of the body are indented by four spaces.
        static const std::regex top("\n    <([A-Za-z]+)(/?)>");
        std::vector<std::pair<std::string, size_t>> starts;
        for (auto it = std::sregex_iterator(body.begin(), body.end(), top); it != std::sregex_iterator(); ++it)
            starts.push_back({(*it)[1].str() + (*it)[2].str(), size_t(it->position())});
        for (size_t i = 0; i < starts.size(); ++i) {
            const size_t end = i + 1 < starts.size() ? starts[i + 1].second : body.size();
            const std::string block = body.substr(starts[i].second, end - starts[i].second);
            const std::string &name = starts[i].first;
            if (name == "Status") {
                text += "Status " + element(block, "Cmd") + " " + element(block, "CmdRef") + " " +
                        element(block, "Data");
                const std::string ref = element(block, "TargetRef");
                if (!ref.empty())
                    text += " " + ref;
            } else if (name == "Results") {
                text += "Results " + element(block, "CmdRef") + " " + element(element(block, "Source"), "LocURI");
            } else if (name == "Alert") {
                text += "Alert " + element(block, "Data");
            } else {
                text += name;
            }
            text += "\n";
        }
        text += "|\n";
        pos = next;
    }
    return text;
}

// The lines after "== tree changes".
[[maybe_unused]] std::string treeChanges(const std::string &out)
{
    const size_t pos = out.find("== tree changes\n");
    return pos == std::string::npos ? "<none printed>" : out.substr(pos + 16);
}

// The Target LocURI of the engine's header in the last reply.
[[maybe_unused]] std::string lastReplyTarget(const std::string &out)
{
    const size_t pos = out.rfind("== reply");
    if (pos == std::string::npos)
        return {};
    return element(element(out.substr(pos), "Target"), "LocURI");
}

// ---- the frame: arguments, files, package 1 -------------------------------------

TEST(DmtoolReplay, HelpNamesTheOptionsAndWhatHappensWithoutCredentials)
{
    const RunResult r = runDmtool({"replay", "--help"});
    EXPECT_EQ(r.status, 0);
    for (const char *text : {"--tree DIR", "--server ID", "--server-pass", "--auth", "407", "401", "none",
                             "dmtool-server", "Exit codes"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text;
}

TEST(DmtoolReplay, UsageErrorsExitTwo)
{
    struct Case {
        std::vector<std::string> args;
        const char *says;
    };
    const Case cases[] = {
        {{"replay", message("two_gets.xml")}, "--tree"},
        {{"replay", "--tree", kDefaultTree}, "no message file"},
        {{"replay", "--tree", kDefaultTree, "--auth", "rot13", message("two_gets.xml")}, "--auth"},
        {{"replay", "--tree", kDefaultTree, "--session-id", "0", message("two_gets.xml")}, "--session-id"},
        {{"replay", "--tree", kDefaultTree, "--bogus", message("two_gets.xml")}, "--bogus"},
        {{"replay", "--tree", kDefaultTree, message("two_gets.xml"), "--server"}, "needs a value"},
    };
    for (const Case &c : cases) {
        const RunResult r = runDmtool(c.args);
        EXPECT_EQ(r.status, 2) << c.args.back();
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

TEST(DmtoolReplay, BadInputIsNamedAndFails)
{
    dmetest::TempDir dir;
    dir.write("garbage.xml", "<SyncML><SyncHdr>not a header");
    dir.write("empty.xml", "");
    dir.write("mgmtree.tre", "only a tree, no policy");
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const Case cases[] = {
        {{"replay", "--tree", kDefaultTree, dir.file("missing.xml")}, "missing.xml"},
        {{"replay", "--tree", kDefaultTree, dir.file("garbage.xml")}, "message " + dir.file("garbage.xml") +
                                                                          " does not parse"},
        {{"replay", "--tree", kDefaultTree, dir.file("empty.xml")}, "empty.xml is empty"},
        {{"replay", "--tree", dir.file("nowhere"), message("two_gets.xml")}, "cannot read the tree directory"},
        {{"replay", "--tree", dir.path(), message("two_gets.xml")}, "holds no mgmtree.tre and mgmtree.dfp"},
    };
    for (const Case &c : cases) {
        const RunResult r = runDmtool(c.args);
        EXPECT_EQ(r.status, 1) << c.args.back() << "\n" << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

TEST(DmtoolReplay, PrintsPackageOneOfTheAccountsServer)
{
    const RunResult r = replay({"--server-pass", kServerPass}, {"two_gets.xml"});
    EXPECT_NE(r.out.find("== session with server 'master' at https://dm.example.invalid/dm, package 1"),
              std::string::npos)
        << r.out;
    const std::string pkg1 = r.out.substr(0, r.out.find("\n== ", 1));
    EXPECT_NE(pkg1.find("<Data>1201</Data>"), std::string::npos);
    EXPECT_NE(pkg1.find("<LocURI>./DevInfo/DevId</LocURI>"), std::string::npos);
    EXPECT_NE(pkg1.find("<MsgID>1</MsgID>"), std::string::npos);
    EXPECT_EQ(pkg1.find("AAuthSecret"), std::string::npos);
}

TEST(DmtoolReplay, TheTreeDirectoryIsNeverWritten)
{
    TreeCopy tree;
    const std::string before = readFile(tree.dir.file("mgmtree.tre"));
    dmetest::TempDir saved;
    const RunResult r = replay({"--server-pass", kServerPass, "--save", saved.path()}, {"script.xml"}, tree.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(tree.dir.file("mgmtree.tre")), before);
    EXPECT_EQ(readFile(tree.dir.file("mgmtree.dfp")), readFile(kDefaultTree + "/mgmtree.dfp"));
    std::vector<std::string> left;
    EXPECT_EQ(::access(tree.dir.file("dme_log.txt").c_str(), F_OK), -1) << "the log went into the tree directory";
    EXPECT_FALSE(readFile(saved.file("mgmtree.tre")).empty());
}

} // namespace
