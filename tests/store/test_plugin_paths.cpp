// The four commands with a plugin first: each handler answering 0, -1,
// -2 or an error; plugins calling back into their own subtree; a plugin on
// its own tree file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dme/mrvn_nodeinfo.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_acl.h"
#include "dme/engine/mrvn_binder.h"
#include "dme/engine/mrvn_dmtree_engine.h"
#include "dme/engine/mrvn_mt_tree.h"
#include "dme/engine/mrvn_treestore.h"
#include "store_fixture.h"
#include "support/temp_dir.h"

namespace {

using storetest::BinderRow;
using storetest::Context;
using storetest::interior;
using storetest::leaf;
using storetest::Node;
using storetest::PluginScript;
using storetest::Read;
using storetest::TestPlugin;

// Runs the store's replace, add, delete and get commands against a scripted plugin bound below the
// root, and compares three things: the return code, what the plugin's handlers were called with,
// and what the stored tree holds afterwards. The PluginPaths fixture writes tree and DDF files,
// then loads a context from them; the table-driven tests rebuild all of it per row, so a row never
// sees what the one before it changed. Handler answers are set in the script once the context is
// loaded. Later tests use the script's during hook to call back into the store or change the
// binder while a handler runs.
constexpr const char *kStored = "./Plug/Stored";
constexpr const char *kVirtual = "./Plug/Virtual";  // known to the plugin and the DDF only

// An info that owns nothing: borrowed texts for a command.
struct Command {
    mrvn_NodeInfo info{};
    // The pointers alias the caller's texts with const cast away, so the texts must outlive the
    // command, and the info must not go to code that frees its members. The ACL bit is set only
    // when an ACL is given. The size leaves out the terminating null: "new" gives 3.
    explicit Command(const char *value, const char *acl = nullptr)
    {
        info.mask = MRVN_NODE_FORMAT | MRVN_NODE_VALUE | MRVN_NODE_SIZE;
        info.format = MRVN_FORMAT_CHR;
        info.value = reinterpret_cast<uint8_t *>(const_cast<char *>(value));
        info.size = std::strlen(value);
        if (acl) {
            info.acl = const_cast<char *>(acl);
            info.mask |= MRVN_NODE_ACL;
        }
    }
    // Clears the format and ACL bits but leaves the fields filled in; the mask alone decides what
    // the command carries. Add uses this for the case where a plugin that takes the value leaves
    // nothing over to store.
    Command &valueOnly()
    {
        info.mask = MRVN_NODE_VALUE | MRVN_NODE_SIZE;
        return *this;
    }
};

class PluginPaths : public ::testing::Test {
protected:
    void SetUp() override { open(); }
    // Rebuilds the store on disk and loads it. An empty treeName puts the plugin's nodes into the
    // main tree, ahead of the binder rows; otherwise they go into a tree file of that name, and
    // the main tree gets the binder table alone.
    void open(const std::string &treeName = "")
    {
        // The old context goes first, because the script and the files it was loaded from are
        // replaced next.
        context.reset();
        // A fresh script also drops the recorded calls and the during hook, which the exact call
        // counts in the tests depend on.
        plugin.script() = PluginScript{};
        BinderRow row = storetest::row("p", "./Plug", TestPlugin::kLibrary);
        row.treeName = treeName;
        std::vector<Node> nodes = {interior("./Plug"), leaf(kStored, "stored", "Get=*")};
        std::vector<Node> all = storetest::binderTable({row});
        if (treeName.empty()) {
            all.insert(all.begin(), nodes.begin(), nodes.end());
        } else {
            // The top node of a separate tree file names the parent it hangs under: "." for ./Plug
            // here, "./Vendor" for ./Vendor/Plug in the PluginDelete tests.
            nodes.front().mountPath = ".";
            storetest::writeTreeFile(dir.file(treeName + ".tre"), nodes);
            storetest::writeTreeFile(dir.file(treeName + ".dfp"), {interior("./Plug"), leaf(kVirtual, "", "Get=srvP")});
        }
        storetest::writeTreeFile(dir.file("mgmtree.tre"), all);
        storetest::writeTreeFile(dir.file("mgmtree.dfp"), {interior("./Plug"), leaf(kVirtual, "", "Get=srvP")});
        // The context reads the files while it is constructed, so it comes after the last
        // writeTreeFile.
        context.reset(new Context(dir.path()));
        ASSERT_EQ(context->initResult(), MRVN_OK);
    }
    mrvn_DMTreeContext *ctx() const { return context->get(); }
    PluginScript &script() { return plugin.script(); }

    // What the stored tree itself holds, plugin aside.
    std::string stored(const char *uri, uint32_t mask = MRVN_NODE_VALUE)
    {
        // The tree is looked up through the binder on each call and searched directly, so no
        // plugin handler runs, and after a mount has moved the answer comes from the new tree.
        dt_MT_TREE *tree = nullptr;
        if (mrvn_binder_uriGetRTTreeHdl(ctx(), uri, &tree) != MRVN_OK)
            return "<no tree>";
        mrvn_NodeInfo info{};
        info.mask = mask;
        // A failure is turned into text, so that a table can expect it just like a value: "<rc
        // 1000>" is what the rows list for a node that is not stored.
        int32_t rc = mrvn_TreeStoreFindNode(ctx(), tree, uri, &info, 0);
        std::string out;
        if (rc != MRVN_OK)
            out = "<rc " + std::to_string(rc) + ">";
        else if (mask == MRVN_NODE_ACL)
            out = (info.mask & MRVN_NODE_ACL) ? info.acl : "<no acl>";
        else
            out = (info.mask & MRVN_NODE_VALUE) ? std::string(reinterpret_cast<char *>(info.value)) : "<no value>";
        // By now out holds its own copy of the text, so the info can be released.
        mrvn_FreeNodeInfo(&info);
        return out;
    }

    TestPlugin plugin;  // bound before the context loads the plugin
    dmetest::TempDir dir;
    // Declared last and therefore destroyed first, while the directory and the plugin it uses
    // still exist.
    std::unique_ptr<Context> context;
};

// Answer 0 ends the command and leaves the old stored value in place. "Not managed" passes the
// command on to the stored tree, just as if there were no handler. Another error comes back as the
// command's own code, with the stored value unchanged.
TEST_F(PluginPaths, Replace)
{
    struct Case {
        bool hasReplace;
        int32_t answer;
        int32_t rc;
        const char *storedAfter;
    };
    const Case cases[] = {
        {true, 0, MRVN_OK, "stored"},                       // the plugin took it
        {true, MRVN_PLUGIN_NODE_NOT_MANAGED, MRVN_OK, "new"},  // declined: the stored tree
        {true, MRVN_ERR_NOT_FOUND, MRVN_ERR_NOT_FOUND, "stored"},
        {false, 0, MRVN_OK, "new"},
    };
    for (const Case &c : cases) {
        // gtest calls SetUp once per test, not per row, so the loop calls it again to get back to
        // "stored" and an empty call list.
        SetUp();
        script().hasReplace = c.hasReplace;
        script().replaceResult = c.answer;
        Command command("new", "Replace=*");
        EXPECT_EQ(mrvn_TreeStoreWriteNode(ctx(), 0, "srv", kStored, &command.info), c.rc) << c.answer;
        EXPECT_EQ(stored(kStored), c.storedAfter) << c.answer;
        if (c.hasReplace) {
            ASSERT_EQ(script().count("replace"), 1);
            const PluginScript::Call &call = script().calls.back();
            EXPECT_EQ(call.server, "srv");
            EXPECT_EQ(call.uri, kStored);
            EXPECT_EQ(call.mask, MRVN_NODE_VALUE | MRVN_NODE_SIZE) << "the plugin sees value and size only";
            EXPECT_EQ(call.value, "new");
        }
        // The plugin saw two bits of the mask, but the caller's info must come back with all four,
        // so narrowing the mask for the handler may not show outside.
        EXPECT_EQ(command.info.mask, MRVN_NODE_FORMAT | MRVN_NODE_VALUE | MRVN_NODE_SIZE | MRVN_NODE_ACL);
    }
    script().replaceResult = MRVN_PLUGIN_NODE_NOT_MANAGED;
    // Replace does not create nodes: this URI is in neither the tree files nor the DDF, so the
    // command ends in the not-found error.
    Command missing("x");
    EXPECT_EQ(mrvn_TreeStoreWriteNode(ctx(), 0, nullptr, "./Plug/Missing", &missing.info),
              MRVN_ERR_STORE_NODE_NOT_FOUND);
}

// The plugin is offered value and size; what happens to the other properties depends on its
// answer. In the second row it answers 0 for a command with format, value, size and ACL: format
// and ACL are left over, so a node is stored with Get=srv1 and an empty value. In the first row
// nothing is left over, so no node is stored.
TEST_F(PluginPaths, Add)
{
    struct Case {
        bool hasAdd;
        int32_t answer;
        bool valueOnly;
        int32_t rc;
        const char *storedValue;
        const char *storedAcl;
    };
    const Case cases[] = {
        {true, 0, true, MRVN_OK, "<rc 1000>", "<rc 1000>"},            // complete in the plugin
        {true, 0, false, MRVN_OK, "", "Get=srv1"},                    // the rest is stored, no value
        {true, MRVN_PLUGIN_NODE_NOT_MANAGED, false, MRVN_OK, "new", "Get=srv1"},
        {true, MRVN_ERR_NO_MEMORY, false, MRVN_ERR_NO_MEMORY, "<rc 1000>", "<rc 1000>"},
        {false, 0, false, MRVN_OK, "new", "Get=srv1"},
    };
    for (const Case &c : cases) {
        SetUp();
        script().hasAdd = c.hasAdd;
        script().addResult = c.answer;
        Command command("new", "Get=srv1");
        if (c.valueOnly)
            command.valueOnly();
        const uint32_t mask = command.info.mask;
        EXPECT_EQ(mrvn_TreeStoreAddNode(ctx(), 0, "srv", "./Plug/New", &command.info), c.rc) << c.answer;
        EXPECT_EQ(command.info.mask, mask) << "the caller's mask is kept";
        // The helper returns one property per call, hence two reads; for a node that was not
        // stored both give the same error text.
        EXPECT_EQ(stored("./Plug/New"), c.storedValue) << c.answer << " " << c.valueOnly;
        EXPECT_EQ(stored("./Plug/New", MRVN_NODE_ACL), c.storedAcl) << c.answer << " " << c.valueOnly;
        if (c.hasAdd) {
            EXPECT_EQ(script().calls.back().mask, MRVN_NODE_VALUE | MRVN_NODE_SIZE);
            EXPECT_EQ(script().calls.back().value, "new");
        }
    }

    // Adding an existing node: a plugin with a get handler gets a merge,
    // one without the refusal.
    SetUp();
    script().addResult = MRVN_PLUGIN_NODE_NOT_MANAGED;
    Command again("again");
    EXPECT_EQ(mrvn_TreeStoreAddNode(ctx(), 0, nullptr, kStored, &again.info), MRVN_OK);
    EXPECT_EQ(stored(kStored), "again");
    SetUp();
    script().hasGet = false;
    script().addResult = MRVN_PLUGIN_NODE_NOT_MANAGED;
    EXPECT_EQ(mrvn_TreeStoreAddNode(ctx(), 0, nullptr, kStored, &again.info), MRVN_ERR_STORE_NODE_EXISTS);
    EXPECT_EQ(stored(kStored), "stored");
}

// Unlike replace, an answer of 0 also removes the stored node, as the first row shows. When the
// plugin declines, a node that is not stored can still count as deleted if a get handler exists;
// without one the command fails.
TEST_F(PluginPaths, Delete)
{
    struct Case {
        bool hasDelete;
        int32_t answer;
        bool hasGet;
        const char *uri;
        int32_t rc;
        // This is the value of kStored whatever the row deletes, so the rows for the plugin-only
        // URI also show that its neighbour was left alone.
        const char *storedAfter;
    };
    const char *only = "./Plug/OnlyInPlugin";
    const Case cases[] = {
        {true, 0, true, kStored, MRVN_OK, "<rc 1000>"},
        {true, 0, false, only, MRVN_OK, "stored"},  // plugin-managed: nothing stored is fine
        {true, MRVN_PLUGIN_NODE_NOT_MANAGED, true, only, MRVN_OK, "stored"},  // a get handler manages it
        {true, MRVN_PLUGIN_NODE_NOT_MANAGED, false, only, MRVN_ERR_FAILED, "stored"},
        {true, MRVN_PLUGIN_NODE_NOT_MANAGED, false, kStored, MRVN_OK, "<rc 1000>"},
        {true, MRVN_ERR_NOT_FOUND, true, kStored, MRVN_ERR_NOT_FOUND, "stored"},
        {false, 0, false, kStored, MRVN_OK, "<rc 1000>"},
    };
    for (const Case &c : cases) {
        SetUp();
        script().hasDelete = c.hasDelete;
        script().deleteResult = c.answer;
        script().hasGet = c.hasGet;
        EXPECT_EQ(mrvn_TreeStoreDeleteNode(ctx(), 0, "srv", c.uri), c.rc) << c.uri << " " << c.answer;
        EXPECT_EQ(stored(kStored), c.storedAfter) << c.uri << " " << c.answer;
        EXPECT_EQ(script().count("delete"), c.hasDelete ? 1 : 0);
    }
}

// Value and ACL can come from different places in one read: with answer 0 the value is the
// plugin's, while the ACL is taken from the stored node or, for kVirtual, from the DDF. Both
// declining answers fall back to the stored tree, which does not have kVirtual, so that read
// fails.
TEST_F(PluginPaths, Get)
{
    struct Case {
        int32_t answer;
        const char *uri;
        uint32_t mask;
        int32_t rc;
        const char *value;
        const char *acl;  // null: none expected
    };
    const uint32_t valueAndAcl = MRVN_NODE_VALUE | MRVN_NODE_ACL;
    const Case cases[] = {
        {0, kStored, valueAndAcl, MRVN_OK, "plugin-value", "Get=*"},
        {MRVN_PLUGIN_NODE_NOT_MANAGED, kStored, valueAndAcl, MRVN_OK, "stored", "Get=*"},
        {MRVN_PLUGIN_GET_DECLINED, kStored, valueAndAcl, MRVN_OK, "stored", "Get=*"},
        {MRVN_ERR_NO_MEMORY, kStored, valueAndAcl, MRVN_ERR_NO_MEMORY, nullptr, nullptr},
        // a node only the plugin knows takes its other properties from the DDF
        {0, kVirtual, valueAndAcl, MRVN_OK, "plugin-value", "Get=srvP"},
        {MRVN_PLUGIN_NODE_NOT_MANAGED, kVirtual, valueAndAcl, MRVN_ERR_STORE_NODE_NOT_FOUND, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SetUp();
        script().getResult = c.answer;
        Read read;
        // The mask is the request on the way in and tells what was filled in on the way out, so it
        // is set before the call and tested again after it.
        read.info.mask = c.mask;
        read.rc = mrvn_TreeStoreReadNode(ctx(), 0, "srv", c.uri, &read.info);
        EXPECT_EQ(read.rc, c.rc) << c.uri << " " << c.answer;
        EXPECT_EQ(script().count("get"), 1);
        EXPECT_EQ(script().calls.back().mask, MRVN_NODE_VALUE) << "the plugin is asked for the value only";
        if (c.value) {
            EXPECT_EQ(read.value(), c.value) << c.uri << " " << c.answer;
            // Size counts the bytes without the terminator: 12 for "plugin-value".
            EXPECT_EQ(read.info.size, std::strlen(c.value));
        }
        if (c.acl) {
            ASSERT_TRUE(read.info.mask & MRVN_NODE_ACL) << c.uri << " " << c.answer;
            EXPECT_STREQ(read.info.acl, c.acl);
        }
    }

    // Asked for the value only, the answer is exactly value and size.
    SetUp();
    Read read;
    storetest::readNode(ctx(), kStored, MRVN_NODE_VALUE, &read);
    EXPECT_EQ(read.info.mask, MRVN_NODE_VALUE | MRVN_NODE_SIZE);
    // Without value or size in the request the plugin is not asked.
    storetest::readNode(ctx(), kStored, MRVN_NODE_ACL, &read);
    EXPECT_STREQ(read.info.acl, "Get=*");
    // This is still the one call from the value read above; the ACL read added none.
    EXPECT_EQ(script().count("get"), 1);
    // Without get handler the stored tree answers.
    SetUp();
    script().hasGet = false;
    EXPECT_EQ(storetest::valueAt(ctx(), kStored), "stored");

    // The ACL of a node that only the plugin serves comes from the DDF too.
    SetUp();
    // The DDF entry grants Get to srvP alone, so srvP is answered with 1 and any other server name
    // with 0.
    EXPECT_EQ(mrvn_ACLCheckPermission(ctx(), kVirtual, "srvP", MRVN_CMD_GET, 0), 1);
    EXPECT_EQ(mrvn_ACLCheckPermission(ctx(), kVirtual, "other", MRVN_CMD_GET, 0), 0);
}

// Takes every entry out of the binder map while a plugin handler runs, so
// that the store cannot mark the tree it has just changed; puts them back
// in their order at the end.
class Unmapper {
public:
    // Only remembers the map. Nothing is taken out until unmapAll runs, so the command can still
    // find its mount and its plugin beforehand.
    explicit Unmapper(mrvn_DMTreeContext *context) : map_(context->binder->map) {}
    // Sync needs the entries back, so users let this object go out of scope before they call
    // mrvn_TreeStoreSync. If unmapAll never ran, the list is empty and nothing is added.
    ~Unmapper()
    {
        for (mrvn_BinderEntry *entry : entries_)
            EXPECT_EQ(mrvn_TreeMapAdd(map_, entry->uri, "", entry), 0);
    }
    Unmapper(const Unmapper &) = delete;
    Unmapper &operator=(const Unmapper &) = delete;
    // Collects first and removes afterwards, because removing during the iteration would change
    // the map under the cursor. Call it once per object: a second call would go over the
    // remembered entries again and try to remove what is already out.
    void unmapAll()
    {
        int32_t cursor = 0;
        while (void *data = mrvn_TreeMapIteration(map_, &cursor))
            entries_.push_back(static_cast<mrvn_BinderEntry *>(data));
        for (mrvn_BinderEntry *entry : entries_)
            EXPECT_EQ(mrvn_TreeMapRemove(map_, entry->uri, ""), entry);
    }

private:
    mrvn_TreeMap *map_;
    std::vector<mrvn_BinderEntry *> entries_;
};

// Whatever a command leaves in a stored tree, the next sync writes: a
// change the binder cannot mark is either not made or reported.
TEST_F(PluginPaths, AMountThatVanishesWhileThePluginRunsLeavesNoUnwrittenChange)
{
    struct Case {
        const char *command;
        std::function<int32_t(mrvn_DMTreeContext *)> run;
    };
    const Case cases[] = {
        {"replace", [](mrvn_DMTreeContext *c) { return storetest::replaceLeaf(c, kStored, "new"); }},
        {"add", [](mrvn_DMTreeContext *c) { return storetest::addLeaf(c, "./Plug/New", "new"); }},
        {"delete", [](mrvn_DMTreeContext *c) { return mrvn_TreeStoreDeleteNode(c, 0, nullptr, kStored); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        SetUp();
        // All three handlers decline, so the store itself would have to change the tree after the
        // handler has emptied the map.
        script().replaceResult = MRVN_PLUGIN_NODE_NOT_MANAGED;
        script().addResult = MRVN_PLUGIN_NODE_NOT_MANAGED;
        script().deleteResult = MRVN_PLUGIN_NODE_NOT_MANAGED;
        int32_t rc = -100;
        {
            Unmapper unmapper(ctx());
            script().during = [&](const char *, const char *) { unmapper.unmapAll(); };
            rc = c.run(ctx());
            // The hook holds unmapper by reference and must be cleared before the scope ends.
            script().during = nullptr;
        }
        EXPECT_EQ(script().count(c.command), 1);
        EXPECT_EQ(rc, MRVN_ERR_NOT_INITIALIZED) << "no tree serves the URI any more";
        ASSERT_EQ(mrvn_TreeStoreSync(ctx()), MRVN_OK);
        // A change left in memory without being marked would be missing from the file, so
        // comparing the bytes of both exposes it.
        EXPECT_EQ(storetest::fileBytes(dir.file("mgmtree.tre")), storetest::treeBytes(context->mainTree()));
    }
}

TEST_F(PluginPaths, APluginCallingBackReachesTheStoredTreeNotItself)
{
    std::string seen;
    int32_t addRc = -100;
    // The hook runs for whichever handler is called, so it filters for get; the add made inside it
    // must not start another round.
    script().during = [&](const char *command, const char *) {
        if (std::strcmp(command, "get") != 0)
            return;
        // Inside its own get handler the plugin reads and adds in its subtree.
        mrvn_NodeInfo info{};
        info.mask = MRVN_NODE_VALUE;
        if (script().callbacks->getNode(script().handle, "srv", kStored, &info) == MRVN_OK && info.value)
            seen = reinterpret_cast<char *>(info.value);
        script().callbacks->freeNodeInfo(&info);
        Command added("from-plugin");
        addRc = script().callbacks->addNode(script().handle, "srv", "./Plug/Added", &added.info);
    };
    // The outer read returns the plugin's value, while the nested read of the same URI, made from
    // within the handler, gets "stored".
    EXPECT_EQ(storetest::valueAt(ctx(), kStored), "plugin-value");
    EXPECT_EQ(seen, "stored");
    EXPECT_EQ(addRc, MRVN_OK);
    EXPECT_EQ(script().count("get"), 1) << "the plugin's own call did not come back to it";
    EXPECT_EQ(script().count("add"), 0);
    EXPECT_EQ(stored("./Plug/Added"), "from-plugin");
}

TEST_F(PluginPaths, APluginOnItsOwnTreeFile)
{
    open("plugtree");
    script().replaceResult = MRVN_PLUGIN_NODE_NOT_MANAGED;
    // Taken before the write, to show that a change below this mount is saved to plugtree and
    // leaves the main file as it was.
    const std::string mainBefore = storetest::fileBytes(dir.file("mgmtree.tre"));
    Command command("kept in plugtree");
    ASSERT_EQ(mrvn_TreeStoreWriteNode(ctx(), 0, nullptr, kStored, &command.info), MRVN_OK);
    EXPECT_EQ(stored(kStored), "kept in plugtree");
    EXPECT_EQ(script().syncCalls, 0);
    ASSERT_EQ(mrvn_TreeStoreSync(ctx()), MRVN_OK);
    EXPECT_EQ(script().syncCalls, 1) << "the plugin's sync handler runs on commit";
    EXPECT_EQ(storetest::fileBytes(dir.file("mgmtree.tre")), mainBefore);
    // Loads the file afresh, so the check covers what reached the disk and not just the tree in
    // memory.
    dt_MT_TREE *saved = mrvn_TreeStoreWbxmlFile2WbxmlTree(dir.file("plugtree.tre").c_str());
    ASSERT_NE(saved, nullptr);
    EXPECT_NE(storetest::treeBytes(saved).find("kept in plugtree"), std::string::npos);
    dt_MT_TREE_Destroy(saved);

    // The plugin's own DDF serves its nodes; rollback calls the handler too.
    Read read;
    script().getResult = 0;
    storetest::readNode(ctx(), kVirtual, MRVN_NODE_VALUE | MRVN_NODE_ACL, &read);
    ASSERT_EQ(read.rc, MRVN_OK);
    EXPECT_STREQ(read.info.acl, "Get=srvP");
    ASSERT_EQ(mrvn_TreeStoreReverseSync(ctx()), MRVN_OK);
    // One call from the commit above and one from the rollback.
    EXPECT_EQ(script().syncCalls, 2);
}

TEST_F(PluginPaths, AHandlerThatMovesItsMountToAnotherStoreIsFollowed)
{
    open("plugtree");
    Node mount = interior("./Plug");
    mount.mountPath = ".";
    // The same URI holds a different value here, so a read tells which of the two trees answered.
    storetest::writeTreeFile(dir.file("othertree.tre"), {mount, leaf(kStored, "other")});
    storetest::writeTreeFile(dir.file("othertree.dfp"), {});
    const std::string treeName = std::string(MRVN_BINDER_TABLE_URI) + "/p/TreeName";
    // While it runs, the handler points its binder row at othertree and
    // has the table read again: the tree loaded before it ran is released.
    struct Case {
        const char *command;
        std::function<int32_t(mrvn_DMTreeContext *)> run;
        int32_t rc;
        const char *inOther;  // kStored in othertree afterwards
    };
    // The first three rows show their effect in othertree. The get row has a value to check
    // instead of a code, so it answers 0 if it read "other" and 1 if not.
    const Case cases[] = {
        {"replace", [](mrvn_DMTreeContext *c) { return storetest::replaceLeaf(c, kStored, "new"); }, MRVN_OK, "new"},
        {"add", [](mrvn_DMTreeContext *c) { return storetest::addLeaf(c, kStored, "new"); }, MRVN_OK, "new"},
        {"delete", [](mrvn_DMTreeContext *c) { return mrvn_TreeStoreDeleteNode(c, 0, nullptr, kStored); }, MRVN_OK,
         "<rc 1000>"},
        {"get", [](mrvn_DMTreeContext *c) { return storetest::valueAt(c, kStored) == "other" ? 0 : 1; }, MRVN_OK,
         "other"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        open("plugtree");
        // open does not write othertree, so its starting value is restored here for each row.
        storetest::writeTreeFile(dir.file("othertree.tre"), {mount, leaf(kStored, "other")});
        script().replaceResult = MRVN_PLUGIN_NODE_NOT_MANAGED;
        script().addResult = MRVN_PLUGIN_NODE_NOT_MANAGED;
        script().deleteResult = MRVN_PLUGIN_NODE_NOT_MANAGED;
        script().getResult = MRVN_PLUGIN_NODE_NOT_MANAGED;
        bool moved = false;
        script().during = [&](const char *, const char *) {
            if (moved)
                return;
            // Set before the calls below, so that a handler reached again during the move does not
            // start a second one.
            moved = true;
            ASSERT_EQ(storetest::replaceLeaf(ctx(), treeName, "othertree"), MRVN_OK);
            ASSERT_EQ(mrvn_binderTbl_update(ctx()), MRVN_OK);
        };
        // A tree pointer fetched before the handler ran is no longer valid here; the expected
        // results need the store to look the tree up again after the handler returns.
        EXPECT_EQ(c.run(ctx()), c.rc);
        EXPECT_TRUE(moved);
        script().during = nullptr;
        EXPECT_EQ(stored(kStored), c.inOther);
    }
}

TEST(PluginDelete, DeletingAParentDeletesTheMappedSubtreesBelowIt)
{
    TestPlugin plugin;
    dmetest::TempDir dir;
    BinderRow row = storetest::row("p", "./Vendor/Plug", TestPlugin::kLibrary);
    row.treeName = "plugtree";
    std::vector<Node> nodes = {interior("./Vendor"), leaf("./Vendor/Own", "o")};
    for (const Node &node : storetest::binderTable({row}))
        nodes.push_back(node);
    storetest::writeStore(dir, nodes);
    Node mount = interior("./Vendor/Plug");
    mount.mountPath = "./Vendor";
    storetest::writeTreeFile(dir.file("plugtree.tre"), {mount, leaf("./Vendor/Plug/L", "l")});
    storetest::writeTreeFile(dir.file("plugtree.dfp"), {});
    Context context(dir.path());
    ASSERT_EQ(context.initResult(), MRVN_OK);
    // With a get handler the plugin would answer the reads below; without it, valueAt shows what
    // the trees hold.
    plugin.script().hasGet = false;

    ASSERT_EQ(mrvn_TreeStoreDeleteNode(context.get(), 0, "srv", "./Vendor"), MRVN_OK);
    ASSERT_EQ(plugin.script().count("delete"), 1);
    // The plugin is asked once, for the top of its own subtree, and not for the parent named in
    // the command or for the leaf below.
    EXPECT_EQ(plugin.script().calls.back().uri, "./Vendor/Plug");
    EXPECT_EQ(storetest::valueAt(context.get(), "./Vendor/Plug/L"), "<rc 1000>");
    EXPECT_EQ(storetest::valueAt(context.get(), "./Vendor/Own"), "<rc 1000>");
    ASSERT_EQ(mrvn_TreeStoreSync(context.get()), MRVN_OK);
    dt_MT_TREE *saved = mrvn_TreeStoreWbxmlFile2WbxmlTree(dir.file("plugtree.tre").c_str());
    ASSERT_NE(saved, nullptr);
    // The saved tree keeps its root but has nothing left beneath it.
    EXPECT_EQ(saved->root->firstChild, nullptr);
    dt_MT_TREE_Destroy(saved);
}

TEST(PluginDelete, ASubtreeThatVanishesWhileItsPluginRunsLeavesNoUnwrittenChange)
{
    TestPlugin plugin;
    dmetest::TempDir dir;
    BinderRow row = storetest::row("p", "./Vendor/Plug", TestPlugin::kLibrary);
    row.treeName = "plugtree";
    std::vector<Node> nodes = {interior("./Vendor")};
    for (const Node &node : storetest::binderTable({row}))
        nodes.push_back(node);
    storetest::writeStore(dir, nodes);
    Node mount = interior("./Vendor/Plug");
    mount.mountPath = "./Vendor";
    storetest::writeTreeFile(dir.file("plugtree.tre"), {mount, leaf("./Vendor/Plug/L", "l")});
    storetest::writeTreeFile(dir.file("plugtree.dfp"), {});
    Context context(dir.path());
    ASSERT_EQ(context.initResult(), MRVN_OK);
    plugin.script().hasGet = false;
    plugin.script().deleteResult = MRVN_PLUGIN_NODE_NOT_MANAGED;
    {
        Unmapper unmapper(context.get());
        plugin.script().during = [&](const char *, const char *) { unmapper.unmapAll(); };
        // Deleting the parent still reports success here, whereas a command on a URI inside the
        // vanished mount gives MRVN_ERR_NOT_INITIALIZED.
        EXPECT_EQ(mrvn_TreeStoreDeleteNode(context.get(), 0, nullptr, "./Vendor"), MRVN_OK);
        plugin.script().during = nullptr;
    }
    EXPECT_EQ(plugin.script().count("delete"), 1);
    ASSERT_EQ(mrvn_TreeStoreSync(context.get()), MRVN_OK);
    mrvn_BinderEntry *entry = nullptr;
    // Works only because the Unmapper has gone out of scope and put the entry back under its URI.
    ASSERT_EQ(mrvn_TreeMapExactMatch(context.get()->binder->map, "./Vendor/Plug", reinterpret_cast<void **>(&entry)),
              0);
    ASSERT_NE(entry->tree, nullptr);
    // The test does not fix whether the leaf survives; it demands that memory and file agree on it
    // after the sync.
    EXPECT_EQ(storetest::fileBytes(dir.file("plugtree.tre")), storetest::treeBytes(entry->tree));
}

TEST(PluginDelete, AFailingSubtreePluginStopsTheDelete)
{
    TestPlugin plugin;
    dmetest::TempDir dir;
    // The binder row names no separate tree file here, so the mount point is a node of the main
    // tree.
    std::vector<Node> nodes = {interior("./Vendor"), interior("./Vendor/Plug")};
    for (const Node &node : storetest::binderTable({storetest::row("p", "./Vendor/Plug", TestPlugin::kLibrary)}))
        nodes.push_back(node);
    storetest::writeStore(dir, nodes);
    Context context(dir.path());
    ASSERT_EQ(context.initResult(), MRVN_OK);
    // This is an error and not a declining answer, so it must come back as the result of the whole
    // delete, although the command named the parent and not the plugin's node.
    plugin.script().deleteResult = MRVN_ERR_FAILED;
    EXPECT_EQ(mrvn_TreeStoreDeleteNode(context.get(), 0, nullptr, "./Vendor"), MRVN_ERR_FAILED);
}

} // namespace
