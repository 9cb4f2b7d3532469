// dmtool pkg0, run as a program.  Packages are parsed, checked and made
// independently by a Python script with hashlib, never by the engine.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dmtool_runner.h"
#include "support/temp_dir.h"

namespace {

using dmetest::runDmtool;
using dmetest::runProgram;
using dmetest::RunResult;

// parse FILE ID PW NONCE_HEX: prints the fields and whether the digest
// matches; make FILE ID PW NONCE_HEX VERSION UI INIT SID BODY_HEX: writes one.
const char kReference[] = R"PY(
import base64, hashlib, sys
b64md5 = lambda data: base64.b64encode(hashlib.md5(data).digest())
def digest(sid, pw, nonce, trigger):
    a = b64md5(sid + b":" + pw)
    return hashlib.md5(a + b":" + nonce + b":" + b64md5(trigger)).digest()
mode, path, sid, pw, nonce = sys.argv[1], sys.argv[2], sys.argv[3].encode(), sys.argv[4].encode(), bytes.fromhex(sys.argv[5])
if mode == "parse":
    p = open(path, "rb").read()
    n = p[23]
    print("version=%d ui=%d init=%d sid=%d server=%s body=%s ok=%d" % (
        (p[16] << 2) | (p[17] >> 6), (p[17] >> 4) & 3, (p[17] >> 3) & 1, (p[21] << 8) | p[22],
        p[24:24 + n].decode(), p[24 + n:].hex(), digest(sid, pw, nonce, p[16:]) == p[:16]))
else:
    version, ui, init, session = (int(a) for a in sys.argv[6:10])
    body = bytes.fromhex(sys.argv[10])
    t = bytes([version >> 2, (version & 3) << 6 | ui << 4 | init << 3, 0, 0, 0, session >> 8, session & 255, len(sid)]) + sid + body
    open(path, "wb").write(digest(sid, pw, nonce, t) + t)
)PY";

// With -c, Python puts "-c" in sys.argv[0], so the first element of args arrives as sys.argv[1],
// the script's mode. The status is checked with EXPECT because the ASSERT macros cannot be used in
// a function that returns a value.
std::string python(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {"/usr/bin/env", "python3", "-c", kReference};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = runProgram(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// The name becomes the test's suffix, so it must be unique and made of letters and digits.
// nonceOption and nonceHex must stand for the same bytes, or the reference script rejects the
// digest.
struct BuildCase {
    const char *name;
    std::vector<std::string> nonceOption; // as given to dmtool
    std::string nonceHex;                 // the same nonce for the reference
    // These are strings because they go both onto the command line and into the expected text. The
    // script prints them with %d, so write them as plain decimals without leading zeros.
    std::string ui, initiator, sessionId;
    std::string body;
};

// The session ids test the byte order and the limits: 4660 is 0x1234, stored as 0x12 then 0x34,
// and 65535 fills both bytes. The last body is built with an explicit length because it contains a
// zero byte, which would end a plain literal.
const BuildCase kBuildCases[] = {
    {"TextNonce", {"--nonce", "placeholder-server-nonce"}, "706c616365686f6c6465722d7365727665722d6e6f6e6365", "3",
     "1", "4660", ""},
    {"HexNonceWithZeroBytes", {"--nonce-hex", "00000000"}, "00000000", "0", "0", "0", "vendor"},
    {"Base64Nonce", {"--nonce-b64", "AP8A/w=="}, "00ff00ff", "2", "1", "65535", std::string("\x00\x01\xff", 3)},
};

class DmtoolPkg0Build : public ::testing::TestWithParam<BuildCase> {};

TEST_P(DmtoolPkg0Build, WritesWhatAnIndependentParserAccepts)
{
    const BuildCase &c = GetParam();
    dmetest::TempDir dir;
    dir.write("body", c.body);
    std::vector<std::string> args = {"pkg0", "build", "--server-id", "master", "--password", "s3cret"};
    args.insert(args.end(), c.nonceOption.begin(), c.nonceOption.end());
    args.insert(args.end(), {"--ui-mode", c.ui, "--initiator", c.initiator, "--session-id", c.sessionId});
    // TextNonce has an empty body and so covers building with no --body option at all.
    if (!c.body.empty())
        args.insert(args.end(), {"--body", dir.file("body")});
    args.insert(args.end(), {"-o", dir.file("pkg0.bin")});
    RunResult r = runDmtool(args);
    ASSERT_EQ(r.status, 0) << r.err;

    std::string bodyHex;
    // Reading as unsigned char keeps bytes from 0x80 up from being sign-extended before
    // formatting. The result is lower-case hex without separators, the form that Python's hex()
    // prints.
    for (unsigned char b : c.body) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        bodyHex += two;
    }
    // The script reads the version from ten bits: 12 is stored as 3 in byte 16 and 0 in the top
    // two bits of byte 17, since 3 << 2 is 12. ok=1 means that the digest recomputed over
    // everything from byte 16 on equals the first 16 bytes.
    EXPECT_EQ(python({"parse", dir.file("pkg0.bin"), "master", "s3cret", c.nonceHex}),
              "version=12 ui=" + c.ui + " init=" + c.initiator + " sid=" + c.sessionId + " server=master body=" +
                  bodyHex + " ok=1\n");

    // The tool's own verify agrees.
    std::vector<std::string> verify = {"pkg0", "verify", dir.file("pkg0.bin"), "--password", "s3cret"};
    // No --server-id is passed, so the id printed below has to be read from the package itself.
    verify.insert(verify.end(), c.nonceOption.begin(), c.nonceOption.end());
    r = runDmtool(verify);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("server id: master\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ui mode: " + c.ui + "\n"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Cases, DmtoolPkg0Build, ::testing::ValuesIn(kBuildCases),
                         [](const ::testing::TestParamInfo<BuildCase> &i) { return std::string(i.param.name); });

TEST(DmtoolPkg0, VerifiesAPackageMadeElsewhere)
{
    dmetest::TempDir dir;
    const std::string file = dir.file("p");
    // The hex nonce spells "nonce", the text given to verify. Session 513 is 0x0201, so swapped
    // bytes would show as 258, and cafe is two bytes of body.
    python({"make", file, "srv", "pw", "6e6f6e6365", "12", "3", "1", "513", "cafe"});
    RunResult r = runDmtool({"pkg0", "verify", file, "--server-id", "srv", "--password", "pw", "--nonce", "nonce"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "version: 1.2\nui mode: 3\ninitiator: 1\nsession id: 513\nserver id: srv\nbody length: 2\n"
                     "digest: matches\n");

    // Signed with four zero bytes: found by the retry.
    python({"make", file, "srv", "pw", "00000000", "11", "0", "0", "1", ""});
    // The given nonce does not fit here, yet the run exits with 0; the digest line is what tells
    // this match from an ordinary one.
    r = runDmtool({"pkg0", "verify", file, "--password", "pw", "--nonce", "stored"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("version: 1.1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("digest: matches with the zero nonce\n"), std::string::npos) << r.out;

    // Another password matches neither.
    r = runDmtool({"pkg0", "verify", file, "--password", "other", "--nonce", "stored"});
    // A wrong digest changes the exit status, but the report still goes to standard output, unlike
    // the malformed packages in the next test.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("digest: does not match\n"), std::string::npos) << r.out;

    // An unsupported version is shown and said so.
    python({"make", file, "srv", "pw", "6e", "10", "0", "0", "1", ""});
    r = runDmtool({"pkg0", "verify", file, "--password", "pw", "--nonce-hex", "6e"});
    // The match runs across the newline, which pins the ui mode line directly after the version
    // and puts the remark about support somewhere later.
    EXPECT_NE(r.out.find("version: 1.0\nui mode"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("version supported: no\n"), std::string::npos) << r.out;
}

TEST(DmtoolPkg0, MalformedPackagesAndArgumentsAreRefused)
{
    dmetest::TempDir dir;
    // These 24 bytes are the 16 of the digest and 8 of header, one byte short of the minimum that
    // the message names.
    dir.write("short", std::string(24, '\0'));
    std::string past(24, '\0');
    // Byte 16 set to 3 gives version 12, so the version cannot be the reason for the refusal. The
    // identifier would end at byte 33 (24 + 9) of a package of 27.
    past[16] = 3;
    past[23] = 9; // nine bytes of server identifier, three present
    past += "abc";
    dir.write("past", past);
    struct Case {
        std::vector<std::string> args;
        const char *message;
    };
    // The identifier's length is stored in one byte, so 255 is the longest that fits and 256 is
    // the first refused.
    const std::string longId(256, 'i');
    const Case cases[] = {
        {{"pkg0", "verify", dir.file("short"), "--password", "p", "--nonce", "n"}, "at least 25"},
        {{"pkg0", "verify", dir.file("past"), "--password", "p", "--nonce", "n"}, "does not fit"},
        {{"pkg0", "verify", dir.file("missing"), "--password", "p", "--nonce", "n"}, "cannot read"},
        {{"pkg0", "build", "--server-id", longId, "--password", "p", "--nonce", "n"}, "at most 255"},
        {{"pkg0", "build", "--server-id", "s", "--password", "p"}, "nonce is required"},
        {{"pkg0", "build", "--server-id", "s", "--password", "p", "--nonce-hex", "0g"}, "not hexadecimal"},
        {{"pkg0", "build", "--server-id", "s", "--password", "p", "--nonce-b64", "A==="}, "not valid Base64"},
        {{"pkg0", "build", "--server-id", "s", "--password", "p", "--nonce", "n", "--ui-mode", "4"}, "from 0 to 3"},
        {{"pkg0", "build", "--server-id", "s", "--password", "p", "--nonce", "n", "--nonce", "m"}, "one nonce"},
        {{"pkg0", "frobnicate"}, "unknown sub-command"},
    };
    for (const Case &c : cases) {
        RunResult r = runDmtool(c.args);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Nothing may be printed before the refusal, so verify must check that the package is well
        // formed before it reports a field.
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}

TEST(DmtoolPkg0, HelpForEachSubCommand)
{
    for (const char *sub : {"build", "verify"}) {
        RunResult r = runDmtool({"pkg0", sub, "--help"});
        EXPECT_EQ(r.status, 0);
        // The search from position 0 demands that the help begin with the usage line of this very
        // sub-command, not with the general one.
        EXPECT_EQ(r.out.rfind(std::string("usage: dmtool pkg0 ") + sub, 0), 0u) << r.out;
        EXPECT_NE(r.out.find("--nonce-hex"), std::string::npos);
    }
    RunResult r = runDmtool({"pkg0", "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("dmtool pkg0 verify"), std::string::npos);
}

} // namespace
