// Fixture of the tree service tests: an engine context with a log and a DM
// tree in a TempDir, nodes added directly, and a policy tree built in memory.
#ifndef DME_TEST_SERVICE_FIXTURE_H
#define DME_TEST_SERVICE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dme/mrvn_nodeinfo.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_binder.h"
#include "dme/engine/mrvn_ddf.h"
#include "dme/engine/mrvn_dmtree_engine.h"
#include "dme/engine/mrvn_log_engine.h"
#include "dme/engine/mrvn_mt_node.h"
#include "dme/engine/mrvn_mt_tree.h"
#include "dme/engine/mrvn_plugin_api.h"
#include "dme/engine/mrvn_treestore.h"
#include "engine/mrvn_engine_context.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace svctest {

// A node record released at scope end.
struct Info {
    mrvn_NodeInfo info{};
    explicit Info(uint32_t mask = 0)
    {
        mrvn_InitializeNodeInfo(&info);
        info.mask = mask;
    }
    ~Info() { mrvn_FreeNodeInfo(&info); }
    Info(const Info &) = delete;
    Info &operator=(const Info &) = delete;
    std::string value() const
    {
        if (!(info.mask & MRVN_NODE_VALUE) || info.value == nullptr)
            return {};
        return std::string(reinterpret_cast<const char *>(info.value),
                           info.size ? info.size : strlen(reinterpret_cast<const char *>(info.value)));
    }
    std::string type() const { return (info.mask & MRVN_NODE_TYPE) && info.type ? info.type : ""; }
    std::string acl() const { return (info.mask & MRVN_NODE_ACL) && info.acl ? info.acl : ""; }
};

// A record that borrows its texts (the caller keeps them alive).
inline mrvn_NodeInfo leaf(uint32_t format, const char *value, const char *acl = nullptr, const char *type = nullptr)
{
    mrvn_NodeInfo info;
    mrvn_InitializeNodeInfo(&info);
    info.mask = MRVN_NODE_FORMAT;
    info.format = format;
    if (value != nullptr) {
        info.mask |= MRVN_NODE_VALUE | MRVN_NODE_SIZE;
        info.value = reinterpret_cast<uint8_t *>(const_cast<char *>(value));
        info.size = strlen(value);
    }
    if (acl != nullptr) {
        info.mask |= MRVN_NODE_ACL;
        info.acl = const_cast<char *>(acl);
    }
    if (type != nullptr) {
        info.mask |= MRVN_NODE_TYPE;
        info.type = const_cast<char *>(type);
    }
    return info;
}

inline mrvn_NodeInfo interior(const char *acl = nullptr)
{
    return leaf(MRVN_FORMAT_NODE, nullptr, acl);
}

// Writes a tree file holding only the root.
inline void writeRootOnly(const std::string &file)
{
    dt_MT_TREE *tree = dt_MT_TREE_Init("1.2");
    ASSERT_NE(tree, nullptr);
    ASSERT_EQ(mrvn_TreeStoreOverwrite(file.c_str(), tree), MRVN_OK);
    dt_MT_TREE_Destroy(tree);
}

// A policy record (texts copied).
inline mrvn_DFPolicy *policy(uint32_t access, uint32_t format = 0, uint32_t occurrence = 0, int32_t n = 0,
                             uint32_t scope = 0, const char *dfType = nullptr, const char *defaultValue = nullptr)
{
    auto *p = static_cast<mrvn_DFPolicy *>(calloc(1, sizeof(mrvn_DFPolicy)));
    p->accessTypes = access;
    p->format = format;
    p->occurrence = occurrence;
    p->n = n;
    p->scope = scope;
    p->dfType = dfType ? strdup(dfType) : nullptr;
    p->defaultValue = defaultValue ? strdup(defaultValue) : nullptr;
    return p;
}

constexpr uint32_t kAllCommands =
    MRVN_CMD_ADD | MRVN_CMD_COPY | MRVN_CMD_DELETE | MRVN_CMD_EXEC | MRVN_CMD_GET | MRVN_CMD_REPLACE;

// A plugin of the tests that answers every Exec with `status` and records
// what it was given ("uri|data|correlator", "-" for a null text).
struct ExecPlugin {
    static inline int32_t status = MRVN_STATUS_OK;
    static inline std::string seen;

    static int32_t exec(const char *, int32_t, const char *uri, const char *data, const char *correlator, void *)
    {
        seen = std::string(uri) + "|" + (data ? data : "-") + "|" + (correlator ? correlator : "-");
        return status;
    }
    static mrvn_PluginApi *init(mrvn_BinderEntry *, mrvn_PluginExtCallbacks *, mrvn_PluginHandle *handle)
    {
        static mrvn_PluginApi api;
        api = mrvn_PluginApi{};
        api.exec = exec;
        api.freeNodeInfo = mrvn_FreeNodeInfo;
        api.engineHandle = handle;
        return &api;
    }
    static void finalize(mrvn_PluginApi *) {}
    static void *lookup(const char *symbol)
    {
        if (std::strcmp(symbol, "mrvn_InitPlugin") == 0)
            return reinterpret_cast<void *>(init);
        if (std::strcmp(symbol, "mrvn_FinalizePlugin") == 0)
            return reinterpret_cast<void *>(finalize);
        return nullptr;
    }
};

// An engine with a log and a DM tree in a TempDir.
class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(mrvn_LogInit(&engine, dir.path().c_str()), MRVN_OK);
        writeRootOnly(dir.file("mgmtree.tre"));
        writeRootOnly(dir.file("mgmtree.dfp"));
        open();
    }
    void TearDown() override
    {
        close();
        mrvn_LogClose(&engine);
    }

    void open()
    {
        ctx = mrvn_DMTreeGlobalInit(&engine, dir.path().c_str(), nullptr, "mgmtree");
        ASSERT_NE(ctx, nullptr);
    }
    void close()
    {
        if (ctx != nullptr)
            mrvn_DMTreeGlobalRelease(ctx);
        ctx = nullptr;
    }
    void reopen()
    {
        close();
        open();
    }

    // Adds a node directly (no checks); parents are created as needed.
    void add(const char *uri, mrvn_NodeInfo info)
    {
        ASSERT_EQ(mrvn_DirectTreeAddNode(ctx, nullptr, uri, &info), MRVN_OK) << uri;
    }
    void addLeaf(const char *uri, const char *value, const char *acl = nullptr)
    {
        add(uri, leaf(MRVN_FORMAT_CHR, value, acl));
    }
    // Mounts `library` (bound with dmetest::TestLibrary) at ./Run through a
    // binder row, with ./Run/Go to execute, and reopens the tree.
    void mountExecPlugin(const char *library)
    {
        const std::string row = std::string(MRVN_BINDER_TABLE_URI) + "/Run";
        add("./Morvane", interior());
        add("./Morvane/Custom", interior());
        add("./Morvane/Custom/Configuration", interior());
        add(MRVN_BINDER_TABLE_URI, interior());
        add(row.c_str(), interior());
        addLeaf((row + "/URI").c_str(), "./Run");
        addLeaf((row + "/LibName").c_str(), library);
        add((row + "/State").c_str(), leaf(MRVN_FORMAT_BOOL, "true"));
        addLeaf((row + "/PluginType").c_str(), "static");
        add("./Run", interior("Get=*&Exec=*"));
        add("./Run/Go", leaf(MRVN_FORMAT_CHR, ""));
        reopen();
    }
    std::string value(const char *uri)
    {
        Info i(MRVN_NODE_FORMAT | MRVN_NODE_VALUE | MRVN_NODE_SIZE);
        if (mrvn_DirectTreeReadNode(ctx, uri, &i.info) != MRVN_OK)
            return "<missing>";
        return i.value();
    }
    bool exists(const char *uri)
    {
        Info i(MRVN_NODE_FORMAT);
        return mrvn_DirectTreeReadNode(ctx, uri, &i.info) == MRVN_OK;
    }

    // The policy tree serving ".", built on in memory.
    dt_MT_TREE *policyTree()
    {
        dt_MT_TREE *tree = nullptr;
        EXPECT_EQ(mrvn_binder_uriGetDFTreeHdl(ctx, ".", &tree), MRVN_OK);
        return tree;
    }
    // Adds a policy node at `uri`; a segment "<>" stands for an unnamed
    // node.  Missing ancestors become nodes without policy.
    dt_NODE *addPolicy(const std::string &uri, mrvn_DFPolicy *p, uint32_t infoFormat = 0)
    {
        dt_NODE *node = policyTree()->root;
        size_t pos = 2;
        while (pos <= uri.size()) {
            size_t slash = uri.find('/', pos);
            if (slash == std::string::npos)
                slash = uri.size();
            std::string seg = uri.substr(pos, slash - pos);
            std::string name = seg == "<>" ? "" : seg;
            bool last = slash == uri.size();
            dt_NODE *child = nullptr;
            if (!last) {
                for (dt_NODE *c = node->firstChild; c != nullptr; c = c->nextSibling)
                    if (name == c->name)
                        child = c;
            }
            if (child == nullptr) {
                mrvn_NodeInfo *info = nullptr;
                if (last && infoFormat != 0) {
                    info = static_cast<mrvn_NodeInfo *>(calloc(1, sizeof(mrvn_NodeInfo)));
                    info->mask = MRVN_NODE_FORMAT;
                    info->format = infoFormat;
                }
                child = dt_NODE_AddNode(node, name.c_str(), info);
            }
            node = child;
            pos = slash + 1;
        }
        node->policy = p;
        return node;
    }

    // The engine log so far.
    std::string logText() const { return dir.read("dme_log.txt"); }

    dmetest::DeviceRoot root;
    dmetest::TempDir dir;
    mrvn_EngineContext engine{};
    mrvn_DMTreeContext *ctx = nullptr;
};

} // namespace svctest

#endif
