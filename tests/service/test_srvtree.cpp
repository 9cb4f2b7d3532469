// Server-facing operations: ACL and DDF checks, OMA status results, the
// default ACL of a server's Add, intermediate parents, Copy and Exec; the
// refusals that hold whatever the ACL says.
#include "dme/mrvn_dmtree.h"
#include "dme/mrvn_nodeinfo.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_acl.h"
#include "dme/engine/mrvn_ddf.h"
#include "dme/engine/mrvn_dmtree_engine.h"
#include "dme/engine/mrvn_srvtree.h"
#include "dme/engine/mrvn_svchelp.h"
#include "service_fixture.h"

namespace svctest {
namespace {

// The tests work on two subtrees. ./A names its servers, so a 425 there comes from the ACL. ./Open
// grants all five commands to everyone, so a refusal there must have another cause: a missing
// node, a DDF policy, a leaf in the way or no plug-in.
class SrvTreeTest : public ServiceTest {
protected:
    // Runs before each test, so a test may delete or rewrite these nodes without touching the next
    // one. The base set-up comes first because the adds work on what it prepares.
    void SetUp() override
    {
        ServiceTest::SetUp();
        // Root: the tree's default "Add=*&Get=*&Replace=*".
        add("./A", interior("Get=srv1&Add=srv1+srv2&Replace=srv1&Delete=srv1"));
        // The leaf is added without an ACL of its own, so what holds for it is inherited from ./A
        // until a test gives it one.
        addLeaf("./A/Leaf", "v");
        // Exec is granted here but not on ./A. The Exec test needs both: one node where the ACL
        // lets the request through and one where it does not.
        add("./Open", interior("Get=*&Add=*&Replace=*&Delete=*&Exec=*"));
        addLeaf("./Open/L", "o");
    }
};

// Each row asks for one node as one server and compares the status. The rows separate an ACL
// refusal (425) from a missing node (404) and from a URI with an empty segment (414), which is
// refused even for srv1, a server that ./A lists.
TEST_F(SrvTreeTest, GetFollowsTheAcl)
{
    struct Case {
        const char *uri;
        const char *server;
        int32_t status;
    };
    const Case cases[] = {
        {"./A/Leaf", "srv1", 200},  // inherited from ./A
        {"./A/Leaf", "srv2", 425},
        {"./A/Leaf", "srv", 425},   // a prefix of a listed server
        {"./Open/L", "anyone", 200},
        {"./Open/Missing", "anyone", 404},
        {"./A//B", "srv1", 414},
    };
    for (const Case &c : cases) {
        // A fresh record for each row, so a mask or value left by an earlier read cannot satisfy
        // the checks of a later one.
        Info i(MRVN_NODE_FORMAT | MRVN_NODE_VALUE);
        EXPECT_EQ(mrvn_SrvTreeGet(ctx, c.server, c.uri, &i.info), c.status) << c.uri << " " << c.server;
        // The 404 and 414 rows are judged by their status alone; nothing is asserted about the
        // record they leave.
        if (c.status == 200) {
            EXPECT_FALSE(i.value().empty());
        } else if (c.status == 425) {
            EXPECT_EQ(i.info.mask, 0u) << "a refused read releases the record";
        }
    }
}

// A null context, a null or empty server name and a null record all give 500. The empty name
// counts as no server at all, so it is not looked up in the ACL, which would give 425 here.
TEST_F(SrvTreeTest, ArgumentsAServerOperationNeeds)
{
    Info i(MRVN_NODE_VALUE);
    EXPECT_EQ(mrvn_SrvTreeGet(nullptr, "srv1", "./A/Leaf", &i.info), 500);
    EXPECT_EQ(mrvn_SrvTreeGet(ctx, nullptr, "./A/Leaf", &i.info), 500);
    EXPECT_EQ(mrvn_SrvTreeGet(ctx, "", "./A/Leaf", &i.info), 500);
    EXPECT_EQ(mrvn_SrvTreeGet(ctx, "srv1", "./A/Leaf", nullptr), 500);
    EXPECT_EQ(mrvn_SrvTreeDelete(ctx, "", "./A/Leaf"), 500);
    EXPECT_EQ(mrvn_SrvTreeExec(ctx, nullptr, 0, "./A/Leaf", nullptr, nullptr), 500);
}

// ./Open lets every server do everything, so each 405 below comes from a DDF policy: the wrong
// format, a command that is not listed, or too many children.
TEST_F(SrvTreeTest, PolicyRefusalsGive405)
{
    // ./Open itself is described as an interior node with no policy (null), which gives the
    // described children a described parent and leaves ./Open unrestricted.
    addPolicy("./Open", nullptr, MRVN_FORMAT_NODE);
    addPolicy("./Open/Int", policy(kAllCommands, MRVN_FORMAT_INT, MRVN_DF_OCC_ZERO_OR_MORE));
    addPolicy("./Open/L", policy(MRVN_CMD_GET | MRVN_CMD_ADD));
    addPolicy("./Open/Few", policy(kAllCommands, MRVN_FORMAT_NODE, MRVN_DF_OCC_ZERO_OR_MORE), MRVN_FORMAT_NODE);
    // The "<>" segment stands for a child of any name, so a, b and c below all fall under this one
    // entry and share its limit of 2.
    addPolicy("./Open/Few/<>", policy(kAllCommands, MRVN_FORMAT_CHR, MRVN_DF_OCC_ZERO_OR_N, 2));

    // The text "12" would do for either format. The same value is refused as chr and accepted as
    // int, so the declared format decides and not the content.
    mrvn_NodeInfo chr = leaf(MRVN_FORMAT_CHR, "12");
    EXPECT_EQ(mrvn_SrvTreeAdd(ctx, "srv", "./Open/Int", &chr), 405) << "wrong format";
    mrvn_NodeInfo i = leaf(MRVN_FORMAT_INT, "12");
    EXPECT_EQ(mrvn_SrvTreeAdd(ctx, "srv", "./Open/Int", &i), 200);

    mrvn_NodeInfo v = leaf(MRVN_FORMAT_CHR, "new");
    EXPECT_EQ(mrvn_SrvTreeReplace(ctx, "srv", "./Open/L", &v), 405) << "command not in the DDF";
    // A refused Replace must leave the old value in place; a status check alone would not notice a
    // write made before the refusal.
    EXPECT_EQ(value("./Open/L"), "o");
    EXPECT_EQ(mrvn_SrvTreeDelete(ctx, "srv", "./Open/L"), 405);

    // The parent has to exist before its children can be counted against the limit, and its own
    // policy lets the server add it as a node.
    mrvn_NodeInfo few = interior();
    ASSERT_EQ(mrvn_SrvTreeAdd(ctx, "srv", "./Open/Few", &few), 200);
    // Two children fill the limit of 2 exactly, and both must still be accepted. The next one
    // would be the third.
    for (const char *uri : {"./Open/Few/a", "./Open/Few/b"}) {
        mrvn_NodeInfo x = leaf(MRVN_FORMAT_CHR, "x");
        EXPECT_EQ(mrvn_SrvTreeAdd(ctx, "srv", uri, &x), 200) << uri;
    }
    mrvn_NodeInfo third = leaf(MRVN_FORMAT_CHR, "x");
    EXPECT_EQ(mrvn_SrvTreeAdd(ctx, "srv", "./Open/Few/c", &third), 405) << "occurrence exceeded";
    EXPECT_FALSE(exists("./Open/Few/c"));
}

// On ./A, srv2 may Add but not Replace, srv1 may do both and srv3 neither. The node srv2 adds gets
// an ACL naming srv2, the one srv1 adds gets none and inherits, and srv3 is refused.
TEST_F(SrvTreeTest, AddGetsTheDefaultAclWithoutReplaceOnTheParent)
{
    mrvn_NodeInfo info = leaf(MRVN_FORMAT_CHR, "x");
    ASSERT_EQ(mrvn_SrvTreeAdd(ctx, "srv2", "./A/New", &info), 200);
    // The result is read through the direct tree call, which takes no server name, so the check
    // does not depend on the ACL it is looking at.
    Info got(MRVN_NODE_ACL | MRVN_NODE_VERNO | MRVN_NODE_TSTAMP);
    ASSERT_EQ(mrvn_DirectTreeReadNode(ctx, "./A/New", &got.info), MRVN_OK);
    // The default ACL names the adding server for four commands. Exec is not among them.
    EXPECT_EQ(got.acl(), "Add=srv2&Get=srv2&Replace=srv2&Delete=srv2");
    EXPECT_EQ(got.info.verNo, 0);
    EXPECT_TRUE(got.info.mask & MRVN_NODE_TSTAMP);
    // The ACL, version number and time stamp appear on the node but not in the record passed in. A
    // caller may therefore use one record for several adds without carrying an ACL from one node
    // to the next.
    EXPECT_EQ(info.mask, MRVN_NODE_FORMAT | MRVN_NODE_VALUE | MRVN_NODE_SIZE) << "the caller's record is untouched";

    mrvn_NodeInfo other = leaf(MRVN_FORMAT_CHR, "y");
    ASSERT_EQ(mrvn_SrvTreeAdd(ctx, "srv1", "./A/Own", &other), 200);
    // An empty ACL means inheritance here. Since srv1 already holds Replace on the parent, it can
    // change the new node's ACL later without an entry of its own.
    Info none(MRVN_NODE_ACL);
    ASSERT_EQ(mrvn_DirectTreeReadNode(ctx, "./A/Own", &none.info), MRVN_OK);
    EXPECT_EQ(none.acl(), "") << "srv1 may Replace on ./A";

    mrvn_NodeInfo denied = leaf(MRVN_FORMAT_CHR, "z");
    EXPECT_EQ(mrvn_SrvTreeAdd(ctx, "srv3", "./A/No", &denied), 425);
}

// ./Open/B does not exist when ./Open/B/C is added, so it is created on the way as an interior
// node. The second half lets the leaf itself be refused, and the parent made for it must disappear
// as well.
TEST_F(SrvTreeTest, AddCreatesMissingParentsAndRemovesThemOnRefusal)
{
    mrvn_NodeInfo info = leaf(MRVN_FORMAT_CHR, "deep");
    ASSERT_EQ(mrvn_SrvTreeAdd(ctx, "srv", "./Open/B/C", &info), 200);
    Info b(MRVN_NODE_FORMAT);
    ASSERT_EQ(mrvn_DirectTreeReadNode(ctx, "./Open/B", &b.info), MRVN_OK);
    EXPECT_EQ(b.info.format, static_cast<uint32_t>(MRVN_FORMAT_NODE));
    EXPECT_EQ(value("./Open/B/C"), "deep");

    // ./Open/X is described without a restriction, so creating it is allowed, while ./Open/X/Y
    // lists Get alone. The refusal therefore concerns the leaf and not the parent, which is the
    // situation where an empty parent could be left behind.
    addPolicy("./Open", nullptr, MRVN_FORMAT_NODE);
    addPolicy("./Open/X", nullptr, MRVN_FORMAT_NODE);
    addPolicy("./Open/X/Y", policy(MRVN_CMD_GET));
    mrvn_NodeInfo refused = leaf(MRVN_FORMAT_CHR, "no");
    EXPECT_EQ(mrvn_SrvTreeAdd(ctx, "srv", "./Open/X/Y", &refused), 405);
    EXPECT_FALSE(exists("./Open/X")) << "the intermediate parent is removed again";
    EXPECT_FALSE(exists("./Open/X/Y"));
}

// The steps build on each other: the value is changed, then the leaf's ACL, then the leaf is
// deleted. The last Delete gives 404 only because the one before it succeeded.
TEST_F(SrvTreeTest, ReplaceAndDeleteFollowTheAcl)
{
    mrvn_NodeInfo v = leaf(MRVN_FORMAT_CHR, "w");
    EXPECT_EQ(mrvn_SrvTreeReplace(ctx, "srv2", "./A/Leaf", &v), 425);
    EXPECT_EQ(value("./A/Leaf"), "v");
    EXPECT_EQ(mrvn_SrvTreeReplace(ctx, "srv1", "./A/Leaf", &v), 200);
    EXPECT_EQ(value("./A/Leaf"), "w");
    // srv1 holds Replace on ./A, so the ACL gives no ground for a refusal and the missing node is
    // what gets reported.
    EXPECT_EQ(mrvn_SrvTreeReplace(ctx, "srv1", "./A/Missing", &v), 404);

    // A leaf's ACL change is judged by the parent's Replace.
    mrvn_NodeInfo acl = leaf(0, nullptr, "Get=*&Delete=srv1");
    // Narrows the request to the ACL alone. With format or value bits set it would also be a
    // change of content, and the status would no longer show which rule judged the ACL change.
    acl.mask = MRVN_NODE_ACL;
    EXPECT_EQ(mrvn_SrvTreeReplace(ctx, "srv2", "./A/Leaf", &acl), 425);
    EXPECT_EQ(mrvn_SrvTreeReplace(ctx, "srv1", "./A/Leaf", &acl), 200);

    // By now the leaf's own ACL and that of ./A both name srv1 alone for Delete, so srv2 is
    // refused whichever of the two is consulted.
    EXPECT_EQ(mrvn_SrvTreeDelete(ctx, "srv2", "./A/Leaf"), 425);
    EXPECT_TRUE(exists("./A/Leaf"));
    EXPECT_EQ(mrvn_SrvTreeDelete(ctx, "srv1", "./A/Leaf"), 200);
    EXPECT_FALSE(exists("./A/Leaf"));
    EXPECT_EQ(mrvn_SrvTreeDelete(ctx, "srv1", "./A/Leaf"), 404);
}

// An ACL change of an interior node is judged by that node's own effective
// ACL; of a leaf, by its parent's, even when the leaf has an ACL of its own.
TEST_F(SrvTreeTest, AclChangeIsJudgedByTheNodeWhenInteriorAndByTheParentWhenLeaf)
{
    // ./A grants Replace to srv1 only; ./A/Sub to srv9 only.
    add("./A/Sub", interior("Get=*&Replace=srv9"));
    // The leaf and its parent grant Replace to different servers, srv1 and srv9. Whoever succeeds
    // thus shows whose ACL was consulted.
    add("./A/Sub/L", leaf(MRVN_FORMAT_CHR, "l", "Get=*&Replace=srv1"));
    add("./A/Bare", interior());
    struct Case {
        const char *uri;
        const char *server;
        int32_t status;
    };
    const Case cases[] = {
        {"./A/Sub", "srv1", 425},    // Replace on the parent is not enough
        {"./A/Sub", "srv9", 200},    // its own ACL grants
        {"./A/Sub/L", "srv1", 425},  // the leaf's own ACL does not count
        {"./A/Sub/L", "srv9", 200},  // its parent's does
        {"./A/Bare", "srv1", 200},   // no ACL of its own: inherited from ./A
        {"./A/Bare", "srv9", 425},
    };
    // Each row reads the ACL, asks for a changed one as the row's server, reads it back and
    // restores the start state. A 200 must leave the wanted text, any other status the earlier
    // one.
    for (const Case &c : cases) {
        Info read(MRVN_NODE_ACL);
        ASSERT_EQ(mrvn_DirectTreeReadNode(ctx, c.uri, &read.info), MRVN_OK);
        const std::string before = read.acl();
        // The wanted ACL always differs from the present one, so a write can be told from a
        // refusal. For ./A/Sub and srv9 it is "Get=*&Replace=srv9&Exec=srv9"; for ./A/Bare, which
        // has none, it is "Get=*".
        const std::string wanted = before.empty() ? "Get=*" : before + "&Exec=" + c.server;
        mrvn_NodeInfo acl = leaf(0, nullptr, wanted.c_str());
        acl.mask = MRVN_NODE_ACL;
        EXPECT_EQ(mrvn_SrvTreeReplace(ctx, c.server, c.uri, &acl), c.status) << c.uri << " " << c.server;
        Info after(MRVN_NODE_ACL);
        ASSERT_EQ(mrvn_DirectTreeReadNode(ctx, c.uri, &after.info), MRVN_OK);
        EXPECT_EQ(after.acl(), c.status == 200 ? wanted : before) << c.uri << " " << c.server;
        // Reset, so that every row starts from the ACLs above.
        mrvn_NodeInfo reset = leaf(0, nullptr, before.c_str());
        // Without the reset, ./A/Bare would keep "Get=*" after its first row. It would no longer
        // inherit from ./A, and the srv9 row would test a different rule.
        reset.mask = MRVN_NODE_ACL;
        ASSERT_EQ(mrvn_DirectTreeWriteNode(ctx, nullptr, c.uri, &reset), MRVN_OK);
    }
}

// The root is refused at each layer, and each layer reports it in its own terms: 405 for a server,
// a plain failure from the helper called without a server, and the not-allowed code from the node
// API, the engine and the direct tree.
TEST_F(SrvTreeTest, DeletingTheRootIsRefusedWhateverTheAcl)
{
    // The tree's default root ACL grants no Delete. It is granted here, and the permission check
    // below confirms it with 1, so the refusals cannot be put down to the ACL.
    mrvn_NodeInfo acl = leaf(0, nullptr, "Add=*&Get=*&Replace=*&Delete=*");
    acl.mask = MRVN_NODE_ACL;
    ASSERT_EQ(mrvn_DirectTreeWriteNode(ctx, nullptr, ".", &acl), MRVN_OK);
    ASSERT_EQ(mrvn_ACLCheckPermission(ctx, ".", "srv", MRVN_CMD_DELETE, 0), 1);

    EXPECT_EQ(mrvn_SrvTreeDelete(ctx, "srv", "."), 405);
    EXPECT_EQ(mrvn_SvcHelpDeleteNodeP(ctx, "srv", "."), 405);
    EXPECT_EQ(mrvn_SvcHelpDeleteNodeP(ctx, nullptr, "."), MRVN_ERR_FAILED) << "the helper's engine refusal";
    EXPECT_EQ(mrvn_DeleteNode(ctx, 0, "."), MRVN_ERR_COMMAND_NOT_ALLOWED);
    EXPECT_EQ(mrvn_mtree_deleteNode(&engine, 0, "."), MRVN_ERR_COMMAND_NOT_ALLOWED);
    EXPECT_EQ(mrvn_DirectTreeDeleteNode(ctx, "."), MRVN_ERR_COMMAND_NOT_ALLOWED);
    EXPECT_EQ(value("./A/Leaf"), "v");
    EXPECT_EQ(value("./Open/L"), "o");
    // Nothing waits to be written either: the next start sees the same tree.
    reopen();
    EXPECT_EQ(value("./A/Leaf"), "v");
}

// An Add below a leaf (any format but node) would turn it into a parent.
class AddBelowLeafTest : public SrvTreeTest, public ::testing::WithParamInterface<uint32_t> {};

// Runs once per leaf format. Every way of adding a node is tried below the same leaf, and
// afterwards the leaf, its surroundings and the stored file must be as before.
TEST_P(AddBelowLeafTest, IsRefusedAndChangesNothing)
{
    const uint32_t format = GetParam();
    add("./Open/Leaf", leaf(format, "1"));
    // The new leaf must be in the file before the snapshot is taken. Otherwise the later sync
    // would write the leaf itself and the comparison at the end would fail for that reason.
    ASSERT_EQ(mrvn_SyncDMTree(ctx), MRVN_OK);
    const std::string file = dir.read("mgmtree.tre");
    // The first URI would make the leaf a parent directly. The second would first need the missing
    // ./Open/Leaf/Deeper, so it also checks that no intermediate parent is made on the way to the
    // refusal.
    for (const char *uri : {"./Open/Leaf/Child", "./Open/Leaf/Deeper/Child"}) {
        mrvn_NodeInfo info = leaf(MRVN_FORMAT_CHR, "c");
        EXPECT_EQ(mrvn_SrvTreeAdd(ctx, "srv", uri, &info), 405) << uri;
        EXPECT_EQ(mrvn_SvcHelpAddNodeP(ctx, "srv", uri, &info), 405) << uri;
        EXPECT_EQ(mrvn_SvcHelpAddNodeP(ctx, nullptr, uri, &info), MRVN_ERR_FAILED) << uri;
        EXPECT_EQ(mrvn_AddNode(ctx, 0, uri, &info), MRVN_ERR_COMMAND_NOT_ALLOWED) << uri;
        EXPECT_EQ(mrvn_AddCharNode(ctx, 0, uri, "c"), MRVN_ERR_COMMAND_NOT_ALLOWED) << uri;
        EXPECT_EQ(mrvn_AddInteriorNode(ctx, 0, uri), MRVN_ERR_COMMAND_NOT_ALLOWED) << uri;
        EXPECT_EQ(mrvn_DirectTreeAddNode(ctx, nullptr, uri, &info), MRVN_ERR_COMMAND_NOT_ALLOWED) << uri;
        // The source ./Open/L can be read by any server, so the 405 belongs to the target.
        EXPECT_EQ(mrvn_SrvTreeCopy(ctx, "srv", "./Open/L", uri, nullptr), 405) << uri;
    }
    Info node(MRVN_NODE_FORMAT | MRVN_NODE_VALUE | MRVN_NODE_SIZE);
    ASSERT_EQ(mrvn_DirectTreeReadNode(ctx, "./Open/Leaf", &node.info), MRVN_OK);
    EXPECT_EQ(node.info.format, format);
    EXPECT_EQ(node.value(), "1");
    EXPECT_FALSE(exists("./Open/Leaf/Child"));
    EXPECT_FALSE(exists("./Open/Leaf/Deeper"));
    // Syncs again before comparing, so that a change still held in memory would reach the file and
    // show as a difference.
    ASSERT_EQ(mrvn_SyncDMTree(ctx), MRVN_OK);
    EXPECT_EQ(dir.read("mgmtree.tre"), file) << "no tree was changed";
}

// Seven formats are listed; MRVN_FORMAT_NODE is left out because a node of that format may have
// children, which the next test covers.
INSTANTIATE_TEST_SUITE_P(Formats, AddBelowLeafTest,
                         ::testing::Values(static_cast<uint32_t>(MRVN_FORMAT_CHR), static_cast<uint32_t>(MRVN_FORMAT_INT),
                                           static_cast<uint32_t>(MRVN_FORMAT_BOOL), static_cast<uint32_t>(MRVN_FORMAT_B64),
                                           static_cast<uint32_t>(MRVN_FORMAT_BIN), static_cast<uint32_t>(MRVN_FORMAT_NULL),
                                           static_cast<uint32_t>(MRVN_FORMAT_XML)),
                         [](const ::testing::TestParamInfo<uint32_t> &info) {
                             // The numeric format makes the test name. Names within a suite must
                             // be unique, so two formats with the same number could not both be
                             // listed.
                             return "Format" + std::to_string(info.param);
                         });

// The counterpart of the refusals above: below an interior node, both the node API and a server's
// Add still create the missing level in between, X for one and P for the other.
TEST_F(SrvTreeTest, AddBelowAnInteriorNodeStillCreatesMissingParents)
{
    add("./Open/Dir", interior());
    EXPECT_EQ(mrvn_AddCharNode(ctx, 0, "./Open/Dir/X/Y", "y"), MRVN_OK);
    mrvn_NodeInfo info = leaf(MRVN_FORMAT_CHR, "z");
    EXPECT_EQ(mrvn_SrvTreeAdd(ctx, "srv", "./Open/Dir/P/Q", &info), 200);
    EXPECT_EQ(value("./Open/Dir/X/Y"), "y");
    EXPECT_EQ(value("./Open/Dir/P/Q"), "z");
}

// A server identifier goes into the default ACL of the nodes it adds.  One
// that holds ACL syntax or white space would write ACL entries of its own:
// then the node gets no ACL and inherits its parent's.
struct ServerIdCase {
    // Becomes the test's name, so it has to be unique and consist of letters, digits or
    // underscores.
    const char *name;
    const char *server;
    // True when the added node is expected to carry a default ACL of its own, false when its ACL
    // must stay empty.
    bool ownAcl;
};

// GoogleTest finds this by argument type and uses it to show the parameter. Without it a failure
// would list the bytes of the struct, pointers included.
void PrintTo(const ServerIdCase &c, std::ostream *os)
{
    *os << c.name;
}

class DefaultAclServerIdTest : public SrvTreeTest, public ::testing::WithParamInterface<ServerIdCase> {};

// The Add itself succeeds for every identifier, odd ones included; what differs is whether the
// identifier is written into the new node's ACL.
TEST_P(DefaultAclServerIdTest, OnlyAPlainIdentifierIsWrittenIntoTheAcl)
{
    const ServerIdCase &c = GetParam();
    // ./Drop needs an ACL of its own because it would otherwise inherit "Replace=*" from the root.
    // Then every server could Replace on the parent, and no default ACL would be due even for the
    // plain identifier.
    add("./Drop", interior("Add=*&Get=*"));  // no Replace for anyone
    mrvn_NodeInfo info = leaf(MRVN_FORMAT_CHR, "x");
    ASSERT_EQ(mrvn_SrvTreeAdd(ctx, c.server, "./Drop/N", &info), 200);
    Info got(MRVN_NODE_ACL);
    ASSERT_EQ(mrvn_DirectTreeReadNode(ctx, "./Drop/N", &got.info), MRVN_OK);
    const std::string s = c.server;
    // For "srv.example-1_A" all four entries name that server. Pasted in unchecked, "x&Replace=*"
    // would begin the ACL with "Add=x&Replace=*" and so grant Replace to everyone; the expected
    // text for it is empty.
    EXPECT_EQ(got.acl(), c.ownAcl ? "Add=" + s + "&Get=" + s + "&Replace=" + s + "&Delete=" + s : "");
    // Whatever the identifier, nobody gains Replace or Delete on the node.
    EXPECT_EQ(mrvn_ACLCheckPermission(ctx, "./Drop/N", "other", MRVN_CMD_REPLACE, 0), 0);
    EXPECT_EQ(mrvn_ACLCheckPermission(ctx, "./Drop/N", "other", MRVN_CMD_DELETE, 0), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Identifiers, DefaultAclServerIdTest,
    ::testing::Values(ServerIdCase{"Plain", "srv.example-1_A", true},
                      ServerIdCase{"Ampersand", "x&Replace=*", false}, ServerIdCase{"Plus", "x+other", false},
                      ServerIdCase{"Equals", "x=y", false}, ServerIdCase{"Star", "*", false},
                      ServerIdCase{"Blank", "x other", false}, ServerIdCase{"Tab", "x\tother", false},
                      ServerIdCase{"Newline", "x\nReplace=*", false}, ServerIdCase{"CarriageReturn", "x\r", false}),
    [](const ::testing::TestParamInfo<ServerIdCase> &info) { return std::string(info.param.name); });

// Without a request record the copy takes the source as it is. With one, the format or type it
// states is compared with the source: a mismatch gives 403 and creates no target. Reading the
// source needs Get, hence 425 for srv2.
TEST_F(SrvTreeTest, CopyTakesTheNodeAndChecksTheRequest)
{
    add("./Open/Src", leaf(MRVN_FORMAT_CHR, "payload", nullptr, "text/plain"));
    EXPECT_EQ(mrvn_SrvTreeCopy(ctx, "srv", "./Open/Src", "./Open/Dst", nullptr), 200);
    EXPECT_EQ(value("./Open/Dst"), "payload");

    // States a format but no value. The source is chr, so asking for int is a mismatch.
    mrvn_NodeInfo wantInt = leaf(MRVN_FORMAT_INT, nullptr);
    EXPECT_EQ(mrvn_SrvTreeCopy(ctx, "srv", "./Open/Src", "./Open/D2", &wantInt), 403);
    mrvn_NodeInfo wantType = leaf(0, nullptr, nullptr, "application/octet-stream");
    // Restricts the record to the type, so that "application/octet-stream" against the source's
    // "text/plain" is the sole reason for the 403.
    wantType.mask = MRVN_NODE_TYPE;
    EXPECT_EQ(mrvn_SrvTreeCopy(ctx, "srv", "./Open/Src", "./Open/D3", &wantType), 403);
    EXPECT_FALSE(exists("./Open/D2"));
    EXPECT_EQ(mrvn_SrvTreeCopy(ctx, "srv2", "./A/Leaf", "./Open/D4", nullptr), 425) << "no Get on the source";

    // An interior node is copied without its child listing as value.
    EXPECT_EQ(mrvn_SrvTreeCopy(ctx, "srv1", "./A", "./Open/ACopy", nullptr), 200);
    // The copy is a node with an empty value: the name of the child Leaf was neither stored as
    // text nor turned into a child.
    Info copy(MRVN_NODE_FORMAT | MRVN_NODE_VALUE);
    ASSERT_EQ(mrvn_DirectTreeReadNode(ctx, "./Open/ACopy", &copy.info), MRVN_OK);
    EXPECT_EQ(copy.info.format, static_cast<uint32_t>(MRVN_FORMAT_NODE));
    EXPECT_EQ(copy.value(), "");
}

// The reasons are ranked: a missing node gives 404 and a missing Exec right 425, and a request
// that passes both ends at 406 because no plug-in handles the node.
TEST_F(SrvTreeTest, ExecWithoutPluginIsNotSupported)
{
    EXPECT_EQ(mrvn_SrvTreeExec(ctx, "srv", 0, "./Open/L", "data", "corr"), 406);
    EXPECT_EQ(mrvn_SrvTreeExec(ctx, "srv2", 0, "./A/Leaf", nullptr, nullptr), 425);
    EXPECT_EQ(mrvn_SrvTreeExec(ctx, "srv", 0, "./Open/Missing", nullptr, nullptr), 404);
    // The engine's own entry point reports the same 406 here, not one of the MRVN_ERR codes.
    EXPECT_EQ(mrvn_mtree_exec(&engine, nullptr, "./Open/L", "srv", 0, nullptr, nullptr), 406);
}

} // namespace
} // namespace svctest
