// Heap copies of texts and byte runs, and value lengths of node records.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/mrvn_nodeinfo_int.h"
#include "util/mrvn_text.h"
#include "dme/mrvn_nodeinfo.h"

namespace {

using dme::util::copyBytes;
using dme::util::copyText;
using dme::util::MallocPtr;
using dme::util::valueLength;

struct ByteCase {
    const char *name;
    const char *bytes;  // may hold NULs; null with length 0
    size_t length;
};

const ByteCase kByteCases[] = {
    {"plain", "abc", 3},
    {"prefix of a longer text", "abcdef", 2},
    {"embedded NULs are copied as bytes", "a\0b\0", 4},
    {"empty run", "", 0},
    {"no bytes at all", nullptr, 0},
};

class CopyBytesTest : public ::testing::TestWithParam<ByteCase> {};

// Every copy holds exactly the bytes asked for, then a NUL the caller can
// rely on when it reads the copy as a text.
TEST_P(CopyBytesTest, CopiesTheRunAndTerminatesIt)
{
    const ByteCase &c = GetParam();
    MallocPtr<uint8_t> bytes(copyBytes(c.bytes, c.length));
    ASSERT_TRUE(bytes);
    if (c.length != 0) {
        EXPECT_EQ(std::memcmp(bytes.get(), c.bytes, c.length), 0);
    }
    EXPECT_EQ(bytes.get()[c.length], 0);

    MallocPtr<char> text(copyText(c.bytes, c.length));
    ASSERT_TRUE(text);
    EXPECT_EQ(std::string(text.get(), c.length + 1), std::string(c.bytes ? c.bytes : "", c.length) + '\0');
}

INSTANTIATE_TEST_SUITE_P(Runs, CopyBytesTest, ::testing::ValuesIn(kByteCases),
                         [](const ::testing::TestParamInfo<ByteCase> &info) {
                             std::string name;
                             for (const char *p = info.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

TEST(CopyText, CopiesAWholeTextIntoItsOwnBlock)
{
    char source[] = "./DevInfo/DevId";
    MallocPtr<char> copy(copyText(source));
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.get(), source);
    source[0] = 'X';
    EXPECT_STREQ(copy.get(), "./DevInfo/DevId");
}

TEST(CopyText, NullTextGivesNull)
{
    EXPECT_EQ(copyText(nullptr), nullptr);
}

// A length that leaves no room for the terminator is refused before any
// allocation: length + 1 would wrap to a zero-byte block.
TEST(CopyBytes, RefusesALengthWithoutRoomForTheTerminator)
{
    EXPECT_EQ(copyBytes("x", SIZE_MAX), nullptr);
    EXPECT_EQ(copyText("x", SIZE_MAX), nullptr);
}

struct LengthCase {
    const char *name;
    const char *value;
    uint64_t size;
    size_t expected;
};

const LengthCase kLengthCases[] = {
    {"a size wins over the text length", "abcdef", 2, 2},
    {"size 0 counts the text", "abc", 0, 3},
    {"a size counts past an embedded NUL", "a\0c", 3, 3},
    {"no value has no length", nullptr, 7, 0},
    {"an empty text", "", 0, 0},
};

TEST(ValueLength, SizeOrTextLength)
{
    for (const LengthCase &c : kLengthCases)
        EXPECT_EQ(valueLength(c.value, c.size), c.expected) << c.name;
}

// The guard's record starts empty with the asked mask, and what a reader
// stores in it is released with it (the leak checker of the sanitizer build
// sees a field that is not).
TEST(NodeInfoGuard, StartsWithTheRequestAndReleasesWhatWasStored)
{
    dme::util::NodeInfoGuard node(MRVN_NODE_VALUE | MRVN_NODE_ACL);
    EXPECT_EQ(node.info.mask, MRVN_NODE_VALUE | MRVN_NODE_ACL);
    EXPECT_EQ(node.info.value, nullptr);
    EXPECT_EQ(node.info.acl, nullptr);
    node.info.value = copyBytes("v", 1);
    node.info.acl = copyText("Get=*");
    ASSERT_NE(node.info.value, nullptr);
    ASSERT_NE(node.info.acl, nullptr);
}

TEST(EqualConstantTime, EveryDifferingByteIsSeen)
{
    const uint8_t a[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    EXPECT_TRUE(dme::util::equalConstantTime(a, a, sizeof a));
    EXPECT_TRUE(dme::util::equalConstantTime(a, nullptr, 0));
    for (size_t at = 0; at < sizeof a; ++at) {
        for (int bit = 0; bit < 8; ++bit) {
            uint8_t b[16];
            std::memcpy(b, a, sizeof b);
            b[at] = static_cast<uint8_t>(b[at] ^ (1 << bit));
            EXPECT_FALSE(dme::util::equalConstantTime(a, b, sizeof a)) << at << " " << bit;
            // Only the first n bytes count.
            EXPECT_TRUE(dme::util::equalConstantTime(a, b, at));
        }
    }
}

} // namespace
