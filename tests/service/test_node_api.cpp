// Node API, typed variants, code mapping, URI limits.
#include <time.h>

#include "service_fixture.h"
#include "dme/mrvn_dmtree.h"
#include "dme/mrvn_nodeinfo.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_dmtree_engine.h"
#include "dme/engine/mrvn_srvtree.h"
#include "dme/engine/mrvn_svchelp.h"

namespace svctest {
namespace {

// Exercises the node API through the fixture's ctx: tests plant nodes with the add calls or with
// leaf() and add(), then read them back by typed reads, by mrvn_ReadNode into an Info, or by
// value(). The calls under test answer API result codes, while the direct operations answer raw
// store codes, so the two families are checked against different constants.
class NodeApiTest : public ServiceTest {};

TEST_F(NodeApiTest, WriteNodeRaisesVerNoAndStampsTStamp)
{
    ASSERT_EQ(mrvn_AddCharNode(ctx, 0, "./N", "one"), MRVN_OK);
    // The mask names the properties to read. After the read it also tells which ones were
    // delivered, which is why the loop below tests the TSTAMP bit before it trusts tstamp.
    Info first(MRVN_NODE_VERNO | MRVN_NODE_TSTAMP);
    ASSERT_EQ(mrvn_ReadNode(ctx, 0, "./N", &first.info), MRVN_OK);
    EXPECT_EQ(first.info.verNo, 0);

    // Taken before the first write, so each stamp must fall between this value and the time after
    // its read. Both bounds admit equality because time() counts whole seconds and the loop
    // usually ends within one.
    const uint64_t before = static_cast<uint64_t>(time(nullptr));
    // The same text is written three times, yet verNo goes 1, 2, 3: it counts writes, not changes
    // of the value.
    for (uint16_t expected = 1; expected <= 3; ++expected) {
        ASSERT_EQ(mrvn_WriteCharNode(ctx, 0, "./N", "again"), MRVN_OK);
        Info now(MRVN_NODE_VERNO | MRVN_NODE_TSTAMP);
        ASSERT_EQ(mrvn_ReadNode(ctx, 0, "./N", &now.info), MRVN_OK);
        EXPECT_EQ(now.info.verNo, expected);
        ASSERT_TRUE(now.info.mask & MRVN_NODE_TSTAMP);
        EXPECT_GE(now.info.tstamp, before);
        EXPECT_LE(now.info.tstamp, static_cast<uint64_t>(time(nullptr)));
    }
    EXPECT_EQ(value("./N"), "again");

    // The caller's record keeps its own mask: no stamps leak into it.
    mrvn_NodeInfo mine = leaf(MRVN_FORMAT_CHR, "mine");
    ASSERT_EQ(mrvn_WriteNode(ctx, 0, "./N", &mine), MRVN_OK);
    // Exact equality is the point here: a VERNO or TSTAMP bit added to the caller's record during
    // the write would fail it.
    EXPECT_EQ(mine.mask, MRVN_NODE_FORMAT | MRVN_NODE_VALUE | MRVN_NODE_SIZE);
}

TEST_F(NodeApiTest, WriteOfAMissingNodeCreatesNothing)
{
    // A write is no substitute for an add. mrvn_AddCharNode, by contrast, works both ways and
    // replaces the value of a node that is already there.
    EXPECT_EQ(mrvn_WriteCharNode(ctx, 0, "./Missing", "x"), MRVN_ERR_NOT_FOUND);
    EXPECT_FALSE(exists("./Missing"));
}

TEST_F(NodeApiTest, AddOfAnExistingNode)
{
    mrvn_NodeInfo info = leaf(MRVN_FORMAT_CHR, "a");
    ASSERT_EQ(mrvn_AddNode(ctx, 0, "./E", &info), MRVN_OK);
    // The generic add refuses a second add of the same URI, while the typed variant on the next
    // line turns it into a replacement and succeeds.
    EXPECT_EQ(mrvn_AddNode(ctx, 0, "./E", &info), MRVN_ERR_ALREADY_EXISTS);
    EXPECT_EQ(mrvn_AddCharNode(ctx, 0, "./E", "replaced"), MRVN_OK);
    EXPECT_EQ(value("./E"), "replaced");
    EXPECT_EQ(mrvn_AddInteriorNode(ctx, 0, "./I"), MRVN_OK);
    // Repeating an interior add succeeds, so callers can use it to make sure that a parent exists.
    EXPECT_EQ(mrvn_AddInteriorNode(ctx, 0, "./I"), MRVN_OK);
    char *children = nullptr;
    ASSERT_EQ(mrvn_AddIntNode(ctx, 0, "./I/a", 5), MRVN_OK);
    ASSERT_EQ(mrvn_AddBoolNode(ctx, 0, "./I/b", 1), MRVN_OK);
    ASSERT_EQ(mrvn_ReadInteriorNode(ctx, 0, "./I", &children), MRVN_OK);
    // Child names come back as one string joined with slashes. The caller owns that string and
    // frees it.
    EXPECT_STREQ(children, "a/b");
    free(children);
    // Reading a leaf as an interior node fails. The pointer still holds the freed address from
    // above, so it must not be used or freed after this call.
    EXPECT_EQ(mrvn_ReadInteriorNode(ctx, 0, "./E", &children), MRVN_ERR_FAILED);
}

TEST_F(NodeApiTest, ResultCodesOfTheNodeApi)
{
    mrvn_NodeInfo info = leaf(MRVN_FORMAT_CHR, "a");
    EXPECT_EQ(mrvn_AddNode(nullptr, 0, "./X", &info), MRVN_ERR_NOT_INITIALIZED);
    EXPECT_EQ(mrvn_AddNode(ctx, 0, "./X", nullptr), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_AddNode(ctx, 0, "./X/", &info), MRVN_ERR_INVALID_PARAM) << "1002 maps to 2";
    // Deleting a missing node gives the general failure, whereas reading one below gives
    // NOT_FOUND. Callers cannot test for a missing node in the same way after both calls.
    EXPECT_EQ(mrvn_DeleteNode(ctx, 0, "./Nope"), MRVN_ERR_FAILED) << "the store's 1 passes unchanged";
    Info r(MRVN_NODE_VALUE);
    EXPECT_EQ(mrvn_ReadNode(ctx, 0, "./Nope", &r.info), MRVN_ERR_NOT_FOUND) << "1000 maps to 5";
    EXPECT_EQ(mrvn_ReadNode(ctx, 0, "./Nope", nullptr), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_WriteNode(ctx, 0, "./Nope", nullptr), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_SyncDMTree(nullptr), MRVN_ERR_NOT_INITIALIZED);
    EXPECT_EQ(mrvn_mtree_getNode(nullptr, 0, "./X", &r.info), MRVN_ERR_NOT_INITIALIZED);
    // The direct operations answer raw store codes.
    EXPECT_EQ(mrvn_DirectTreeAddNode(ctx, nullptr, "./X/", &info), MRVN_ERR_STORE_INVALID_URI);
    // The same read through mrvn_ReadNode gave MRVN_ERR_NOT_FOUND above; at this level the store's
    // code is not translated.
    EXPECT_EQ(mrvn_DirectTreeReadNode(ctx, "./Nope", &r.info), MRVN_ERR_STORE_NODE_NOT_FOUND);
    EXPECT_EQ(mrvn_DirectTreeWriteNode(ctx, nullptr, "./Nope", &info), MRVN_ERR_STORE_NODE_NOT_FOUND);
    // The two inputs sit on either side of the boundary: 999 answers 1 and 1000 answers 0.
    EXPECT_EQ(mrvn_SvcHelpGenericReturn(999), 1);
    EXPECT_EQ(mrvn_SvcHelpGenericReturn(1000), 0);
}

TEST_F(NodeApiTest, TypedReads)
{
    // Four different bytes, so a read that swapped the byte order or dropped a byte could not give
    // the same number.
    int32_t native = 0x01020304;
    mrvn_NodeInfo bin = leaf(MRVN_FORMAT_INT, nullptr, nullptr, "application/octet-stream");
    // The value is raw bytes and not text, so pointer, size and both mask bits are set by hand
    // instead of being passed to leaf() as a string.
    bin.mask |= MRVN_NODE_VALUE | MRVN_NODE_SIZE;
    bin.value = reinterpret_cast<uint8_t *>(&native);
    bin.size = sizeof native;
    add("./IntBin", bin);
    add("./IntText", leaf(MRVN_FORMAT_INT, "42"));
    add("./IntPlain", leaf(MRVN_FORMAT_INT, "-7", nullptr, "text/plain"));
    // The text 1 would parse as a number, so the failure expected for this node comes from its
    // type alone.
    add("./IntXml", leaf(MRVN_FORMAT_INT, "1", nullptr, "text/xml"));
    // An int node without a value is no error: it reads as 0 with MRVN_OK.
    add("./IntEmpty", leaf(MRVN_FORMAT_INT, nullptr));
    add("./Chr", leaf(MRVN_FORMAT_CHR, "text"));
    add("./BoolCaps", leaf(MRVN_FORMAT_BOOL, "TRUE"));
    add("./BoolNo", leaf(MRVN_FORMAT_BOOL, "no"));

    struct IntCase {
        const char *uri;
        int32_t rc;
        int32_t value;
    };
    const IntCase ints[] = {
        {"./IntBin", MRVN_OK, 0x01020304},
        {"./IntText", MRVN_OK, 42},
        {"./IntPlain", MRVN_OK, -7},
        {"./IntXml", MRVN_ERR_FAILED, 0},
        {"./IntEmpty", MRVN_OK, 0},
        {"./Chr", MRVN_ERR_FAILED, 0},
        {"./None", MRVN_ERR_NOT_FOUND, 0},
    };
    for (const IntCase &c : ints) {
        // No expected value is -1, so a read that reports success without writing its output is
        // caught. After a failure the output is not checked.
        int32_t out = -1;
        EXPECT_EQ(mrvn_ReadIntNode(ctx, 0, c.uri, &out), c.rc) << c.uri;
        if (c.rc == MRVN_OK) {
            EXPECT_EQ(out, c.value) << c.uri;
        }
    }

    // TRUE in capitals reads as 1, and the text no reads as 0 with success rather than as an
    // error. Only the int node, whose format is wrong, makes the read fail.
    struct BoolCase {
        const char *uri;
        int32_t rc;
        int32_t value;
    };
    const BoolCase bools[] = {
        {"./BoolCaps", MRVN_OK, 1},
        {"./BoolNo", MRVN_OK, 0},
        {"./IntText", MRVN_ERR_FAILED, 0},
    };
    for (const BoolCase &c : bools) {
        int32_t out = -1;
        EXPECT_EQ(mrvn_ReadBoolNode(ctx, 0, c.uri, &out), c.rc) << c.uri;
        if (c.rc == MRVN_OK) {
            EXPECT_EQ(out, c.value) << c.uri;
        }
    }

    char *text = nullptr;
    ASSERT_EQ(mrvn_ReadChrNode(ctx, 0, "./Chr", &text), MRVN_OK);
    EXPECT_STREQ(text, "text");
    free(text);
    // The format decides, not the content: the node holds the text 42, but a character read of an
    // int node is refused.
    EXPECT_EQ(mrvn_ReadChrNode(ctx, 0, "./IntText", &text), MRVN_ERR_FAILED);
    // A null output pointer is accepted when the node exists and has the right format.
    EXPECT_EQ(mrvn_ReadChrNode(ctx, 0, "./Chr", nullptr), MRVN_OK);

    // The typed writes store decimal text and "true"/"false".
    ASSERT_EQ(mrvn_WriteIntNode(ctx, 0, "./IntText", -123), MRVN_OK);
    int32_t back = 0;
    ASSERT_EQ(mrvn_ReadIntNode(ctx, 0, "./IntText", &back), MRVN_OK);
    EXPECT_EQ(back, -123);
    ASSERT_EQ(mrvn_WriteBoolNode(ctx, 0, "./BoolNo", 1), MRVN_OK);
    EXPECT_EQ(value("./BoolNo"), "true");
}

// An octet-stream int or bool holds exactly four native bytes; any other
// size is not a value of the node (1), never a partial or an over-read.
struct OctetCase {
    // Also becomes the suffix of the test name, so it must be unique in the list and made of
    // letters and digits.
    const char *name;
    uint32_t format;
    // How many bytes of the eight-byte buffer in the test are stored. It must not exceed 8, or the
    // test itself would point past its buffer.
    size_t bytes;
    int32_t rc;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter, so it has
// to stay in the namespace of OctetCase.
void PrintTo(const OctetCase &c, std::ostream *os)
{
    *os << c.name;
}

class OctetStreamReadTest : public ServiceTest, public ::testing::WithParamInterface<OctetCase> {};

TEST_P(OctetStreamReadTest, NeedsExactlyFourBytes)
{
    const OctetCase &c = GetParam();
    // The bytes after the fourth are non-zero filler, so a size of 5 or 8 really carries extra
    // data instead of zeros.
    const uint8_t bytes[8] = {0x04, 0x03, 0x02, 0x01, 0x7f, 0x7f, 0x7f, 0x7f};
    mrvn_NodeInfo info = leaf(c.format, nullptr, nullptr, "application/octet-stream");
    info.mask |= MRVN_NODE_VALUE | MRVN_NODE_SIZE;
    info.value = const_cast<uint8_t *>(bytes);
    info.size = c.bytes;
    add("./Bin", info);
    int32_t out = -1;
    // Formats other than INT go to the bool read, so a new case with a third format would need its
    // own branch here.
    const int32_t rc = c.format == MRVN_FORMAT_INT ? mrvn_ReadIntNode(ctx, 0, "./Bin", &out)
                                                   : mrvn_ReadBoolNode(ctx, 0, "./Bin", &out);
    EXPECT_EQ(rc, c.rc);
    if (c.rc == MRVN_OK) {
        int32_t native = 0;
        // The expected number is built from the same bytes in the machine's own order, so the
        // check holds on either endianness. Bool4 is compared with this number too: a four-byte
        // bool is handed out as stored and not reduced to 1.
        memcpy(&native, bytes, sizeof native);
        EXPECT_EQ(out, native);
    }
}

// Sizes 3 and 5 enclose the one accepted size for both formats, and 8 would catch a reader that
// takes the first half of a longer value.
INSTANTIATE_TEST_SUITE_P(Sizes, OctetStreamReadTest,
                         ::testing::Values(OctetCase{"Int1", MRVN_FORMAT_INT, 1, MRVN_ERR_FAILED},
                                           OctetCase{"Int3", MRVN_FORMAT_INT, 3, MRVN_ERR_FAILED},
                                           OctetCase{"Int4", MRVN_FORMAT_INT, 4, MRVN_OK},
                                           OctetCase{"Int5", MRVN_FORMAT_INT, 5, MRVN_ERR_FAILED},
                                           OctetCase{"Int8", MRVN_FORMAT_INT, 8, MRVN_ERR_FAILED},
                                           OctetCase{"Bool3", MRVN_FORMAT_BOOL, 3, MRVN_ERR_FAILED},
                                           OctetCase{"Bool4", MRVN_FORMAT_BOOL, 4, MRVN_OK},
                                           OctetCase{"Bool5", MRVN_FORMAT_BOOL, 5, MRVN_ERR_FAILED},
                                           OctetCase{"Bool8", MRVN_FORMAT_BOOL, 8, MRVN_ERR_FAILED}),
                         [](const ::testing::TestParamInfo<OctetCase> &info) { return std::string(info.param.name); });

// URI limits of ./DevDetail/URI and the loader's own limits.
struct LimitCase {
    const char *name;
    // Zero or a negative number switches a limit off. The loader's limits of 256 characters for a
    // name and 512 for a URI still hold then.
    int32_t maxDepth, maxTotLen, maxSegLen;
    std::string uri;
    bool accepted;
};

void PrintTo(const LimitCase &c, std::ostream *os)
{
    *os << c.name;
}

class UriLimitTest : public ServiceTest, public ::testing::WithParamInterface<LimitCase> {};

// One URI goes through the validator and then through the adds, which must agree on whether it is
// acceptable, each in its own kind of code.
TEST_P(UriLimitTest, WritePathsRefuseWhatTheLimitsRefuse)
{
    const LimitCase &c = GetParam();
    // The limits are set directly in the context, so no DevDetail nodes are needed and each case
    // controls them exactly.
    ctx->maxDepth = c.maxDepth;
    ctx->maxTotLen = c.maxTotLen;
    ctx->maxSegLen = c.maxSegLen;
    EXPECT_EQ(mrvn_SvcHelpValidateURI(ctx, c.uri.c_str()), c.accepted ? MRVN_OK : MRVN_ERR_STORE_INVALID_URI);

    mrvn_NodeInfo info = leaf(MRVN_FORMAT_CHR, "v");
    // This add has to come first. For an accepted URI it creates the node, and the two adds after
    // it then expect NODE_EXISTS, which proves that they got past the URI check.
    EXPECT_EQ(mrvn_SrvTreeAdd(ctx, "srv", c.uri.c_str(), &info), c.accepted ? 200 : 414);
    EXPECT_EQ(mrvn_DirectTreeAddNode(ctx, nullptr, c.uri.c_str(), &info),
              c.accepted ? MRVN_ERR_STORE_NODE_EXISTS : MRVN_ERR_STORE_INVALID_URI);
    EXPECT_EQ(mrvn_SvcHelpAddNodeP(ctx, nullptr, c.uri.c_str(), &info),
              c.accepted ? MRVN_ERR_STORE_NODE_EXISTS : MRVN_ERR_STORE_INVALID_URI)
        << "the engine's checked add answers engine codes";
    if (!c.accepted) {
        // The API reports a refused URI as a bad parameter, while the direct delete below keeps
        // the store's code.
        EXPECT_EQ(mrvn_AddCharNode(ctx, 0, c.uri.c_str(), "v"), MRVN_ERR_INVALID_PARAM);
        EXPECT_EQ(mrvn_DirectTreeDeleteNode(ctx, c.uri.c_str()), MRVN_ERR_STORE_INVALID_URI);
    }
}

const std::string kSeg256(256, 's');
// 604 characters in segments of 200, so a cut at 512 tests the length of the URI without breaking
// the name limit.
const std::string kLong = "./" + std::string(200, 'a') + "/" + std::string(200, 'b') + "/" + std::string(200, 'c');

// Cases come mostly in pairs around a limit. With a total of 20, the prefix ./A/B/C/ has 8
// characters and 0123456789ab has 12, which just fits; one more is refused. Depth counts the
// slashes after the leading ./, so with 2 the URI ./A/B/C passes and ./A/B/C/D does not. The two
// long URIs set the total to 600, so that the loader's 512 is what decides.
INSTANTIATE_TEST_SUITE_P(
    Limits, UriLimitTest,
    ::testing::Values(LimitCase{"SegLen10Ok", 0, 0, 10, "./A/0123456789", true},
                      LimitCase{"SegLen10Over", 0, 0, 10, "./A/01234567890", false},
                      LimitCase{"SegLen0", 0, 0, 0, "./A/01234567890123456789", true},
                      LimitCase{"Depth2Ok", 2, 0, 0, "./A/B/C", true},
                      LimitCase{"Depth2Over", 2, 0, 0, "./A/B/C/D", false},
                      LimitCase{"TotLen20Ok", 0, 20, 0, "./A/B/C/0123456789ab", true},
                      LimitCase{"TotLen20Over", 0, 20, 0, "./A/B/C/0123456789abc", false},
                      LimitCase{"NegativeIsNoLimit", -1, -1, -1, "./A/B/C/D/E/F", true},
                      LimitCase{"LoaderName256", 0, 0, 0, "./" + kSeg256, true},
                      LimitCase{"LoaderName257", 0, 0, 0, "./" + kSeg256 + "s", false},
                      LimitCase{"LoaderUri512", 0, 600, 0, kLong.substr(0, 512), true},
                      LimitCase{"LoaderUri513", 0, 600, 0, kLong.substr(0, 511) + "/x", false}),
    [](const ::testing::TestParamInfo<LimitCase> &info) { return std::string(info.param.name); });

// A plain test on a parameterised fixture: it runs once, and GetParam() must not be called in it.
TEST_F(UriLimitTest, LimitsAreReadFromTheTreeAtInitialisation)
{
    addLeaf("./DevDetail/URI/MaxDepth", "3");
    addLeaf("./DevDetail/URI/MaxTotLen", "40");
    addLeaf("./DevDetail/URI/MaxSegLen", "12");
    // The sync comes before reopen() so that the new leaves are in the stored tree when it is read
    // again.
    ASSERT_EQ(mrvn_SyncDMTree(ctx), MRVN_OK);
    reopen();
    EXPECT_EQ(ctx->maxDepth, 3);
    EXPECT_EQ(ctx->maxTotLen, 40);
    EXPECT_EQ(ctx->maxSegLen, 12);
    // Fits the three limits at once: two slashes after ./, 25 characters in all and a longest
    // segment of 9.
    EXPECT_EQ(mrvn_SvcHelpValidateURI(ctx, "./DevDetail/URI/MaxSegLen"), MRVN_OK);
    // Has only 11 characters and one-letter segments, so it is the depth, four against a limit of
    // 3, that refuses it.
    EXPECT_EQ(mrvn_SvcHelpValidateURI(ctx, "./A/B/C/D/E"), MRVN_ERR_STORE_INVALID_URI);
}

TEST_F(UriLimitTest, MalformedUris)
{
    // Covers an empty string, a missing ./ at the start, a trailing slash, an empty segment and a
    // segment that begins with a dot. A dot inside a name is fine, as the last check shows.
    for (const char *uri : {"", "/A", "A/B", "./", "./A/", "./A//B", "./A/.B", ".A"})
        EXPECT_EQ(mrvn_SvcHelpValidateURI(ctx, uri), MRVN_ERR_STORE_INVALID_URI) << uri;
    EXPECT_EQ(mrvn_SvcHelpValidateURI(ctx, nullptr), MRVN_ERR_STORE_INVALID_URI);
    EXPECT_EQ(mrvn_SvcHelpValidateURI(nullptr, "./A"), MRVN_ERR_NOT_INITIALIZED);
    EXPECT_EQ(mrvn_SvcHelpValidateURI(ctx, "."), MRVN_OK);
    EXPECT_EQ(mrvn_SvcHelpValidateURI(ctx, "./a.b"), MRVN_OK);
}

} // namespace
} // namespace svctest
