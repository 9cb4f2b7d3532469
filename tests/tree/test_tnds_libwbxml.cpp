// Independent checks of the TNDS codec with libwbxml's command-line tools:
// documents that xml2wbxml encodes from the XML fixtures in data/ load with
// the same nodes, and what the engine writes decodes with wbxml2xml into
// XML that holds the same nodes, values and properties.
#include <gtest/gtest.h>

#include <expat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "tree_test_support.h"
#include "dme/mrvn_nodeinfo.h"
#include "dme/engine/mrvn_ddf.h"
#include "dme/engine/mrvn_mt_node.h"
#include "dme/engine/mrvn_mt_tree.h"
#include "dme/engine/mrvn_tnds.h"

using namespace treetest;

namespace {

// One node as both sides can describe it.
struct Entry {
    // Both sides are reduced to text so they compare directly; an empty string means the property
    // is absent, and tstamp and verno hold the tree's numbers as decimal digits.
    std::string uri, path, format, acl, type, title, tstamp, verno, value;
    bool hasValue = false;

    // Compares all ten fields, so a difference in any one property fails the node; a new field
    // must be added here and to the printer below.
    bool operator==(const Entry &o) const
    {
        return uri == o.uri && path == o.path && format == o.format && acl == o.acl && type == o.type &&
               title == o.title && tstamp == o.tstamp && verno == o.verno && hasValue == o.hasValue &&
               value == o.value;
    }
};

// GoogleTest finds this operator when EXPECT_EQ fails and prints both entries with it instead of
// raw bytes.
std::ostream &operator<<(std::ostream &out, const Entry &e)
{
    return out << e.uri << " path=" << e.path << " format=" << e.format << " acl=" << e.acl << " type=" << e.type
               << " title=" << e.title << " tstamp=" << e.tstamp << " verno=" << e.verno
               << (e.hasValue ? " value=" + e.value : std::string());
}

// Appends the node before its children and takes siblings in list order. This matches the order in
// which XmlReader meets Node elements, so the tests can compare the two lists index by index.
void treeEntries(const dt_NODE *node, const std::string &uri, std::vector<Entry> &out)
{
    Entry e;
    e.uri = uri;
    if (node->path != nullptr)
        e.path = node->path;
    if (const mrvn_NodeInfo *info = node->info) {
        // A property counts only when its mask bit is set and, for the pointer and name cases,
        // when there is something to copy; otherwise the entry keeps its empty string.
        if ((info->mask & MRVN_NODE_FORMAT) != 0 && mrvn_NodeFormatName(info->format) != nullptr)
            e.format = mrvn_NodeFormatName(info->format);
        if ((info->mask & MRVN_NODE_ACL) != 0 && info->acl)
            e.acl = info->acl;
        if ((info->mask & MRVN_NODE_TYPE) != 0 && info->type)
            e.type = info->type;
        if ((info->mask & MRVN_NODE_TITLE) != 0 && info->title)
            e.title = info->title;
        if ((info->mask & MRVN_NODE_TSTAMP) != 0)
            e.tstamp = std::to_string(info->tstamp);
        if ((info->mask & MRVN_NODE_VERNO) != 0)
            e.verno = std::to_string(info->verNo);
        if ((info->mask & MRVN_NODE_VALUE) != 0 && info->value != nullptr) {
            // A size of 0 means the value is taken as NUL-terminated text, so strlen supplies the
            // length; a nonzero size also keeps embedded NUL bytes.
            size_t length = info->size != 0 ? info->size : strlen(reinterpret_cast<char *>(info->value));
            e.value.assign(reinterpret_cast<char *>(info->value), length);
            // An empty value is treated as no value, the same rule the XML reader uses, so the two
            // sides agree on an empty Value element.
            e.hasValue = !e.value.empty();
        }
    }
    out.push_back(e);
    for (const dt_NODE *child = node->firstChild; child != nullptr; child = child->nextSibling) {
        // A child's own path replaces the URI of its parent: path "./Vendor" with name "Ext" gives
        // "./Vendor/Ext", wherever the node hangs. fromXml applies the same rule.
        std::string base = child->path != nullptr ? std::string(child->path) : uri;
        treeEntries(child, base + "/" + child->name, out);
    }
}

std::vector<Entry> fromTree(const dt_MT_TREE *tree)
{
    std::vector<Entry> out;
    treeEntries(tree->root, ".", out);
    return out;
}

// Expat reading of a TNDS XML document into entries, in document order.
struct XmlReader {
    struct Frame {
        Entry entry;
        std::string name;
        // An index into nodes, or -1 at the top level; a pointer would dangle when the vector
        // grows.
        int parent;
    };
    std::vector<Frame> nodes;
    std::vector<int> open;             // indexes of the open Node elements
    std::vector<std::string> elements; // names of all open elements
    std::string text;
    // While set, elements are not stored in the entry, so a Format or Title describing the policy
    // cannot overwrite the node's own.
    bool inDF = false;

    static void start(void *self, const XML_Char *name, const XML_Char **)
    {
        auto *r = static_cast<XmlReader *>(self);
        std::string element = name;
        // Drops text seen since the previous tag, such as indentation, so it does not become part
        // of this element's content.
        r->text.clear();
        if (element == "Node") {
            // The parent is read from open before this node is pushed; the other way round, the
            // node would become its own parent.
            r->nodes.push_back({Entry{}, std::string(), r->open.empty() ? -1 : r->open.back()});
            r->open.push_back(static_cast<int>(r->nodes.size()) - 1);
        } else if (element == "DFProperties") {
            r->inDF = true;
        } else if (!r->inDF && !r->elements.empty() && r->elements.back() == "Format") {
            // In <Format><chr/></Format> the value is the element name. When chr starts, the last
            // entry of elements is still Format, because the push comes after this test.
            r->nodes[r->open.back()].entry.format = element;  // the empty format element
        }
        r->elements.push_back(element);
    }

    static void end(void *self, const XML_Char *name)
    {
        auto *r = static_cast<XmlReader *>(self);
        std::string element = name;
        r->elements.pop_back();
        if (element == "Node") {
            r->open.pop_back();
        } else if (element == "DFProperties") {
            r->inDF = false;
        } else if (!r->open.empty() && !r->inDF) {
            // Properties belong to the innermost open Node, since a nested Node is popped from
            // open as soon as it ends.
            Frame &f = r->nodes[r->open.back()];
            if (element == "NodeName")
                f.name = r->text;
            else if (element == "Path")
                f.entry.path = r->text;
            else if (element == "Value") {
                f.entry.value = r->text;
                f.entry.hasValue = !r->text.empty();
            } else if (element == "ACL")
                f.entry.acl = r->text;
            else if (element == "Title")
                f.entry.title = r->text;
            else if (element == "TStamp")
                f.entry.tstamp = r->text;
            else if (element == "VerNo")
                f.entry.verno = r->text;
            else if (element == "Type" || element == "MIME" || element == "DDFName") {
                // A type may be text directly in Type or inside a MIME or DDFName child. The child
                // ends first and its text is then cleared, so this test keeps an empty Type end
                // from erasing what the child stored.
                if (!r->text.empty())
                    f.entry.type = r->text;
            }
        }
        r->text.clear();
    }

    static void chars(void *self, const XML_Char *s, int length)
    {
        // Expat may deliver one run of text in several calls, for example around an entity or line
        // break, so the pieces are appended until a tag ends the run.
        static_cast<XmlReader *>(self)->text.append(s, static_cast<size_t>(length));
    }
};

std::vector<Entry> fromXml(const std::string &xml)
{
    XmlReader reader;
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, &reader);
    XML_SetElementHandler(parser, XmlReader::start, XmlReader::end);
    XML_SetCharacterDataHandler(parser, XmlReader::chars);
    // The final argument 1 marks the buffer as the whole document, so a truncated one is reported
    // as an error.
    bool ok = XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), 1) == XML_STATUS_OK;
    EXPECT_TRUE(ok) << XML_ErrorString(XML_GetErrorCode(parser));
    XML_ParserFree(parser);
    // Parents precede their children in nodes, so one forward pass finds the parent's URI already
    // filled in.
    std::vector<std::string> uris(reader.nodes.size());
    std::vector<Entry> out;
    for (size_t i = 0; i < reader.nodes.size(); ++i) {
        XmlReader::Frame &f = reader.nodes[i];
        if (!f.entry.path.empty())
            uris[i] = f.entry.path + "/" + f.name;
        else if (f.parent >= 0)
            uris[i] = uris[static_cast<size_t>(f.parent)] + "/" + f.name;
        else
            uris[i] = f.name == "." ? "." : "./" + f.name;
        f.entry.uri = uris[i];
        out.push_back(f.entry);
    }
    return out;
}

std::string readAll(const std::string &path)
{
    // Binary mode keeps WBXML bytes unchanged. A file that cannot be opened yields an empty
    // string, which callers see as missing output.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string fixturePath(const std::string &name)
{
    return std::string(DME_SOURCE_DIR) + "/tests/tree/data/" + name;
}

// The fixture encoded by xml2wbxml with the given options.
std::string encodeWithLibwbxml(const dmetest::TempDir &dir, const std::string &fixture, const std::string &options)
{
    std::string out = dir.file("encoded.wbxml");
    std::string log;
    int status = run("xml2wbxml " + options + " -o '" + out + "' '" + fixturePath(fixture) + "' 2>&1", &log);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a string.
    EXPECT_EQ(status, 0) << log;
    return readAll(out);
}

struct EncodeCase {
    const char *fixture;
    // Inserted unquoted into the command line, so one string can carry several switches.
    const char *options;
};

class LibwbxmlEncodedTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(LibwbxmlEncodedTest, LoadsWithTheNodesOfTheXml)
{
    const EncodeCase &c = GetParam();
    dmetest::TempDir dir;
    std::string bytes = encodeWithLibwbxml(dir, c.fixture, c.options);
    ASSERT_FALSE(bytes.empty());
    TreePtr tree;
    ASSERT_EQ(deserialize(bytes, tree.out()), 0);
    EXPECT_STREQ(tree.get()->version, "1.2");
    std::vector<Entry> expected = fromXml(readAll(fixturePath(c.fixture)));
    std::vector<Entry> actual = fromTree(tree.get());
    // Keeps the comparison from passing on next to nothing if the reader finds few or no nodes in
    // the fixture.
    EXPECT_GE(expected.size(), 3u);
    if (expected.empty() || expected.front().uri != ".") {
        // A document without a "." node: the tree keeps its default root.
        expected.insert(expected.begin(), fromTree(TreePtr(dt_MT_TREE_Init("1.2")).get()).front());
    }
    // Must stop the test on a mismatch, because the loop indexes both lists with one counter.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i)
        EXPECT_EQ(actual[i], expected[i]) << "node " << i;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, LibwbxmlEncodedTest,
                         ::testing::Values(EncodeCase{"devtree.xml", ""}, EncodeCase{"devtree.xml", "-n"},
                                           EncodeCase{"devtree.xml", "-v 1.1"}, EncodeCase{"devtree.xml", "-v 1.3 -n"},
                                           EncodeCase{"policy.xml", ""}, EncodeCase{"policy.xml", "-n -v 1.2"},
                                           EncodeCase{"shared.xml", ""}, EncodeCase{"shared.xml", "-v 1.2"}));

// The shared fixture really exercises string-table references.
TEST(LibwbxmlEncoded, SharedFixtureUsesTheStringTable)
{
    dmetest::TempDir dir;
    std::string bytes = encodeWithLibwbxml(dir, "shared.xml", "");
    // With the identifier in the string table, the header is version, a zero and a table index,
    // charset, then table length, which puts the length at offset 4. The cast avoids comparing a
    // possibly negative char.
    EXPECT_NE(static_cast<uint8_t>(bytes[4]), 27u);  // a larger string table than the identifier alone
    EXPECT_NE(bytes.find('\x83'), std::string::npos);
}

TEST(LibwbxmlEncoded, PolicyFileGivesThePolicies)
{
    dmetest::TempDir dir;
    TreePtr tree;
    ASSERT_EQ(deserialize(encodeWithLibwbxml(dir, "policy.xml", ""), tree.out()), 0);
    dt_NODE *acc = nullptr;
    ASSERT_EQ(dt_MT_TREE_FindNode(tree.get(), "./DMAcc", &acc), 0);
    ASSERT_NE(acc->policy, nullptr);
    EXPECT_EQ(acc->policy->accessTypes, MRVN_CMD_GET);
    EXPECT_EQ(acc->policy->occurrence, MRVN_DF_OCC_ONE);
    EXPECT_EQ(acc->policy->scope, MRVN_DF_SCOPE_PERMANENT);
    EXPECT_STREQ(acc->policy->dfType, "urn:oma:mo:oma-dm-dmacc:1.0");
    const dt_NODE *account = acc->firstChild;
    ASSERT_NE(account, nullptr);
    EXPECT_STREQ(account->name, "");
    // Equality with the full combination also fails on an extra access type, not just on a missing
    // one.
    EXPECT_EQ(account->policy->accessTypes, MRVN_CMD_ADD | MRVN_CMD_DELETE | MRVN_CMD_GET | MRVN_CMD_REPLACE);
    EXPECT_EQ(account->policy->occurrence, MRVN_DF_OCC_ZERO_OR_N);
    EXPECT_EQ(account->policy->n, 2);
    EXPECT_STREQ(account->policy->title, "An account");
    const dt_NODE *appId = account->firstChild;
    ASSERT_NE(appId, nullptr);
    EXPECT_STREQ(appId->policy->defaultValue, "w7");
    EXPECT_STREQ(appId->policy->description, "Application identifier");
    EXPECT_EQ(appId->policy->format, static_cast<uint32_t>(MRVN_FORMAT_CHR));
    EXPECT_EQ(appId->policy->caseSense, MRVN_DF_CASE_CS);
    EXPECT_STREQ(appId->policy->dfType, "text/plain");
    // The ACL is a property of the node itself, so it is read from info, while the checks above
    // read the policy.
    EXPECT_STREQ(appId->info->acl, "Get=*");
}

// What the engine writes, decoded by wbxml2xml.
std::string decodeWithLibwbxml(const dmetest::TempDir &dir, const std::string &bytes)
{
    {
        // The inner block closes the stream, which flushes it, before wbxml2xml opens the file.
        std::ofstream out(dir.file("engine.wbxml"), std::ios::binary);
        out << bytes;
    }
    std::string log;
    // Mode 0 gives compact XML without indentation; the policy test relies on this when it
    // searches for adjacent tags such as <Add/><Delete/>.
    int status = run("wbxml2xml -m 0 -o '" + dir.file("engine.xml") + "' '" + dir.file("engine.wbxml") + "' 2>&1",
                     &log);
    EXPECT_EQ(status, 0) << log;
    return readAll(dir.file("engine.xml"));
}

TEST(LibwbxmlDecoded, EngineTreeFileHoldsTheSameNodes)
{
    dmetest::TempDir dir;
    TreePtr tree;
    ASSERT_EQ(deserialize(encodeWithLibwbxml(dir, "devtree.xml", ""), tree.out()), 0);
    // Add an OPAQUE value and a node created in memory, beside the loaded ones.
    ASSERT_EQ(dt_MT_TREE_AddNode(tree.get(), "./DevInfo/Blob", nullptr, makeInfo("<bytes & more>", 14, MRVN_FORMAT_BIN),
                                 nullptr),
              0);
    std::string bytes;
    ASSERT_EQ(serialize(tree.get(), &bytes), 0);
    std::string xml = decodeWithLibwbxml(dir, bytes);
    EXPECT_NE(xml.find("<MgmtTree"), std::string::npos);
    // libwbxml writes this word in place of a token its tables do not hold, so finding it means
    // the engine wrote a wrong code.
    EXPECT_EQ(xml.find("unknown"), std::string::npos) << xml;
    std::vector<Entry> decoded = fromXml(xml);
    // Taken after the node was added, so the new Blob entry is expected in the decoded document
    // too.
    std::vector<Entry> expected = fromTree(tree.get());
    ASSERT_EQ(decoded.size(), expected.size()) << xml;
    for (size_t i = 0; i < decoded.size(); ++i) {
        // The writer gives every node a format: chr where the tree has none.
        if (expected[i].format.empty())
            expected[i].format = "chr";
        EXPECT_EQ(decoded[i], expected[i]) << "node " << i;
    }
}

TEST(LibwbxmlDecoded, PolicyWriterOutputDecodes)
{
    dmetest::TempDir dir;
    TreePtr tree;
    ASSERT_EQ(deserialize(encodeWithLibwbxml(dir, "policy.xml", ""), tree.out()), 0);
    uint8_t *buffer = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(dt_TNDS_SerializeWithDF(tree.get(), &buffer, &length), 0);
    // The bytes are copied out before the buffer is freed; the caller owns what the serializer
    // returns.
    std::string bytes(reinterpret_cast<char *>(buffer), length);
    free(buffer);
    std::string xml = decodeWithLibwbxml(dir, bytes);
    EXPECT_EQ(xml.find("unknown"), std::string::npos) << xml;
    // XmlReader skips everything inside DFProperties, so the policies are checked as literal
    // pieces of the decoded XML. Several repeat values that the policy loading test reads from the
    // tree, such as the occurrence limit 2 and the default w7.
    for (const char *piece : {"<ZeroOrN>2</ZeroOrN>", "<Permanent/>", "<DDFName>urn:oma:mo:oma-dm-dmacc:1.0</DDFName>",
                              "<DefaultValue>w7</DefaultValue>", "<CS/>", "<MIME>text/plain</MIME>",
                              "<Add/><Delete/><Get/><Replace/>"})
        EXPECT_NE(xml.find(piece), std::string::npos) << piece << "\n" << xml;
}

} // namespace
