// TNDS in the command handlers: subtree listings checked by libwbxml's
// decoder, and documents that xml2wbxml encodes added through every Path
// form, with skips, replacements and a failure part of the way.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_base64.h"
#include "dme/engine/mrvn_cmd_handlers.h"
#include "service/service_fixture.h"

namespace {

using svctest::interior;
using svctest::leaf;

// Runs a shell command and appends its standard output to out, which is not cleared first. Error
// text arrives only if the command redirects it with 2>&1. Returns the exit code, or -1 when the
// shell cannot be started or the process ended by a signal.
int run(const std::string &command, std::string *out)
{
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return -1;
    char chunk[4096];
    size_t n;
    // Reads to the end before pclose, so that a tool with much output is neither blocked on a full
    // pipe nor cut off.
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0)
        out->append(chunk, n);
    int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string readFile(const std::string &path)
{
    // A file that cannot be opened gives an empty string, so a failed tool run shows up in the
    // checks on the content.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::string &path, const std::string &bytes)
{
    // The temporary stream is closed at the end of the statement, so the bytes are on file before
    // a tool is started on it.
    std::ofstream(path, std::ios::binary) << bytes;
}

// One TNDS node in XML; children nest inside.
std::string xmlNode(const std::string &name, const std::string &format, const std::string &value = "",
                    const std::string &path = "", const std::string &children = "", const std::string &acl = "")
{
    // Names and values go in without escaping, so they must not contain XML markup. An empty
    // argument leaves its element out altogether, which is how a node without Path is made.
    std::string out = "<Node><NodeName>" + name + "</NodeName>";
    if (!path.empty())
        out += "<Path>" + path + "</Path>";
    out += "<RTProperties>";
    if (!acl.empty())
        out += "<ACL>" + acl + "</ACL>";
    out += "<Format><" + format + "/></Format></RTProperties>";
    if (!value.empty())
        out += "<Value>" + value + "</Value>";
    // Children come after the node's own value and before its end tag; this nesting alone gives
    // them their parent.
    return out + children + "</Node>";
}

class TndsHandlersTest : public svctest::ServiceTest {
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        // No Exec is granted, and nodes below without an ACL take their rights from here.
        add("./T", interior("Get=*&Add=*&Replace=*&Delete=*"));
    }

    // The document of `nodes`, encoded by xml2wbxml.
    std::string encode(const std::string &nodes)
    {
        const std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE MgmtTree PUBLIC \"-//OMA//DTD-DM-DDF 1.2//EN\" "
                                "\"http://www.openmobilealliance.org/tech/DTD/DM_DDF-V1_2.dtd\">\n"
                                "<MgmtTree><VerDTD>1.2</VerDTD>" +
                                nodes + "</MgmtTree>\n";
        // The file names are fixed, so a second encode in a test overwrites the first; each
        // document is therefore returned as a copy.
        writeFile(dir.file("doc.xml"), xml);
        std::string log;
        // EXPECT is used because an ASSERT would need a function that returns void. The tool's
        // output is kept to explain a failure.
        EXPECT_EQ(run("xml2wbxml -o '" + dir.file("doc.wbxml") + "' '" + dir.file("doc.xml") + "' 2>&1", &log), 0)
            << log;
        return readFile(dir.file("doc.wbxml"));
    }

    // Adds a TNDS document as the given server, or as the engine itself when server is null. The
    // bytes are borrowed for the call.
    int32_t addTnds(const char *server, const char *target, const std::string &bytes,
                    uint32_t format = MRVN_FORMAT_BIN)
    {
        mrvn_CHInput in{};
        in.targetUri = target;
        in.format = format;
        in.type = "application/vnd.syncml.dmtnds+wbxml";
        in.data = reinterpret_cast<const uint8_t *>(bytes.data());
        in.length = bytes.size();
        int32_t status = 0;
        int32_t rc = mrvn_CHAddCommand(ctx, server, &in, &status);
        // MRVN_OK and status 200 must come together, so the tests can look at the status alone.
        EXPECT_EQ(rc == MRVN_OK, status == 200);
        return status;
    }

    // A TNDS listing decoded by wbxml2xml.
    std::string listAsXml(const char *request, int32_t *status)
    {
        // Asks for a TNDS listing and returns it as XML, or an empty string when the status is not
        // 200. The status goes to the caller, which must check it before reading the text.
        mrvn_ListNode results;
        mrvn_ListHeadInit(&results);
        mrvn_CHGetCommand(ctx, "srv", request, &results, status, 1, 3);
        std::string xml;
        if (*status == 200) {
            // One item holds the whole subtree as a document, whereas Struct and StructData give
            // one item per node.
            EXPECT_EQ(mrvn_ListLength(&results), 1);
            const mrvn_HItem *item = MRVN_LIST_ENTRY(results.next, mrvn_HItem, link);
            EXPECT_STREQ(item->type, "application/vnd.syncml.dmtnds+wbxml");
            EXPECT_EQ(item->format, static_cast<uint32_t>(MRVN_FORMAT_BIN));
            // The document is binary and may contain zero bytes, so it is copied by length.
            writeFile(dir.file("list.wbxml"), std::string(reinterpret_cast<const char *>(item->data), item->length));
            std::string log;
            EXPECT_EQ(run("wbxml2xml -m 0 -o '" + dir.file("list.xml") + "' '" + dir.file("list.wbxml") + "' 2>&1",
                          &log),
                      0)
                << log;
            xml = readFile(dir.file("list.xml"));
        } else {
            EXPECT_TRUE(mrvn_ListEmpty(&results));
        }
        // Reached on both branches. The item's bytes are already on file and the XML is a separate
        // string, so nothing still points into the list.
        mrvn_CHDestroyHItemList(&results);
        return xml;
    }
};

// Collects the first capture group of each match in text order, so the pattern must contain a
// group.
std::vector<std::string> all(const std::string &text, const std::string &pattern)
{
    std::vector<std::string> out;
    std::regex re(pattern);
    // The iterator refers to both text and re, which must outlive the loop; a temporary regex
    // would not do.
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
        out.push_back((*it)[1]);
    return out;
}

TEST_F(TndsHandlersTest, ListingDecodesToTheNodesOfTheSubtree)
{
    add("./T/L", interior());
    addLeaf("./T/L/b", "bee");
    add("./T/L/S", interior());
    addLeaf("./T/L/S/d", "dee");
    // Unlike the secret leaf, which is listed without its value, this closed leaf is left out
    // completely.
    add("./T/L/no", leaf(MRVN_FORMAT_CHR, "x", "Get=other"));
    addLeaf("./T/L/AAuthSecret", "s3cret");

    int32_t status = 0;
    const std::string xml = listAsXml("./T/L?list=TNDS", &status);
    ASSERT_EQ(status, 200);
    EXPECT_EQ(all(xml, "<NodeName>([^<]*)</NodeName>"),
              (std::vector<std::string>{"L", "b", "S", "d", "AAuthSecret"}))
        << xml;
    // Only the top node carries a Path, and it is the parent's URI: ./T together with the name L
    // gives ./T/L. The other nodes are placed by nesting.
    EXPECT_EQ(all(xml, "<Path>([^<]*)</Path>"), (std::vector<std::string>{"./T"}));
    EXPECT_EQ(all(xml, "<Value>([^<]*)</Value>"), (std::vector<std::string>{"bee", "dee"})) << "no secret value";
    EXPECT_EQ(xml.find("s3cret"), std::string::npos);
    EXPECT_EQ(all(xml, "<VerDTD>([^<]*)</VerDTD>"), (std::vector<std::string>{"1.2"}));
    // Nesting: d sits inside S, which sits inside L.
    EXPECT_NE(xml.find("<NodeName>S</NodeName>"), std::string::npos);
    std::string compact = std::regex_replace(xml, std::regex("\\s+"), "");
    EXPECT_NE(compact.find("<NodeName>d</NodeName>"), std::string::npos);
    EXPECT_LT(compact.find("<NodeName>S</NodeName>"), compact.find("<NodeName>d</NodeName>"));
    // The two sizes belong to bee and dee. The secret has six characters and no Size of 6 appears,
    // so its length is held back along with its value.
    EXPECT_EQ(all(compact, "<Size>([^<]*)</Size>"), (std::vector<std::string>{"3", "3"})) << "interiors carry no Size";
}

TEST_F(TndsHandlersTest, PropertyListsSelectWhatIsWritten)
{
    // L has an ACL of its own, so a listing that includes ACL has one to show.
    add("./T/L", interior("Get=*"));
    addLeaf("./T/L/b", "bee");
    struct Case {
        const char *request;
        int32_t status;
        bool acl, format, value;
    };
    // A plus writes only the named properties, a minus writes all but those, and no list writes
    // all. For example, TNDS-ACL-Format leaves Value. Another sign, an unknown name or a mix of
    // plus and minus gives 406.
    const Case cases[] = {
        {"./T/L?list=TNDS+ACL+Format", 200, true, true, false},
        {"./T/L?list=TNDS-Value", 200, true, true, false},
        {"./T/L?list=TNDS+Value", 200, false, false, true},
        {"./T/L?list=TNDS-ACL-Format", 200, false, false, true},
        {"./T/L?list=TNDS", 200, true, true, true},
        {"./T/L?list=TNDS*ACL", 406, false, false, false},
        {"./T/L?list=TNDS+Bogus", 406, false, false, false},
        {"./T/L?list=TNDS+ACL-Format", 406, false, false, false},
    };
    for (const Case &c : cases) {
        int32_t status = 0;
        const std::string xml = listAsXml(c.request, &status);
        EXPECT_EQ(status, c.status) << c.request;
        if (status != 200)
            continue;
        EXPECT_EQ(xml.find("<ACL>") != std::string::npos, c.acl) << c.request;
        EXPECT_EQ(xml.find("<Format>") != std::string::npos, c.format) << c.request;
        EXPECT_EQ(xml.find("<Value>") != std::string::npos, c.value) << c.request;
    }
}

TEST_F(TndsHandlersTest, ListingNeedsAWbxmlSession)
{
    add("./T/L", interior("Get=*"));
    mrvn_ListNode results;
    mrvn_ListHeadInit(&results);
    int32_t status = 0;
    // The argument before the last is 0 here: without wbxml the binary listing is refused with
    // 500, though the request itself is valid.
    EXPECT_EQ(mrvn_CHGetCommand(ctx, "srv", "./T/L?list=TNDS+ACL+Format", &results, &status, 0, 3), MRVN_ERR_FAILED);
    EXPECT_EQ(status, 500);
    EXPECT_TRUE(mrvn_ListEmpty(&results));
    EXPECT_EQ(mrvn_CHGetCommand(ctx, "srv", "./T/L?list=TNDS", &results, &status, 1, 4), MRVN_ERR_FAILED)
        << "only DTD 1.1 and 1.2 have a TNDS version";
    EXPECT_EQ(status, 500);
    // The last argument 2 selects version 1.1, as 3 selects 1.2. The test must stop on failure,
    // because on an empty list results.next is the head and not an item.
    ASSERT_EQ(mrvn_CHGetCommand(ctx, "srv", "./T/L?list=TNDS", &results, &status, 1, 2), MRVN_OK);
    const mrvn_HItem *item = MRVN_LIST_ENTRY(results.next, mrvn_HItem, link);
    // The bytes belong to the item, so they are written out before the list is destroyed.
    writeFile(dir.file("v11.wbxml"), std::string(reinterpret_cast<const char *>(item->data), item->length));
    mrvn_CHDestroyHItemList(&results);
    std::string xml;
    ASSERT_EQ(run("wbxml2xml -m 0 -o '" + dir.file("v11.xml") + "' '" + dir.file("v11.wbxml") + "' 2>&1", &xml), 0)
        << xml;
    EXPECT_EQ(all(readFile(dir.file("v11.xml")), "<VerDTD>([^<]*)</VerDTD>"), (std::vector<std::string>{"1.1"}));
}

struct PathCase {
    const char *target;
    const char *path;
    const char *landsAt;  // null: refused
};
std::ostream &operator<<(std::ostream &out, const PathCase &c)
{
    return out << c.target << " path \"" << c.path << '"';
}
class TndsPathTest : public TndsHandlersTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(TndsPathTest, LandsAtTheRightUri)
{
    const PathCase &c = GetParam();
    // Gives the cases that land in or start from ./T/Sub an existing node.
    add("./T/Sub", interior());
    // The node N has a child v, so reading v at the end proves that the children moved along with
    // their parent.
    const std::string doc = encode(xmlNode("N", "node", "", c.path, xmlNode("v", "chr", "x")));
    const int32_t status = addTnds("srv", c.target, doc);
    if (c.landsAt == nullptr) {
        EXPECT_EQ(status, 500);
        return;
    }
    ASSERT_EQ(status, 200) << logText();
    EXPECT_EQ(value((std::string(c.landsAt) + "/v").c_str()), "x") << c.landsAt;
}

// The Path and the name make the node's URI, which must be the target or lie below it. With target
// ./T/N, Path ./T gives ./T/N, the target itself. With target ./T/Sub the same Path gives ./T/N,
// which lies outside, so it is refused.
const PathCase kPathCases[] = {
    {"./T", "", "./T/N"},            // no Path: below the target
    {"./T", "./T/Sub", "./T/Sub/N"}, // a Path below the target
    {"./T", "./T", "./T/N"},         // the target itself
    {"./T/N", "./T", "./T/N"},       // the target names the node
    {"./T", "Sub", "./T/Sub/N"},     // relative to the target
    {"./T", "./Other", nullptr},     // elsewhere in the tree
    {"./T/Sub", "./T", nullptr},     // above the target, another name
};
INSTANTIATE_TEST_SUITE_P(All, TndsPathTest, ::testing::ValuesIn(kPathCases));

TEST_F(TndsHandlersTest, AFailurePartOfTheWayReportsTheFailingNode)
{
    // A segment of 300 characters is too long for the tree and makes the third of four nodes fail.
    const std::string longName(300, 'z');
    const std::string doc = encode(xmlNode("a", "chr", "1") + xmlNode("b", "chr", "2") + xmlNode(longName, "chr", "3") +
                                   xmlNode("d", "chr", "4"));
    EXPECT_EQ(addTnds("srv", "./T", doc), 414);
    // The add is not undone as a whole: a caller that gets 414 may find part of the document in
    // the tree.
    EXPECT_EQ(value("./T/a"), "1") << "the nodes before stay";
    EXPECT_EQ(value("./T/b"), "2");
    EXPECT_FALSE(exists("./T/d")) << "the walk ends at the failure";
    EXPECT_NE(logText().find("./T/" + longName), std::string::npos) << "the log names the failing node";
}

TEST_F(TndsHandlersTest, RefusedNodesAreSkippedWithTheirSubtree)
{
    // This ACL grants Get alone, so "srv" may neither replace the node nor add below it.
    add("./T/Closed", interior("Get=*"));
    const std::string doc = encode(xmlNode("Closed", "node", "", "", xmlNode("in", "chr", "no")) +
                                   xmlNode("open", "chr", "yes"));
    // One node was added, so the answer is 200 although another was skipped; success does not mean
    // that the whole document was stored.
    EXPECT_EQ(addTnds("srv", "./T", doc), 200);
    EXPECT_FALSE(exists("./T/Closed/in"));
    EXPECT_EQ(value("./T/open"), "yes");

    const std::string onlyRefused = encode(xmlNode("Closed", "node", "", "", xmlNode("in2", "chr", "no")));
    EXPECT_EQ(addTnds("srv", "./T", onlyRefused), 425) << "nothing added: the refusal is the answer";
}

TEST_F(TndsHandlersTest, ExistingNodesAreReplacedAndB64IsDecoded)
{
    addLeaf("./T/e", "old");
    // This leaf exists before the document comes. A plain Add would answer 418, but a node in a
    // TNDS document replaces the value.
    const std::string doc = encode(xmlNode("e", "chr", "new") + xmlNode("f", "int", "7"));
    // The encoder writes into this string's own buffer, so it must have its full size beforehand.
    std::string b64(static_cast<size_t>(mrvn_GetB64EncodeLen(static_cast<int32_t>(doc.size()))), '\0');
    ASSERT_GT(mrvn_B64Encode(doc.data(), static_cast<int32_t>(doc.size()), &b64[0]), 0);
    EXPECT_EQ(addTnds("srv", "./T", b64, MRVN_FORMAT_B64), 200);
    EXPECT_EQ(value("./T/e"), "new");
    EXPECT_EQ(value("./T/f"), "7");

    // The document is valid, and the format alone leads to 415.
    EXPECT_EQ(addTnds("srv", "./T", doc, MRVN_FORMAT_CHR), 415);
    // Here type and format fit, so the data is parsed and fails with 500.
    EXPECT_EQ(addTnds("srv", "./T", "not a document"), 500);
}

TEST_F(TndsHandlersTest, EngineAddWritesThePreferredServer)
{
    // The path is built from the top down, with each parent added before its child.
    add("./Morvane", interior());
    add("./Morvane/Custom", interior());
    add("./Morvane/Custom/Configuration", interior());
    add("./Morvane/Custom/Configuration/MVAGT", interior());
    add("./Morvane/Custom/Configuration/MVAGT/DMSettings", interior());
    addLeaf("./Morvane/Custom/Configuration/MVAGT/DMSettings/PreferredServer", "before");
    const std::string doc = encode(xmlNode("Acc", "node", "", "", xmlNode("ServerID", "chr", "newsrv")));
    // With no server given the add is the engine's own, and the target "." puts a node without
    // Path directly below the root, at ./Acc.
    EXPECT_EQ(addTnds(nullptr, ".", doc), 200);
    EXPECT_EQ(value("./Acc/ServerID"), "newsrv");
    // The ServerID from the added account has replaced "before" in a leaf that the document never
    // mentions, so such an add also writes outside its own subtree.
    EXPECT_EQ(value("./Morvane/Custom/Configuration/MVAGT/DMSettings/PreferredServer"), "newsrv");
}

} // namespace
