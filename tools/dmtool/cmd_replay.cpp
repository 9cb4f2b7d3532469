// dmtool replay: runs server messages through the engine's command
// processor against a copy of a tree directory, offline.
//
//   dmtool replay --tree DIR [--server ID] [options] MSG...
//
// The session record is made by the engine (mrvn_SessionCreate, the
// settings of mrvn_SessionReadSettings, package 1 by mrvn_ComposePkg1), so
// every message meets the processor exactly as a real session's would; only
// the transport is missing.  The tree directory itself is never written.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dme/dme_host.h"
#include "dme/mrvn_dmtree.h"
#include "dme/mrvn_nodeinfo.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_auth.h"
#include "dme/engine/mrvn_cmdproc.h"
#include "dme/engine/mrvn_dmacc.h"
#include "dme/engine/mrvn_dmtree_engine.h"
#include "dme/engine/mrvn_log_engine.h"
#include "dme/engine/mrvn_mt_node.h"
#include "dme/engine/mrvn_mt_tree.h"
#include "dme/engine/mrvn_pkg1.h"
#include "dme/engine/mrvn_session.h"
#include "dme/engine/mrvn_session_setup.h"
#include "dme/engine/mrvn_sml_codepage.h"
#include "dme/engine/mrvn_sml_cmd.h"
#include "dme/engine/mrvn_sml_convert.h"
#include "dme/engine/mrvn_treestore.h"
#include "dmtool.h"
#include "engine/mrvn_engine_context.h"
#include "platform/android_standin.h"
#include "session/mrvn_session_context.h"

namespace {

// Used when the tree has no DM account for the server and no option gives the value.
// setCredentials takes the user, password and nonces, setUpSession the identifier and address.
constexpr char kDefaultServer[] = "dmtool-server";
constexpr char kDefaultServerUri[] = "https://dm.example.invalid/dm";
constexpr char kDefaultClientUser[] = "dmtool";
constexpr char kDefaultClientPass[] = "dmtool";
constexpr char kDefaultServerNonce[] = "dmtool-server-nonce";
constexpr char kDefaultClientNonce[] = "dmtool-client-nonce";

constexpr char kUsage[] =
    "usage: dmtool replay --tree DIR [--server ID] [options] MSG...\n"
    "\n"
    "Runs the server messages MSG... (SyncML DM, XML or WBXML, told by their\n"
    "first bytes) one after the other through the engine's command processor,\n"
    "as one DM session against a copy of the tree directory DIR (its .tre and\n"
    ".dfp files; DIR itself is never written).  The session starts as a real one\n"
    "does: the engine's package 1 (header, Alert 1201, the DevInfo Replace) is\n"
    "printed first as message 1, so the first MSG answers it (MsgRef 1).\n"
    "For each MSG the engine's reply is printed as XML after a line naming the\n"
    "processor's result; at the end come the changes of the stored tree:\n"
    "  + URI  (format) = value      a node added\n"
    "  - URI                        a node removed\n"
    "  ~ URI  what: old -> new      a value, format, type or ACL changed\n"
    "\n"
    "options:\n"
    "  --tree DIR          the tree directory (required); the tree is DIR/NAME.tre\n"
    "                      and its policy DIR/NAME.dfp\n"
    "  --tree-name NAME    the tree's file name without suffix (default mgmtree)\n"
    "  --server ID         the server identifier of the session (default: the\n"
    "                      ServerID of the first DM account in the tree, found\n"
    "                      through its MO mapping, else \"dmtool-server\")\n"
    "  --server-uri URI    the server address of the engine's headers (default:\n"
    "                      the account's address with its port, else\n"
    "                      https://dm.example.invalid/dm)\n"
    "  --session-id N      the SessionID of the session (default 1)\n"
    "  --auth TYPE         how the server authenticates: basic, md5, hmac or\n"
    "                      none (default: the account's SRVCRED AAuthType)\n"
    "  --server-user NAME  the server's name in its credentials\n"
    "  --server-pass PASS  the server's password\n"
    "  --server-nonce TEXT the nonce the server's first MD5 credential uses\n"
    "  --client-user NAME  the engine's own name in its credentials\n"
    "  --client-pass PASS  the engine's own password\n"
    "                      (defaults of these five: the DM account's AAuthName,\n"
    "                      AAuthSecret and AAuthData of SRVCRED and CLCRED)\n"
    "  --wbxml             the session writes its replies as WBXML (they are\n"
    "                      shown translated to XML); default XML\n"
    "  --save OUTDIR       writes the tree and policy files as they are at the end\n"
    "                      into OUTDIR (created when missing)\n"
    "  --log FILE          copies the engine's log of the run to FILE\n"
    "\n"
    "Server credentials: as in a real session, they come from the server's DM\n"
    "account in the tree, and the server must authenticate in its first message;\n"
    "the options above replace single values.  A Cred that does not match (or a\n"
    "tree without a DM account for the server: then basic with an empty\n"
    "password, and \"dmtool\" / \"dmtool\" as the engine's own) gets 401, a\n"
    "message without Cred 407, and none of its commands runs.  --auth none\n"
    "accepts a server that sends no Cred (a Cred it does send is still checked);\n"
    "--auth hmac takes every message as one whose MAC the transport has verified\n"
    "(there is no HTTP header offline).  There is no host: UI alerts are\n"
    "answered as a device without a user interface answers them.\n"
    "\n"
    "The tree changes are printed in every case; the values of credential leaves\n"
    "(AAuthSecret, AAuthData, ServerPW, ClientPW and the nonces) are not shown.\n"
    "\n"
    "Exit codes: 0 when every message was processed, also when the processor\n"
    "answered with a session end (4000, 4001, 4002) after the last one; 1 for bad\n"
    "input (a missing file, a tree that does not load, a message that does not\n"
    "parse or that the processor refuses: the message is named) and for a session\n"
    "that ended with messages left; 2 for a usage error.\n";

// The engine's console lines carry nothing a user of the tool can act on;
// its log file (--log) has them all.
void dropLogLine(void *, int, const char *, const char *) {}

// An option's value, or none when it was not given.
struct Text {
    // Separates an option given as "" from one not given. An empty --server-pass replaces the
    // account's password, while a missing one leaves it.
    bool given = false;
    std::string value;
    void set(const char *v)
    {
        given = true;
        value = v;
    }
};

// Filled by parseArgs and only read afterwards. For the plain strings an empty value means "not
// given", while the five credentials need Text because empty is a valid value for them.
struct Options {
    std::string tree;
    std::string treeName = "mgmtree";
    std::string server;
    std::string serverUri;
    uint32_t sessionId = 1;
    int32_t auth = -1;  // -1: the account's
    // Empty optionals: the DM account's values (or the defaults without one).
    Text serverUser;
    Text serverPass;
    Text serverNonce;
    Text clientUser;
    Text clientPass;
    bool wbxml = false;
    std::string save;
    std::string log;
    std::vector<std::string> messages;
};

constexpr int32_t kAuthNone = MRVN_AUTH_TYPE_NONE;

// Returns -1 to go on, otherwise the exit code (help: 0).
int parseArgs(int argc, char **argv, Options &o)
{
    // Starts at 1 because argv[0] is the command's name; there is no sub-command here.
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        if (dmtool::isHelp(a)) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // Only two dashes make an option, so "-x" is taken as a message file. Messages keep the
        // order in which they were given, and that is the order of the replay.
        const bool option = a[0] == '-' && a[1] == '-';
        if (!option) {
            o.messages.push_back(a);
            continue;
        }
        // Handled before the check for a value, as it is the one option that takes none.
        if (std::strcmp(a, "--wbxml") == 0) {
            o.wbxml = true;
            continue;
        }
        if (i + 1 >= argc) {
            // The code returned by fail is dropped on purpose: usage errors of this command exit
            // with 2.
            dmtool::fail("%s needs a value (see dmtool replay --help)", a);
            return 2;
        }
        const char *v = argv[++i];
        if (std::strcmp(a, "--tree") == 0) {
            o.tree = v;
        } else if (std::strcmp(a, "--tree-name") == 0) {
            o.treeName = v;
        } else if (std::strcmp(a, "--server") == 0) {
            o.server = v;
        } else if (std::strcmp(a, "--server-uri") == 0) {
            o.serverUri = v;
        } else if (std::strcmp(a, "--session-id") == 0) {
            char *end = nullptr;
            const unsigned long n = std::strtoul(v, &end, 10);
            // A number too large for strtoul comes back as ULONG_MAX, which the upper limit
            // refuses, so errno need not be looked at.
            if (end == v || *end != '\0' || n < 1 || n > 65535) {
                dmtool::fail("--session-id takes a number from 1 to 65535, not '%s'", v);
                return 2;
            }
            o.sessionId = static_cast<uint32_t>(n);
        } else if (std::strcmp(a, "--auth") == 0) {
            if (std::strcmp(v, "basic") == 0)
                o.auth = MRVN_AUTH_TYPE_BASIC;
            else if (std::strcmp(v, "md5") == 0)
                o.auth = MRVN_AUTH_TYPE_MD5;
            else if (std::strcmp(v, "hmac") == 0)
                o.auth = MRVN_AUTH_TYPE_HMAC;
            else if (std::strcmp(v, "none") == 0)
                o.auth = kAuthNone;
            else {
                dmtool::fail("--auth takes basic, md5, hmac or none, not '%s'", v);
                return 2;
            }
        } else if (std::strcmp(a, "--server-user") == 0) {
            o.serverUser.set(v);
        } else if (std::strcmp(a, "--server-pass") == 0) {
            o.serverPass.set(v);
        } else if (std::strcmp(a, "--server-nonce") == 0) {
            o.serverNonce.set(v);
        } else if (std::strcmp(a, "--client-user") == 0) {
            o.clientUser.set(v);
        } else if (std::strcmp(a, "--client-pass") == 0) {
            o.clientPass.set(v);
        } else if (std::strcmp(a, "--save") == 0) {
            o.save = v;
        } else if (std::strcmp(a, "--log") == 0) {
            o.log = v;
        } else {
            dmtool::fail("unknown option '%s' (see dmtool replay --help)", a);
            return 2;
        }
    }
    if (o.tree.empty()) {
        dmtool::fail("give the tree directory with --tree (see dmtool replay --help)");
        return 2;
    }
    if (o.messages.empty()) {
        dmtool::fail("no message file given (see dmtool replay --help)");
        return 2;
    }
    return -1;
}

// ---- files -------------------------------------------------------------------

bool hasSuffix(const std::string &name, const char *suffix)
{
    // The name has to be longer than the suffix, so a file called just ".tre" does not count.
    const size_t n = std::strlen(suffix);
    return name.size() > n && name.compare(name.size() - n, n, suffix) == 0;
}

// The .tre and .dfp files of a directory, sorted by name.
bool treeFiles(const std::string &dir, std::vector<std::string> &names)
{
    DIR *d = ::opendir(dir.c_str());
    if (d == nullptr)
        return false;
    while (dirent *e = ::readdir(d)) {
        const std::string name = e->d_name;
        // Names are kept without the directory, because the same list serves the source, the
        // scratch copy and the --save directory.
        if (hasSuffix(name, ".tre") || hasSuffix(name, ".dfp"))
            names.push_back(name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return true;
}

// The file is closed also when the write came up short, and both results count, since buffered
// data may fail only at the close.
bool writeFile(const std::string &path, const std::vector<unsigned char> &bytes)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    // An empty vector may have a null data pointer, so fwrite is left out; the file is still
    // created empty.
    const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    const bool closed = std::fclose(f) == 0;
    return written && closed;
}

// The source is read completely before the target is opened, so an unreadable source does not
// empty an existing target.
int copyFile(const std::string &from, const std::string &to)
{
    std::vector<unsigned char> bytes;
    if (!dmtool::readFile(from, bytes))
        return dmtool::fail("cannot read %s: %s", from.c_str(), std::strerror(errno));
    if (!writeFile(to, bytes))
        return dmtool::fail("cannot write %s: %s", to.c_str(), std::strerror(errno));
    return 0;
}

// A temporary directory removed with everything in it (the engine writes
// only flat files there, and the device root below it).
class ScratchDir {
public:
    bool create()
    {
        const char *base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/dmtool-replay.XXXXXX";
        // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer with a terminator.
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (::mkdtemp(buffer.data()) == nullptr)
            return false;
        // Set only after the directory exists. The destructor goes by this and removes nothing
        // when create failed or was never called.
        path_ = buffer.data();
        return true;
    }
    ~ScratchDir()
    {
        if (!path_.empty())
            removeTree(path_);
    }
    const std::string &path() const { return path_; }

private:
    static void removeTree(const std::string &path)
    {
        if (DIR *d = ::opendir(path.c_str())) {
            while (dirent *e = ::readdir(d)) {
                const std::string name = e->d_name;
                // Following ".." would carry the removal out of the scratch directory.
                if (name == "." || name == "..")
                    continue;
                const std::string child = path + "/" + name;
                struct stat st;
                // lstat does not follow links, so a symbolic link to a directory is unlinked
                // itself and the directory behind it stays untouched.
                if (::lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                    removeTree(child);
                else
                    ::unlink(child.c_str());
            }
            ::closedir(d);
        }
        ::rmdir(path.c_str());
    }
    std::string path_;
};

// ---- XML for people ------------------------------------------------------------

// The writer's XML with one element per line, indented by depth.  An
// element holding only text (or CDATA) stays on one line with its text
// exactly as written; white space between elements is dropped.
std::string indentXml(const std::string &xml)
{
    // For <A><B>x</B></A>: <A> opens at depth 0, <B> goes on a new line indented by 2, x and </B>
    // stay on that line because leaf is set, and </B> clears leaf so that </A> gets a line of its
    // own.
    std::string out;
    int depth = 0;
    size_t i = 0;
    bool leaf = false; // no child element since the last open tag
    auto newline = [&](int d) {
        // No line break before the first tag, so the output does not begin with an empty line. A
        // negative depth, from more closing than opening tags, is treated as 0.
        if (!out.empty())
            out += '\n';
        out.append(static_cast<size_t>(2 * (d > 0 ? d : 0)), ' ');
    };
    while (i < xml.size()) {
        // Must be tested before the general '<' case: CDATA may hold '<' and '>' as data, and
        // these would be taken for tags and change the depth.
        if (xml.compare(i, 9, "<![CDATA[") == 0) {
            size_t end = xml.find("]]>", i);
            end = end == std::string::npos ? xml.size() : end + 3;
            out.append(xml, i, end - i);
            i = end;
            continue;
        }
        if (xml[i] != '<') {
            const size_t end = xml.find('<', i);
            const size_t stop = end == std::string::npos ? xml.size() : end;
            const bool closes = stop < xml.size() && xml.compare(stop, 2, "</") == 0;
            // Text made of white space only is kept when it is all that an element holds, as in
            // <B> </B>, because there it is data. Between elements it is layout and would disturb
            // the new indentation.
            if ((leaf && closes) || xml.find_first_not_of(" \t\r\n", i) < stop)
                out.append(xml, i, stop - i);
            i = stop;
            continue;
        }
        size_t end = xml.find('>', i);
        end = end == std::string::npos ? xml.size() : end + 1;
        const std::string tag = xml.substr(i, end - i);
        i = end;
        if (tag.compare(0, 2, "</") == 0) {
            --depth;
            // With leaf set, the element has had no child and its end tag belongs on the line of
            // its start tag.
            if (!leaf)
                newline(depth);
            out += tag;
            leaf = false;
        } else if (tag.compare(0, 2, "<?") == 0 || tag.compare(0, 2, "<!") == 0 ||
                   (tag.size() >= 2 && tag.compare(tag.size() - 2, 2, "/>") == 0)) {
            // Declarations and empty elements open nothing, so the depth stays. Clearing leaf
            // makes the parent's end tag start a new line.
            newline(depth);
            out += tag;
            leaf = false;
        } else {
            newline(depth);
            out += tag;
            ++depth;
            leaf = true;
        }
    }
    out += '\n';
    return out;
}

// ---- the tree before and after ---------------------------------------------------

struct NodeState {
    // A field keeps its default when the node does not carry it. hasValue tells an empty value
    // from none, and secret changes only how the value is printed, not how it is compared.
    uint32_t format = 0;
    std::string type;
    std::string acl;
    std::string value;
    bool hasValue = false;
    bool secret = false;
};

using TreeState = std::map<std::string, NodeState>;

// Leaves whose values are credentials: their changes are shown, their
// values are not.
bool secretLeaf(const std::string &uri)
{
    // Compared with the last segment of the URI only, and exactly. A new credential leaf has to be
    // added here or its value will be printed.
    static const char *const names[] = {"AAuthSecret", "AAuthData", "ServerPW", "ClientPW", "ServerNonce",
                                        "ClientNonce"};
    const size_t slash = uri.rfind('/');
    const std::string last = slash == std::string::npos ? uri : uri.substr(slash + 1);
    for (const char *n : names)
        if (last == n)
            return true;
    return false;
}

// Walks the tree depth first and stores each node under its full URI: the root ".", its child
// "./A", then "./A/B". Everything is copied, so the result does not depend on the tree's lifetime.
void collect(const dt_NODE *node, const std::string &uri, TreeState &out)
{
    NodeState s;
    if (const mrvn_NodeInfo *info = node->info) {
        // The format has to be read first, because the value test below uses it to leave out
        // interior nodes. Each field counts only when its mask bit is set.
        if (info->mask & MRVN_NODE_FORMAT)
            s.format = info->format;
        if ((info->mask & MRVN_NODE_TYPE) && info->type != nullptr)
            s.type = info->type;
        if ((info->mask & MRVN_NODE_ACL) && info->acl != nullptr)
            s.acl = info->acl;
        if ((info->mask & MRVN_NODE_VALUE) && info->value != nullptr && s.format != MRVN_FORMAT_NODE) {
            // A size of 0 means the length was not recorded, and the value is then measured as a
            // terminated text. With a size, binary values containing zero bytes are copied whole.
            const size_t n = info->size != 0 ? static_cast<size_t>(info->size)
                                             : std::strlen(reinterpret_cast<const char *>(info->value));
            s.value.assign(reinterpret_cast<const char *>(info->value), n);
            s.hasValue = true;
            s.secret = secretLeaf(uri);
        }
    }
    // Stored also for a node without info, so that adding or removing such a node still appears in
    // the comparison.
    out[uri] = s;
    for (const dt_NODE *c = node->firstChild; c != nullptr; c = c->nextSibling)
        collect(c, uri + "/" + (c->name != nullptr ? c->name : ""), out);
}

// The nodes of a tree file; false when it does not load.
bool loadState(const std::string &file, TreeState &out)
{
    dt_MT_TREE *tree = mrvn_TreeStoreWbxmlFile2WbxmlTree(file.c_str());
    if (tree == nullptr)
        return false;
    // A tree file without a root loads as an empty state. That is a success, unlike a file that
    // cannot be loaded at all.
    if (tree->root != nullptr)
        collect(tree->root, ".", out);
    mrvn_TreeStoreTreeDestroy(tree);
    return true;
}

const char *formatName(uint32_t format)
{
    static const char *const names[] = {"unset", "b64", "bin", "bool", "chr", "int", "node",
                                        "null",  "xml", "date", "time", "float"};
    // The check guards the table against a format number from the file that lies beyond it; such a
    // format is shown as "?".
    return format < sizeof names / sizeof names[0] ? names[format] : "?";
}

// A value as a quoted text with C escapes, shortened past 120 bytes.
std::string quote(const std::string &value)
{
    std::string out = "\"";
    const size_t shown = value.size() > 120 ? 120 : value.size();
    for (size_t i = 0; i < shown; ++i) {
        // The cast matters where char is signed: bytes from 0x80 up would be negative, fall below
        // 0x20 and print with too many hex digits.
        const unsigned char c = static_cast<unsigned char>(value[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    // The limit counts bytes of the value before escaping: of 200 bytes the first 120 are shown,
    // followed by "... (200 bytes)".
    if (shown < value.size())
        out += "... (" + std::to_string(value.size()) + " bytes)";
    return out;
}

std::string shownValue(const NodeState &s)
{
    if (!s.hasValue)
        return "none";
    // A secret shows only its length. When it changes to another of equal length both sides look
    // the same, yet the line still appears because diffStates compares the real values.
    return s.secret ? "(secret, " + std::to_string(s.value.size()) + " bytes)" : quote(s.value);
}

std::string describeNode(const NodeState &s)
{
    std::string out = std::string(" (") + formatName(s.format) + ")";
    if (s.hasValue)
        out += " = " + shownValue(s);
    return out;
}

// Appends the differences of one file's tree; returns their number.
int diffStates(const std::string &prefix, const TreeState &before, const TreeState &after, std::string &out)
{
    int changes = 0;
    // The first pass finds the nodes that are gone, the second the new and changed ones. Maps are
    // sorted by URI, so the output order is stable. Each node of a removed subtree gets its own
    // line.
    for (const auto &[uri, old] : before) {
        if (after.count(uri) == 0) {
            out += prefix + "- " + uri + "\n";
            ++changes;
        }
    }
    for (const auto &[uri, now] : after) {
        auto it = before.find(uri);
        if (it == before.end()) {
            out += prefix + "+ " + uri + describeNode(now) + "\n";
            ++changes;
            // A new node is described in one line and counts once, so the comparisons below, which
            // need an old state, are skipped.
            continue;
        }
        const NodeState &old = it->second;
        // The four tests are independent: a node whose format and value both changed gives two
        // lines and adds 2 to the count.
        if (old.format != now.format) {
            out += prefix + "~ " + uri + " format: " + formatName(old.format) + " -> " + formatName(now.format) + "\n";
            ++changes;
        }
        if (old.hasValue != now.hasValue || old.value != now.value) {
            out += prefix + "~ " + uri + " value: " + shownValue(old) + " -> " + shownValue(now) + "\n";
            ++changes;
        }
        if (old.type != now.type) {
            out += prefix + "~ " + uri + " type: " + quote(old.type) + " -> " + quote(now.type) + "\n";
            ++changes;
        }
        if (old.acl != now.acl) {
            out += prefix + "~ " + uri + " ACL: " + quote(old.acl) + " -> " + quote(now.acl) + "\n";
            ++changes;
        }
    }
    return changes;
}

// ---- the session -------------------------------------------------------------------

// XML begins with "<" after an optional byte-order mark and white space;
// anything else is taken for WBXML.
bool looksLikeXml(const std::vector<unsigned char> &bytes)
{
    size_t i = 0;
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
        i = 3;
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n'))
        ++i;
    return i < bytes.size() && bytes[i] == '<';
}

// Copies with malloc underneath, as the credential fields are released with free. Returns null
// when memory runs out, which replaceText checks.
char *copyOf(const std::string &text)
{
    return ::strdup(text.c_str());
}

uint8_t *copyBytes(const std::string &text, int32_t *length)
{
    // One byte more than the text keeps a terminator behind the data and makes the request
    // non-zero for an empty text. The length handed back does not count it.
    auto *bytes = static_cast<uint8_t *>(std::malloc(text.size() + 1));
    if (bytes != nullptr) {
        std::memcpy(bytes, text.c_str(), text.size() + 1);
        *length = static_cast<int32_t>(text.size());
    }
    return bytes;
}

// A chr leaf read without ACL checks; "" when missing.
std::string readLeaf(mrvn_DMTreeContext *tree, const std::string &uri)
{
    mrvn_NodeInfo info;
    mrvn_InitializeNodeInfo(&info);
    // The mask first says which fields are wanted and is tested again after the read, because a
    // node may lack a value even when the read succeeds.
    info.mask = MRVN_NODE_FORMAT | MRVN_NODE_VALUE | MRVN_NODE_SIZE | MRVN_NODE_TYPE;
    std::string out;
    if (mrvn_DirectTreeReadNode(tree, uri.c_str(), &info) == MRVN_OK && (info.mask & MRVN_NODE_VALUE) &&
        info.value != nullptr)
        out.assign(reinterpret_cast<const char *>(info.value),
                   info.size != 0 ? static_cast<size_t>(info.size) : std::strlen(reinterpret_cast<const char *>(info.value)));
    mrvn_FreeNodeInfo(&info);
    return out;
}

std::string readType(mrvn_DMTreeContext *tree, const std::string &uri)
{
    mrvn_NodeInfo info;
    mrvn_InitializeNodeInfo(&info);
    // Asks for no value, so it also suits interior nodes such as the account nodes that
    // findAccount tests.
    info.mask = MRVN_NODE_FORMAT | MRVN_NODE_TYPE;
    std::string out;
    if (mrvn_DirectTreeReadNode(tree, uri.c_str(), &info) == MRVN_OK && (info.mask & MRVN_NODE_TYPE) &&
        info.type != nullptr)
        out = info.type;
    mrvn_FreeNodeInfo(&info);
    return out;
}

// The children of an interior node as URIs; empty when it has none.
std::vector<std::string> childrenOf(mrvn_DMTreeContext *tree, const std::string &uri)
{
    std::vector<std::string> out;
    char *children = nullptr;
    // The children come as one text with slashes between the names: "A/B" read from "./X" gives
    // "./X/A" and "./X/B". Empty parts, as from a slash at the end, are skipped.
    if (mrvn_ReadInteriorNode(tree, 0, uri.c_str(), &children) == MRVN_OK && children != nullptr) {
        const std::string list = children;
        size_t pos = 0;
        while (pos < list.size()) {
            size_t slash = list.find('/', pos);
            if (slash == std::string::npos)
                slash = list.size();
            if (slash > pos)
                out.push_back((uri == "." ? "./" : uri + "/") + list.substr(pos, slash - pos));
            pos = slash + 1;
        }
    }
    // Reached on success and failure alike; free accepts the null pointer left when there was no
    // list.
    std::free(children);
    return out;
}

// The account type goes by two identifiers, and both the mapping entries and the account nodes are
// tested with this function, so the two steps of findAccount agree.
bool accountType(const std::string &type)
{
    return type == "urn:oma:mo:oma-dm-dmacc:1.0" || type == "org.openmobilealliance/1.0/w7";
}

// The first DM account (with ServerID `wanted`, when given): a node of the
// DM account type among the children of the node the tree's MO mapping
// names for that type, "." when it names none.  Its identifier and address.
bool findAccount(mrvn_DMTreeContext *tree, const std::string &wanted, std::string &server, std::string &address)
{
    // Stays "." unless a mapping entry of the account type has a non-empty MOURI. An entry with
    // MOURI "./DMAcc", for example, moves the search to the children of that node.
    std::string root = ".";
    const char *mapping = tree->moMappingUri != nullptr ? tree->moMappingUri : MRVN_DEFAULT_MOMAPPING_URI;
    for (const std::string &entry : childrenOf(tree, mapping)) {
        const std::string uri = readLeaf(tree, entry + "/MOURI");
        if (accountType(readLeaf(tree, entry + "/MOType")) && !uri.empty()) {
            root = uri;
            break;
        }
    }
    for (const std::string &node : childrenOf(tree, root)) {
        if (!accountType(readType(tree, node)))
            continue;
        const std::string id = readLeaf(tree, node + "/ServerID");
        // A node without ServerID is passed over even when any server will do. server and address
        // are written only on a match, so the caller's values survive when the result is false.
        if (id.empty() || (!wanted.empty() && id != wanted))
            continue;
        server = id;
        address = readLeaf(tree, node + "/AppAddr/Addr");
        return true;
    }
    return false;
}

// Everything one run holds, released in the right order.
struct Run {
    // The log, the tree and the session are all set up with this context or through it, so it
    // lives here beside them. The flags and pointers record which steps succeeded, and finish
    // undoes only those.
    mrvn_EngineContext engine{};
    bool logOpen = false;
    mrvn_DMTreeContext *tree = nullptr;
    mrvn_SessionContext *session = nullptr;
    bool deviceRoot = false;

    ~Run() { finish(); }
    // Releases in reverse order of setup: the session uses the tree, and both may still log, so
    // the log closes after them and the device root is cleared last. Each step resets its mark,
    // because replay calls finish itself and the destructor calls it again.
    void finish()
    {
        mrvn_SessionDestroy(session);
        session = nullptr;
        if (tree != nullptr)
            (void)mrvn_DMTreeGlobalRelease(tree);
        tree = nullptr;
        if (logOpen)
            (void)mrvn_LogClose(&engine);
        logOpen = false;
        if (deviceRoot)
            (void)vex_set_device_root("");
        deviceRoot = false;
    }
};

// Writes the outgoing list as the session's next message and prints it.
// Returns 0 or the exit code of an error already reported.
int printReply(mrvn_SessionContext *session, const char *title)
{
    // The title is used only in error messages; the heading line above the XML is printed by the
    // caller.
    uint8_t *bytes = nullptr;
    uint64_t length = 0;
    int32_t rc = mrvn_SmlConvertToSyncML(session, &bytes, &length);
    if (rc != MRVN_OK)
        return dmtool::fail("cannot write %s: %s (%d)", title, mrvn_ResultName(rc), rc);
    std::string xml;
    // With --wbxml the reply is really composed as WBXML and then translated, so the user sees
    // what the binary form carries. The bytes are freed before the result is checked, so a failed
    // translation does not leak them.
    if (session->wbxml != 0) {
        char *text = nullptr;
        rc = mrvn_Wbxml2Xml(bytes, length, &text);
        std::free(bytes);
        if (rc != MRVN_OK)
            return dmtool::fail("cannot show %s as XML: %s (%d)", title, mrvn_ResultName(rc), rc);
        xml = text;
        std::free(text);
    } else {
        xml.assign(reinterpret_cast<const char *>(bytes), length);
        std::free(bytes);
    }
    std::fputs(indentXml(xml).c_str(), stdout);
    return 0;
}

// Only explains the code to the reader. Whether a result ends the run or counts as a failure is
// decided in replay, and a new result needs attention in both.
const char *resultMeaning(int32_t rc)
{
    switch (rc) {
    case MRVN_OK: return "reply sent";
    case MRVN_SESSION_COMPLETE: return "nothing to send: the session ends";
    case MRVN_SESSION_ABORT_SENT: return "reply sent with the abort alert: the session ends";
    case MRVN_SESSION_ABORTED: return "the server aborted the session";
    case MRVN_PENDING: return "a UI alert waits for the user: the session cannot go on offline";
    default: return "the session ends with an error";
    }
}

// Replaces an owned text of a credential record.
bool replaceText(char **field, const std::string &value)
{
    // The copy is made before the old text is freed, so when memory runs out the field still holds
    // a valid string.
    char *copy = copyOf(value);
    if (copy == nullptr)
        return false;
    std::free(*field);
    *field = copy;
    return true;
}

// Pointer and length change together and only after the copy succeeded, so the length never
// describes another buffer.
bool replaceBytes(uint8_t **field, int32_t *length, const std::string &value)
{
    int32_t n = 0;
    uint8_t *copy = copyBytes(value, &n);
    if (copy == nullptr)
        return false;
    std::free(*field);
    *field = copy;
    *length = n;
    return true;
}

// The credentials of the session: the DM account's, as the session flow
// loads them, with what the options give in their place; without an
// account the tool's defaults.  True unless memory ran out.
bool setCredentials(const Options &o, mrvn_SessionContext *s, const std::string &server, bool &fromAccount)
{
    mrvn_ServerInfo &srv = s->serverInfo;
    mrvn_ClientInfo &cli = s->clientInfo;
    fromAccount = mrvn_DirectTreeGetAccInfo(mrvn_mtree_getContext(s->engine), server.c_str(), &srv, &cli) == MRVN_OK;
    if (!fromAccount) {
        // The failed load may have filled part of the records; they are released first so that no
        // account value mixes with the defaults.
        mrvn_DirectTreeFreeServerInfo(&srv);
        mrvn_DirectTreeFreeClientInfo(&cli);
        srv.authType = MRVN_AUTH_TYPE_BASIC;
        cli.authType = MRVN_AUTH_TYPE_BASIC;
        if (!replaceText(&srv.serverId, server) || !replaceText(&srv.password, "") ||
            !replaceBytes(&srv.nonce, &srv.nonceLength, kDefaultServerNonce) ||
            !replaceText(&cli.userName, kDefaultClientUser) || !replaceText(&cli.password, kDefaultClientPass) ||
            !replaceBytes(&cli.nonce, &cli.nonceLength, kDefaultClientNonce))
            return false;
    }
    // "none" is no type a credential can be checked with, so basic is set for a Cred the server
    // sends anyway. Accepting a message without one is arranged in setUpSession.
    if (o.auth >= 0)
        srv.authType = o.auth == kAuthNone ? MRVN_AUTH_TYPE_BASIC : o.auth;
    // Options come last and so win over both the account and the defaults. The server's user name
    // is kept in the serverId field of its credentials. The chain stops at the first copy that
    // fails.
    return (!o.serverUser.given || replaceText(&srv.serverId, o.serverUser.value)) &&
           (!o.serverPass.given || replaceText(&srv.password, o.serverPass.value)) &&
           (!o.serverNonce.given || replaceBytes(&srv.nonce, &srv.nonceLength, o.serverNonce.value)) &&
           (!o.clientUser.given || replaceText(&cli.userName, o.clientUser.value)) &&
           (!o.clientPass.given || replaceText(&cli.password, o.clientPass.value));
}

int setUpSession(const Options &o, Run &run)
{
    // The identifier is settled in this order: the account found, which has the ServerID asked for
    // if one was given, then --server as typed, then the default. A server without an account is
    // thus still possible.
    std::string server = o.server;
    std::string address;
    std::string found;
    if (findAccount(run.tree, o.server, found, address))
        server = found;
    if (server.empty())
        server = kDefaultServer;

    run.session = mrvn_SessionCreate(&run.engine, server.c_str(), nullptr);
    if (run.session == nullptr)
        return dmtool::fail("cannot create a session for server '%s'", server.c_str());
    mrvn_SessionContext *s = run.session;
    int32_t rc = mrvn_SessionReadSettings(s);
    if (rc != MRVN_OK)
        return dmtool::fail("cannot read the session settings from the tree: %s (%d)", mrvn_ResultName(rc), rc);
    // Set after the settings were read from the tree, so the options win. The flag and the MIME
    // type describe the same choice and have to agree, since printReply goes by the flag.
    s->wbxml = o.wbxml ? 1 : 0;
    s->sendType = o.wbxml ? MRVN_MIME_DM_WBXML : MRVN_MIME_DM_XML;
    s->sessionId = o.sessionId;
    bool fromAccount = false;
    if (!setCredentials(o, s, server, fromAccount))
        return dmtool::fail("out of memory");
    // Requests go to the account's address (its port put in), as in a
    // session of the flow.
    const std::string uri = !o.serverUri.empty()                                    ? o.serverUri
                            : fromAccount && s->serverInfo.serverUrl != nullptr ? s->serverInfo.serverUrl
                            : !address.empty()                                  ? address
                                                                                : kDefaultServerUri;
    // The session owns its address and frees the one it had, so the text is replaced by a copy and
    // not just pointed at.
    if (!replaceText(&s->serverUri, uri))
        return dmtool::fail("out of memory");

    // Put in place before package 1 is composed from the session. It belongs to the session from
    // here on, so the error paths below do not free it.
    s->alertList = mrvn_NewAlertList(1);
    if (s->alertList == nullptr)
        return dmtool::fail("out of memory");
    rc = mrvn_ComposePkg1(s);
    if (rc != MRVN_OK)
        return dmtool::fail("cannot compose package 1: %s (%d)", mrvn_ResultName(rc), rc);
    // The Cred type set in setCredentials stays basic, so it is this mark, and not the type, that
    // lets a server without Cred through.
    if (o.auth == kAuthNone)
        s->serverAuthResult = 1; // accepted without credentials
    std::printf("== session with server '%s' at %s (%s), package 1 (message 1)\n", server.c_str(), uri.c_str(),
                fromAccount ? "credentials of its DM account" : "no DM account: the tool's credentials");
    return printReply(s, "package 1");
}

int replay(const Options &o)
{
    // Input is checked first, then copied, and only then is the engine started. Early failures
    // return directly; once the session setup begins, errors go into status so that the tree
    // changes are still shown.
    std::vector<std::string> names;
    if (!treeFiles(o.tree, names))
        return dmtool::fail("cannot read the tree directory %s: %s", o.tree.c_str(), std::strerror(errno));
    const std::string treeFile = o.treeName + ".tre";
    const std::string policyFile = o.treeName + ".dfp";
    // The tree and its policy are both needed, and a missing one is named here instead of
    // surfacing later as a tree that does not load.
    if (std::find(names.begin(), names.end(), treeFile) == names.end() ||
        std::find(names.begin(), names.end(), policyFile) == names.end())
        return dmtool::fail("%s holds no %s and %s", o.tree.c_str(), treeFile.c_str(), policyFile.c_str());
    // All messages are checked before the first runs, so a mistyped last name is reported at once
    // and not after half a session.
    for (const std::string &m : o.messages) {
        struct stat st;
        if (::stat(m.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return dmtool::fail("cannot read message %s: %s", m.c_str(),
                                errno != 0 ? std::strerror(errno) : "not a file");
    }

    // Declared before run and therefore destroyed after it: the engine still writes its tree files
    // and log into this directory while it shuts down.
    ScratchDir scratch;
    if (!scratch.create())
        return dmtool::fail("cannot create a temporary directory: %s", std::strerror(errno));
    const std::string work = scratch.path();
    const std::string device = work + "/device";
    if (::mkdir(device.c_str(), 0700) != 0)
        return dmtool::fail("cannot create %s: %s", device.c_str(), std::strerror(errno));

    // The tree files before the run, as the engine loads them.
    std::map<std::string, TreeState> before;
    // Every tree and policy file is copied, not just the chosen tree, as the engine may change
    // others too. All later work uses the copies.
    for (const std::string &name : names) {
        if (int rc = copyFile(o.tree + "/" + name, work + "/" + name); rc != 0)
            return rc;
        // before[name] is evaluated only for .tre files, so the map holds one entry for each tree
        // and none for a policy. The count taken near the end depends on this.
        if (hasSuffix(name, ".tre") && !loadState(work + "/" + name, before[name]))
            return dmtool::fail("%s/%s is not a loadable tree file", o.tree.c_str(), name.c_str());
    }

    Run run;
    // Fixed device paths (dropboxes, configuration files) land in the scratch
    // directory, never on this machine's own /data.
    if (vex_set_device_root(device.c_str()) != MRVN_OK)
        return dmtool::fail("cannot set the device root %s", device.c_str());
    // Set only after the call succeeded, like logOpen below, so that an early return undoes
    // exactly the steps that were done.
    run.deviceRoot = true;
    if (int32_t rc = mrvn_LogInit(&run.engine, work.c_str()); rc != MRVN_OK)
        return dmtool::fail("cannot open the engine log in %s: %s (%d)", work.c_str(), mrvn_ResultName(rc), rc);
    run.logOpen = true;
    run.tree = mrvn_DMTreeGlobalInit(&run.engine, work.c_str(), nullptr, o.treeName.c_str());
    if (run.tree == nullptr)
        return dmtool::fail("the tree in %s does not load", o.tree.c_str());

    // A failure here skips the loop, because its condition asks for status 0, but not the release
    // and the report of changes after it.
    int status = setUpSession(o, run);
    size_t done = 0;
    bool ended = false;
    // done counts the messages the processor has finished. A break leaves it at the failed
    // message, while a normal pass, also the one that ends the session, still adds one.
    for (; status == 0 && done < o.messages.size() && !ended; ++done) {
        const std::string &file = o.messages[done];
        std::vector<unsigned char> bytes;
        if (!dmtool::readFile(file, bytes)) {
            status = dmtool::fail("cannot read message %s: %s", file.c_str(), std::strerror(errno));
            break;
        }
        if (bytes.empty()) {
            status = dmtool::fail("message %s is empty", file.c_str());
            break;
        }
        mrvn_SessionContext *s = run.session;
        // Set before each conversion from that message's own bytes, so XML and WBXML messages may
        // be mixed in one run, whatever format the replies have.
        s->acceptType = looksLikeXml(bytes) ? MRVN_MIME_DM_XML : MRVN_MIME_DM_WBXML;
        int32_t rc = mrvn_SmlConvertFromSyncML(s, bytes.data(), bytes.size());
        // A message that parses but leaves no command is treated as malformed, so that the
        // processor is not run on an empty list.
        if (rc == MRVN_OK && mrvn_ListEmpty(&s->received))
            rc = MRVN_SML_DTD_VALIDATION_ERR;
        if (rc != MRVN_OK) {
            status = dmtool::fail("message %s does not parse: %s (%d)", file.c_str(), mrvn_ResultName(rc), rc);
            break;
        }
        // Set again for every message, as each one would carry its own MAC in a real session.
        if (o.auth == MRVN_AUTH_TYPE_HMAC)
            s->serverAuthResult = 0; // what the transport sets once the MAC matched
        rc = mrvn_ProcessCommands(s);
        std::printf("== %s: result %d %s: %s\n", file.c_str(), rc, mrvn_ResultName(rc), resultMeaning(rc));
        // Only these two results leave a reply to write. The abort result ends the session but its
        // alert still has to be shown.
        if (rc == MRVN_OK || rc == MRVN_SESSION_ABORT_SENT) {
            std::printf("== reply (message %llu)\n", static_cast<unsigned long long>(s->ownMsgId));
            status = printReply(s, "the reply");
        }
        // Any result but OK ends the session, the regular end included. Messages left over after
        // that are reported below the loop.
        ended = rc != MRVN_OK;
        // The three session-end results are regular outcomes and keep status at 0. Everything
        // else, a pending UI alert included, makes the run fail.
        if (status == 0 && rc != MRVN_OK && rc != MRVN_SESSION_COMPLETE && rc != MRVN_SESSION_ABORT_SENT &&
            rc != MRVN_SESSION_ABORTED) {
            ++done;
            status = dmtool::fail("message %s: the command processor failed: %s (%d)", file.c_str(),
                                  mrvn_ResultName(rc), rc);
            break;
        }
    }
    // With three messages and an end after the second, done is 2: messages[1] is named and 1 is
    // reported as not replayed. The index is valid because status 0 with messages left means at
    // least one was processed.
    if (status == 0 && done < o.messages.size())
        status = dmtool::fail("the session ended at message %s; %zu message(s) not replayed",
                              o.messages[done - 1].c_str(), o.messages.size() - done);

    // Releasing the tree writes every changed tree to its file.
    run.finish();

    // Has to follow finish, since before it the files in the scratch directory may still lack the
    // changes made in memory.
    std::map<std::string, TreeState> after;
    for (const std::string &name : names) {
        // Each tree is loaded whatever the status, so the changes are listed after a failed run
        // too. Here and below, status == 0 guards the exit code so that the first error stays the
        // one returned.
        if (hasSuffix(name, ".tre") && !loadState(work + "/" + name, after[name]) && status == 0)
            status = dmtool::fail("the tree file %s no longer loads after the run", name.c_str());
    }
    std::string changes;
    int count = 0;
    // The file name is put before each change only when there is more than one tree, as the same
    // URI could occur in several.
    const bool several = before.size() > 1;
    for (const auto &[name, state] : before)
        count += diffStates(several ? name + ": " : "", state, after[name], changes);
    std::printf("== tree changes\n%s", count == 0 ? "(none)\n" : changes.c_str());

    if (!o.save.empty()) {
        // An existing OUTDIR is fine, and files of the same name in it are replaced.
        if (::mkdir(o.save.c_str(), 0755) != 0 && errno != EEXIST && status == 0)
            status = dmtool::fail("cannot create %s: %s", o.save.c_str(), std::strerror(errno));
        // Takes the policy files along with the trees, so OUTDIR can serve as --tree of another
        // run. A failed copy does not stop the others.
        for (const std::string &name : names)
            if (copyFile(work + "/" + name, o.save + "/" + name) != 0 && status == 0)
                status = 1;
    }
    // The log is copied only now because finish has closed it, so its last lines are in the file.
    if (!o.log.empty() && copyFile(work + "/dme_log.txt", o.log) != 0 && status == 0)
        status = 1;
    // Much of the report may still sit in the buffer, so an output that cannot be written shows up
    // here and turns a good run into a failed one.
    if (std::fflush(stdout) != 0 && status == 0)
        status = dmtool::fail("cannot write the output: %s", std::strerror(errno));
    return status;
}

int runReplay(int argc, char **argv)
{
    vex_android_log_set_hook(dropLogLine, nullptr);
    Options o;
    // parseArgs returns -1 to go on, so 0 means that help was printed and must also stop here; a
    // plain test for non-zero would be wrong.
    if (int rc = parseArgs(argc, argv, o); rc >= 0)
        return rc;
    return replay(o);
}

} // namespace

DMTOOL_COMMAND("replay", "run server messages through the command processor offline", runReplay);
