/*
 * mrvn_list.h - intrusive doubly linked circular list, and lists of texts.
 *
 * The list links records that embed a mrvn_ListNode; it never allocates or
 * frees, except mrvn_freeStrList for its own records.  Nothing here locks or
 * logs: a list belongs to one thread at a time and its owner locks around
 * shared use.  Null arguments are ignored (functions that return something
 * return 0 or null for them).
 */
#ifndef MRVN_LIST_H
#define MRVN_LIST_H

#include <stddef.h>
#include <stdint.h>
#include "dme/dme_export.h"

DME_EXTERN_C_BEGIN

/**
 * Link record; a list head is a link too.  A head's next is the first
 * element and its prev the last; an empty head points to itself both ways.
 * A link in no list has both pointers null.  A zero-filled head reads as an
 * empty list and is set up by the first append.
 */
typedef struct mrvn_ListNode {
    struct mrvn_ListNode *prev;
    struct mrvn_ListNode *next;
} mrvn_ListNode;

/** Record that embeds `member` of type mrvn_ListNode, from a link pointer. */
#define MRVN_LIST_ENTRY(link, type, member) \
    ((type *)(void *)((char *)(link) - offsetof(type, member)))

/** Makes `head` an empty list (what it linked before is not touched). */
DME_API void mrvn_ListHeadInit(mrvn_ListNode *head);
/** Marks `link` as in no list (both pointers null); it must not be linked. */
DME_API void mrvn_ListNodeInit(mrvn_ListNode *link);
/** Boolean: 1 when the list has no element (also for null or zero-filled), else 0. */
DME_API int32_t mrvn_ListEmpty(const mrvn_ListNode *head);
/** Count of elements, walked along next; 0 for an empty, zero-filled or null head. */
DME_API int32_t mrvn_ListLength(const mrvn_ListNode *head);
/** Boolean: 1 when `link` is an element of the list (found by a walk), else 0. */
DME_API int32_t mrvn_ListContainNode(const mrvn_ListNode *head, const mrvn_ListNode *link);
/** First element (borrowed), or null for an empty list. */
DME_API mrvn_ListNode *mrvn_ListGetFirst(const mrvn_ListNode *head);
/** Last element (borrowed), or null for an empty list. */
DME_API mrvn_ListNode *mrvn_ListGetLast(const mrvn_ListNode *head);
/** Makes `link`, which must be in no list, the last element. */
DME_API void mrvn_ListAppend(mrvn_ListNode *head, mrvn_ListNode *link);
/**
 * Inserts `link` (in no list) directly after `position`: an element, or a
 * set-up head to insert first.  Does nothing when `position` is unlinked or
 * a zero-filled head.
 */
DME_API void mrvn_ListInsert(mrvn_ListNode *position, mrvn_ListNode *link);
/**
 * Unlinks `link` from whatever list holds it and clears it to null/null; a
 * link in no list is only cleared.  `head` is not used.
 */
DME_API void mrvn_ListRemove(mrvn_ListNode *head, mrvn_ListNode *link);
/** Unlinks and clears every element, frees nothing; the head ends empty. */
DME_API void mrvn_ListRemoveAll(mrvn_ListNode *head);
/**
 * Moves `link` (an element of this list, or in no list) to the front.
 * `link` equal to `head` is ignored.
 */
DME_API void mrvn_ListMoveToFirst(mrvn_ListNode *head, mrvn_ListNode *link);
/** As mrvn_ListMoveToFirst, to the end. */
DME_API void mrvn_ListMoveToLast(mrvn_ListNode *head, mrvn_ListNode *link);
/**
 * Moves the element `link` and every element after it, in order, to
 * `newHead`, whose old contents are overwritten (not unlinked).  `link`
 * must be an element of the list; nothing happens for an empty list, an
 * unlinked `link`, or `link` equal to either head.
 */
DME_API void mrvn_ListSplit(mrvn_ListNode *head, mrvn_ListNode *link, mrvn_ListNode *newHead);
/** Appends every element of B, in order, to A and leaves B empty; A equal to B is ignored. */
DME_API void mrvn_ListConcatenate(mrvn_ListNode *headA, mrvn_ListNode *headB);
/**
 * Boolean: 1 when every link of the ring points back to its neighbours and
 * the walk returns to the head (a zero-filled head counts as valid), else 0
 * (also for null).
 */
DME_API int32_t mrvn_ListValid(const mrvn_ListNode *head);
/**
 * Moves the source's first (fromFront nonzero) or last element to the
 * destination's front (toFront nonzero) or end.  Returns the moved link
 * (borrowed), or null when the source is empty or the destination null
 * (nothing changes).
 */
DME_API mrvn_ListNode *mrvn_ListMovePos2Pos(mrvn_ListNode *destination, int32_t toFront,
                                            mrvn_ListNode *source, int32_t fromFront);

/* ---- Lists of texts ------------------------------------------------------ */

/** Element of a list of owned texts; both the record and `str` come from malloc. */
typedef struct mrvn_StrListItem {
    char *str;           /* owned, malloc'd */
    mrvn_ListNode node;
} mrvn_StrListItem;

/**
 * Unlinks every mrvn_StrListItem of the list and frees its text and the
 * record; the head ends empty.  MRVN_OK, or MRVN_ERR_INVALID_PARAM for a
 * null head.
 */
DME_API int32_t mrvn_freeStrList(mrvn_ListNode *head);

DME_EXTERN_C_END

#endif /* MRVN_LIST_H */
