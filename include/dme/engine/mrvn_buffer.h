/*
 * mrvn_buffer.h - the write manager (measure, then write) and the read
 * buffer (an input cursor with WBXML mb_u_int32 decoding).
 *
 * A producer runs twice over one write manager: first without a buffer,
 * where every write only adds to the total, then into a buffer of exactly
 * that total.  Neither record owns the bytes it works on, and nothing here
 * locks or logs: a record belongs to one thread at a time.  Null records are
 * ignored (functions that return something return 0, -1 or null for them).
 * Every length and count is in bytes.
 */
#ifndef MRVN_BUFFER_H
#define MRVN_BUFFER_H

#include <stdint.h>
#include "dme/dme_export.h"

DME_EXTERN_C_BEGIN

/* ---- Write manager ------------------------------------------------------- */

/**
 * Output cursor over a caller's buffer.  With start null it only measures:
 * every write adds its full length to total and copies nothing.
 */
typedef struct mrvn_WriteManager {
    uint64_t remaining;   /* bytes still free */
    uint8_t *cursor;      /* next byte written */
    uint8_t *start;       /* null: measuring mode */
    uint64_t total;       /* bytes written (or measured) */
} mrvn_WriteManager;

/**
 * New zero-filled manager in measuring mode, owned by the caller (release
 * it with mrvn_closeWriteManager); null when out of memory.
 */
DME_API mrvn_WriteManager *mrvn_writeManager(void);
/** The same as mrvn_writeManager. */
DME_API mrvn_WriteManager *mrvn_writeManagerDyn(void);
/**
 * Starts writing into `buffer` of `size` bytes (the buffer stays the
 * caller's and must outlive the writes); a null buffer means measuring.
 * The total restarts at 0.
 */
DME_API void mrvn_setWriteBuffer(mrvn_WriteManager *wm, uint8_t *buffer, uint64_t size);
/** Zeroes every field: measuring mode with total 0. */
DME_API void mrvn_resetWriteBuffer(mrvn_WriteManager *wm);
/** Frees the manager, not its buffer; null is ignored. */
DME_API void mrvn_closeWriteManager(mrvn_WriteManager *wm);
/** Count of bytes written, or measured, since the buffer was set. */
DME_API uint64_t mrvn_getWriteLen(const mrvn_WriteManager *wm);
/**
 * Writes `length` bytes.  Measuring: adds and returns `length`.  Writing:
 * copies as many as fit (the rest is dropped without notice) and returns
 * that count.  0 for null bytes with a nonzero length.
 */
DME_API uint64_t mrvn_writeData(mrvn_WriteManager *wm, const void *bytes, uint64_t length);
/** Writes the text without its NUL, as mrvn_writeData; 0 for a null text. */
DME_API uint64_t mrvn_writeString(mrvn_WriteManager *wm, const char *text);
/** Writes the decimal text of `value` ("%d"), as mrvn_writeData. */
DME_API uint64_t mrvn_writeNumber(mrvn_WriteManager *wm, int32_t value);
/** Writes one byte, as mrvn_writeData. */
DME_API uint64_t mrvn_writeChar(mrvn_WriteManager *wm, uint8_t byte);
/** Writes one byte, as mrvn_writeData. */
DME_API uint64_t mrvn_writeByte(mrvn_WriteManager *wm, uint8_t byte);
/**
 * Writes `value` as a WBXML mb_u_int32 of k bytes (7 bits each, at least
 * one; values above 32 bits take up to 10) and returns k.  Never writes a
 * number in part: when fewer than k bytes are free, nothing is written,
 * the buffer is marked full (cursor at its end, remaining 0) and the count
 * of bytes that were free is returned and added to total.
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
 * New reader over `length` bytes of `input` (null input: nothing to read),
 * owned by the caller (release it with mrvn_closeReadBuffer).  The input
 * stays the caller's and must outlive the reader.  Null when out of memory.
 */
DME_API mrvn_ReadBuffer *mrvn_setReadBuffer(const uint8_t *input, uint64_t length);
/** Frees the reader, not its input; null is ignored. */
DME_API void mrvn_closeReadBuffer(mrvn_ReadBuffer *rb);
/** Next byte, advancing past it; 0 without moving when nothing remains. */
DME_API uint8_t mrvn_getChar(mrvn_ReadBuffer *rb);
/** Next byte without moving; 0 when nothing remains. */
DME_API uint8_t mrvn_checkChar(const mrvn_ReadBuffer *rb);
/**
 * Zero-fills `destinationSize` bytes of `destination`, copies
 * min(count, remaining, destinationSize) bytes there, advances by that many
 * and returns that count.  A null destination does nothing and returns 0.
 */
DME_API uint64_t mrvn_getNChar(mrvn_ReadBuffer *rb, uint64_t count, uint8_t *destination, uint64_t destinationSize);
/** As mrvn_getNChar, without moving. */
DME_API uint64_t mrvn_checkNChar(const mrvn_ReadBuffer *rb, uint64_t count, uint8_t *destination,
                                 uint64_t destinationSize);
/** Offset from the cursor of the first remaining `byte`, or -1 when there is none. */
DME_API int64_t mrvn_searchChar(const mrvn_ReadBuffer *rb, uint8_t byte);
/**
 * Offset from the cursor of the first occurrence of the pattern's `length`
 * bytes, 0 for a length of 0, or -1 when there is none (also for a null
 * pattern).
 */
DME_API int64_t mrvn_searchNChar(const mrvn_ReadBuffer *rb, uint64_t length, const uint8_t *pattern);
/** Skips min(count, remaining) bytes and returns that count. */
DME_API uint64_t mrvn_flushNChar(mrvn_ReadBuffer *rb, uint64_t count);
/**
 * Decodes a WBXML mb_u_int32 without limits: the value is 64 bits wide and
 * any number of bytes is read.  Input that ends inside the number consumes
 * the rest and gives a partial value (0 when nothing remains).  Parsers of
 * outside input use mrvn_getMBUnit32Checked instead.
 */
DME_API uint64_t mrvn_getMBUnit32(mrvn_ReadBuffer *rb);
/**
 * Decodes one mb_u_int32 strictly: at most 5 bytes and a value that fits in
 * 32 bits.  MRVN_OK with the value in *value and the cursor past the number;
 * MRVN_ERR_FAILED for input that ends inside the number, a sixth byte or a
 * value above 32 bits; MRVN_ERR_INVALID_PARAM for a null argument.  On
 * failure the cursor does not move and *value is left alone.
 */
DME_API int32_t mrvn_getMBUnit32Checked(mrvn_ReadBuffer *rb, uint32_t *value);
/**
 * Moves the cursor over TAB, LF, CR and space, but only when a byte other
 * than those and NUL follows within the remaining bytes; else no move.
 */
DME_API void mrvn_skipSpace(mrvn_ReadBuffer *rb);
/**
 * First byte of the NUL-terminated `text` that is not TAB, LF, CR or space
 * (a pointer into `text`); null when the NUL comes first or text is null.
 */
DME_API const char *mrvn_skipWhiteSpaces(const char *text);
/** The cursor (borrowed), or null for a null reader. */
DME_API const uint8_t *mrvn_getReadPosition(const mrvn_ReadBuffer *rb);
/**
 * Moves the cursor to `position`, earlier or later, anywhere from the start
 * of the input to its end; remaining follows.  A position outside, a null
 * position or a reader without input is ignored.
 */
DME_API void mrvn_setReadPosition(mrvn_ReadBuffer *rb, const uint8_t *position);

DME_EXTERN_C_END

#endif /* MRVN_BUFFER_H */
