// dmtool tree, run as a program: round trips through XML byte for byte,
// from-xml writes what the engine writes, and damaged input gives one error
// line and a non-zero exit, never a crash.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "dme/mrvn_nodeinfo.h"
#include "dme/engine/mrvn_ddf.h"
#include "dme/engine/mrvn_mt_node.h"
#include "dme/engine/mrvn_mt_tree.h"
#include "dme/engine/mrvn_sml_cmd.h"
#include "dme/engine/mrvn_tnds.h"
#include "dmtool_runner.h"
#include "support/temp_dir.h"

namespace {

using dmetest::readFile;
using dmetest::RunResult;
using dmetest::runDmtool;
using dmetest::runProgram;

// Binary mode keeps bytes such as CR, LF and NUL as they are, and the stream closes on return, so
// a program started next reads the full content.
void writeAll(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// One error line on stderr, a non-zero exit and no crash.
void expectCleanFailure(const RunResult &r, const std::string &what)
{
    // The caller's text is added to each message because many cases share this helper. A status of
    // 0 fails here as well as -1, so a command that wrongly succeeds is caught too.
    EXPECT_GT(r.status, 0) << what << " (status -1 is a crash)";
    ASSERT_FALSE(r.err.empty()) << what;
    // The first newline has to be the last character, which means exactly one terminated line.
    // Text without a newline fails too, since find then gives npos.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << what << ": " << r.err;
    // rfind from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(r.err.rfind("dmtool: ", 0), 0u) << what << ": " << r.err;
}

// ---- Engine-built trees ------------------------------------------------------

mrvn_NodeInfo *info(const std::string &value, bool sized, uint32_t format, const char *acl = nullptr,
                    const char *type = nullptr)
{
    // calloc leaves the mask at 0 and the pointers null, so a field counts as present only once
    // its bit is set below.
    auto *i = static_cast<mrvn_NodeInfo *>(calloc(1, sizeof(mrvn_NodeInfo)));
    // An empty value sets neither the pointer nor the mask bits: the node has no value at all,
    // rather than a value of length zero.
    if (!value.empty()) {
        // One byte more than the value, for a terminator that size does not count.
        i->value = static_cast<uint8_t *>(malloc(value.size() + 1));
        memcpy(i->value, value.data(), value.size());
        i->value[value.size()] = 0;
        // An unsized value keeps size 0 although its SIZE bit is set, so the terminator is the
        // only mark of where it ends. A value with a NUL inside must therefore be passed as sized.
        i->size = sized ? value.size() : 0;
        i->mask |= MRVN_NODE_VALUE | MRVN_NODE_SIZE;
    }
    if (format != 0) {
        i->format = format;
        i->mask |= MRVN_NODE_FORMAT;
    }
    if (acl != nullptr) {
        i->acl = strdup(acl);
        i->mask |= MRVN_NODE_ACL;
    }
    if (type != nullptr) {
        i->type = strdup(type);
        i->mask |= MRVN_NODE_TYPE;
    }
    return i;
}

// Takes over the tree: it is destroyed before returning, so callers must not touch it or its nodes
// afterwards. withDF picks the serializer that is given the chance to write the policies as well.
std::string bytesOf(dt_MT_TREE *tree, bool withDF)
{
    uint8_t *buffer = nullptr;
    uint32_t length = 0;
    int32_t rc = withDF ? dt_TNDS_SerializeWithDF(tree, &buffer, &length) : dt_TNDS_Serialize(tree, &buffer, &length);
    EXPECT_EQ(rc, 0);
    // Copied with its explicit length, because the encoded form is binary and may hold zero bytes.
    std::string bytes(reinterpret_cast<char *>(buffer), length);
    free(buffer);
    dt_MT_TREE_Destroy(tree);
    return bytes;
}

std::string rootOnly()
{
    return bytesOf(dt_MT_TREE_Init("1.2"), false);
}

// Each node carries one feature that could get lost between the binary form and XML. Parents are
// added before their children, since an add whose parent is missing fails. The show test relies on
// these exact values, so a change here has to be matched there.
std::string richTree()
{
    dt_MT_TREE *t = dt_MT_TREE_Init("1.2");
    dt_MT_TREE_AddNode(t, "./DevInfo", nullptr, info("", false, MRVN_FORMAT_NODE, "Get=*", "urn:oma:mo:oma-dm-devinfo:1.0"),
                       nullptr);
    dt_MT_TREE_AddNode(t, "./DevInfo/DevId", nullptr, info("IMEI:1234", false, MRVN_FORMAT_CHR, nullptr, "text/plain"),
                       nullptr);
    // Markup characters and quotes, which have to be escaped in XML and restored on the way back.
    dt_MT_TREE_AddNode(t, "./DevInfo/Man", nullptr, info("A & B <C> \"D\"", false, MRVN_FORMAT_CHR), nullptr);
    // The length 6 is needed because the literal starts with a NUL; without it the string would be
    // empty and the node would get no value.
    dt_MT_TREE_AddNode(t, "./DevInfo/Bin", nullptr, info(std::string("\x00\x01\xff<&>", 6), true, MRVN_FORMAT_BIN),
                       nullptr);
    dt_MT_TREE_AddNode(t, "./DevInfo/Text", nullptr, info("sized text", true, MRVN_FORMAT_CHR), nullptr);
    // An XML parser turns a raw CR LF into a single LF, so this value survives only if the CR is
    // written in some protected form.
    dt_MT_TREE_AddNode(t, "./DevInfo/Lines", nullptr, info("one\r\ntwo\tthree\n", false, MRVN_FORMAT_CHR), nullptr);
    // XML 1.0 does not allow the character 0x07 even as a character reference, so plain text
    // cannot carry it.
    dt_MT_TREE_AddNode(t, "./DevInfo/Ctl", nullptr, info("bell\x07", false, MRVN_FORMAT_CHR), nullptr);
    dt_MT_TREE_AddNode(t, "./DevInfo/Utf8", nullptr, info("caf\xc3\xa9 \xe2\x82\xac", false, MRVN_FORMAT_CHR), nullptr);
    // 0xE9 opens a three-byte UTF-8 sequence and nothing follows it, so unlike the node before,
    // this value is not valid UTF-8.
    dt_MT_TREE_AddNode(t, "./DevInfo/Latin1", nullptr, info("caf\xe9", false, MRVN_FORMAT_CHR), nullptr);
    // info() has no parameters for these fields, so they are set by hand, each together with its
    // mask bit. The version number 65535 is the largest that fits in 16 bits.
    mrvn_NodeInfo *stamped = info("5", false, MRVN_FORMAT_INT);
    stamped->tstamp = 1700000000;
    stamped->verNo = 65535;
    stamped->title = strdup("T");
    stamped->mask |= MRVN_NODE_TSTAMP | MRVN_NODE_VERNO | MRVN_NODE_TITLE;
    dt_MT_TREE_AddNode(t, "./DevInfo/Stamped", nullptr, stamped, nullptr);
    // A node with neither info nor policy.
    dt_MT_TREE_AddNode(t, "./Bare", nullptr, nullptr, nullptr);
    // Mounted at ./Vendor/Ext: it hangs directly under the root and no Vendor or Ext node exists.
    // The leaf below is still added by its full URI.
    dt_MT_TREE_AddNode(t, "./Vendor/Ext/Plugin", "./Vendor/Ext", info("", false, MRVN_FORMAT_NODE), nullptr);
    // Format 0 leaves the FORMAT bit clear, so this leaf has a value but no stated format.
    dt_MT_TREE_AddNode(t, "./Vendor/Ext/Plugin/Leaf", nullptr, info("x", false, 0), nullptr);
    return bytesOf(t, false);
}

std::string noVersion()
{
    dt_MT_TREE *t = dt_MT_TREE_Init(nullptr);
    dt_MT_TREE_AddNode(t, "./A", nullptr, info("v", false, MRVN_FORMAT_CHR), nullptr);
    return bytesOf(t, false);
}

std::string policyFile()
{
    dt_MT_TREE *t = dt_MT_TREE_Init("1.2");
    auto *p = static_cast<mrvn_DFPolicy *>(calloc(1, sizeof(mrvn_DFPolicy)));
    p->accessTypes = MRVN_CMD_GET | MRVN_CMD_ADD;
    p->format = MRVN_FORMAT_NODE;
    p->occurrence = MRVN_DF_OCC_ZERO_OR_N;
    p->n = 3;
    p->scope = MRVN_DF_SCOPE_DYNAMIC;
    p->title = strdup("Accounts");
    p->dfType = strdup("urn:x");
    p->caseSense = MRVN_DF_CASE_CIS;
    dt_MT_TREE_AddNode(t, "./Acc", nullptr, nullptr, p);
    dt_NODE *acc = nullptr;
    dt_MT_TREE_FindNode(t, "./Acc", &acc);
    // A URI with an empty segment is invalid, so the unnamed child cannot be added by path and is
    // attached straight to its parent node.
    dt_NODE *any = dt_NODE_AddNode(acc, "", nullptr);
    // dt_NODE_AddNode takes no policy, so it is stored on the node directly. calloc leaves the
    // fields not set here at zero, in contrast to the fuller policy above.
    any->policy = static_cast<mrvn_DFPolicy *>(calloc(1, sizeof(mrvn_DFPolicy)));
    any->policy->defaultValue = strdup("dflt");
    any->policy->description = strdup("a placeholder");
    dt_NODE_AddNode(any, "Leaf", info("", false, MRVN_FORMAT_CHR, "Get=*"));
    return bytesOf(t, true);
}

// The builder is held as a function pointer, so the tree is built inside the running test and not
// while the suite is being registered.
struct RoundTripCase {
    const char *name;
    std::string (*build)();
};

class DmtoolTreeRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(DmtoolTreeRoundTrip, ToXmlThenFromXmlGivesTheSameBytes)
{
    dmetest::TempDir dir;
    const std::string original = GetParam().build();
    writeAll(dir.file("in.tre"), original);
    RunResult toXml = runDmtool({"tree", "to-xml", dir.file("in.tre"), "-o", dir.file("tree.xml")});
    ASSERT_EQ(toXml.status, 0) << toXml.err;
    EXPECT_TRUE(toXml.err.empty()) << toXml.err;
    RunResult fromXml = runDmtool({"tree", "from-xml", dir.file("tree.xml"), "-o", dir.file("out.tre")});
    ASSERT_EQ(fromXml.status, 0) << fromXml.err << "\n" << readFile(dir.file("tree.xml"));
    // The XML is printed on a mismatch because it shows which of the two directions lost
    // something.
    EXPECT_EQ(readFile(dir.file("out.tre")), original) << readFile(dir.file("tree.xml"));
    // to-xml on stdout prints the same document.
    RunResult toStdout = runDmtool({"tree", "to-xml", dir.file("in.tre")});
    EXPECT_EQ(toStdout.out, readFile(dir.file("tree.xml")));
}

INSTANTIATE_TEST_SUITE_P(Trees, DmtoolTreeRoundTrip,
                         ::testing::Values(RoundTripCase{"RootOnly", rootOnly}, RoundTripCase{"Rich", richTree},
                                           RoundTripCase{"NoVersion", noVersion},
                                           RoundTripCase{"PolicyFile", policyFile}),
                         [](const ::testing::TestParamInfo<RoundTripCase> &info) {
                             // The name becomes part of the test name, so it may hold only
                             // letters, digits and underscores.
                             return std::string(info.param.name);
                         });

// from-xml of a TNDS XML file writes exactly what the engine writes for the
// tree that the same document, encoded by libwbxml, loads into.
TEST(DmtoolTree, FromXmlWritesTheEngineBytes)
{
    dmetest::TempDir dir;
    const std::string fixture = std::string(DME_SOURCE_DIR) + "/tests/tree/data/devtree.xml";
    RunResult fromXml = runDmtool({"tree", "from-xml", fixture, "-o", dir.file("tool.tre")});
    ASSERT_EQ(fromXml.status, 0) << fromXml.err;
    // The reference bytes come from an independent encoder, so the test needs xml2wbxml at this
    // path.
    RunResult encode = runProgram({"/usr/bin/xml2wbxml", "-o", dir.file("lib.wbxml"), fixture});
    ASSERT_EQ(encode.status, 0) << encode.err;
    std::string encoded = readFile(dir.file("lib.wbxml"));
    dt_MT_TREE *tree = nullptr;
    ASSERT_EQ(dt_TNDS_DeSerialize(reinterpret_cast<const uint8_t *>(encoded.data()),
                                  static_cast<uint32_t>(encoded.size()), &tree),
              0);
    EXPECT_EQ(readFile(dir.file("tool.tre")), bytesOf(tree, false));
}

TEST(DmtoolTree, ShowPrintsOneIndentedLinePerNode)
{
    dmetest::TempDir dir;
    writeAll(dir.file("t.tre"), richTree());
    RunResult r = runDmtool({"tree", "show", dir.file("t.tre")});
    ASSERT_EQ(r.status, 0) << r.err;
    // Lines are looked for as substrings, so their order is not checked. The newline at the end
    // pins the full line, and indentation grows by two spaces per level. Lines shows that text
    // with control characters is printed as hex: 3+2+3+1+5+1 gives its 15 bytes, although its
    // stored size is 0.
    for (const char *line : {"version 1.2\n", ".  node  acl=Add=*&Get=*&Replace=*\n",
                             "  DevInfo  node  type=urn:oma:mo:oma-dm-devinfo:1.0  acl=Get=*\n",
                             "    DevId  chr  type=text/plain = \"IMEI:1234\"\n",
                             "    Bin  bin = (6 bytes) 00 01 ff 3c 26 3e\n",
                             "    Lines  chr = (15 bytes) 6f 6e 65 0d 0a 74 77 6f 09 74 68 72 65 65 0a\n",
                             "    Utf8  chr = \"caf\xc3\xa9 \xe2\x82\xac\"\n",
                             "  Bare  chr\n", "  Plugin @./Vendor/Ext  node\n", "    Leaf  chr = \"x\"\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    // Long binary values show a preview of 16 bytes.
    dt_MT_TREE *t = dt_MT_TREE_Init("1.2");
    dt_MT_TREE_AddNode(t, "./Big", nullptr, info(std::string(40, '\x01'), true, MRVN_FORMAT_BIN), nullptr);
    writeAll(dir.file("big.tre"), bytesOf(t, false));
    RunResult big = runDmtool({"tree", "show", dir.file("big.tre")});
    EXPECT_NE(big.out.find("  Big  bin = (40 bytes) 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 ...\n"),
              std::string::npos)
        << big.out;
}

TEST(DmtoolTree, EveryCommandAnswersHelp)
{
    // The first element spells out its type because the loop cannot deduce one from nested braces
    // alone.
    for (std::vector<std::string> args :
         {std::vector<std::string>{"tree", "--help"}, {"tree", "show", "--help"}, {"tree", "to-xml", "-h"},
          {"tree", "from-xml", "--help"}}) {
        RunResult r = runDmtool(args);
        EXPECT_EQ(r.status, 0) << args[1];
        EXPECT_NE(r.out.find("usage: dmtool tree"), std::string::npos) << r.out;
        EXPECT_TRUE(r.err.empty());
    }
}

// One command line and the input it must reject. The content matters only when an argument starts
// with "@"; the other cases leave it empty.
struct ErrorCase {
    const char *name;
    std::vector<std::string> args; // "@" + name: a file of the case's content in the temp dir
    std::string content;
};

class DmtoolTreeErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(DmtoolTreeErrors, OneLineOnStderrAndNonZeroExit)
{
    const ErrorCase &c = GetParam();
    dmetest::TempDir dir;
    std::vector<std::string> args;
    // Turns the placeholders into real paths: "@bad.xml" writes the content to bad.xml in the temp
    // dir and passes that path, "OUT" becomes out.tre there, and other arguments go through as
    // they are.
    for (const std::string &a : c.args) {
        if (!a.empty() && a[0] == '@') {
            writeAll(dir.file(a.substr(1)), c.content);
            args.push_back(dir.file(a.substr(1)));
        } else if (a == "OUT") {
            args.push_back(dir.file("out.tre"));
        } else {
            args.push_back(a);
        }
    }
    RunResult r = runDmtool(args);
    expectCleanFailure(r, c.name);
    EXPECT_TRUE(r.out.empty()) << r.out;
    // Cases without OUT do not name this path, so here readFile has to give an empty string for a
    // file that does not exist.
    EXPECT_TRUE(readFile(dir.file("out.tre")).empty());  // nothing written on failure
}

// Leaves MgmtTree open. A case appends its nodes and the closing tag, so the fault under test lies
// in what it adds.
const char kXmlHead[] = "<?xml version=\"1.0\"?><MgmtTree><VerDTD>1.2</VerDTD>";

INSTANTIATE_TEST_SUITE_P(
    Cases, DmtoolTreeErrors,
    ::testing::Values(
        ErrorCase{"MissingFile", {"tree", "show", "/nonexistent/file.tre"}, ""},
        ErrorCase{"EmptyFile", {"tree", "show", "@empty.tre"}, ""},
        ErrorCase{"NotWbxml", {"tree", "show", "@text.tre"}, "this is not a tree file"},
        ErrorCase{"TruncatedToXml", {"tree", "to-xml", "@cut.tre"}, rootOnly().substr(0, 50)},
        ErrorCase{"UnknownCommand", {"tree", "frobnicate"}, ""},
        ErrorCase{"BadXml", {"tree", "from-xml", "@bad.xml", "-o", "OUT"}, "<MgmtTree><Node>"},
        ErrorCase{"UnknownElement", {"tree", "from-xml", "@u.xml", "-o", "OUT"},
                  std::string(kXmlHead) + "<Node><NodeName>a</NodeName><Colour/></Node></MgmtTree>"},
        ErrorCase{"NodeWithoutName", {"tree", "from-xml", "@n.xml", "-o", "OUT"},
                  std::string(kXmlHead) + "<Node><Value>1</Value></Node></MgmtTree>"},
        ErrorCase{"DuplicateSiblings", {"tree", "from-xml", "@d.xml", "-o", "OUT"},
                  std::string(kXmlHead) + "<Node><NodeName>a</NodeName></Node><Node><NodeName>a</NodeName></Node>"
                                          "</MgmtTree>"},
        ErrorCase{"NameWithSlash", {"tree", "from-xml", "@s.xml", "-o", "OUT"},
                  std::string(kXmlHead) + "<Node><NodeName>a/b</NodeName></Node></MgmtTree>"},
        ErrorCase{"NameTooLong", {"tree", "from-xml", "@l.xml", "-o", "OUT"},
                  std::string(kXmlHead) + "<Node><NodeName>" + std::string(257, 'n') + "</NodeName></Node></MgmtTree>"},
        ErrorCase{"SecondNodeName", {"tree", "from-xml", "@t.xml", "-o", "OUT"},
                  std::string(kXmlHead) + "<Node><NodeName>a</NodeName><NodeName>b</NodeName></Node></MgmtTree>"},
        ErrorCase{"InlineValueWithNul", {"tree", "from-xml", "@z.xml", "-o", "OUT"},
                  std::string(kXmlHead) + "<Node><NodeName>a</NodeName><Value wbxml=\"str-base64\">AAE=</Value></Node>"
                                          "</MgmtTree>"},
        ErrorCase{"UnknownEncoding", {"tree", "from-xml", "@e.xml", "-o", "OUT"},
                  std::string(kXmlHead) + "<Node><NodeName>a</NodeName><Value wbxml=\"hex\">00</Value></Node>"
                                          "</MgmtTree>"},
        ErrorCase{"FromXmlWithoutOutput", {"tree", "from-xml", "@x.xml"}, std::string(kXmlHead) + "</MgmtTree>"},
        ErrorCase{"NoMgmtTree", {"tree", "from-xml", "@m.xml", "-o", "OUT"}, "<Other/>"}),
    [](const ::testing::TestParamInfo<ErrorCase> &info) { return std::string(info.param.name); });

// Damaged files: every truncation and a set of byte flips of a real tree
// file make show and to-xml fail cleanly or succeed, never crash.
TEST(DmtoolTree, DamagedFilesNeverCrashIt)
{
    dmetest::TempDir dir;
    const std::string original = richTree();
    std::vector<std::string> damaged;
    // Cuts at 1, 6, 11 and so on. Length 0 is left out because the EmptyFile case covers it.
    for (size_t length = 1; length < original.size(); length += 5)
        damaged.push_back(original.substr(0, length));
    for (size_t at = 32; at < original.size(); at += 9) {
        std::string flipped = original;
        // 0xC3 inverts the two highest and two lowest bits, so the byte always changes: 0x41
        // becomes 0x82. One byte is damaged per copy, at offsets 32, 41, 50 and so on.
        flipped[at] = static_cast<char>(flipped[at] ^ 0xC3);
        damaged.push_back(flipped);
    }
    for (size_t i = 0; i < damaged.size(); ++i) {
        writeAll(dir.file("d.tre"), damaged[i]);
        for (const char *command : {"show", "to-xml"}) {
            RunResult r = runDmtool({"tree", command, dir.file("d.tre")});
            // Success is allowed, since a flip inside a value can leave a well-formed file. A
            // crash reports -1, which also lands in this branch and fails the check for a status
            // above 0.
            if (r.status != 0)
                expectCleanFailure(r, std::string(command) + " of damaged file " + std::to_string(i));
            else
                EXPECT_TRUE(r.err.empty()) << r.err;
        }
    }
}

} // namespace
