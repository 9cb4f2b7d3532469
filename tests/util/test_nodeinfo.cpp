// Node information record: merge copy, ownership, names, bounded copies.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include "dme/mrvn_nodeinfo.h"
#include "dme/mrvn_result.h"

namespace {

// A record that owns everything it points to, released on scope exit.
struct OwnedInfo {
    OwnedInfo() { mrvn_InitializeNodeInfo(&info); }
    ~OwnedInfo() { mrvn_FreeNodeInfo(&info); }
    // The mask bit marks ownership: an old text is freed only if its bit is set, and the bit is
    // set afterwards so that mrvn_FreeNodeInfo releases the new one.
    void setText(char **field, uint32_t bit, const char *text)
    {
        if ((info.mask & bit) != 0) {
            free(*field);
        }
        *field = strdup(text);
        info.mask |= bit;
    }
    void setValue(const void *bytes, uint64_t size)
    {
        if ((info.mask & MRVN_NODE_VALUE) != 0) {
            free(info.value);
        }
        // One byte more than size holds a NUL, so the value can also be read as text. The size
        // leaves it out: "ab\0cd" has size 5 in a block of 6.
        info.value = static_cast<uint8_t *>(malloc(size + 1));
        memcpy(info.value, bytes, size);
        info.value[size] = 0;
        info.size = size;
        info.mask |= MRVN_NODE_VALUE | MRVN_NODE_SIZE;
    }
    mrvn_NodeInfo info;
};

TEST(NodeInfoTest, CopyMergesAndOwnsItsCopies)
{
    OwnedInfo destination;
    destination.setText(&destination.info.name, MRVN_NODE_NAME, "old");
    destination.setText(&destination.info.title, MRVN_NODE_TITLE, "kept title");
    destination.setValue("old value", 9);

    OwnedInfo source;
    source.setText(&source.info.name, MRVN_NODE_NAME, "new");
    source.setText(&source.info.acl, MRVN_NODE_ACL, "Get=*");
    source.setText(&source.info.type, MRVN_NODE_TYPE, "text/plain");
    // The NUL inside the value shows whether the copy goes by size; going by text length would
    // stop after "ab".
    source.setValue("ab\0cd", 5);
    source.info.format = MRVN_FORMAT_BIN;
    source.info.tstamp = 1700000000u;
    source.info.verNo = 7;
    source.info.mask |= MRVN_NODE_FORMAT | MRVN_NODE_TSTAMP | MRVN_NODE_VERNO;

    ASSERT_EQ(mrvn_CopyNodeInfo(&destination.info, &source.info), MRVN_OK);
    const mrvn_NodeInfo &d = destination.info;
    // The masks are joined: the source brings every bit but the title's, and the title was already
    // set in the destination.
    EXPECT_EQ(d.mask, MRVN_NODE_ALL);
    EXPECT_STREQ(d.name, "new");
    EXPECT_STREQ(d.title, "kept title");
    EXPECT_STREQ(d.acl, "Get=*");
    EXPECT_STREQ(d.type, "text/plain");
    EXPECT_EQ(d.format, static_cast<uint32_t>(MRVN_FORMAT_BIN));
    EXPECT_EQ(d.tstamp, 1700000000u);
    EXPECT_EQ(d.verNo, 7);
    ASSERT_EQ(d.size, 5u);
    EXPECT_EQ(memcmp(d.value, "ab\0cd\0", 6), 0);  // all five bytes, then a NUL

    // Nothing shared: the source can go and the copies stay.
    EXPECT_NE(d.name, source.info.name);
    EXPECT_NE(d.value, source.info.value);
    EXPECT_NE(d.acl, source.info.acl);
    // The source's destructor frees the record a second time at scope exit, which does nothing
    // because this call cleared the mask.
    mrvn_FreeNodeInfo(&source.info);
    EXPECT_STREQ(destination.info.name, "new");
}

TEST(NodeInfoTest, CopyCornerCases)
{
    // A source with mask 0 changes nothing, even where its pointers are set.
    OwnedInfo destination;
    destination.setText(&destination.info.name, MRVN_NODE_NAME, "mine");
    mrvn_NodeInfo empty;
    mrvn_InitializeNodeInfo(&empty);
    // A literal that must be neither copied nor freed. The record is a plain mrvn_NodeInfo without
    // OwnedInfo's destructor, and its mask stays 0.
    empty.name = const_cast<char *>("ignored");
    EXPECT_EQ(mrvn_CopyNodeInfo(&destination.info, &empty), MRVN_OK);
    EXPECT_EQ(destination.info.mask, MRVN_NODE_NAME);
    EXPECT_STREQ(destination.info.name, "mine");

    // Value bit with a null value: only the size travels.
    destination.setValue("xyz", 3);
    mrvn_NodeInfo sizeOnly;
    mrvn_InitializeNodeInfo(&sizeOnly);
    // The value pointer is still null from the initialisation. After the copy the destination says
    // size 42 but keeps its three-byte "xyz", so size is then no guide to how much of the value
    // can be read.
    sizeOnly.mask = MRVN_NODE_VALUE | MRVN_NODE_SIZE;
    sizeOnly.size = 42;
    EXPECT_EQ(mrvn_CopyNodeInfo(&destination.info, &sizeOnly), MRVN_OK);
    EXPECT_EQ(destination.info.size, 42u);
    EXPECT_STREQ(reinterpret_cast<char *>(destination.info.value), "xyz");

    // Size 0: the value's text length stands in.
    OwnedInfo textValue;
    textValue.setValue("abc", 3);
    // Both mask bits stay set, so the record claims a value of size 0 while its text is "abc".
    textValue.info.size = 0;
    OwnedInfo copy;
    EXPECT_EQ(mrvn_CopyNodeInfo(&copy.info, &textValue.info), MRVN_OK);
    EXPECT_STREQ(reinterpret_cast<char *>(copy.info.value), "abc");
    EXPECT_EQ(copy.info.mask, MRVN_NODE_VALUE | MRVN_NODE_SIZE);

    // A bit set with a null text copies nothing for that field.
    mrvn_NodeInfo nullName;
    mrvn_InitializeNodeInfo(&nullName);
    nullName.mask = MRVN_NODE_NAME;
    EXPECT_EQ(mrvn_CopyNodeInfo(&destination.info, &nullName), MRVN_OK);
    EXPECT_STREQ(destination.info.name, "mine");

    // A null record on either side gives MRVN_ERR_FAILED here, whereas mrvn_InitializeNodeInfo
    // reports MRVN_ERR_INVALID_PARAM.
    EXPECT_EQ(mrvn_CopyNodeInfo(nullptr, &destination.info), MRVN_ERR_FAILED);
    EXPECT_EQ(mrvn_CopyNodeInfo(&destination.info, nullptr), MRVN_ERR_FAILED);
}

// Source and destination pointers are the same here, so releasing a field before duplicating it
// would read freed memory.
TEST(NodeInfoTest, CopyOntoItselfKeepsEveryField)
{
    OwnedInfo self;
    self.setText(&self.info.name, MRVN_NODE_NAME, "n");
    self.setText(&self.info.type, MRVN_NODE_TYPE, "t");
    self.setValue("v\0w", 3);
    ASSERT_EQ(mrvn_CopyNodeInfo(&self.info, &self.info), MRVN_OK);
    EXPECT_STREQ(self.info.name, "n");
    EXPECT_STREQ(self.info.type, "t");
    EXPECT_EQ(self.info.size, 3u);
    EXPECT_EQ(memcmp(self.info.value, "v\0w\0", 4), 0);
}

TEST(NodeInfoTest, FreeHonoursTheMaskAndIsSafeTwice)
{
    mrvn_NodeInfo info;
    ASSERT_EQ(mrvn_InitializeNodeInfo(&info), MRVN_OK);
    EXPECT_EQ(mrvn_InitializeNodeInfo(nullptr), MRVN_ERR_INVALID_PARAM);
    // A stack array, so an attempt to free it would be caught. Its pointer is still cleared along
    // with the rest of the record.
    char borrowed[] = "not owned";
    info.title = borrowed;  // bit clear: never freed
    info.name = strdup("owned");
    info.mask = MRVN_NODE_NAME;
    mrvn_FreeNodeInfo(&info);
    EXPECT_EQ(info.mask, 0u);
    EXPECT_EQ(info.name, nullptr);
    EXPECT_EQ(info.title, nullptr);
    // The mask is 0 by now, so there is nothing left to release.
    mrvn_FreeNodeInfo(&info);
    mrvn_FreeNodeInfo(nullptr);
    EXPECT_STREQ(borrowed, "not owned");
}

TEST(NodeInfoTest, FormatNamesBothWays)
{
    // The position in this table is the format code minus one: "b64" is 1 and "float" is 11.
    // Reordering the entries breaks both directions.
    const char *const names[] = {"b64", "bin", "bool", "chr", "int", "node",
                                 "null", "xml", "date", "time", "float"};
    for (uint32_t code = 1; code <= 11; ++code) {
        SCOPED_TRACE(code);
        EXPECT_STREQ(mrvn_NodeFormatName(code), names[code - 1]);
        EXPECT_EQ(mrvn_NodeFormatFromName(names[code - 1]), code);
    }
    EXPECT_EQ(mrvn_NodeFormatName(MRVN_FORMAT_UNSET), nullptr);
    EXPECT_EQ(mrvn_NodeFormatName(12), nullptr);
    // Names match exactly, including case and trailing blanks. 0 means unknown and lies outside
    // the valid codes 1 to 11.
    for (const char *unknown : {"", "Chr", "string", "b64 "}) {
        EXPECT_EQ(mrvn_NodeFormatFromName(unknown), 0u) << unknown;
    }
    EXPECT_EQ(mrvn_NodeFormatFromName(nullptr), 0u);
}

TEST(NodeInfoTest, PropertyNames)
{
    struct Case {
        const char *name;
        uint32_t bit;
    };
    // The bits are written as numbers rather than through the macros, so a renumbered macro makes
    // a row fail. Matching is case sensitive: "TStamp" is known, "Tstamp" is not.
    const Case cases[] = {
        {"ACL", 0x002},   {"Format", 0x004}, {"Name", 0x001},   {"Size", 0x010},  {"Title", 0x020},
        {"TStamp", 0x040}, {"Type", 0x080},  {"VerNo", 0x100},  {"Value", 0x008}, {"acl", 0},
        {"Tstamp", 0},    {"", 0},
    };
    uint32_t all = 0;
    for (const Case &c : cases) {
        EXPECT_EQ(mrvn_NodePropertyBit(c.name), c.bit) << c.name;
        all |= c.bit;
    }
    // The nine bits combine to 0x1FF, so a property added to MRVN_NODE_ALL without a row here
    // fails the test.
    EXPECT_EQ(all, MRVN_NODE_ALL);
    EXPECT_EQ(mrvn_NodePropertyBit(nullptr), 0u);
}

TEST(BoundedCopyTest, CopiesAtMostTheDestinationSize)
{
    char destination[4] = {'-', '-', '-', '-'};
    // The return value is the smaller of the two sizes: 3 of 6 bytes are copied and the fourth
    // byte keeps its '-'.
    EXPECT_EQ(vexa_dme_memscpy(destination, 3, "abcdef", 6), 3u);
    EXPECT_EQ(memcmp(destination, "abc-", 4), 0);
    EXPECT_EQ(vexa_dme_memscpy(destination, 4, "xy", 2), 2u);
    // The 'c' is left from the first copy: a short source is neither padded nor terminated.
    EXPECT_EQ(memcmp(destination, "xyc-", 4), 0);
    EXPECT_EQ(vexa_dme_memscpy(nullptr, 4, "xy", 2), 0u);

    char overlap[] = "0123456789";
    // Moves "01234" two places up within the same array. A simple forward copy would read bytes it
    // had already overwritten and give "0101010789".
    EXPECT_EQ(vexa_dme_memsmove(overlap + 2, 5, overlap, 8), 5u);
    EXPECT_STREQ(overlap, "0101234789");
    // The opposite direction: "101" moves down by one place, and the bytes after the third stay as
    // they were.
    EXPECT_EQ(vexa_dme_memsmove(overlap, 10, overlap + 1, 3), 3u);
    EXPECT_STREQ(overlap, "1011234789");
}

} // namespace
