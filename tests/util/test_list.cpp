// Intrusive circular list and string lists.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_list.h"

namespace {

// The link is deliberately not the first field.
struct Item {
    int id;
    mrvn_ListNode link;
};

// Steps back from the link to the item around it. A plain cast would be wrong because id comes
// before the link. The head is not inside an Item, so it must not be passed here.
Item *itemOf(mrvn_ListNode *link)
{
    return MRVN_LIST_ENTRY(link, Item, link);
}

// Element ids walking forward, checked against the walk backward.
std::vector<int> ids(const mrvn_ListNode *head)
{
    std::vector<int> forward;
    // The ring closes at the head, which carries no element, so reaching it again ends the walk.
    // On a ring that never returns to the head this would not end, which is why broken lists below
    // go straight to mrvn_ListValid.
    for (mrvn_ListNode *at = head->next; at != head; at = at->next) {
        forward.push_back(itemOf(at)->id);
    }
    std::vector<int> backward;
    for (mrvn_ListNode *at = head->prev; at != head; at = at->prev) {
        // Inserting at the front turns the backward walk into forward order, so the two vectors
        // can be compared directly.
        backward.insert(backward.begin(), itemOf(at)->id);
    }
    EXPECT_EQ(forward, backward);
    EXPECT_EQ(static_cast<size_t>(mrvn_ListLength(head)), forward.size());
    EXPECT_TRUE(mrvn_ListValid(head));
    return forward;
}

// Heads and items are members of the fixture, so the lists own no memory and no test has to free
// anything.
class ListTest : public ::testing::Test {
protected:
    // Also called by hand inside table loops. It overwrites the links without unlinking first,
    // which works because both heads and all items are reset together.
    void SetUp() override
    {
        mrvn_ListHeadInit(&a);
        mrvn_ListHeadInit(&b);
        for (int i = 0; i < 6; ++i) {
            items[i].id = i;
            mrvn_ListNodeInit(&items[i].link);
        }
    }
    // An item has a single link and can be in one list at a time, so its index must not be used
    // for both lists at once.
    void fill(mrvn_ListNode *head, std::initializer_list<int> which)
    {
        for (int i : which) {
            mrvn_ListAppend(head, &items[i].link);
        }
    }
    mrvn_ListNode a;
    mrvn_ListNode b;
    Item items[6];
};

TEST_F(ListTest, EmptyListAnswers)
{
    EXPECT_TRUE(mrvn_ListEmpty(&a));
    EXPECT_EQ(mrvn_ListLength(&a), 0);
    EXPECT_EQ(mrvn_ListGetFirst(&a), nullptr);
    EXPECT_EQ(mrvn_ListGetLast(&a), nullptr);
    EXPECT_TRUE(mrvn_ListValid(&a));
    // With nothing to take, the result is null and the destination stays as it was.
    EXPECT_EQ(mrvn_ListMovePos2Pos(&b, 1, &a, 1), nullptr);
    EXPECT_TRUE(mrvn_ListEmpty(&b));
    EXPECT_FALSE(mrvn_ListContainNode(&a, &items[0].link));
}

TEST_F(ListTest, ZeroFilledHeadActsAsEmptyList)
{
    // A head that was only zeroed, without mrvn_ListHeadInit, reads as empty, and the first append
    // closes the ring around it.
    mrvn_ListNode head = {nullptr, nullptr};
    EXPECT_TRUE(mrvn_ListEmpty(&head));
    EXPECT_EQ(mrvn_ListGetFirst(&head), nullptr);
    EXPECT_EQ(mrvn_ListLength(&head), 0);
    mrvn_ListAppend(&head, &items[0].link);
    EXPECT_EQ(ids(&head), (std::vector<int>{0}));
}

TEST_F(ListTest, AppendInsertAndOrder)
{
    fill(&a, {0, 2});
    // The first argument is the node to insert after, whether head or element. From 0, 2 the three
    // calls give 3, 0, 2, then 3, 0, 1, 2, then 3, 0, 1, 2, 4.
    mrvn_ListInsert(&a, &items[3].link);              // after the head: first
    mrvn_ListInsert(&items[0].link, &items[1].link);  // after an element
    mrvn_ListInsert(&items[2].link, &items[4].link);  // after the last
    EXPECT_EQ(ids(&a), (std::vector<int>{3, 0, 1, 2, 4}));
    EXPECT_EQ(itemOf(mrvn_ListGetFirst(&a))->id, 3);
    EXPECT_EQ(itemOf(mrvn_ListGetLast(&a))->id, 4);
    EXPECT_TRUE(mrvn_ListContainNode(&a, &items[1].link));
    EXPECT_FALSE(mrvn_ListContainNode(&a, &items[5].link));
}

TEST_F(ListTest, RemovedLinkIsClearedAndNotContained)
{
    fill(&a, {0, 1, 2});
    // Both links are set to null, so a removed item no longer points into the ring.
    mrvn_ListRemove(&a, &items[1].link);
    EXPECT_EQ(items[1].link.prev, nullptr);
    EXPECT_EQ(items[1].link.next, nullptr);
    EXPECT_FALSE(mrvn_ListContainNode(&a, &items[1].link));
    EXPECT_EQ(ids(&a), (std::vector<int>{0, 2}));
    // Removing an unlinked link again changes nothing.
    mrvn_ListRemove(&a, &items[1].link);
    EXPECT_EQ(ids(&a), (std::vector<int>{0, 2}));

    // Clears the links of the elements too, not just the head; the items themselves live on in the
    // fixture.
    mrvn_ListRemoveAll(&a);
    EXPECT_TRUE(mrvn_ListEmpty(&a));
    EXPECT_EQ(items[0].link.next, nullptr);
    EXPECT_EQ(items[2].link.prev, nullptr);
}

TEST_F(ListTest, MoveToFirstAndLast)
{
    fill(&a, {0, 1, 2, 3});
    mrvn_ListMoveToFirst(&a, &items[2].link);
    EXPECT_EQ(ids(&a), (std::vector<int>{2, 0, 1, 3}));
    mrvn_ListMoveToLast(&a, &items[0].link);
    EXPECT_EQ(ids(&a), (std::vector<int>{2, 1, 3, 0}));
    // Here the node to move is already the head's prev, so unlinking and relinking happen at the
    // same spot.
    mrvn_ListMoveToLast(&a, &items[0].link);  // already last
    EXPECT_EQ(ids(&a), (std::vector<int>{2, 1, 3, 0}));
}

TEST_F(ListTest, ConcatenateCases)
{
    // Empty B onto A changes neither.
    fill(&a, {0, 1});
    // The second list goes to the end of the first and is left empty; the elements are relinked,
    // not copied.
    mrvn_ListConcatenate(&a, &b);
    EXPECT_EQ(ids(&a), (std::vector<int>{0, 1}));
    EXPECT_TRUE(mrvn_ListEmpty(&b));

    // A onto empty B moves everything and empties A.
    mrvn_ListConcatenate(&b, &a);
    EXPECT_EQ(ids(&b), (std::vector<int>{0, 1}));
    EXPECT_TRUE(mrvn_ListEmpty(&a));
    EXPECT_TRUE(mrvn_ListValid(&a));

    // Both non-empty: order kept.
    fill(&a, {2, 3, 4});
    // b still holds 0 and 1 from the step before, and they follow 2, 3, 4.
    mrvn_ListConcatenate(&a, &b);
    EXPECT_EQ(ids(&a), (std::vector<int>{2, 3, 4, 0, 1}));
    EXPECT_TRUE(mrvn_ListEmpty(&b));
}

TEST_F(ListTest, SplitCases)
{
    struct Case {
        int at;
        std::vector<int> kept;
        std::vector<int> moved;
    };
    // The element at the given position and everything after it move to the third argument.
    // Splitting at the first element leaves the source empty.
    const Case cases[] = {
        {0, {}, {0, 1, 2, 3}},
        {2, {0, 1}, {2, 3}},
        {3, {0, 1, 2}, {3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.at);
        // Each row links the same items again, so the links of the previous row have to be wiped
        // first.
        SetUp();
        fill(&a, {0, 1, 2, 3});
        fill(&b, {5});  // overwritten by the split
        mrvn_ListSplit(&a, &items[c.at].link, &b);
        EXPECT_EQ(ids(&a), c.kept);
        EXPECT_EQ(ids(&b), c.moved);
    }
}

TEST_F(ListTest, MovePos2PosTakesAndPutsAtEitherEnd)
{
    struct Case {
        int toFront;
        int fromFront;
        int moved;
        std::vector<int> source;
        std::vector<int> destination;
    };
    // For both flags 1 means the front and 0 the back, with the destination named first. Row two
    // takes the last of 0, 1, 2 and puts it before 4, leaving 0, 1 and 2, 4.
    const Case cases[] = {
        {1, 1, 0, {1, 2}, {0, 4}},
        {1, 0, 2, {0, 1}, {2, 4}},
        {0, 1, 0, {1, 2}, {4, 0}},
        {0, 0, 2, {0, 1}, {4, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.toFront << c.fromFront);
        SetUp();
        fill(&a, {0, 1, 2});
        fill(&b, {4});
        mrvn_ListNode *moved = mrvn_ListMovePos2Pos(&b, c.toFront, &a, c.fromFront);
        // ASSERT, because itemOf on a null link would compute a meaningless address.
        ASSERT_NE(moved, nullptr);
        EXPECT_EQ(itemOf(moved)->id, c.moved);
        EXPECT_EQ(ids(&a), c.source);
        EXPECT_EQ(ids(&b), c.destination);
    }
}

// Each break is repaired before the next one, so every failure has a single cause; the last check
// confirms that the repairs were complete.
TEST_F(ListTest, ValidFindsBrokenLinks)
{
    fill(&a, {0, 1, 2});
    ASSERT_TRUE(mrvn_ListValid(&a));

    items[1].link.prev = &items[2].link;  // prev points the wrong way
    EXPECT_FALSE(mrvn_ListValid(&a));
    items[1].link.prev = &items[0].link;

    // A ring that loops back past the head must end the walk, not spin.
    items[2].link.next = &items[1].link;
    // The walk now runs 0, 1, 2, 1 and would not meet the head again. On the second arrival at 1,
    // its prev still names 0 and not 2.
    EXPECT_FALSE(mrvn_ListValid(&a));
    items[2].link.next = &a;

    items[0].link.next = nullptr;
    EXPECT_FALSE(mrvn_ListValid(&a));
    items[0].link.next = &items[1].link;
    EXPECT_TRUE(mrvn_ListValid(&a));
}

// Record and text are separate heap blocks because mrvn_freeStrList releases both; a literal or a
// stack record must not go into such a list.
mrvn_StrListItem *newStrItem(const char *text)
{
    auto *item = static_cast<mrvn_StrListItem *>(calloc(1, sizeof(mrvn_StrListItem)));
    item->str = strdup(text);
    return item;
}

TEST(StrListTest, FreeReleasesEverything)
{
    EXPECT_EQ(mrvn_freeStrList(nullptr), MRVN_ERR_INVALID_PARAM);

    mrvn_ListNode head;
    mrvn_ListHeadInit(&head);
    // An empty list is a success, whereas a null head above is a parameter error.
    EXPECT_EQ(mrvn_freeStrList(&head), MRVN_OK);

    for (const char *text : {"one", "two", "three"}) {
        // After this the list holds the sole reference to the record.
        mrvn_ListAppend(&head, &newStrItem(text)->node);
    }
    ASSERT_EQ(mrvn_ListLength(&head), 3);
    // The sanitizer build reports any text or record left behind.
    EXPECT_EQ(mrvn_freeStrList(&head), MRVN_OK);
    // The head is a local and is not freed; it is left as a valid empty list.
    EXPECT_TRUE(mrvn_ListEmpty(&head));
    EXPECT_TRUE(mrvn_ListValid(&head));
}

} // namespace
