// Fixtures of the tree store, ACL and binder tests: tree files built from a
// list of nodes, a DM tree context over a data directory, node reads, and a
// test plugin bound through the library-table seam.
#ifndef DME_TEST_STORE_FIXTURE_H
#define DME_TEST_STORE_FIXTURE_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dme/mrvn_nodeinfo.h"
#include "dme/engine/mrvn_binder.h"
#include "dme/engine/mrvn_dmtree_engine.h"
#include "dme/engine/mrvn_mt_tree.h"
#include "dme/engine/mrvn_plugin_api.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace storetest {

// One node of a tree file.  Parents must come before their children; a
// node with a mount path is attached under the root.
struct Node {
    std::string uri;
    uint32_t format = MRVN_FORMAT_CHR;
    std::string value;
    std::string acl;
    std::string mountPath;
};

// Interior node / chr leaf shorthands.
Node interior(const std::string &uri, const std::string &acl = "");
Node leaf(const std::string &uri, const std::string &value, const std::string &acl = "");

// A binder table child below ./Morvane/Custom/Configuration/Binder (with the
// interior nodes of the table path when `withTablePath`).  Empty texts are
// left out.
struct BinderRow {
    std::string name;
    std::string uri;
    std::string libName;
    std::string state = "true";
    std::string treeName;
    std::string pluginType;
    std::string onRecovery;
    std::string extra;
};
std::vector<Node> binderTable(const std::vector<BinderRow> &rows);
// An active row with a URI and an optional library (static when given).
BinderRow row(const std::string &name, const std::string &uri, const std::string &libName = "");

// A tree holding the root and `nodes`; the caller destroys it.
dt_MT_TREE *buildTree(const std::vector<Node> &nodes);
// Writes the tree of `nodes` as TNDS WBXML (the codec's own serialiser).
void writeTreeFile(const std::string &fileName, const std::vector<Node> &nodes);
// The bytes the serialiser writes for a tree.
std::string treeBytes(dt_MT_TREE *tree);
std::string fileBytes(const std::string &fileName);
bool fileExists(const std::string &fileName);

// A data directory with "<name>.tre" from `nodes` and a root-only "<name>.dfp".
void writeStore(const dmetest::TempDir &dir, const std::vector<Node> &nodes, const std::string &name = "mgmtree");

// A DM tree context of our own (zeroed record, tree mutex, binder) over a
// data directory; closed and freed at the end.
class Context {
public:
    explicit Context(const std::string &dataDir, const std::string &treeName = "mgmtree",
                     const std::string &resourceDir = "");
    ~Context();
    Context(const Context &) = delete;
    Context &operator=(const Context &) = delete;
    mrvn_DMTreeContext *get() const { return context_; }
    int32_t initResult() const { return initResult_; }
    // The tree serving "." (null when none).
    dt_MT_TREE *mainTree() const;

private:
    mrvn_DMTreeContext *context_ = nullptr;
    int32_t initResult_ = -1;
};

// A node read: the store's result and the record (released at the end).
struct Read {
    int32_t rc = -1;
    mrvn_NodeInfo info{};
    Read() = default;
    Read(const Read &) = delete;
    Read &operator=(const Read &) = delete;
    ~Read() { mrvn_FreeNodeInfo(&info); }
    std::string value() const;
};
// mrvn_TreeStoreReadNode with a request mask (the engine as requester).
void readNode(mrvn_DMTreeContext *context, const std::string &uri, uint32_t mask, Read *out);
// The chr value of a stored node through the store, or "<rc N>".
std::string valueAt(mrvn_DMTreeContext *context, const std::string &uri);
// mrvn_TreeStoreAddNode / WriteNode with a chr value (engine as requester).
int32_t addLeaf(mrvn_DMTreeContext *context, const std::string &uri, const std::string &value);
int32_t replaceLeaf(mrvn_DMTreeContext *context, const std::string &uri, const std::string &value);

// ---- The test plugin ---------------------------------------------------------

// What each handler answers and what the plugin saw.  Reset by TestPlugin.
struct PluginScript {
    bool hasAdd = true, hasDelete = true, hasGet = true, hasReplace = true, hasSync = true;
    int32_t addResult = 0, deleteResult = 0, getResult = 0, replaceResult = 0;
    std::string getValue = "plugin-value";
    bool initFails = false;
    // Runs inside a handler (after counting, before answering) when set.
    std::function<void(const char *command, const char *uri)> during;

    struct Call {
        std::string command, server, uri, value;
        uint32_t mask;
    };
    std::vector<Call> calls;
    int syncCalls = 0;
    int inits = 0, finalizes = 0;
    std::string initMountUri;
    mrvn_PluginExtCallbacks *callbacks = nullptr;
    mrvn_PluginHandle *handle = nullptr;
    mrvn_PluginApi api{};

    int count(const std::string &command) const;
};

// The test plugin's symbol lookup ("mrvn_InitPlugin", "mrvn_FinalizePlugin").
void *testPluginLookup(const char *symbol);

// Binds "TestPlugin.lib" (handle 901) to the test plugin while alive and
// gives it a fresh script.
class TestPlugin {
public:
    static constexpr const char *kLibrary = "TestPlugin.lib";
    static constexpr int32_t kHandle = 901;
    TestPlugin();
    ~TestPlugin();
    TestPlugin(const TestPlugin &) = delete;
    TestPlugin &operator=(const TestPlugin &) = delete;
    PluginScript &script();

private:
    dmetest::TestLibrary library_;
};

} // namespace storetest

#endif
