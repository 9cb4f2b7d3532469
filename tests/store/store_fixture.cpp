/*
 * Builds device trees from plain lists of nodes, writes them as store files, opens a store over
 * them and stands in for a plugin that the store calls. Node lists pass through buildTree and
 * treeBytes into the files, which Context then opens through the binder; readNode, addLeaf and
 * replaceLeaf work on that open context. The plugin functions share one script, g_script, where
 * they log their calls and find their results. TestPlugin resets that script when it is created
 * and destroyed, so only one should exist at a time.
 */
#include "store_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "dme/mrvn_nodeinfo.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_binder.h"
#include "dme/engine/mrvn_dmtree_engine.h"
#include "dme/engine/mrvn_hal_thread.h"
#include "dme/engine/mrvn_mt_tree.h"
#include "dme/engine/mrvn_plugin_api.h"
#include "dme/engine/mrvn_tnds.h"
#include "dme/engine/mrvn_treestore.h"

namespace storetest {

namespace {

// Copies size() + 1 bytes, so "abc" takes 4 with its terminator. It uses malloc because the copies
// end up in node infos, which are released by mrvn_FreeNodeInfo.
char *dup(const std::string &text)
{
    char *copy = static_cast<char *>(std::malloc(text.size() + 1));
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// Sets a mask bit just for the fields it fills. An empty value or ACL counts as absent, so a node
// holding an empty value cannot be described this way.
mrvn_NodeInfo *infoFor(const Node &node)
{
    auto *info = static_cast<mrvn_NodeInfo *>(std::calloc(1, sizeof(mrvn_NodeInfo)));
    info->format = node.format;
    info->mask = MRVN_NODE_FORMAT;
    if (!node.value.empty()) {
        info->value = reinterpret_cast<uint8_t *>(dup(node.value));
        info->size = node.value.size();
        info->mask |= MRVN_NODE_VALUE | MRVN_NODE_SIZE;
    }
    if (!node.acl.empty()) {
        info->acl = dup(node.acl);
        info->mask |= MRVN_NODE_ACL;
    }
    return info;
}

} // namespace

Node interior(const std::string &uri, const std::string &acl)
{
    Node node;
    node.uri = uri;
    node.format = MRVN_FORMAT_NODE;
    node.acl = acl;
    return node;
}

Node leaf(const std::string &uri, const std::string &value, const std::string &acl)
{
    Node node;
    node.uri = uri;
    node.value = value;
    node.acl = acl;
    return node;
}

// Ancestors are listed before their children, and buildTree adds nodes in list order.
std::vector<Node> binderTable(const std::vector<BinderRow> &rows)
{
    const std::string table = MRVN_BINDER_TABLE_URI;
    std::vector<Node> nodes = {interior("./Morvane"), interior("./Morvane/Custom"),
                               interior("./Morvane/Custom/Configuration"), interior(table)};
    for (const BinderRow &row : rows) {
        const std::string child = table + "/" + row.name;
        nodes.push_back(interior(child));
        auto add = [&](const char *leafName, const std::string &value, uint32_t format) {
            // An empty column produces no leaf at all, which lets a test describe an incomplete
            // row: with just uri set, the row becomes its interior node and one URI leaf.
            if (value.empty())
                return;
            Node node = leaf(child + "/" + leafName, value);
            node.format = format;
            nodes.push_back(node);
        };
        add("URI", row.uri, MRVN_FORMAT_CHR);
        add("LibName", row.libName, MRVN_FORMAT_CHR);
        add("State", row.state, MRVN_FORMAT_BOOL);
        add("TreeName", row.treeName, MRVN_FORMAT_CHR);
        add("PluginType", row.pluginType, MRVN_FORMAT_CHR);
        add("OnRecovery", row.onRecovery, MRVN_FORMAT_BOOL);
        add("Extra", row.extra, MRVN_FORMAT_CHR);
    }
    return nodes;
}

BinderRow row(const std::string &name, const std::string &uri, const std::string &libName)
{
    BinderRow r;
    r.name = name;
    r.uri = uri;
    r.libName = libName;
    // A row without a library gets an empty plugin type, and binderTable then leaves out the
    // PluginType leaf.
    r.pluginType = libName.empty() ? "" : "static";
    return r;
}

dt_MT_TREE *buildTree(const std::vector<Node> &nodes)
{
    dt_MT_TREE *tree = dt_MT_TREE_Init("1.2");
    for (const Node &node : nodes) {
        mrvn_NodeInfo *info = infoFor(node);
        const char *mount = node.mountPath.empty() ? nullptr : node.mountPath.c_str();
        // Once added, the info belongs to the tree. After a failure it is still ours, and its
        // contents and the struct are released separately because infoFor allocated them
        // separately. The loop goes on, so the returned tree merely lacks that node.
        if (dt_MT_TREE_AddNode(tree, node.uri.c_str(), mount, info, nullptr) != 0) {
            ADD_FAILURE() << "fixture node " << node.uri << " not added";
            mrvn_FreeNodeInfo(info);
            std::free(info);
        }
    }
    return tree;
}

std::string treeBytes(dt_MT_TREE *tree)
{
    uint8_t *bytes = nullptr;
    uint32_t length = 0;
    if (dt_TNDS_Serialize(tree, &bytes, &length) != 0)
        return "<serialise failed>";
    std::string out(reinterpret_cast<char *>(bytes), length);
    std::free(bytes);
    return out;
}

void writeTreeFile(const std::string &fileName, const std::vector<Node> &nodes)
{
    dt_MT_TREE *tree = buildTree(nodes);
    // The temporary stream is closed at the end of this statement, so the file is complete when
    // the function returns.
    std::ofstream(fileName, std::ios::binary) << treeBytes(tree);
    dt_MT_TREE_Destroy(tree);
}

// A missing file gives an empty string, the same as an empty file; fileExists tells them apart.
std::string fileBytes(const std::string &fileName)
{
    std::ifstream in(fileName, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool fileExists(const std::string &fileName)
{
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    return ::lstat(fileName.c_str(), &st) == 0;
}

// A store is a pair of files: the name "main" gives main.tre with the nodes and main.dfp with a
// tree to which no node was added.
void writeStore(const dmetest::TempDir &dir, const std::vector<Node> &nodes, const std::string &name)
{
    writeTreeFile(dir.file(name + ".tre"), nodes);
    writeTreeFile(dir.file(name + ".dfp"), {});
}

Context::Context(const std::string &dataDir, const std::string &treeName, const std::string &resourceDir)
{
    context_ = static_cast<mrvn_DMTreeContext *>(std::calloc(1, sizeof(mrvn_DMTreeContext)));
    (void)mrvn_HALMutexInit(&context_->mutex);
    // The result is kept and not checked here, so a test can open a broken store and examine the
    // failure. The mutex is set up first, and the destructor undoes the steps in reverse order,
    // even after a failed init.
    initResult_ = mrvn_binder_init(context_, dataDir.c_str(), resourceDir.empty() ? nullptr : resourceDir.c_str(),
                                   treeName.c_str());
}

Context::~Context()
{
    mrvn_binder_close(context_);
    (void)mrvn_HALMutexDestroy(&context_->mutex);
    std::free(context_);
}

dt_MT_TREE *Context::mainTree() const
{
    dt_MT_TREE *tree = nullptr;
    return mrvn_binder_uriGetRTTreeHdl(context_, ".", &tree) == MRVN_OK ? tree : nullptr;
}

std::string Read::value() const
{
    if (!(info.mask & MRVN_NODE_VALUE) || !info.value)
        return "<no value>";
    return std::string(reinterpret_cast<const char *>(info.value), static_cast<size_t>(info.size));
}

void readNode(mrvn_DMTreeContext *context, const std::string &uri, uint32_t mask, Read *out)
{
    // Releases what an earlier read left behind, so one Read can be used repeatedly. The mask is
    // set after that, as the request for the fields wanted.
    mrvn_FreeNodeInfo(&out->info);
    out->info.mask = mask;
    out->rc = mrvn_TreeStoreReadNode(context, 0, nullptr, uri.c_str(), &out->info);
}

// Failures come back as text, so a comparison shows the code: a result of 5 reads "<rc 5>".
std::string valueAt(mrvn_DMTreeContext *context, const std::string &uri)
{
    Read read;
    readNode(context, uri, MRVN_NODE_VALUE | MRVN_NODE_SIZE, &read);
    if (read.rc != MRVN_OK)
        return "<rc " + std::to_string(read.rc) + ">";
    return read.value();
}

namespace {

int32_t withChrInfo(const std::string &value, const std::function<int32_t(mrvn_NodeInfo *)> &call)
{
    mrvn_NodeInfo info{};
    info.mask = MRVN_NODE_FORMAT | MRVN_NODE_VALUE | MRVN_NODE_SIZE;
    info.format = MRVN_FORMAT_CHR;
    info.value = reinterpret_cast<uint8_t *>(dup(value));
    info.size = value.size();
    int32_t rc = call(&info);
    // Releases the value whether or not the call succeeded. The info itself lives on the stack and
    // must not be freed, unlike those from infoFor.
    mrvn_FreeNodeInfo(&info);
    return rc;
}

} // namespace

int32_t addLeaf(mrvn_DMTreeContext *context, const std::string &uri, const std::string &value)
{
    return withChrInfo(value, [&](mrvn_NodeInfo *info) {
        return mrvn_TreeStoreAddNode(context, 0, nullptr, uri.c_str(), info);
    });
}

int32_t replaceLeaf(mrvn_DMTreeContext *context, const std::string &uri, const std::string &value)
{
    return withChrInfo(value, [&](mrvn_NodeInfo *info) {
        // Drops the format bit, so a replace offers value and size alone while addLeaf sends the
        // format too.
        info->mask = MRVN_NODE_VALUE | MRVN_NODE_SIZE;
        return mrvn_TreeStoreWriteNode(context, 0, nullptr, uri.c_str(), info);
    });
}

// ---- The test plugin ---------------------------------------------------------

namespace {

// A single global, because the plugin's entry points are plain functions looked up by name.
PluginScript g_script;

void record(const char *command, const char *server, const char *uri, const mrvn_NodeInfo *info)
{
    PluginScript::Call call;
    call.command = command;
    call.server = server ? server : "";
    call.uri = uri ? uri : "";
    call.mask = info ? info->mask : 0;
    if (info && (info->mask & MRVN_NODE_VALUE) && info->value)
        call.value.assign(reinterpret_cast<const char *>(info->value), static_cast<size_t>(info->size));
    // The call is logged before the hook runs, so the hook finds it in calls. The plugin functions
    // read their result after record returns, so the hook can still change the outcome of the
    // current call.
    g_script.calls.push_back(call);
    if (g_script.during)
        g_script.during(command, uri);
}

int32_t pluginAdd(const char *server, const char *uri, mrvn_NodeInfo *info, void *)
{
    record("add", server, uri, info);
    return g_script.addResult;
}

int32_t pluginDelete(const char *server, const char *uri, void *)
{
    record("delete", server, uri, nullptr);
    return g_script.deleteResult;
}

int32_t pluginGet(const char *server, const char *uri, mrvn_NodeInfo *info, void *)
{
    record("get", server, uri, info);
    if (g_script.getResult == 0 && (info->mask & MRVN_NODE_VALUE)) {
        info->value = reinterpret_cast<uint8_t *>(dup(g_script.getValue));
        info->size = g_script.getValue.size();
        // The requested mask was logged before this line replaces it with what is delivered. A
        // request without the value bit leaves info untouched.
        info->mask = MRVN_NODE_VALUE | MRVN_NODE_SIZE;
    }
    return g_script.getResult;
}

int32_t pluginReplace(const char *server, const char *uri, mrvn_NodeInfo *info, void *)
{
    record("replace", server, uri, info);
    return g_script.replaceResult;
}

int32_t pluginSync(void *)
{
    ++g_script.syncCalls;
    return 0;
}

mrvn_PluginApi *pluginInit(mrvn_BinderEntry *entry, mrvn_PluginExtCallbacks *callbacks, mrvn_PluginHandle *handle)
{
    // Counts attempts, including those that are told to fail.
    ++g_script.inits;
    if (g_script.initFails)
        return nullptr;
    // Reads the entry's first bytes as text, which relies on the character data lying at the very
    // start of the struct.
    g_script.initMountUri = reinterpret_cast<const char *>(entry);
    g_script.callbacks = callbacks;
    g_script.handle = handle;
    mrvn_PluginApi &api = g_script.api;
    api = mrvn_PluginApi{};
    // A null function marks an operation the plugin lacks. The has flags are read here, so
    // changing them later has no effect until the next init.
    api.add = g_script.hasAdd ? pluginAdd : nullptr;
    api.del = g_script.hasDelete ? pluginDelete : nullptr;
    api.get = g_script.hasGet ? pluginGet : nullptr;
    api.replace = g_script.hasReplace ? pluginReplace : nullptr;
    api.sync = g_script.hasSync ? pluginSync : nullptr;
    api.freeNodeInfo = mrvn_FreeNodeInfo;
    api.context = &g_script;
    api.engineHandle = handle;
    // The table lives inside g_script, so finalize has nothing to free, but resetting the script
    // clears the table as well.
    return &api;
}

void pluginFinalize(mrvn_PluginApi *)
{
    ++g_script.finalizes;
}

} // namespace

void *testPluginLookup(const char *symbol)
{
    if (std::strcmp(symbol, "mrvn_InitPlugin") == 0)
        return reinterpret_cast<void *>(pluginInit);
    if (std::strcmp(symbol, "mrvn_FinalizePlugin") == 0)
        return reinterpret_cast<void *>(pluginFinalize);
    return nullptr;
}

int PluginScript::count(const std::string &command) const
{
    int n = 0;
    for (const Call &call : calls)
        n += call.command == command;
    return n;
}

TestPlugin::TestPlugin() : library_(kLibrary, kHandle, testPluginLookup)
{
    // Runs after the library member is constructed and wipes the script, so a test must set its
    // script after creating the TestPlugin.
    g_script = PluginScript{};
}

TestPlugin::~TestPlugin()
{
    // Also drops the during hook, which may refer to locals of the finished test.
    g_script = PluginScript{};
}

PluginScript &TestPlugin::script()
{
    return g_script;
}

} // namespace storetest
