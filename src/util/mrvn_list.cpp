/*
 * mrvn_list.cpp - intrusive doubly linked circular list and string lists.
 *
 * The list only links the records its owner embeds a mrvn_ListNode in; it
 * never allocates or frees, except mrvn_freeStrList for its own records.
 * A head whose pointers are still null (a zero-filled record) reads as an
 * empty list and is initialised on its first append.
 */
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_list.h"

#include <stdlib.h>


namespace {

/* True for a head with no elements, initialised or still zero-filled. */
bool headIsEmpty(const mrvn_ListNode *head)
{
    return head == nullptr || head->next == nullptr || head->next == head;
}

void ensureHead(mrvn_ListNode *head)
{
    if (head->next == nullptr || head->prev == nullptr) {
        head->next = head;
        head->prev = head;
    }
}

/* Links `link` between two neighbours that are linked to each other. */
void linkBetween(mrvn_ListNode *before, mrvn_ListNode *link, mrvn_ListNode *after)
{
    link->prev = before;
    link->next = after;
    before->next = link;
    after->prev = link;
}

} // namespace

void mrvn_ListHeadInit(mrvn_ListNode *head)
{
    if (head != nullptr) {
        head->prev = head;
        head->next = head;
    }
}

void mrvn_ListNodeInit(mrvn_ListNode *link)
{
    if (link != nullptr) {
        link->prev = nullptr;
        link->next = nullptr;
    }
}

int32_t mrvn_ListEmpty(const mrvn_ListNode *head)
{
    return head == nullptr || head->prev == nullptr || head->prev == head;
}

int32_t mrvn_ListLength(const mrvn_ListNode *head)
{
    if (headIsEmpty(head)) {
        return 0;
    }
    int32_t length = 0;
    for (const mrvn_ListNode *at = head->next; at != nullptr && at != head; at = at->next) {
        ++length;
    }
    return length;
}

int32_t mrvn_ListContainNode(const mrvn_ListNode *head, const mrvn_ListNode *link)
{
    if (headIsEmpty(head) || link == nullptr) {
        return 0;
    }
    for (const mrvn_ListNode *at = head->next; at != nullptr && at != head; at = at->next) {
        if (at == link) {
            return 1;
        }
    }
    return 0;
}

mrvn_ListNode *mrvn_ListGetFirst(const mrvn_ListNode *head)
{
    return headIsEmpty(head) ? nullptr : head->next;
}

mrvn_ListNode *mrvn_ListGetLast(const mrvn_ListNode *head)
{
    return headIsEmpty(head) ? nullptr : head->prev;
}

void mrvn_ListAppend(mrvn_ListNode *head, mrvn_ListNode *link)
{
    if (head == nullptr || link == nullptr) {
        return;
    }
    ensureHead(head);
    linkBetween(head->prev, link, head);
}

void mrvn_ListInsert(mrvn_ListNode *position, mrvn_ListNode *link)
{
    if (position == nullptr || link == nullptr || position->next == nullptr) {
        return;
    }
    linkBetween(position, link, position->next);
}

void mrvn_ListRemove(mrvn_ListNode *head, mrvn_ListNode *link)
{
    (void)head;
    if (link == nullptr) {
        return;
    }
    if (link->prev != nullptr && link->next != nullptr) {
        link->prev->next = link->next;
        link->next->prev = link->prev;
    }
    link->prev = nullptr;
    link->next = nullptr;
}

void mrvn_ListRemoveAll(mrvn_ListNode *head)
{
    if (head == nullptr) {
        return;
    }
    mrvn_ListNode *at = head->next;
    while (at != nullptr && at != head) {
        mrvn_ListNode *next = at->next;
        at->prev = nullptr;
        at->next = nullptr;
        at = next;
    }
    mrvn_ListHeadInit(head);
}

void mrvn_ListMoveToFirst(mrvn_ListNode *head, mrvn_ListNode *link)
{
    if (head == nullptr || link == nullptr || link == head) {
        return;
    }
    mrvn_ListRemove(head, link);
    ensureHead(head);
    linkBetween(head, link, head->next);
}

void mrvn_ListMoveToLast(mrvn_ListNode *head, mrvn_ListNode *link)
{
    if (head == nullptr || link == nullptr || link == head) {
        return;
    }
    mrvn_ListRemove(head, link);
    mrvn_ListAppend(head, link);
}

void mrvn_ListSplit(mrvn_ListNode *head, mrvn_ListNode *link, mrvn_ListNode *newHead)
{
    if (head == nullptr || link == nullptr || newHead == nullptr || link == head || link == newHead ||
        headIsEmpty(head) || link->prev == nullptr) {
        return;
    }
    mrvn_ListNode *before = link->prev;
    mrvn_ListNode *last = head->prev;
    /* link .. last move to the new head, in order. */
    newHead->next = link;
    link->prev = newHead;
    newHead->prev = last;
    last->next = newHead;
    /* The first list ends with the element before link (or is empty). */
    before->next = head;
    head->prev = before;
}

void mrvn_ListConcatenate(mrvn_ListNode *headA, mrvn_ListNode *headB)
{
    if (headA == nullptr || headB == nullptr || headA == headB || headIsEmpty(headB)) {
        return;
    }
    ensureHead(headA);
    mrvn_ListNode *first = headB->next;
    mrvn_ListNode *last = headB->prev;
    mrvn_ListNode *tail = headA->prev;
    tail->next = first;
    first->prev = tail;
    last->next = headA;
    headA->prev = last;
    mrvn_ListHeadInit(headB);
}

int32_t mrvn_ListValid(const mrvn_ListNode *head)
{
    /*
     * Checking each link's neighbours as the walk goes also proves that the
     * walk comes back to the head: a ring that loops past it breaks a check.
     */
    if (head == nullptr) {
        return 0;
    }
    if (head->next == nullptr && head->prev == nullptr) {
        return 1; /* zero-filled head: an empty list */
    }
    const mrvn_ListNode *at = head;
    do {
        if (at->next == nullptr || at->prev == nullptr || at->next->prev != at || at->prev->next != at) {
            return 0;
        }
        at = at->next;
    } while (at != head);
    return 1;
}

mrvn_ListNode *mrvn_ListMovePos2Pos(mrvn_ListNode *destination, int32_t toFront, mrvn_ListNode *source,
                                    int32_t fromFront)
{
    if (destination == nullptr || headIsEmpty(source)) {
        return nullptr;
    }
    mrvn_ListNode *link = fromFront ? source->next : source->prev;
    mrvn_ListRemove(source, link);
    ensureHead(destination);
    if (toFront) {
        linkBetween(destination, link, destination->next);
    } else {
        linkBetween(destination->prev, link, destination);
    }
    return link;
}

int32_t mrvn_freeStrList(mrvn_ListNode *head)
{
    if (head == nullptr) {
        return MRVN_ERR_INVALID_PARAM;
    }
    while (!headIsEmpty(head)) {
        mrvn_ListNode *link = head->next;
        mrvn_ListRemove(head, link);
        mrvn_StrListItem *item = MRVN_LIST_ENTRY(link, mrvn_StrListItem, node);
        free(item->str);
        free(item);
    }
    mrvn_ListHeadInit(head);
    return MRVN_OK;
}
