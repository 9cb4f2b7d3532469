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

/** Link record; a list head is a link too.  Unlinked: both null. */
typedef struct mrvn_ListNode {
    struct mrvn_ListNode *prev;
    struct mrvn_ListNode *next;
} mrvn_ListNode;

/** Record that embeds `member` of type mrvn_ListNode, from a link pointer. */
#define MRVN_LIST_ENTRY(link, type, member) \
    ((type *)(void *)((char *)(link) - offsetof(type, member)))

DME_API void mrvn_ListHeadInit(mrvn_ListNode *head);
DME_API void mrvn_ListNodeInit(mrvn_ListNode *link);
DME_API int32_t mrvn_ListEmpty(const mrvn_ListNode *head);
DME_API int32_t mrvn_ListLength(const mrvn_ListNode *head);
DME_API int32_t mrvn_ListContainNode(const mrvn_ListNode *head, const mrvn_ListNode *link);
DME_API mrvn_ListNode *mrvn_ListGetFirst(const mrvn_ListNode *head);
DME_API mrvn_ListNode *mrvn_ListGetLast(const mrvn_ListNode *head);
DME_API void mrvn_ListAppend(mrvn_ListNode *head, mrvn_ListNode *link);
DME_API void mrvn_ListInsert(mrvn_ListNode *position, mrvn_ListNode *link);
DME_API void mrvn_ListRemove(mrvn_ListNode *head, mrvn_ListNode *link);
DME_API void mrvn_ListRemoveAll(mrvn_ListNode *head);
DME_API void mrvn_ListMoveToFirst(mrvn_ListNode *head, mrvn_ListNode *link);
DME_API void mrvn_ListMoveToLast(mrvn_ListNode *head, mrvn_ListNode *link);
DME_API void mrvn_ListSplit(mrvn_ListNode *head, mrvn_ListNode *link, mrvn_ListNode *newHead);
DME_API void mrvn_ListConcatenate(mrvn_ListNode *headA, mrvn_ListNode *headB);
DME_API int32_t mrvn_ListValid(const mrvn_ListNode *head);
DME_API mrvn_ListNode *mrvn_ListMovePos2Pos(mrvn_ListNode *destination, int32_t toFront,
                                            mrvn_ListNode *source, int32_t fromFront);

/** Element of a list of owned texts. */
typedef struct mrvn_StrListItem {
    char *str;           /* owned, malloc'd */
    mrvn_ListNode node;
} mrvn_StrListItem;

/** Frees every text and record of the list.  0, or 2 for a null head. */
DME_API int32_t mrvn_freeStrList(mrvn_ListNode *head);

/* ---- Write manager: measure, then write -------------------------------- */

typedef struct mrvn_WriteManager {
    uint64_t remaining;   /* bytes still free */
    uint8_t *cursor;      /* next byte written */
    uint8_t *start;       /* null: measuring mode */
    uint64_t total;       /* bytes written (or measured) */
} mrvn_WriteManager;

DME_API mrvn_WriteManager *mrvn_writeManager(void);
DME_API mrvn_WriteManager *mrvn_writeManagerDyn(void);
DME_API void mrvn_setWriteBuffer(mrvn_WriteManager *wm, uint8_t *buffer, uint64_t size);
DME_API void mrvn_resetWriteBuffer(mrvn_WriteManager *wm);
DME_API void mrvn_closeWriteManager(mrvn_WriteManager *wm);
DME_API uint64_t mrvn_getWriteLen(const mrvn_WriteManager *wm);
DME_API uint64_t mrvn_writeData(mrvn_WriteManager *wm, const void *bytes, uint64_t length);
DME_API uint64_t mrvn_writeString(mrvn_WriteManager *wm, const char *text);
DME_API uint64_t mrvn_writeNumber(mrvn_WriteManager *wm, int32_t value);
DME_API uint64_t mrvn_writeChar(mrvn_WriteManager *wm, uint8_t byte);
DME_API uint64_t mrvn_writeByte(mrvn_WriteManager *wm, uint8_t byte);
DME_API uint64_t mrvn_writeMBUnit32(mrvn_WriteManager *wm, uint64_t value);

/* ---- Read buffer ---------------------------------------------------------- */

typedef struct mrvn_ReadBuffer {
    uint64_t remaining;     /* bytes left from the cursor on */
    const uint8_t *cursor;  /* next byte read */
    const uint8_t *start;   /* first byte of the input */
} mrvn_ReadBuffer;

DME_API mrvn_ReadBuffer *mrvn_setReadBuffer(const uint8_t *input, uint64_t length);
DME_API void mrvn_closeReadBuffer(mrvn_ReadBuffer *rb);
DME_API uint8_t mrvn_getChar(mrvn_ReadBuffer *rb);
DME_API uint8_t mrvn_checkChar(const mrvn_ReadBuffer *rb);
DME_API uint64_t mrvn_getNChar(mrvn_ReadBuffer *rb, uint64_t count, uint8_t *destination, uint64_t destinationSize);
DME_API uint64_t mrvn_checkNChar(const mrvn_ReadBuffer *rb, uint64_t count, uint8_t *destination, uint64_t destinationSize);
DME_API int64_t mrvn_searchChar(const mrvn_ReadBuffer *rb, uint8_t byte);
DME_API int64_t mrvn_searchNChar(const mrvn_ReadBuffer *rb, uint64_t length, const uint8_t *pattern);
DME_API uint64_t mrvn_flushNChar(mrvn_ReadBuffer *rb, uint64_t count);
/** Decodes a WBXML mb_u_int32 (see the docs for truncated input). */
DME_API uint64_t mrvn_getMBUnit32(mrvn_ReadBuffer *rb);
DME_API void mrvn_skipSpace(mrvn_ReadBuffer *rb);
DME_API const char *mrvn_skipWhiteSpaces(const char *text);
DME_API const uint8_t *mrvn_getReadPosition(const mrvn_ReadBuffer *rb);
DME_API void mrvn_setReadPosition(mrvn_ReadBuffer *rb, const uint8_t *position);

DME_EXTERN_C_END

#endif /* MRVN_LIST_H */
