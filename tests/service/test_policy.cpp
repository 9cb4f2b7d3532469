// DDF policy: lookup, command permission, node verification, default
// properties, delegate registration, policy files.
#include "service_fixture.h"
#include "dme/mrvn_nodeinfo.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_ddf.h"
#include "dme/engine/mrvn_dmtree_engine.h"
#include "dme/engine/mrvn_mt_node.h"
#include "dme/engine/mrvn_mt_tree.h"

namespace svctest {
namespace {

// Checks the policy engine by pairing two trees: addPolicy() describes which nodes may exist and
// what may be done to them, while add() and addLeaf() store the nodes that those rules are counted
// against. Answers are 1 for allowed and 0 for refused, and the log is searched where the reason
// for a refusal matters.
class PolicyTest : public ServiceTest {};

TEST_F(PolicyTest, UriWithoutPolicyNodeAllowsEveryCommandAndEveryAdd)
{
    for (uint32_t cmd : {MRVN_CMD_ADD, MRVN_CMD_COPY, MRVN_CMD_DELETE, MRVN_CMD_EXEC, MRVN_CMD_GET, MRVN_CMD_REPLACE})
        EXPECT_EQ(mrvn_DFPolicyGetAccessPermission(ctx, "./Free/X", 0, cmd), 1) << cmd;
    // With a parent and one child stored, an add under it is still allowed: without a policy node
    // there is no occurrence limit to reach.
    add("./Free", interior());
    addLeaf("./Free/Y", "y");
    EXPECT_EQ(mrvn_DFPolicyVerifyNode(ctx, "./Free/X", MRVN_FORMAT_CHR, "text/plain"), 1);
}

TEST_F(PolicyTest, PolicyNodeWithoutPropertiesUsesBuiltInZeroOrOne)
{
    // The policy for ./A only serves as the parent of ./A/B; neither has properties, so the
    // built-in rules apply.
    addPolicy("./A", nullptr, MRVN_FORMAT_NODE);
    addPolicy("./A/B", nullptr);
    add("./A", interior());
    EXPECT_EQ(mrvn_DFPolicyGetAccessPermission(ctx, "./A/B", 0, MRVN_CMD_EXEC), 1);
    EXPECT_EQ(mrvn_DFPolicyVerifyNode(ctx, "./A/B", 0, nullptr), 1);
    // Gives ./A its first child. The same request for ./A/B is now refused although ./A/B is not
    // stored itself, because the built-in zero or one is held against the children of the parent.
    addLeaf("./A/Other", "x");
    EXPECT_EQ(mrvn_DFPolicyVerifyNode(ctx, "./A/B", 0, nullptr), 0);
    EXPECT_NE(logText().find("Number of nodes above occurence upper limit."), std::string::npos);
}

TEST_F(PolicyTest, OccurrenceOfAnUnnamedPlaceholder)
{
    struct Case {
        // The limit is tested as if the new node were already there: with N of 2, one existing
        // child leaves room and two do not. N matters only for the two OR_N kinds.
        uint32_t occurrence;
        int32_t n;
        int existing;
        int32_t expected;
    };
    const Case cases[] = {
        {MRVN_DF_OCC_ZERO_OR_MORE, 0, 5, 1},
        {MRVN_DF_OCC_ONE_OR_MORE, 0, 5, 1},
        {MRVN_DF_OCC_ZERO_OR_N, 2, 1, 1},
        {MRVN_DF_OCC_ZERO_OR_N, 2, 2, 0},
        {MRVN_DF_OCC_ONE_OR_N, 3, 3, 0},
        {MRVN_DF_OCC_ZERO_OR_N, -1, 7, 1},  // a negative N has no limit
        {MRVN_DF_OCC_ONE, 0, 0, 1},
        {MRVN_DF_OCC_ONE, 0, 1, 0},
    };
    int round = 0;
    for (const Case &c : cases) {
        // Each case gets its own parent, such as ./Acc0 and ./Acc1, so children stored for one
        // case are not counted in the next.
        std::string acc = "./Acc" + std::to_string(round++);
        addPolicy(acc, nullptr, MRVN_FORMAT_NODE);
        // The name <> is the unnamed placeholder, which stands for children of whatever name, here
        // E0, E1 and New.
        addPolicy(acc + "/<>", policy(kAllCommands, MRVN_FORMAT_NODE, c.occurrence, c.n));
        add(acc.c_str(), interior());
        for (int i = 0; i < c.existing; ++i)
            add((acc + "/E" + std::to_string(i)).c_str(), interior());
        EXPECT_EQ(mrvn_DFPolicyVerifyNode(ctx, (acc + "/New").c_str(), MRVN_FORMAT_NODE, nullptr), c.expected)
            << "occurrence " << c.occurrence << " N " << c.n << " with " << c.existing;
    }
}

TEST_F(PolicyTest, NamedPolicyNodeWinsOverUnnamedSibling)
{
    addPolicy("./A", nullptr, MRVN_FORMAT_NODE);
    addPolicy("./A/<>", policy(MRVN_CMD_GET));
    addPolicy("./A/Name", policy(kAllCommands));
    // The placeholder grants only GET, so this answer can come only from the policy node called
    // Name. The next line asks the same for another name and is refused.
    EXPECT_EQ(mrvn_DFPolicyGetAccessPermission(ctx, "./A/Name", 0, MRVN_CMD_REPLACE), 1);
    EXPECT_EQ(mrvn_DFPolicyGetAccessPermission(ctx, "./A/Other", 0, MRVN_CMD_REPLACE), 0);
    EXPECT_EQ(mrvn_DFPolicyGetAccessPermission(ctx, "./A/Other", 0, MRVN_CMD_GET), 1);
}

TEST_F(PolicyTest, UnnamedCandidatesAreChosenByFormat)
{
    addPolicy("./A", nullptr, MRVN_FORMAT_NODE);
    addPolicy("./A/<>", policy(MRVN_CMD_GET, MRVN_FORMAT_INT), MRVN_FORMAT_INT);
    // A second placeholder under the same parent is legal, so the two share a name and differ in
    // format. The check on the pointer makes sure that it was really added and did not collide
    // with the first.
    dt_NODE *second = addPolicy("./A/<>", policy(MRVN_CMD_REPLACE, MRVN_FORMAT_CHR), MRVN_FORMAT_CHR);
    ASSERT_NE(second, nullptr);
    // No format given: two candidates, no policy node; the built-in allows.
    EXPECT_EQ(mrvn_DFPolicyGetAccessPermission(ctx, "./A/X", 0, MRVN_CMD_DELETE), 1);
    EXPECT_NE(logText().find("DF Policy for uri ./A/X not available. Applying default."), std::string::npos);
    // A format picks the candidate of that format.
    EXPECT_EQ(mrvn_DFPolicyGetAccessPermission(ctx, "./A/X", MRVN_FORMAT_CHR, MRVN_CMD_REPLACE), 1);
    // The candidate for CHR grants only REPLACE. A 1 here would mean that rights of the INT
    // candidate had leaked in.
    EXPECT_EQ(mrvn_DFPolicyGetAccessPermission(ctx, "./A/X", MRVN_FORMAT_CHR, MRVN_CMD_GET), 0);
    EXPECT_EQ(mrvn_DFPolicyGetAccessPermission(ctx, "./A/X", MRVN_FORMAT_INT, MRVN_CMD_GET), 1);
    // On the way only an interior placeholder qualifies: none here.
    EXPECT_EQ(mrvn_DFPolicyGetAccessPermission(ctx, "./A/X/Y", 0, MRVN_CMD_DELETE), 1);
}

TEST_F(PolicyTest, DeleteHonoursScopeAndLowerOccurrence)
{
    // The command list grants DELETE, so the refusal below can only come from the permanent scope.
    addPolicy("./P", policy(kAllCommands, 0, 0, 0, MRVN_DF_SCOPE_PERMANENT), MRVN_FORMAT_NODE);
    addPolicy("./L", nullptr, MRVN_FORMAT_NODE);
    addPolicy("./L/<>", policy(kAllCommands, MRVN_FORMAT_CHR, MRVN_DF_OCC_ONE_OR_MORE));
    add("./P", interior());
    add("./L", interior());
    addLeaf("./L/a", "1");
    addLeaf("./L/b", "2");

    EXPECT_EQ(mrvn_DFPolicyGetAccessPermission(ctx, "./P", 0, MRVN_CMD_DELETE), 0);
    EXPECT_NE(logText().find("Permanent node must not be deleted."), std::string::npos);
    // Two children are stored and at least one must stay, so one may go. The question itself
    // removes nothing; the real delete follows.
    EXPECT_EQ(mrvn_DFPolicyGetAccessPermission(ctx, "./L/a", MRVN_FORMAT_CHR, MRVN_CMD_DELETE), 1);
    ASSERT_EQ(mrvn_DirectTreeDeleteNode(ctx, "./L/a"), MRVN_OK);
    // Deleting ./L/b would leave no child where one or more is required, so the same rule that
    // allowed the first delete refuses this one.
    EXPECT_EQ(mrvn_DFPolicyGetAccessPermission(ctx, "./L/b", MRVN_FORMAT_CHR, MRVN_CMD_DELETE), 0);
    EXPECT_NE(logText().find("Number of nodes below occurence lower limit."), std::string::npos);
}

TEST_F(PolicyTest, VerifyChecksFormatAndTypeWhenGiven)
{
    // The test never stores ./I, so the occurrence of zero or one leaves room in each case, and
    // format and type alone decide.
    addPolicy("./I", policy(kAllCommands, MRVN_FORMAT_INT, MRVN_DF_OCC_ZERO_OR_ONE, 0, 0, "text/plain"));
    struct Case {
        // Format 0 and a null type mean not given, and what is not given is not checked.
        uint32_t format;
        const char *type;
        int32_t expected;
    };
    const Case cases[] = {
        {MRVN_FORMAT_CHR, nullptr, 0},
        {MRVN_FORMAT_INT, nullptr, 1},
        {0, nullptr, 1},
        {0, "text/plain", 1},
        {0, "application/octet-stream", 0},
        {MRVN_FORMAT_INT, "text/plain", 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(mrvn_DFPolicyVerifyNode(ctx, "./I", c.format, c.type), c.expected)
            << c.format << " " << (c.type ? c.type : "-");
    // The log is searched once after the loop, since the cases differ in which of the two messages
    // they cause.
    EXPECT_NE(logText().find("The format does not match DFFormat in the policy."), std::string::npos);
    EXPECT_NE(logText().find("The node type does not match DFType in the policy."), std::string::npos);
}

TEST_F(PolicyTest, RootCannotBeVerifiedAndLookupErrorsComeBack)
{
    EXPECT_EQ(mrvn_DFPolicyVerifyNode(ctx, ".", MRVN_FORMAT_NODE, nullptr), 0);
    // The text is compared as logged, with its spelling and its four tabs, so a change to the
    // message has to be made here as well.
    EXPECT_NE(logText().find("Verification for root forbidden(root canot be added).\t\t\t\tPolicy request rejected."),
              std::string::npos);
    // A failed lookup returns its error code instead of 0. Callers must therefore compare the
    // answer with 1, as a plain truth test would take an error for permission.
    EXPECT_EQ(mrvn_DFPolicyGetAccessPermission(ctx, "./A//B", 0, MRVN_CMD_GET), MRVN_ERR_STORE_INVALID_URI);
    EXPECT_EQ(mrvn_DFPolicyGetAccessPermission(ctx, "", 0, MRVN_CMD_GET), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_DFPolicyGetAccessPermission(ctx, ".", 0, MRVN_CMD_GET), 1);
}

TEST_F(PolicyTest, DefaultPropertiesFromThePolicyRecord)
{
    // Only a format and a default value are passed in, yet the type comes back as text/plain
    // below.
    addPolicy("./D", policy(kAllCommands, MRVN_FORMAT_CHR, 0, 0, 0, nullptr, "10"));
    Info i(MRVN_NODE_ALL);
    ASSERT_EQ(mrvn_DFPolicyGetDefaultPropValues(ctx, "./D", 0, &i.info), MRVN_OK);
    EXPECT_EQ(i.value(), "10");
    // The size counts the two characters of 10 without a terminator.
    EXPECT_EQ(i.info.size, 2u);
    EXPECT_EQ(i.info.format, static_cast<uint32_t>(MRVN_FORMAT_CHR));
    EXPECT_EQ(i.type(), "text/plain");

    // Without a policy node: nothing but the type, and the given format.
    Info none(MRVN_NODE_ALL);
    ASSERT_EQ(mrvn_DFPolicyGetDefaultPropValues(ctx, "./Nothing", MRVN_FORMAT_NODE, &none.info), MRVN_OK);
    // Everything was asked for, but the mask must hold exactly these two bits, so a caller cannot
    // mistake an unset value or title for a real default.
    EXPECT_EQ(none.info.mask, MRVN_NODE_TYPE | MRVN_NODE_FORMAT);
    EXPECT_EQ(none.type(), "");
    EXPECT_EQ(none.info.format, static_cast<uint32_t>(MRVN_FORMAT_NODE));

    Info bad(MRVN_NODE_ALL);
    // An empty URI is a plain failure here, whereas the permission call answers
    // MRVN_ERR_INVALID_PARAM for it.
    EXPECT_EQ(mrvn_DFPolicyGetDefaultPropValues(ctx, "", 0, &bad.info), MRVN_ERR_FAILED);
    EXPECT_EQ(mrvn_DFPolicyGetDefaultPropValues(ctx, "./D", 0, nullptr), MRVN_ERR_FAILED);
}

TEST_F(PolicyTest, DefaultPropertiesFromRunTimePropertiesFollowTheRequest)
{
    // Two formats are set on purpose: INT in the policy record and BOOL in the node's run-time
    // properties, so the result shows which source was used.
    dt_NODE *node = addPolicy("./R", policy(kAllCommands, MRVN_FORMAT_INT, 0, 0, 0, nullptr, "7"), MRVN_FORMAT_BOOL);
    node->info->acl = strdup("Get=*");
    node->info->title = strdup("the title");
    // The strings count only together with their mask bits, so both have to be set when a property
    // is planted by hand.
    node->info->mask |= MRVN_NODE_ACL | MRVN_NODE_TITLE;

    // Asks for one property that the node has and one that it lacks. The title is present but not
    // asked for, so it must stay out of the answer, and the policy's default of 7 does not fill in
    // for the missing value.
    Info some(MRVN_NODE_ACL | MRVN_NODE_VALUE);
    ASSERT_EQ(mrvn_DFPolicyGetDefaultPropValues(ctx, "./R", 0, &some.info), MRVN_OK);
    EXPECT_EQ(some.acl(), "Get=*");
    EXPECT_EQ(some.info.format, static_cast<uint32_t>(MRVN_FORMAT_BOOL));  // RTProperties win over DFFormat
    EXPECT_FALSE(some.info.mask & MRVN_NODE_TITLE);
    EXPECT_FALSE(some.info.mask & MRVN_NODE_VALUE);  // the RTProperties hold no value
    EXPECT_EQ(some.type(), "text/plain");

    // Here the caller names a format, and CHR comes back in place of both BOOL and INT. SIZE is
    // delivered without having been asked for.
    Info title(MRVN_NODE_TITLE);
    ASSERT_EQ(mrvn_DFPolicyGetDefaultPropValues(ctx, "./R", MRVN_FORMAT_CHR, &title.info), MRVN_OK);
    EXPECT_STREQ(title.info.title, "the title");
    EXPECT_TRUE(title.info.mask & MRVN_NODE_SIZE);
    EXPECT_EQ(title.info.format, static_cast<uint32_t>(MRVN_FORMAT_CHR));
}

TEST_F(PolicyTest, DelegateRegistrationNeedsPermanentScopeAndAStoredNode)
{
    addPolicy("./Perm", policy(kAllCommands, 0, 0, 0, MRVN_DF_SCOPE_PERMANENT));
    addPolicy("./Dyn", policy(kAllCommands, 0, 0, 0, MRVN_DF_SCOPE_DYNAMIC));
    EXPECT_EQ(mrvn_DFPolicyGetTSDelegatePermission(ctx, "./Perm", 0), 0);  // not stored yet
    addLeaf("./Perm", "p");
    addLeaf("./Dyn", "d");
    // The same question was refused three lines earlier; storing the node is what turned the
    // answer.
    EXPECT_EQ(mrvn_DFPolicyGetTSDelegatePermission(ctx, "./Perm", 0), 1);
    EXPECT_EQ(mrvn_DFPolicyGetTSDelegatePermission(ctx, "./Dyn", 0), 0);
    // Without a policy, delegation is refused, the opposite of command permission, which is
    // granted in that case.
    EXPECT_EQ(mrvn_DFPolicyGetTSDelegatePermission(ctx, "./NoPolicy", 0), 0);
}

TEST_F(PolicyTest, PolicyFilesLoadOrFailWithTheirCodes)
{
    dt_MT_TREE *tree = nullptr;
    EXPECT_EQ(mrvn_DFPolicyInitialize("", &tree), MRVN_ERR_INVALID_PARAM);
    // The name is passed without its extension, which the loader adds: the file written below is
    // broken.dfp but is loaded as broken.
    EXPECT_EQ(mrvn_DFPolicyInitialize(dir.file("missing").c_str(), &tree), MRVN_ERR_NOT_INITIALIZED);
    EXPECT_EQ(tree, nullptr);
    dir.write("broken.dfp", "not a tree");
    // A file that cannot be parsed gives the same code as one that is missing, so the code alone
    // does not tell them apart.
    EXPECT_EQ(mrvn_DFPolicyInitialize(dir.file("broken").c_str(), &tree), MRVN_ERR_NOT_INITIALIZED);
    ASSERT_EQ(mrvn_DFPolicyInitialize(dir.file("mgmtree").c_str(), &tree), MRVN_OK);
    ASSERT_NE(tree, nullptr);
    EXPECT_STREQ(tree->root->name, ".");
    mrvn_DFPolicyRelease(tree);
    // Both release functions accept null, so cleanup code needs no check of its own.
    mrvn_DFPolicyRelease(nullptr);
    mrvn_DFPolicyFreePolicy(nullptr);
}

TEST_F(PolicyTest, MissingPolicyFileFailsTreeInitialisation)
{
    // The fixture has already opened the engine with a good policy, so that must be closed before
    // initialisation can be tried again.
    close();
    // Asserted so that the test cannot pass on a file that was never there.
    ASSERT_EQ(remove(dir.file("mgmtree.dfp").c_str()), 0);
    // A missing policy alone makes the whole initialisation fail, and the engine is left without a
    // tree.
    EXPECT_EQ(mrvn_DMTreeGlobalInit(&engine, dir.path().c_str(), nullptr, "mgmtree"), nullptr);
    EXPECT_EQ(engine.dmTree, nullptr);
}

} // namespace
} // namespace svctest
