/*
 * Gives the tree and codec tests their inputs, their yardstick and a way to make allocations fail.
 * Node records and hand-built bytes go in, serialize() and deserialize() pass them through the
 * codec, and describe() turns the resulting tree into text that two runs can compare with ==. The
 * fault seam works apart from this path: failAllocationAfter() arms a process-wide countdown, and
 * dt_testAllocFault() consumes it, one step per call.
 */
#include "tree_test_support.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include "dme/mrvn_nodeinfo.h"
#include "dme/engine/mrvn_ddf.h"
#include "dme/engine/mrvn_log_engine.h"
#include "dme/engine/mrvn_mt_node.h"
#include "dme/engine/mrvn_mt_tree.h"
#include "dme/engine/mrvn_tnds.h"

namespace {

// Atomic: the threaded codec tests allocate on many threads at once.
std::atomic<long> g_failAfter{-1};
std::atomic<long> g_seen{0};

} // namespace

// The allocation seam of the tree code (see mrvn_mt_internal.h).
extern "C" int32_t dt_testAllocFault(void)
{
    ++g_seen;
    if (g_failAfter < 0)
        return 0;
    // Zero means this call fails. With n = 2 the calls return 0, 0, 1, and the reset to -1 makes
    // later calls succeed again, so cleanup after the failure can allocate.
    if (g_failAfter == 0) {
        g_failAfter = -1;
        return 1;
    }
    --g_failAfter;
    return 0;
}

namespace treetest {

std::string engineHeader()
{
    // The explicit length 5 keeps the two zero bytes, at which a plain C string would end. 0x1B is
    // 27, the 26 characters of the identifier plus its terminating zero, so the two must change
    // together.
    return std::string("\x02\x00\x00\x6A\x1B", 5) + "-//OMA//DTD-DM-DDF 1.2//EN" + std::string(1, '\0');
}

std::string engineStart()
{
    return engineHeader() + std::string("\x00\x02", 2);
}

Wbxml &Wbxml::mb(uint32_t value)
{
    // Seven bits per byte, so 32 bits need at most five groups.
    char groups[5];
    int count = 0;
    // The body runs once even for 0, which gives the single byte 00.
    do {
        groups[count++] = static_cast<char>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    // Groups were collected lowest first and go out highest first, with the top bit set on all but
    // the last. 300 splits into 0x2C and 0x02 and is written as 82 2C.
    for (int i = count - 1; i >= 0; --i)
        bytes += static_cast<char>(groups[i] | (i != 0 ? 0x80 : 0));
    return *this;
}

LogCapture::LogCapture()
{
    // The destructor closes the log only if this start succeeded.
    active_ = mrvn_LogInit(&engine_, dir_.path().c_str()) == 0;
}

LogCapture::~LogCapture()
{
    if (active_)
        mrvn_LogClose(&engine_);
}

std::string LogCapture::text() const
{
    return dir_.read("dme_log.txt");
}

bool LogCapture::contains(const std::string &needle) const
{
    return text().find(needle) != std::string::npos;
}

mrvn_NodeInfo *makeInfo(const char *value, uint64_t size, uint32_t format, const char *acl, const char *type)
{
    auto *info = static_cast<mrvn_NodeInfo *>(calloc(1, sizeof(mrvn_NodeInfo)));
    if (value != nullptr) {
        // Size 0 means value is zero-terminated text, measured here. info->size still stays 0, and
        // describeNode() measures such a value again, relying on the zero stored after the bytes.
        size_t length = size != 0 ? size : strlen(value);
        info->value = static_cast<uint8_t *>(malloc(length + 1));
        memcpy(info->value, value, length);
        info->value[length] = 0;
        info->size = size;
        info->mask |= MRVN_NODE_VALUE | MRVN_NODE_SIZE;
    }
    if (format != 0) {
        info->format = format;
        info->mask |= MRVN_NODE_FORMAT;
    }
    if (acl != nullptr) {
        info->acl = strdup(acl);
        info->mask |= MRVN_NODE_ACL;
    }
    if (type != nullptr) {
        info->type = strdup(type);
        info->mask |= MRVN_NODE_TYPE;
    }
    return info;
}

void freeInfo(mrvn_NodeInfo *info)
{
    if (info == nullptr)
        return;
    mrvn_FreeNodeInfo(info);
    free(info);
}

int32_t serialize(dt_MT_TREE *tree, std::string *bytes)
{
    uint8_t *buffer = nullptr;
    uint32_t length = 0;
    int32_t rc = dt_TNDS_Serialize(tree, &buffer, &length);
    // On failure *bytes keeps its old content; the buffer is freed either way.
    if (rc == 0)
        bytes->assign(reinterpret_cast<char *>(buffer), length);
    free(buffer);
    return rc;
}

int32_t deserialize(const std::string &bytes, dt_MT_TREE **tree)
{
    return dt_TNDS_DeSerialize(reinterpret_cast<const uint8_t *>(bytes.data()), static_cast<uint32_t>(bytes.size()),
                               tree);
}

namespace {

void describeNode(const dt_NODE *node, const std::string &uri, std::ostringstream &out)
{
    out << uri;
    if (node->path != nullptr)
        out << " path=" << node->path;
    const mrvn_NodeInfo *info = node->info;
    if (info != nullptr) {
        if ((info->mask & MRVN_NODE_FORMAT) != 0)
            out << " format=" << info->format;
        if ((info->mask & MRVN_NODE_ACL) != 0 && info->acl != nullptr)
            out << " acl=" << info->acl;
        if ((info->mask & MRVN_NODE_TYPE) != 0 && info->type != nullptr)
            out << " type=" << info->type;
        if ((info->mask & MRVN_NODE_TITLE) != 0 && info->title != nullptr)
            out << " title=" << info->title;
        if ((info->mask & MRVN_NODE_TSTAMP) != 0)
            out << " tstamp=" << info->tstamp;
        if ((info->mask & MRVN_NODE_VERNO) != 0)
            out << " verno=" << info->verNo;
        if ((info->mask & MRVN_NODE_VALUE) != 0 && info->value != nullptr) {
            // Binary values may contain zero bytes, so a nonzero size decides the length. The
            // printed size is the stored one, so text kept with size 0 differs from the same text
            // with an explicit size.
            size_t length = info->size != 0 ? info->size : strlen(reinterpret_cast<char *>(info->value));
            out << " value[" << info->size << "]=" << std::string(reinterpret_cast<char *>(info->value), length);
        }
    }
    if (node->policy != nullptr) {
        const mrvn_DFPolicy *p = node->policy;
        out << " policy{access=" << p->accessTypes << " format=" << p->format << " occ=" << p->occurrence
            << " n=" << p->n << " scope=" << p->scope << " case=" << p->caseSense;
        if (p->defaultValue)
            out << " default=" << p->defaultValue;
        if (p->title)
            out << " title=" << p->title;
        if (p->dfType)
            out << " dftype=" << p->dfType;
        if (p->description)
            out << " descr=" << p->description;
        out << "}";
    }
    out << "\n";
    for (const dt_NODE *child = node->firstChild; child != nullptr; child = child->nextSibling) {
        std::string base = node->parent == nullptr ? "." : uri;
        // A child's own path replaces the parent's URI as its prefix: path ./A/B and name C give
        // ./A/B/C, wherever the child hangs.
        if (child->path != nullptr)
            base = child->path;
        describeNode(child, base + "/" + (child->name ? child->name : "(null)"), out);
    }
}

bool chainOk(const dt_NODE *node)
{
    const dt_NODE *last = nullptr;
    for (const dt_NODE *child = node->firstChild; child != nullptr; child = child->nextSibling) {
        if (child->parent != node || !chainOk(child))
            return false;
        last = child;
    }
    // For a node without children last is null, so lastChild must be null too.
    return node->lastChild == last;
}

} // namespace

std::string describe(const dt_MT_TREE *tree)
{
    std::ostringstream out;
    if (tree == nullptr)
        return "(no tree)\n";
    out << "version=" << (tree->version ? tree->version : "(none)") << "\n";
    if (tree->root != nullptr)
        describeNode(tree->root, ".", out);
    return out.str();
}

bool chainsConsistent(const dt_MT_TREE *tree)
{
    return tree->root == nullptr || chainOk(tree->root);
}

void failAllocationAfter(long n)
{
    g_failAfter = n;
    // The count restarts here, so allocationsSeen() covers the calls since the last arming, the
    // failed one included.
    g_seen = 0;
}

long allocationsSeen()
{
    return g_seen;
}

std::string sourceFile(const std::string &relative)
{
    std::ifstream in(std::string(DME_SOURCE_DIR) + "/" + relative, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

int run(const std::string &command, std::string *out)
{
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return -1;
    std::string text;
    char chunk[4096];
    size_t n;
    // Output is drained to its end before pclose(), so a command that prints a lot can't block on
    // a full pipe.
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0)
        text.append(chunk, n);
    int status = pclose(pipe);
    if (out != nullptr)
        *out = text;
    // A command ended by a signal has no exit status and gives -1, as a failed popen() does.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace treetest
