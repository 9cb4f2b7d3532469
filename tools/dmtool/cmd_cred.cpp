// dmtool cred: prints the credentials the engine would send.
//
//   dmtool cred basic USER PASS
//   dmtool cred md5 USER PASS --nonce-b64 NONCE
//   dmtool cred hmac USER PASS --nonce-b64 NONCE --body FILE
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dme/engine/mrvn_auth.h"
#include "dme/engine/mrvn_base64.h"
#include "dmtool.h"

namespace {

// Shown for help asked before a sub-command is named. Help after one, as in "dmtool cred md5
// --help", prints that sub-command's own text below.
constexpr char kUsage[] =
    "usage: dmtool cred basic USER PASS\n"
    "       dmtool cred md5 USER PASS --nonce-b64 NONCE\n"
    "       dmtool cred hmac USER PASS --nonce-b64 NONCE --body FILE\n"
    "\n"
    "Prints the credential for USER and PASS on one line:\n"
    "  basic  the basic credential, Base64 of USER:PASS\n"
    "  md5    the MD5 digest credential for the nonce\n"
    "  hmac   the whole x-syncml-hmac header value for the message body in FILE\n"
    "\n"
    "NONCE is Base64, as the server sends it in NextNonce.  Arguments after \"--\"\n"
    "are taken as USER and PASS even when they begin with \"-\".\n";

constexpr char kBasicUsage[] =
    "usage: dmtool cred basic USER PASS\n"
    "Prints the basic credential: Base64 of USER:PASS.\n";

// The nonce enters the outer hash as its decoded bytes, not as the Base64 text given on the
// command line.
constexpr char kMd5Usage[] =
    "usage: dmtool cred md5 USER PASS --nonce-b64 NONCE\n"
    "Prints the MD5 digest credential Base64(MD5(Base64(MD5(USER:PASS)):nonce)).\n"
    "NONCE is Base64, as the server sends it in NextNonce.\n";

constexpr char kHmacUsage[] =
    "usage: dmtool cred hmac USER PASS --nonce-b64 NONCE --body FILE\n"
    "Prints the x-syncml-hmac header value (algorithm=MD5, username=\"USER\", mac=...)\n"
    "for the message body read from FILE.  NONCE is Base64, as in NextNonce.\n";

// The engine hands out its results as C heap blocks, which must go back through free and not
// delete.
struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};

// The pointers refer to argv and are not copies. A null option means it was not given, which is
// also how a repeat is noticed. When help is set the other fields may be incomplete.
struct Args {
    std::vector<const char *> positional;
    const char *nonceB64 = nullptr;
    const char *bodyFile = nullptr;
    bool help = false;
};

// Parses the arguments after the sub-command.  Returns 0, or the exit code
// of an error already reported.
int parseArgs(int argc, char **argv, bool wantNonce, bool wantBody, Args &args)
{
    bool optionsEnded = false;
    for (int i = 0; i < argc; ++i) {
        const char *a = argv[i];
        // After "--" everything is positional, even "--help" or a second "--", so a user name such
        // as "--joe" can be given.
        if (optionsEnded) {
            args.positional.push_back(a);
            continue;
        }
        if (std::strcmp(a, "--") == 0) {
            optionsEnded = true;
            continue;
        }
        if (dmtool::isHelp(a)) {
            // Help ends the parse with success before the argument count is checked, so the caller
            // must test args.help before it uses the rest.
            args.help = true;
            return 0;
        }
        bool isNonce = std::strcmp(a, "--nonce-b64") == 0;
        bool isBody = std::strcmp(a, "--body") == 0;
        // An option this sub-command does not take falls through to the unknown option error:
        // "cred basic --body f" is refused and not silently ignored.
        if ((isNonce && wantNonce) || (isBody && wantBody)) {
            if (i + 1 >= argc)
                return dmtool::fail("cred: %s needs a value", a);
            // A reference to the chosen field lets both options share the duplicate check and the
            // store.
            const char *&slot = isNonce ? args.nonceB64 : args.bodyFile;
            if (slot)
                return dmtool::fail("cred: %s given twice", a);
            // The next argument is taken as the value whatever it looks like, and the increment
            // keeps the loop from reading it again as USER or PASS.
            slot = argv[++i];
            continue;
        }
        // Only two dashes mark an option here, so a password like "-x" passes without "--".
        if (a[0] == '-' && a[1] == '-')
            return dmtool::fail("cred: unknown option '%s'", a);
        args.positional.push_back(a);
    }
    if (args.positional.size() != 2)
        return dmtool::fail("cred: expected USER and PASS, got %zu argument(s)", args.positional.size());
    if (wantNonce && !args.nonceB64)
        return dmtool::fail("cred: --nonce-b64 NONCE is required");
    if (wantBody && !args.bodyFile)
        return dmtool::fail("cred: --body FILE is required");
    return 0;
}

bool isB64Char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Strict Base64: alphabet characters, then at most two "=" that complete
// the last group of four.  Padding may be left out.
bool isStrictB64(std::string_view text)
{
    size_t n = text.size();
    size_t pad = 0;
    // Counts at most two "=" from the end. A third stays in the body, where the alphabet check
    // refuses it.
    while (pad < n && pad < 2 && text[n - 1 - pad] == '=')
        ++pad;
    size_t body = n - pad;
    for (size_t i = 0; i < body; ++i)
        if (!isB64Char(text[i]))
            return false;
    // Padding must complete a group: "QQ==" passes, "QQ=" with three characters does not.
    if (pad > 0 && n % 4 != 0)
        return false;
    // One character left over carries only six bits, too few for a byte, so "Q" is refused while
    // "QQ" and "QQQ" pass. An empty text passes and gives an empty nonce.
    return body % 4 != 1;
}

// Decodes the nonce option into `nonce`; 0, or the exit code of an error.
int decodeNonce(const char *text, std::vector<uint8_t> &nonce)
{
    size_t len = std::strlen(text);
    // The length is checked before it is narrowed to int32_t for the decoder.
    if (len > INT32_MAX || !isStrictB64(text))
        return dmtool::fail("cred: --nonce-b64 is not valid Base64");
    // Decoding yields at most three bytes for four characters, so the text length is ample. The
    // extra byte gives the decoder a real buffer even for an empty text.
    nonce.assign(len + 1, 0);
    int32_t got = mrvn_B64Decode(text, static_cast<int32_t>(len), nonce.data());
    if (got < 0 || static_cast<size_t>(got) > len)
        return dmtool::fail("cred: --nonce-b64 could not be decoded");
    // Cuts the buffer to the decoded bytes, because the callers pass nonce.size() on as the nonce
    // length: "QUI=" leaves 2.
    nonce.resize(static_cast<size_t>(got));
    return 0;
}

// The run functions index both positionals without a check, relying on parseArgs having demanded
// exactly two.
int runBasic(const Args &args)
{
    char *text = nullptr;
    if (mrvn_AuthBuildBasicCred(args.positional[0], args.positional[1], &text) != 0)
        return dmtool::fail("cred: the basic credential could not be built");
    std::unique_ptr<char, FreeDeleter> owned(text);
    std::printf("%s\n", text);
    return 0;
}

int runMd5(const Args &args)
{
    std::vector<uint8_t> nonce;
    // A nonzero result has already been reported, so it is only passed on as the exit code.
    if (int rc = decodeNonce(args.nonceB64, nonce))
        return rc;
    char *text = nullptr;
    if (mrvn_AuthBuildMD5Cred(args.positional[0], args.positional[1], nonce.data(),
                              static_cast<int32_t>(nonce.size()), &text) != 0)
        return dmtool::fail("cred: the MD5 credential could not be built");
    std::unique_ptr<char, FreeDeleter> owned(text);
    std::printf("%s\n", text);
    return 0;
}

int runHmac(const Args &args)
{
    std::vector<uint8_t> nonce;
    if (int rc = decodeNonce(args.nonceB64, nonce))
        return rc;
    std::vector<unsigned char> body;
    if (!dmtool::readFile(args.bodyFile, body))
        return dmtool::fail("cred: cannot read body '%s': %s", args.bodyFile, std::strerror(errno));
    // The digest call takes the length as int32_t, and a larger body would turn into a wrong or
    // negative length in the cast.
    if (body.size() > INT32_MAX)
        return dmtool::fail("cred: body '%s' is too large", args.bodyFile);

    uint8_t *digest = nullptr;
    if (mrvn_AuthBuildHMACMD5(args.positional[0], args.positional[1], nonce.data(),
                              static_cast<int32_t>(nonce.size()), body.data(), static_cast<int32_t>(body.size()),
                              &digest) != 0)
        return dmtool::fail("cred: the HMAC digest could not be built");
    std::unique_ptr<uint8_t, FreeDeleter> ownedDigest(digest);
    // An MD5 digest has 16 bytes, which become 24 Base64 characters, so 32 leaves room for the
    // terminator.
    char mac[32] = {};
    int32_t macLen = mrvn_B64Encode(digest, MRVN_MD5_DIGEST_SIZE, mac);
    // A length equal to the buffer size is refused too, since the NUL is stored at mac[macLen].
    if (macLen <= 0 || static_cast<size_t>(macLen) >= sizeof mac)
        return dmtool::fail("cred: the HMAC digest could not be encoded");
    mac[macLen] = '\0';
    std::printf("algorithm=MD5, username=\"%s\", mac=%s\n", args.positional[0], mac);
    return 0;
}

int runCred(int argc, char **argv)
{
    if (argc < 2)
        return dmtool::fail("cred: expected basic, md5 or hmac (see dmtool cred --help)");
    const char *sub = argv[1];
    if (dmtool::isHelp(sub)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    struct Sub {
        const char *name;
        const char *usage;
        bool nonce;
        bool body;
        int (*run)(const Args &);
    };
    // The two flags say which options parseArgs accepts and also requires. They must match what
    // the run function reads: runHmac uses nonceB64 and bodyFile without testing them for null.
    static const Sub kSubs[] = {
        {"basic", kBasicUsage, false, false, runBasic},
        {"md5", kMd5Usage, true, false, runMd5},
        {"hmac", kHmacUsage, true, true, runHmac},
    };
    for (const Sub &s : kSubs) {
        if (std::strcmp(sub, s.name) != 0)
            continue;
        Args args;
        // Skips the command and sub-command names, so parseArgs sees only what follows them.
        if (int rc = parseArgs(argc - 2, argv + 2, s.nonce, s.body, args))
            return rc;
        // Must come before the run call, because after a help request the positionals may be
        // missing.
        if (args.help) {
            std::fputs(s.usage, stdout);
            return 0;
        }
        return s.run(args);
    }
    return dmtool::fail("cred: unknown sub-command '%s' (see dmtool cred --help)", sub);
}

} // namespace

DMTOOL_COMMAND("cred", "credentials: basic, MD5 digest, HMAC header", runCred);
