// Write manager and read buffer, mb_u_int32 both ways.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_buffer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Managers come from mrvn_writeManager(), not from new, so the unique_ptr has to release them
// through the library's own close call. A unique_ptr skips its deleter for null, so a creation
// that failed is not closed.
struct WriterDeleter {
    void operator()(mrvn_WriteManager *wm) const { mrvn_closeWriteManager(wm); }
};
struct ReaderDeleter {
    void operator()(mrvn_ReadBuffer *rb) const { mrvn_closeReadBuffer(rb); }
};
using Writer = std::unique_ptr<mrvn_WriteManager, WriterDeleter>;
using Reader = std::unique_ptr<mrvn_ReadBuffer, ReaderDeleter>;

// EXPECT only records a null manager and the caller still receives it; ASSERT cannot be used in a
// function that returns a value.
Writer newWriter()
{
    Writer wm(mrvn_writeManager());
    EXPECT_NE(wm, nullptr);
    return wm;
}

// Input copied into a heap block of exactly its size, so that a read past
// the end trips the sanitizer build.
struct ExactInput {
    // Allocates one byte for empty input because malloc(0) may return null, and the decoy byte
    // below needs a place to live.
    explicit ExactInput(const Bytes &bytes)
        : data(static_cast<uint8_t *>(malloc(bytes.empty() ? 1 : bytes.size())))
    {
        if (bytes.empty()) {
            data[0] = 0x85;  // a continuation byte the reader must not see
        } else {
            memcpy(data, bytes.data(), bytes.size());
        }
        // Passes the true size, 0 for empty input, even though the block then holds one byte. The
        // reader works directly on this block, so the block has to outlive it.
        reader.reset(mrvn_setReadBuffer(data, bytes.size()));
    }
    // Members are destroyed after this body has run, so without the explicit reset the reader
    // would be closed when its input was already freed.
    ~ExactInput()
    {
        reader.reset();
        free(data);
    }
    // The cursor points into data itself, so the plain difference is the number of bytes read so
    // far.
    uint64_t consumed() const { return static_cast<uint64_t>(reader->cursor - data); }
    uint8_t *data;
    Reader reader;
};

// A producer like the codecs': texts, numbers, bytes and multi-byte integers.
void produce(mrvn_WriteManager *wm)
{
    mrvn_writeString(wm, "<SyncML>");
    // INT_MIN is spelled as a subtraction because 2147483648 does not fit an int and so cannot
    // simply be negated.
    mrvn_writeNumber(wm, -2147483647 - 1);
    mrvn_writeChar(wm, '|');
    mrvn_writeNumber(wm, 2147483647);
    mrvn_writeByte(wm, 0x00);
    // 300 is 2 * 128 + 44, which gives the two bytes 0x82 0x2C.
    mrvn_writeMBUnit32(wm, 300);
    mrvn_writeData(wm, "\x01\x02\x03", 3);
    mrvn_writeMBUnit32(wm, 0xFFFFFFFFu);
    mrvn_writeString(wm, "");
    mrvn_writeNumber(wm, 0);
}

// Runs the same producer twice on one manager: with no buffer set the writes only count, then a
// buffer of the counted size receives the bytes. The two passes must make identical calls, or the
// length from the first does not fit the second.
TEST(WriteManagerTest, MeasuringAndWritingAgreeByteForByte)
{
    Writer wm = newWriter();
    produce(wm.get());
    const uint64_t length = mrvn_getWriteLen(wm.get());

    // The NUL is added as a char because a C literal would end there, and the final "0" stands
    // apart because "\x7F0" would be read as a single escape. The parts add up to 8 + 11 + 1 + 10
    // + 1 + 2 + 3 + 5 + 1 = 42 bytes.
    const std::string expected = std::string("<SyncML>-2147483648|2147483647") + '\0' + "\x82\x2C" +
                                 "\x01\x02\x03" + "\x8F\xFF\xFF\xFF\x7F" + "0";
    // ASSERT, because this length sizes the buffer for the second pass.
    ASSERT_EQ(length, expected.size());

    // One guard byte beyond the size given to the manager makes an overrun by one visible.
    std::vector<uint8_t> out(length + 1, 0xEE);
    mrvn_setWriteBuffer(wm.get(), out.data(), length);
    produce(wm.get());
    // Setting the buffer restarted the count; otherwise it would now hold both passes, 84 instead
    // of 42.
    EXPECT_EQ(mrvn_getWriteLen(wm.get()), length);
    EXPECT_EQ(wm->remaining, 0u);
    EXPECT_EQ(std::string(out.begin(), out.end() - 1), expected);
    EXPECT_EQ(out[length], 0xEE);  // nothing past the given size

    // Resetting drops the buffer along with the count, so the manager no longer refers to out.
    mrvn_resetWriteBuffer(wm.get());
    EXPECT_EQ(wm->start, nullptr);
    EXPECT_EQ(mrvn_getWriteLen(wm.get()), 0u);
}

// Each write returns the number of bytes it accepted, which is how a caller can notice the cut: 3
// while measuring, 2 once the buffer holds only two.
TEST(WriteManagerTest, TextTruncatesSilently)
{
    Writer wm = newWriter();
    EXPECT_EQ(mrvn_writeString(wm.get(), "abc"), 3u);  // measuring

    // The array has four bytes but the manager is told two, so the last two show any write past
    // the limit.
    uint8_t out[4] = {0, 0, 0, 0};
    mrvn_setWriteBuffer(wm.get(), out, 2);
    EXPECT_EQ(mrvn_writeString(wm.get(), "abc"), 2u);
    EXPECT_EQ(mrvn_getWriteLen(wm.get()), 2u);
    EXPECT_EQ(wm->remaining, 0u);
    EXPECT_EQ(memcmp(out, "ab\0\0", 4), 0);
    // With nothing remaining, later writes return 0 and leave memory alone.
    EXPECT_EQ(mrvn_writeChar(wm.get(), 'x'), 0u);
    EXPECT_EQ(mrvn_writeNumber(wm.get(), 7), 0u);
    EXPECT_EQ(out[2], 0);
}

// Seven bits go into each byte, highest group first, with the top bit set on every byte but the
// last. 16384 is 1 << 14, so its groups are 1, 0, 0 and the bytes 0x81 0x80 0x00.
TEST(WriteManagerTest, MultiByteIntegerEncodings)
{
    struct Case {
        uint64_t value;
        Bytes bytes;
    };
    // The rows sit in pairs on both sides of a length change: 127/128, 16383/16384,
    // 2097151/2097152. The last row, 1 << 35, needs a sixth group and shows that the encoder takes
    // more than 32 bits.
    const Case cases[] = {
        {0, {0x00}},
        {127, {0x7F}},
        {128, {0x81, 0x00}},
        {300, {0x82, 0x2C}},
        {16383, {0xFF, 0x7F}},
        {16384, {0x81, 0x80, 0x00}},
        {2097151, {0xFF, 0xFF, 0x7F}},
        {2097152, {0x81, 0x80, 0x80, 0x00}},
        {0xFFFFFFFFu, {0x8F, 0xFF, 0xFF, 0xFF, 0x7F}},
        {uint64_t(1) << 35, {0x81, 0x80, 0x80, 0x80, 0x80, 0x00}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        Writer wm = newWriter();
        // Still measuring here; the count must match what the real write below returns.
        EXPECT_EQ(mrvn_writeMBUnit32(wm.get(), c.value), c.bytes.size());
        Bytes out(c.bytes.size());
        mrvn_setWriteBuffer(wm.get(), out.data(), out.size());
        EXPECT_EQ(mrvn_writeMBUnit32(wm.get(), c.value), c.bytes.size());
        EXPECT_EQ(out, c.bytes);

        // Both decoders read it back.
        ExactInput in(c.bytes);
        EXPECT_EQ(mrvn_getMBUnit32(in.reader.get()), c.value);
        EXPECT_EQ(in.reader->remaining, 0u);
    }
}

// Unlike text, a number that does not fit is dropped whole, since a truncated one would end in a
// continuation byte and swallow whatever follows it.
TEST(WriteManagerTest, MultiByteIntegerNeverWrittenInPart)
{
    Writer wm = newWriter();
    uint8_t out[3] = {0xAA, 0xAA, 0xAA};
    mrvn_setWriteBuffer(wm.get(), out, 2);
    EXPECT_EQ(mrvn_writeChar(wm.get(), 'x'), 1u);
    // 300 needs two bytes; one is free: nothing written, buffer marked full.
    EXPECT_EQ(mrvn_writeMBUnit32(wm.get(), 300), 1u);
    // The 1 returned above is the free byte given up, not a byte stored: it counts toward the
    // length and moves the cursor, while out[1] keeps its 0xAA.
    EXPECT_EQ(wm->remaining, 0u);
    EXPECT_EQ(mrvn_getWriteLen(wm.get()), 2u);
    EXPECT_EQ(wm->cursor, out + 2);
    EXPECT_EQ(out[1], 0xAA);
    EXPECT_EQ(out[2], 0xAA);
    // This number needs one byte and would have fitted the gap, but the buffer counts as full, so
    // nothing can follow the dropped number.
    EXPECT_EQ(mrvn_writeMBUnit32(wm.get(), 1), 0u);
}

// This decoder has no error result. For {0x85} it takes the 5, shifts it for a group that never
// comes and returns 5 * 128 = 640; for empty input it returns 0, the same as for an encoded zero,
// and only the consumed count differs.
TEST(ReadBufferTest, UncheckedDecoderKeepsItsDocumentedBehaviour)
{
    struct Case {
        Bytes bytes;
        uint64_t value;
        uint64_t consumed;
    };
    const Case cases[] = {
        {{0x81, 0x80, 0x00}, 16384, 3},
        {{0x85}, 640, 1},        // input ends inside the number
        {{}, 0, 0},
        {{0x05, 0x06}, 5, 1},
    };
    for (const Case &c : cases) {
        ExactInput in(c.bytes);
        EXPECT_EQ(mrvn_getMBUnit32(in.reader.get()), c.value);
        EXPECT_EQ(in.consumed(), c.consumed);
    }
}

// A refused number leaves both the output variable and the read position as they were, so the
// caller still stands at the start of the bad number.
TEST(ReadBufferTest, CheckedDecoderRefusesBadNumbersCleanly)
{
    struct Case {
        const char *what;
        Bytes bytes;
        int32_t rc;
        uint32_t value;
        uint64_t consumed;
    };
    // Five bytes are the limit, and the first of five may carry just four bits, as 4 + 4 * 7 = 32:
    // 0x8F passes, while 0x90 would mean 1 << 32. Leading zero groups are accepted within the five
    // bytes, but a sixth byte is refused even when the value would be 1.
    const Case cases[] = {
        {"zero", {0x00}, MRVN_OK, 0, 1},
        {"three bytes", {0x81, 0x80, 0x00, 0x42}, MRVN_OK, 16384, 3},
        {"largest", {0x8F, 0xFF, 0xFF, 0xFF, 0x7F}, MRVN_OK, 0xFFFFFFFFu, 5},
        {"leading zero groups", {0x80, 0x80, 0x80, 0x80, 0x01}, MRVN_OK, 1, 5},
        {"empty", {}, MRVN_ERR_FAILED, 0, 0},
        {"ends in continuation", {0x85}, MRVN_ERR_FAILED, 0, 0},
        {"ends after four", {0x81, 0x80, 0x80, 0x80}, MRVN_ERR_FAILED, 0, 0},
        {"above 32 bits", {0x90, 0x80, 0x80, 0x80, 0x00}, MRVN_ERR_FAILED, 0, 0},
        {"six bytes", {0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, MRVN_ERR_FAILED, 0, 0},
        {"endless", Bytes(64, 0xFF), MRVN_ERR_FAILED, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ExactInput in(c.bytes);
        // A value that no row expects, so that an output written on failure shows up.
        uint32_t value = 0xDEADBEEFu;
        EXPECT_EQ(mrvn_getMBUnit32Checked(in.reader.get(), &value), c.rc);
        EXPECT_EQ(value, c.rc == MRVN_OK ? c.value : 0xDEADBEEFu);
        EXPECT_EQ(in.consumed(), c.consumed);
        EXPECT_EQ(in.reader->remaining, c.bytes.size() - c.consumed);
    }
    uint32_t value = 0;
    EXPECT_EQ(mrvn_getMBUnit32Checked(nullptr, &value), MRVN_ERR_INVALID_PARAM);
}

// The check calls look without moving and the get calls consume. All of them are bounded by the
// destination as well as by the input.
TEST(ReadBufferTest, ByteReadsStopAtTheEnd)
{
    ExactInput in(Bytes{'a', 'b', 'c', 'd', 'e'});
    mrvn_ReadBuffer *rb = in.reader.get();
    EXPECT_EQ(mrvn_checkChar(rb), 'a');
    EXPECT_EQ(mrvn_getChar(rb), 'a');

    uint8_t small[2] = {0xFF, 0xFF};
    EXPECT_EQ(mrvn_checkNChar(rb, 3, small, sizeof(small)), 2u);  // destination bounds the copy
    EXPECT_EQ(rb->remaining, 4u);
    // Returns the same "bc" as the check before it, and consumes the two bytes copied, not the
    // three asked for, so "de" is still unread.
    EXPECT_EQ(mrvn_getNChar(rb, 3, small, sizeof(small)), 2u);
    EXPECT_EQ(memcmp(small, "bc", 2), 0);
    EXPECT_EQ(rb->remaining, 2u);

    uint8_t large[8];
    memset(large, 0xFF, sizeof(large));
    EXPECT_EQ(mrvn_getNChar(rb, 10, large, sizeof(large)), 2u);  // input bounds the copy
    EXPECT_EQ(memcmp(large, "de\0\0\0\0\0\0", 8), 0);             // rest zero-filled
    // At the end both calls answer 0, which looks the same as a NUL in the input; remaining tells
    // the two apart.
    EXPECT_EQ(mrvn_getChar(rb), 0);
    EXPECT_EQ(mrvn_checkChar(rb), 0);
    EXPECT_EQ(mrvn_flushNChar(rb, 5), 0u);
    EXPECT_EQ(in.consumed(), 5u);
}

TEST(ReadBufferTest, SearchesAndFlush)
{
    const std::string text = "ab<x]]><y]]>";
    ExactInput in(Bytes(text.begin(), text.end()));
    mrvn_ReadBuffer *rb = in.reader.get();
    struct Case {
        const char *pattern;
        int64_t offset;
    };
    // Offsets count from the read position, and a search does not move it. "]]>!" would have to
    // match past the last byte and the final pattern is longer than the input, so both give -1.
    const Case cases[] = {
        {"]]>", 4}, {"<", 2}, {"ab", 0}, {"y]]>", 8}, {"]]>!", -1}, {"zz", -1}, {"ab<x]]><y]]>x", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(mrvn_searchNChar(rb, strlen(c.pattern), reinterpret_cast<const uint8_t *>(c.pattern)),
                  c.offset);
    }
    EXPECT_EQ(mrvn_searchChar(rb, ']'), 4);
    EXPECT_EQ(mrvn_searchChar(rb, 'q'), -1);
    // Skips "ab<x]]>", leaving "<y]]>". The same pattern is now found at 2, and the 'a' behind the
    // position is no longer found.
    EXPECT_EQ(mrvn_flushNChar(rb, 7), 7u);
    EXPECT_EQ(mrvn_searchNChar(rb, 3, reinterpret_cast<const uint8_t *>("]]>")), 2);
    EXPECT_EQ(mrvn_searchChar(rb, 'a'), -1);
    EXPECT_EQ(mrvn_flushNChar(rb, 100), 5u);
    EXPECT_EQ(mrvn_searchChar(rb, '>'), -1);
}

TEST(ReadBufferTest, WhiteSpaceSkipping)
{
    struct Case {
        const char *text;
        int offset;  // -1: null
    };
    // Space, tab, CR and LF are skipped; "\v" and "\f" count as ordinary characters. Text with
    // nothing but white space gives null, not a pointer to its terminator.
    const Case cases[] = {
        {" \t\r\nx", 4}, {" \t\r\n", -1}, {"", -1}, {" \v", 1}, {"x", 0}, {"\f", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const char *at = mrvn_skipWhiteSpaces(c.text);
        if (c.offset < 0) {
            EXPECT_EQ(at, nullptr);
        } else {
            EXPECT_EQ(at, c.text + c.offset);
        }
    }
    EXPECT_EQ(mrvn_skipWhiteSpaces(nullptr), nullptr);

    // The reader variant never looks past its remaining bytes.
    struct ReaderCase {
        Bytes bytes;
        uint64_t consumed;
    };
    // The skip is all or nothing: it moves only if some other byte follows before the end or a
    // NUL. After the call the position may therefore still be on white space.
    const ReaderCase readerCases[] = {
        {{' ', '\n', 'x'}, 2},
        {{' ', ' ', ' '}, 0},          // white space to the end: no move
        {{' ', '\0', 'x'}, 0},         // white space up to the NUL: no move
        {{'x', ' '}, 0},
        {{}, 0},
    };
    for (const ReaderCase &c : readerCases) {
        ExactInput in(c.bytes);
        mrvn_skipSpace(in.reader.get());
        EXPECT_EQ(in.consumed(), c.consumed);
        EXPECT_EQ(in.reader->remaining, c.bytes.size() - c.consumed);
    }
}

// Setting the position also recomputes remaining from the end of the input: moving to offset 1 of
// 6 leaves 5.
TEST(ReadBufferTest, ReadPositionMovesBothWaysInsideTheInput)
{
    ExactInput in(Bytes{1, 2, 3, 4, 5, 6});
    mrvn_ReadBuffer *rb = in.reader.get();
    mrvn_flushNChar(rb, 4);
    const uint8_t *mark = mrvn_getReadPosition(rb);
    EXPECT_EQ(mark, in.data + 4);

    mrvn_setReadPosition(rb, in.data + 1);
    EXPECT_EQ(rb->remaining, 5u);
    EXPECT_EQ(mrvn_getChar(rb), 2);
    mrvn_setReadPosition(rb, in.data + 6);  // the end itself
    EXPECT_EQ(rb->remaining, 0u);
    mrvn_setReadPosition(rb, mark);
    EXPECT_EQ(rb->remaining, 2u);

    // Outside the input: ignored.
    uint8_t elsewhere[4] = {};
    // Whichever side of the input this array lies on, the first call uses its far end and the
    // second its near end. Both must leave position and count untouched.
    mrvn_setReadPosition(rb, elsewhere + (elsewhere < in.data ? 0 : 3));
    EXPECT_EQ(mrvn_getReadPosition(rb), mark);
    mrvn_setReadPosition(rb, elsewhere + (elsewhere < in.data ? 3 : 0));
    EXPECT_EQ(mrvn_getReadPosition(rb), mark);
    EXPECT_EQ(rb->remaining, 2u);
}

} // namespace
