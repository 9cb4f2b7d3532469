// The TNDS WBXML codec: exact bytes written, what the reader accepts and
// refuses (with its messages), limits, and allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "dm_engine/dmtree/tree_store/mrvn_tnds_internal.h"
#include "tree_test_support.h"
#include "dme/mrvn_nodeinfo.h"
#include "dme/engine/mrvn_buffer.h"
#include "dme/engine/mrvn_ddf.h"
#include "dme/engine/mrvn_mt_node.h"
#include "dme/engine/mrvn_mt_tree.h"
#include "dme/engine/mrvn_tnds.h"

using namespace treetest;

namespace {

// Builds the byte string expected for a document that holds only the root node. The ACL is a
// parameter, so a caller can also produce a root that differs from the default one and see whether
// loading takes over its properties.
std::string rootOnlyBytes(const std::string &acl = "Add=*&Get=*&Replace=*")
{
    Wbxml w;
    w.header().open(DT_TNDS_TAG_MGMTTREE).text(DT_TNDS_TAG_VERDTD, "1.2");
    // node() leaves its Node element open, as the later calls show, so this line needs two end()
    // calls, one for RTProperties and one for Node. The MgmtTree element is closed on the next
    // line. Token 0x25 is the format value for an interior node.
    w.node(".").open(DT_TNDS_TAG_RTPROPERTIES).text(DT_TNDS_TAG_ACL, acl).token(DT_TNDS_TAG_FORMAT, 0x25).end().end();
    w.end();
    return w.bytes;
}

// A document with the given Node content after MgmtTree and VerDTD.
std::string documentWith(const std::string &nodes)
{
    // The nodes string is spliced in as raw bytes, so the caller must close each element it opened
    // there. The final end() here closes only MgmtTree; one END too few in the argument would
    // leave the document truncated.
    Wbxml w;
    w.header().open(DT_TNDS_TAG_MGMTTREE).text(DT_TNDS_TAG_VERDTD, "1.2").data(nodes).end();
    return w.bytes;
}

// Loads a document and returns the tree's textual description, so two loads can be compared with
// one string comparison. The result code goes out through rc, because the ASSERT macros cannot be
// used in a function that returns a value.
std::string load(const std::string &bytes, int32_t *rc)
{
    TreePtr tree;
    *rc = deserialize(bytes, tree.out());
    return describe(tree.get());
}

// Writing what was read and reading it again changes nothing any more: the
// written bytes of the reloaded tree equal the first written bytes.
void expectStableRoundTrip(dt_MT_TREE *tree, bool withDF = false)
{
    auto write = [withDF](dt_MT_TREE *t) {
        // The serialiser allocates the buffer and hands it over, so it is released with free()
        // here after its bytes are copied. The copy takes the explicit length because the output
        // contains zero bytes, which would cut off a plain C string.
        uint8_t *buffer = nullptr;
        uint32_t length = 0;
        int32_t rc = withDF ? dt_TNDS_SerializeWithDF(t, &buffer, &length) : dt_TNDS_Serialize(t, &buffer, &length);
        EXPECT_EQ(rc, 0);
        std::string bytes(reinterpret_cast<char *>(buffer), length);
        free(buffer);
        return bytes;
    };
    // The comparison starts from the first written bytes rather than from the tree's input, since
    // a document may be spelled in ways the writer does not reproduce. From then on, read followed
    // by write must be an identity.
    std::string first = write(tree);
    TreePtr again;
    // ASSERT returns from this helper only: the calling test carries on, though it is marked as
    // failed.
    ASSERT_EQ(deserialize(first, again.out()), 0);
    EXPECT_EQ(write(again.get()), first);
}

TEST(TndsWrite, RootOnlyTreeHasTheExactBytesAndReadsBack)
{
    TreePtr tree(dt_MT_TREE_Init("1.2"));
    std::string bytes;
    ASSERT_EQ(serialize(tree.get(), &bytes), 0);
    EXPECT_EQ(bytes, rootOnlyBytes());
    // The prefix is spelled out by hand so that an error shared by the builder and the writer
    // cannot hide. The table length 0x1B is 27, the 26 characters of the public identifier plus
    // its zero byte. After it come the page switch 00 02, then MgmtTree and VerDTD as 0x20 and
    // 0x37 with the content bit 0x40 added, giving 0x60 and 0x77.
    EXPECT_EQ(bytes.substr(0, 36), std::string("\x02\x00\x00\x6A\x1B-//OMA//DTD-DM-DDF 1.2//EN", 31) +
                                      std::string("\x00\x00\x02\x60\x77", 5));

    // Reading back replaces the default root's properties.
    TreePtr loaded;
    ASSERT_EQ(deserialize(rootOnlyBytes("Get=*"), loaded.out()), 0);
    EXPECT_STREQ(loaded.get()->version, "1.2");
    EXPECT_STREQ(loaded.get()->root->info->acl, "Get=*");
    EXPECT_EQ(loaded.get()->root->info->format, static_cast<uint32_t>(MRVN_FORMAT_NODE));
    EXPECT_EQ(loaded.get()->root->firstChild, nullptr);
}

// One value to write and read back. A size of 0 marks a value as unsized, meaning its length comes
// from its terminating zero; any other size makes it a counted byte block that may contain zeros.
struct ValueCase {
    const char *name;
    std::string value;   // empty: no value at all
    uint64_t size;
    std::string element; // the Value element expected in the output; empty: none
};

class TndsValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(TndsValueTest, WrittenAsOpaqueOrInlineAndReadBack)
{
    const ValueCase &c = GetParam();
    TreePtr tree(dt_MT_TREE_Init("1.2"));
    mrvn_NodeInfo *info = makeInfo(c.value.empty() && c.size == 0 ? "" : c.value.c_str(), c.size, MRVN_FORMAT_CHR);
    ASSERT_EQ(dt_MT_TREE_AddNode(tree.get(), "./V", nullptr, info, nullptr), 0);
    std::string bytes;
    ASSERT_EQ(serialize(tree.get(), &bytes), 0);
    Wbxml expected;
    // The expected Value element sits between NodeName and RTProperties. When element is empty,
    // the search pattern has RTProperties directly after NodeName, so finding it also proves that
    // no Value element was written for that node.
    expected.node("V").data(c.element).open(DT_TNDS_TAG_RTPROPERTIES).token(DT_TNDS_TAG_FORMAT, DT_TNDS_TAG_CHR).end().end();
    EXPECT_NE(bytes.find(expected.bytes), std::string::npos);

    TreePtr loaded;
    ASSERT_EQ(deserialize(bytes, loaded.out()), 0);
    dt_NODE *node = nullptr;
    ASSERT_EQ(dt_MT_TREE_FindNode(loaded.get(), "./V", &node), 0);
    // A value that was not written must come back as no value at all, which shows in the mask bit
    // and not in an empty string.
    if (c.element.empty()) {
        EXPECT_EQ(node->info->mask & MRVN_NODE_VALUE, 0u);
    } else {
        EXPECT_EQ(node->info->size, c.size);
        // An unsized value reports size 0 after loading too, so the number of bytes to compare has
        // to come from the expected text in that case.
        size_t length = c.size != 0 ? c.size : c.value.size();
        EXPECT_EQ(std::string(reinterpret_cast<char *>(node->info->value), length), c.value);
        // A zero byte follows the value even when it is sized, so code that treats the value as a
        // C string stops at its end.
        EXPECT_EQ(node->info->value[length], 0);
    }
}

// In the expected bytes 0x76 is Value with content (0x36 + 0x40), 0xC3 starts a counted block,
// 0x03 an inline string, and 0x01 ends the element. Lengths use seven bits per byte, high part
// first, with the top bit set on all but the last byte: 200 is 1 * 128 + 72, hence 0x81 0x48. Five
// fits in one byte, 0x05.
INSTANTIATE_TEST_SUITE_P(
    Values, TndsValueTest,
    ::testing::Values(ValueCase{"SizedIsOpaque", std::string("ab\0cd", 5), 5,
                                std::string("\x76\xC3\x05", 3) + std::string("ab\0cd", 5) + "\x01"},
                      ValueCase{"UnsizedIsInline", "hello", 0, std::string("\x76\x03hello\x00\x01", 9)},
                      ValueCase{"EmptyIsNotWritten", "", 0, ""},
                      ValueCase{"LongOpaqueLength", std::string(200, 'x'), 200,
                                std::string("\x76\xC3\x81\x48", 4) + std::string(200, 'x') + "\x01"}),
    [](const ::testing::TestParamInfo<ValueCase> &info) { return std::string(info.param.name); });

TEST(TndsWrite, MissingOrUnknownFormatIsWrittenAsChr)
{
    TreePtr tree(dt_MT_TREE_Init("1.2"));
    ASSERT_EQ(dt_MT_TREE_AddNode(tree.get(), "./NoInfo", nullptr, nullptr, nullptr), 0);
    // The first node has no info at all, while this one has an info whose format code, 42, the
    // writer cannot map. Both must fall back to chr instead of failing or leaving out the Format
    // element.
    ASSERT_EQ(dt_MT_TREE_AddNode(tree.get(), "./Unknown", nullptr, makeInfo(nullptr, 0, 42), nullptr), 0);
    std::string bytes;
    ASSERT_EQ(serialize(tree.get(), &bytes), 0);
    for (const char *name : {"NoInfo", "Unknown"}) {
        Wbxml expected;
        expected.node(name).open(DT_TNDS_TAG_RTPROPERTIES).token(DT_TNDS_TAG_FORMAT, DT_TNDS_TAG_CHR).end().end();
        EXPECT_NE(bytes.find(expected.bytes), std::string::npos) << name;
    }
}

TEST(TndsWrite, AllPropertiesInTheirOrderAndTypeSlotByFormat)
{
    TreePtr tree(dt_MT_TREE_Init("1.1"));
    mrvn_NodeInfo *interior = makeInfo(nullptr, 0, MRVN_FORMAT_NODE, "Get=*", "urn:x");
    interior->title = strdup("T");
    interior->tstamp = 1700000000;
    interior->verNo = 7;
    // The fields set by hand count only once their mask bits are set, so the mask must be extended
    // together with the fields.
    interior->mask |= MRVN_NODE_TITLE | MRVN_NODE_TSTAMP | MRVN_NODE_VERNO;
    ASSERT_EQ(dt_MT_TREE_AddNode(tree.get(), "./I", nullptr, interior, nullptr), 0);
    ASSERT_EQ(dt_MT_TREE_AddNode(tree.get(), "./I/L", nullptr, makeInfo("1", 0, MRVN_FORMAT_INT, nullptr, "text/plain"),
                                 nullptr),
              0);
    std::string bytes;
    ASSERT_EQ(serialize(tree.get(), &bytes), 0);
    Wbxml expected;
    // The chain closes RTProperties but leaves Node "I" open, because "L" has to be nested inside
    // it. The three end() calls at the tail of the next statement close the RTProperties of "L",
    // then "L", then "I".
    expected.node("I").open(DT_TNDS_TAG_RTPROPERTIES).text(DT_TNDS_TAG_ACL, "Get=*").token(DT_TNDS_TAG_FORMAT, 0x25)
        .text(DT_TNDS_TAG_TITLE, "T").text(DT_TNDS_TAG_TSTAMP, "1700000000").text(DT_TNDS_TAG_TYPE, "urn:x")
        .text(DT_TNDS_TAG_VERNO, "7").end();
    expected.node("L").open(DT_TNDS_TAG_VALUE).str("1").end().open(DT_TNDS_TAG_RTPROPERTIES)
        .token(DT_TNDS_TAG_FORMAT, DT_TNDS_TAG_INT).text(DT_TNDS_TAG_TYPE, "text/plain").end().end().end();
    EXPECT_NE(bytes.find(expected.bytes), std::string::npos);
    // The tree's version 1.1 must reach VerDTD unchanged. The literal is split after \x03 because
    // a hex escape takes in as many hex digits as follow, and would otherwise swallow the "1" of
    // the version.
    EXPECT_NE(bytes.find(std::string("\x77\x03" "1.1\x00\x01", 7)), std::string::npos);

    // The document model is parsed directly here because the tree keeps a single type string,
    // while the model still shows which of its two type slots was filled.
    dt_TNDS_MgmtTree document{};
    const uint8_t *position = reinterpret_cast<const uint8_t *>(bytes.data());
    ASSERT_EQ(dt_TNDS_DoDeSer(&position, position + bytes.size(), &document), 0);
    // The first entry holds the root ".", so the second one holds "I". Within an entry the nodes
    // form one flat chain in document order, which is why the child "L" is reached through next.
    const dt_TNDS_Node *i = document.first->next->first;
    EXPECT_STREQ(i->RTProperties->TypeDDFName, "urn:x");
    EXPECT_EQ(i->RTProperties->TypeMIME, nullptr);
    EXPECT_STREQ(i->next->RTProperties->TypeMIME, "text/plain");
    dt_tnds_MgmtTree_FreeMem(&document);

    TreePtr loaded;
    ASSERT_EQ(deserialize(bytes, loaded.out()), 0);
    EXPECT_EQ(describe(loaded.get()), describe(tree.get()));
}

// A bare string inside Type is a DDF name under format node, else a MIME type.
struct TypeCase {
    // The RTProperties content is kept as raw bytes so that a case can control the order of Format
    // and Type, or leave Format out. ddfName tells which of the two slots must receive the text
    // "t"; the other one must stay null.
    const char *name;
    std::string rtContent;
    bool ddfName;
};

class TndsTypeTest : public ::testing::TestWithParam<TypeCase> {};

TEST_P(TndsTypeTest, BareTypeStringGoesToTheSlotOfTheFormat)
{
    const TypeCase &c = GetParam();
    Wbxml nodes;
    // The two end() calls close RTProperties and the Node, so each case string needs to balance
    // only its own elements.
    nodes.node("N").open(DT_TNDS_TAG_RTPROPERTIES).data(c.rtContent).end().end();
    std::string bytes = documentWith(nodes.bytes);
    dt_TNDS_MgmtTree document{};
    const uint8_t *position = reinterpret_cast<const uint8_t *>(bytes.data());
    ASSERT_EQ(dt_TNDS_DoDeSer(&position, position + bytes.size(), &document), 0);
    const dt_TNDS_RTProperties *rt = document.first->first->RTProperties;
    EXPECT_STREQ(c.ddfName ? rt->TypeDDFName : rt->TypeMIME, "t");
    EXPECT_EQ(c.ddfName ? rt->TypeMIME : rt->TypeDDFName, nullptr);
    dt_tnds_MgmtTree_FreeMem(&document);
}

// The slot is chosen at the moment the string is read. With Format node seen first the string
// becomes a DDF name, but the same two elements in the reverse order give a MIME type, since no
// format is known yet. An explicit DDFName or MIME element decides by itself, whatever the format
// says.
INSTANTIATE_TEST_SUITE_P(
    Types, TndsTypeTest,
    ::testing::Values(
        TypeCase{"NodeFormat", Wbxml().token(DT_TNDS_TAG_FORMAT, 0x25).text(DT_TNDS_TAG_TYPE, "t").bytes, true},
        TypeCase{"ChrFormat", Wbxml().token(DT_TNDS_TAG_FORMAT, DT_TNDS_TAG_CHR).text(DT_TNDS_TAG_TYPE, "t").bytes,
                 false},
        TypeCase{"NoFormat", Wbxml().text(DT_TNDS_TAG_TYPE, "t").bytes, false},
        TypeCase{"TypeBeforeFormat", Wbxml().text(DT_TNDS_TAG_TYPE, "t").token(DT_TNDS_TAG_FORMAT, 0x25).bytes, false},
        TypeCase{"ExplicitDDFName",
                 Wbxml().open(DT_TNDS_TAG_TYPE).text(DT_TNDS_TAG_DDFNAME, "t").end().bytes, true},
        TypeCase{"ExplicitMIME",
                 Wbxml().token(DT_TNDS_TAG_FORMAT, 0x25).open(DT_TNDS_TAG_TYPE).text(DT_TNDS_TAG_MIME, "t").end().bytes,
                 false}),
    [](const ::testing::TestParamInfo<TypeCase> &info) { return std::string(info.param.name); });

// Documents the reader refuses, with the message it logs and its result.
struct RefusalCase {
    // A case passes only if both the result code and the logged text match. The code is 65535 when
    // parsing or the name and URI checks refuse the document, and 1 when adding a node to the tree
    // fails.
    const char *name;
    std::string bytes;
    int32_t rc;
    const char *message;
};

// Wraps content in a complete Node named "N", closing it, so that a case can put one faulty
// element straight after the name.
Wbxml nodeWith(const std::string &content)
{
    Wbxml w;
    w.node("N").data(content).end();
    return w;
}

// Wraps content in a complete RTProperties element and returns plain bytes, ready to be passed to
// nodeWith().
std::string rt(const std::string &content)
{
    return Wbxml().open(DT_TNDS_TAG_RTPROPERTIES).data(content).end().bytes;
}

std::vector<RefusalCase> refusalCases()
{
    // One character above the longest accepted name of 256, the limit that
    // LimitsAcceptTheLongestNameAndUri checks from the other side.
    std::string longName(257, 'n');
    // Each name is only 30 characters, well inside the name limit, so it is the length of the
    // whole URI that gets refused.
    std::string deepUri;  // 17 nodes of 30 characters: a URI of 2 + 17 * 31 - 1 = 528 > 512
    std::string deep;
    for (int i = 0; i < 17; ++i)
        deep += Wbxml().node(std::string(30, static_cast<char>('a' + i))).bytes;
    // The loop opens 17 nested nodes and closes none, so 17 END bytes are needed to balance them.
    // Without these the document would fail as truncated before its URI length was looked at.
    deep += std::string(17, '\x01');
    // Numbers in the messages are raw token bytes in decimal: 70 is 0x06 + 0x40, 100 is 0x24 +
    // 0x40, 195 is the opaque token 0xC3 and 3 the inline string token. In OpaqueLengthNear4G the
    // bytes 8F FF FF FF 7F encode 4294967295, a length that would wrap round if added to an offset
    // in 32 bits. OverlongMbInt never ends within five bytes. MountedNameTaken fails because a
    // node with a Path is also linked directly under the root, where "A" already exists.
    return {
        {"TwoVerDTD",
         Wbxml().header().open(0x20).text(0x37, "1.2").text(0x37, "1.2").end().bytes, 65535,
         "Got another VerDTD error"},
        {"TwoMan", Wbxml().header().open(0x20).text(0x1F, "a").text(0x1F, "b").end().bytes, 65535,
         "Got another Man error"},
        {"TwoMod", Wbxml().header().open(0x20).text(0x22, "a").text(0x22, "b").end().bytes, 65535,
         "Got another Mod error"},
        {"MgmtTreeTwice", Wbxml().header().open(0x20).open(0x20).end().end().bytes, 65535,
         "Got another MgmtTree node error"},
        {"MgmtTreeAfterVerDTD", Wbxml().header().text(0x37, "1.2").open(0x20).end().bytes, 65535,
         "Got another MgmtTree node error"},
        {"EndWithNothingOpen", Wbxml().header().end().bytes, 65535, "WBXML has error "},
        {"StringAtRoot", Wbxml().header().open(0x20).str("x").end().bytes, 65535, "unexpedted token 3"},
        {"UnknownTagAtRoot", Wbxml().header().open(0x20).empty(0x3F).end().bytes, 65535, "Unknown token 63 "},
        {"PropertyTagAtRoot", Wbxml().header().open(0x20).text(0x06, "x").end().bytes, 65535,
         "Unexpected token at root 70 "},
        {"OpaqueAtRoot", Wbxml().header().open(0x20).opaque("x").end().bytes, 65535, "Unsupported Global tokens 195 "},
        {"EndOfVerDTDMismatch", Wbxml().header().open(0x20).open(0x37).open(0x20).bytes, 65535,
         "Got another MgmtTree node error"},
        {"TruncatedBeforeMgmtTreeEnd", Wbxml().header().open(0x20).text(0x37, "1.2").bytes, 65535,
         "pCurReadPos out bound "},
        {"TruncatedInsideString", Wbxml().header().open(0x20).open(0x37).data("\x03" "1.").bytes, 65535,
         "pCurReadPos out bound "},
        {"TableBeyondData", std::string("\x02\x00\x00\x6A\x7F", 5) + "short", 65535, "pCurReadPos out bound "},
        {"NoBody", engineHeader(), 65535, "pCurReadPos out bound "},
        {"OverlongMbInt", std::string("\x02\x00\x00\x6A\x80\x80\x80\x80\x80\x00", 10), 65535,
         "pCurReadPos out bound "},
        {"NodeNameTwice", documentWith(Wbxml().node("A").text(0x26, "B").end().bytes), 65535,
         "Got another <NodeName> "},
        {"PathTwice", documentWith(nodeWith(Wbxml().text(0x2C, "./P").text(0x2C, "./Q").bytes).bytes), 65535,
         "Got another <Path>"},
        {"ValueTwice", documentWith(nodeWith(Wbxml().text(0x36, "1").text(0x36, "2").bytes).bytes), 65535,
         "Got another <Value>"},
        {"RTPropertiesTwice", documentWith(nodeWith(rt("") + rt("")).bytes), 65535, "Got another <pRTProperties>"},
        {"StringDirectlyInNode", documentWith(nodeWith(Wbxml().str("x").bytes).bytes), 65535, "unexpected token 3 "},
        {"OpaqueOutsideValue", documentWith(Wbxml().open(0x24).open(0x26).opaque("x").end().end().bytes), 65535,
         "unexpected token 195 "},
        {"OpaqueLengthNear4G",
         documentWith(nodeWith(Wbxml().open(0x36).raw({0xC3, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F}).data("abc").bytes).bytes),
         65535, "pCurReadPos out bound"},
        {"OpaqueLengthPastEnd", documentWith(nodeWith(Wbxml().open(0x36).raw({0xC3, 0x10}).data("abc").bytes).bytes),
         65535, "pCurReadPos out bound"},
        {"SwitchPageInNode", documentWith(nodeWith(Wbxml().raw({0x00, 0x00}).bytes).bytes), 65535,
         "Unsupported Global tokens 0 "},
        {"UnknownTagInNode", documentWith(nodeWith(Wbxml().text(0x06, "x").bytes).bytes), 65535,
         "unexpected token under <Node>"},
        {"AclTwice", documentWith(nodeWith(rt(Wbxml().text(0x06, "a").text(0x06, "b").bytes)).bytes), 65535,
         "Got another <ACL>"},
        {"FormatTwice",
         documentWith(nodeWith(rt(Wbxml().token(0x1C, 0x0B).token(0x1C, 0x0B).bytes)).bytes), 65535,
         "Got another <Format>"},
        {"TwoFormatTokens", documentWith(nodeWith(rt(Wbxml().open(0x1C).empty(0x0B).empty(0x1E).end().bytes)).bytes),
         65535, "tokenId 30 "},
        {"FormatTokenOutsideFormat", documentWith(nodeWith(rt(Wbxml().empty(0x0B).bytes)).bytes), 65535, "pFormat 0"},
        {"MimeOutsideType", documentWith(nodeWith(rt(Wbxml().text(0x21, "m").bytes)).bytes), 65535, "pType 0"},
        {"MimeAndDDFName",
         documentWith(nodeWith(rt(Wbxml().open(0x35).text(0x21, "m").text(0x11, "d").end().bytes)).bytes), 65535,
         "Duplicated <DDFName> or <MIME> was existed "},
        {"TitleTwice", documentWith(nodeWith(rt(Wbxml().text(0x33, "a").text(0x33, "b").bytes)).bytes), 65535,
         "Got another <Title>"},
        {"VerNoTwice", documentWith(nodeWith(rt(Wbxml().text(0x38, "1").text(0x38, "2").bytes)).bytes), 65535,
         "Got another <VerNo> "},
        {"ContentTagInRTProperties", documentWith(nodeWith(rt(Wbxml().text(0x24, "x").bytes)).bytes), 65535,
         "Unexpected token for RTProperties 100"},
        {"OpaqueInRTProperties", documentWith(nodeWith(rt(Wbxml().open(0x06).opaque("x").end().bytes)).bytes), 65535,
         "Unsupported Global tokens 195"},
        {"StringInFormat", documentWith(nodeWith(rt(Wbxml().text(0x1C, "chr").bytes)).bytes), 65535,
         "unexpected tokens 3"},
        {"DFContentTagUnknown",
         documentWith(nodeWith(Wbxml().open(0x16).text(0x06, "x").end().bytes).bytes), 65535,
         "unexpected token for DFProperties 70"},
        {"DFGlobalOpaque", documentWith(nodeWith(Wbxml().open(0x16).opaque("x").end().bytes).bytes), 65535,
         "Unexpected Global token 195"},
        {"DFStringInAccessType",
         documentWith(nodeWith(Wbxml().open(0x16).text(0x05, "x").end().bytes).bytes), 65535, "unexpected token 3"},
        {"DFTwice",
         documentWith(nodeWith(Wbxml().open(0x16).end().open(0x16).end().bytes).bytes), 65535,
         "Got another <DFProperties>"},
        {"DFDescriptionTwice",
         documentWith(nodeWith(Wbxml().open(0x16).text(0x14, "a").text(0x14, "b").end().bytes).bytes), 65535,
         "Got another <Description>"},
        {"StringTableOffsetOutside",
         std::string("\x02\x00\x00\x6A\x02", 5) + std::string("a\0", 2) +
             Wbxml().open(0x20).open(0x24).open(0x26).raw({0x83, 0x05}).end().end().end().bytes,
         65535, "pTagValue null"},
        {"NameOf257", documentWith(Wbxml().node(longName).end().bytes), 65535, "pTagValue "},
        {"UriOver512", documentWith(deep), 65535, "pURI "},
        {"NameWithSlash", documentWith(Wbxml().node("A/B").end().bytes), 65535, "pTagValue A/B"},
        {"NodeWithoutName", documentWith(Wbxml().open(0x24).open(0x2F).end().end().bytes), 65535, "pTagValue"},
        {"DuplicateSibling", documentWith(Wbxml().node("A").end().node("A").end().bytes), 1,
         "dt_MT_TREE_AddNode failed 1"},
        {"MountedNameTaken", documentWith(Wbxml().node("A").end().node("A").text(0x2C, "./Q").end().bytes), 1,
         "MT_TREE::AddNode: Node exists"},
    };
}

class TndsRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(TndsRefusalTest, FailsCleanlyWithItsMessage)
{
    const RefusalCase &c = GetParam();
    LogCapture log;
    // Starting from a pointer that is neither null nor valid shows that the loader itself writes
    // null on failure, instead of leaving the caller's variable as it was.
    dt_MT_TREE *tree = reinterpret_cast<dt_MT_TREE *>(1);
    EXPECT_EQ(deserialize(c.bytes, &tree), c.rc);
    EXPECT_EQ(tree, nullptr);
    EXPECT_TRUE(log.contains(c.message)) << log.text();
    // Result 1 comes from the step that turns the parsed document into a tree, which logs its own
    // failure. The other refusals come either from the parser or from the checks of names and
    // URIs, and these leave different traces in the log.
    if (c.rc == 1) {
        EXPECT_TRUE(log.contains("dt_TNDS_Conv_MgmtTree_TNM failed 1"));
    } else {
        EXPECT_TRUE(log.contains("dt_TNDS_DoDeSer failed") || log.contains("pTagValue") || log.contains("pURI"));
    }
}

INSTANTIATE_TEST_SUITE_P(Documents, TndsRefusalTest, ::testing::ValuesIn(refusalCases()),
                         [](const ::testing::TestParamInfo<RefusalCase> &info) { return std::string(info.param.name); });

// The accepting side of the limits: a name of 256 characters and a URI of 512 must load, while the
// refusal cases go beyond each limit with 257 and 528.
TEST(TndsRead, LimitsAcceptTheLongestNameAndUri)
{
    int32_t rc = -1;
    // The URI here is "./" plus 256 characters, 258 in all, so only the name limit is being
    // tested.
    load(documentWith(Wbxml().node(std::string(256, 'n')).end().bytes), &rc);
    EXPECT_EQ(rc, 0);
    // "." + 15 * ("/" + 31 characters) + "/" + 30 characters: exactly 512.
    std::string nodes;
    for (int i = 0; i < 15; ++i)
        nodes += Wbxml().node(std::string(31, static_cast<char>('a' + i))).bytes;
    // Sixteen END bytes match the fifteen nodes of the loop plus the last one. Since 1 + 15 * 32 +
    // 1 + 30 = 512, a single further character would put the URI over the limit.
    nodes += Wbxml().node(std::string(30, 'z')).bytes + std::string(16, '\x01');
    std::string text = load(documentWith(nodes), &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_NE(text.find(std::string(30, 'z')), std::string::npos);
}

TEST(TndsRead, EveryTruncationFailsWithoutReadingPastTheEnd)
{
    TreePtr tree(dt_MT_TREE_Init("1.2"));
    ASSERT_EQ(dt_MT_TREE_AddNode(tree.get(), "./A", nullptr, makeInfo(nullptr, 0, MRVN_FORMAT_NODE, "Get=*"), nullptr),
              0);
    ASSERT_EQ(dt_MT_TREE_AddNode(tree.get(), "./A/B", nullptr, makeInfo("xyz", 3), nullptr), 0);
    std::string bytes;
    ASSERT_EQ(serialize(tree.get(), &bytes), 0);
    LogCapture log;
    // Even the longest prefix lacks the END of MgmtTree, so there is no length at which a cut
    // document could count as complete. Length 0 is left out.
    for (size_t length = 1; length < bytes.size(); ++length) {
        // A heap copy of exactly `length` bytes: ASan catches any read past it.
        std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<long>(length));
        dt_MT_TREE *loaded = nullptr;
        EXPECT_EQ(dt_TNDS_DeSerialize(prefix.data(), static_cast<uint32_t>(length), &loaded), 65535) << length;
        EXPECT_EQ(loaded, nullptr);
    }
    EXPECT_TRUE(log.contains("pCurReadPos out bound "));
}

TEST(TndsRead, DocumentWithoutPageSwitchLoadsTheSame)
{
    std::string bytes = rootOnlyBytes("Get=*");
    // The first 34 bytes are the 32-byte header (5 bytes, 26 characters and a zero) and the
    // two-byte page switch. Cutting there and putting a bare header in front removes just the
    // switch, so the rest starts at the MgmtTree tag.
    std::string withoutSwitch = engineHeader() + bytes.substr(34);
    int32_t rc1 = -1, rc2 = -1;
    EXPECT_EQ(load(withoutSwitch, &rc1), load(bytes, &rc2));
    EXPECT_EQ(rc1, 0);
    EXPECT_EQ(rc2, 0);
}

TEST(TndsRead, BytesAfterMgmtTreeAreIgnored)
{
    int32_t rc = -1;
    // The trailer begins with bytes that would be refused inside a document. Reading therefore has
    // to stop at the END that closes MgmtTree and must not look at what follows. The explicit
    // length 11 keeps the zero byte in the string.
    std::string withTrailer = load(rootOnlyBytes("Get=*") + std::string("\xFF\x00garbage\x01\x01", 11), &rc);
    EXPECT_EQ(rc, 0);
    int32_t plainRc = -1;
    EXPECT_EQ(withTrailer, load(rootOnlyBytes("Get=*"), &plainRc));
}

TEST(TndsRead, MountedPathNodeIsFoundByItsPathAndRoundTrips)
{
    Wbxml nodes;
    // "N" stays open after its RTProperties, so that "C" on the next line becomes its child.
    // Neither "A" nor "B" exists as a node in this document.
    nodes.node("N").text(DT_TNDS_TAG_PATH, "./A/B").open(DT_TNDS_TAG_RTPROPERTIES).token(0x1C, 0x25).end();
    nodes.node("C").text(DT_TNDS_TAG_VALUE, "v").end().end();
    TreePtr tree;
    ASSERT_EQ(deserialize(documentWith(nodes.bytes), tree.out()), 0);
    dt_NODE *n = nullptr, *c = nullptr;
    ASSERT_EQ(dt_MT_TREE_FindNode(tree.get(), "./A/B/N", &n), 0);
    ASSERT_EQ(dt_MT_TREE_FindNode(tree.get(), "./A/B/N/C", &c), 0);
    // A mounted node hangs directly under the root and carries its mount path as a string; no
    // nodes are created for the path's own parts. Lookup has to combine path and name, so "./A/B"
    // with "N" answers to "./A/B/N", and its children are reached through it.
    EXPECT_EQ(n->parent, tree.get()->root);
    EXPECT_STREQ(n->path, "./A/B");
    EXPECT_EQ(c->parent, n);

    std::string bytes;
    ASSERT_EQ(serialize(tree.get(), &bytes), 0);
    // The Path element has to be written back right after the name. Without it a reload would
    // place the node at "./N".
    EXPECT_NE(bytes.find(Wbxml().node("N").text(DT_TNDS_TAG_PATH, "./A/B").bytes), std::string::npos);
    expectStableRoundTrip(tree.get());
}

// A Path without the leading "./" still mounts its node's descendants.
TEST(TndsRead, RelativeMountPathKeepsDescendants)
{
    Wbxml nodes;
    nodes.node("N").text(DT_TNDS_TAG_PATH, "A/B").node("C").end().end();
    TreePtr tree;
    ASSERT_EQ(deserialize(documentWith(nodes.bytes), tree.out()), 0);
    dt_NODE *c = nullptr;
    // The lookup uses the same spelling as the document, without "./", and the path string itself
    // is kept as it was written, not normalised.
    ASSERT_EQ(dt_MT_TREE_FindNode(tree.get(), "A/B/N/C", &c), 0);
    EXPECT_STREQ(c->parent->path, "A/B");
}

TEST(TndsRead, NestedDocumentsAndSeparateEntriesGiveTheSameTree)
{
    // All nodes nested inside ".", as other writers produce them.
    Wbxml nested;
    nested.node(".").node("A").node("B").text(DT_TNDS_TAG_VALUE, "1").end().node("C").end().end().node("D").end().end();
    // The engine's form: ".", then each first-level node as its own entry.
    Wbxml flat;
    flat.node(".").end().node("A").node("B").text(DT_TNDS_TAG_VALUE, "1").end().node("C").end().end().node("D").end();
    int32_t rc1 = -1, rc2 = -1;
    std::string a = load(documentWith(nested.bytes), &rc1);
    std::string b = load(documentWith(flat.bytes), &rc2);
    EXPECT_EQ(rc1, 0);
    EXPECT_EQ(rc2, 0);
    // A parent written as an enclosing element and a first-level node written as its own entry
    // must lead to the same URIs, so the tree does not depend on which of the two styles a writer
    // uses.
    EXPECT_EQ(a, b);
    EXPECT_NE(a.find("./A/C"), std::string::npos);
    EXPECT_NE(a.find("./D"), std::string::npos);
}

TEST(TndsRead, ChildOrderSurvivesARoundTrip)
{
    TreePtr tree(dt_MT_TREE_Init("1.2"));
    ASSERT_EQ(dt_MT_TREE_AddNode(tree.get(), "./P", nullptr, nullptr, nullptr), 0);
    const char *names[] = {"z", "a", "m", "b", "y"};
    for (const char *name : names)
        ASSERT_EQ(dt_MT_TREE_AddNode(tree.get(), (std::string("./P/") + name).c_str(), nullptr, nullptr, nullptr), 0);
    // Deleting a middle child and adding it again moves it to the end, because new children are
    // appended. Expected is therefore "z", "a", "b", "y", "m": a result that neither sorting nor
    // plain insertion history would give.
    ASSERT_EQ(dt_MT_TREE_DeleteNode(tree.get(), "./P/m"), 0);
    ASSERT_EQ(dt_MT_TREE_AddNode(tree.get(), "./P/m", nullptr, nullptr, nullptr), 0);
    std::string bytes;
    ASSERT_EQ(serialize(tree.get(), &bytes), 0);
    TreePtr loaded;
    ASSERT_EQ(deserialize(bytes, loaded.out()), 0);
    std::string order;
    // The root's first child is "P", so the walk runs over the children of "P" in sibling order.
    for (const dt_NODE *n = loaded.get()->root->firstChild->firstChild; n != nullptr; n = n->nextSibling)
        order += n->name;
    EXPECT_EQ(order, "zabym");
}

TEST(TndsRead, DocumentWithoutVerDTDGivesATreeWithoutVersion)
{
    Wbxml w;
    w.header().open(DT_TNDS_TAG_MGMTTREE).node(".").end().node("A").end().end();
    TreePtr tree;
    ASSERT_EQ(deserialize(w.bytes, tree.out()), 0);
    EXPECT_EQ(tree.get()->version, nullptr);
    std::string bytes;
    ASSERT_EQ(serialize(tree.get(), &bytes), 0);
    // Offset 34 is the byte after header and page switch. MgmtTree (0x60) is followed at once by
    // Node (0x24 + 0x40 = 0x64), so an absent version stays absent. It is not the same as an empty
    // VerDTD element, which loads as an empty string.
    EXPECT_EQ(bytes.substr(34, 2), "\x60\x64");  // no VerDTD written
    expectStableRoundTrip(tree.get());
}

// Other writers' forms: string-table references, split strings, a wrapper
// element, code-page switches, any public identifier and WBXML version.
TEST(TndsRead, AcceptsStringTableSplitStringsAndWrappers)
{
    // References are byte offsets into this table. The public identifier takes 26 characters and a
    // zero, so "DevInfo" starts at 27; that name and its zero take 8 more, so "Get=*" starts at
    // 35. With its 6 bytes the table is 41 long.
    std::string table = std::string("-//OMA//DTD-DM-DDF 1.2//EN\0DevInfo\0Get=*\0", 41);
    Wbxml body;
    // Two inline strings in one element have to be joined, here to "1.2". The same is tried below
    // on a node name and on a value made of an inline string followed by a counted block.
    body.open(0x20).open(0x37).str("1.").str("2").end();
    body.open(0x24).open(0x26).raw({0x83, 27}).end();                    // NodeName from the table
    body.open(0x2F).open(0x06).raw({0x83, 35}).end().end();              // ACL from the table
    body.open(0x24).open(0x26).str("De").str("vId").end().open(0x36).str("IMEI:").opaque("42").end().end();
    body.end().end();
    // The two zeros after the version byte say that the public identifier is found in the string
    // table at offset 0. A table of 41 bytes needs only one length byte, as it is below 128.
    std::string doc = std::string("\x03\x00\x00\x6A", 4) + std::string(1, static_cast<char>(table.size())) + table +
                      std::string("\x00\x02", 2) + body.bytes;
    TreePtr tree;
    ASSERT_EQ(deserialize(doc, tree.out()), 0);
    EXPECT_STREQ(tree.get()->version, "1.2");
    dt_NODE *devInfo = nullptr, *devId = nullptr;
    ASSERT_EQ(dt_MT_TREE_FindNode(tree.get(), "./DevInfo", &devInfo), 0);
    EXPECT_STREQ(devInfo->info->acl, "Get=*");
    ASSERT_EQ(dt_MT_TREE_FindNode(tree.get(), "./DevInfo/DevId", &devId), 0);
    EXPECT_EQ(devId->info->size, 7u);  // an OPAQUE piece makes the value sized
    EXPECT_EQ(std::string(reinterpret_cast<char *>(devId->info->value), 7), "IMEI:42");

    // Public identifier given as a number, and a literal wrapper element.
    Wbxml wrapped;
    // The header gives public identifier 1 and an empty string table. 0x44 is a literal tag with
    // content whose name is a table offset, so a wrapper is open around MgmtTree, and the last of
    // the three end() calls closes it.
    wrapped.raw({0x02, 0x01, 0x6A, 0x00, 0x44, 0x00}).open(0x20).node(".").end().end().end();
    TreePtr second;
    EXPECT_EQ(deserialize(wrapped.bytes, second.out()), 0);
    Wbxml tokenWrapped;
    // The same document with the wrapper written as an ordinary tag, 0x2D with the content bit
    // added. It stands in front of MgmtTree without belonging to it, so the reader has to step
    // over it.
    tokenWrapped.raw({0x02, 0x01, 0x6A, 0x00, 0x6D}).open(0x20).node(".").end().end().end();
    TreePtr third;
    EXPECT_EQ(deserialize(tokenWrapped.bytes, third.out()), 0);
    // An empty string table answers STR_T with an empty text.
    Wbxml noTable;
    noTable.raw({0x02, 0x01, 0x6A, 0x00}).open(0x20).open(0x37).raw({0x83, 0x00}).end().node(".").end().end();
    TreePtr fourth;
    EXPECT_EQ(deserialize(noTable.bytes, fourth.out()), 0);
    EXPECT_STREQ(fourth.get()->version, "");
}

// A Node parsed on its own has no string table: a reference in it reads as
// an empty text, never as a string of a document parsed before (whose bytes
// may be gone by then).
TEST(TndsRead, NodeParsedOnItsOwnHasNoStringTable)
{
    {
        // The first document lives on the heap inside this block, so its bytes are released before
        // the second parse. A table pointer kept from it would then refer to freed memory.
        // "-//P//EN" and its zero take 9 bytes, which makes offset 9 the start of "old".
        auto earlier = std::make_unique<std::string>(std::string("\x02\x00\x00\x6A\x0D", 5) +
                                                     std::string("-//P//EN\0old\0", 13));
        *earlier += Wbxml().open(0x20).open(0x37).raw({0x83, 9}).end().end().bytes;
        dt_TNDS_MgmtTree document{};
        const uint8_t *position = reinterpret_cast<const uint8_t *>(earlier->data());
        ASSERT_EQ(dt_TNDS_DoDeSer(&position, position + earlier->size(), &document), 0);
        EXPECT_STREQ(document.VerDTD, "old");
        dt_tnds_MgmtTree_FreeMem(&document);
    }
    // The content starts after the Node start tag, as dt_TNDS_DoNodeDeSer expects: a NodeName that
    // refers to offset 9, its END, then the END of the Node itself. It is the same offset that
    // gave "old" above.
    const std::string content = Wbxml().open(0x26).raw({0x83, 9}).end().end().bytes;
    // The node comes from calloc because dt_tnds_SubTree_FreeMem releases the node along with its
    // strings. It must also start zeroed, so that fields which were not parsed are null.
    dt_TNDS_Node *node = static_cast<dt_TNDS_Node *>(calloc(1, sizeof(dt_TNDS_Node)));
    dt_TNDS_Entry entry{node, node, nullptr};
    const uint8_t *position = reinterpret_cast<const uint8_t *>(content.data());
    ASSERT_EQ(dt_TNDS_DoNodeDeSer(&position, position + content.size(), &entry, node), 0);
    // On success the read position is left just past the END of the node, where a caller would go
    // on reading.
    EXPECT_EQ(position, reinterpret_cast<const uint8_t *>(content.data()) + content.size());
    ASSERT_NE(node->NodeName, nullptr);
    EXPECT_STREQ(node->NodeName, "");
    dt_tnds_SubTree_FreeMem(node);
}

TEST(TndsRead, TextJoinedFromManyPiecesCostsMemoryInProportion)
{
    // A value split into 20,000 two-byte strings (and a few OPAQUE pieces):
    // the load keeps all of it, and the document model of the load takes
    // memory in proportion to the input, not to the square of the pieces.
    constexpr int kPieces = 20000;
    Wbxml nodes;
    nodes.node("Big").open(DT_TNDS_TAG_VALUE);
    std::string expected;
    for (int i = 0; i < kPieces; ++i) {
        std::string piece(1, static_cast<char>('a' + i % 26));
        piece += static_cast<char>('A' + i % 26);
        // Four of the pieces, numbers 4999, 9999, 14999 and 19999, are counted blocks. They make
        // the whole value sized, so ValueSize must be the joined length of 40,000 bytes.
        if (i % 5000 == 4999)
            nodes.opaque(piece);
        else
            nodes.str(piece);
        expected += piece;
    }
    nodes.end().end();
    std::string doc = documentWith(nodes.bytes);

    dme::tree::DocArena arena;
    dt_TNDS_MgmtTree document{};
    const uint8_t *position = reinterpret_cast<const uint8_t *>(doc.data());
    // The arena holds the memory of this document, so no dt_tnds_MgmtTree_FreeMem follows, unlike
    // in the tests that call dt_TNDS_DoDeSer.
    ASSERT_EQ(dme::tree::parseInArena(&position, position + doc.size(), &document, &arena), 0);
    ASSERT_NE(document.last, nullptr);
    const dt_TNDS_Node *big = document.last->first;
    ASSERT_EQ(big->ValueSize, expected.size());
    EXPECT_EQ(std::string(big->Value, big->ValueSize), expected);
    // Each piece takes 4 bytes of input, so the document is a little over 80,000 bytes and the
    // bound comes to roughly 771,000. Keeping a fresh copy of the joined text for each piece would
    // need 2 + 4 + ... + 40,000 bytes, about 400 million, so the bound tells the two behaviours
    // apart with a wide margin.
    EXPECT_LT(arena.reserved(), 8 * doc.size() + 128 * 1024);

    TreePtr tree;
    ASSERT_EQ(deserialize(doc, tree.out()), 0);
    dt_NODE *node = nullptr;
    ASSERT_EQ(dt_MT_TREE_FindNode(tree.get(), "./Big", &node), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(node->info->value), node->info->size), expected);
}

TEST(TndsRead, TStampAndVerNoNotation)
{
    // TStamp text follows the C rules for integer prefixes: "0x10" is hexadecimal 16 and "010" is
    // octal 8. The last case, 4294967296, needs more than 32 bits and would come back as 0 if it
    // were cut to that width.
    struct Case {
        const char *tstamp;
        uint64_t expected;
    };
    for (const Case &c : {Case{"10", 10}, Case{"0x10", 16}, Case{"010", 8}, Case{"4294967296", 4294967296ull}}) {
        Wbxml nodes;
        nodes.node("N").open(0x2F).text(0x34, c.tstamp).text(0x38, "12").end().end();
        TreePtr tree;
        ASSERT_EQ(deserialize(documentWith(nodes.bytes), tree.out()), 0);
        dt_NODE *n = nullptr;
        ASSERT_EQ(dt_MT_TREE_FindNode(tree.get(), "./N", &n), 0);
        EXPECT_EQ(n->info->tstamp, c.expected) << c.tstamp;
        EXPECT_EQ(n->info->verNo, 12);
        EXPECT_EQ(n->info->mask & (MRVN_NODE_TSTAMP | MRVN_NODE_VERNO), MRVN_NODE_TSTAMP | MRVN_NODE_VERNO);
    }
}

TEST(TndsRead, NonFormatTokenInsideFormatIsIgnored)
{
    // 0x24 (Node) is no format token: it is ignored and the node has no format.
    Wbxml nodes;
    nodes.node("N").open(0x2F).open(0x1C).empty(0x24).end().end().end();
    TreePtr tree;
    ASSERT_EQ(deserialize(documentWith(nodes.bytes), tree.out()), 0);
    dt_NODE *n = nullptr;
    ASSERT_EQ(dt_MT_TREE_FindNode(tree.get(), "./N", &n), 0);
    EXPECT_EQ(n->info->mask & MRVN_NODE_FORMAT, 0u);
}

// DFProperties become policies: each field and code mapping.
TEST(TndsPolicy, DFPropertiesMapToThePolicyRecord)
{
    // "Acc" sets each property once, with a distinct value, so that a swapped mapping shows up.
    // The three empty tags inside AccessType are Add, Get and Replace, which must be combined into
    // one set of bits.
    Wbxml df;
    df.open(0x16).open(0x05).empty(0x07).empty(0x1D).empty(0x2E).end();
    df.token(0x0C, 0x0D).text(0x12, "10").text(0x14, "descr").token(0x15, 0x1E).text(0x17, "title");
    df.open(0x18).text(0x21, "text/plain").end();
    // This Occurrence holds an element with a number instead of an empty token. It must load as
    // the kind ZERO_OR_N with the count 2 stored apart from it, in n.
    df.open(0x28).text(0x3B, "2").end().token(0x30, 0x2D).end();
    Wbxml nodes;
    nodes.node("Acc").data(df.bytes).end();
    // "Any" covers the other codes and the gaps: it has no AccessType and no format, so both must
    // read as 0. Its DFType has both a DDF name and a MIME type.
    nodes.node("Any").open(0x16).token(0x28, 0x2A).token(0x30, 0x19).token(0x0C, 0x0F)
        .open(0x18).text(0x11, "urn:d").text(0x21, "m").end().end().end();
    TreePtr tree;
    ASSERT_EQ(deserialize(documentWith(nodes.bytes), tree.out()), 0);
    dt_NODE *acc = nullptr, *any = nullptr;
    ASSERT_EQ(dt_MT_TREE_FindNode(tree.get(), "./Acc", &acc), 0);
    ASSERT_EQ(dt_MT_TREE_FindNode(tree.get(), "./Any", &any), 0);
    const mrvn_DFPolicy *p = acc->policy;
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->accessTypes, MRVN_CMD_ADD | MRVN_CMD_GET | MRVN_CMD_REPLACE);
    EXPECT_EQ(p->caseSense, MRVN_DF_CASE_CIS);
    EXPECT_STREQ(p->defaultValue, "10");
    EXPECT_STREQ(p->description, "descr");
    EXPECT_EQ(p->format, static_cast<uint32_t>(MRVN_FORMAT_INT));
    EXPECT_STREQ(p->title, "title");
    EXPECT_STREQ(p->dfType, "text/plain");
    EXPECT_EQ(p->occurrence, MRVN_DF_OCC_ZERO_OR_N);
    EXPECT_EQ(p->n, 2);
    EXPECT_EQ(p->scope, MRVN_DF_SCOPE_PERMANENT);
    const mrvn_DFPolicy *q = any->policy;
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->accessTypes, 0u);
    EXPECT_EQ(q->occurrence, MRVN_DF_OCC_ONE_OR_MORE);
    EXPECT_EQ(q->scope, MRVN_DF_SCOPE_DYNAMIC);
    EXPECT_EQ(q->caseSense, MRVN_DF_CASE_CS);
    EXPECT_STREQ(q->dfType, "urn:d");  // the DDF name wins over the MIME type
    EXPECT_EQ(q->format, 0u);

    // The tree serialiser writes no DFProperties; the policy writer writes
    // them all, and they read back to the same policies.
    std::string plain;
    ASSERT_EQ(serialize(tree.get(), &plain), 0);
    // 0x56 is the DFProperties tag 0x16 with the content bit, but it is also the letter "V". The
    // search works only as long as no name or text in this tree contains that letter.
    EXPECT_EQ(plain.find('\x56'), std::string::npos);
    uint8_t *buffer = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(dt_TNDS_SerializeWithDF(tree.get(), &buffer, &length), 0);
    std::string withDF(reinterpret_cast<char *>(buffer), length);
    free(buffer);
    EXPECT_NE(withDF.find(Wbxml().open(0x28).text(0x3B, "2").end().bytes), std::string::npos);
    TreePtr again;
    ASSERT_EQ(deserialize(withDF, again.out()), 0);
    dt_NODE *reloaded = nullptr;
    ASSERT_EQ(dt_MT_TREE_FindNode(again.get(), "./Acc", &reloaded), 0);
    EXPECT_EQ(reloaded->policy->n, 2);
    EXPECT_STREQ(reloaded->policy->dfType, "text/plain");
    // With the flag set, the helper uses the policy writer on both passes, so the policies
    // themselves take part in the byte comparison.
    expectStableRoundTrip(tree.get(), true);
}

TEST(TndsPolicy, WithDFFlagGivesAccessTypeAndScope)
{
    dt_NODE *node = dt_NODE_Create("N");
    node->policy = static_cast<mrvn_DFPolicy *>(calloc(1, sizeof(mrvn_DFPolicy)));
    node->policy->accessTypes = MRVN_CMD_GET | MRVN_CMD_EXEC;
    node->policy->scope = MRVN_DF_SCOPE_PERMANENT;
    node->policy->title = strdup("not copied");
    dt_TNDS_Node document{};
    // The last argument asks for DFProperties. This conversion fills only access type and scope
    // from the policy, which is why the title was set: it must not show up in the result.
    ASSERT_EQ(dt_TNDS_Conv_Node_TNMtoTNDS(node, &document, 1), 0);
    ASSERT_NE(document.DFProperties, nullptr);
    EXPECT_EQ(document.DFProperties->AccessType, MRVN_CMD_GET | MRVN_CMD_EXEC);
    EXPECT_EQ(document.DFProperties->Scope, DT_TNDS_TAG_PERMANENT);
    EXPECT_EQ(document.DFProperties->DFTitle, nullptr);
    // The node has no info, so its format falls back to chr, as it does when a whole tree is
    // written.
    EXPECT_EQ(document.RTProperties->Format, DT_TNDS_TAG_CHR);
    // dt_tnds_SubTree_FreeMem also frees the node it is given, so the stack node is first copied
    // into a malloc block. The copy is shallow and takes over the inner pointers, so document must
    // not be released a second time. The policy still belongs to node and goes with it.
    dt_TNDS_Node *chain = static_cast<dt_TNDS_Node *>(malloc(sizeof document));
    *chain = document;
    dt_tnds_SubTree_FreeMem(chain);
    dt_NODE_Delete(node);
}

// Unnamed nodes are the placeholders of policy files: they load under the
// node that encloses them, with their descendants.
TEST(TndsPolicy, UnnamedPlaceholderNodesLoad)
{
    Wbxml nodes;
    // The first placeholder spells its missing name as an empty NodeName tag, and the second one,
    // two lines below, as a NodeName opened and closed without text. Both must load as an empty
    // string.
    nodes.node("DMAcc").open(0x24).empty(0x26).open(0x16).token(0x28, 0x3A).end();
    nodes.node("AppID").end().end();
    // A second unnamed node under the same parent must not be refused as a duplicate, although
    // ordinary siblings with equal names are.
    nodes.open(0x24).open(0x26).end().node("Other").end().end().end();
    TreePtr tree;
    ASSERT_EQ(deserialize(documentWith(nodes.bytes), tree.out()), 0);
    dt_NODE *acc = nullptr;
    ASSERT_EQ(dt_MT_TREE_FindNode(tree.get(), "./DMAcc", &acc), 0);
    const dt_NODE *first = acc->firstChild;
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->name, "");
    EXPECT_EQ(first->policy->occurrence, MRVN_DF_OCC_ZERO_OR_MORE);
    ASSERT_NE(first->firstChild, nullptr);
    EXPECT_STREQ(first->firstChild->name, "AppID");
    const dt_NODE *second = first->nextSibling;
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(second->name, "");
    EXPECT_STREQ(second->firstChild->name, "Other");
    EXPECT_TRUE(chainsConsistent(tree.get()));

    // Policies are included here, since the placeholder's occurrence would be lost by the plain
    // writer.
    expectStableRoundTrip(tree.get(), true);
}

TEST(TndsRead, NodeNestingIsBoundedWithoutExhaustingTheStack)
{
    // Builds depth nodes nested in each other, followed by as many END bytes. The names can all be
    // equal because each node is the only child of its parent.
    auto nested = [](int depth) {
        std::string nodes;
        for (int i = 0; i < depth; ++i)
            nodes += Wbxml().node("n").bytes;
        nodes += std::string(static_cast<size_t>(depth), '\x01');
        return documentWith(nodes);
    };
    // The deepest allowed nesting, one level more, and a depth at which a parser that recursed
    // without a bound could run out of stack. Only the document parser is called, because the URI
    // of such a chain would break the 512 limit when a tree is built.
    for (int depth : {DT_TNDS_MAX_NODE_DEPTH, DT_TNDS_MAX_NODE_DEPTH + 1, 200000}) {
        std::string bytes = nested(depth);
        dt_TNDS_MgmtTree document{};
        const uint8_t *position = reinterpret_cast<const uint8_t *>(bytes.data());
        LogCapture log;
        int32_t rc = dt_TNDS_DoDeSer(&position, position + bytes.size(), &document);
        EXPECT_EQ(rc, depth <= DT_TNDS_MAX_NODE_DEPTH ? 0 : 65535) << depth;
        EXPECT_EQ(log.contains("Node nesting deeper than"), depth > DT_TNDS_MAX_NODE_DEPTH);
        // The document is released after refused inputs as well, since nodes parsed before the
        // refusal may still be attached to it.
        dt_tnds_MgmtTree_FreeMem(&document);
    }
}

TEST(TndsWrite, SubTreeWriterNestsByParentNames)
{
    // Chain A, B (child of A), C (child of A): copies of the parent with the
    // same name count as the same parent.
    dt_TNDS_Node a{}, aCopy{}, b{}, c{};
    // The literals are cast to fit non-const fields. All four nodes live on the stack, so they
    // must not be passed to dt_tnds_SubTree_FreeMem.
    a.NodeName = const_cast<char *>("A");
    aCopy.NodeName = const_cast<char *>("A");
    b.NodeName = const_cast<char *>("B");
    c.NodeName = const_cast<char *>("C");
    a.next = &b;
    b.parent = &a;
    b.next = &c;
    // "C" points to another object than "B" does, yet must end up beside "B" inside "A". Comparing
    // the parents' addresses would close "A" too early or open it again.
    c.parent = &aCopy;
    uint32_t length = 0;
    // With a null buffer the call only measures and returns the needed length. The second call
    // takes that length as the capacity and must produce just as many bytes.
    ASSERT_EQ(dt_TNDS_Conv_SubTree_TNDStoWBXML(&a, DT_TNDS_WRITE_ALL, nullptr, &length), 0);
    std::vector<uint8_t> buffer(length);
    ASSERT_EQ(dt_TNDS_Conv_SubTree_TNDStoWBXML(&a, DT_TNDS_WRITE_ALL, buffer.data(), &length), 0);
    std::string bytes(buffer.begin(), buffer.end());
    Wbxml expected;
    // The fragment gets a complete header and VerDTD "1.2", though no version was passed in. Each
    // node also gets an empty RTProperties element, even without any properties.
    expected.header().open(0x20).text(0x37, "1.2");
    expected.node("A").open(0x2F).end().node("B").open(0x2F).end().end().node("C").open(0x2F).end().end().end();
    expected.end();
    EXPECT_EQ(bytes, expected.bytes);
}

TEST(TndsWrite, WriterRefusesAShortBufferAndNeedsNoSetUp)
{
    dt_TNDS_MgmtTree document{};
    uint32_t length = 0;
    // Every pass carries its own write manager: no dt_TNDS_Initialize first.
    ASSERT_EQ(dt_TNDS_Conv_TNDStoWBXML(&document, DT_TNDS_WRITE_ALL, nullptr, &length), 0);
    EXPECT_EQ(length, 36u);  // header, page switch, MgmtTree, END
    std::vector<uint8_t> buffer(length);
    // The length is read as the buffer's capacity on entry, so one byte less than the measured 36
    // has to be refused.
    uint32_t shortLength = length - 1;
    EXPECT_EQ(dt_TNDS_Conv_TNDStoWBXML(&document, DT_TNDS_WRITE_ALL, buffer.data(), &shortLength), 65535);
    EXPECT_EQ(shortLength, length - 1);  // untouched on failure
    // A failed writing pass leaves nothing behind for the next one.
    uint32_t again = 0;
    EXPECT_EQ(dt_TNDS_Conv_TNDStoWBXML(&document, DT_TNDS_WRITE_ALL, nullptr, &again), 0);
    EXPECT_EQ(again, length);
    // Neither a null document nor a null length pointer is accepted, not even on a pass that only
    // measures.
    EXPECT_EQ(dt_TNDS_Conv_TNDStoWBXML(nullptr, DT_TNDS_WRITE_ALL, nullptr, &again), 65535);
    EXPECT_EQ(dt_TNDS_Conv_TNDStoWBXML(&document, DT_TNDS_WRITE_ALL, nullptr, nullptr), 65535);
    EXPECT_EQ(dt_TNDS_Initialize(), 0);
    EXPECT_EQ(dt_TNDS_Init(), 0);
    dt_MT_TREE empty{};
    uint8_t *out = reinterpret_cast<uint8_t *>(1);
    EXPECT_EQ(dt_TNDS_Serialize(&empty, &out, &length), 65535);  // no root
    EXPECT_EQ(out, nullptr);
}

// The writer primitives write through the caller's write manager: the same
// bytes measured and written, and a buffer too small is a failure.
TEST(TndsWrite, PrimitivesWriteThroughTheCallersManager)
{
    dt_TNDS_Node node{};
    node.NodeName = const_cast<char *>("N");
    // The results are OR-ed together, so the sum is 0 only if each write succeeded, and one or
    // more failures of 65535 still give 65535. Running the same writes for measuring and for
    // writing makes the two lengths comparable.
    auto produce = [&node](mrvn_WriteManager *wm) {
        return dt_TNDS_AddTokenToWBXMLResBuf(wm, DT_TNDS_TAG_NODE, DT_TNDS_TAG_CONTENT, 0) |
               dt_TNDS_Conv_Node_TNDStoWBXML(wm, &node, DT_TNDS_WRITE_ALL) | dt_TNDS_AddStrToWBXMLResBuf(wm, "x") |
               dt_TNDS_AddStrToWBXMLResBuf(wm, nullptr) | dt_TNDS_AddTokenEndToWBXMLResBuf(wm);
    };
    // A zeroed manager has no buffer, so it only counts. The length it reports sizes the buffer
    // for the second manager.
    mrvn_WriteManager measure{};
    ASSERT_EQ(produce(&measure), 0);
    // The null string passed to dt_TNDS_AddStrToWBXMLResBuf is expected as an empty inline string,
    // not as nothing. The node's own END is added by the caller, as dt_TNDS_Conv_Node_TNDStoWBXML
    // leaves the element open for children.
    const std::string expected = Wbxml().node("N").open(DT_TNDS_TAG_RTPROPERTIES).end().str("x").str("").end().bytes;
    ASSERT_EQ(mrvn_getWriteLen(&measure), expected.size());
    std::vector<uint8_t> buffer(expected.size());
    mrvn_WriteManager write{};
    mrvn_setWriteBuffer(&write, buffer.data(), buffer.size());
    ASSERT_EQ(produce(&write), 0);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), expected);
    // One byte short: the last write does not fit.
    mrvn_setWriteBuffer(&write, buffer.data(), buffer.size() - 1);
    EXPECT_EQ(produce(&write), 65535);
    EXPECT_EQ(dt_TNDS_AddTokenEndToWBXMLResBuf(nullptr), 65535);
    EXPECT_EQ(dt_TNDS_Conv_Node_TNDStoWBXML(&measure, nullptr, DT_TNDS_WRITE_ALL), 65535);
}

TEST(TndsWrite, WriteMaskSuppressesElements)
{
    // Fields that the mask selects are mixed with fields it does not, so that both directions are
    // checked. Everything here is on the stack or a literal, so the document is not released at
    // the end.
    dt_TNDS_RTProperties props{};
    props.ACL = const_cast<char *>("a");
    props.Format = DT_TNDS_TAG_CHR;
    props.Name = const_cast<char *>("n");
    props.Size = const_cast<char *>("1");
    dt_TNDS_Node node{};
    node.NodeName = const_cast<char *>("N");
    node.Value = const_cast<char *>("v");
    node.RTProperties = &props;
    dt_TNDS_Entry entry{&node, &node, nullptr};
    dt_TNDS_MgmtTree document{};
    document.first = document.last = &entry;
    uint32_t length = 0;
    ASSERT_EQ(dt_TNDS_Conv_TNDStoWBXML(&document, DT_TNDS_WRITE_NAME | DT_TNDS_WRITE_SIZE, nullptr, &length), 0);
    std::vector<uint8_t> buffer(length);
    ASSERT_EQ(dt_TNDS_Conv_TNDStoWBXML(&document, DT_TNDS_WRITE_NAME | DT_TNDS_WRITE_SIZE, buffer.data(), &length), 0);
    Wbxml expected;
    // Name and Size are written, while Value, ACL and Format are left out although they are set.
    // The elements that give the document its shape, Node with its NodeName and RTProperties, are
    // written without a mask bit of their own. VerDTD is absent because the document has none.
    expected.header().open(0x20).node("N").open(0x2F).text(0x23, "n").text(0x31, "1").end().end().end();
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), expected.bytes);
}

TEST(TndsText, SetPCDATAValueJoinsAndInvertReverses)
{
    // A null holder means that there is no text yet. Each call replaces the pointer's target with
    // the joined text, and the caller releases the final string with free().
    char *holder = nullptr;
    ASSERT_EQ(setPCDATAValue(&holder, "ab"), 0);
    ASSERT_EQ(setPCDATAValue(&holder, "cd"), 0);
    EXPECT_STREQ(holder, "abcd");
    dt_TNDS_Do_InLineStrInvert(holder);
    EXPECT_STREQ(holder, "dcba");
    free(holder);
    // Four characters swap in pairs, while an odd length leaves one in the middle that has to stay
    // where it is. The array is writable because the reversal happens in place.
    char odd[] = "abc";
    dt_TNDS_Do_InLineStrInvert(odd);
    EXPECT_STREQ(odd, "cba");
    dt_TNDS_Do_InLineStrInvert(nullptr);
    EXPECT_EQ(setPCDATAValue(nullptr, "x"), 65535);
}

TEST(TndsTable, TagTableMatchesTheTokensAndEndsWithTheSentinel)
{
    size_t count = 0;
    // The tokens must run without gaps from 0x05, because an entry is then found at index token -
    // 5, as the name checks below do. 56 entries cover 0x05 to 0x3C, and the loop relies on the
    // 0xFF entry to stop.
    for (const dt_TNDS_TagToken *entry = tagTokenTable; entry->token != 0xFF; ++entry, ++count)
        EXPECT_EQ(entry->token, 0x05 + count) << entry->name;
    EXPECT_EQ(count, 56u);
    EXPECT_STREQ(tagTokenTable[count].name, "");
    EXPECT_STREQ(tagTokenTable[DT_TNDS_TAG_NODENAME - 5].name, "NodeName");
    EXPECT_STREQ(tagTokenTable[DT_TNDS_TAG_FMT_NODE - 5].name, "node");
}

// A tree with a wide level: 100,000 nodes, 10,000 of them siblings.
TEST(TndsRead, LargeTreeWithAWideLevelRoundTrips)
{
    TreePtr tree(dt_MT_TREE_Init("1.2"));
    ASSERT_EQ(dt_MT_TREE_AddNode(tree.get(), "./Wide", nullptr, makeInfo(nullptr, 0, MRVN_FORMAT_NODE), nullptr), 0);
    dt_NODE *wide = tree.get()->root->firstChild;
    char name[32];
    for (int i = 0; i < 10000; ++i) {
        snprintf(name, sizeof name, "s%d", i);
        // Adding below a node that is already at hand avoids looking up a URI 10,000 times, so
        // building the tree does not dominate the test.
        ASSERT_NE(dt_NODE_AddNode(wide, name, makeInfo("v", 0, MRVN_FORMAT_CHR)), nullptr);
    }
    // 900 groups with 99 leaves each give 90,000 nodes, besides the 10,000 under "Wide". These
    // leaves hold sized binary values and the wide ones unsized text, so both ways of writing a
    // value are used.
    for (int g = 0; g < 900; ++g) {
        snprintf(name, sizeof name, "./G%d", g);
        ASSERT_EQ(dt_MT_TREE_AddNode(tree.get(), name, nullptr, makeInfo(nullptr, 0, MRVN_FORMAT_NODE), nullptr), 0);
        // New children are appended, so the group just added is the root's last child.
        dt_NODE *group = tree.get()->root->lastChild;
        for (int i = 0; i < 99; ++i) {
            snprintf(name, sizeof name, "L%d", i);
            ASSERT_NE(dt_NODE_AddNode(group, name, makeInfo("12345", 5, MRVN_FORMAT_BIN)), nullptr);
        }
    }
    std::string bytes;
    ASSERT_EQ(serialize(tree.get(), &bytes), 0);
    TreePtr loaded;
    ASSERT_EQ(deserialize(bytes, loaded.out()), 0);
    EXPECT_EQ(describe(loaded.get()), describe(tree.get()));
    EXPECT_TRUE(chainsConsistent(loaded.get()));
}

// Each allocation failing in turn: loading and writing fail cleanly (ASan
// checks that nothing leaks) and leave no tree or buffer behind.
TEST(TndsFaults, EveryAllocationFailureIsReported)
{
    Wbxml nodes;
    // The document combines root properties, a counted and an inline value, a policy, type and
    // title strings, a mounted node and an unnamed one. Each brings allocations of its own, and
    // the loop below can only fail those that the document causes.
    nodes.node(".").open(0x2F).text(0x06, "Get=*").token(0x1C, 0x25).end().end();
    nodes.node("A").open(0x36).opaque("xy").end().open(0x16).token(0x28, 0x29).text(0x12, "d").end();
    nodes.open(0x2F).text(0x33, "t").text(0x34, "5").text(0x35, "text/plain").end();
    nodes.node("B").text(0x36, "b").end().end();
    nodes.node("M").text(0x2C, "./X").end();
    nodes.open(0x24).empty(0x26).end();
    const std::string bytes = documentWith(nodes.bytes);
    long loadRuns = 0;
    // Round nth lets nth allocations succeed and makes the next one fail. There is no fixed upper
    // bound: the loop goes on until a round finishes without reaching its failing allocation.
    for (long nth = 0;; ++nth, ++loadRuns) {
        dt_MT_TREE *tree = reinterpret_cast<dt_MT_TREE *>(1);
        failAllocationAfter(nth);
        int32_t rc = deserialize(bytes, &tree);
        // More allocations seen than allowed means that the failure took place in this round. The
        // counter is read before the injection is switched off, and it is switched off before any
        // check, because the test framework allocates memory too.
        bool injected = allocationsSeen() > nth;
        failAllocationAfter(-1);
        // The first undisturbed round must succeed. Its tree is then used to run the writer
        // through the same kind of loop, after which both loops are done.
        if (!injected) {
            ASSERT_EQ(rc, 0);
            std::string written;
            for (long wth = 0;; ++wth) {
                failAllocationAfter(wth);
                // The invalid start value shows that a failed write sets the buffer to null
                // itself, so a caller that frees it afterwards does no harm.
                uint8_t *buffer = reinterpret_cast<uint8_t *>(1);
                uint32_t length = 7;
                int32_t wrc = dt_TNDS_SerializeWithDF(tree, &buffer, &length);
                bool writeInjected = allocationsSeen() > wth;
                failAllocationAfter(-1);
                if (!writeInjected) {
                    EXPECT_EQ(wrc, 0);
                    free(buffer);
                    break;
                }
                EXPECT_EQ(wrc, 65535);
                EXPECT_EQ(buffer, nullptr);
            }
            dt_MT_TREE_Destroy(tree);
            break;
        }
        // Only a non-zero code is required here, since an allocation may fail during parsing or
        // while the tree is being built.
        EXPECT_NE(rc, 0) << nth;
        EXPECT_EQ(tree, nullptr);
    }
    // If the injection did not work, the very first round would succeed and end the loop with no
    // failures tested. The minimum of more than 20 failing rounds rules that out.
    EXPECT_GT(loadRuns, 20);
}

} // namespace

namespace {

// The reference loader: every node added by its URI with dt_MT_TREE_AddNode,
// in document order, exactly as the tree-building steps describe it.
int32_t referenceLoad(const std::string &bytes, dt_MT_TREE **out)
{
    *out = nullptr;
    dt_TNDS_MgmtTree document{};
    const uint8_t *position = reinterpret_cast<const uint8_t *>(bytes.data());
    if (dt_TNDS_DoDeSer(&position, position + bytes.size(), &document) != 0) {
        // A refused parse can leave a partly filled document, so it is released on this path too.
        dt_tnds_MgmtTree_FreeMem(&document);
        return 65535;
    }
    dt_MT_TREE *tree = dt_MT_TREE_Init(document.VerDTD);
    int32_t rc = 0;
    for (dt_TNDS_Entry *entry = document.first; entry != nullptr && rc == 0; entry = entry->next) {
        for (dt_TNDS_Node *node = entry->first; node != nullptr && rc == 0; node = node->next) {
            std::string uri;
            // A parentless "." without a Path is the root itself, and its URI is just ".". The
            // comparison needs a non-null NodeName, which holds for the documents of
            // randomDocument(), as they name each node.
            if (node->parent == nullptr && (node->Path == nullptr || !*node->Path) && strcmp(node->NodeName, ".") == 0) {
                uri = ".";
            } else {
                std::vector<std::string> pieces;
                bool viaPath = false;
                // Collects names from the node upwards and stops at the nearest ancestor with a
                // Path, since that path already says where the ancestor is mounted. For "C" inside
                // "N" mounted at "./A/B" the pieces are "C", "N", "./A/B".
                for (dt_TNDS_Node *walk = node; walk != nullptr; walk = walk->parent) {
                    pieces.push_back(walk->NodeName);
                    if (walk->Path != nullptr && *walk->Path) {
                        pieces.push_back(walk->Path);
                        viaPath = true;
                        break;
                    }
                }
                // A chain that neither ends at a mount path nor at "." belongs to a first-level
                // entry, so the root is added. Documents that nest everything inside "." already
                // have it.
                if (!viaPath && pieces.back() != ".")
                    pieces.push_back(".");
                // The pieces were gathered from the bottom up, so they are joined from last to
                // first, with no slash after the final one. The example above becomes "./A/B/N/C".
                for (size_t i = pieces.size(); i-- > 0;)
                    uri += pieces[i] + (i != 0 ? "/" : "");
            }
            // Each node gets the same default info, so this loader reproduces names, positions and
            // mount paths but no properties. That is why the results are compared with structure()
            // and not with describe().
            mrvn_NodeInfo *info = makeInfo();
            if (dt_MT_TREE_AddNode(tree, uri.c_str(), node->Path, info, nullptr) != 0) {
                // When adding fails, the info still belongs to the caller and has to be released
                // here.
                freeInfo(info);
                rc = 1;
            }
        }
    }
    dt_tnds_MgmtTree_FreeMem(&document);
    if (rc != 0) {
        dt_MT_TREE_Destroy(tree);
        return rc;
    }
    *out = tree;
    return 0;
}

// Random documents over a few names, with nesting, mount paths and
// repeated names, loaded both ways.
std::string randomDocument(unsigned seed, unsigned nameCount = 5, unsigned maxNodes = 8)
{
    // A small generator of its own makes each document depend on the seed alone, so a failing seed
    // can be replayed. Unsigned arithmetic wraps by definition, which the multiplications rely on.
    unsigned state = seed * 2654435761u + 1;
    auto next = [&state](unsigned bound) {
        state = state * 1103515245u + 12345u;
        // The upper bits are used because the low bits of such a generator repeat after very short
        // periods.
        return (state >> 16) % bound;
    };
    std::vector<std::string> names = {"A", "B", "C", "D", "N"};
    for (unsigned i = 5; i < nameCount; ++i)
        names.push_back("n" + std::to_string(i));
    // The paths partly reuse the node names, so a mounted node and an ordinary one can claim the
    // same place. One of them lacks the leading "./" to cover relative paths.
    const char *paths[] = {"./A", "./X/Y", "./A/B", "X/Y", "./N"};
    Wbxml w;
    w.header().open(DT_TNDS_TAG_MGMTTREE).text(DT_TNDS_TAG_VERDTD, "1.2");
    int entries = 1 + static_cast<int>(next(5));
    for (int e = 0; e < entries; ++e) {
        int open = 0;
        int count = 1 + static_cast<int>(next(maxNodes));
        for (int i = 0; i < count; ++i) {
            w.node(names[next(nameCount)]);
            // The chance of a mount shrinks as the number of names grows: 1 in 20 with five names,
            // 1 in 240 with sixty.
            if (next(4 * nameCount) == 0)
                w.text(DT_TNDS_TAG_PATH, paths[next(5)]);
            ++open;
            // Close some of the open nodes: the next one is a child, sibling or further up.
            int close = static_cast<int>(next(static_cast<unsigned>(open) + 1));
            // As soon as a third level is open, usually just the new node is closed, so the next
            // one becomes its sibling and a wide level builds up. One time in eight nothing is
            // closed and the nesting goes deeper.
            if (nameCount > 5 && open > 2)
                close = next(8) == 0 ? 0 : 1;  // mostly siblings: wide levels
            // The last node of an entry closes whatever is still open. Each entry is therefore
            // balanced, and refusals come from the tree and not from broken syntax.
            if (i + 1 == count)
                close = open;
            for (int c = 0; c < close; ++c, --open)
                w.end();
        }
    }
    w.end();
    return w.bytes;
}

// Prints one line per node, indented by depth, with the mount path if there is one. Sibling order
// is part of the text, so two trees match only if their children stand in the same order.
std::string structure(const dt_MT_TREE *tree)
{
    std::string out;
    std::vector<std::pair<const dt_NODE *, int>> stack{{tree->root, 0}};
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        out += std::string(static_cast<size_t>(depth), ' ') + node->name + (node->path ? " @" + std::string(node->path) : "") + "\n";
        std::vector<const dt_NODE *> children;
        for (const dt_NODE *c = node->firstChild; c != nullptr; c = c->nextSibling)
            children.push_back(c);
        // Children are pushed in reverse so that the first one is popped first, which gives
        // document order without recursion.
        for (size_t i = children.size(); i-- > 0;)
            stack.push_back({children[i], depth + 1});
    }
    return out;
}

// Returns the largest number of children that any single node has, so a "level" here means the
// children of one parent and not all nodes of equal depth.
size_t widestLevel(const dt_MT_TREE *tree)
{
    size_t widest = 0;
    std::vector<const dt_NODE *> stack{tree->root};
    while (!stack.empty()) {
        const dt_NODE *node = stack.back();
        stack.pop_back();
        size_t children = 0;
        for (const dt_NODE *c = node->firstChild; c != nullptr; c = c->nextSibling, ++children)
            stack.push_back(c);
        widest = std::max(widest, children);
    }
    return widest;
}

// Random documents of one kind, and how often each outcome must occur so
// that the comparison cannot pass by accident.
struct DifferentialCase {
    const char *name;
    unsigned seeds;
    unsigned names[2];  // distinct names, for even and odd seeds
    unsigned maxNodes;  // per top-level entry
    // The two minimums are compared with "greater than", so the real count must exceed them, while
    // minWidest may be met exactly.
    int minLoaded;
    int minRefused;
    size_t minWidest;   // some loaded tree has a level at least this wide
};

class TndsLoadDifferential : public ::testing::TestWithParam<DifferentialCase> {};

// The fast loader against the reference that adds every node by its URI:
// the same result code, and for a loaded document the same tree.
TEST_P(TndsLoadDifferential, LoadingMatchesAddingEveryNodeByItsUri)
{
    const DifferentialCase &c = GetParam();
    int loaded = 0, refused = 0;
    size_t widest = 0;
    for (unsigned seed = 0; seed < c.seeds; ++seed) {
        std::string bytes = randomDocument(seed, c.names[seed % 2], c.maxNodes);
        TreePtr fast, reference;
        int32_t rc = deserialize(bytes, fast.out());
        int32_t expected = referenceLoad(bytes, reference.out());
        // Result codes are compared for refused documents too: both loaders must refuse with the
        // same code, and a difference stops the test at the seed to replay.
        ASSERT_EQ(rc, expected) << "seed " << seed;
        if (rc == 0) {
            ++loaded;
            EXPECT_EQ(structure(fast.get()), structure(reference.get())) << "seed " << seed;
            EXPECT_TRUE(chainsConsistent(fast.get())) << "seed " << seed;
            // Only loaded trees count here, so that wide documents which were refused cannot
            // satisfy the width requirement.
            widest = std::max(widest, widestLevel(fast.get()));
        } else {
            ++refused;
        }
    }
    EXPECT_GT(loaded, c.minLoaded);
    EXPECT_GT(refused, c.minRefused);
    EXPECT_GE(widest, c.minWidest);
}

INSTANTIATE_TEST_SUITE_P(
    RandomDocuments, TndsLoadDifferential,
    ::testing::Values(
        // Few names, small documents: duplicates, mounts and nesting in every mix.
        DifferentialCase{"FewNames", 400, {5, 5}, 8, 40, 40, 0},
        // Wide levels: parents with dozens of children, where the loader
        // switches from walking the chain to its load index.  Few names give
        // duplicates often, many names rarely.
        DifferentialCase{"WideLevels", 300, {60, 3000}, 120, 20, 20, 41}),
    [](const ::testing::TestParamInfo<DifferentialCase> &info) { return std::string(info.param.name); });

// A duplicate among many siblings is refused wherever it stands.
TEST(TndsRead, DuplicateAmongManySiblingsIsRefused)
{
    // Three sizes lie close together around 16 and one is clearly wider, so the result must not
    // change with the way siblings are searched as their number grows.
    for (int siblings : {15, 16, 17, 40}) {
        // -1 stands for no duplicate and is the control: the same document must then load. The
        // other values repeat the first child, one inside the list, and the last one.
        for (int duplicate : {-1, 0, 10, siblings - 1}) {
            Wbxml nodes;
            nodes.node("P");
            for (int i = 0; i < siblings; ++i)
                nodes.node("c" + std::to_string(i)).end();
            if (duplicate >= 0)
                nodes.node("c" + std::to_string(duplicate)).end();
            // A further, unique child follows the repeated one, so the duplicate is never simply
            // the last node, and the refusal must hold although more valid content comes after it.
            nodes.node("last").end().end();
            TreePtr tree;
            int32_t rc = deserialize(documentWith(nodes.bytes), tree.out());
            EXPECT_EQ(rc, duplicate >= 0 ? 1 : 0) << siblings << " siblings, duplicate " << duplicate;
        }
    }
}

} // namespace
