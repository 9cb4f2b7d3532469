// Helpers of the tree and TNDS codec tests: WBXML byte building, log
// capture, node records, and an allocation fault seam.
#ifndef DME_TESTS_TREE_SUPPORT_H
#define DME_TESTS_TREE_SUPPORT_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dme/mrvn_dmtree.h"
#include "dme/mrvn_nodeinfo.h"
#include "dme/engine/mrvn_mt_tree.h"
#include "dme/engine/mrvn_tnds.h"
#include "engine/mrvn_engine_context.h"
#include "support/temp_dir.h"

namespace treetest {

// The 32 header bytes every document the engine writes starts with.
std::string engineHeader();
// The header and the switch to the DM DDF code page: 34 bytes.
std::string engineStart();

// Builds WBXML bytes by hand.
class Wbxml {
public:
    Wbxml &header() { bytes += engineStart(); return *this; }
    Wbxml &raw(std::initializer_list<int> list)
    {
        for (int b : list)
            bytes += static_cast<char>(b);
        return *this;
    }
    Wbxml &data(const std::string &text) { bytes += text; return *this; }
    Wbxml &open(uint8_t tag) { bytes += static_cast<char>(tag | 0x40); return *this; }
    Wbxml &empty(uint8_t tag) { bytes += static_cast<char>(tag); return *this; }
    Wbxml &end() { bytes += '\x01'; return *this; }
    Wbxml &str(const std::string &text)
    {
        bytes += '\x03';
        bytes += text;
        bytes += '\0';
        return *this;
    }
    Wbxml &mb(uint32_t value);
    Wbxml &opaque(const std::string &content) { bytes += '\xC3'; mb(static_cast<uint32_t>(content.size())); bytes += content; return *this; }
    Wbxml &text(uint8_t tag, const std::string &content) { return open(tag).str(content).end(); }
    Wbxml &token(uint8_t tag, uint8_t token) { return open(tag).empty(token).end(); }
    // <Node><NodeName>name</NodeName> ... : the caller adds the rest and end().
    Wbxml &node(const std::string &name) { return open(DT_TNDS_TAG_NODE).text(DT_TNDS_TAG_NODENAME, name); }

    std::string bytes;
};

// Starts the engine log in a temporary directory for the fixture's life.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    bool contains(const std::string &needle) const;
    std::string text() const;

private:
    dmetest::TempDir dir_;
    mrvn_EngineContext engine_{};
    bool active_ = false;
};

// A malloc'd info with the given pieces; a value of size 0 is stored as text.
mrvn_NodeInfo *makeInfo(const char *value = nullptr, uint64_t size = 0, uint32_t format = 0,
                        const char *acl = nullptr, const char *type = nullptr);
void freeInfo(mrvn_NodeInfo *info);

// Serialise / deserialise with std::string bytes.
int32_t serialize(dt_MT_TREE *tree, std::string *bytes);
int32_t deserialize(const std::string &bytes, dt_MT_TREE **tree);

// The URI of every node of the tree in pre-order, one per line, with the
// node's value, format, ACL and type: a compact picture for comparisons.
std::string describe(const dt_MT_TREE *tree);

// Consistency of every child chain: parent links and the chain tail.
bool chainsConsistent(const dt_MT_TREE *tree);

// Allocation seam: after `n` more allocations of the tree code, the next one
// fails (once).  -1 switches it off.  Count of allocations seen.
void failAllocationAfter(long n);
long allocationsSeen();

// Reads a file of the repository (relative to DME_SOURCE_DIR).
std::string sourceFile(const std::string &relative);

// Runs a shell command; returns its exit status, stdout into *out.
int run(const std::string &command, std::string *out = nullptr);

// RAII owner of a tree.
struct TreePtr {
    dt_MT_TREE *tree = nullptr;
    TreePtr() = default;
    explicit TreePtr(dt_MT_TREE *t) : tree(t) {}
    ~TreePtr() { dt_MT_TREE_Destroy(tree); }
    TreePtr(const TreePtr &) = delete;
    TreePtr &operator=(const TreePtr &) = delete;
    dt_MT_TREE *get() const { return tree; }
    dt_MT_TREE **out() { dt_MT_TREE_Destroy(tree); tree = nullptr; return &tree; }
};

} // namespace treetest

#endif
