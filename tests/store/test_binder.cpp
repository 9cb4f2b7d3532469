// The binder: the table in the tree, inactive and own-file entries, plugin
// loading, URI lists, per-entry commit, and what plugins are handed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dme/mrvn_log.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_binder.h"
#include "dme/engine/mrvn_dmtree_engine.h"
#include "dme/engine/mrvn_mt_node.h"
#include "dme/engine/mrvn_mt_tree.h"
#include "dme/engine/mrvn_plugin_api.h"
#include "dme/engine/mrvn_treestore.h"
#include "engine/mrvn_engine_context.h"
#include "store_fixture.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace {

using storetest::BinderRow;
using storetest::Context;
using storetest::interior;
using storetest::leaf;
using storetest::Node;
using storetest::TestPlugin;

// Drives the binder, which maps mount URIs to tree files and plugins, through real files in
// temporary directories. A test writes a main tree that holds the binder table, opens a context
// over it, and then acts through the store or calls the binder directly. The helpers look into the
// binder's map, so tests can check the tree, changed flag, store id and plugin of an entry as well
// as the visible values. Changes stay in memory until a sync, and several tests compare memory
// with the file to see what was written. Plugins and injected write faults must be set up before
// the call they influence.
mrvn_BinderEntry *entryOf(mrvn_DMTreeContext *context, const char *key)
{
    // Stays null when the key is unknown, which is how callers see a missing entry. The match is
    // exact, so a URI below a mount finds nothing here.
    void *data = nullptr;
    (void)mrvn_TreeMapExactMatch(context->binder->map, key, &data);
    return static_cast<mrvn_BinderEntry *>(data);
}

int entryCount(mrvn_DMTreeContext *context)
{
    int count = 0;
    // The cursor carries the position between calls and must start at 0. A null return ends the
    // walk.
    int32_t cursor = 0;
    while (mrvn_TreeMapIteration(context->binder->map, &cursor))
        ++count;
    return count;
}

// Asks twice, as the binder expects: first without a buffer to learn the size, then with one of
// that size. The answer is a run of NUL-terminated strings closed by an empty string, and the loop
// stops at that empty string.
std::vector<std::string> uriList(mrvn_DMTreeContext *context, const char *uri)
{
    int32_t size = 0;
    EXPECT_EQ(mrvn_binder_getUriList(context, uri, nullptr, &size), MRVN_OK);
    std::vector<std::string> out;
    // Size 0 means that no entry matched. Without this return the loop below would read from an
    // empty buffer.
    if (size == 0)
        return out;
    std::vector<char> buffer(static_cast<size_t>(size), '\0');
    EXPECT_EQ(mrvn_binder_getUriList(context, uri, buffer.data(), &size), MRVN_OK);
    for (const char *at = buffer.data(); *at; at += std::strlen(at) + 1)
        out.emplace_back(at);
    return out;
}

// Puts the table behind the test's own nodes, keeping the order within both lists, because a
// parent has to come before its children when the tree is built.
std::vector<Node> withTable(std::vector<Node> nodes, const std::vector<BinderRow> &rows)
{
    for (const Node &node : storetest::binderTable(rows))
        nodes.push_back(node);
    return nodes;
}

TEST(Binder, InitNeedsBothFilesAndReleasesWhatItLoaded)
{
    dmetest::TempDir dir;
    // The main tree alone is not enough: init fails for want of the .dfp file and must leave no
    // half-built binder in the context.
    storetest::writeTreeFile(dir.file("mgmtree.tre"), {});
    {
        Context context(dir.path());
        EXPECT_EQ(context.initResult(), MRVN_ERR_NOT_INITIALIZED) << "no .dfp";
        EXPECT_EQ(context.get()->binder, nullptr);
    }
    // The opposite half of the pair under another name, so that the missing .tre gives its own
    // result code.
    storetest::writeTreeFile(dir.file("other.dfp"), {});
    {
        Context context(dir.path(), "other");
        EXPECT_EQ(context.initResult(), MRVN_ERR_NOT_FOUND) << "no .tre";
    }
    // Completes the first pair, so the same directory now opens. The root entry exists although
    // the tree has no binder table.
    storetest::writeTreeFile(dir.file("mgmtree.dfp"), {});
    Context context(dir.path());
    ASSERT_EQ(context.initResult(), MRVN_OK);
    mrvn_BinderEntry *root = entryOf(context.get(), ".");
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->storeId, "mgmtree");
    EXPECT_EQ(root->active, 1);
    EXPECT_NE(root->tree, nullptr);
    EXPECT_NE(root->policyTree, nullptr);
    EXPECT_EQ(mrvn_binder_init(nullptr, dir.path().c_str(), nullptr, nullptr), MRVN_ERR_INVALID_PARAM);
    // A path of this many characters leaves no room for the closing NUL in a buffer of that size,
    // so it has to be refused and not cut short.
    const std::string tooLong(MRVN_BINDER_TEXT_SIZE, 'd');
    mrvn_DMTreeContext fresh{};
    EXPECT_EQ(mrvn_binder_init(&fresh, tooLong.c_str(), nullptr, nullptr), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(fresh.binder, nullptr);
}

TEST(Binder, ReadsTheTableAndUpdatesEntriesInPlace)
{
    dmetest::TempDir dir;
    BinderRow recover = storetest::row("r", "./Recover");
    recover.onRecovery = "true";
    recover.extra = "free text";
    BinderRow inactive = storetest::row("i", "./Off");
    // Empty texts are left out of the table, so this row has no State node at all.
    inactive.state = "";
    BinderRow escape = storetest::row("e", "./Escape");
    escape.treeName = "sub/../../elsewhere";
    // An inactive row for "." would switch off the main tree if it were accepted. The root entry
    // is checked below to be still active.
    BinderRow root = storetest::row("dot", ".");
    root.state = "";
    // Seven rows go in. Those for ./Escape and "." and the one without a URI drop out, which
    // leaves four, and the root's own entry makes five.
    storetest::writeStore(dir, withTable({interior("./Vendor"), interior("./Off")},
                                         {storetest::row("x", "./Vendor/X"), storetest::row("vx", "./VendorX"),
                                          recover, inactive, escape, root, BinderRow{"nouri", "", "", "true", "", "", "", ""}}));
    Context context(dir.path());
    ASSERT_EQ(context.initResult(), MRVN_OK);
    mrvn_DMTreeContext *ctx = context.get();

    // The store id with ".." and the row for "." are refused, the row without URI skipped.
    EXPECT_EQ(entryCount(ctx), 5);
    EXPECT_EQ(entryOf(ctx, "./Escape"), nullptr);
    EXPECT_EQ(entryOf(ctx, ".")->active, 1);

    // ./VendorX begins with the same letters but is no descendant of ./Vendor. The match has to
    // respect whole path segments.
    EXPECT_EQ(uriList(ctx, "./Vendor"), std::vector<std::string>({"./Vendor/X"}));
    EXPECT_EQ(uriList(ctx, "./Vendor/X"), std::vector<std::string>({"./Vendor/X"}));
    EXPECT_EQ(uriList(ctx, "./Nothing"), std::vector<std::string>());
    // The root covers all five entries, the inactive ./Off included.
    EXPECT_EQ(uriList(ctx, ".").size(), 5u);
    int32_t size = 0;
    EXPECT_EQ(mrvn_binder_getUriList(ctx, "./Vendor", nullptr, &size), MRVN_OK);
    // "./Vendor/X" has 10 characters. Its own NUL and the one that closes the list make the size
    // 12, so the buffer of 11 below must fail.
    EXPECT_EQ(size, static_cast<int32_t>(std::strlen("./Vendor/X") + 2));
    int32_t smallSize = size - 1;  // no room for the final NUL
    std::vector<char> small(static_cast<size_t>(smallSize), '\0');
    EXPECT_EQ(mrvn_binder_getUriList(ctx, "./Vendor", small.data(), &smallSize), MRVN_ERR_FAILED);

    size = 0;
    // Follows the same two-step size protocol as the URI list.
    ASSERT_EQ(mrvn_binder_getRecoverApps(ctx, nullptr, &size), MRVN_OK);
    std::vector<char> apps(static_cast<size_t>(size), '\0');
    ASSERT_EQ(mrvn_binder_getRecoverApps(ctx, apps.data(), &size), MRVN_OK);
    EXPECT_STREQ(apps.data(), "./Recover");
    EXPECT_STREQ(entryOf(ctx, "./Recover")->extra, "free text");

    // An entry without "State" is inactive: no tree, and the store answers 7.
    dt_MT_TREE *tree = nullptr;
    EXPECT_EQ(mrvn_binder_uriGetRTTreeHdl(ctx, "./Off/Leaf", &tree), MRVN_ERR_FAILED);
    EXPECT_EQ(storetest::valueAt(ctx, "./Off"), "<rc 7>");
    EXPECT_EQ(storetest::addLeaf(ctx, "./Off/Leaf", "v"), MRVN_ERR_NOT_INITIALIZED);

    // Reading the table again updates the entries in place.
    mrvn_BinderEntry *before = entryOf(ctx, "./Off");
    // The table is ordinary data in the main tree, so this write alone does not alter the entry.
    // It takes effect when the table is read again.
    ASSERT_EQ(storetest::addLeaf(ctx, std::string(MRVN_BINDER_TABLE_URI) + "/i/State", "true"), MRVN_OK);
    ASSERT_EQ(mrvn_binderTbl_update(ctx), MRVN_OK);
    EXPECT_EQ(entryCount(ctx), 5);
    // The same address must survive an update, since pointers to entries may be held across it.
    EXPECT_EQ(entryOf(ctx, "./Off"), before);
    EXPECT_EQ(before->active, 1);
    // The row names no tree of its own, so once active the mount is served from the main tree,
    // where ./Off already exists.
    EXPECT_EQ(storetest::addLeaf(ctx, "./Off/Leaf", "v"), MRVN_OK);
    EXPECT_EQ(mrvn_binderTbl_update(nullptr), MRVN_ERR_INVALID_PARAM);

    // A second init keeps the loaded trees and the callbacks plugins hold.
    mrvn_PluginExtCallbacks *callbacks = ctx->binder->callbacks;
    dt_MT_TREE *mainTree = context.mainTree();
    ASSERT_EQ(mrvn_binder_init(ctx, dir.path().c_str(), nullptr, nullptr), MRVN_OK);
    EXPECT_EQ(ctx->binder->callbacks, callbacks);
    EXPECT_EQ(context.mainTree(), mainTree);
    EXPECT_EQ(entryCount(ctx), 5);
    // This leaf was never synced to the file. Reading it after the second init shows that the tree
    // in memory was kept and not loaded again.
    EXPECT_EQ(storetest::valueAt(ctx, "./Off/Leaf"), "v");
}

TEST(Binder, AnEntryWithItsOwnTreeNameKeepsItsNodesInItsOwnFile)
{
    dmetest::TempDir dir;
    BinderRow own = storetest::row("own", "./Vendor/Own");
    own.treeName = "owntree";
    storetest::writeStore(dir, withTable({interior("./Vendor")}, {own}));
    // The entry's tree file holds its mount node under the mount path.
    Node mount = interior("./Vendor/Own");
    // In its own file the node hangs directly under the root. The mount path records where it
    // belongs in the full tree, so ./Vendor itself need not be stored there.
    mount.mountPath = "./Vendor";
    storetest::writeTreeFile(dir.file("owntree.tre"), {mount, leaf("./Vendor/Own/Old", "old")});
    storetest::writeTreeFile(dir.file("owntree.dfp"), {});
    Context context(dir.path());
    ASSERT_EQ(context.initResult(), MRVN_OK);
    mrvn_DMTreeContext *ctx = context.get();
    mrvn_BinderEntry *entry = entryOf(ctx, "./Vendor/Own");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->tree, nullptr) << "loaded on first use only";

    // This first access below the mount loads the file, so the tree pointer is set from here on.
    EXPECT_EQ(storetest::valueAt(ctx, "./Vendor/Own/Old"), "old");
    ASSERT_NE(entry->tree, nullptr);
    dt_MT_TREE *policy = nullptr;
    // The policy tree follows the mount as well: a URI below it gets the tree from owntree.dfp and
    // not the one of the main store.
    ASSERT_EQ(mrvn_binder_uriGetDFTreeHdl(ctx, "./Vendor/Own/Old", &policy), MRVN_OK);
    EXPECT_EQ(policy, entry->policyTree);
    EXPECT_NE(policy, entryOf(ctx, ".")->policyTree);

    // New nodes go to the own tree; missing ancestors keep the mount path.
    ASSERT_EQ(storetest::addLeaf(ctx, "./Vendor/Own/Sub/New", "n"), MRVN_OK);
    // The changed flag belongs to the entry whose tree was touched. It decides what a sync writes,
    // so the root's flag has to stay 0.
    EXPECT_EQ(entry->treeChanged, 1);
    EXPECT_EQ(entryOf(ctx, ".")->treeChanged, 0);
    const std::string mainBefore = storetest::fileBytes(dir.file("mgmtree.tre"));
    ASSERT_EQ(mrvn_TreeStoreSync(ctx), MRVN_OK);
    EXPECT_EQ(storetest::fileBytes(dir.file("mgmtree.tre")), mainBefore);
    // Loads a second, independent copy from disk, which proves that the node reached the file and
    // not just memory. The caller has to destroy this copy.
    dt_MT_TREE *saved = mrvn_TreeStoreWbxmlFile2WbxmlTree(dir.file("owntree.tre").c_str());
    ASSERT_NE(saved, nullptr);
    dt_NODE *found = nullptr;
    EXPECT_EQ(dt_MT_TREE_FindNode(saved, "./Vendor/Own/Sub/New", &found), 0);
    dt_MT_TREE_Destroy(saved);

    // An own tree written from scratch: the first level gets the mount path.
    dmetest::TempDir dir2;
    storetest::writeStore(dir2, withTable({}, {own}));
    storetest::writeTreeFile(dir2.file("owntree.tre"), {});
    storetest::writeTreeFile(dir2.file("owntree.dfp"), {});
    Context context2(dir2.path());
    ASSERT_EQ(context2.initResult(), MRVN_OK);
    // The own tree holds only a root here, so the add has to create the mount node first.
    // ./Vendor/Own is split into the name "Own" and the path "./Vendor".
    ASSERT_EQ(storetest::addLeaf(context2.get(), "./Vendor/Own/Leaf", "l"), MRVN_OK);
    dt_MT_TREE *ownTree = entryOf(context2.get(), "./Vendor/Own")->tree;
    ASSERT_NE(ownTree, nullptr);
    dt_NODE *first = ownTree->root->firstChild;
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->name, "Own");
    EXPECT_STREQ(first->path, "./Vendor");
    EXPECT_EQ(storetest::valueAt(context2.get(), "./Vendor/Own/Leaf"), "l");
}

TEST(Binder, AFailedWriteKeepsItsFlagAndTheOtherTreesAreStillWritten)
{
    dmetest::TempDir dir;
    BinderRow own = storetest::row("own", "./Own");
    own.treeName = "owntree";
    storetest::writeStore(dir, withTable({}, {own}));
    storetest::writeTreeFile(dir.file("owntree.tre"), {});
    storetest::writeTreeFile(dir.file("owntree.dfp"), {});
    Context context(dir.path());
    ASSERT_EQ(context.initResult(), MRVN_OK);
    mrvn_DMTreeContext *ctx = context.get();
    // One change per tree gives both entries a set flag and something to write.
    ASSERT_EQ(storetest::addLeaf(ctx, "./Main", "m"), MRVN_OK);
    ASSERT_EQ(storetest::addLeaf(ctx, "./Own/Leaf", "o"), MRVN_OK);
    mrvn_BinderEntry *root = entryOf(ctx, ".");
    mrvn_BinderEntry *entry = entryOf(ctx, "./Own");

    {
        // The inner scope limits the fault to this one sync. The plain sync further down has to
        // succeed.
        dmetest::FaultInjector faults;
        faults.failAt(MRVN_FAULT_FILE_WRITE, 1);  // the first tree in map order: "."
        // The error is reported although the second tree was written, so a caller learns that
        // something is still unsaved.
        EXPECT_EQ(mrvn_TreeStoreSync(ctx), MRVN_ERR_FILE_WRITE);
    }
    // The flag that stayed set makes the next sync try this tree again. Clearing it after a failed
    // write would lose ./Main silently.
    EXPECT_EQ(root->treeChanged, 1);
    EXPECT_EQ(entry->treeChanged, 0);
    EXPECT_EQ(storetest::fileBytes(dir.file("owntree.tre")), storetest::treeBytes(entry->tree));
    // The file still lacks ./Main, which exists only in memory at this point.
    EXPECT_NE(storetest::fileBytes(dir.file("mgmtree.tre")), storetest::treeBytes(root->tree));
    ASSERT_EQ(mrvn_TreeStoreSync(ctx), MRVN_OK);
    EXPECT_EQ(storetest::fileBytes(dir.file("mgmtree.tre")), storetest::treeBytes(root->tree));

    // With a stop key the walk ends after that entry.
    ASSERT_EQ(storetest::addLeaf(ctx, "./Main2", "m"), MRVN_OK);
    ASSERT_EQ(storetest::addLeaf(ctx, "./Own/Leaf2", "o"), MRVN_OK);
    // "." comes first in map order, so the walk stops before it reaches ./Own, whose change stays
    // pending.
    ASSERT_EQ(mrvn_binder_treeSerialize(ctx, "."), MRVN_OK);
    EXPECT_EQ(root->treeChanged, 0);
    EXPECT_EQ(entry->treeChanged, 1);
}

// Two mounts whose store ids name one tree file.
struct SharedStore {
    // Also becomes the suffix of the test name, where GoogleTest accepts only letters, digits and
    // underscores.
    const char *name;
    std::string idA, idB;  // "<dir>/" stands for the tree directory
    std::string file;      // the file both name, without ".tre"
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failure would print the raw bytes of the parameter.
void PrintTo(const SharedStore &c, std::ostream *os)
{
    *os << c.name;
}

class BinderSharedStore : public ::testing::TestWithParam<SharedStore> {};

TEST_P(BinderSharedStore, EntriesNamingOneFileShareOneTreeAndItsChangedFlag)
{
    const SharedStore &c = GetParam();
    dmetest::TempDir dir;
    // The directory is known only at run time, while the parameters are fixed before. Five
    // characters are dropped, so "<dir>/shared" keeps its slash and becomes the directory followed
    // by "/shared".
    auto resolve = [&](std::string id) {
        if (id.rfind("<dir>/", 0) == 0)
            id = dir.path() + id.substr(5);
        return id;
    };
    BinderRow a = storetest::row("a", "./Vendor/A");
    a.treeName = resolve(c.idA);
    BinderRow b = storetest::row("b", "./Vendor/B");
    b.treeName = resolve(c.idB);
    // Contents of a separate shared file: both mount nodes sit under the root with the mount path
    // ./Vendor, each with one old leaf.
    std::vector<Node> mounted;
    for (const char *name : {"A", "B"}) {
        Node mount = interior(std::string("./Vendor/") + name);
        mount.mountPath = "./Vendor";
        mounted.push_back(mount);
        mounted.push_back(leaf(std::string("./Vendor/") + name + "/Old", name));
    }
    const bool main = c.file == "mgmtree";
    std::vector<Node> mainNodes = {interior("./Vendor")};
    // When the shared file is the main tree itself, the same nodes are stored as normal
    // descendants of ./Vendor. No extra files are written, as writeStore creates mgmtree.tre and
    // mgmtree.dfp anyway.
    if (main) {
        mainNodes = {interior("./Vendor"), interior("./Vendor/A"), leaf("./Vendor/A/Old", "A"),
                     interior("./Vendor/B"), leaf("./Vendor/B/Old", "B")};
    } else {
        storetest::writeTreeFile(dir.file(c.file + ".tre"), mounted);
        storetest::writeTreeFile(dir.file(c.file + ".dfp"), {});
    }
    storetest::writeStore(dir, withTable(mainNodes, {a, b}));
    Context context(dir.path());
    ASSERT_EQ(context.initResult(), MRVN_OK);
    mrvn_DMTreeContext *ctx = context.get();

    // One change goes in through each mount. With two loaded copies of the file, whichever was
    // written last would wipe out the other's change.
    ASSERT_EQ(storetest::addLeaf(ctx, "./Vendor/A/New", "from A"), MRVN_OK);
    ASSERT_EQ(storetest::addLeaf(ctx, "./Vendor/B/New", "from B"), MRVN_OK);
    dt_MT_TREE *treeA = nullptr;
    dt_MT_TREE *treeB = nullptr;
    ASSERT_EQ(mrvn_binder_uriGetRTTreeHdl(ctx, "./Vendor/A/New", &treeA), MRVN_OK);
    ASSERT_EQ(mrvn_binder_uriGetRTTreeHdl(ctx, "./Vendor/B/New", &treeB), MRVN_OK);
    EXPECT_EQ(treeA, treeB) << "one loaded copy of the file";
    if (main) {
        // An entry that names the main file must use the tree already loaded for ".", not a second
        // copy of it.
        EXPECT_EQ(treeA, context.mainTree());
    }
    dt_MT_TREE *policyA = nullptr;
    dt_MT_TREE *policyB = nullptr;
    ASSERT_EQ(mrvn_binder_uriGetDFTreeHdl(ctx, "./Vendor/A", &policyA), MRVN_OK);
    ASSERT_EQ(mrvn_binder_uriGetDFTreeHdl(ctx, "./Vendor/B", &policyB), MRVN_OK);
    EXPECT_EQ(policyA, policyB);

    ASSERT_EQ(mrvn_TreeStoreSync(ctx), MRVN_OK);
    dt_MT_TREE *saved = mrvn_TreeStoreWbxmlFile2WbxmlTree(dir.file(c.file + ".tre").c_str());
    ASSERT_NE(saved, nullptr);
    dt_NODE *found = nullptr;
    EXPECT_EQ(dt_MT_TREE_FindNode(saved, "./Vendor/A/New", &found), 0) << "B's write kept A's change";
    EXPECT_EQ(dt_MT_TREE_FindNode(saved, "./Vendor/B/New", &found), 0);
    dt_MT_TREE_Destroy(saved);

    // Rolling back through one mount rolls back the other's change too, and
    // both still see the same tree.
    ASSERT_EQ(storetest::replaceLeaf(ctx, "./Vendor/A/New", "A again"), MRVN_OK);
    ASSERT_EQ(storetest::replaceLeaf(ctx, "./Vendor/B/New", "B again"), MRVN_OK);
    ASSERT_EQ(mrvn_TreeStoreReverseSync(ctx), MRVN_OK);
    EXPECT_EQ(storetest::valueAt(ctx, "./Vendor/A/New"), "from A");
    EXPECT_EQ(storetest::valueAt(ctx, "./Vendor/B/New"), "from B");
    // The handles are fetched anew because those from before the rollback may be stale. Only their
    // equality is checked, not that the address stayed the same.
    ASSERT_EQ(mrvn_binder_uriGetRTTreeHdl(ctx, "./Vendor/A", &treeA), MRVN_OK);
    ASSERT_EQ(mrvn_binder_uriGetRTTreeHdl(ctx, "./Vendor/B", &treeB), MRVN_OK);
    EXPECT_EQ(treeA, treeB);
}

// The full path and the name with another extension must both end at the same file: "mgmtree.db"
// leads to mgmtree.tre, just as "<dir>/mgmtree" does. The last argument names each case after its
// parameter.
INSTANTIATE_TEST_SUITE_P(
    Binder, BinderSharedStore,
    ::testing::Values(SharedStore{"SameStoreId", "shared", "shared", "shared"},
                      // Another extension is replaced by ".tre".
                      SharedStore{"OneWithAnotherExtension", "shared", "shared.old", "shared"},
                      SharedStore{"OneAsAFullPath", "<dir>/shared", "shared", "shared"},
                      SharedStore{"TheMainTreeByOtherNames", "<dir>/mgmtree", "mgmtree.db", "mgmtree"}),
    [](const ::testing::TestParamInfo<SharedStore> &info) { return std::string(info.param.name); });

TEST(Binder, AStoreIdChangeThatCannotWriteTheOldTreeKeepsTheEntryAsItWas)
{
    dmetest::TempDir dir;
    BinderRow own = storetest::row("own", "./Own");
    own.treeName = "owntree";
    storetest::writeStore(dir, withTable({}, {own}));
    // Both possible targets exist from the start, so the only thing that can go wrong in the
    // update is the injected write fault.
    for (const char *name : {"owntree", "othertree"}) {
        storetest::writeTreeFile(dir.file(std::string(name) + ".tre"), {});
        storetest::writeTreeFile(dir.file(std::string(name) + ".dfp"), {});
    }
    Context context(dir.path());
    ASSERT_EQ(context.initResult(), MRVN_OK);
    mrvn_DMTreeContext *ctx = context.get();
    // Loads the own tree and leaves a change that exists only in memory. The update must not drop
    // it when the entry switches files.
    ASSERT_EQ(storetest::addLeaf(ctx, "./Own/Leaf", "unsaved"), MRVN_OK);
    mrvn_BinderEntry *entry = entryOf(ctx, "./Own");
    dt_MT_TREE *tree = entry->tree;
    ASSERT_NE(tree, nullptr);
    ASSERT_EQ(entry->treeChanged, 1);
    const std::string before = storetest::fileBytes(dir.file("owntree.tre"));
    // Edits the row only. The entry keeps its old store id until the table is read again.
    ASSERT_EQ(storetest::replaceLeaf(ctx, std::string(MRVN_BINDER_TABLE_URI) + "/own/TreeName", "othertree"),
              MRVN_OK);

    {
        dmetest::FaultInjector faults;
        // The first write in the update is the one that saves the old tree, so the fault strikes
        // before the entry has changed.
        faults.failAt(MRVN_FAULT_FILE_WRITE, 1);
        EXPECT_EQ(mrvn_binderTbl_update(ctx), MRVN_ERR_FILE_WRITE);
    }
    // After the failure the old id, the same tree, its flag and the unsaved value all have to be
    // in place together. A new id combined with the old tree would send the data to the wrong
    // file.
    EXPECT_STREQ(entry->storeId, "owntree");
    EXPECT_EQ(entry->tree, tree);
    EXPECT_EQ(entry->treeChanged, 1);
    EXPECT_EQ(storetest::fileBytes(dir.file("owntree.tre")), before);
    EXPECT_EQ(storetest::valueAt(ctx, "./Own/Leaf"), "unsaved");

    // The row still says othertree, so repeating the update is enough to finish the switch.
    ASSERT_EQ(mrvn_binderTbl_update(ctx), MRVN_OK);
    EXPECT_STREQ(entry->storeId, "othertree");
    EXPECT_EQ(entry->treeChanged, 0);
    dt_MT_TREE *saved = mrvn_TreeStoreWbxmlFile2WbxmlTree(dir.file("owntree.tre").c_str());
    ASSERT_NE(saved, nullptr);
    dt_NODE *found = nullptr;
    EXPECT_EQ(dt_MT_TREE_FindNode(saved, "./Own/Leaf", &found), 0) << "written before the entry moved on";
    dt_MT_TREE_Destroy(saved);
    // othertree.tre holds only a root, so the leaf that was saved to owntree.tre is not found
    // here.
    EXPECT_EQ(storetest::valueAt(ctx, "./Own/Leaf"), "<rc 1000>") << "the entry now serves othertree";
}

TEST(Binder, LoadsPluginsThroughTheLibraryTable)
{
    // Declared before the context so that it is destroyed after it. Closing the context still
    // calls into loaded plugins.
    TestPlugin plugin;
    dmetest::TempDir dir;
    dmetest::TempDir resources;
    const std::string joined = resources.path() + "/Dyn.lib";
    // Registered under the joined path, since that is the name the binder asks for when a library
    // is dynamic. It uses the same lookup as the test plugin, so both report to one script, and
    // only the handles 901 and 902 tell them apart.
    dmetest::TestLibrary dynamic(joined, 902, storetest::testPluginLookup);
    BinderRow dyn = storetest::row("dyn", "./Dyn");
    dyn.libName = "Dyn.lib";  // dynamic: joined to the plugin library directory
    BinderRow wrongDir = storetest::row("w", "./Wrong");
    wrongDir.libName = TestPlugin::kLibrary;  // dynamic, so looked for as <dir>/TestPlugin.lib
    storetest::writeStore(dir, withTable({}, {storetest::row("p", "./Plug", TestPlugin::kLibrary), dyn, wrongDir}));
    Context context(dir.path(), "mgmtree", resources.path());
    ASSERT_EQ(context.initResult(), MRVN_OK);
    mrvn_DMTreeContext *ctx = context.get();
    EXPECT_EQ(ctx->binder->callbacks->report, nullptr) << "set once a plugin is loaded";

    mrvn_PluginApi *api = nullptr;
    int32_t library = -1;
    // Any URI below the mount selects the entry. This first request loads the library and runs its
    // init, which is given the mount URI and not the requested one.
    ASSERT_EQ(mrvn_binder_getPlugInApi(ctx, "./Plug/A", &api, 0, &library), MRVN_OK);
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(library, TestPlugin::kHandle);
    EXPECT_EQ(plugin.script().inits, 1);
    EXPECT_EQ(plugin.script().initMountUri, "./Plug");
    EXPECT_EQ(plugin.script().callbacks, ctx->binder->callbacks);
    EXPECT_EQ(ctx->binder->callbacks->report, mrvn_binder_cbReport);
    EXPECT_EQ(plugin.script().handle->library, TestPlugin::kHandle);
    EXPECT_EQ(plugin.script().handle->tree, ctx);

    // Cached on later calls; the plugin itself as requester gets 3.
    ASSERT_EQ(mrvn_binder_getPlugInApi(ctx, "./Plug", &api, 0, &library), MRVN_OK);
    EXPECT_EQ(plugin.script().inits, 1);
    // The requester's handle is compared with that of the serving library. 901 asking about its
    // own mount is refused and the output pointer is cleared, while 902 is a different plugin and
    // gets the API.
    EXPECT_EQ(mrvn_binder_getPlugInApi(ctx, "./Plug/A", &api, TestPlugin::kHandle, &library),
              MRVN_ERR_WRONG_STATE);
    EXPECT_EQ(api, nullptr);
    EXPECT_EQ(mrvn_binder_getPlugInApi(ctx, "./Plug/A", &api, 902, &library), MRVN_OK);

    // No library: no API, and no error.
    EXPECT_EQ(mrvn_binder_getPlugInApi(ctx, "./Other", &api, 0, &library), MRVN_OK);
    EXPECT_EQ(api, nullptr);

    EXPECT_EQ(mrvn_binder_getPlugInApi(ctx, "./Dyn/x", &api, 0, &library), MRVN_OK);
    EXPECT_EQ(library, 902);
    // The joined name under the resource directory was never registered, so loading fails. This is
    // an error, unlike an entry without a library.
    EXPECT_EQ(mrvn_binder_getPlugInApi(ctx, "./Wrong/x", &api, 0, &library), MRVN_ERR_FAILED);

    EXPECT_EQ(mrvn_binder_getPlugInApi(nullptr, "./Plug", &api, 0, &library), MRVN_ERR_INVALID_PARAM);
}

TEST(Binder, AFailedInitLeavesThePluginUnloadedAndIsTriedAgain)
{
    TestPlugin plugin;
    // Set before the first access, because that is when the plugin is loaded.
    plugin.script().initFails = true;
    dmetest::TempDir dir;
    storetest::writeStore(dir, withTable({interior("./Plug"), leaf("./Plug/L", "stored")},
                                         {storetest::row("p", "./Plug", TestPlugin::kLibrary)}));
    Context context(dir.path());
    ASSERT_EQ(context.initResult(), MRVN_OK);
    // The tree does hold "stored" for this leaf, but a mount with a plugin must not fall back to
    // it when the plugin cannot be loaded.
    EXPECT_EQ(storetest::valueAt(context.get(), "./Plug/L"), "<rc 7>");
    EXPECT_EQ(storetest::replaceLeaf(context.get(), "./Plug/L", "x"), MRVN_ERR_FAILED);
    // The read and the write each tried to start the plugin. A failed init is not remembered, so
    // the next access makes a third try and succeeds.
    EXPECT_EQ(plugin.script().inits, 2);
    EXPECT_EQ(entryOf(context.get(), "./Plug")->plugin, nullptr);
    plugin.script().initFails = false;
    EXPECT_EQ(storetest::valueAt(context.get(), "./Plug/L"), "plugin-value");
    EXPECT_EQ(plugin.script().inits, 3);
}

// The alert callback is a plain function pointer and cannot capture state, so what it saw is kept
// in these globals.
int32_t g_alertCalls = 0;
const char *g_alertServer = nullptr;
int32_t g_alertFinal = -1;
mrvn_EngineContext *g_alertEngine = nullptr;

int32_t recordAlert(const char *server, struct mrvn_GenericAlert *, int32_t final, mrvn_EngineContext *engine)
{
    ++g_alertCalls;
    // Keeps the pointer without copying the text. This holds because the test passes a string
    // literal.
    g_alertServer = server;
    g_alertFinal = final;
    g_alertEngine = engine;
    // An unusual value, so the test can tell that the callback's own answer is handed back through
    // report.
    return 42;
}

TEST(Binder, ExtendedInterfaceAndReport)
{
    TestPlugin plugin;
    dmetest::TempDir dir;
    BinderRow row = storetest::row("p", "./Plug", TestPlugin::kLibrary);
    row.extra = "extra text";
    storetest::writeStore(dir, withTable({}, {row}));
    Context context(dir.path());
    ASSERT_EQ(context.initResult(), MRVN_OK);
    mrvn_DMTreeContext *ctx = context.get();
    mrvn_PluginApi *api = nullptr;
    int32_t library = 0;
    // Loads the plugin, which fills the handle and the callbacks in the script. Both are null
    // before this.
    ASSERT_EQ(mrvn_binder_getPlugInApi(ctx, "./Plug", &api, 0, &library), MRVN_OK);
    mrvn_PluginHandle *handle = plugin.script().handle;
    mrvn_PluginExtCallbacks *ext = plugin.script().callbacks;

    EXPECT_EQ(ext->extendedInterface(handle, MRVN_PLG_EXT_LOG), reinterpret_cast<void *>(mrvn_LogH));
    EXPECT_EQ(ext->extendedInterface(handle, MRVN_PLG_EXT_BLOCK), ctx->binder->pluginBlock);
    EXPECT_NE(ctx->binder->pluginBlock, nullptr);
    EXPECT_EQ(ext->extendedInterface(handle, MRVN_PLG_EXT_DEV_SUPPORT), nullptr);
    EXPECT_EQ(ext->extendedInterface(handle, MRVN_PLG_EXT_OEM), nullptr);
    EXPECT_EQ(ext->extendedInterface(handle, MRVN_PLG_EXT_WFC), &ctx->binder->wfc);
    EXPECT_STREQ(static_cast<char *>(ext->extendedInterface(handle, MRVN_PLG_EXT_EXTRA)), "extra text");
    EXPECT_EQ(ext->extendedInterface(handle, 9), nullptr);
    // Without a handle there is no context to work from, so even the log selector gives null.
    EXPECT_EQ(ext->extendedInterface(nullptr, MRVN_PLG_EXT_LOG), nullptr);
    EXPECT_EQ(ext->extendedInterface(handle, MRVN_PLG_EXT_LOG_UPLOAD), nullptr) << "no engine yet";
    mrvn_EngineContext engine{};
    // The log upload selector looks at the engine at the time of the call, so attaching one later
    // is enough for the same handle.
    ctx->engine = &engine;
    EXPECT_EQ(ext->extendedInterface(handle, MRVN_PLG_EXT_LOG_UPLOAD), &engine.logUpload);
    // The engine is a local declared after the context and dies before it, so the pointer must be
    // cleared before the context closes.
    ctx->engine = nullptr;

    // Function selectors come back as untyped pointers and must be cast to exactly the type that
    // belongs to the selector before the call.
    auto getResLoc = reinterpret_cast<mrvn_PlgBinderGetResLocFn>(ext->extendedInterface(handle, MRVN_PLG_EXT_RES_LOC));
    // The callback receives no length, so the caller has to provide a buffer of the binder's full
    // text size.
    char location[MRVN_BINDER_TEXT_SIZE] = {};
    ASSERT_EQ(getResLoc(handle, location), MRVN_OK);
    EXPECT_EQ(std::string(location), dir.path());

    // Selector 3 makes a mount added by the plugin known.
    auto update = reinterpret_cast<mrvn_PlgBinderTblUpdateFn>(ext->extendedInterface(handle, MRVN_PLG_EXT_TABLE_UPDATE));
    const std::string child = std::string(MRVN_BINDER_TABLE_URI) + "/late";
    // Adding a value below the new row also creates the missing row node. URI and State are both
    // needed for an active entry.
    ASSERT_EQ(storetest::addLeaf(ctx, child + "/URI", "./Late"), MRVN_OK);
    ASSERT_EQ(storetest::addLeaf(ctx, child + "/State", "true"), MRVN_OK);
    ASSERT_EQ(update(handle), MRVN_OK);
    EXPECT_NE(entryOf(ctx, "./Late"), nullptr);

    // Report goes to the registered alert callback with its argument.
    EXPECT_EQ(ext->report(handle, "srv", nullptr, 1), MRVN_OK) << "nothing registered";
    mrvn_WfcCallbacks callbacks{};
    callbacks.alert = recordAlert;
    callbacks.argument = &engine;
    // Registering replaces the silent default: the same report call now returns 42 from the
    // callback instead of MRVN_OK.
    ASSERT_EQ(mrvn_binder_regWFCCb(ctx, &callbacks), MRVN_OK);
    EXPECT_EQ(ext->report(handle, "srv", nullptr, 1), 42);
    EXPECT_EQ(g_alertCalls, 1);
    EXPECT_STREQ(g_alertServer, "srv");
    EXPECT_EQ(g_alertFinal, 1);
    EXPECT_EQ(g_alertEngine, &engine);
    EXPECT_EQ(mrvn_binder_cbReport(nullptr, "srv", nullptr, 0), MRVN_ERR_INVALID_PARAM);
    // A zeroed handle has no tree and so nobody to report to, which counts as success. Only a null
    // handle is a parameter error.
    mrvn_PluginHandle orphan{};
    EXPECT_EQ(mrvn_binder_cbReport(&orphan, "srv", nullptr, 0), MRVN_OK);
}

TEST(Binder, CloseFinalisesEveryLoadedPlugin)
{
    TestPlugin plugin;
    dmetest::TempDir dir;
    storetest::writeStore(dir, withTable({}, {storetest::row("p", "./Plug", TestPlugin::kLibrary)}));
    {
        Context context(dir.path());
        ASSERT_EQ(context.initResult(), MRVN_OK);
        // Plugins are loaded on first use, so without this read there would be nothing to
        // finalise. The value comes from the plugin, as the tree has no such node.
        EXPECT_EQ(storetest::valueAt(context.get(), "./Plug/X"), "plugin-value");
        EXPECT_EQ(plugin.script().finalizes, 0);
    }
    // The inner scope has ended and closed the context. The script can still be read because the
    // plugin object lives in the outer scope.
    EXPECT_EQ(plugin.script().finalizes, 1);
}

} // namespace
