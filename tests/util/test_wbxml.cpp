// The shared WBXML layer: mb_u_int32, the header with its string table, the
// string and opaque payloads with every bound on hostile input, and the
// writer.  Both WBXML codecs rest on it; their own tests (and the libwbxml
// interop tests) check the documents built on top.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_bytes.h"
#include "util/mrvn_wbxml.h"
#include "dme/engine/mrvn_buffer.h"

namespace {

using dme::wbxml::Error;
using dme::wbxml::MissingTable;
using dme::wbxml::Piece;
using dme::wbxml::Reader;

// "02 A4 'ab' 00" -> bytes: hex pairs and quoted text.
std::string hex(const std::string &pattern)
{
    return dmetest::bytes(pattern);
}

const uint8_t *begin(const std::string &bytes)
{
    // The pointer refers into the string's own storage, so the string must stay alive and
    // unchanged while a Reader or Piece uses it.
    return reinterpret_cast<const uint8_t *>(bytes.data());
}

std::string text(const Piece &piece)
{
    // Built from the length, not from a terminator, because opaque data may hold NULs and a table
    // string may end without one.
    return std::string(piece.text(), piece.length);
}

// Here bytes is still a pattern, which the test turns into input with hex(). For a failing case
// used is 0.
struct MbCase {
    const char *name;
    std::string bytes;
    Error error;
    uint32_t value;  // when read
    size_t used;     // bytes read
};

// Each byte carries seven bits, high group first, and a set top bit means more follow. "81 00" is
// 1 * 128 + 0 = 128. Five bytes can carry 35 bits, so the first may hold at most 0F: "8F FF FF FF
// 7F" is the largest value, and "90 80 80 80 00" would be 2^32. A sixth byte is refused even when
// every group is zero, while leading zero groups within five bytes are accepted.
const MbCase kMbCases[] = {
    {"Zero", "00", Error::none, 0, 1},
    {"LargestOneByte", "7F", Error::none, 127, 1},
    {"SmallestTwoBytes", "81 00", Error::none, 128, 2},
    {"ThreeBytes", "81 80 00", Error::none, 16384, 3},
    {"LeadingZeroGroups", "80 80 80 80 01", Error::none, 1, 5},
    {"Largest32Bits", "8F FF FF FF 7F", Error::none, 0xFFFFFFFFu, 5},
    {"StopsAtTheLastByte", "05 06", Error::none, 5, 1},
    {"Above32Bits", "90 80 80 80 00", Error::badInteger, 0, 0},
    {"SixBytes", "80 80 80 80 80 00", Error::badInteger, 0, 0},
    {"EndsInside", "81 80", Error::truncated, 0, 0},
    {"Empty", "", Error::truncated, 0, 0},
};

class WbxmlMb : public ::testing::TestWithParam<MbCase> {};

TEST_P(WbxmlMb, DecodesStrictly)
{
    const MbCase &c = GetParam();
    const std::string bytes = hex(c.bytes);
    const uint8_t *p = begin(bytes);
    // A marker no case decodes to, so that a failed decode that writes its output is noticed.
    uint32_t value = 12345;
    EXPECT_EQ(dme::wbxml::decodeMbUint32(p, begin(bytes) + bytes.size(), &value), c.error);
    EXPECT_EQ(static_cast<size_t>(p - begin(bytes)), c.used);  // a failure does not move
    EXPECT_EQ(value, c.error == Error::none ? c.value : 12345u);
}

INSTANTIATE_TEST_SUITE_P(Wbxml, WbxmlMb, ::testing::ValuesIn(kMbCases),
                         [](const ::testing::TestParamInfo<MbCase> &info) { return std::string(info.param.name); });

struct HeaderCase {
    const char *name;
    std::string bytes;
    Error error;
    uint32_t publicId;
    std::string publicIdText;
    std::string table;
    size_t body;  // bytes after the header
};

// The header is a version byte, public id, charset, table length and table. "A4 01" is 36 * 128 +
// 1 = 0x1201. A public id of 0 is followed by an index into the table, which can only be checked
// once the table has been read: index 2 of 'x' 00 'DDF' 00 is "DDF", and index 3 of a three-byte
// table is outside it. The bytes column is a pattern, but table already holds the final bytes.
const HeaderCase kHeaderCases[] = {
    {"NumericPublicId", "02 A4 01 6A 00 6D", Error::none, 0x1201, "", "", 1},
    {"PublicIdFromTheTable", "02 00 00 6A 06 'x' 00 'DDF' 00 6D", Error::none, 0, "x", hex("'x' 00 'DDF' 00"), 1},
    {"PublicIdAtAnIndex", "02 00 02 6A 06 'x' 00 'DDF' 00 6D", Error::none, 0, "DDF", hex("'x' 00 'DDF' 00"), 1},
    {"PublicIdWithoutNulRunsToTheTableEnd", "02 00 01 6A 03 'xyz'", Error::none, 0, "yz", "xyz", 0},
    {"PublicIdIndexAtTheTableEnd", "02 00 03 6A 03 'xy' 00", Error::publicIdIndex, 0, "", "", 0},
    {"PublicIdIndexWithoutTable", "02 00 00 6A 00 6D", Error::publicIdIndex, 0, "", "", 0},
    {"TableLongerThanTheInput", "02 01 6A 05 'abc'", Error::tooLong, 0, "", "", 0},
    {"TableLengthNear4G", "02 01 6A 8F FF FF FF 7F 'abc'", Error::tooLong, 0, "", "", 0},
    {"PublicIdOverFiveBytes", "02 80 80 80 80 80 01 6A 00", Error::badInteger, 0, "", "", 0},
    {"CharsetAbove32Bits", "02 01 90 80 80 80 00 00", Error::badInteger, 0, "", "", 0},
    {"EndsInTheHeader", "02 A4", Error::truncated, 0, "", "", 0},
    {"Empty", "", Error::truncated, 0, "", "", 0},
};

class WbxmlHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(WbxmlHeader, ReadsOrRefusesWithoutMoving)
{
    const HeaderCase &c = GetParam();
    const std::string bytes = hex(c.bytes);
    Reader in(begin(bytes), begin(bytes) + bytes.size());
    dme::wbxml::Header header;
    const bool ok = in.header(&header);
    // Stops here on a mismatch, since the header's fields mean nothing after a refusal.
    ASSERT_EQ(ok, c.error == Error::none);
    EXPECT_EQ(in.error(), c.error);
    if (!ok) {
        // Even when the fault is found late, as with a bad index after the whole table, the reader
        // goes back to the start.
        EXPECT_EQ(in.position(), begin(bytes));
        return;
    }
    EXPECT_EQ(header.version, 0x02);
    EXPECT_EQ(header.publicId, c.publicId);
    EXPECT_EQ(text(header.publicIdText), c.publicIdText);
    // Compared by length because the table holds NULs between its strings.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(header.table.bytes), header.table.length), c.table);
    // The table becomes the reader's, and the position is the body.
    EXPECT_EQ(in.stringTable().length, c.table.size());
    EXPECT_EQ(in.remaining(), c.body);
}

INSTANTIATE_TEST_SUITE_P(Wbxml, WbxmlHeader, ::testing::ValuesIn(kHeaderCases),
                         [](const ::testing::TestParamInfo<HeaderCase> &info) { return std::string(info.param.name); });

// The table and bytes columns are patterns, while content and after are final bytes.
struct ContentCase {
    const char *name;
    std::string table;   // string table bytes
    MissingTable missing;
    std::string bytes;   // the global token and its payload
    Error error;
    std::string content; // when read
    std::string after;   // what remains after it
};

// In the table 'x' 00 'yz', four bytes long, offset 2 gives "yz" although no NUL follows, and
// offset 4 is already outside. MissingTable::readsEmpty forgives an offset only when there is no
// table at all; with a table present, a bad offset is refused in both modes. Opaque data is
// bounded by its length alone, so a NUL inside it is content.
const ContentCase kContentCases[] = {
    {"InlineString", "", MissingTable::refuse, "03 'ab' 00 01", Error::none, "ab", hex("01")},
    {"EmptyInlineString", "", MissingTable::refuse, "03 00", Error::none, "", ""},
    {"InlineStringWithoutNul", "", MissingTable::refuse, "03 'ab'", Error::noNul, "", ""},
    {"TableString", "'x' 00 'yz'", MissingTable::refuse, "83 00 01", Error::none, "x", hex("01")},
    {"TableStringRunsToTheTableEnd", "'x' 00 'yz'", MissingTable::refuse, "83 02", Error::none, "yz", ""},
    {"TableStringAtTheTableEnd", "'x' 00 'yz'", MissingTable::refuse, "83 04", Error::tableOffset, "", ""},
    {"TableStringFarOutside", "'x' 00", MissingTable::refuse, "83 8F FF FF FF 7F", Error::tableOffset, "", ""},
    {"TableStringWithoutTable", "", MissingTable::refuse, "83 00", Error::tableOffset, "", ""},
    {"TableStringWithoutTableReadsEmpty", "", MissingTable::readsEmpty, "83 05 01", Error::none, "", hex("01")},
    {"OutsideAGivenTableEvenWhenEmptyReads", "'x' 00", MissingTable::readsEmpty, "83 02", Error::tableOffset, "", ""},
    {"TableStringOffsetOverFiveBytes", "'x' 00", MissingTable::refuse, "83 80 80 80 80 80 00", Error::badInteger, "",
     ""},
    {"Opaque", "", MissingTable::refuse, "C3 03 'a' 00 'b' 01", Error::none, std::string("a\0b", 3), hex("01")},
    {"EmptyOpaque", "", MissingTable::refuse, "C3 00", Error::none, "", ""},
    {"OpaqueLongerThanTheInput", "", MissingTable::refuse, "C3 04 'abc'", Error::tooLong, "", ""},
    {"OpaqueLengthNear4G", "", MissingTable::refuse, "C3 8F FF FF FF 7F 'abc'", Error::tooLong, "", ""},
    {"OpaqueLengthAbove32Bits", "", MissingTable::refuse, "C3 90 80 80 80 00 'abc'", Error::badInteger, "", ""},
    {"OpaqueLengthEndsInside", "", MissingTable::refuse, "C3 81", Error::truncated, "", ""},
};

class WbxmlContent : public ::testing::TestWithParam<ContentCase> {};

TEST_P(WbxmlContent, ReadsOrRefusesWithoutMoving)
{
    const ContentCase &c = GetParam();
    const std::string table = hex(c.table);
    // The input on the heap at its exact size: ASan sees any read past it.
    const std::string pattern = hex(c.bytes);
    std::vector<uint8_t> bytes(pattern.begin(), pattern.end());
    const uint8_t *start = bytes.data();
    Reader in(start, start + bytes.size(), c.missing);
    // A null pointer with length 0 is how the reader is told that the document has no table.
    in.setStringTable({table.empty() ? nullptr : begin(table), table.size()});
    uint8_t global = 0;
    // The caller consumes the global token and hands it to content(), which reads only the
    // payload. That is why a refusal leaves the position at start + 1 and not at start.
    ASSERT_TRUE(in.byte(&global));
    Piece piece;
    const bool ok = in.content(global, &piece);
    ASSERT_EQ(ok, c.error == Error::none);
    EXPECT_EQ(in.error(), c.error);
    if (!ok) {
        EXPECT_EQ(in.position(), start + 1) << "a refused payload leaves the position at it";
        return;
    }
    EXPECT_EQ(text(piece), c.content);
    // Checks that exactly the payload was consumed: one byte too few or too many would change what
    // remains.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(in.position()), in.remaining()), c.after);
}

INSTANTIATE_TEST_SUITE_P(Wbxml, WbxmlContent, ::testing::ValuesIn(kContentCases),
                         [](const ::testing::TestParamInfo<ContentCase> &info) { return std::string(info.param.name); });

// Writes with `produce` measuring, then into a buffer of the measured size.
template <typename Produce>
std::string written(Produce produce)
{
    mrvn_WriteManager measure{};
    dme::wbxml::Writer counter(&measure);
    // The producer runs twice and must write the same bytes both times, since the first run alone
    // decides the buffer size.
    produce(counter);
    EXPECT_TRUE(counter.ok());
    std::string out(counter.length(), '\0');
    mrvn_WriteManager wm{};
    mrvn_setWriteBuffer(&wm, reinterpret_cast<uint8_t *>(&out[0]), out.size());
    dme::wbxml::Writer writer(&wm);
    produce(writer);
    EXPECT_TRUE(writer.ok());
    // Catches a producer or writer whose measured length differs from what it really writes.
    EXPECT_EQ(writer.length(), out.size());
    return out;
}

TEST(WbxmlWriter, HeadersAreTheBytesBothCodecsWrite)
{
    EXPECT_EQ(written([](dme::wbxml::Writer &w) { w.header(0x1201, 106); }), hex("02 A4 01 6A 00"));
    // The numeric id is 0 and the index 0, so the text is the first string of the table. Its 26
    // characters and the NUL make the table length 27, or 1B.
    EXPECT_EQ(written([](dme::wbxml::Writer &w) { w.headerWithPublicIdText("-//OMA//DTD-DM-DDF 1.2//EN", 106); }),
              hex("02 00 00 6A 1B '-//OMA//DTD-DM-DDF 1.2//EN' 00"));
    // The appended byte stands for a body, to show that the reader stops right after the table.
    const std::string bytes =
        written([](dme::wbxml::Writer &w) { w.headerWithPublicIdText("-//P//EN", 106); }) + hex("6D");
    Reader in(begin(bytes), begin(bytes) + bytes.size());
    dme::wbxml::Header header;
    ASSERT_TRUE(in.header(&header));
    EXPECT_EQ(text(header.publicIdText), "-//P//EN");
    EXPECT_EQ(in.remaining(), 1u);
}

TEST(WbxmlWriter, TokensAndPayloadsReadBack)
{
    // 16384 is the smallest length that takes three bytes, "81 80 00".
    const std::string big(16384, 'o');
    const std::string bytes = written([&](dme::wbxml::Writer &w) {
        w.switchPage(2);
        // The flag says that the element has content and sets bit 0x40: 0x24 is written as 64,
        // while 0x29 without content stays 29.
        w.tag(0x24, true);
        w.tag(0x29, false);
        w.inlineString("name");
        // A null text is written as an empty string, "03 00", so the document stays well formed.
        w.inlineString(nullptr);
        w.opaque("", 0);
        w.opaque(big.data(), static_cast<uint32_t>(big.size()));
        w.end();
    });
    EXPECT_EQ(bytes.substr(0, 18), hex("00 02 64 29 03 'name' 00 03 00 C3 00 C3 81 80 00"));
    // Offset 15 skips the last C3 at offset 14, because opaque() expects the token to be consumed
    // and starts at the length.
    Reader in(begin(bytes) + 15, begin(bytes) + bytes.size());
    Piece piece;
    ASSERT_TRUE(in.opaque(&piece));
    EXPECT_EQ(text(piece), big);
    uint8_t end = 0;
    ASSERT_TRUE(in.byte(&end));
    EXPECT_EQ(end, dme::wbxml::kEnd);
    EXPECT_TRUE(in.atEnd());
}

TEST(WbxmlWriter, EveryMbUint32LengthRoundTrips)
{
    // The values sit on both sides of each step in encoded length, at 2^7, 2^14, 2^21 and 2^28,
    // plus zero and the maximum.
    for (uint32_t value : {0u, 127u, 128u, 16383u, 16384u, 2097151u, 2097152u, 268435455u, 268435456u, 0xFFFFFFFFu}) {
        const std::string bytes = written([value](dme::wbxml::Writer &w) { w.mbUint32(value); });
        size_t expected = 1;
        // Counts the seven-bit groups needed. For 16384, shifting by 7 leaves 128, by 14 leaves 1
        // and by 21 leaves 0, so three bytes are expected. Five groups cover 32 bits, hence the
        // cap.
        while (expected < 5 && (static_cast<uint64_t>(value) >> (7 * expected)) != 0)
            ++expected;
        EXPECT_EQ(bytes.size(), expected) << value;
        const uint8_t *p = begin(bytes);
        uint32_t read = 0;
        ASSERT_EQ(dme::wbxml::decodeMbUint32(p, p + bytes.size(), &read), Error::none) << value;
        EXPECT_EQ(read, value);
    }
}

TEST(WbxmlWriter, AFullBufferIsNotedAndANumberNeverWrittenInPart)
{
    // The filler shows whether the refused number touched the two free bytes.
    uint8_t buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    mrvn_WriteManager wm{};
    mrvn_setWriteBuffer(&wm, buffer, sizeof buffer);
    dme::wbxml::Writer w(&wm);
    w.byte(0x01);
    w.byte(0x02);
    EXPECT_TRUE(w.ok());
    w.mbUint32(16384);  // three bytes, two free
    EXPECT_FALSE(w.ok());
    EXPECT_EQ(buffer[2], 0xEE);
    EXPECT_EQ(buffer[3], 0xEE);
    // A writer without a manager reports failure from the start and does not crash.
    EXPECT_FALSE(dme::wbxml::Writer(nullptr).ok());
}

} // namespace
