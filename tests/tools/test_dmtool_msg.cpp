// dmtool msg, run as a program over the SyncML fixtures; WBXML comes from
// the engine's writer and from libwbxml's xml2wbxml.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_list.h"
#include "dme/engine/mrvn_sml_cmd.h"
#include "dme/engine/mrvn_sml_reader.h"
#include "dme/engine/mrvn_sml_writer.h"
#include "dmtool_runner.h"
#include "support/temp_dir.h"

namespace {

using dmetest::readFile;
using dmetest::runDmtool;
using dmetest::runProgram;
using dmetest::RunResult;

// DME_SOURCE_DIR has to be a string defined by the build; it makes the path independent of the
// directory the test is started from.
std::string fixture(const std::string &name)
{
    return std::string(DME_SOURCE_DIR) + "/tests/syncml/data/" + name;
}

// These names drive the decode, libwbxml and encode tests. A file added here must be readable by
// the engine in XML and by xml2wbxml, since those tests run the whole table through both.
const char *const kFixtures[] = {"server_session_start.xml", "server_atomic_sequence.xml",
                                 "server_alerts_exec.xml", "server_large_object.xml"};

// The engine's reading of an XML message, written back in `encoding`.
std::string engineWrite(const std::string &xml, uint32_t encoding)
{
    // The list head lives on the stack, but the commands linked to it belong to this function.
    // They are released by mrvn_BldDestroyCmdList below, which is reached whether or not reading
    // or writing succeeded.
    mrvn_ListNode list;
    mrvn_ListHeadInit(&list);
    std::string out;
    if (mrvn_TranslatorSml2CmdList(MRVN_SML_ENCODING_XML, &list, reinterpret_cast<const uint8_t *>(xml.data()),
                                   xml.size()) == MRVN_OK) {
        // bytes starts as null so that the free below is harmless if the writer fails without
        // setting it. On success the buffer is copied into out first, because out has to outlive
        // it. A failure in either step leaves out empty, and the callers see that as a mismatch or
        // as an empty string.
        uint8_t *bytes = nullptr;
        uint64_t length = 0;
        if (mrvn_TranslatorCmdList2Sml(encoding, &list, &bytes, &length) == MRVN_OK)
            out.assign(reinterpret_cast<const char *>(bytes), length);
        std::free(bytes);
    }
    mrvn_BldDestroyCmdList(&list);
    return out;
}

bool oneLine(const std::string &text)
{
    // The first newline must also be the last character. "a\n" passes (1 == 1), "a\nb\n" fails (1
    // against 3), and a text with no newline fails because npos is not size - 1.
    return !text.empty() && text.find('\n') == text.size() - 1;
}

TEST(DmtoolMsg, DecodesEveryWbxmlFixtureToReadableXml)
{
    dmetest::TempDir dir;
    for (const char *name : kFixtures) {
        // The expected text is the engine's own rewriting of the fixture, not the fixture's bytes,
        // so differences of layout in the source file do not count.
        const std::string xml = engineWrite(readFile(fixture(name)), MRVN_SML_ENCODING_XML);
        // Without this check an unreadable fixture would leave both the expected text and the
        // WBXML input empty, and the later failures would point at the tool.
        ASSERT_FALSE(xml.empty()) << name;
        dir.write("engine.wbxml", engineWrite(readFile(fixture(name)), MRVN_SML_ENCODING_WBXML));
        RunResult r = runDmtool({"msg", "decode", dir.file("engine.wbxml")});
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
        EXPECT_EQ(r.err, "");
        // The tool ends the document with one newline that the engine's writer does not produce.
        EXPECT_EQ(r.out, xml + "\n") << name;

        // No encoding option is given in either run, so the tool has to tell XML from WBXML by
        // itself and print the same text for both.
        RunResult fromXml = runDmtool({"msg", "decode", fixture(name)});
        EXPECT_EQ(fromXml.status, 0) << fromXml.err;
        EXPECT_EQ(fromXml.out, xml + "\n") << name;
    }
}

TEST(DmtoolMsg, DecodesLibwbxmlOutput)
{
    if (::access("/usr/bin/xml2wbxml", X_OK) != 0)
        GTEST_SKIP() << "xml2wbxml (libwbxml2-utils) is not installed";
    dmetest::TempDir dir;
    for (const char *name : kFixtures) {
        // The output file is reused and overwritten for each fixture, so a failed conversion must
        // stop the test before an older file is decoded.
        RunResult made = runProgram({"/usr/bin/xml2wbxml", "-o", dir.file("lib.wbxml"), fixture(name)});
        ASSERT_EQ(made.status, 0) << made.err;
        RunResult r = runDmtool({"msg", "decode", dir.file("lib.wbxml")});
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
        EXPECT_EQ(r.out, engineWrite(readFile(fixture(name)), MRVN_SML_ENCODING_XML) + "\n") << name;
    }
}

TEST(DmtoolMsg, EncodesBothWays)
{
    dmetest::TempDir dir;
    for (const char *name : kFixtures) {
        RunResult w = runDmtool({"msg", "encode", "--wbxml", fixture(name), "-o", dir.file("out.wbxml")});
        ASSERT_EQ(w.status, 0) << w.err;
        // The -o file is compared byte for byte with the writer's result; unlike decode's printed
        // output, no newline is added.
        EXPECT_EQ(dir.read("out.wbxml"), engineWrite(readFile(fixture(name)), MRVN_SML_ENCODING_WBXML)) << name;

        // This run reads the file made by the run above, which is why that status is asserted and
        // not just expected.
        RunResult x = runDmtool({"msg", "encode", "--xml", dir.file("out.wbxml"), "-o", dir.file("out.xml")});
        ASSERT_EQ(x.status, 0) << x.err;
        EXPECT_EQ(dir.read("out.xml"), engineWrite(readFile(fixture(name)), MRVN_SML_ENCODING_XML)) << name;
    }
}

TEST(DmtoolMsg, RefusedMessagesGiveTheResultCode)
{
    dmetest::TempDir dir;
    const std::string good = readFile(fixture("server_alerts_exec.xml"));
    std::string version = good;
    // Old and new version strings are both six characters long, and just the first occurrence
    // changes. If the fixture lost this text, find would give npos and replace would throw.
    version.replace(version.find("DM/1.2"), 6, "DM/1.3");
    std::string noSession = good;
    // The reader takes a header without SessionID (as 0); the writer does not.
    const size_t session = noSession.find("<SessionID>");
    // The 12 is the length of the closing tag, so the erased range runs from the opening tag
    // through the end of the closing one.
    noSession.erase(session, noSession.find("</SessionID>") + 12 - session);
    // The forced.xml row feeds a good XML message with --wbxml: it must fail as a bad document,
    // which shows that the option overrides detection.
    struct {
        const char *name;
        std::string content;
        std::vector<std::string> args; // after "msg"; FILE is appended
        const char *expected;
    } const cases[] = {
        {"garbage.bin", "\x02\x99\x99 not a message", {"decode"}, "MRVN_SML_BAD_DOCUMENT (3000)"},
        {"garbage.xml", "<SyncML>", {"decode"}, "MRVN_SML_DTD_VALIDATION_ERR (3002)"},
        {"cut.xml", good.substr(0, good.size() / 2), {"decode"}, "MRVN_SML_DTD_VALIDATION_ERR (3002)"},
        {"forced.xml", good, {"decode", "--wbxml"}, "MRVN_SML_BAD_DOCUMENT (3000)"},
        {"version.xml", version, {"decode"}, "MRVN_SML_UNKNOWN_VERSION (3001)"},
        {"nosession.xml", noSession, {"decode"}, "cannot write"},
        {"empty.xml", "", {"decode"}, "is empty"},
    };
    for (const auto &c : cases) {
        dir.write(c.name, c.content);
        std::vector<std::string> args = {"msg"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(dir.file(c.name));
        RunResult r = runDmtool(args);
        EXPECT_EQ(r.status, 1) << c.name;
        // A refused message must leave standard output empty, so a caller that redirects it never
        // receives part of a document.
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_TRUE(oneLine(r.err)) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << c.name << ": " << r.err;
    }
    RunResult missing = runDmtool({"msg", "decode", dir.file("missing.xml")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("No such file"), std::string::npos) << missing.err;
}

TEST(DmtoolMsg, Usage)
{
    // The first element spells out its type because the element type of the braced list is deduced
    // from it; the nested braces after it have no type of their own.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"msg", "--help"}, {"msg", "decode", "--help"}, {"msg", "encode", "-h"}}) {
        RunResult r = runDmtool(args);
        EXPECT_EQ(r.status, 0) << args.back();
        // Searching backwards from position 0 can match at the start alone, so this is a test for
        // a prefix.
        EXPECT_EQ(r.out.rfind("usage: dmtool msg", 0), 0u) << r.out;
    }
    // A bare msg exits with 2 and prints the usage on standard error, while a wrong argument exits
    // with 1. The file names a and b are not created here, so the expected complaint has to come
    // from checking the arguments.
    const struct {
        std::vector<std::string> args;
        int status;
        const char *expected;
    } cases[] = {
        {{"msg"}, 2, "usage: dmtool msg"},
        {{"msg", "frob"}, 1, "unknown msg command"},
        {{"msg", "decode"}, 1, "no message file"},
        {{"msg", "decode", "--frob", "x"}, 1, "unknown option"},
        {{"msg", "decode", "a", "b"}, 1, "unexpected argument"},
        {{"msg", "decode", "--xml", "--wbxml", "a"}, 1, "only one of"},
        {{"msg", "encode", "a", "-o", "b"}, 1, "output encoding"},
        {{"msg", "encode", "--xml", "a"}, 1, "-o"},
        {{"msg", "encode", "--xml", "a", "-o"}, 1, "-o needs"},
    };
    for (const auto &c : cases) {
        RunResult r = runDmtool(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.back();
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << c.args.back() << ": " << r.err;
    }
}

} // namespace
