// The in-memory management tree: lookup, add, delete, mounted nodes, and
// that every failure leaves the tree as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tree_test_support.h"
#include "dme/mrvn_nodeinfo.h"
#include "dme/engine/mrvn_ddf.h"
#include "dme/engine/mrvn_mt_node.h"
#include "dme/engine/mrvn_mt_tree.h"

using namespace treetest;

namespace {

// ./A, ./A/B, ./A/B2, ./M; mounted ./X/Y/N with child C.
struct SampleTree {
    TreePtr tree{dt_MT_TREE_Init("1.2")};
    // Parents come before children because an add needs its parent in place. The checks are EXPECT
    // and not ASSERT, since ASSERT returns from the function and cannot be used in a constructor.
    SampleTree()
    {
        EXPECT_EQ(dt_MT_TREE_AddNode(tree.get(), "./A", nullptr, makeInfo(nullptr, 0, MRVN_FORMAT_NODE), nullptr), 0);
        EXPECT_EQ(dt_MT_TREE_AddNode(tree.get(), "./A/B", nullptr, makeInfo("b"), nullptr), 0);
        EXPECT_EQ(dt_MT_TREE_AddNode(tree.get(), "./A/B2", nullptr, makeInfo("b2"), nullptr), 0);
        EXPECT_EQ(dt_MT_TREE_AddNode(tree.get(), "./M", nullptr, nullptr, nullptr), 0);
        // Only N becomes a node, directly under the root; X and Y exist just as text in its mount
        // path.
        EXPECT_EQ(dt_MT_TREE_AddNode(tree.get(), "./X/Y/N", "./X/Y", makeInfo(nullptr, 0, MRVN_FORMAT_NODE), nullptr),
                  0);
        EXPECT_EQ(dt_MT_TREE_AddNode(tree.get(), "./X/Y/N/C", nullptr, makeInfo("c"), nullptr), 0);
    }
    // Gives null both for a missing node and for an invalid URI. The pointer belongs to the tree,
    // so it must not be used after the node is deleted.
    dt_NODE *at(const char *uri)
    {
        dt_NODE *node = nullptr;
        return dt_MT_TREE_FindNode(tree.get(), uri, &node) == 0 ? node : nullptr;
    }
};

struct LookupCase {
    const char *uri;
    int32_t result;
    const char *node;     // URI of the expected node (found) or would-be parent; null: none
    const char *segment;  // the missing segment; null: none
};

class LookupTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(LookupTest, ResolvesAsSpecified)
{
    const LookupCase &c = GetParam();
    SampleTree sample;
    LogCapture log;
    // Both outputs start with values no lookup would return, so a case expecting null passes only
    // if Lookup really writes null.
    dt_NODE *node = reinterpret_cast<dt_NODE *>(1);
    const char *segment = "unset";
    EXPECT_EQ(dt_MT_TREE_Lookup(sample.tree.get(), c.uri, &node, &segment), c.result);
    dt_NODE *expected = c.node == nullptr ? nullptr : sample.at(c.node);
    if (c.node != nullptr) {
        // Without this stop, a mistyped URI in the table would make expected null and could match
        // a null result by accident.
        ASSERT_NE(expected, nullptr) << c.node;
    }
    EXPECT_EQ(node, expected);
    if (c.segment == nullptr) {
        EXPECT_EQ(segment, nullptr);
    } else {
        EXPECT_STREQ(segment, c.segment);
    }
    // The message must appear for invalid URIs and stay away otherwise. This is checked before the
    // FindNode call below, which can log the same text and would hide a silent Lookup.
    EXPECT_EQ(log.contains("MT_TREE::FindNode: invalid URI"), c.result == DT_MT_TREE_INVALID_URI);
    // FindNode agrees: 0 only when found.
    dt_NODE *found = nullptr;
    // FindNode folds the two kinds of failure into 1 and hands out no would-be parent: for "./A/Z"
    // Lookup gives ./A and "Z", while FindNode leaves null.
    EXPECT_EQ(dt_MT_TREE_FindNode(sample.tree.get(), c.uri, &found), c.result == DT_MT_TREE_FOUND ? 0 : 1);
    EXPECT_EQ(found, c.result == DT_MT_TREE_FOUND ? expected : nullptr);
}

// A miss names a parent only when the last segment alone is missing: "./A/Z" gives ./A and "Z",
// but "./A/Z/C" gives nothing because ./A/Z is absent too. "./X" is a plain miss under the root
// although a mount path starts with it, and the leading "./" may be left out, as in "A/B".
INSTANTIATE_TEST_SUITE_P(
    Uris, LookupTest,
    ::testing::Values(LookupCase{".", DT_MT_TREE_FOUND, ".", nullptr},
                      LookupCase{"./A", DT_MT_TREE_FOUND, "./A", nullptr},
                      LookupCase{"A/B", DT_MT_TREE_FOUND, "./A/B", nullptr},
                      LookupCase{"./A/B2", DT_MT_TREE_FOUND, "./A/B2", nullptr},
                      LookupCase{"./Z", DT_MT_TREE_NOT_FOUND, ".", "Z"},
                      LookupCase{"./A/Z", DT_MT_TREE_NOT_FOUND, "./A", "Z"},
                      LookupCase{"./A/B/C", DT_MT_TREE_NOT_FOUND, "./A/B", "C"},
                      LookupCase{"./A/Z/C", DT_MT_TREE_NOT_FOUND, nullptr, nullptr},
                      LookupCase{"./a", DT_MT_TREE_NOT_FOUND, ".", "a"},  // case-sensitive
                      LookupCase{"./X/Y/N", DT_MT_TREE_FOUND, "./X/Y/N", nullptr},
                      LookupCase{"./X/Y/N/C", DT_MT_TREE_FOUND, "./X/Y/N/C", nullptr},
                      LookupCase{"./X/Y/N/D", DT_MT_TREE_NOT_FOUND, "./X/Y/N", "D"},
                      LookupCase{"./X/Y/NN", DT_MT_TREE_NOT_FOUND, nullptr, nullptr},  // N only as a whole segment
                      LookupCase{"./X", DT_MT_TREE_NOT_FOUND, ".", "X"},
                      LookupCase{"", DT_MT_TREE_INVALID_URI, nullptr, nullptr},
                      LookupCase{"/A", DT_MT_TREE_INVALID_URI, nullptr, nullptr},
                      LookupCase{"./A/", DT_MT_TREE_INVALID_URI, nullptr, nullptr},
                      LookupCase{"./A//B", DT_MT_TREE_INVALID_URI, nullptr, nullptr},
                      LookupCase{"./A/.", DT_MT_TREE_INVALID_URI, nullptr, nullptr},
                      LookupCase{"./", DT_MT_TREE_INVALID_URI, nullptr, nullptr}));

// Null and malformed URIs give the same result 1 as other failures, so callers can tell them apart
// only by the log.
TEST(MtTree, NullUriIsInvalidForFindAddAndDelete)
{
    TreePtr tree(dt_MT_TREE_Init(nullptr));
    LogCapture log;
    dt_NODE *node = nullptr;
    EXPECT_EQ(dt_MT_TREE_FindNode(tree.get(), nullptr, &node), 1);
    EXPECT_EQ(dt_MT_TREE_AddNode(tree.get(), nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(dt_MT_TREE_DeleteNode(tree.get(), nullptr), 1);
    EXPECT_EQ(dt_MT_TREE_AddNode(tree.get(), "./A//B", nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(dt_MT_TREE_DeleteNode(tree.get(), "./A/"), 1);
    EXPECT_TRUE(log.contains("MT_TREE::FindNode: invalid URI"));
}

TEST(MtTree, NewTreeHasTheDefaultRoot)
{
    TreePtr tree(dt_MT_TREE_Init("1.2"));
    ASSERT_NE(tree.get(), nullptr);
    EXPECT_STREQ(tree.get()->version, "1.2");
    const dt_NODE *root = tree.get()->root;
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(dt_NODE_GetName(root), ".");
    const mrvn_NodeInfo *info = dt_NODE_GetInfo(root);
    ASSERT_NE(info, nullptr);
    // The whole mask is compared, so any further field marked as present on a new root would fail
    // here.
    EXPECT_EQ(info->mask, 0x007u);
    EXPECT_STREQ(info->name, ".");
    EXPECT_EQ(info->format, static_cast<uint32_t>(MRVN_FORMAT_NODE));
    EXPECT_STREQ(info->acl, "Add=*&Get=*&Replace=*");
    EXPECT_EQ(dt_NODE_GetChild(root), nullptr);
}

// The message tells the failures apart, because AddNode returns 1 for each of them.
struct AddFailure {
    const char *name;
    const char *uri;
    const char *mountPath;
    const char *message;
};

class AddFailureTest : public ::testing::TestWithParam<AddFailure> {};

// Every failed add leaves the tree as it was and the info with the caller
// (the test frees it: ASan reports a double free or a leak otherwise).
TEST_P(AddFailureTest, LeavesTreeAndInfoUntouched)
{
    const AddFailure &c = GetParam();
    SampleTree sample;
    // A text snapshot of the tree, taken before the call and compared afterwards, so that a partly
    // linked node would show up.
    const std::string before = describe(sample.tree.get());
    LogCapture log;
    mrvn_NodeInfo *info = makeInfo("new");
    EXPECT_EQ(dt_MT_TREE_AddNode(sample.tree.get(), c.uri, c.mountPath, info, nullptr), 1);
    EXPECT_TRUE(log.contains(c.message)) << log.text();
    EXPECT_EQ(describe(sample.tree.get()), before);
    // A successful add fills in a missing name, so a set NAME bit would mean the failed add had
    // already begun to change the caller's info.
    EXPECT_EQ(info->mask & MRVN_NODE_NAME, 0u);
    freeInfo(info);
}

// A mount path helps only if it is exactly the parent part of the URI. "./P/Q/R" does not lie
// under "./X/Y", and "./P/Q/R/S" under "./P/Q" would still need a node R. MountNameTaken collides
// with the ordinary ./M, because mounted and ordinary nodes share the root's child list.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddFailureTest,
    ::testing::Values(AddFailure{"Exists", "./A/B", nullptr, "MT_TREE::AddNode: Node exists"},
                      AddFailure{"ExistsMounted", "./X/Y/N", "./X/Y", "MT_TREE::AddNode: Node exists"},
                      AddFailure{"MissingParent", "./A/Q/C", nullptr, "MT_TREE::AddNode: Cannot find parent node"},
                      AddFailure{"MountNotPrefix", "./P/Q/R", "./X/Y", "MT_TREE::AddNode: Cannot find parent node"},
                      AddFailure{"MountDeeperThanRoot", "./P/Q/R/S", "./P/Q",
                                 "MT_TREE::AddNode: Cannot find parent node"},
                      // A mounted node must not duplicate the name of a first-level sibling.
                      AddFailure{"MountNameTaken", "./P/Q/M", "./P/Q", "MT_TREE::AddNode: Node exists"},
                      AddFailure{"InvalidUri", "./A//B", nullptr, "MT_TREE::FindNode: invalid URI"}),
    [](const ::testing::TestParamInfo<AddFailure> &info) { return std::string(info.param.name); });

// The pointer is compared as well as the value, so neither swapping the info nor overwriting it in
// place goes unnoticed. Only "." behaves differently: adding it again replaces the info.
TEST(MtTree, ExistingNodeKeepsItsInfo)
{
    SampleTree sample;
    dt_NODE *node = sample.at("./A/B");
    mrvn_NodeInfo *old = node->info;
    mrvn_NodeInfo *info = makeInfo("other");
    EXPECT_EQ(dt_MT_TREE_AddNode(sample.tree.get(), "./A/B", nullptr, info, nullptr), 1);
    EXPECT_EQ(node->info, old);
    EXPECT_STREQ(reinterpret_cast<char *>(old->value), "b");
    freeInfo(info);
}

TEST(MtTree, MountedNodeSitsUnderTheRootAndIsFoundByItsUri)
{
    TreePtr tree(dt_MT_TREE_Init("1.2"));
    ASSERT_EQ(dt_MT_TREE_AddNode(tree.get(), "./X/Y/N", "./X/Y", nullptr, nullptr), 0);
    // This mount path is no prefix of the URI, yet the add succeeds: the parent ./X/Y/N is found
    // by the normal lookup, so the mount path is not needed and is dropped.
    ASSERT_EQ(dt_MT_TREE_AddNode(tree.get(), "./X/Y/N/C", "./ignored", makeInfo("c"), nullptr), 0);
    ASSERT_EQ(dt_MT_TREE_AddNode(tree.get(), "./X/Y/N/C/D", nullptr, nullptr, nullptr), 0);
    dt_NODE *n = nullptr, *c = nullptr, *d = nullptr;
    ASSERT_EQ(dt_MT_TREE_FindNode(tree.get(), "./X/Y/N", &n), 0);
    ASSERT_EQ(dt_MT_TREE_FindNode(tree.get(), "./X/Y/N/C", &c), 0);
    ASSERT_EQ(dt_MT_TREE_FindNode(tree.get(), "./X/Y/N/C/D", &d), 0);
    EXPECT_EQ(n->parent, tree.get()->root);
    EXPECT_STREQ(n->path, "./X/Y");
    EXPECT_EQ(c->parent, n);
    EXPECT_EQ(c->path, nullptr);  // the mount path only applies to a first-level node
    EXPECT_EQ(d->parent, c);
    dt_NODE *x = nullptr;
    EXPECT_EQ(dt_MT_TREE_FindNode(tree.get(), "./X", &x), 1);
    // Deleting the mounted node takes C and D with it, which leaves the root without children.
    EXPECT_EQ(dt_MT_TREE_DeleteNode(tree.get(), "./X/Y/N"), 0);
    EXPECT_EQ(tree.get()->root->firstChild, nullptr);
}

// With such a path "./X/Y" still needs a real ./X and fails, while "./X" is added as an ordinary
// child of the root and stores no path.
TEST(MtTree, EmptyOrDotMountPathCountsAsNone)
{
    for (const char *path : {"", "."}) {
        TreePtr tree(dt_MT_TREE_Init(nullptr));
        LogCapture log;
        EXPECT_EQ(dt_MT_TREE_AddNode(tree.get(), "./X/Y", path, nullptr, nullptr), 1);
        EXPECT_TRUE(log.contains("MT_TREE::AddNode: Cannot find parent node"));
        ASSERT_EQ(dt_MT_TREE_AddNode(tree.get(), "./X", path, nullptr, nullptr), 0);
        EXPECT_EQ(tree.get()->root->firstChild->path, nullptr);
    }
}

// A name already in the info is kept even when it differs from the URI. The node is still found as
// "./Named", so lookup goes by the node's own name and not by the one in its info.
TEST(MtTree, AddGivesTheInfoTheNodeNameWhenItHasNone)
{
    TreePtr tree(dt_MT_TREE_Init(nullptr));
    mrvn_NodeInfo *named = makeInfo("v");
    named->name = strdup("Other");
    named->mask |= MRVN_NODE_NAME;
    ASSERT_EQ(dt_MT_TREE_AddNode(tree.get(), "./Named", nullptr, named, nullptr), 0);
    ASSERT_EQ(dt_MT_TREE_AddNode(tree.get(), "./Plain", nullptr, makeInfo("v"), nullptr), 0);
    dt_NODE *node = nullptr;
    ASSERT_EQ(dt_MT_TREE_FindNode(tree.get(), "./Named", &node), 0);
    EXPECT_STREQ(node->info->name, "Other");
    ASSERT_EQ(dt_MT_TREE_FindNode(tree.get(), "./Plain", &node), 0);
    EXPECT_STREQ(node->info->name, "Plain");
    EXPECT_NE(node->info->mask & MRVN_NODE_NAME, 0u);
}

TEST(MtTree, AddingDotReplacesTheRootInfoAndPolicy)
{
    TreePtr tree(dt_MT_TREE_Init("1.2"));
    auto *policy = static_cast<mrvn_DFPolicy *>(calloc(1, sizeof(mrvn_DFPolicy)));
    policy->title = strdup("first");
    ASSERT_EQ(dt_MT_TREE_AddNode(tree.get(), ".", nullptr, makeInfo(nullptr, 0, MRVN_FORMAT_NODE, "Get=*"), policy),
              0);
    auto *second = static_cast<mrvn_DFPolicy *>(calloc(1, sizeof(mrvn_DFPolicy)));
    // The test frees neither the first info nor the first policy, so this second add has to
    // release both when it replaces them.
    ASSERT_EQ(dt_MT_TREE_AddNode(tree.get(), ".", nullptr, makeInfo(nullptr, 0, MRVN_FORMAT_NODE, "Exec=*"), second),
              0);
    const dt_NODE *root = tree.get()->root;
    EXPECT_STREQ(root->info->acl, "Exec=*");
    EXPECT_STREQ(root->info->name, ".");
    EXPECT_EQ(root->policy, second);
}

TEST(MtTree, DeletingDotEmptiesTheTreeAndOnlyDotMayComeBack)
{
    SampleTree sample;
    LogCapture log;
    ASSERT_EQ(dt_MT_TREE_DeleteNode(sample.tree.get(), "."), 0);
    // The tree object itself survives with a null root, a state that later calls have to cope
    // with.
    EXPECT_EQ(sample.tree.get()->root, nullptr);
    dt_NODE *node = nullptr;
    EXPECT_EQ(dt_MT_TREE_FindNode(sample.tree.get(), ".", &node), 1);
    mrvn_NodeInfo *info = makeInfo("x");
    // Without a root there is nothing to attach to, so the add fails with a message of its own.
    // The info stays with the caller, which is why it is freed below.
    EXPECT_EQ(dt_MT_TREE_AddNode(sample.tree.get(), "./A", nullptr, info, nullptr), 1);
    EXPECT_TRUE(log.contains("MT_TREE::AddNode: Adding non-root as the 1st"));
    freeInfo(info);
    // Null info and policy are accepted for the root too, and after this add ordinary nodes can be
    // added again.
    ASSERT_EQ(dt_MT_TREE_AddNode(sample.tree.get(), ".", nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(dt_MT_TREE_AddNode(sample.tree.get(), "./A", nullptr, nullptr, nullptr), 0);
    EXPECT_STREQ(sample.tree.get()->root->name, ".");
}

TEST(MtTree, DeleteRemovesTheWholeSubtreeAndReportsMissingNodes)
{
    SampleTree sample;
    EXPECT_EQ(dt_MT_TREE_DeleteNode(sample.tree.get(), "./A"), 0);
    EXPECT_EQ(sample.at("./A"), nullptr);
    EXPECT_EQ(sample.at("./A/B"), nullptr);
    EXPECT_NE(sample.at("./M"), nullptr);
    // The second delete of the same URI reports 1, as does a URI whose parent is missing. Neither
    // may disturb the sibling chains, which are checked at the end.
    EXPECT_EQ(dt_MT_TREE_DeleteNode(sample.tree.get(), "./A"), 1);
    EXPECT_EQ(dt_MT_TREE_DeleteNode(sample.tree.get(), "./Q/R"), 1);
    EXPECT_TRUE(chainsConsistent(sample.tree.get()));
}

// Deleting in any position and appending afterwards keeps insertion order
// and a correct chain tail.
struct ChainCase {
    // Nodes a, b, c and d exist at the start. These names are removed in the given order, then
    // addAfter is appended, and expected is the names of the remaining children joined in chain
    // order.
    std::vector<std::string> remove;
    std::vector<std::string> addAfter;
    std::string expected;
};

class ChainTest : public ::testing::TestWithParam<ChainCase> {};

TEST_P(ChainTest, OrderAndTailSurviveDeletes)
{
    const ChainCase &c = GetParam();
    TreePtr tree(dt_MT_TREE_Init(nullptr));
    for (const char *name : {"a", "b", "c", "d"})
        ASSERT_EQ(dt_MT_TREE_AddNode(tree.get(), (std::string("./") + name).c_str(), nullptr, nullptr, nullptr), 0);
    for (const std::string &name : c.remove)
        ASSERT_EQ(dt_MT_TREE_DeleteNode(tree.get(), ("./" + name).c_str()), 0);
    for (const std::string &name : c.addAfter)
        ASSERT_EQ(dt_MT_TREE_AddNode(tree.get(), ("./" + name).c_str(), nullptr, nullptr, nullptr), 0);
    std::string order;
    // This walk follows nextSibling from the front and cannot see a wrong lastChild, so
    // chainsConsistent is needed as well.
    for (const dt_NODE *child = tree.get()->root->firstChild; child != nullptr; child = child->nextSibling)
        order += child->name;
    EXPECT_EQ(order, c.expected);
    EXPECT_TRUE(chainsConsistent(tree.get()));
}

// Removing d and then c moves the tail twice, so e must follow b: "abef". Removing the nodes in
// either order until none is left must clear both ends of the chain, so that the next node added
// becomes first and last at once.
INSTANTIATE_TEST_SUITE_P(Sequences, ChainTest,
                         ::testing::Values(ChainCase{{}, {"e"}, "abcde"}, ChainCase{{"d"}, {"e"}, "abce"},
                                           ChainCase{{"a"}, {"e"}, "bcde"}, ChainCase{{"b"}, {"e"}, "acde"},
                                           ChainCase{{"d", "c"}, {"e", "f"}, "abef"},
                                           ChainCase{{"a", "b", "c", "d"}, {"e", "f"}, "ef"},
                                           ChainCase{{"d", "c", "b", "a"}, {"d"}, "d"}));

// Works on a bare node without a tree, so the linking is tested apart from URI lookup.
TEST(MtNode, AddNodeAppendsAndUnlinkKeepsTheChainTail)
{
    dt_NODE *parent = dt_NODE_Create("p");
    LogCapture log;
    EXPECT_EQ(dt_NODE_AddNode(nullptr, "x", nullptr), nullptr);
    EXPECT_TRUE(log.contains("MT_TREE::AddNode: Invalid argument"));
    dt_NODE *a = dt_NODE_AddNode(parent, "a", nullptr);
    dt_NODE *b = dt_NODE_AddNode(parent, "b", makeInfo("v"));
    dt_NODE *c = dt_NODE_AddNode(parent, "c", nullptr);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(dt_NODE_GetChild(parent), a);
    EXPECT_EQ(dt_NODE_GetSibling(a), b);
    EXPECT_EQ(dt_NODE_GetParent(c), parent);
    EXPECT_EQ(parent->lastChild, c);
    EXPECT_EQ(dt_NODE_Unlink(c), 0);
    // The tail has to step back to b. If it still pointed to c, the later add of d would hang it
    // on an unlinked node and it would be lost from the parent's list.
    EXPECT_EQ(parent->lastChild, b);
    EXPECT_EQ(dt_NODE_Unlink(c), 1);  // no longer linked
    dt_NODE *d = dt_NODE_AddNode(parent, "d", nullptr);
    EXPECT_EQ(dt_NODE_GetSibling(b), d);
    // An unlinked node is no longer reached through its parent, so c has to be deleted separately
    // from the subtree.
    dt_NODE_Delete(c);
    dt_MT_TREE_DeleteSubtree(parent);
}

// Destroying is iterative: a chain far deeper than any stack would allow
// recursion for is released (ASan's larger frames make recursion fail early).
TEST(MtTree, DestroyingAVeryDeepTreeNeedsNoRecursion)
{
    // The code under test runs when this owner goes out of scope at the end, after the last check.
    TreePtr tree(dt_MT_TREE_Init(nullptr));
    dt_NODE *node = tree.get()->root;
    // Each node is attached straight to the one before, so no ever longer URI has to be resolved.
    // If an add fails, node becomes null and stays null, because adding to a null parent gives
    // null, so one check after the loop is enough.
    for (int i = 0; i < 300000; ++i)
        node = dt_NODE_AddNode(node, "n", nullptr);
    ASSERT_NE(node, nullptr);
}

// Each allocation of an add failing in turn: the add fails, the tree is as
// before and the caller still owns info and policy.
TEST(MtTree, AllocationFailuresLeaveTheTreeUnchanged)
{
    // The three ways an add can go: an ordinary child, a mounted node and a replacement of the
    // root's info.
    for (const char *uri : {"./A/New", "./P/Q/New", "."}) {
        // Lets nth allocations succeed and fails the next one, with no fixed upper bound. If an
        // add makes 3 allocations, rounds 0, 1 and 2 fail; in round 3 the count of 3 is not above
        // 3, so nothing was injected, the add must succeed and the loop ends.
        for (long nth = 0;; ++nth) {
            // Each round starts with a fresh tree. The tree, the snapshot, the info and the policy
            // are all made before the failure is armed, so only allocations inside AddNode count.
            SampleTree sample;
            const std::string before = describe(sample.tree.get());
            mrvn_NodeInfo *info = makeInfo("v");
            auto *policy = static_cast<mrvn_DFPolicy *>(calloc(1, sizeof(mrvn_DFPolicy)));
            const char *mount = strcmp(uri, "./P/Q/New") == 0 ? "./P/Q" : nullptr;
            failAllocationAfter(nth);
            int32_t rc = dt_MT_TREE_AddNode(sample.tree.get(), uri, mount, info, policy);
            // Read straight after the call and before disarming, so that allocations made by the
            // checks below cannot change the answer.
            bool injected = allocationsSeen() > nth;
            failAllocationAfter(-1);
            if (!injected) {
                EXPECT_EQ(rc, 0) << uri;
                // After success the tree owns info and policy, so this path must not free them.
                break;
            }
            EXPECT_EQ(rc, 1) << uri << " allocation " << nth;
            EXPECT_EQ(describe(sample.tree.get()), before);
            EXPECT_TRUE(chainsConsistent(sample.tree.get()));
            // After a failure both still belong to the caller. Had the add kept or freed either of
            // them, this would be a double free.
            freeInfo(info);
            mrvn_DFPolicyFreePolicy(policy);
        }
    }
}

// Uses the same open-ended loop on Init: rounds go on until one finishes without reaching the
// injected failure, and that round must return a tree.
TEST(MtTree, InitFailingPartWayReleasesEverything)
{
    for (long nth = 0;; ++nth) {
        failAllocationAfter(nth);
        dt_MT_TREE *tree = dt_MT_TREE_Init("1.2");
        bool injected = allocationsSeen() > nth;
        failAllocationAfter(-1);
        if (!injected) {
            EXPECT_NE(tree, nullptr);
            dt_MT_TREE_Destroy(tree);
            break;
        }
        EXPECT_EQ(tree, nullptr);  // and ASan sees no leak
    }
}

} // namespace
