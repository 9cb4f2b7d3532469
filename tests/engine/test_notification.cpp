// Notification messages (package #0) through mrvn_dme_processNotification
// over the default device tree: its account "master" holds the server
// credentials that sign them.  Every digest a test expects is computed with
// OpenSSL (support/oma_digest.h), never with the engine.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "dme/mrvn_dme_notify.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_dmtree_engine.h"
#include "dme/engine/mrvn_log_engine.h"
#include "dme/engine/mrvn_notification.h"
#include "dme/engine/mrvn_session.h"
#include "dme/engine/mrvn_session_manager.h"
#include "dme/engine/mrvn_sml_cmd.h"
#include "dme/mrvn_dmtree.h"
#include "engine/mrvn_engine_context.h"
#include "support/oma_digest.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace {

// The default tree's server credentials of "master".
const std::string kServerId = "master";
const std::string kPassword = "placeholder-server-secret";
const std::string kNonce = "placeholder-server-nonce";
// Four NUL bytes, made with the count constructor because a string built from a plain literal
// would end at its first NUL. The engine tries this nonce when the account's own nonce does not
// match, and its log writes it as 0x00000000.
const std::string kZeroNonce(4, '\0');

using dmetest::slurp;

// The fields of a package as a server writes them.
struct Pkg0 {
    // The version is held as ten times its number, so 12 stands for 1.2. It takes ten bits on the
    // wire: bytes() puts the upper eight in byte 16 and the lower two at the top of byte 17.
    int version = 12;
    int uiMode = 3;
    int initiator = 1;
    // The two bytes differ, so a reader that swapped them would return 0x3412 and fail the header
    // test.
    int sessionId = 0x1234;
    std::string serverId = kServerId;
    std::string body;
    std::string password = kPassword;
    std::string nonce = kNonce;
    uint8_t reserved = 0; // bits after the initiator and bytes 18 to 20

    // The trigger (bytes 16 to the end), then the digest in front.
    std::string bytes() const
    {
        // Index i of this string is byte 16 + i of the package, because the 16 digest bytes are
        // put in front only at the end.
        std::string t;
        t += static_cast<char>(version >> 2);
        // With the defaults this gives 0 << 6 | 3 << 4 | 1 << 3 | 0 = 0x38, after 12 >> 2 = 0x03
        // in the byte before. Version 11 would give 0x02 and the top bits 11 here. Only three bits
        // of the reserved value fit in this byte; the three bytes that follow take all eight.
        t += static_cast<char>((version & 3) << 6 | uiMode << 4 | initiator << 3 | (reserved & 7));
        t += std::string(3, static_cast<char>(reserved));
        // High byte first: 0x1234 becomes 0x12 in byte 21 and 0x34 in byte 22.
        t += static_cast<char>(sessionId >> 8);
        t += static_cast<char>(sessionId & 0xFF);
        // The length has a single byte, number 23, so 255 is the longest identifier a test can
        // describe truthfully; a size of 256 would wrap to 0.
        t += static_cast<char>(serverId.size());
        t += serverId + body;
        // The digest must be computed last, when the trigger is complete, since it covers each
        // byte from the version to the end of the body. Changing a field therefore yields a
        // package that is still correctly signed; tests that want a bad signature alter the
        // returned bytes instead.
        return dmetest::hmacDigest(serverId, password, nonce, t) + t;
    }
};

// Gives a view into the string without copying, so the pointer is good only while the string lives
// unchanged.
const uint8_t *data(const std::string &s)
{
    return reinterpret_cast<const uint8_t *>(s.data());
}

class NotificationTest : public ::testing::Test {
protected:
    // The log is opened before the tree is loaded. A fatal assertion here ends the set-up early
    // and googletest then skips the test body but still calls TearDown, which must cope with a
    // tree that was not loaded.
    void SetUp() override
    {
        // The engine accepts a context only when this pointer leads back to the context itself, so
        // it must be set before the first engine call and is not valid in a copy.
        engine.self = &engine;
        ASSERT_EQ(mrvn_LogInit(&engine, dir.path().c_str()), MRVN_OK);
        // The tree is loaded from copies in the temporary directory, so whatever a test does to it
        // cannot reach the built files that the other tests start from.
        for (const char *name : {"mgmtree.tre", "mgmtree.dfp"}) {
            std::string bytes = slurp(std::string(DME_DEFAULT_TREE_DIR) + "/" + name);
            ASSERT_FALSE(bytes.empty()) << name << " was not built";
            dir.write(name, bytes);
        }
        tree = mrvn_DMTreeGlobalInit(&engine, dir.path().c_str(), nullptr, "mgmtree");
        ASSERT_NE(tree, nullptr);
    }
    // Undoes the set-up in reverse: the tree goes first, while the engine's log is still open. The
    // null check covers a set-up that stopped before the tree was loaded.
    void TearDown() override
    {
        if (tree != nullptr)
            (void)mrvn_DMTreeGlobalRelease(tree);
        (void)mrvn_LogClose(&engine);
    }

    // Processes `package` from a heap block of exactly its size, so that a
    // read past its end is caught by the sanitizers.
    int32_t process(const std::string &package, mrvn_NotificationInfo *out)
    {
        std::vector<uint8_t> exact(package.begin(), package.end());
        // The bytes are kept in a member because the info's body points into them after this
        // method has returned. The next call replaces them, so a test must finish with one info's
        // body before it processes another package.
        block = exact;
        // An empty package is passed as a null pointer with size 0, which makes the "Empty"
        // refusal a test of both at once.
        return mrvn_dme_processNotification(&engine, block.empty() ? nullptr : block.data(),
                                            static_cast<uint32_t>(block.size()), out);
    }

    std::string logText() const { return dir.read("dme_log.txt"); }

    // Declared first and so destroyed last: the directory outlives the engine context and the
    // package that the test used with it.
    dmetest::TempDir dir;
    mrvn_EngineContext engine{};
    mrvn_DMTreeContext *tree = nullptr;
    std::vector<uint8_t> block; // the last package processed; the info's body points into it
};

TEST_F(NotificationTest, HeaderBytes0338AreVersion12UserInteractionServerInitiated)
{
    Pkg0 p;
    p.body = "vendor";
    std::string package = p.bytes();
    // These two checks test the helper rather than the engine: they pin the wire form by hand, so
    // that an error shared by the writer and the decoder cannot go unseen.
    ASSERT_EQ(static_cast<uint8_t>(package[16]), 0x03);
    ASSERT_EQ(static_cast<uint8_t>(package[17]), 0x38);
    mrvn_NotificationInfo info{};
    ASSERT_EQ(process(package, &info), MRVN_OK);
    EXPECT_EQ(info.version, 12);
    EXPECT_EQ(info.uiMode, 3);
    EXPECT_EQ(info.flags, MRVN_NOTIFY_FLAGS_SERVER);
    EXPECT_EQ(info.sessionId, 0x1234);
    EXPECT_STREQ(info.serverId, "master");
    EXPECT_EQ(info.bodyLength, 6);
    // The body follows 24 bytes of digest and header and the 6 characters of "master". Comparing
    // addresses, not contents, shows that the engine points into the caller's package and makes no
    // copy.
    EXPECT_EQ(info.body, block.data() + 24 + 6);
    const std::string log = logText();
    EXPECT_NE(log.find("DME: Proicess Notification"), std::string::npos);
    EXPECT_NE(log.find("version: 1.2"), std::string::npos);
    EXPECT_NE(log.find("pkg#0 is verified successfully"), std::string::npos);
    // With no retry in the log, the account's own nonce must have matched at the first attempt.
    EXPECT_EQ(log.find("retry"), std::string::npos);
    // Neither secret reaches the log.
    EXPECT_EQ(log.find(kPassword), std::string::npos);
    EXPECT_EQ(log.find(kNonce), std::string::npos);
}

// Header fields of verified packages, bit by bit.
struct HeaderCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char *name;
    int version;
    int uiMode;
    int initiator;
    uint8_t reserved;
    // The expected flags follow from the initiator bit: 0 gives the user flag and 1 the server
    // flag.
    uint16_t flags;
};

class NotificationHeader : public NotificationTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(NotificationHeader, DecodesEveryField)
{
    const HeaderCase &c = GetParam();
    Pkg0 p;
    p.version = c.version;
    p.uiMode = c.uiMode;
    p.initiator = c.initiator;
    p.reserved = c.reserved;
    // Both bytes have their top bit set, so a decoder that read them as signed characters would
    // extend the sign and miss the value.
    p.sessionId = 0xFEDC;
    mrvn_NotificationInfo info{};
    ASSERT_EQ(process(p.bytes(), &info), MRVN_OK);
    EXPECT_EQ(info.version, c.version);
    EXPECT_EQ(info.uiMode, c.uiMode);
    EXPECT_EQ(info.flags, c.flags);
    EXPECT_EQ(info.sessionId, 0xFEDC);
    // The package ends right after the server identifier, which is valid and means an empty body.
    EXPECT_EQ(info.bodyLength, 0);
}

// The rows cover both versions, the four values of the two-bit mode and both initiators. In the
// last row byte 17 is 3 << 6 | 3 << 4 | 0 << 3 | 7 = 0xF7 and bytes 18 to 20 are 0xFF, yet the
// decoded fields must be the same as with those bits clear.
const HeaderCase kHeaderCases[] = {
    {"Version11UserNotSpecified", 11, 0, 0, 0, MRVN_NOTIFY_FLAGS_USER},
    {"Version12Background", 12, 1, 0, 0, MRVN_NOTIFY_FLAGS_USER},
    {"Version12InformativeServer", 12, 2, 1, 0, MRVN_NOTIFY_FLAGS_SERVER},
    // Every bit of the future-use field set: ignored, yet signed.
    {"ReservedBitsIgnored", 11, 3, 0, 0xFF, MRVN_NOTIFY_FLAGS_USER},
};

INSTANTIATE_TEST_SUITE_P(Cases, NotificationHeader, ::testing::ValuesIn(kHeaderCases),
                         [](const ::testing::TestParamInfo<HeaderCase> &i) { return std::string(i.param.name); });

// Only the nonce differs from a normal package, so the first check with the account's nonce fails
// and the second, with four zero bytes, succeeds. The caller gets a plain MRVN_OK; the log alone
// tells that a retry took place.
TEST_F(NotificationTest, ServerThatSignedWithTheZeroNonceIsAcceptedAfterTheRetry)
{
    Pkg0 p;
    p.nonce = kZeroNonce;
    mrvn_NotificationInfo info{};
    ASSERT_EQ(process(p.bytes(), &info), MRVN_OK);
    EXPECT_STREQ(info.serverId, "master");
    const std::string log = logText();
    EXPECT_NE(log.find("pkg#0 verification failed, retry with server nonce 0x00000000"), std::string::npos);
    EXPECT_NE(log.find("pkg#0 is verified after retry"), std::string::npos);
}

// Packages that are refused, and with what; the info stays as it was.
struct RefusalCase {
    const char *name;
    // A plain function pointer is enough because the lambdas in the table capture nothing. The
    // package is built when the test runs, not when the table is initialised.
    std::string (*make)();
    int32_t rc;
};

// Works on its own copy of the package. Bit 0 is the lowest, and the cast is needed because the
// exclusive-or is computed as int.
std::string flipBit(std::string s, size_t at, int bit)
{
    s[at] = static_cast<char>(s[at] ^ (1 << bit));
    return s;
}

// The result code tells how far a package got: a malformed layout gives MRVN_ERR_INVALID_PARAM, a
// version other than 11 or 12 MRVN_ERR_UNSUPPORTED, an unknown server MRVN_ERR_FAILED and a digest
// that matches with neither nonce MRVN_ERR_AUTHENTICATION. The default package has 24 + 6 = 30
// bytes, so cutting it to 24 leaves a full header without its identifier. The header holds no body
// length; an appended byte therefore counts as body and is caught by the digest only.
const RefusalCase kRefusals[] = {
    {"TwentyFourBytes", [] { return Pkg0{}.bytes().substr(0, 24); }, MRVN_ERR_INVALID_PARAM},
    {"Empty", [] { return std::string(); }, MRVN_ERR_INVALID_PARAM},
    {"ServerIdLengthPastTheEnd",
     [] {
         std::string s = Pkg0{}.bytes();
         // For the default package this writes 30 - 24 + 1 = 7 although six bytes follow, the
         // smallest length that overruns the end.
         s[23] = static_cast<char>(s.size() - 24 + 1);
         return s;
     },
     MRVN_ERR_INVALID_PARAM},
    {"ServerIdLength255OfSix",
     [] {
         std::string s = Pkg0{}.bytes();
         // The largest length byte, which would turn into -1 if it were read as a signed character
         // and so slip past a simple upper limit.
         s[23] = static_cast<char>(255);
         return s;
     },
     MRVN_ERR_INVALID_PARAM},
    {"NulInTheServerId",
     [] {
         Pkg0 p;
         // The explicit size of 8 keeps the NUL and the character after it. Read as a C string the
         // identifier would be "master", a server that has an account, so the package must be
         // refused for its embedded NUL.
         p.serverId = std::string("master\0x", 8);
         return p.bytes();
     },
     MRVN_ERR_INVALID_PARAM},
    {"Version10",
     [] {
         Pkg0 p;
         // The package is signed correctly for its own version, so the version alone is the reason
         // for the refusal. 10 and 13 lie just outside the accepted range on either side.
         p.version = 10;
         return p.bytes();
     },
     MRVN_ERR_UNSUPPORTED},
    {"Version13",
     [] {
         Pkg0 p;
         p.version = 13;
         return p.bytes();
     },
     MRVN_ERR_UNSUPPORTED},
    {"NoAccountForTheServer",
     [] {
         Pkg0 p;
         p.serverId = "stranger";
         return p.bytes();
     },
     MRVN_ERR_FAILED},
    {"EmptyServerId",
     [] {
         Pkg0 p;
         // The one-byte body brings the package to 25 bytes, one more than the bare header, so
         // that it is the zero identifier length that is tested and not a short package.
         p.serverId = "";
         p.body = "x";
         return p.bytes();
     },
     MRVN_ERR_INVALID_PARAM},
    {"WrongPassword",
     [] {
         Pkg0 p;
         // The nonce is the account's own, but the password enters both attempts, so the retry
         // with the zero nonce must fail as well.
         p.password = "guess";
         return p.bytes();
     },
     MRVN_ERR_AUTHENTICATION},
    {"FirstDigestBitFlipped", [] { return flipBit(Pkg0{}.bytes(), 0, 7); }, MRVN_ERR_AUTHENTICATION},
    {"LastDigestBitFlipped", [] { return flipBit(Pkg0{}.bytes(), 15, 0); }, MRVN_ERR_AUTHENTICATION},
    {"ReservedBitFlipped", [] { return flipBit(Pkg0{}.bytes(), 19, 4); }, MRVN_ERR_AUTHENTICATION},
    {"SessionIdBitFlipped", [] { return flipBit(Pkg0{}.bytes(), 22, 0); }, MRVN_ERR_AUTHENTICATION},
    {"BodyBitFlipped",
     [] {
         Pkg0 p;
         p.body = "vendor body";
         std::string s = p.bytes();
         return flipBit(s, s.size() - 1, 3);
     },
     MRVN_ERR_AUTHENTICATION},
    {"BodyByteAppended", [] { return Pkg0{}.bytes() + "x"; }, MRVN_ERR_AUTHENTICATION},
};

class NotificationRefusal : public NotificationTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(NotificationRefusal, IsRefusedAndLeavesTheInfoUntouched)
{
    const RefusalCase &c = GetParam();
    mrvn_NotificationInfo info;
    // A pattern other than zero shows a write of any field, including an engine that clears the
    // record before it decides to refuse.
    std::memset(&info, 0xA5, sizeof info);
    mrvn_NotificationInfo before = info;
    EXPECT_EQ(process(c.make(), &info), c.rc);
    EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, NotificationRefusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase> &i) { return std::string(i.param.name); });

TEST_F(NotificationTest, WrongDigestLogsBothAttempts)
{
    mrvn_NotificationInfo info{};
    // Byte 3 lies inside the digest, so the trigger still decodes and the account is still found;
    // only the comparison fails, once for each nonce.
    ASSERT_EQ(process(flipBit(Pkg0{}.bytes(), 3, 2), &info), MRVN_ERR_AUTHENTICATION);
    const std::string log = logText();
    EXPECT_NE(log.find("retry with server nonce 0x00000000"), std::string::npos);
    EXPECT_NE(log.find("pkg#0 verification failed after retry"), std::string::npos);
}

TEST_F(NotificationTest, EveryTruncationIsRefused)
{
    Pkg0 p;
    p.body = "0123456789";
    const std::string full = p.bytes();
    mrvn_NotificationInfo info{};
    // The full package has 24 + 6 + 10 = 40 bytes. Lengths 0 to 29 cut the header or the
    // identifier and count as malformed. Lengths 30 to 39 decode with a body of 0 to 9 bytes, but
    // the digest was made over the whole body and no longer matches.
    for (size_t n = 0; n < full.size(); ++n) {
        const int32_t rc = process(full.substr(0, n), &info);
        // Short of the server identifier's end the package is malformed;
        // past it, the body is cut and the digest no longer matches.
        EXPECT_EQ(rc, n < 24 + kServerId.size() || n < 25 ? MRVN_ERR_INVALID_PARAM : MRVN_ERR_AUTHENTICATION)
            << n << " bytes";
    }
    // The uncut package is accepted after all those refusals, so they came from the cuts and left
    // nothing behind in the engine.
    EXPECT_EQ(process(full, &info), MRVN_OK);
}

TEST_F(NotificationTest, ServerIdOf255CharactersIsKeptWhole)
{
    Pkg0 p;
    p.serverId = std::string(255, 's');
    p.body = "after";
    const std::string package = p.bytes();
    mrvn_Pkg0Info decoded;
    block.assign(package.begin(), package.end());
    // The decoder is called directly because it needs neither engine nor account, while the full
    // path would stop at the unknown server before its result could be seen.
    ASSERT_EQ(mrvn_DecodePackageZero(block.data(), static_cast<uint32_t>(block.size()), &decoded), MRVN_OK);
    // The string is built up to the terminator, so this holds only if the field has room for 255
    // characters and a NUL.
    EXPECT_EQ(std::string(decoded.serverId), p.serverId);
    EXPECT_EQ(decoded.bodyLength, 5);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(decoded.body), 5), "after");
    // No account holds that server: the account reader's refusal.
    mrvn_NotificationInfo info{};
    EXPECT_EQ(process(package, &info), MRVN_ERR_FAILED);
    // The info was zeroed before the call and must still be so after the refusal.
    EXPECT_EQ(info.serverId[0], '\0');
}

TEST_F(NotificationTest, BodyLengthIsItsLow16Bits)
{
    Pkg0 p;
    // 65543 bytes of body leave 65543 - 65536 = 7 in the 16-bit length. The digest still covers
    // the whole body, so the package verifies; a caller that needs the true length has to take it
    // from the package size.
    p.body = std::string(65536 + 7, 'b');
    mrvn_NotificationInfo info{};
    ASSERT_EQ(process(p.bytes(), &info), MRVN_OK);
    EXPECT_EQ(info.bodyLength, 7);
    EXPECT_EQ(info.body, block.data() + 24 + kServerId.size());
}

TEST_F(NotificationTest, NullOrInvalidArgumentsAreRefused)
{
    const std::string package = Pkg0{}.bytes();
    mrvn_NotificationInfo info{};
    EXPECT_EQ(mrvn_dme_processNotification(nullptr, data(package), package.size(), &info), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_dme_processNotification(&engine, nullptr, package.size(), &info), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_dme_processNotification(&engine, data(package), package.size(), nullptr),
              MRVN_ERR_INVALID_PARAM);
    // A record that is not a live engine (its self pointer differs).
    mrvn_EngineContext stale = engine;
    // The copy has the same contents, but its self pointer leads to the original context and not
    // to the copy.
    EXPECT_EQ(mrvn_dme_processNotification(&stale, data(package), package.size(), &info), MRVN_ERR_INVALID_PARAM);
    mrvn_Pkg0Info decoded;
    // The inner function checks its own arguments too and does not rely on the host's entry point
    // to have done so.
    EXPECT_EQ(mrvn_ProcessPackageZero(nullptr, data(package), package.size(), &decoded), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_ProcessPackageZero(&engine, data(package), package.size(), nullptr), MRVN_ERR_INVALID_PARAM);
    // The same package is accepted with valid arguments, so the refusals above were due to the
    // arguments alone.
    EXPECT_EQ(mrvn_dme_processNotification(&engine, data(package), package.size(), &info), MRVN_OK);
}

TEST_F(NotificationTest, AnEngineWithoutTreeHasNoAccount)
{
    mrvn_EngineContext bare{};
    // The context counts as live but has no device tree. The result differs from that of an
    // unknown server: MRVN_ERR_NOT_INITIALIZED here, MRVN_ERR_FAILED there.
    bare.self = &bare;
    const std::string package = Pkg0{}.bytes();
    mrvn_NotificationInfo info{};
    EXPECT_EQ(mrvn_dme_processNotification(&bare, data(package), package.size(), &info), MRVN_ERR_NOT_INITIALIZED);
}

// The digest against OpenSSL's, over nonces with NUL bytes and bodies of
// every size class.
struct DigestCase {
    const char *name;
    std::string serverId;
    std::string password;
    std::string nonce;
    std::string data;
};

// Needs no engine fixture, because buildHMACMD5 takes the credentials and the data as arguments.
class NotificationDigest : public ::testing::TestWithParam<DigestCase> {};

TEST_P(NotificationDigest, MatchesAnIndependentComputation)
{
    const DigestCase &c = GetParam();
    uint8_t digest[16];
    // The identifier and the password go in as C strings, whereas the nonce and the data carry
    // their lengths and may hold NUL bytes. Empty data is passed as null, which is allowed when
    // the length is 0.
    ASSERT_EQ(buildHMACMD5(c.serverId.c_str(), c.password.c_str(), data(c.nonce), static_cast<int32_t>(c.nonce.size()),
                           c.data.empty() ? nullptr : data(c.data), c.data.size(), digest),
              MRVN_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(digest), 16),
              dmetest::hmacDigest(c.serverId, c.password, c.nonce, c.data));
}

// The strings with a NUL inside are built with an explicit size, since the literal alone would be
// cut there and the case would no longer test anything special.
const DigestCase kDigestCases[] = {
    {"Empty", "", "", "", ""},
    {"DefaultAccount", "master", "placeholder-server-secret", "placeholder-server-nonce", "\x03\x38trigger"},
    {"ZeroNonce", "master", "secret", std::string(4, '\0'), "body"},
    {"NulInsideNonce", "srv", "pw", std::string("a\0b", 3), std::string("x\0y", 3)},
    {"LongData", "srv", "pw", "n", std::string(100000, '\xee')},
};

INSTANTIATE_TEST_SUITE_P(Cases, NotificationDigest, ::testing::ValuesIn(kDigestCases),
                         [](const ::testing::TestParamInfo<DigestCase> &i) { return std::string(i.param.name); });

// Each call spoils one argument and leaves the others valid. Null for the nonce or the data is an
// error only when its length is not 0, as the last call shows, and a negative nonce length is
// refused.
TEST(NotificationDigestArgs, NullArgumentsAreRefused)
{
    uint8_t digest[16];
    const uint8_t byte = 0;
    EXPECT_EQ(buildHMACMD5(nullptr, "p", &byte, 1, &byte, 1, digest), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(buildHMACMD5("s", nullptr, &byte, 1, &byte, 1, digest), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(buildHMACMD5("s", "p", nullptr, 1, &byte, 1, digest), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(buildHMACMD5("s", "p", &byte, -1, &byte, 1, digest), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(buildHMACMD5("s", "p", &byte, 1, nullptr, 1, digest), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(buildHMACMD5("s", "p", &byte, 1, &byte, 1, nullptr), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(buildHMACMD5("s", "p", nullptr, 0, nullptr, 0, digest), MRVN_OK);
}

TEST(NotificationHostHeader, IncludesNoEngineHeader)
{
    std::ifstream header(DME_SOURCE_DIR "/include/dme/mrvn_dme_notify.h");
    ASSERT_TRUE(header);
    std::string line;
    int includes = 0;
    while (std::getline(header, line)) {
        // True for lines that do not begin with the directive: rfind with position 0 can match
        // only at the start of the line.
        if (line.rfind("#include", 0) != 0)
            continue;
        ++includes;
        EXPECT_EQ(line.find("dme/engine/"), std::string::npos) << line;
        EXPECT_EQ(line.find("mrvn_engine_context"), std::string::npos) << line;
    }
    // Without this the test would pass on a header in which no include line was recognised.
    EXPECT_GT(includes, 0);
}

// A verified notification carries what a server-initiated session needs:
// the session is started here from its fields the way the workflow
// controller starts one (its server, its session identifier, Alert 1200
// for a server initiator) and runs against the scripted server.
class NotificationSession : public NotificationTest {
protected:
    // The base set-up comes first because the session manager is created on its engine. The
    // scripted server takes the account of the default tree, so that the credentials of both sides
    // agree.
    void SetUp() override
    {
        NotificationTest::SetUp();
        manager = mrvn_SessionGlobalInitialize(&engine);
        ASSERT_NE(manager, nullptr);
        server.useDefaultTreeAccount();
        router.add(&server);
    }
    // The order matters: sessions are shut down and the manager finalised, then the host's threads
    // are joined, and only then does the base class release the tree and the log that they could
    // still be using.
    void TearDown() override
    {
        if (manager != nullptr) {
            EXPECT_EQ(mrvn_ShutdownSessionManager(manager, 1), MRVN_OK);
            mrvn_SessionGlobalFinalize(manager);
        }
        host.joinThreads();
        NotificationTest::TearDown();
    }
    // Static, so that it can be passed as a plain function pointer. Two events ask a question and
    // take the answer through the data pointer: operating mode 0 and no device support record.
    // Other events are ignored.
    static void ownerCallback(int32_t event, void *data, void *)
    {
        if (event == MRVN_EVENT_OPERATING_MODE)
            *static_cast<int32_t *>(data) = 0;
        else if (event == MRVN_EVENT_DEV_SUPPORT)
            *static_cast<mrvn_DevSupport **>(data) = nullptr;
    }

    dmetest::TestHost host;
    // Declared after the host it refers to, since members are initialised in the order of their
    // declaration.
    dmetest::ServerRouter router{host};
    dmetest::ScriptedServer server;
    mrvn_SessionManager *manager = nullptr;
};

TEST_F(NotificationSession, ServerInitiatedSessionOpensWithAlert1200)
{
    Pkg0 p;
    p.sessionId = 0x2A;
    mrvn_NotificationInfo info{};
    ASSERT_EQ(process(p.bytes(), &info), MRVN_OK);
    ASSERT_EQ(info.flags, MRVN_NOTIFY_FLAGS_SERVER);

    // The identifier is passed by address, so a local variable is used and checked afterwards: the
    // manager must keep the server's number and not choose another.
    uint32_t sid = info.sessionId, handle = 0;
    mrvn_SessionCallback cb{ownerCallback, nullptr};
    ASSERT_EQ(mrvn_InitializeSession(manager, info.serverId, &sid,
                                     mrvn_NewAlertList(info.flags == MRVN_NOTIFY_FLAGS_SERVER ? 2 : 1), &cb, &handle),
              MRVN_OK);
    EXPECT_EQ(sid, 0x2Au);
    int32_t rc = mrvn_StartSession(manager, handle, nullptr, 0, nullptr, nullptr);
    // The session advances in steps; each MRVN_PENDING asks for another run, and any other value
    // is its final result.
    while (rc == MRVN_PENDING)
        rc = mrvn_RunSession(manager, handle);
    EXPECT_EQ(rc, MRVN_OK);
    std::vector<dmetest::ScriptedServer::Exchange> ex = server.exchanges();
    ASSERT_FALSE(ex.empty());
    ASSERT_FALSE(ex[0].commands.empty());
    EXPECT_EQ(ex[0].commands[0], "Alert 1200");
    // The identifier appears in hexadecimal, 0x2A as "2A" and not as 42.
    EXPECT_NE(ex[0].requestXml.find("<SessionID>2A</SessionID>"), std::string::npos) << ex[0].requestXml.substr(0, 600);
}

} // namespace

// Through the workflow controller, once it is built alongside: the host
// copies the verified fields into the session attributes and starts the
// workflow, whose first session opens with Alert 1200.
#if __has_include("dme/mrvn_dme_session.h") && __has_include("engine/workflow_fixture.h")
#include "engine/workflow_fixture.h"

namespace {

class NotificationWorkflow : public wfctest::WorkflowTest {};

TEST_F(NotificationWorkflow, WorkflowStartedFromAVerifiedNotificationOpensWithAlert1200)
{
    build(1);
    Pkg0 p;
    p.sessionId = 0x2A;
    const std::string package = p.bytes();
    std::vector<uint8_t> bytes(package.begin(), package.end());
    mrvn_NotificationInfo info{};
    ASSERT_EQ(mrvn_dme_processNotification(&engine, bytes.data(), static_cast<uint32_t>(bytes.size()), &info),
              MRVN_OK);
    mrvn_SessionAttr a = attributes();
    // The whole array is copied, terminator included, so unequal sizes would overrun one side or
    // cut the identifier.
    static_assert(sizeof a.serverId == sizeof info.serverId, "server identifiers of one size");
    std::memcpy(a.serverId, info.serverId, sizeof a.serverId);
    a.sessionId = info.sessionId;
    // The flags are copied without translation, so the notification's server flag has to be a
    // value that makes the workflow open with Alert 1200.
    a.flags = info.flags;
    mrvn_dme_Callback cb = caller.record();
    ASSERT_EQ(mrvn_dme_startSession(&engine, &a, nullptr, &cb), MRVN_OK);
    drive();
    EXPECT_EQ(sessionAlerts(), std::vector<std::string>{"Alert 1200"});
    std::vector<dmetest::ScriptedServer::Exchange> ex = server.exchanges();
    ASSERT_FALSE(ex.empty());
    EXPECT_NE(ex[0].requestXml.find("<SessionID>2A</SessionID>"), std::string::npos);
    EXPECT_EQ(caller.endResults, std::vector<int32_t>{MRVN_OK});
}

} // namespace
#endif
