// The tree store on the main tree: node properties and child lists, adding
// with ancestors, commit and rollback, and the atomic file replacement.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "dme/mrvn_nodeinfo.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_binder.h"
#include "dme/engine/mrvn_dmtree_engine.h"
#include "dme/engine/mrvn_mt_node.h"
#include "dme/engine/mrvn_mt_tree.h"
#include "dme/engine/mrvn_treestore.h"
#include "store_fixture.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace {

using storetest::BinderRow;
using storetest::Context;
using storetest::interior;
using storetest::leaf;
using storetest::Read;

// Fetches the binder entry mounted at "." by exact key. The pointer is borrowed from the map, so
// callers only read fields such as treeChanged through it and must not free it.
mrvn_BinderEntry *rootEntry(mrvn_DMTreeContext *context)
{
    // Starts as null because the return code below is dropped: a lookup without a hit has to come
    // back as null, not as a stray pointer.
    void *data = nullptr;
    (void)mrvn_TreeMapExactMatch(context->binder->map, ".", &data);
    return static_cast<mrvn_BinderEntry *>(data);
}

// Reads only the Format property. A failed read comes back as 1000 plus the result code, so it
// does not pass for a format and the code shows up in the gtest message.
uint32_t formatAt(mrvn_DMTreeContext *context, const std::string &uri)
{
    Read read;
    storetest::readNode(context, uri, MRVN_NODE_FORMAT, &read);
    return read.rc == MRVN_OK ? read.info.format : 1000 + static_cast<uint32_t>(read.rc);
}

// Runs the store on files in a temporary directory of its own. Each test has to call open() before
// ctx(), since the context does not exist until then.
class TreeStore : public ::testing::Test {
protected:
    // Must stay void, because ASSERT_EQ returns without a value. A failed assertion here leaves
    // open() only, not the test that called it.
    void open(const std::vector<storetest::Node> &nodes)
    {
        // The files have to be in place before the context is built on the same directory.
        storetest::writeStore(dir, nodes);
        context.reset(new Context(dir.path()));
        ASSERT_EQ(context->initResult(), MRVN_OK);
    }
    mrvn_DMTreeContext *ctx() const { return context->get(); }
    std::string treeFile() const { return dir.file("mgmtree.tre"); }

    // Declared before the context on purpose of lifetime: members are destroyed in reverse order,
    // so the context is gone before its directory is.
    dmetest::TempDir dir;
    std::unique_ptr<Context> context;
};

TEST_F(TreeStore, AddCreatesMissingAncestorsAsInteriorNodes)
{
    open({});
    // The baseline for the check at the end: the flag is 0 after opening, so the later 1 comes
    // from the Add.
    EXPECT_EQ(rootEntry(ctx())->treeChanged, 0);
    // Neither ./A nor ./A/B exists yet. Both must come out as interior nodes, and only the last
    // segment, C, takes the leaf's format and value.
    ASSERT_EQ(storetest::addLeaf(ctx(), "./A/B/C", "v"), MRVN_OK);
    EXPECT_EQ(formatAt(ctx(), "./A"), MRVN_FORMAT_NODE);
    EXPECT_EQ(formatAt(ctx(), "./A/B"), MRVN_FORMAT_NODE);
    EXPECT_EQ(formatAt(ctx(), "./A/B/C"), MRVN_FORMAT_CHR);
    EXPECT_EQ(storetest::valueAt(ctx(), "./A/B/C"), "v");
    EXPECT_EQ(rootEntry(ctx())->treeChanged, 1);

    // A created ancestor carries its name as the Name property.
    Read read;
    storetest::readNode(ctx(), "./A/B", MRVN_NODE_NAME, &read);
    ASSERT_EQ(read.rc, MRVN_OK);
    EXPECT_STREQ(read.info.name, "B");
}

// Contrasts two routes to the same node: calling the store's add function directly merges, while
// the Add command refuses.
TEST_F(TreeStore, ReAddingMergesInTheStoreButIsRefusedAsACommand)
{
    open({leaf("./L", "old", "Get=*")});
    dt_MT_TREE *tree = context->mainTree();

    // The store merges: the value is replaced, the ACL stays.
    mrvn_NodeInfo info{};
    // The mask says which fields count. ACL is not in it, so the stored "Get=*" has to survive the
    // merge.
    info.mask = MRVN_NODE_VALUE | MRVN_NODE_SIZE;
    info.value = reinterpret_cast<uint8_t *>(const_cast<char *>("new"));
    // The size counts the bytes of the value without the closing NUL.
    info.size = 3;
    EXPECT_EQ(mrvn_TreeStoreAddDMNode(ctx(), tree, "./L", &info), MRVN_OK);
    EXPECT_EQ(storetest::valueAt(ctx(), "./L"), "new");
    Read acl;
    storetest::readNode(ctx(), "./L", MRVN_NODE_ACL, &acl);
    EXPECT_STREQ(acl.info.acl, "Get=*");

    // The Add command without a plugin refuses an existing node.
    EXPECT_EQ(storetest::addLeaf(ctx(), "./L", "other"), MRVN_ERR_STORE_NODE_EXISTS);
    // The refused Add must not have touched the value left by the merge.
    EXPECT_EQ(storetest::valueAt(ctx(), "./L"), "new");

    // The store names nodes itself.
    mrvn_NodeInfo named{};
    named.mask = MRVN_NODE_NAME;
    named.name = const_cast<char *>("X");
    EXPECT_EQ(mrvn_TreeStoreAddDMNode(ctx(), tree, "./N", &named), MRVN_ERR_INVALID_PARAM);
    // This info was accepted for ./L above, so the trailing slash alone accounts for the refusal;
    // in the next call it is the null tree.
    EXPECT_EQ(mrvn_TreeStoreAddDMNode(ctx(), tree, "./bad/", &info), MRVN_ERR_STORE_INVALID_URI);
    EXPECT_EQ(mrvn_TreeStoreAddDMNode(ctx(), nullptr, "./N", &info), MRVN_ERR_STORE_NO_TREE);
}

TEST_F(TreeStore, NodesTheLoaderWouldRefuseAreNotAdded)
{
    open({});
    // One character above the limit; the last check of this test uses exactly the limit and must
    // succeed, so the bound is inclusive.
    const std::string longName(MRVN_TREE_MAX_NAME_LEN + 1, 'n');
    EXPECT_EQ(storetest::addLeaf(ctx(), "./" + longName, "v"), MRVN_ERR_STORE_INVALID_URI);
    std::string deep = ".";
    // Each round adds 8 characters, so the length runs 1, 9, 17 and so on until it first exceeds
    // the limit. The single names stay at 7 characters, which leaves the total length as the thing
    // under test.
    while (deep.size() <= MRVN_TREE_MAX_URI_LEN)
        deep += "/segment";
    EXPECT_EQ(storetest::addLeaf(ctx(), deep, "v"), MRVN_ERR_STORE_INVALID_URI);
    EXPECT_EQ(storetest::addLeaf(ctx(), "./" + std::string(MRVN_TREE_MAX_NAME_LEN, 'n'), "v"), MRVN_OK);
}

TEST_F(TreeStore, InteriorGetListsChildrenAndMountPointsOnce)
{
    // The order matters: stored children are listed in the order in which they appear here.
    std::vector<storetest::Node> nodes = {interior("./Vendor"), leaf("./Vendor/A", "a"), interior("./Vendor/X"),
                                          interior("./Empty"), leaf("./Leaf", "")};
    for (const storetest::Node &node : storetest::binderTable({
             storetest::row("x", "./Vendor/X"),       // also a stored child: listed once
             storetest::row("y", "./Vendor/Y/Deep"),  // only its first segment below ./Vendor
             storetest::row("z", "./VendorX"),        // no child of ./Vendor
         }))
        nodes.push_back(node);
    open(nodes);

    Read read;
    storetest::readNode(ctx(), "./Vendor", MRVN_NODE_FORMAT | MRVN_NODE_VALUE, &read);
    ASSERT_EQ(read.rc, MRVN_OK);
    EXPECT_EQ(read.info.format, MRVN_FORMAT_NODE);
    // A and X are stored, the mount at ./Vendor/X adds no second X, and ./Vendor/Y/Deep
    // contributes only Y. The mount ./VendorX shares the characters but not the segment, so it is
    // left out.
    EXPECT_EQ(read.value(), "A/X/Y");
    // Three one-letter names plus two slashes make 5; the closing NUL is not counted.
    EXPECT_EQ(read.info.size, 5u);

    storetest::readNode(ctx(), ".", MRVN_NODE_VALUE, &read);
    // Stored children come first, then mount points that are not stored. The mounts below ./Vendor
    // add nothing, because Vendor is already listed.
    EXPECT_EQ(read.value(), "Vendor/Empty/Leaf/Morvane/VendorX");

    // An interior node without children has no value; a leaf without one an empty one.
    storetest::readNode(ctx(), "./Empty", MRVN_NODE_VALUE, &read);
    ASSERT_EQ(read.rc, MRVN_OK);
    // The mask tells "no value" from "empty value": here the Value bit is missing while Size is
    // still delivered as 0. For ./Leaf below, the value is present and empty.
    EXPECT_FALSE(read.info.mask & MRVN_NODE_VALUE);
    EXPECT_TRUE(read.info.mask & MRVN_NODE_SIZE);
    EXPECT_EQ(read.info.size, 0u);
    storetest::readNode(ctx(), "./Leaf", MRVN_NODE_VALUE, &read);
    ASSERT_EQ(read.rc, MRVN_OK);
    EXPECT_EQ(read.value(), "");
    EXPECT_EQ(read.info.size, 0u);

    storetest::readNode(ctx(), "./Vendor/Missing", MRVN_NODE_VALUE, &read);
    EXPECT_EQ(read.rc, MRVN_ERR_STORE_NODE_NOT_FOUND);
}

TEST_F(TreeStore, ReadDeliversWhatIsAskedAndTheFormat)
{
    // The explicit length 3 keeps the embedded NUL; built from the plain literal, the string would
    // end after "a".
    storetest::Node node = leaf("./L", std::string("a\0b", 3), "Get=*");
    open({node});
    // A set of requested property bits and the exact set that must come back.
    struct Case {
        uint32_t ask;
        uint32_t got;
    };
    const Case cases[] = {
        {MRVN_NODE_ACL, MRVN_NODE_ACL | MRVN_NODE_FORMAT},
        {MRVN_NODE_VALUE, MRVN_NODE_VALUE | MRVN_NODE_SIZE | MRVN_NODE_FORMAT},
        {MRVN_NODE_NAME, MRVN_NODE_NAME | MRVN_NODE_SIZE | MRVN_NODE_FORMAT},  // Name brings the size
        {MRVN_NODE_TITLE | MRVN_NODE_TYPE, MRVN_NODE_SIZE | MRVN_NODE_FORMAT},  // neither is stored
    };
    for (const Case &c : cases) {
        // A fresh result for each round, so bits delivered for one request cannot carry over into
        // the next.
        Read read;
        storetest::readNode(ctx(), "./L", c.ask, &read);
        ASSERT_EQ(read.rc, MRVN_OK);
        // Compared for equality, not just for the requested bits: an extra property fails the test
        // as well as a missing one.
        EXPECT_EQ(read.info.mask, c.got) << std::hex << c.ask;
        if (read.info.mask & MRVN_NODE_SIZE) {
            // The size is that of the value even if only the name was asked for: the name "L" has
            // 1 character, yet the size is 3.
            EXPECT_EQ(read.info.size, 3u);
        }
    }
    Read read;
    storetest::readNode(ctx(), "./L", MRVN_NODE_VALUE, &read);
    EXPECT_EQ(read.value(), std::string("a\0b", 3)) << "the value is copied over its full size";
    // Index 3 lies one past the size, so the buffer holds at least 4 bytes for a value of 3.
    EXPECT_EQ(read.info.value[3], 0) << "and ends with a NUL";

    // Mask 0 only asks whether the node exists.
    mrvn_NodeInfo probe{};
    EXPECT_EQ(mrvn_TreeStoreReadNode(ctx(), 0, nullptr, "./L", &probe), MRVN_OK);
    EXPECT_EQ(probe.mask, 0u);
    EXPECT_EQ(mrvn_TreeStoreReadNode(ctx(), 0, nullptr, "./L", nullptr), MRVN_ERR_INVALID_PARAM);
}

// Walks through both ways of ending a change: rollback returns to the file's content, commit makes
// the file match the tree. Either way treeChanged goes back to 0.
TEST_F(TreeStore, ReverseSyncDiscardsAnAddAndSyncKeepsIt)
{
    open({leaf("./Keep", "k")});
    const std::string before = storetest::fileBytes(treeFile());

    ASSERT_EQ(storetest::addLeaf(ctx(), "./Gone", "g"), MRVN_OK);
    ASSERT_EQ(mrvn_TreeStoreReverseSync(ctx()), MRVN_OK);
    EXPECT_EQ(rootEntry(ctx())->treeChanged, 0);
    EXPECT_EQ(storetest::valueAt(ctx(), "./Gone"), "<rc 1000>");
    EXPECT_EQ(storetest::valueAt(ctx(), "./Keep"), "k");
    // Comparing the whole serialised tree also catches leftovers that reading single nodes would
    // miss.
    EXPECT_EQ(storetest::treeBytes(context->mainTree()), before);

    ASSERT_EQ(storetest::addLeaf(ctx(), "./Stays", "s"), MRVN_OK);
    ASSERT_EQ(mrvn_TreeStoreSync(ctx()), MRVN_OK);
    EXPECT_EQ(rootEntry(ctx())->treeChanged, 0);
    EXPECT_EQ(storetest::fileBytes(treeFile()), storetest::treeBytes(context->mainTree()));
    EXPECT_FALSE(storetest::fileExists(treeFile() + ".tmp"));
    ASSERT_EQ(mrvn_TreeStoreReverseSync(ctx()), MRVN_OK);  // nothing changed: nothing reloaded
    EXPECT_EQ(storetest::valueAt(ctx(), "./Stays"), "s");

    // Deleting marks the tree changed too; rollback brings the node back.
    ASSERT_EQ(mrvn_TreeStoreDeleteNode(ctx(), 0, nullptr, "./Stays"), MRVN_OK);
    // The sync above had cleared the flag, so this 1 is due to the delete.
    EXPECT_EQ(rootEntry(ctx())->treeChanged, 1);
    ASSERT_EQ(mrvn_TreeStoreReverseSync(ctx()), MRVN_OK);
    EXPECT_EQ(storetest::valueAt(ctx(), "./Stays"), "s");
    // Deleting a node that does not exist gives the general failure code, not the node-not-found
    // code that reads return.
    EXPECT_EQ(mrvn_TreeStoreDeleteNode(ctx(), 0, nullptr, "./Never"), MRVN_ERR_FAILED);
}

TEST_F(TreeStore, WrittenFileDecodesWithLibwbxml)
{
    open({interior("./Dev"), leaf("./Dev/Name", "dme&co", "Get=*")});
    ASSERT_EQ(storetest::addLeaf(ctx(), "./Dev/Added", "fresh"), MRVN_OK);
    ASSERT_EQ(mrvn_TreeStoreSync(ctx()), MRVN_OK);

    const std::string xml = dir.file("tree.xml");
    // Needs the wbxml2xml tool on the PATH. The tool's output is thrown away, so the exit status
    // and the XML file are all that is left to judge by.
    const std::string command = "wbxml2xml -m 0 -l DMDDF12 -o '" + xml + "' '" + treeFile() + "' > /dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // This libwbxml names the tags of the DDF code page "unknown", so the
    // check is that it decodes the file and finds the texts in document order.
    const std::string text = storetest::fileBytes(xml);
    // Each search starts at the previous hit, which turns a list of finds into a check of document
    // order. The angle brackets make sure that a whole text matches and not a part of a longer
    // one.
    size_t at = 0;
    for (const char *expected : {">Dev<", ">Name<", ">dme&amp;co<", ">Get=*<", ">Added<", ">fresh<"}) {
        size_t found = text.find(expected, at);
        ASSERT_NE(found, std::string::npos) << expected << " after " << at << " in " << text;
        at = found;
    }
}

// ---- The atomic file replacement --------------------------------------------

class TreeFile : public ::testing::Test {
protected:
    // Works without a context: the file functions under test take only a path and a tree. The
    // fixture owns the tree and destroys it after each test, failed ones included.
    void SetUp() override { tree = storetest::buildTree({leaf("./A", "a")}); }
    void TearDown() override { dt_MT_TREE_Destroy(tree); }
    dmetest::TempDir dir;
    dt_MT_TREE *tree = nullptr;
};

TEST_F(TreeFile, UnwritableDirectoryGivesNineAndNoTemporaryFile)
{
    // A path below a regular file fails for root too.
    dir.write("blocker", "not a directory");
    // The parent of the target is a regular file, so neither the target nor its .tmp neighbour can
    // be created.
    const std::string target = dir.file("blocker/t.tre");
    EXPECT_EQ(mrvn_TreeStoreOverwrite(target.c_str(), tree), MRVN_ERR_FILE_OPEN);
    EXPECT_FALSE(storetest::fileExists(target + ".tmp"));
    EXPECT_EQ(dir.read("blocker"), "not a directory");

    EXPECT_EQ(mrvn_TreeStoreOverwrite(nullptr, tree), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_TreeStoreOverwrite("", tree), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_TreeStoreOverwrite(dir.file("t.tre").c_str(), nullptr), MRVN_ERR_INVALID_PARAM);
}

TEST_F(TreeFile, WritesThroughTheTemporaryNameOwnerOnly)
{
    const std::string target = dir.file("t.tre");
    // A directory squatting on t.tre.tmp cannot be removed or opened: the
    // write is refused and the old file stays.
    dir.write("t.tre", "old");
    // An empty directory could still be removed with remove(); the file written into it next
    // prevents that.
    ASSERT_EQ(::mkdir((target + ".tmp").c_str(), 0700), 0);
    dir.write("t.tre.tmp/keep", "x");
    EXPECT_EQ(mrvn_TreeStoreOverwrite(target.c_str(), tree), MRVN_ERR_FILE_OPEN);
    EXPECT_EQ(dir.read("t.tre"), "old");
    // The inner file has to go first, since rmdir takes only empty directories. After this the
    // temporary name is free for the link case.
    ASSERT_EQ(std::remove(dir.file("t.tre.tmp/keep").c_str()), 0);
    ASSERT_EQ(::rmdir((target + ".tmp").c_str()), 0);

    // A stale temporary file that is a link is removed, never followed.
    dir.write("victim", "precious");
    // If the write followed this link, it would land in "victim"; the unchanged text there shows
    // that it did not.
    ASSERT_EQ(::symlink(dir.file("victim").c_str(), (target + ".tmp").c_str()), 0);
    ASSERT_EQ(mrvn_TreeStoreOverwrite(target.c_str(), tree), MRVN_OK);
    EXPECT_EQ(dir.read("victim"), "precious");
    EXPECT_FALSE(storetest::fileExists(target + ".tmp"));
    EXPECT_EQ(dir.read("t.tre"), storetest::treeBytes(tree));
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask 0777 drops the file type from st_mode and leaves the permission bits: read and
    // write for the owner, nothing for anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(TreeFile, LoadAndReload)
{
    const std::string file = dir.file("t.tre");
    ASSERT_EQ(mrvn_TreeStoreOverwrite(file.c_str(), tree), MRVN_OK);
    dt_MT_TREE *loaded = mrvn_TreeStoreWbxmlFile2WbxmlTree(file.c_str());
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(storetest::treeBytes(loaded), storetest::treeBytes(tree));
    // The string belongs to the caller and is released with free().
    char *version = mrvn_TreeStoreGetVersionString(loaded);
    EXPECT_STREQ(version, "1.2");
    std::free(version);

    // Reload replaces the tree; a file that cannot be read leaves none.
    EXPECT_EQ(mrvn_TreeStoreReload(file.c_str(), &loaded), MRVN_OK);
    ASSERT_NE(loaded, nullptr);
    dir.write("empty.tre", "");
    dir.write("junk.tre", "\x02\x00\x00\x6a\x01");
    // The first round starts with a loaded tree, the later ones with the null left by the round
    // before, so Reload has to cope with both.
    for (const char *name : {"empty.tre", "junk.tre", "missing.tre"}) {
        EXPECT_EQ(mrvn_TreeStoreReload(dir.file(name).c_str(), &loaded), MRVN_ERR_FAILED) << name;
        EXPECT_EQ(loaded, nullptr);
        // A non-null marker that is never dereferenced. Finding null afterwards proves that
        // Initialize wrote to the output even though it failed.
        dt_MT_TREE *initialised = reinterpret_cast<dt_MT_TREE *>(1);
        std::string base = dir.file(name);
        // Cuts the 4 characters of ".tre", so "empty.tre" becomes "empty": Initialize is given the
        // path without its extension.
        base.resize(base.size() - 4);
        EXPECT_EQ(mrvn_TreeStoreInitialize(nullptr, base.c_str(), &initialised), MRVN_ERR_NOT_FOUND) << name;
        EXPECT_EQ(initialised, nullptr);
    }
    EXPECT_EQ(mrvn_TreeStoreReload(nullptr, &loaded), MRVN_ERR_INVALID_PARAM);
}

// One failing platform call of a commit and what the commit leaves behind.
struct CommitFault {
    // Shown through SCOPED_TRACE, so a failure names the round it happened in.
    const char *name;
    mrvn_FaultSite site;
    int32_t rc;
    bool renamed;  // the failure comes after the new file took the old one's name
};

// Listed in the order of the commit's steps. Only failing to create the temporary file gives the
// open error; the later steps all give the write error.
const CommitFault kCommitFaults[] = {
    {"TempCreate", MRVN_FAULT_FILE_OPEN, MRVN_ERR_FILE_OPEN, false},
    {"Write", MRVN_FAULT_FILE_WRITE, MRVN_ERR_FILE_WRITE, false},
    {"Flush", MRVN_FAULT_FILE_FLUSH, MRVN_ERR_FILE_WRITE, false},
    {"Rename", MRVN_FAULT_FILE_RENAME, MRVN_ERR_FILE_WRITE, false},
    // The directory is forced to storage after the rename: the new bytes
    // are in place, but whether they survive a crash is unknown.
    {"DirectorySync", MRVN_FAULT_DIR_SYNC, MRVN_ERR_FILE_WRITE, true},
};

TEST_F(TreeStore, EveryFailedCommitKeepsTheChangeMarkedAndLeavesNoTemporaryFile)
{
    open({leaf("./A", "a")});
    const std::string before = storetest::fileBytes(treeFile());
    ASSERT_EQ(storetest::replaceLeaf(ctx(), "./A", "changed"), MRVN_OK);
    // The bytes the file must hold once the change has been committed.
    const std::string after = storetest::treeBytes(context->mainTree());

    for (const CommitFault &fault : kCommitFaults) {
        SCOPED_TRACE(fault.name);
        // One injector per round, so the call count checked below belongs to this fault alone.
        dmetest::FaultInjector faults;
        faults.failAt(fault.site, 1);
        EXPECT_EQ(mrvn_TreeStoreSync(ctx()), fault.rc);
        EXPECT_EQ(faults.calls(fault.site), 1u) << "the commit reaches this call through the platform layer";
        // The first four faults must leave the old bytes. After DirectorySync the new ones are
        // already there, although the sync reports an error.
        EXPECT_EQ(storetest::fileBytes(treeFile()), fault.renamed ? after : before);
        EXPECT_FALSE(storetest::fileExists(treeFile() + ".tmp"));
        EXPECT_EQ(rootEntry(ctx())->treeChanged, 1) << "the change stays marked for the next sync";
        if (fault.renamed) {
            // Put the old file back for the next rounds.
            dir.write("mgmtree.tre", before);
        }
    }
    // The file holds the old bytes again at this point, so reading back the new ones shows that
    // the still marked change was written by this sync.
    ASSERT_EQ(mrvn_TreeStoreSync(ctx()), MRVN_OK);
    EXPECT_EQ(rootEntry(ctx())->treeChanged, 0);
    dt_MT_TREE *reread = mrvn_TreeStoreWbxmlFile2WbxmlTree(treeFile().c_str());
    ASSERT_NE(reread, nullptr);
    EXPECT_EQ(storetest::treeBytes(reread), after);
    dt_MT_TREE_Destroy(reread);
}

TEST_F(TreeStore, TheDefaultRootOfAHeldTreeIsWrittenOrStaysMarked)
{
    open({leaf("./A", "a")});
    dt_MT_TREE *tree = context->mainTree();
    // A tree file whose root carries no properties of its own.
    mrvn_FreeNodeInfo(tree->root->info);
    // mrvn_FreeNodeInfo releases the fields but not the struct, which needs its own free(). The
    // pointer is then cleared so that nothing reaches the freed memory.
    std::free(tree->root->info);
    tree->root->info = nullptr;
    ASSERT_EQ(mrvn_TreeStoreOverwrite(treeFile().c_str(), tree), MRVN_OK);
    const std::string bare = storetest::fileBytes(treeFile());
    // Reads the file again on each call, so the answer comes from the disk and not from the tree
    // held in memory.
    auto rootAclOnDisk = [&]() -> std::string {
        dt_MT_TREE *reread = mrvn_TreeStoreWbxmlFile2WbxmlTree(treeFile().c_str());
        if (!reread)
            return "<unreadable>";
        const mrvn_NodeInfo *info = reread->root->info;
        // Copied into a std::string before the tree that owns the text is destroyed. A root
        // without info, without the ACL bit or without a text all count as "<no acl>".
        std::string acl = info && (info->mask & MRVN_NODE_ACL) && info->acl ? info->acl : "<no acl>";
        dt_MT_TREE_Destroy(reread);
        return acl;
    };
    ASSERT_EQ(rootAclOnDisk(), "<no acl>");

    {
        // The inner block ends the injector's life before the plain sync further down, which has
        // to succeed.
        dmetest::FaultInjector faults;
        faults.failAt(MRVN_FAULT_FILE_WRITE, 1);
        // InitializeRoot installs the default root and then commits it, so a failed write surfaces
        // as its own result.
        EXPECT_EQ(mrvn_TreeStoreInitializeRoot(ctx(), tree), MRVN_ERR_FILE_WRITE);
    }
    ASSERT_NE(tree->root->info, nullptr) << "the tree keeps its new root";
    EXPECT_EQ(rootEntry(ctx())->treeChanged, 1);
    EXPECT_EQ(storetest::fileBytes(treeFile()), bare);

    // An ordinary sync is enough to bring the root to disk, because the failed attempt left the
    // change marked.
    ASSERT_EQ(mrvn_TreeStoreSync(ctx()), MRVN_OK);
    EXPECT_EQ(rootAclOnDisk(), "Add=*&Get=*");
    EXPECT_EQ(mrvn_TreeStoreInitializeRoot(ctx(), tree), MRVN_ERR_FAILED) << "a root with an info is left alone";
}

TEST(TreeStoreRoot, ARootWithoutInfoGetsTheDefaultOne)
{
    // Created without a version, which is why the version string at the end of this test is null.
    dt_MT_TREE *tree = dt_MT_TREE_Init(nullptr);
    ASSERT_NE(tree, nullptr);
    // The existing info is noticed before the missing context matters; otherwise this would give
    // the invalid-parameter code expected below.
    EXPECT_EQ(mrvn_TreeStoreInitializeRoot(nullptr, tree), MRVN_ERR_FAILED) << "the root has an info already";
    mrvn_FreeNodeInfo(tree->root->info);
    std::free(tree->root->info);
    tree->root->info = nullptr;
    // The root is filled in before the sync fails, so the info is there despite the error.
    EXPECT_EQ(mrvn_TreeStoreInitializeRoot(nullptr, tree), MRVN_ERR_INVALID_PARAM) << "the sync without context";
    ASSERT_NE(tree->root->info, nullptr);
    EXPECT_EQ(tree->root->info->mask, MRVN_NODE_NAME | MRVN_NODE_ACL | MRVN_NODE_FORMAT);
    EXPECT_STREQ(tree->root->info->acl, "Add=*&Get=*");
    EXPECT_EQ(tree->root->info->format, MRVN_FORMAT_NODE);
    EXPECT_EQ(mrvn_TreeStoreGetVersionString(tree), nullptr);
    dt_MT_TREE_Destroy(tree);
}

// ---- Lookup of first-level nodes ----------------------------------------------

// A first-level node of a stored tree, with one leaf below it.
struct TopNode {
    const char *name;
    const char *path;  // mount path, or null for a plain node
    const char *leaf;
    const char *value;
};

// One tree layout, one URI to look up and what must be found there.
struct LookupCase {
    const char *name;
    std::vector<TopNode> tops;  // in chain order
    const char *uri;
    const char *value;  // expected value, or null when the node is not found
};

// gtest finds this overload through the argument's namespace, so it has to stay beside LookupCase.
// Failures then print the case name instead of raw bytes.
void PrintTo(const LookupCase &c, std::ostream *os)
{
    *os << c.name;
}

class StoredLookup : public ::testing::TestWithParam<LookupCase> {};

// Builds an info on the heap, with calloc and strdup, because the tree it is added to releases it
// on destruction. Fields not set here stay zero.
mrvn_NodeInfo *namedInfo(const char *name, uint32_t format, const char *value)
{
    auto *info = static_cast<mrvn_NodeInfo *>(std::calloc(1, sizeof(mrvn_NodeInfo)));
    info->name = strdup(name);
    info->format = format;
    info->mask = MRVN_NODE_NAME | MRVN_NODE_FORMAT;
    // Interior nodes pass null and get neither the Value nor the Size bit. For "plain" the size is
    // 5, without the NUL.
    if (value) {
        info->value = reinterpret_cast<uint8_t *>(strdup(value));
        info->size = std::strlen(value);
        info->mask |= MRVN_NODE_VALUE | MRVN_NODE_SIZE;
    }
    return info;
}

TEST_P(StoredLookup, MountedNodesAreTriedBeforePlainOnes)
{
    const LookupCase &c = GetParam();
    dt_MT_TREE *tree = dt_MT_TREE_Init("1.2");
    ASSERT_NE(tree, nullptr);
    for (const TopNode &top : c.tops) {
        // Nodes are added in the order of the case, as the tests are about whether that order
        // influences the lookup.
        dt_NODE *node = dt_NODE_AddNode(tree->root, top.name, namedInfo(top.name, MRVN_FORMAT_NODE, nullptr));
        ASSERT_NE(node, nullptr);
        // Only mounted nodes get a path; it is a heap copy because it goes away with the node.
        if (top.path)
            node->path = strdup(top.path);
        ASSERT_NE(dt_NODE_AddNode(node, top.leaf, namedInfo(top.leaf, MRVN_FORMAT_CHR, top.value)), nullptr);
    }
    mrvn_NodeInfo info{};
    // On input the mask is the request: only the value is wanted.
    info.mask = MRVN_NODE_VALUE;
    int32_t rc = mrvn_TreeStoreFindNode(nullptr, tree, c.uri, &info, 0);
    if (c.value) {
        ASSERT_EQ(rc, MRVN_OK);
        EXPECT_STREQ(reinterpret_cast<const char *>(info.value), c.value);
    } else {
        EXPECT_EQ(rc, MRVN_ERR_STORE_NODE_NOT_FOUND);
    }
    // The struct is on the stack, so only its fields are released. The value found is separate
    // from the one in the tree, which is freed with the tree.
    mrvn_FreeNodeInfo(&info);
    dt_MT_TREE_Destroy(tree);
}

// Three building blocks: Vex as a plain node, Vex mounted at "." and so reached as ./Vex, and Sub
// mounted at ./Vex and so reached as ./Vex/Sub. Their values differ to show which node answered.
const TopNode kPlainVex = {"Vex", nullptr, "Leaf", "plain"};
const TopNode kVexAtRoot = {"Vex", ".", "Leaf", "mounted"};
const TopNode kSubBelowVex = {"Sub", "./Vex", "Leaf", "below"};

// In the two cases without a match, "./Ve" is a prefix of "./Vex" in characters only, and Sub's
// leaf lies at ./Vex/Sub/Leaf, not at ./Vex/Leaf. The case names also become test names, so they
// must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    TreeStore, StoredLookup,
    ::testing::Values(
        // A plain node of the same name comes first in the chain: the mount still serves.
        LookupCase{"PlainVexBeforeVexMountedAtRoot", {kPlainVex, kVexAtRoot}, "./Vex/Leaf", "mounted"},
        LookupCase{"VexMountedAtRootBeforePlainVex", {kVexAtRoot, kPlainVex}, "./Vex/Leaf", "mounted"},
        // A plain "Vex" must not hide a node mounted below ./Vex.
        LookupCase{"PlainVexBeforeSubMountedBelowIt", {kPlainVex, kSubBelowVex}, "./Vex/Sub/Leaf", "below"},
        LookupCase{"PlainVexStillServesItsOwnChildren", {kPlainVex, kSubBelowVex}, "./Vex/Leaf", "plain"},
        LookupCase{"AMountMatchesWholeSegmentsOnly", {kPlainVex, {"Sub", "./Ve", "Leaf", "x"}}, "./Vex/Sub/Leaf",
                   nullptr},
        LookupCase{"NoPlainNodeNoMatchForAnotherName", {kSubBelowVex}, "./Vex/Leaf", nullptr}),
    [](const ::testing::TestParamInfo<LookupCase> &info) { return std::string(info.param.name); });

} // namespace
