/*
 * mrvn_list.h - intrusive circular list, write manager, read buffer.
 *
 * None of these records locks or logs; each belongs to one thread at a
 * time and its owner locks around shared use.
 */
#ifndef MRVN_LIST_H
#define MRVN_LIST_H

#include <stddef.h>
#include <stdint.h>
#include "dme_export.h"

DME_EXTERN_C_BEGIN

/* ---- Intrusive doubly linked circular list ----------------------------- */

/**
 * Link record; a list head is a link too.  A head's next is the first
 * element and its prev the last; an empty head points to itself both ways.
 * A link in no list has both pointers null.  A zero-filled head reads as an
 * empty list.  The list never allocates or frees.
 */
typedef struct mrvn_ListNode {
    struct mrvn_ListNode *prev;
    struct mrvn_ListNode *next;
} mrvn_ListNode;

/** Record that embeds `member` of type mrvn_ListNode, from a link pointer. */
#define MRVN_LIST_ENTRY(link, type, member) \
    ((type *)(void *)((char *)(link) - offsetof(type, member)))

/** Makes `head` an empty list. */
DME_API void mrvn_ListHeadInit(mrvn_ListNode *head);
/** Marks `link` as in no list (both pointers null). */
DME_API void mrvn_ListNodeInit(mrvn_ListNode *link);
/** 1 when the list has no element, else 0. */
DME_API int32_t mrvn_ListEmpty(const mrvn_ListNode *head);
/** Number of elements, counted along next. */
DME_API int32_t mrvn_ListLength(const mrvn_ListNode *head);
/** 1 when `link` is an element of the list, else 0. */
DME_API int32_t mrvn_ListContainNode(const mrvn_ListNode *head, const mrvn_ListNode *link);
/** First element, or null for an empty list. */
DME_API mrvn_ListNode *mrvn_ListGetFirst(const mrvn_ListNode *head);
/** Last element, or null for an empty list. */
DME_API mrvn_ListNode *mrvn_ListGetLast(const mrvn_ListNode *head);
/** Makes `link` the last element. */
DME_API void mrvn_ListAppend(mrvn_ListNode *head, mrvn_ListNode *link);
/** Inserts `link` directly after `position` (an element, or the head for first). */
DME_API void mrvn_ListInsert(mrvn_ListNode *position, mrvn_ListNode *link);
/** Unlinks `link` and clears it to null/null; `head` is not used. */
DME_API void mrvn_ListRemove(mrvn_ListNode *head, mrvn_ListNode *link);
/** Unlinks and clears every element, frees nothing; the head ends empty. */
DME_API void mrvn_ListRemoveAll(mrvn_ListNode *head);
/** Moves `link` to the front of the list. */
DME_API void mrvn_ListMoveToFirst(mrvn_ListNode *head, mrvn_ListNode *link);
/** Moves `link` to the end of the list. */
DME_API void mrvn_ListMoveToLast(mrvn_ListNode *head, mrvn_ListNode *link);
/**
 * Moves the element `link` and every element after it, in order, to
 * `newHead`, whose old contents are overwritten.  `link` must be an element
 * of the list, not its head.
 */
DME_API void mrvn_ListSplit(mrvn_ListNode *head, mrvn_ListNode *link, mrvn_ListNode *newHead);
/** Appends every element of B, in order, to A and leaves B empty. */
DME_API void mrvn_ListConcatenate(mrvn_ListNode *headA, mrvn_ListNode *headB);
/** 1 when every link of the ring is consistent with its neighbours, else 0. */
DME_API int32_t mrvn_ListValid(const mrvn_ListNode *head);
/**
 * Moves the source's first (fromFront) or last element to the destination's
 * front (toFront) or end.  Returns the moved link, or null when the source
 * is empty (nothing changes).
 */
DME_API mrvn_ListNode *mrvn_ListMovePos2Pos(mrvn_ListNode *destination, int32_t toFront,
                                            mrvn_ListNode *source, int32_t fromFront);

/** Element of a list of owned texts. */
typedef struct mrvn_StrListItem {
    char *str;           /* owned, malloc'd */
    mrvn_ListNode node;
} mrvn_StrListItem;

/**
 * Unlinks every mrvn_StrListItem of the list and frees its text and record.
 * MRVN_OK, or MRVN_ERR_INVALID_PARAM for a null head.
 */
DME_API int32_t mrvn_freeStrList(mrvn_ListNode *head);

/* ---- Write manager: measure, then write -------------------------------- */

/**
 * Output cursor over a caller's buffer.  With start null it only measures:
 * every write adds its full length to total and copies nothing.  The
 * manager never owns the buffer.
 */
typedef struct mrvn_WriteManager {
    uint64_t remaining;   /* bytes still free */
    uint8_t *cursor;      /* next byte written */
    uint8_t *start;       /* null: measuring mode */
    uint64_t total;       /* bytes written (or measured) */
} mrvn_WriteManager;

/** New zero-filled manager in measuring mode (free with mrvn_closeWriteManager); null when out of memory. */
DME_API mrvn_WriteManager *mrvn_writeManager(void);
/** The same as mrvn_writeManager. */
DME_API mrvn_WriteManager *mrvn_writeManagerDyn(void);
/** Starts writing into `buffer` of `size` bytes; total restarts at 0. */
DME_API void mrvn_setWriteBuffer(mrvn_WriteManager *wm, uint8_t *buffer, uint64_t size);
/** Zeroes every field: measuring mode with total 0. */
DME_API void mrvn_resetWriteBuffer(mrvn_WriteManager *wm);
/** Frees the manager, not its buffer. */
DME_API void mrvn_closeWriteManager(mrvn_WriteManager *wm);
/** Bytes written, or measured, since the buffer was set. */
DME_API uint64_t mrvn_getWriteLen(const mrvn_WriteManager *wm);
/**
 * Writes `length` bytes.  Measuring: returns length.  Writing: copies as many
 * as fit (silently truncated) and returns that count.
 */
DME_API uint64_t mrvn_writeData(mrvn_WriteManager *wm, const void *bytes, uint64_t length);
/** Writes the text without its NUL, as mrvn_writeData. */
DME_API uint64_t mrvn_writeString(mrvn_WriteManager *wm, const char *text);
/** Writes the decimal text of `value` ("%d"), as mrvn_writeData. */
DME_API uint64_t mrvn_writeNumber(mrvn_WriteManager *wm, int32_t value);
/** Writes one byte, as mrvn_writeData. */
DME_API uint64_t mrvn_writeChar(mrvn_WriteManager *wm, uint8_t byte);
/** Writes one byte, as mrvn_writeData. */
DME_API uint64_t mrvn_writeByte(mrvn_WriteManager *wm, uint8_t byte);
/**
 * Writes `value` as a WBXML mb_u_int32 of k bytes and returns k.  When fewer
 * than k bytes are free nothing is written: the buffer is marked full
 * (cursor at its end, remaining 0) and the count of bytes that were free is
 * returned and added to total.
 */
DME_API uint64_t mrvn_writeMBUnit32(mrvn_WriteManager *wm, uint64_t value);

/* ---- Read buffer ---------------------------------------------------------- */

/** Input cursor; it neither owns nor copies the input. */
typedef struct mrvn_ReadBuffer {
    uint64_t remaining;     /* bytes left from the cursor on */
    const uint8_t *cursor;  /* next byte read */
    const uint8_t *start;   /* first byte of the input */
} mrvn_ReadBuffer;

/**
 * New reader over `length` bytes of `input` (free with mrvn_closeReadBuffer);
 * the input must outlive it.  Null when out of memory.
 */
DME_API mrvn_ReadBuffer *mrvn_setReadBuffer(const uint8_t *input, uint64_t length);
/** Frees the reader, not its input. */
DME_API void mrvn_closeReadBuffer(mrvn_ReadBuffer *rb);
/** Next byte and advances; 0 without moving when nothing remains. */
DME_API uint8_t mrvn_getChar(mrvn_ReadBuffer *rb);
/** Next byte without moving; 0 when nothing remains. */
DME_API uint8_t mrvn_checkChar(const mrvn_ReadBuffer *rb);
/**
 * Zero-fills `destinationSize` bytes of `destination`, copies
 * min(count, remaining, destinationSize) bytes there, advances by that many
 * and returns the count.
 */
DME_API uint64_t mrvn_getNChar(mrvn_ReadBuffer *rb, uint64_t count, uint8_t *destination, uint64_t destinationSize);
/** As mrvn_getNChar without moving. */
DME_API uint64_t mrvn_checkNChar(const mrvn_ReadBuffer *rb, uint64_t count, uint8_t *destination, uint64_t destinationSize);
/** Offset from the cursor of the first remaining `byte`, or -1. */
DME_API int64_t mrvn_searchChar(const mrvn_ReadBuffer *rb, uint8_t byte);
/** Offset from the cursor of the first occurrence of the pattern's `length` bytes, or -1. */
DME_API int64_t mrvn_searchNChar(const mrvn_ReadBuffer *rb, uint64_t length, const uint8_t *pattern);
/** Skips min(count, remaining) bytes and returns that count. */
DME_API uint64_t mrvn_flushNChar(mrvn_ReadBuffer *rb, uint64_t count);
/**
 * Decodes a WBXML mb_u_int32 without limits: the value is 64 bits wide, any
 * number of bytes is read, and input that ends inside the number gives the
 * value gathered so far (0 when nothing remains).  Parsers of outside input
 * use mrvn_getMBUnit32Checked instead.
 */
DME_API uint64_t mrvn_getMBUnit32(mrvn_ReadBuffer *rb);
/**
 * Decodes one mb_u_int32 strictly: at most 5 bytes and a value that fits in
 * 32 bits.  On success stores the value in *value, advances the cursor past
 * the number and returns MRVN_OK.  Input that ends inside the number, a
 * sixth byte or a value above 32 bits give MRVN_ERR_FAILED; null arguments
 * give MRVN_ERR_INVALID_PARAM.  On failure the cursor does not move and
 * *value is left alone.
 */
DME_API int32_t mrvn_getMBUnit32Checked(mrvn_ReadBuffer *rb, uint32_t *value);
/**
 * Moves the cursor over TAB, LF, CR and space, but only when a byte other
 * than those and NUL follows within the remaining bytes; else no move.
 */
DME_API void mrvn_skipSpace(mrvn_ReadBuffer *rb);
/** First byte of `text` that is not TAB, LF, CR or space; null when the NUL comes first. */
DME_API const char *mrvn_skipWhiteSpaces(const char *text);
/** The cursor. */
DME_API const uint8_t *mrvn_getReadPosition(const mrvn_ReadBuffer *rb);
/**
 * Moves the cursor to `position`, earlier or later inside the input (from
 * start to its end); remaining follows.  A position outside is ignored.
 */
DME_API void mrvn_setReadPosition(mrvn_ReadBuffer *rb, const uint8_t *position);

DME_EXTERN_C_END

#endif /* MRVN_LIST_H */
