// dmtool msg: reads SyncML DM messages with the engine's reader and writes
// them with the engine's writer.
//
//   dmtool msg decode [--xml|--wbxml] FILE
//   dmtool msg encode --xml|--wbxml FILE -o OUT
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_list.h"
#include "dme/engine/mrvn_sml_cmd.h"
#include "dme/engine/mrvn_sml_reader.h"
#include "dme/engine/mrvn_sml_writer.h"
#include "dmtool.h"
#include "platform/android_standin.h"

namespace {

// runMsg prints this to stdout with exit code 0 when help is asked for, and to stderr with exit
// code 2 when nothing follows "msg". Each sub-command also has a usage text of its own, so a
// changed option has to be changed in both.
constexpr char kUsage[] =
    "usage: dmtool msg decode [--xml|--wbxml] FILE\n"
    "       dmtool msg encode --xml|--wbxml FILE -o OUT\n"
    "\n"
    "  decode  reads the SyncML DM message in FILE, XML or WBXML, and prints it\n"
    "          as the XML the engine writes\n"
    "  encode  reads the message in FILE and writes it to OUT in the chosen\n"
    "          encoding\n"
    "\n"
    "The encoding of FILE is told by its first bytes.  A message the engine\n"
    "refuses gives its result code, its name and the reason, and exit code 1.\n";

constexpr char kDecodeUsage[] =
    "usage: dmtool msg decode [--xml|--wbxml] FILE\n"
    "Reads the SyncML DM message in FILE with the engine's reader and prints it\n"
    "as the XML the engine's writer produces.  The encoding is told by the first\n"
    "bytes of FILE unless --xml or --wbxml names it.\n";

constexpr char kEncodeUsage[] =
    "usage: dmtool msg encode --xml|--wbxml FILE -o OUT\n"
    "Reads the SyncML DM message in FILE (XML or WBXML, told by its first bytes)\n"
    "and writes it to OUT as XML (--xml) or WBXML (--wbxml), as the engine's\n"
    "writer produces it.\n";

// Stands for "neither --xml nor --wbxml was given". parseArgs, readMessage and encode compare
// against it, so it has to differ from both MRVN_SML_ENCODING values.
constexpr int kUnset = -1;

// The engine's console lines carry nothing a user of the tool can act on.
void dropLogLine(void *, int, const char *, const char *) {}

// file and out point into argv; nothing is copied. What encoding means depends on the sub-command:
// decode uses it to force how the input is read, encode as the format to write.
struct Args {
    int encoding = kUnset;
    const char *file = nullptr;
    const char *out = nullptr;
    bool help = false;
};

// Returns 0 or the exit code of an error already reported.
int parseArgs(int argc, char **argv, bool wantOut, Args &args)
{
    for (int i = 0; i < argc; ++i) {
        const char *a = argv[i];
        // Help ends the parsing at once and skips the check for a missing file. The result is 0 as
        // for a good command line, so callers must test args.help before they use args.file.
        if (dmtool::isHelp(a)) {
            args.help = true;
            return 0;
        }
        if (std::strcmp(a, "--xml") == 0 || std::strcmp(a, "--wbxml") == 0) {
            // The third character is enough here: "--xml" has 'x' at index 2 and "--wbxml" has
            // 'w'. Giving the same option twice passes; only a contradicting pair is refused.
            const int encoding = a[2] == 'x' ? MRVN_SML_ENCODING_XML : MRVN_SML_ENCODING_WBXML;
            if (args.encoding != kUnset && args.encoding != encoding)
                return dmtool::fail("give only one of --xml and --wbxml");
            args.encoding = encoding;
        } else if (wantOut && std::strcmp(a, "-o") == 0) {
            // The bound is checked before ++i reads the next argument, which is then taken as it
            // stands, even with a leading dash. For decode wantOut is false, so -o falls through
            // and is reported as an unknown option.
            if (i + 1 >= argc)
                return dmtool::fail("-o needs a file name");
            args.out = argv[++i];
        } else if (a[0] == '-' && a[1] != '\0') {
            return dmtool::fail("unknown option '%s' (see dmtool msg --help)", a);
        } else if (args.file == nullptr) {
            // A lone "-" also ends up here, because the option test above asks for a second
            // character.
            args.file = a;
        } else {
            return dmtool::fail("unexpected argument '%s' (see dmtool msg --help)", a);
        }
    }
    if (args.file == nullptr)
        return dmtool::fail("no message file given (see dmtool msg --help)");
    return 0;
}

// XML begins with "<" after an optional byte-order mark and white space;
// anything else is taken for WBXML.
int detectEncoding(const std::vector<unsigned char> &bytes)
{
    // For the bytes EF BB BF 0A 3C, i starts at 3, steps over the newline to 4 and finds '<', so
    // the result is XML. Input that is empty or all white space runs into the size check and
    // counts as WBXML.
    size_t i = 0;
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
        i = 3;
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n'))
        ++i;
    return i < bytes.size() && bytes[i] == '<' ? MRVN_SML_ENCODING_XML : MRVN_SML_ENCODING_WBXML;
}

// Reader and writer share result codes, so `reading` picks the wording where one code means
// different things in the two directions. The strings are literals and must not be freed.
const char *reason(int32_t rc, bool reading)
{
    switch (rc) {
    case MRVN_ERR_NO_MEMORY: return "out of memory";
    case MRVN_ERR_INVALID_PARAM: return "invalid argument";
    case MRVN_SML_BAD_DOCUMENT: return "the XML declaration or the WBXML document header is not acceptable";
    case MRVN_SML_UNKNOWN_VERSION: return "VerDTD or VerProto is empty or not a known version";
    case MRVN_SML_DTD_VALIDATION_ERR:
        return reading ? "the message does not follow the SyncML DM structure the engine accepts"
                       : "the command list cannot be written as a valid message";
    default: return reading ? "the message cannot be read" : "the message cannot be written";
    }
}

// Passes on the exit code of dmtool::fail, so that callers can report and return in one statement.
int engineFailure(const char *what, const char *file, int32_t rc, bool reading)
{
    return dmtool::fail("%s %s: %s (%d): %s", what, file, mrvn_ResultName(rc), rc, reason(rc, reading));
}

// Reads FILE into `list`; returns 0 or the exit code of an error reported.
int readMessage(const Args &args, mrvn_ListNode *list)
{
    std::vector<unsigned char> bytes;
    if (!dmtool::readFile(args.file, bytes))
        return dmtool::fail("cannot read %s: %s", args.file, std::strerror(errno));
    // Without this check detectEncoding would call an empty file WBXML, and the user would see a
    // reader error instead of the plain cause.
    if (bytes.empty())
        return dmtool::fail("%s is empty", args.file);
    // An encoding given by the user wins over the first bytes. encode relies on kUnset here to get
    // the detection.
    const uint32_t encoding = static_cast<uint32_t>(args.encoding != kUnset ? args.encoding : detectEncoding(bytes));
    const int32_t rc = mrvn_TranslatorSml2CmdList(encoding, list, bytes.data(), bytes.size());
    if (rc != MRVN_OK)
        return engineFailure("cannot read", args.file, rc, true);
    return 0;
}

// Writes `list` in `encoding`; returns 0 or the exit code of an error.
int writeMessage(const char *file, uint32_t encoding, mrvn_ListNode *list, std::string &out)
{
    uint8_t *bytes = nullptr;
    uint64_t length = 0;
    const int32_t rc = mrvn_TranslatorCmdList2Sml(encoding, list, &bytes, &length);
    if (rc != MRVN_OK)
        return engineFailure("cannot write", file, rc, false);
    // WBXML may hold zero bytes, so the copy goes by length and not by a terminator. The buffer is
    // the caller's to free, and after the copy nothing refers to it.
    out.assign(reinterpret_cast<const char *>(bytes), length);
    std::free(bytes);
    return 0;
}

// A command list that destroys what it holds.
struct CmdList {
    // The destructor runs on each return path of decode and encode, also after a failed read, so
    // neither needs cleanup code. Copying is deleted because two owners would destroy the same
    // commands twice.
    mrvn_ListNode head;
    CmdList() { mrvn_ListHeadInit(&head); }
    ~CmdList() { mrvn_BldDestroyCmdList(&head); }
    CmdList(const CmdList &) = delete;
    CmdList &operator=(const CmdList &) = delete;
};

int decode(int argc, char **argv)
{
    Args args;
    if (int rc = parseArgs(argc, argv, false, args); rc != 0 || args.help) {
        if (args.help)
            std::fputs(kDecodeUsage, stdout);
        return rc;
    }
    CmdList list;
    if (int rc = readMessage(args, &list.head); rc != 0)
        return rc;
    std::string xml;
    if (int rc = writeMessage(args.file, MRVN_SML_ENCODING_XML, &list.head, xml); rc != 0)
        return rc;
    // Nothing reaches stdout until both reading and writing have succeeded, so a refused message
    // prints no partial XML.
    std::fwrite(xml.data(), 1, xml.size(), stdout);
    std::fputc('\n', stdout);
    // stdout is buffered, so a full disk or closed pipe may show only at the flush; its result
    // decides the exit code.
    return std::fflush(stdout) == 0 ? 0 : dmtool::fail("cannot write the output: %s", std::strerror(errno));
}

int encode(int argc, char **argv)
{
    Args args;
    if (int rc = parseArgs(argc, argv, true, args); rc != 0 || args.help) {
        if (args.help)
            std::fputs(kEncodeUsage, stdout);
        return rc;
    }
    if (args.encoding == kUnset)
        return dmtool::fail("give the output encoding, --xml or --wbxml (see dmtool msg encode --help)");
    if (args.out == nullptr)
        return dmtool::fail("give the output file with -o (see dmtool msg encode --help)");
    // Has to be saved before the reset on the next line. If args.encoding kept its value,
    // readMessage would read the input in the output's encoding.
    const uint32_t outEncoding = static_cast<uint32_t>(args.encoding);
    args.encoding = kUnset; // the input's encoding is told by its bytes
    CmdList list;
    if (int rc = readMessage(args, &list.head); rc != 0)
        return rc;
    // The whole result is built in memory before OUT is opened, so a refused message leaves an
    // existing OUT as it was, and FILE and OUT may name the same file.
    std::string bytes;
    if (int rc = writeMessage(args.file, outEncoding, &list.head, bytes); rc != 0)
        return rc;
    FILE *f = std::fopen(args.out, "wb");
    if (f == nullptr)
        return dmtool::fail("cannot create %s: %s", args.out, std::strerror(errno));
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Closed even after a short write, so the handle is released. Buffered data may fail to reach
    // the disk only at this point, hence the separate result.
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed)
        return dmtool::fail("cannot write %s: %s", args.out, std::strerror(errno));
    return 0;
}

// argv[0] is the command's own name and argv[1] the sub-command; decode and encode get only what
// follows, so their parseArgs starts at index 0.
int runMsg(int argc, char **argv)
{
    vex_android_log_set_hook(dropLogLine, nullptr);
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const char *sub = argv[1];
    if (dmtool::isHelp(sub)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (std::strcmp(sub, "decode") == 0)
        return decode(argc - 2, argv + 2);
    if (std::strcmp(sub, "encode") == 0)
        return encode(argc - 2, argv + 2);
    return dmtool::fail("unknown msg command '%s' (see dmtool msg --help)", sub);
}

} // namespace

DMTOOL_COMMAND("msg", "decode and encode SyncML DM messages (XML and WBXML)", runMsg);
