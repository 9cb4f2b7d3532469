// dmtool pkg0: makes and checks notification messages (package #0), the
// push a server sends to start a session.
//
//   dmtool pkg0 build --server-id ID --password PW --nonce TEXT [options] [-o FILE]
//   dmtool pkg0 verify FILE --password PW --nonce TEXT [--server-id ID]
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_base64.h"
#include "dme/engine/mrvn_notification.h"
#include "dmtool.h"
#include "platform/android_standin.h"

namespace {

constexpr char kUsage[] =
    "usage: dmtool pkg0 build --server-id ID --password PW NONCE [options] [-o FILE]\n"
    "       dmtool pkg0 verify FILE --password PW NONCE [--server-id ID]\n"
    "\n"
    "Makes or checks a notification message (package #0), the push that starts a\n"
    "server-initiated session.  See dmtool pkg0 build --help, dmtool pkg0 verify --help.\n";

// runPkg0 prints this after the usage text of either sub-command, since both take the nonce in the
// same three forms.
constexpr char kNonceHelp[] =
    "NONCE is one of:\n"
    "  --nonce TEXT       the nonce as the bytes of TEXT\n"
    "  --nonce-hex HEX    the nonce in hexadecimal (an even number of digits)\n"
    "  --nonce-b64 B64    the nonce in Base64, as a server sends it in NextNonce\n";

// The ranges and defaults in this text repeat those of parseArgs and Args, and have to be changed
// together with them.
constexpr char kBuildUsage[] =
    "usage: dmtool pkg0 build --server-id ID --password PW NONCE [options] [-o FILE]\n"
    "\n"
    "Writes a package #0 signed with the server credentials ID and PW and the\n"
    "nonce, to FILE or to standard output.\n"
    "\n"
    "options:\n"
    "  --ui-mode N        0 not specified (default), 1 background, 2 informative,\n"
    "                     3 user interaction\n"
    "  --initiator N      0 user, 1 server (default)\n"
    "  --session-id N     0 to 65535 (default 0)\n"
    "  --version N        the version times ten, 0 to 1023 (default 12)\n"
    "  --body FILE        the vendor body that follows the server identifier\n"
    "  -o, --output FILE  where the package goes (default standard output)\n";

constexpr char kVerifyUsage[] =
    "usage: dmtool pkg0 verify FILE --password PW NONCE [--server-id ID]\n"
    "\n"
    "Prints the fields of the package #0 in FILE and whether its digest matches\n"
    "the server credentials ID (default: the package's server identifier) and PW\n"
    "with the nonce or, failing that, with a nonce of four zero bytes.  Exits 0\n"
    "when the digest matches, 1 otherwise.\n";

void dropLogLine(void *, int, const char *, const char *) {}

// The pointers refer to argv, while the nonce is owned because two of its forms are decoded.
// Numbers are kept as long for parseNumber, whose limits make the later narrowing to bytes
// lossless.
struct Args {
    std::vector<const char *> positional;
    const char *serverId = nullptr;
    const char *password = nullptr;
    const char *body = nullptr;
    const char *output = nullptr;
    // Kept apart from nonce because an empty nonce is allowed: --nonce "" leaves the vector empty
    // but still counts as given.
    bool haveNonce = false;
    std::vector<uint8_t> nonce;
    long uiMode = 0;
    long initiator = 1;
    long sessionId = 0;
    long version = 12;
    bool help = false;
};

// Returns -1 for a character that is no digit, so decodeHex can tell it from the valid value 0.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// 0 with the bytes, or the exit code of an error already reported.
int decodeHex(const char *text, std::vector<uint8_t> &out)
{
    size_t n = std::strlen(text);
    // The loop reads text[i + 1] for each i, so an odd length would pair the last digit with the
    // terminator.
    if (n % 2 != 0)
        return dmtool::fail("pkg0: --nonce-hex needs an even number of hexadecimal digits");
    out.clear();
    for (size_t i = 0; i < n; i += 2) {
        int hi = hexDigit(text[i]), lo = hexDigit(text[i + 1]);
        if (hi < 0 || lo < 0)
            return dmtool::fail("pkg0: --nonce-hex is not hexadecimal");
        // The first digit is the high half: for "aF", hi is 10 and lo is 15, giving 10 << 4 | 15 =
        // 175.
        out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return 0;
}

bool isB64Char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

int decodeB64(const char *text, std::vector<uint8_t> &out)
{
    size_t n = std::strlen(text);
    size_t pad = 0;
    // Counts at most two '=' at the end. A third one stays in the part checked by isB64Char and
    // makes the text invalid.
    while (pad < n && pad < 2 && text[n - 1 - pad] == '=')
        ++pad;
    // Padding may be left out, but when present the whole length must be a multiple of 4. One
    // character left over holds only 6 bits and makes no byte: "QUI=" (3 characters, 1 pad) and
    // "QUI" pass, a text of 5 characters does not.
    bool ok = n <= INT32_MAX && (pad == 0 || n % 4 == 0) && (n - pad) % 4 != 1;
    for (size_t i = 0; ok && i < n - pad; ++i)
        ok = isB64Char(text[i]);
    if (!ok)
        return dmtool::fail("pkg0: --nonce-b64 is not valid Base64");
    // Decoding shrinks the data, so n + 1 bytes are more than enough, and the vector is non-empty
    // even for an empty text. It is cut to the real length afterwards.
    out.assign(n + 1, 0);
    int32_t got = mrvn_B64Decode(text, static_cast<int32_t>(n), out.data());
    if (got < 0 || static_cast<size_t>(got) > n)
        return dmtool::fail("pkg0: --nonce-b64 could not be decoded");
    out.resize(static_cast<size_t>(got));
    return 0;
}

// A decimal number from lo to hi; 0 or the exit code of an error.
int parseNumber(const char *option, const char *text, long lo, long hi, long &out)
{
    char *end = nullptr;
    // strtol sets errno on overflow but never clears it, so an older error would otherwise make a
    // good number fail.
    errno = 0;
    long v = std::strtol(text, &end, 10);
    // end == text catches a text without digits and *end catches trailing characters such as
    // "12x". out is written only when all the checks pass, so a default survives a failed parse.
    if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi)
        return dmtool::fail("pkg0: %s needs a number from %ld to %ld, not '%s'", option, lo, hi, text);
    out = v;
    return 0;
}

int parseArgs(int argc, char **argv, bool build, Args &args)
{
    for (int i = 0; i < argc; ++i) {
        const char *a = argv[i];
        // Returns before the checks for required options, so help works without a password or
        // nonce. The caller has to look at args.help when the result is 0.
        if (dmtool::isHelp(a)) {
            args.help = true;
            return 0;
        }
        if (a[0] != '-' || a[1] == '\0') {
            args.positional.push_back(a);
            continue;
        }
        // Each pkg0 option takes a value, so this can be checked before the name is known. As a
        // result, an unknown option in last place is reported as lacking a value.
        if (i + 1 >= argc)
            return dmtool::fail("pkg0: %s needs a value", a);
        // Taken without a look at its content, so a password or nonce may begin with a dash.
        const char *v = argv[++i];
        int rc = 0;
        if (std::strcmp(a, "--server-id") == 0) {
            args.serverId = v;
        } else if (std::strcmp(a, "--password") == 0) {
            args.password = v;
        } else if (std::strcmp(a, "--nonce") == 0 || std::strcmp(a, "--nonce-hex") == 0 ||
                   std::strcmp(a, "--nonce-b64") == 0) {
            // Covers all three forms together, so --nonce and --nonce-hex cannot both be given
            // with the later one silently winning.
            if (args.haveNonce)
                return dmtool::fail("pkg0: give one nonce only");
            args.haveNonce = true;
            // "--nonce" is 7 characters long, so index 7 is its terminator. In the two longer
            // names index 8 is the letter after the second dash: 'h' for hex, 'b' for b64.
            if (a[7] == '\0')
                args.nonce.assign(v, v + std::strlen(v));
            else if (a[8] == 'h')
                rc = decodeHex(v, args.nonce);
            else
                rc = decodeB64(v, args.nonce);
        } else if (build && std::strcmp(a, "--ui-mode") == 0) {
            rc = parseNumber(a, v, 0, 3, args.uiMode);
        } else if (build && std::strcmp(a, "--initiator") == 0) {
            rc = parseNumber(a, v, 0, 1, args.initiator);
        } else if (build && std::strcmp(a, "--session-id") == 0) {
            rc = parseNumber(a, v, 0, 65535, args.sessionId);
        } else if (build && std::strcmp(a, "--version") == 0) {
            rc = parseNumber(a, v, 0, 1023, args.version);
        } else if (build && std::strcmp(a, "--body") == 0) {
            args.body = v;
        } else if (build && (std::strcmp(a, "-o") == 0 || std::strcmp(a, "--output") == 0)) {
            args.output = v;
        } else {
            return dmtool::fail("pkg0: unknown option '%s'", a);
        }
        if (rc != 0)
            return rc;
    }
    // build takes no positional argument and verify takes exactly one. runVerify reads
    // positional[0] without a check and depends on this.
    if (build && !args.positional.empty())
        return dmtool::fail("pkg0 build: unexpected argument '%s'", args.positional[0]);
    if (!build && args.positional.size() != 1)
        return dmtool::fail("pkg0 verify: expected one FILE, got %zu", args.positional.size());
    if (build && !args.serverId)
        return dmtool::fail("pkg0: --server-id ID is required");
    if (!args.password)
        return dmtool::fail("pkg0: --password PW is required");
    if (!args.haveNonce)
        return dmtool::fail("pkg0: a nonce is required (--nonce, --nonce-hex or --nonce-b64)");
    // The engine calls take the nonce length as int32_t; this bound keeps the casts in runBuild
    // and runVerify from changing it.
    if (args.nonce.size() > INT32_MAX)
        return dmtool::fail("pkg0: the nonce is too long");
    return 0;
}

int runBuild(const Args &args)
{
    size_t idLength = std::strlen(args.serverId);
    // The identifier's length goes into the single byte package[23], so 255 is the most it can
    // tell.
    if (idLength > 255)
        return dmtool::fail("pkg0: the server identifier has %zu bytes, at most 255 fit", idLength);
    std::vector<unsigned char> body;
    if (args.body && !dmtool::readFile(args.body, body))
        return dmtool::fail("pkg0: cannot read body '%s': %s", args.body, std::strerror(errno));

    // The header starts zeroed, which leaves room for the digest and clears the bytes not set
    // below. The version has 10 bits, 8 in byte 16 and 2 at the top of byte 17, followed by the ui
    // mode and the initiator. With the defaults, version 12 gives 12 >> 2 = 3 in byte 16, and
    // initiator 1 gives 1 << 3 = 8 in byte 17. The session id is stored high byte first.
    std::vector<uint8_t> package(MRVN_PKG0_HEADER_SIZE, 0);
    package[16] = static_cast<uint8_t>(args.version >> 2);
    package[17] = static_cast<uint8_t>((args.version & 0x3) << 6 | args.uiMode << 4 | args.initiator << 3);
    package[21] = static_cast<uint8_t>(args.sessionId >> 8);
    package[22] = static_cast<uint8_t>(args.sessionId & 0xFF);
    package[23] = static_cast<uint8_t>(idLength);
    package.insert(package.end(), args.serverId, args.serverId + idLength);
    package.insert(package.end(), body.begin(), body.end());
    if (package.size() > UINT32_MAX)
        return dmtool::fail("pkg0: the body is too large");

    // Has to come last: the digest covers everything from the trigger to the end of the body and
    // is written to the start of the package. A field changed after this call would no longer
    // match it.
    if (buildHMACMD5(args.serverId, args.password, args.nonce.data(), static_cast<int32_t>(args.nonce.size()),
                     package.data() + MRVN_PKG0_TRIGGER_START, package.size() - MRVN_PKG0_TRIGGER_START,
                     package.data()) != MRVN_OK)
        return dmtool::fail("pkg0: the digest could not be computed");

    // Opened only once the package is complete, so an earlier error neither creates nor empties
    // the output file.
    FILE *f = args.output ? std::fopen(args.output, "wb") : stdout;
    if (!f)
        return dmtool::fail("pkg0: cannot create %s: %s", args.output, std::strerror(errno));
    bool written = std::fwrite(package.data(), 1, package.size(), f) == package.size();
    // A file is closed but stdout only flushed, as it does not belong to this function. Both make
    // a delayed write error visible.
    bool closed = args.output ? std::fclose(f) == 0 : std::fflush(f) == 0;
    if (!written || !closed)
        return dmtool::fail("pkg0: cannot write %s: %s", args.output ? args.output : "the package",
                            std::strerror(errno));
    return 0;
}

int runVerify(const Args &args)
{
    const char *file = args.positional[0];
    std::vector<unsigned char> package;
    if (!dmtool::readFile(file, package))
        return dmtool::fail("pkg0: cannot read '%s': %s", file, std::strerror(errno));
    if (package.size() > UINT32_MAX)
        return dmtool::fail("pkg0: '%s' is too large", file);
    const uint32_t length = static_cast<uint32_t>(package.size());

    mrvn_Pkg0Info info;
    // Only an invalid package stops here. One with an unsupported version goes on, so that its
    // fields are printed and its digest is still checked.
    int32_t rc = mrvn_DecodePackageZero(package.data(), length, &info);
    if (rc == MRVN_ERR_INVALID_PARAM) {
        // The decoder has one code for several faults, so the length is tested again to tell a
        // package that is too short from a bad server identifier.
        if (length < MRVN_PKG0_MIN_SIZE)
            return dmtool::fail("pkg0: '%s' has %u bytes, a package #0 has at least %d", file, length,
                                MRVN_PKG0_MIN_SIZE);
        return dmtool::fail("pkg0: '%s': the server identifier (%u bytes) does not fit or holds a NUL", file,
                            package[23]);
    }
    // The version is stored times ten, so 12 is shown as 1.2.
    std::printf("version: %d.%d\n", info.version / 10, info.version % 10);
    std::printf("ui mode: %d\n", info.uiMode);
    std::printf("initiator: %d\n", info.initiator);
    std::printf("session id: %u\n", static_cast<unsigned>(info.sessionId));
    std::printf("server id: %s\n", info.serverId);
    std::printf("body length: %lld\n", static_cast<long long>(info.bodyLength));
    if (rc == MRVN_ERR_UNSUPPORTED)
        std::printf("version supported: no\n");

    // By default the package's own identifier is used, which checks only the password and nonce.
    // With --server-id a package naming another server can be tested against the expected
    // credentials.
    const char *serverId = args.serverId ? args.serverId : info.serverId;
    int32_t retried = 0;
    rc = mrvn_VerifyPackageZero(package.data(), length, serverId, args.password, args.nonce.data(),
                                static_cast<int32_t>(args.nonce.size()), &retried);
    if (rc == MRVN_OK) {
        // retried tells which nonce matched: non-zero means that the one given failed and the zero
        // nonce fitted.
        std::printf("digest: %s\n", retried ? "matches with the zero nonce" : "matches");
        return 0;
    }
    // A mismatch is a result of the check and not a failure of the tool, so it goes to stdout with
    // the fields and only the exit code tells it from a match.
    if (rc == MRVN_ERR_AUTHENTICATION) {
        std::printf("digest: does not match\n");
        return 1;
    }
    return dmtool::fail("pkg0: the digest could not be computed (%d)", rc);
}

int runPkg0(int argc, char **argv)
{
    vex_android_log_set_hook(dropLogLine, nullptr);
    if (argc < 2)
        return dmtool::fail("pkg0: expected build or verify (see dmtool pkg0 --help)");
    const char *sub = argv[1];
    if (dmtool::isHelp(sub)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    bool build = std::strcmp(sub, "build") == 0;
    if (!build && std::strcmp(sub, "verify") != 0)
        return dmtool::fail("pkg0: unknown sub-command '%s' (see dmtool pkg0 --help)", sub);
    Args args;
    // A non-zero result has already been reported. Zero also covers a request for help, which must
    // be handled before runBuild or runVerify, since args may then lack what they need.
    if (int rc = parseArgs(argc - 2, argv + 2, build, args))
        return rc;
    if (args.help) {
        std::fputs(build ? kBuildUsage : kVerifyUsage, stdout);
        std::fputs(kNonceHelp, stdout);
        return 0;
    }
    return build ? runBuild(args) : runVerify(args);
}

} // namespace

DMTOOL_COMMAND("pkg0", "notification messages (package #0): build, verify", runPkg0);
