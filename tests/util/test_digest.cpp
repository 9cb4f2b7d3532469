// Base64 and MD5, against the published vectors and against OpenSSL.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "dme/engine/mrvn_base64.h"
#include "dme/engine/mrvn_md5.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Lower case with the high half of each byte first, the form the expected digests below are
// written in: 0xd4 gives "d4".
std::string hex(const uint8_t *bytes, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// One complete init, update, final run over a single piece. For an empty vector the pointer may be
// null with length 0.
std::string md5Hex(const void *bytes, size_t length)
{
    mrvn_Md5Context context;
    md5_init(&context);
    md5_update(&context, bytes, length);
    uint8_t digest[MRVN_MD5_DIGEST_LEN];
    md5_final(digest, &context);
    return hex(digest, sizeof(digest));
}

// Serves as the independent reference. EVP_Digest returns 1 on success and reports the real digest
// size, so only that part of the larger buffer is turned into text.
std::string opensslMd5Hex(const void *bytes, size_t length)
{
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    EXPECT_EQ(EVP_Digest(bytes, length, digest, &digestLength, EVP_md5(), nullptr), 1);
    return hex(digest, digestLength);
}

// Takes the generator by reference so that successive calls continue one sequence. With the fixed
// seeds used below, each run sees the same data and a failure can be repeated.
Bytes randomBytes(std::mt19937 &random, size_t length)
{
    Bytes bytes(length);
    for (uint8_t &byte : bytes) {
        byte = static_cast<uint8_t>(random());
    }
    return bytes;
}

// Checks on each call that the predicted length and the count returned by the encoder agree, so
// the tests using it need not repeat that.
std::string encode(const void *bytes, int32_t length)
{
    std::string out(static_cast<size_t>(mrvn_GetB64EncodeLen(length)), '\0');
    EXPECT_EQ(mrvn_B64Encode(bytes, length, out.data()), static_cast<int32_t>(out.size()));
    return out;
}

// Decodes into a heap block of exactly mrvn_GetB64DecodeLen bytes, so an
// undercount trips the sanitizer build.
Bytes decode(const std::string &text)
{
    const int32_t length = static_cast<int32_t>(text.size());
    const int32_t expected = mrvn_GetB64DecodeLen(text.data(), length);
    // At least one byte is requested because malloc(0) may return null.
    auto *out = static_cast<uint8_t *>(malloc(expected > 0 ? static_cast<size_t>(expected) : 1));
    const int32_t written = mrvn_B64Decode(text.data(), length, out);
    // The predicted and the actual count must be equal, not merely large enough; the text is
    // printed because many callers pass generated input.
    EXPECT_EQ(written, expected) << text;
    Bytes bytes(out, out + written);
    free(out);
    return bytes;
}

// ---- Base64 ------------------------------------------------------------------

TEST(Base64Test, PublishedVectors)
{
    struct Case {
        const char *plain;
        const char *encoded;
    };
    // The length modulo 3 decides the padding: one byte left over gives "==", two give "=", none
    // gives no padding. "foob" is one full group plus one byte, hence eight characters ending in
    // "==".
    const Case cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.plain);
        EXPECT_EQ(encode(c.plain, static_cast<int32_t>(strlen(c.plain))), c.encoded);
        const Bytes decoded = decode(c.encoded);
        EXPECT_EQ(std::string(decoded.begin(), decoded.end()), c.plain);
    }
}

TEST(Base64Test, EncodeLengths)
{
    struct Case {
        int32_t length;
        int32_t encoded;
    };
    // The result is 4 * ceil(length / 3), so 16 bytes make 6 groups and 24 characters. 1610612733
    // bytes give 2147483644, the largest multiple of four in an int32_t; one more byte would need
    // 2147483648, and 0 is returned instead. Negative lengths also give 0.
    const Case cases[] = {
        {0, 0}, {-1, 0}, {1, 4}, {2, 4}, {3, 4}, {4, 8}, {16, 24},
        {1610612733, 2147483644}, {1610612734, 0}, {INT32_MAX, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(mrvn_GetB64EncodeLen(c.length), c.encoded) << c.length;
    }
    // 16 bytes are five groups plus one byte, so the text must end in two padding characters.
    const uint8_t digest[16] = {0xFF};
    const std::string text = encode(digest, 16);
    EXPECT_EQ(text.size(), 24u);
    EXPECT_EQ(text.substr(22), "==");
}

TEST(Base64Test, DecodeLengthNeverUndercounts)
{
    struct Case {
        const char *text;
        int32_t length;
    };
    // Only alphabet characters count, six bits each, rounded down to whole bytes: 6 characters
    // give 36 bits and 4 bytes, a single one gives 0. Padding does not start a new group, so
    // "Zg==Zg==" is read as "ZgZg" and yields 3 bytes, not the two separate "f" that were encoded.
    const Case cases[] = {
        {"", 0},
        {"Zg==", 1},
        {"Zm8=", 2},
        {"Zm9v", 3},
        {"Zm9vYg", 4},          // no padding: six characters
        {"Zm9vYmE", 5},
        {"Z", 0},
        {"Zm9v\r\n", 3},        // trailing line break
        {"Zm9v\r\nYmFy\r\n", 6},
        {"====", 0},
        {"Zg==Zg==", 3},        // padding in the middle is skipped
        {"*&^%", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(mrvn_GetB64DecodeLen(c.text, static_cast<int32_t>(strlen(c.text))), c.length);
        EXPECT_EQ(static_cast<int32_t>(decode(c.text).size()), c.length);
    }
    // Null text and a negative length are answered with 0, the same as for empty text.
    EXPECT_EQ(mrvn_GetB64DecodeLen(nullptr, 4), 0);
    EXPECT_EQ(mrvn_GetB64DecodeLen("Zm9v", -4), 0);
}

TEST(Base64Test, LineBreaksAndSpacesAreSkipped)
{
    const std::string plain = "The quick brown fox jumps over the lazy dog";
    const std::string flat = encode(plain.data(), static_cast<int32_t>(plain.size()));
    std::string broken;
    for (size_t i = 0; i < flat.size(); ++i) {
        broken += flat[i];
        // These breaks fall between groups, as 8 is a multiple of 4. The spaces below follow
        // indexes 5, 18, 31 and so on, and also land inside groups, so the decoder has to keep a
        // partial group across a skipped character.
        if (i % 8 == 7) {
            broken += "\r\n";
        }
        if (i % 13 == 5) {
            broken += ' ';
        }
    }
    const Bytes decoded = decode(broken);
    EXPECT_EQ(std::string(decoded.begin(), decoded.end()), plain);
}

TEST(Base64Test, DecodesInPlace)
{
    const std::string plain = "in place decoding of a nonce: \x01\x02\x03\xFF";
    std::string text = encode(plain.data(), static_cast<int32_t>(plain.size()));
    // Index 10 lies inside the third group of four, so the break interrupts a group there as well.
    text.insert(10, "\r\n");
    // Input and output are the same memory. This can work because four characters yield at most
    // three bytes, so writing stays behind reading.
    const int32_t written = mrvn_B64Decode(text.data(), static_cast<int32_t>(text.size()),
                                           reinterpret_cast<uint8_t *>(text.data()));
    ASSERT_EQ(written, static_cast<int32_t>(plain.size()));
    // The string keeps its old length with leftover encoded text behind the result, so only the
    // written part is compared.
    EXPECT_EQ(text.substr(0, static_cast<size_t>(written)), plain);
}

TEST(Base64Test, AgreesWithOpensslOnRandomData)
{
    std::mt19937 random(1234);
    for (size_t length = 0; length <= 300; ++length) {
        SCOPED_TRACE(length);
        const Bytes plain = randomBytes(random, length);
        const std::string ours = encode(plain.data(), static_cast<int32_t>(length));
        // EVP_EncodeBlock writes a NUL after the text but leaves it out of its return value, hence
        // the extra byte here and the resize below.
        std::string theirs(4 * ((length + 2) / 3) + 1, '\0');
        const int theirLength = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(theirs.data()), plain.data(),
                                                static_cast<int>(length));
        theirs.resize(static_cast<size_t>(theirLength));
        // ASSERT ends the test at the first difference, which is then the shortest failing length.
        ASSERT_EQ(ours, theirs);
        ASSERT_EQ(decode(ours), plain);
    }
}

TEST(Base64Test, ArbitraryTextStaysInBounds)
{
    // Characters weighted toward the alphabet, "=" and white space.
    const char pool[] = "ABCXYZabcxyz0189+/=\r\n \t*\x80\xFF";
    std::mt19937 random(99);
    for (int round = 0; round < 2000; ++round) {
        std::string text(random() % 40, '\0');
        for (char &c : text) {
            // The - 1 keeps the literal's own NUL out of the draw. The pool's last two characters
            // are negative where plain char is signed.
            c = pool[random() % (sizeof(pool) - 1)];
        }
        // The returned bytes do not matter here, since much of this text is not valid Base64.
        decode(text);  // checks count == length and bounds
    }
}

// ---- MD5 -----------------------------------------------------------------------

TEST(Md5Test, PublishedSuite)
{
    struct Case {
        const char *message;
        const char *digest;
    };
    // The last two messages have 62 and 80 characters. 62 leaves no room for the marker byte and
    // the 8-byte length in the same 64-byte block, so padding spills into a second one; 80 fills a
    // whole block before the padding.
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(md5Hex(c.message, strlen(c.message)), c.digest);
    }
}

TEST(Md5Test, AgreesWithOpensslAcrossBlockBoundaries)
{
    std::mt19937 random(42);
    // Every length around the padding edges (55, 56, 63, 64, ...).
    for (size_t length = 0; length <= 200; ++length) {
        const Bytes data = randomBytes(random, length);
        // 55 + 1 + 8 = 64 still fits one block, while 56 needs another; the range up to 200
        // crosses that edge in several blocks.
        ASSERT_EQ(md5Hex(data.data(), length), opensslMd5Hex(data.data(), length)) << length;
    }
    // One mebibyte fed in uneven pieces.
    const Bytes big = randomBytes(random, 1 << 20);
    // The listed value is just the first piece size. The loop variable is a copy, so changing it
    // below affects this pass alone.
    for (size_t piece : {size_t(1), size_t(7), size_t(63), size_t(64), size_t(65), size_t(1000)}) {
        SCOPED_TRACE(piece);
        mrvn_Md5Context context;
        md5_init(&context);
        size_t at = 0;
        while (at < big.size()) {
            // Trims the last piece so that it ends exactly at the end of the data.
            const size_t n = std::min(piece, big.size() - at);
            md5_update(&context, big.data() + at, n);
            at += n;
            // Starting from 1 the sizes run 6, 31, 156, 781, 813. The + 1 keeps the size between 1
            // and 1031; a size of 0 would stop the loop from advancing.
            piece = piece * 5 % 1031 + 1;  // vary the piece size as we go
        }
        uint8_t digest[MRVN_MD5_DIGEST_LEN];
        md5_final(digest, &context);
        EXPECT_EQ(hex(digest, sizeof(digest)), opensslMd5Hex(big.data(), big.size()));
    }
}

// The empty updates arrive while "ab" waits in an unfinished block, where a wrong count or a stray
// byte would alter the result. A null pointer is accepted with length 0, and the digest must be
// that of "abc".
TEST(Md5Test, EmptyUpdatesChangeNothing)
{
    mrvn_Md5Context context;
    md5_init(&context);
    md5_update(&context, "ab", 2);
    md5_update(&context, nullptr, 0);
    md5_update(&context, "c", 0);
    md5_update(&context, "c", 1);
    uint8_t digest[MRVN_MD5_DIGEST_LEN];
    md5_final(digest, &context);
    EXPECT_EQ(hex(digest, sizeof(digest)), "900150983cd24fb0d6963f7d28e17f72");
}

} // namespace
