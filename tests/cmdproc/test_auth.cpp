// Credentials and message authentication, checked against OpenSSL's MD5
// and Base64 rather than against the engine's own codec.
#include <gtest/gtest.h>

#include "support/oma_digest.h"

#include <openssl/evp.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "dme/engine/mrvn_auth.h"
#include "dme/engine/mrvn_sml_cmd.h"

namespace {

using Bytes = std::string; // byte strings, NUL bytes included

// The references the engine's digests are judged against (OpenSSL).
using dmetest::base64;
using dmetest::hmacDigest;
using dmetest::md5;
using dmetest::md5Credential;





// The pointer borrows the string's own storage, so it holds only while `b` lives and stays
// unchanged. It carries no length, which is why each call that uses it passes a length too: a NUL
// inside the data does not end it.
const uint8_t *bytes(const Bytes &b)
{
    return reinterpret_cast<const uint8_t *>(b.data());
}

// The engine takes signed 32-bit lengths. The longest string measured here has 70000 bytes, so the
// narrowing loses nothing.
int32_t len(const Bytes &b)
{
    return static_cast<int32_t>(b.size());
}

// Takes over a malloc'd text.
std::string take(char *text)
{
    std::string s = text ? text : "<null>";
    std::free(text);
    return s;
}

// User and password end at their first NUL, while the nonce keeps its own length and may hold any
// byte.
struct Credentials {
    const char *user;
    const char *password;
    Bytes nonce;
};

// Defined before kCases because that table stores its c_str(): objects of one source file are
// initialised in order, and a const string never moves its text.
const std::string kLongPassword(300, 'p');

// Nonces with a NUL need the explicit length, or the string would stop there: "\x00\xff\x00\xff"
// would come out empty. "ab\x00" "cd" is split in two because c and d are hex digits and would
// otherwise be read as part of the \x escape.
const Credentials kCases[] = {
    {"Bruce2", "OhBehave", "Nonce"},
    {"a", "b", ""},
    {"", "", "x"},
    {"dm-client", "p@ss:w0rd", Bytes("\x00\xff\x00\xff", 4)},
    {"user", "secret", Bytes("\x00", 1)},
    {"user", "secret", Bytes("ab\x00" "cd", 5)},
    {"user", "secret", Bytes("\xff\xfe\xfd\x80\x7f", 5)},
    {"caf\xc3\xa9", "\xe2\x82\xac\xe2\x82\xac", "1234567890123456789"},
    {"u", kLongPassword.c_str(), std::string(64, 'n')},
};

TEST(AuthBasic, MatchesBase64OfUserColonPassword)
{
    for (const Credentials &c : kCases) {
        char *out = nullptr;
        ASSERT_EQ(mrvn_AuthBuildBasicCred(c.user, c.password, &out), 0);
        EXPECT_EQ(take(out), base64(std::string(c.user) + ":" + c.password)) << c.user;
    }
    // A fixed answer that does not depend on the base64 helper: 61 3A 62 splits into the six-bit
    // values 24, 19, 41 and 34, which are Y, T, p and i, without padding.
    char *out = nullptr;
    ASSERT_EQ(mrvn_AuthBuildBasicCred("a", "b", &out), 0);
    EXPECT_EQ(take(out), "YTpi"); // the three bytes a, colon, b
}

TEST(AuthBasic, VerifyComparesLengthAndEveryByte)
{
    // The 15 bytes encode to 20 characters without padding, so the altered first and last
    // characters both carry data.
    const std::string good = base64("Bruce2:OhBehave");
    struct Case {
        std::string received;
        int32_t match;
    } cases[] = {
        {good, 1},
        {good.substr(0, good.size() - 1), 0},                      // shorter
        {good + "=", 0},                                            // longer
        {good.substr(0, good.size() - 1) + char(good.back() ^ 1), 0}, // last byte
        {char(good[0] ^ 1) + good.substr(1), 0},                    // first byte
        {"", 0},
    };
    for (const Case &c : cases) {
        // Starts at a value that is neither 0 nor 1, so a call that succeeds without setting
        // `match` fails the comparison below.
        int32_t match = -7;
        ASSERT_EQ(mrvn_AuthVerifyBasicCred("Bruce2", "OhBehave", c.received.data(),
                                           static_cast<int32_t>(c.received.size()), &match),
                  0);
        EXPECT_EQ(match, c.match) << c.received;
    }
}

// The expected credential is written out, so an error in the OpenSSL helpers cannot hide one in
// the engine.
TEST(AuthMd5, PublicSyncMLExample)
{
    const Bytes nonce = "Nonce";
    char *out = nullptr;
    ASSERT_EQ(mrvn_AuthBuildMD5Cred("Bruce2", "OhBehave", bytes(nonce), len(nonce), &out), 0);
    EXPECT_EQ(take(out), "Zz6EivR3yeaaENcRN6lpAQ==");

    // This digest takes no nonce. `out` can be used again because take() has already freed the
    // first text.
    ASSERT_EQ(mrvn_B64UserPwdMd5Digest("Bruce2", "OhBehave", &out), 0);
    EXPECT_EQ(take(out), base64(md5("Bruce2:OhBehave")));
}

TEST(AuthMd5, MatchesOpenSslOverTheWholeNonce)
{
    for (const Credentials &c : kCases) {
        char *out = nullptr;
        ASSERT_EQ(mrvn_AuthBuildMD5Cred(c.user, c.password, bytes(c.nonce), len(c.nonce), &out), 0);
        EXPECT_EQ(take(out), md5Credential(c.user, c.password, c.nonce)) << "nonce length " << c.nonce.size();
    }
}

// Only the nonce differs between the two calls. If it were measured as a C string, both would hash
// "ab" and the credentials would be equal.
TEST(AuthMd5, BytesAfterANulInTheNonceCount)
{
    const Bytes full("ab\x00" "cd", 5);
    const Bytes head("ab", 2);
    char *a = nullptr;
    char *b = nullptr;
    ASSERT_EQ(mrvn_AuthBuildMD5Cred("user", "secret", bytes(full), len(full), &a), 0);
    ASSERT_EQ(mrvn_AuthBuildMD5Cred("user", "secret", bytes(head), len(head), &b), 0);
    EXPECT_NE(take(a), take(b));
}

TEST(AuthMd5, VerifyAgainstStoredNonce)
{
    const Bytes nonce("\x00\xff\x00\xff", 4);
    // The credential is 24 characters ending in "==". The two cases that alter its text touch only
    // the last '=', by dropping it or turning it into '?', so they show that the padding has to
    // match as well.
    const std::string good = md5Credential("srv", "pw", nonce);
    struct Case {
        std::string received;
        Bytes nonce;
        int32_t match;
    } cases[] = {
        {good, nonce, 1},
        {good, Bytes("\x00\xff\x00\xfe", 4), 0}, // another nonce
        {good, Bytes(), 0},                      // the nonce cut at its NUL
        {good.substr(0, 23), nonce, 0},
        {good.substr(0, 23) + char(good[23] ^ 2), nonce, 0},
    };
    for (const Case &c : cases) {
        int32_t match = -7;
        ASSERT_EQ(mrvn_AuthVerifyMD5Cred("srv", "pw", bytes(c.nonce), len(c.nonce), c.received.data(),
                                         static_cast<int32_t>(c.received.size()), &match),
                  0);
        EXPECT_EQ(match, c.match) << c.received << " nonce length " << c.nonce.size();
    }
}

TEST(AuthHmac, DigestMatchesOpenSsl)
{
    // The bodies cover no bytes at all, plain text, binary data with NULs, and a length that does
    // not fit in 16 bits.
    const Bytes bodies[] = {"", "<SyncML/>", Bytes("\x02\x00\x00\x6a\x00\xff", 6), std::string(70000, 'z')};
    for (const Credentials &c : kCases) {
        for (const Bytes &body : bodies) {
            uint8_t *digest = nullptr;
            ASSERT_EQ(mrvn_AuthBuildHMACMD5(c.user, c.password, bytes(c.nonce), len(c.nonce), bytes(body), len(body),
                                            &digest),
                      0);
            // Stops the test here, since the next check reads 16 bytes through the pointer.
            ASSERT_NE(digest, nullptr);
            EXPECT_EQ(Bytes(reinterpret_cast<char *>(digest), 16), hmacDigest(c.user, c.password, c.nonce, body))
                << "nonce length " << c.nonce.size() << ", body length " << body.size();
            std::free(digest);
        }
    }
}

TEST(AuthHmac, VerifyNeedsExactlySixteenEqualBytes)
{
    const Bytes nonce("\x00\x01\x02\x00", 4);
    const Bytes body = "<SyncML><SyncHdr/></SyncML>";
    const Bytes mac = hmacDigest("srv", "pw", nonce, body);
    // One bit changes in the middle and the length stays 16, so only comparing the bytes can
    // reject this one.
    Bytes flipped = mac;
    flipped[7] = static_cast<char>(flipped[7] ^ 0x40);
    const std::string macB64 = base64(mac);
    // The texts made from 15, 17 and 32 bytes all start with correct mac bytes, so a comparison
    // limited to the shorter length or to the first sixteen would accept them. The line break
    // falls after 10 characters, inside a group of four, so it has to be skipped in mid-group too.
    struct Case {
        std::string text;
        int32_t match;
    } cases[] = {
        {macB64, 1},
        {macB64.substr(0, 10) + "\r\n" + macB64.substr(10), 1}, // line breaks are skipped
        {base64(flipped), 0},
        {base64(mac.substr(0, 15)), 0},
        {base64(mac + "x"), 0},
        {base64(mac + mac), 0},
        {"", 0},
        {"!!!!", 0},
    };
    for (const Case &c : cases) {
        int32_t match = -7;
        // The return value tells whether the check could run and `match` gives the verdict. Even
        // undecodable text returns 0, with no match.
        ASSERT_EQ(mrvn_AuthVerifyHMACMD5("srv", "pw", bytes(nonce), len(nonce), bytes(body), len(body),
                                         c.text.c_str(), &match),
                  0);
        EXPECT_EQ(match, c.match) << c.text;
    }
    // The same mac for another body or nonce does not verify.
    int32_t match = -7;
    const Bytes other = body + " ";
    ASSERT_EQ(mrvn_AuthVerifyHMACMD5("srv", "pw", bytes(nonce), len(nonce), bytes(other), len(other), macB64.c_str(),
                                     &match),
              0);
    EXPECT_EQ(match, 0);
    // Length 3 drops only the nonce's final NUL, which shows that a trailing NUL is authenticated
    // too.
    ASSERT_EQ(mrvn_AuthVerifyHMACMD5("srv", "pw", bytes(nonce), 3, bytes(body), len(body), macB64.c_str(), &match), 0);
    EXPECT_EQ(match, 0);
}

TEST(AuthArguments, MissingArgumentsFailAndLeaveOutputs)
{
    // Its address serves as a non-null marker in both outputs. The refused calls below must leave
    // it there, and it is never freed.
    char sentinel = 0;
    char *text = &sentinel;
    uint8_t *digest = reinterpret_cast<uint8_t *>(&sentinel);
    const uint8_t n[] = {1, 2};
    EXPECT_EQ(mrvn_AuthBuildBasicCred(nullptr, "p", &text), MRVN_AUTH_FAILED);
    EXPECT_EQ(mrvn_AuthBuildBasicCred("u", nullptr, &text), MRVN_AUTH_FAILED);
    EXPECT_EQ(mrvn_AuthBuildBasicCred("u", "p", nullptr), MRVN_AUTH_FAILED);
    EXPECT_EQ(mrvn_B64UserPwdMd5Digest(nullptr, "p", &text), MRVN_AUTH_FAILED);
    // A null nonce is refused because its length is 2; with length 0 it is accepted at the end of
    // this test.
    EXPECT_EQ(mrvn_AuthBuildMD5Cred("u", "p", nullptr, 2, &text), MRVN_AUTH_FAILED);
    EXPECT_EQ(mrvn_AuthBuildMD5Cred("u", "p", n, -1, &text), MRVN_AUTH_FAILED);
    EXPECT_EQ(mrvn_AuthBuildMD5Cred("u", nullptr, n, 2, &text), MRVN_AUTH_FAILED);
    EXPECT_EQ(mrvn_AuthBuildHMACMD5("u", "p", n, 2, nullptr, 5, &digest), MRVN_AUTH_FAILED);
    EXPECT_EQ(mrvn_AuthBuildHMACMD5("u", "p", n, 2, n, -2, &digest), MRVN_AUTH_FAILED);
    EXPECT_EQ(mrvn_AuthBuildHMACMD5("u", "p", n, 2, n, 2, nullptr), MRVN_AUTH_FAILED);
    EXPECT_EQ(text, &sentinel);
    EXPECT_EQ(digest, reinterpret_cast<uint8_t *>(&sentinel));

    // Unlike the build functions, a refused verification does write its output: `match` starts at
    // 1 and must come back as 0, so a caller that looks only at `match` sees no match.
    int32_t match = 1;
    EXPECT_EQ(mrvn_AuthVerifyBasicCred("u", "p", nullptr, 4, &match), MRVN_AUTH_FAILED);
    EXPECT_EQ(match, 0);
    match = 1;
    EXPECT_EQ(mrvn_AuthVerifyMD5Cred("u", "p", n, 2, "abcd", -1, &match), MRVN_AUTH_FAILED);
    EXPECT_EQ(match, 0);
    match = 1;
    EXPECT_EQ(mrvn_AuthVerifyHMACMD5("u", "p", n, 2, n, 2, nullptr, &match), MRVN_AUTH_FAILED);
    EXPECT_EQ(match, 0);
    EXPECT_EQ(mrvn_AuthVerifyBasicCred("u", "p", "abcd", 4, nullptr), MRVN_AUTH_FAILED);

    // An empty nonce and an empty body may be given as null.
    char *out = nullptr;
    ASSERT_EQ(mrvn_AuthBuildMD5Cred("u", "p", nullptr, 0, &out), 0);
    EXPECT_EQ(take(out), md5Credential("u", "p", ""));
    // `digest` now leaves the marker for an allocated buffer, which is what makes the free below
    // valid.
    ASSERT_EQ(mrvn_AuthBuildHMACMD5("u", "p", nullptr, 0, nullptr, 0, &digest), 0);
    EXPECT_EQ(Bytes(reinterpret_cast<char *>(digest), 16), hmacDigest("u", "p", "", ""));
    std::free(digest);
}

TEST(AuthMd5Digest, MatchesOpenSsl)
{
    // MD5 works on 64-byte blocks: 1000 bytes fill 15 of them and leave 40 over, while the other
    // inputs fit in one.
    const Bytes inputs[] = {"", "abc", Bytes("\x00\x00\xff", 3), std::string(1000, '\x80')};
    for (const Bytes &in : inputs) {
        // The caller supplies this buffer, so nothing is freed here, unlike with the HMAC digest.
        uint8_t digest[MRVN_MD5_DIGEST_SIZE];
        ASSERT_EQ(mrvn_Md5Digest(bytes(in), len(in), digest), 0);
        EXPECT_EQ(Bytes(reinterpret_cast<char *>(digest), sizeof digest), md5(in));
    }
    uint8_t digest[MRVN_MD5_DIGEST_SIZE];
    EXPECT_EQ(mrvn_Md5Digest(nullptr, 3, digest), MRVN_AUTH_FAILED);
    EXPECT_EQ(mrvn_Md5Digest(bytes("a"), 1, nullptr), MRVN_AUTH_FAILED);
}

TEST(AuthNonce, DecimalTextsFromTheRandomSource)
{
    // Drawn within the same second: a clock-based nonce would repeat.
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        // A null result becomes "<null>", which passes the two size checks and then fails at its
        // first character.
        std::string nonce = take(mrvn_AuthGenerateNonce());
        ASSERT_FALSE(nonce.empty());
        // 20 digits is the width of the largest unsigned 64-bit number.
        ASSERT_LE(nonce.size(), 20u) << nonce;
        for (char ch : nonce)
            ASSERT_TRUE(std::isdigit(static_cast<unsigned char>(ch))) << nonce;
        // The round trip rejects leading zeros ("007" comes back as "7") and values beyond 64
        // bits, which strtoull clamps to the maximum.
        EXPECT_EQ(std::to_string(std::strtoull(nonce.c_str(), nullptr, 10)), nonce); // canonical decimal
        seen.insert(nonce);
    }
    // A repeated nonce is stored once in the set, so a single repeat would leave 63.
    EXPECT_EQ(seen.size(), 64u);
}

TEST(AuthTypes, NamesByCode)
{
    const struct {
        int32_t code;
        const char *name;
    } cases[] = {
        {MRVN_AUTH_TYPE_NONE, ""},
        {MRVN_AUTH_TYPE_BASIC, "syncml:auth-basic"},
        {MRVN_AUTH_TYPE_MD5, "syncml:auth-md5"},
        {MRVN_AUTH_TYPE_HMAC, "syncml:auth-MAC"},
        {MRVN_AUTH_TYPE_X509, "syncml:auth-x509"},
        {MRVN_AUTH_TYPE_SECURID, "syncml:auth-securid"},
        {MRVN_AUTH_TYPE_SAFEWORD, "syncml:auth-safeword"},
        {MRVN_AUTH_TYPE_DIGIPASS, "syncml:auth-digipass"},
        {8, ""},
        {-1, ""},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(mrvn_AuthTypeName(c.code), c.name) << c.code;
        // Codes 8 and -1 have the empty name, which reads back as MRVN_AUTH_TYPE_NONE, so only
        // codes 1 to 7 are checked in both directions.
        if (c.code >= 1 && c.code <= 7) {
            EXPECT_EQ(mrvn_AuthTypeFromName(c.name), c.code);
        }
    }
    EXPECT_EQ(mrvn_AuthTypeFromName("syncml:auth-mac"), MRVN_AUTH_TYPE_NONE); // case matters
    EXPECT_EQ(mrvn_AuthTypeFromName(""), MRVN_AUTH_TYPE_NONE);
    EXPECT_EQ(mrvn_AuthTypeFromName(nullptr), MRVN_AUTH_TYPE_NONE);
}

} // namespace
