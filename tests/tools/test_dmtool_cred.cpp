// dmtool cred, run as a program; expected values come from Python's hashlib
// and base64 modules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dmtool_runner.h"
#include "support/temp_dir.h"

namespace {

using dmetest::runDmtool;
using dmetest::runProgram;
using dmetest::RunResult;

// The reference computation, independent of the engine's own code.
const char kReference[] = R"PY(
import base64, hashlib, os, sys
mode, user, pwd = (os.fsencode(a) for a in sys.argv[1:4])
b64md5 = lambda data: base64.b64encode(hashlib.md5(data).digest())
userPwd = b64md5(user + b":" + pwd)
if mode == b"basic":
    out = base64.b64encode(user + b":" + pwd)
else:
    nonce = base64.b64decode(sys.argv[4], validate=True)
    if mode == b"md5":
        out = b64md5(userPwd + b":" + nonce)
    else:
        body = open(sys.argv[5], "rb").read()
        mac = b64md5(userPwd + b":" + nonce + b":" + b64md5(body))
        out = b'algorithm=MD5, username="' + user + b'", mac=' + mac
sys.stdout.buffer.write(out + b"\n")
)PY";

// runProgram does not search PATH, so env is used to find python3. After -c, the first extra
// argument is sys.argv[1], as the script expects. The output keeps its final newline, so the
// comparisons also check the newline dmtool prints.
std::string reference(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {"/usr/bin/env", "python3", "-c", kReference};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = runProgram(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// The nonce is kept as the Base64 text given on the command line, not as raw bytes.
struct CredCase {
    std::string user, password, nonceB64;
    std::string body; // hmac only
};

// The third body needs its explicit length of 6, since a plain literal would stop at its first NUL
// byte. The same case has a colon and a space in the password, and the next one has non-ASCII
// names.
const CredCase kCases[] = {
    {"Bruce2", "OhBehave", "Tm9uY2U=", "<SyncML/>"},
    {"a", "b", "", ""},
    {"dm client", "p:ss w0rd", "AP8A/w==", std::string("\x02\x00\x00\x6a\x00\xff", 6)}, // 00 FF 00 FF
    {"caf\xc3\xa9", "\xe2\x82\xac", "AAAAAA==", std::string(5000, '<')},              // four zero bytes
    {"user", "secret", "MTQgZMW6Qmv1FTVyBpH1Tic2BI", "x"},                              // no padding
};

TEST(DmtoolCred, BasicMatchesPython)
{
    for (const CredCase &c : kCases) {
        RunResult r = runDmtool({"cred", "basic", c.user, c.password});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, reference({"basic", c.user, c.password})) << c.user;
    }
    // Arguments after "--" are USER and PASS even when they look like options.
    RunResult r = runDmtool({"cred", "basic", "--", "--user", "-p"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, reference({"basic", "--user", "-p"}));
}

TEST(DmtoolCred, Md5MatchesPython)
{
    // A fixed expected value, so this part does not depend on the Python reference.
    RunResult example = runDmtool({"cred", "md5", "Bruce2", "OhBehave", "--nonce-b64", "Tm9uY2U="});
    EXPECT_EQ(example.status, 0) << example.err;
    EXPECT_EQ(example.out, "Zz6EivR3yeaaENcRN6lpAQ==\n");
    for (const CredCase &c : kCases) {
        // The last nonce has 26 characters, and 26 % 4 is 2, so it is skipped here and tested with
        // padding below. The empty nonce gives 0 and stays in.
        if (c.nonceB64.size() % 4 != 0)
            continue; // Python's strict decoder needs the padding
        RunResult r = runDmtool({"cred", "md5", c.user, c.password, "--nonce-b64", c.nonceB64});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, reference({"md5", c.user, c.password, c.nonceB64})) << c.nonceB64;
    }
    // The nonce option may come first, and padding may be left out.
    RunResult unpadded = runDmtool({"cred", "md5", "--nonce-b64", "MTQgZMW6Qmv1FTVyBpH1Tic2BI", "user", "secret"});
    EXPECT_EQ(unpadded.status, 0) << unpadded.err;
    EXPECT_EQ(unpadded.out, reference({"md5", "user", "secret", "MTTwCVO3Cva4MBFvHyA0Gcm4BI=="}));
}

// Uses the unpadded nonce too: dmtool gets it as it stands, and the reference gets a padded copy.
TEST(DmtoolCred, HmacHeaderMatchesPython)
{
    dmetest::TempDir dir;
    for (const CredCase &c : kCases) {
        // The same file is overwritten for each case, and both programs read it from there.
        dir.write("body", c.body);
        // With 26 characters this adds (4 - 2) % 4 = 2 signs. With 8 it adds (4 - 0) % 4 = 0; the
        // outer remainder keeps a complete group from getting four more.
        std::string padded = c.nonceB64 + std::string((4 - c.nonceB64.size() % 4) % 4, '=');
        RunResult r = runDmtool({"cred", "hmac", c.user, c.password, "--nonce-b64", c.nonceB64, "--body", dir.file("body")});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, reference({"hmac", c.user, c.password, padded, dir.file("body")}))
            << c.user << " body length " << c.body.size();
    }
}

TEST(DmtoolCred, BadInputGivesOneErrorLine)
{
    dmetest::TempDir dir;
    dir.write("body", "<SyncML/>");
    // The nonces fail in different ways: a foreign character, a lone fifth character that cannot
    // make up a byte, half of the padding, and padding in the middle. Others lack an option,
    // repeat one, or give one the mode does not take.
    const std::vector<std::vector<std::string>> cases = {
        {"cred"},
        {"cred", "sha1", "a", "b"},
        {"cred", "basic", "a"},
        {"cred", "basic", "a", "b", "c"},
        {"cred", "basic", "--verbose", "a", "b"},
        {"cred", "basic", "a", "b", "--body", dir.file("body")},
        {"cred", "md5", "a", "b"},
        {"cred", "md5", "a", "b", "--nonce-b64"},
        {"cred", "md5", "a", "b", "--nonce-b64", "a!b="},
        {"cred", "md5", "a", "b", "--nonce-b64", "abcde"},
        {"cred", "md5", "a", "b", "--nonce-b64", "QQ="},
        {"cred", "md5", "a", "b", "--nonce-b64", "Q=Q="},
        {"cred", "md5", "a", "b", "--nonce-b64", "QQ==", "--nonce-b64", "QQ=="},
        {"cred", "hmac", "a", "b", "--nonce-b64", "QQ=="},
        {"cred", "hmac", "a", "b", "--nonce-b64", "QQ==", "--body", dir.file("missing")},
        {"cred", "hmac", "a", "b", "--body", dir.file("body")},
    };
    for (const std::vector<std::string> &args : cases) {
        std::string what;
        for (const std::string &a : args)
            what += a + " ";
        RunResult r = runDmtool(args);
        EXPECT_NE(r.status, 0) << what;
        EXPECT_EQ(r.out, "") << what;
        // This must stop the test: for an empty string, find() gives npos and size() - 1 wraps to
        // the same value, so the last check would pass.
        ASSERT_FALSE(r.err.empty()) << what;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(r.err.rfind("dmtool: ", 0), 0u) << what << r.err;
        // The first newline is also the last character, which means exactly one complete line.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << what << r.err;
    }
}

// Help has to win over missing arguments: "hmac a -h" lacks the password, nonce and body, yet must
// succeed and print the usage on standard output.
TEST(DmtoolCred, HelpOnEveryCommand)
{
    const std::vector<std::vector<std::string>> cases = {
        {"cred", "--help"},
        {"cred", "-h"},
        {"cred", "basic", "--help"},
        {"cred", "md5", "--help"},
        {"cred", "hmac", "a", "-h"},
    };
    for (const std::vector<std::string> &args : cases) {
        RunResult r = runDmtool(args);
        EXPECT_EQ(r.status, 0) << args[1];
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.rfind("usage: dmtool cred", 0), 0u) << r.out;
    }
    // The top-level help is checked just for naming the command, so its wording can change freely.
    RunResult top = runDmtool({"--help"});
    EXPECT_EQ(top.status, 0);
    EXPECT_NE(top.out.find("cred"), std::string::npos);
}

} // namespace
