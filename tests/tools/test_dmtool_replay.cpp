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

// The trailing slash matters: message() appends a bare file name, and stable() erases this whole
// string so that the bare name is left in the output.
const std::string kReplayDir = std::string(DME_SOURCE_DIR) + "/tests/tools/replay/";
// This is the built tree that the tests share. Tests that need a different tree work on a TreeCopy
// or on a directory of their own.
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
        // The tool needs both files: a directory with the tree but no policy file is refused, as
        // BadInputIsNamedAndFails shows.
        for (const char *name : {"mgmtree.tre", "mgmtree.dfp"}) {
            const std::string bytes = readFile(kDefaultTree + "/" + name);
            // A constructor cannot use the ASSERT macros, since they return from the function. A
            // missing file is therefore recorded as a failure and the test carries on with an
            // empty copy.
            EXPECT_FALSE(bytes.empty()) << name << " was not built";
            dir.write(name, bytes);
        }
    }
    std::string path() const { return dir.path(); }
};

// Messages are bare names below the replay folder and are sent in the order given. A message file
// from elsewhere needs a direct call of runDmtool.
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
    // The closing bracket is part of the search text, so "Cmd" does not match <CmdID> or <CmdRef>.
    // For the same reason an element written with attributes is not found.
    const std::string open = "<" + name + ">";
    const size_t start = block.find(open);
    if (start == std::string::npos)
        return {};
    const size_t end = block.find("</" + name + ">", start);
    // For <Cmd>Get</Cmd> start is 0, the opening tag is 5 long and end is 8, which leaves the 3
    // characters of Get. The text is returned as written, with entities such as &lt; left in
    // place.
    return block.substr(start + open.size(), end - start - open.size());
}

// The commands of the replies after package 1, one line each: "Status <Cmd>
// <CmdRef> <code>" (plus " <TargetRef>" when there is one), "Results
// <CmdRef> <Source LocURI>", or the element name; "|" ends each reply.
std::string summary(const std::string &out)
{
    std::string text;
    size_t pos = out.find("== reply");
    while (pos != std::string::npos) {
        // For the last reply next is npos, and this ends the loop once that reply has been
        // summarised.
        const size_t next = out.find("== reply", pos + 1);
        const size_t bodyStart = out.find("<SyncBody>", pos);
        const size_t bodyEnd = out.find("</SyncBody>", pos);
        // Without a complete body the loop stops and returns what it has so far, so the comparison
        // with the expected text fails instead of reading a wrong range.
        if (bodyStart == std::string::npos || bodyEnd == std::string::npos)
            break;
        // The 10 is the length of <SyncBody>, so body starts with the newline that the pattern
        // below needs in front of the first element.
        const std::string body = out.substr(bodyStart + 10, bodyEnd - bodyStart - 10);
        // Top-level elements of the body are indented by four spaces.
        static const std::regex top("\n    <([A-Za-z]+)(/?)>");
        // Each entry holds an element's name and the offset of the newline before it. Nested
        // elements are indented further and closing tags start with a slash, so neither matches,
        // while <Final/> does through the optional slash.
        std::vector<std::pair<std::string, size_t>> starts;
        for (auto it = std::sregex_iterator(body.begin(), body.end(), top); it != std::sregex_iterator(); ++it)
            starts.push_back({(*it)[1].str(), size_t(it->position())});
        for (size_t i = 0; i < starts.size(); ++i) {
            // A block reaches to the start of the next top-level element, or to the end of the
            // body for the last one. This keeps the lookups below from reading a value out of a
            // neighbouring command.
            const size_t end = i + 1 < starts.size() ? starts[i + 1].second : body.size();
            const std::string block = body.substr(starts[i].second, end - starts[i].second);
            const std::string &name = starts[i].first;
            if (name == "Status") {
                // CmdRef is the CmdID of the server's command that is answered, and 0 stands for
                // the message header. "Status Get 4 200" thus means that the Get with CmdID 4
                // succeeded.
                text += "Status " + element(block, "Cmd") + " " + element(block, "CmdRef") + " " +
                        element(block, "Data");
                // element() gives the first match, so a status with several TargetRefs shows one
                // of them, and a status without any ends after the code.
                const std::string ref = element(block, "TargetRef");
                if (!ref.empty())
                    text += " " + ref;
            } else if (name == "Results") {
                // The lookup is narrowed to Source first, so that a LocURI in another part of the
                // Results is not taken for the address of the value.
                text += "Results " + element(block, "CmdRef") + " " + element(element(block, "Source"), "LocURI");
            } else if (name == "Alert") {
                text += "Alert " + element(block, "Data");
            } else {
                text += name;
            }
            text += "\n";
        }
        // The bar keeps reply boundaries visible: the same commands spread over two replies give a
        // different summary from one reply holding them all.
        text += "|\n";
        pos = next;
    }
    return text;
}

// The lines after "== tree changes".
std::string treeChanges(const std::string &out)
{
    const size_t pos = out.find("== tree changes\n");
    // The heading with its newline is 16 characters long. The rest of the output is taken up to
    // its end, so the tree changes must be the last section printed. The marker for a missing
    // section differs from the "(none)" that the tool prints for an unchanged tree.
    return pos == std::string::npos ? "<none printed>" : out.substr(pos + 16);
}

// The Target LocURI of the engine's header in the last reply.
std::string lastReplyTarget(const std::string &out)
{
    const size_t pos = out.rfind("== reply");
    if (pos == std::string::npos)
        return {};
    // The first Target of a reply is the one in its header, which comes before the body. Targets
    // inside commands are therefore not reached as long as the header has one.
    return element(element(out.substr(pos), "Target"), "LocURI");
}

// ---- the frame: arguments, files, package 1 -------------------------------------

TEST(DmtoolReplay, HelpNamesTheOptionsAndWhatHappensWithoutCredentials)
{
    const RunResult r = runDmtool({"replay", "--help"});
    EXPECT_EQ(r.status, 0);
    // Besides the options, the help has to name the two refusal codes that the sessions below
    // produce: 407 for missing credentials and 401 for wrong ones.
    for (const char *text : {"--tree DIR", "--server ID", "--server-pass", "--auth", "407", "401", "none",
                             "dmtool-server", "Exit codes"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text;
}

// Mistakes on the command line exit with 2 here, whereas an input that cannot be used exits with
// 1, as the next test checks.
TEST(DmtoolReplay, UsageErrorsExitTwo)
{
    struct Case {
        std::vector<std::string> args;
        const char *says;
    };
    // The last row ends with --server so that its value is missing; the message file in front of
    // it is valid and must not hide the error.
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
    // With this file alone the directory is a tree without its policy file, the case that the last
    // row checks.
    dir.write("mgmtree.tre", "only a tree, no policy");
    struct Case {
        std::vector<std::string> args;
        // This is a std::string and not a pointer because one expected text is put together with
        // the path of the temporary directory.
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
    const RunResult r = replay({"--auth", "basic", "--server-pass", kServerPass}, {"two_gets.xml"});
    EXPECT_NE(r.out.find("== session with server 'master' at https://dm.example.invalid:443/dm (credentials of its DM account), "
                         "package 1"),
              std::string::npos)
        << r.out;
    // Package 1 runs from the start of the output to the next section heading. The search starts
    // at 1, past the first character of the output's own heading.
    const std::string pkg1 = r.out.substr(0, r.out.find("\n== ", 1));
    EXPECT_NE(pkg1.find("<Data>1201</Data>"), std::string::npos);
    EXPECT_NE(pkg1.find("<LocURI>./DevInfo/DevId</LocURI>"), std::string::npos);
    EXPECT_NE(pkg1.find("<MsgID>1</MsgID>"), std::string::npos);
    // Package 1 tells the server about the device; the node that holds the account's password must
    // not turn up in it.
    EXPECT_EQ(pkg1.find("AAuthSecret"), std::string::npos);
}

// A server without a DM account in the tree gets the tool's credentials:
// the engine's own are basic, and its Cred checks against an empty password.
TEST(DmtoolReplay, AServerWithoutAccountGetsTheToolsCredentials)
{
    const RunResult r = replay({"--server", "nobody"}, {"two_gets.xml"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Comparing with 0 requires the heading to be the very first thing printed, not just to occur
    // somewhere.
    EXPECT_EQ(r.out.find("== session with server 'nobody' at https://dm.example.invalid/dm (no DM account: the "
                         "tool's credentials), package 1"),
              0u)
        << r.out.substr(0, 200);
    const std::string pkg1 = r.out.substr(0, r.out.find("\n== ", 1));
    EXPECT_NE(pkg1.find("<Data>ZG10b29sOmRtdG9vbA==</Data>"), std::string::npos) << "basic dmtool:dmtool";
    // A refused header is answered with the same code for each command, so neither Get returns a
    // value, but the reply is still complete and ends with Final.
    EXPECT_EQ(summary(r.out), "Status SyncHdr 0 401\nStatus Get 4 401\nStatus Get 5 401\nFinal\n|\n");
    // The same with the right name and password for the server's Cred.
    const RunResult ok = replay({"--server", "nobody", "--server-user", "master", "--server-pass", "secret"},
                                {"two_gets.xml"});
    // The compared line is 21 characters long with its newline. The account name has to be given
    // as master because that is the user in the message's Cred, while the session's server is
    // still called nobody.
    EXPECT_EQ(summary(ok.out).substr(0, 21), "Status SyncHdr 0 212\n");
}

TEST(DmtoolReplay, TheTreeDirectoryIsNeverWritten)
{
    TreeCopy tree;
    // The bytes are taken before the run, because script.xml changes the tree in memory and a
    // write back into the directory would show up as a difference.
    const std::string before = readFile(tree.dir.file("mgmtree.tre"));
    dmetest::TempDir saved;
    // Saving and logging are both pointed at a second directory, so whatever the tool writes can
    // be told apart from the tree it was given.
    const RunResult r = replay({"--auth", "basic", "--server-pass", kServerPass, "--save", saved.path(), "--log",
                                saved.file("run.log")},
                               {"script.xml"}, tree.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(tree.dir.file("mgmtree.tre")), before);
    EXPECT_EQ(readFile(tree.dir.file("mgmtree.dfp")), readFile(kDefaultTree + "/mgmtree.dfp"));
    EXPECT_EQ(::access(tree.dir.file("dme_log.txt").c_str(), F_OK), -1) << "the log went into the tree directory";
    // The saved copy has to exist as well; otherwise the unchanged tree directory could simply
    // mean that nothing was ever stored.
    EXPECT_FALSE(readFile(saved.file("mgmtree.tre")).empty());
    EXPECT_NE(readFile(saved.file("run.log")).find("process Get cmd"), std::string::npos) << "the engine's log";
}

// ---- sessions against the default device tree --------------------------------------

// The output made stable: message paths relative to the fixture folder and
// every NextNonce (random) masked.  With `fromFirstMessage` package 1 is
// left out.
std::string stable(const std::string &out, bool fromFirstMessage)
{
    std::string text = out;
    // Erasing until no occurrence is left turns full paths such as the one of script.xml into the
    // bare file name, so the expected files do not depend on where the sources lie.
    for (size_t at; (at = text.find(kReplayDir)) != std::string::npos;)
        text.erase(at, kReplayDir.size());
    // The attributes are captured and put back, so a change in them is still noticed; the random
    // text between the tags is all that is replaced.
    static const std::regex nonce("<NextNonce([^>]*)>[^<]*</NextNonce>");
    text = std::regex_replace(text, nonce, "<NextNonce$1>(random)</NextNonce>");
    if (fromFirstMessage) {
        // The first newline followed by "== " marks the section after package 1. Adding 1 drops
        // that newline, so the result begins with the heading itself.
        const size_t first = text.find("\n== ");
        text = first == std::string::npos ? text : text.substr(first + 1);
    }
    return text;
}

// Compares with tests/tools/replay/expected/<name>.out; with
// DME_UPDATE_EXPECTED set in the environment the file is written instead.
void expectOutput(const std::string &name, const std::string &text)
{
    const std::string file = kReplayDir + "expected/" + name + ".out";
    // The variable's presence is enough, whatever its value. In that mode the function writes the
    // file and returns without comparing, so such a run says nothing about whether the output was
    // right.
    if (std::getenv("DME_UPDATE_EXPECTED") != nullptr) {
        FILE *f = std::fopen(file.c_str(), "wb");
        // A failed ASSERT leaves this function alone; the calling loop goes on with its next case.
        ASSERT_NE(f, nullptr) << file;
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        return;
    }
    // A mismatch means either a changed tool or an outdated expected file; the message names the
    // file and the way to rewrite it.
    EXPECT_EQ(text, readFile(file)) << "differs from " << file << " (DME_UPDATE_EXPECTED=1 rewrites it)";
}

// The name is used as the test's suffix and so has to be unique and alphanumeric. Leave --save out
// of options, since the test adds it with a directory of its own.
struct SessionCase {
    const char *name;
    std::vector<std::string> messages;
    std::vector<std::string> options;
    // The number of bars need not equal the number of messages: the first case sends three
    // messages and gets two replies, as script_end.xml ends the session without one.
    const char *replies;    // summary() of the replies
    // This is the net difference between the tree before and after the session. In the first case
    // ./DMAcc/Spare is added and deleted again and so is not listed, while ./DMAcc/Extra, added
    // and later replaced, is one "+" line with its final value.
    const char *changes;    // the lines after "== tree changes"
};

// GoogleTest prints a case with this operator when a test fails and would otherwise dump its raw
// bytes. It must stay in the namespace of SessionCase to be found.
std::ostream &operator<<(std::ostream &os, const SessionCase &c)
{
    return os << c.name;
}

// The rows build on each other's messages: script.xml runs with the right credentials, and its
// variants with none or wrong ones answer 407 or 401 throughout and change nothing. In the atomic
// row the Add to ./DevInfo/Refused gets 425, so the two commands before it report 216 (rolled
// back), the one after it 215 (not executed) and the Atomic itself 507. Paths in the changes are
// in sorted order.
const SessionCase kSessions[] = {
    {"GetAddReplaceDeleteScript",
     {"script.xml", "script_next.xml", "script_end.xml"},
     {"--auth", "basic", "--server-pass", "secret"},
     "Status SyncHdr 0 212\n"
     "Status Get 4 200 ./DMAcc/Name\nResults 4 ./DMAcc/Name\n"
     "Status Add 5 200 ./DMAcc/Extra\nStatus Add 6 200 ./DMAcc/Spare\nStatus Add 7 200 ./DMAcc/Spare/Leaf\n"
     "Status Replace 8 200 ./DMAcc/Name\nStatus Delete 9 200 ./DMAcc/Spare\n"
     "Status Get 10 200 ./DMAcc/Extra\nResults 10 ./DMAcc/Extra\nStatus Get 10 404 ./DMAcc/Spare\nFinal\n|\n"
     "Status SyncHdr 0 212\nStatus Replace 2 200 ./DMAcc/Extra\n"
     "Status Delete 3 200 ./DMAcc/AppAuth/ClientSide\nFinal\n|\n",
     "- ./DMAcc/AppAuth/ClientSide\n"
     "- ./DMAcc/AppAuth/ClientSide/AAuthData\n"
     "- ./DMAcc/AppAuth/ClientSide/AAuthLevel\n"
     "- ./DMAcc/AppAuth/ClientSide/AAuthName\n"
     "- ./DMAcc/AppAuth/ClientSide/AAuthSecret\n"
     "- ./DMAcc/AppAuth/ClientSide/AAuthType\n"
     "+ ./DMAcc/Extra (chr) = \"replaced in message 2\"\n"
     "~ ./DMAcc/Name value: \"Morvane DM server\" -> \"Renamed server\"\n"},
    {"TwoGetsGiveStatusResultsStatusResults",
     {"two_gets.xml"},
     {"--auth", "basic", "--server-pass", "secret"},
     "Status SyncHdr 0 212\n"
     "Status Get 4 200 ./DevInfo/Man\nResults 4 ./DevInfo/Man\n"
     "Status Get 5 200 ./DevInfo/Mod\nResults 5 ./DevInfo/Mod\nFinal\n|\n",
     "(none)\n"},
    {"ADeleteOfThreeItemsGetsOneStatus",
     {"delete_three.xml"},
     {"--auth", "basic", "--server-pass", "secret"},
     "Status SyncHdr 0 212\nStatus Add 4 200\nStatus Delete 5 200\nFinal\n|\n",
     "(none)\n"},
    {"NoCredentialsGet407AndNothingRuns",
     {"script_no_cred.xml"},
     {"--auth", "basic", "--server-pass", "secret"},
     "Status SyncHdr 0 407\nStatus Get 4 407\nStatus Add 5 407\nStatus Add 6 407\nStatus Add 7 407\n"
     "Status Replace 8 407\nStatus Delete 9 407\nStatus Get 10 407\nFinal\n|\n",
     "(none)\n"},
    {"WrongCredentialsGet401AndNothingRuns",
     {"script_wrong_cred.xml"},
     {"--auth", "basic", "--server-pass", "secret"},
     "Status SyncHdr 0 401\nStatus Get 4 401\nStatus Add 5 401\nStatus Add 6 401\nStatus Add 7 401\n"
     "Status Replace 8 401\nStatus Delete 9 401\nStatus Get 10 401\nFinal\n|\n",
     "(none)\n"},
    {"TheAccountsOwnDigestCredentialsByDefault",
     {"two_gets_account.xml"},
     {},
     "Status SyncHdr 0 212\n"
     "Status Get 4 200 ./DevInfo/Man\nResults 4 ./DevInfo/Man\n"
     "Status Get 5 200 ./DevInfo/Mod\nResults 5 ./DevInfo/Mod\nFinal\n|\n",
     "(none)\n"},
    {"ABasicCredAgainstTheAccountsDigestGets401",
     {"script.xml"},
     {},
     "Status SyncHdr 0 401\nStatus Get 4 401\nStatus Add 5 401\nStatus Add 6 401\nStatus Add 7 401\n"
     "Status Replace 8 401\nStatus Delete 9 401\nStatus Get 10 401\nFinal\n|\n",
     "(none)\n"},
    {"NoAclRightsGet425",
     {"no_acl_rights.xml"},
     {"--auth", "basic", "--server-pass", "secret"},
     "Status SyncHdr 0 212\nStatus Replace 4 425 ./DevInfo/Ext/Vex/Version\nStatus Add 5 425 ./DevInfo/Extra\n"
     "Status Delete 6 425 ./DevInfo/Ext/Morvane/IMSI\nFinal\n|\n",
     "(none)\n"},
    {"StatusesForNothingSentAreIgnored",
     {"stray_statuses.xml"},
     {"--auth", "basic", "--server-pass", "secret"},
     "Status SyncHdr 0 212\nStatus Get 7 200 ./DevInfo/Man\nResults 7 ./DevInfo/Man\nFinal\n|\n",
     "(none)\n"},
    {"Md5CredentialsOverTheStartNonce",
     {"two_gets_md5.xml"},
     {"--server-pass", "secret", "--auth", "md5", "--server-nonce", "dmtool-server-nonce"},
     "Status SyncHdr 0 212\n"
     "Status Get 4 200 ./DevInfo/Man\nResults 4 ./DevInfo/Man\n"
     "Status Get 5 200 ./DevInfo/Mod\nResults 5 ./DevInfo/Mod\nFinal\n|\n",
     "(none)\n"},
    {"AServerAcceptedWithoutCredentials",
     {"script_no_cred.xml"},
     {"--auth", "none"},
     "Status SyncHdr 0 200\n"
     "Status Get 4 200 ./DMAcc/Name\nResults 4 ./DMAcc/Name\n"
     "Status Add 5 200 ./DMAcc/Extra\nStatus Add 6 200 ./DMAcc/Spare\nStatus Add 7 200 ./DMAcc/Spare/Leaf\n"
     "Status Replace 8 200 ./DMAcc/Name\nStatus Delete 9 200 ./DMAcc/Spare\n"
     "Status Get 10 200 ./DMAcc/Extra\nResults 10 ./DMAcc/Extra\nStatus Get 10 404 ./DMAcc/Spare\nFinal\n|\n",
     "+ ./DMAcc/Extra (chr) = \"added by the server\"\n"
     "~ ./DMAcc/Name value: \"Morvane DM server\" -> \"Renamed server\"\n"},
    {"HmacTakenAsVerifiedByTheTransport",
     {"delete_three.xml", "script_next.xml"},
     {"--auth", "hmac"},
     "Status SyncHdr 0 212\nStatus Add 4 200\nStatus Delete 5 200\nFinal\n|\n"
     "Status SyncHdr 0 212\nStatus Replace 2 404 ./DMAcc/Extra\n"
     "Status Delete 3 200 ./DMAcc/AppAuth/ClientSide\nFinal\n|\n",
     "- ./DMAcc/AppAuth/ClientSide\n"
     "- ./DMAcc/AppAuth/ClientSide/AAuthData\n"
     "- ./DMAcc/AppAuth/ClientSide/AAuthLevel\n"
     "- ./DMAcc/AppAuth/ClientSide/AAuthName\n"
     "- ./DMAcc/AppAuth/ClientSide/AAuthSecret\n"
     "- ./DMAcc/AppAuth/ClientSide/AAuthType\n"},
    {"AServerAcceptedWithoutCredentialsStillHasItsCredChecked",
     {"delete_three.xml"},
     {"--auth", "none"},
     "Status SyncHdr 0 401\nStatus Add 4 401\nStatus Delete 5 401\nFinal\n|\n",
     "(none)\n"},
    {"AFailedAtomicRollsBackAndLeavesTheFilesAsTheyWere",
     {"atomic_rollback.xml"},
     {"--auth", "basic", "--server-pass", "secret"},
     "Status SyncHdr 0 212\nStatus Atomic 4 507\nStatus Add 5 216 ./DMAcc/First\n"
     "Status Replace 6 216 ./DMAcc/Name\nStatus Add 7 425 ./DevInfo/Refused\nStatus Add 8 215\n"
     "Status Alert 9 406\nFinal\n|\n",
     "(none)\n"},
    {"RepliesWrittenAsWbxml",
     {"two_gets.xml"},
     {"--auth", "basic", "--server-pass", "secret", "--wbxml"},
     "Status SyncHdr 0 212\n"
     "Status Get 4 200 ./DevInfo/Man\nResults 4 ./DevInfo/Man\n"
     "Status Get 5 200 ./DevInfo/Mod\nResults 5 ./DevInfo/Mod\nFinal\n|\n",
     "(none)\n"},
};

class DmtoolReplaySession : public ::testing::TestWithParam<SessionCase> {};

TEST_P(DmtoolReplaySession, RepliesAndTreeChanges)
{
    const SessionCase &c = GetParam();
    dmetest::TempDir saved;
    // The parameter is constant and shared, so the options are copied before the save directory is
    // added.
    std::vector<std::string> options = c.options;
    options.insert(options.end(), {"--save", saved.path()});
    // The shared default tree can be used directly, because the tool writes its result to the save
    // directory and not to the tree it reads.
    const RunResult r = replay(options, c.messages);
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_EQ(summary(r.out), c.replies) << r.out;
    EXPECT_EQ(treeChanges(r.out), c.changes);
    // The conversion to std::string makes this a comparison of text; two character pointers would
    // be compared by address.
    if (std::string(c.changes) == "(none)\n") {
        // Nothing changed means the files too: byte for byte.
        EXPECT_EQ(readFile(saved.file("mgmtree.tre")), readFile(kDefaultTree + "/mgmtree.tre"));
        EXPECT_EQ(readFile(saved.file("mgmtree.dfp")), readFile(kDefaultTree + "/mgmtree.dfp"));
    }
}

// The generator turns the name field into the test name, so a single session can be picked with a
// filter such as *NoAclRightsGet425.
INSTANTIATE_TEST_SUITE_P(DefaultTree, DmtoolReplaySession, ::testing::ValuesIn(kSessions),
                         [](const auto &info) { return std::string(info.param.name); });

// Whole outputs where they are stable: the script with its package 1, and
// the refusals.
TEST(DmtoolReplay, OutputsMatchTheExpectedFiles)
{
    // fromFirstMessage drops package 1 from the compared text. Just the script case keeps it, so a
    // change in package 1 touches one expected file and not all six.
    struct Golden {
        const char *name;
        std::vector<std::string> messages;
        bool fromFirstMessage;
    };
    const Golden cases[] = {
        {"script", {"script.xml", "script_next.xml", "script_end.xml"}, false},
        {"script_no_cred", {"script_no_cred.xml"}, true},
        {"script_wrong_cred", {"script_wrong_cred.xml"}, true},
        {"no_acl_rights", {"no_acl_rights.xml"}, true},
        {"stray_statuses", {"stray_statuses.xml"}, true},
        {"two_gets_md5", {"two_gets_md5.xml"}, true},
    };
    for (const Golden &g : cases) {
        // Failures inside expectOutput are reported from that function's lines; the trace adds
        // which case was running.
        SCOPED_TRACE(g.name);
        std::vector<std::string> options = {"--auth", "basic", "--server-pass", "secret"};
        // The Cred in this message is an MD5 digest that covers the server's nonce, so the options
        // must name the same nonce as the matching row of kSessions. Any other value would turn
        // the replies into 401.
        if (std::string(g.name) == "two_gets_md5")
            options = {"--auth", "md5", "--server-pass", "secret", "--server-nonce", "dmtool-server-nonce"};
        const RunResult r = replay(options, g.messages);
        // This is not an ASSERT, so after a failed run the output is still compared and the
        // difference shows what went wrong.
        EXPECT_EQ(r.status, 0) << r.err;
        expectOutput(g.name, stable(r.out, g.fromFirstMessage));
    }
}

// A RespURI may move the session to another https address, never to plain
// http: the reply's header keeps the account's address.
TEST(DmtoolReplay, ARespUriFromHttpsToHttpIsRefused)
{
    const RunResult refused = replay({"--auth", "basic", "--server-pass", "secret"}, {"respuri_http.xml"});
    ASSERT_EQ(refused.status, 0) << refused.err;
    // The address is the one of the account, port included. The refusal is silent for the server:
    // the header still gets 212 and the Get is answered, as the summary below shows.
    EXPECT_EQ(lastReplyTarget(refused.out), "https://dm.example.invalid:443/dm");
    EXPECT_EQ(summary(refused.out), "Status SyncHdr 0 212\nStatus Get 4 200 ./DevInfo/Man\nResults 4 ./DevInfo/Man\n"
                                    "Final\n|\n");

    const RunResult moved = replay({"--auth", "basic", "--server-pass", "secret"}, {"respuri_https.xml"});
    ASSERT_EQ(moved.status, 0) << moved.err;
    // Another host is accepted as long as the scheme stays https, and the new address appears in
    // the header of the reply to the same message that carried it.
    EXPECT_EQ(lastReplyTarget(moved.out), "https://dm2.example.invalid/dm");
}

// The same message in WBXML (libwbxml's xml2wbxml) is told by its bytes and
// answered as its XML form is.
TEST(DmtoolReplay, AWbxmlMessageIsAnsweredAsItsXml)
{
    if (::access("/usr/bin/xml2wbxml", X_OK) != 0)
        GTEST_SKIP() << "xml2wbxml (libwbxml2-utils) is not installed";
    dmetest::TempDir dir;
    const std::string wbxml = dir.file("two_gets.wbxml");
    const RunResult conv = runProgram({"/usr/bin/xml2wbxml", "-o", wbxml, message("two_gets.xml")});
    ASSERT_EQ(conv.status, 0) << conv.err;
    const RunResult fromXml = replay({"--auth", "basic", "--server-pass", "secret"}, {"two_gets.xml"});
    // The converted file lies outside the replay folder, so replay() cannot name it and the full
    // command line is given here.
    const RunResult fromWbxml =
        runDmtool({"replay", "--tree", kDefaultTree, "--auth", "basic", "--server-pass", "secret", wbxml});
    ASSERT_EQ(fromWbxml.status, 0) << fromWbxml.err;
    EXPECT_EQ(summary(fromWbxml.out), summary(fromXml.out));
    // Two empty summaries would also be equal, so one expected line is checked to prove that there
    // was an answer to compare.
    EXPECT_NE(summary(fromWbxml.out).find("Results 5 ./DevInfo/Mod"), std::string::npos) << fromWbxml.out;
}

// The replies are indented, but a value is shown exactly as it is sent:
// inner white space and markup in Data included.
TEST(DmtoolReplay, RepliesShowValuesAsSent)
{
    std::string text = readFile(message("two_gets.xml"));
    const size_t body = text.find("<Get>");
    // With npos the substr below would keep the whole message and append a second body to it.
    ASSERT_NE(body, std::string::npos);
    // The header, its credentials and what precedes the first Get are kept, and the rest is
    // rebuilt down to the closing tags. The new commands use CmdIDs 4 and 5, the numbers of the
    // two Gets that they replace.
    text = text.substr(0, body) +
           "<Add><CmdID>4</CmdID><Item><Target><LocURI>./DMAcc/Spaced</LocURI></Target><Data>two  spaces</Data></Item>"
           "<Item><Target><LocURI>./DMAcc/Marked</LocURI></Target><Data>a &lt;b&gt; c</Data></Item></Add>"
           "<Get><CmdID>5</CmdID><Item><Target><LocURI>./DMAcc/Spaced</LocURI></Target></Item>"
           "<Item><Target><LocURI>./DMAcc/Marked</LocURI></Target></Item></Get><Final/></SyncBody></SyncML>";
    dmetest::TempDir dir;
    dir.write("values.xml", text);
    const RunResult r = runDmtool(
        {"replay", "--tree", kDefaultTree, "--auth", "basic", "--server-pass", "secret", dir.file("values.xml")});
    ASSERT_EQ(r.status, 0) << r.err;
    // The pattern includes the line's indentation and both newlines, so it fails if the printer
    // breaks the line or trims or joins the white space inside the value.
    EXPECT_NE(r.out.find("\n        <Data>two  spaces</Data>\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n        <Data>a &lt;b&gt; c</Data>\n"), std::string::npos) << r.out;
    // The tree holds the decoded text, so the markup appears here as <b> while the reply shows it
    // escaped. Marked is listed before Spaced although it was added second, because the changes
    // are sorted by path.
    EXPECT_EQ(treeChanges(r.out), "+ ./DMAcc/Marked (chr) = \"a <b> c\"\n+ ./DMAcc/Spaced (chr) = \"two  spaces\"\n");
}

// A value of only white space, straight from the tree, keeps it in the
// indented reply.
TEST(DmtoolReplay, AValueOfOnlySpacesIsShownAsItIs)
{
    std::string xml = readFile(std::string(DME_SOURCE_DIR) + "/data/mgmtree.xml");
    // The text has to match the data file down to its indentation; the assertion below catches a
    // change of layout there, which would otherwise leave the value unreplaced.
    const std::string man = "<NodeName>Man</NodeName>\n      <Value>unknown</Value>";
    const size_t at = xml.find(man);
    ASSERT_NE(at, std::string::npos);
    xml.replace(at, man.size(), "<NodeName>Man</NodeName>\n      <Value>   </Value>");
    // The copy supplies the policy file. Its mgmtree.tre is then overwritten by the one that
    // dmtool builds from the edited XML.
    TreeCopy tree;
    tree.dir.write("spaces.xml", xml);
    const RunResult built =
        runDmtool({"tree", "from-xml", tree.dir.file("spaces.xml"), "-o", tree.dir.file("mgmtree.tre")});
    ASSERT_EQ(built.status, 0) << built.err;
    const RunResult r = replay({"--auth", "basic", "--server-pass", "secret"}, {"two_gets.xml"}, tree.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // The search starts at the first reply so that text printed earlier, in package 1, cannot
    // satisfy it.
    const std::string reply = r.out.substr(r.out.find("== reply"));
    EXPECT_NE(reply.find("\n        <Data>   </Data>\n"), std::string::npos) << reply;
}

// The session's server is the account the tree's MO mapping leads to; the
// messages of another server are then answered as coming from a stranger.
TEST(DmtoolReplay, TheDefaultServerIsTheMappedAccounts)
{
    std::string xml = readFile(std::string(DME_SOURCE_DIR) + "/data/mgmtree.xml");
    const size_t start = xml.find("  <!-- The DM account");
    const size_t end = xml.find("  <Node>\n    <NodeName>Morvane</NodeName>");
    // Both markers are pieces of the data file's text and layout. They must be found in this
    // order, or the length computed below would wrap around and cut out the wrong part.
    ASSERT_TRUE(start != std::string::npos && end != std::string::npos && start < end);
    // The account moves below ./Accounts, which the mapping names.
    std::string account = xml.substr(start, end - start);
    // The inner loop replaces until nothing is found, which ends because neither new text contains
    // the old one. Renaming both the server id and the address makes the moved account
    // distinguishable from the one in the default tree.
    for (const auto &[from, to] : {std::pair<std::string, std::string>{"<Value>master</Value>", "<Value>other</Value>"},
                                   {"https://dm.example.invalid/dm", "https://other.example.invalid/dm"}})
        for (size_t at; (at = account.find(from)) != std::string::npos;)
            account.replace(at, from.size(), to);
    // The cut-out account is put back as a child of a new interior node, in the place where it
    // stood, so ./DMAcc becomes ./Accounts/DMAcc.
    xml.replace(start, end - start,
                "  <Node>\n    <NodeName>Accounts</NodeName>\n    <RTProperties><Format><node/></Format></RTProperties>\n" +
                    account + "  </Node>\n");
    const std::string mouri = "<NodeName>MOURI</NodeName>\n              <Value>.</Value>";
    const size_t at = xml.find(mouri);
    ASSERT_NE(at, std::string::npos);
    // The mapping pointed at the root "."; it has to follow the account to its new parent, or the
    // tool would look for it in the old place.
    xml.replace(at, mouri.size(), "<NodeName>MOURI</NodeName>\n              <Value>./Accounts</Value>");
    TreeCopy tree;
    tree.dir.write("nested.xml", xml);
    const RunResult built =
        runDmtool({"tree", "from-xml", tree.dir.file("nested.xml"), "-o", tree.dir.file("mgmtree.tre")});
    ASSERT_EQ(built.status, 0) << built.err;
    const RunResult r = replay({"--auth", "basic", "--server-pass", "secret"}, {"two_gets.xml"}, tree.path());
    // No --server option is given, so the name other can come from the mapped account alone. The
    // address is printed with port 443, which the replaced text does not contain.
    EXPECT_EQ(r.out.find("== session with server 'other' at https://other.example.invalid:443/dm (credentials of its DM account), "
                         "package 1"), 0u)
        << r.out.substr(0, 200);
    // "master:secret" is not the credential of "other".
    EXPECT_EQ(summary(r.out), "Status SyncHdr 0 401\nStatus Get 4 401\nStatus Get 5 401\nFinal\n|\n");
}

// A session that ends while messages are left fails and says so.
TEST(DmtoolReplay, MessagesLeftAfterTheSessionEndedAreAnError)
{
    // script_end.xml comes first and ends the session at once, so two_gets.xml is the one message
    // that is left over.
    const RunResult r = replay({"--auth", "basic", "--server-pass", "secret"}, {"script_end.xml", "two_gets.xml"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("result 4001 MRVN_SESSION_ABORT_SENT"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("1 message(s) not replayed"), std::string::npos) << r.err;
    // The section on tree changes is still printed after the failure, and it shows that the Gets
    // left over had no effect.
    EXPECT_EQ(treeChanges(r.out), "(none)\n");
}

} // namespace
