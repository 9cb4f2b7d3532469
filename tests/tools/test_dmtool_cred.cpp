// dmtool cred, run as a program; expected values come from Python's hashlib
// and base64 modules.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "support/temp_dir.h"

extern char **environ;

namespace {

struct Result {
    int status = -1; // exit code, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// Runs `argv` (argv[0] is the program path) and collects both outputs.
Result run(const std::vector<std::string> &argv)
{
    Result r;
    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return r;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (rc != 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        ADD_FAILURE() << "spawn " << argv[0] << ": " << std::strerror(rc);
        return r;
    }
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string *sinks[2] = {&r.out, &r.err};
    int open = 2;
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char chunk[4096];
            ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                sinks[i]->append(chunk, size_t(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

Result dmtool(std::vector<std::string> args)
{
    args.insert(args.begin(), DMTOOL_PATH);
    return run(args);
}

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

std::string reference(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {"/usr/bin/env", "python3", "-c", kReference};
    argv.insert(argv.end(), args.begin(), args.end());
    Result r = run(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

struct CredCase {
    std::string user, password, nonceB64;
    std::string body; // hmac only
};

const CredCase kCases[] = {
    {"Bruce2", "OhBehave", "Tm9uY2U=", "<SyncML/>"},
    {"a", "b", "", ""},
    {"dm client", "p:ss w0rd", "AP8A/w==", std::string("\x02\x00\x00\x6a\x00\xff", 6)}, // 00 FF 00 FF
    {"caf\xc3\xa9", "\xe2\x82\xac", "AAAAAA==", std::string(5000, '<')},              // four zero bytes
    {"user", "secret", "MTIzNDU2Nzg5MDEyMzQ1Njc4OQ", "x"},                              // no padding
};

TEST(DmtoolCred, BasicMatchesPython)
{
    for (const CredCase &c : kCases) {
        Result r = dmtool({"cred", "basic", c.user, c.password});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, reference({"basic", c.user, c.password})) << c.user;
    }
    // Arguments after "--" are USER and PASS even when they look like options.
    Result r = dmtool({"cred", "basic", "--", "--user", "-p"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, reference({"basic", "--user", "-p"}));
}

TEST(DmtoolCred, Md5MatchesPython)
{
    Result example = dmtool({"cred", "md5", "Bruce2", "OhBehave", "--nonce-b64", "Tm9uY2U="});
    EXPECT_EQ(example.status, 0) << example.err;
    EXPECT_EQ(example.out, "Zz6EivR3yeaaENcRN6lpAQ==\n");
    for (const CredCase &c : kCases) {
        if (c.nonceB64.size() % 4 != 0)
            continue; // Python's strict decoder needs the padding
        Result r = dmtool({"cred", "md5", c.user, c.password, "--nonce-b64", c.nonceB64});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, reference({"md5", c.user, c.password, c.nonceB64})) << c.nonceB64;
    }
    // The nonce option may come first, and padding may be left out.
    Result unpadded = dmtool({"cred", "md5", "--nonce-b64", "MTIzNDU2Nzg5MDEyMzQ1Njc4OQ", "user", "secret"});
    EXPECT_EQ(unpadded.status, 0) << unpadded.err;
    EXPECT_EQ(unpadded.out, reference({"md5", "user", "secret", "MTIzNDU2Nzg5MDEyMzQ1Njc4OQ=="}));
}

TEST(DmtoolCred, HmacHeaderMatchesPython)
{
    dmetest::TempDir dir;
    for (const CredCase &c : kCases) {
        dir.write("body", c.body);
        std::string padded = c.nonceB64 + std::string((4 - c.nonceB64.size() % 4) % 4, '=');
        Result r = dmtool({"cred", "hmac", c.user, c.password, "--nonce-b64", c.nonceB64, "--body", dir.file("body")});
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
        Result r = dmtool(args);
        EXPECT_NE(r.status, 0) << what;
        EXPECT_EQ(r.out, "") << what;
        ASSERT_FALSE(r.err.empty()) << what;
        EXPECT_EQ(r.err.rfind("dmtool: ", 0), 0u) << what << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << what << r.err;
    }
}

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
        Result r = dmtool(args);
        EXPECT_EQ(r.status, 0) << args[1];
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.rfind("usage: dmtool cred", 0), 0u) << r.out;
    }
    Result top = dmtool({"--help"});
    EXPECT_EQ(top.status, 0);
    EXPECT_NE(top.out.find("cred"), std::string::npos);
}

} // namespace
