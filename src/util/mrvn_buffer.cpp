/*
 * mrvn_buffer.cpp - write manager (measure, then write) and read buffer.
 *
 * Neither record locks or logs.  The write manager never owns its buffer and
 * the read buffer never owns or copies its input.
 */
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_buffer.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "util/mrvn_wbxml.h"

namespace {

/* Bytes an mb_u_int32 of `value` takes: 7 bits per byte, at least one. */
constexpr uint64_t mbUnitLength(uint64_t value)
{
    // The bound of 10 keeps the largest shift at 63, since shifting a 64-bit value by 70 would be
    // undefined. For 300, the shift by 7 leaves 2 and the shift by 14 leaves 0, so the result is
    // 2.
    uint64_t bytes = 1;
    while (bytes < 10 && (value >> (7 * bytes)) != 0) {
        ++bytes;
    }
    return bytes;
}

constexpr bool isWhiteSpace(uint8_t byte)
{
    return byte == '\t' || byte == '\n' || byte == '\r' || byte == ' ';
}

} // namespace

/* ---- Write manager ------------------------------------------------------- */

mrvn_WriteManager *mrvn_writeManager(void)
{
    // The zero fill leaves start null, so a new manager only measures until mrvn_setWriteBuffer
    // gives it a buffer.
    return static_cast<mrvn_WriteManager *>(calloc(1, sizeof(mrvn_WriteManager)));
}

mrvn_WriteManager *mrvn_writeManagerDyn(void)
{
    return mrvn_writeManager();
}

// Begins a new pass. The total goes back to 0, so read a measured length with mrvn_getWriteLen
// before calling this. A null buffer selects measuring whatever the size says, because the write
// functions decide by start.
void mrvn_setWriteBuffer(mrvn_WriteManager *wm, uint8_t *buffer, uint64_t size)
{
    if (wm == nullptr) {
        return;
    }
    wm->remaining = buffer != nullptr ? size : 0;
    wm->cursor = buffer;
    wm->start = buffer;
    wm->total = 0;
}

// Detaches the buffer without touching its bytes; the manager measures again afterwards.
void mrvn_resetWriteBuffer(mrvn_WriteManager *wm)
{
    if (wm != nullptr) {
        memset(wm, 0, sizeof(*wm));
    }
}

void mrvn_closeWriteManager(mrvn_WriteManager *wm)
{
    free(wm);
}

// After a measuring pass this is the size the output needs. After a writing pass it counts no more
// than the buffer's size, so a total below the measured one means the output was cut short.
uint64_t mrvn_getWriteLen(const mrvn_WriteManager *wm)
{
    return wm != nullptr ? wm->total : 0;
}

// Returns the bytes accounted for, which is less than length when the buffer runs out, so callers
// detect truncation by comparing the two.
uint64_t mrvn_writeData(mrvn_WriteManager *wm, const void *bytes, uint64_t length)
{
    if (wm == nullptr || (bytes == nullptr && length != 0)) {
        return 0;
    }
    // A null start means measuring: the full length is counted and nothing is stored.
    if (wm->start == nullptr) {
        wm->total += length;
        return length;
    }
    // With 4 bytes left, a 10-byte write copies 4, returns 4 and leaves remaining at 0.
    uint64_t copied = length < wm->remaining ? length : wm->remaining;
    // A null source with length 0 gets this far, and memcpy must not be given a null pointer even
    // for zero bytes.
    if (copied != 0) {
        memcpy(wm->cursor, bytes, static_cast<size_t>(copied));
    }
    wm->cursor += copied;
    wm->remaining -= copied;
    wm->total += copied;
    return copied;
}

// The terminating NUL is neither written nor counted.
uint64_t mrvn_writeString(mrvn_WriteManager *wm, const char *text)
{
    if (text == nullptr) {
        return 0;
    }
    return mrvn_writeData(wm, text, strlen(text));
}

uint64_t mrvn_writeNumber(mrvn_WriteManager *wm, int32_t value)
{
    // The longest text, "-2147483648", takes 11 characters and a NUL, so 16 bytes are enough.
    char digits[16];
    int length = snprintf(digits, sizeof(digits), "%d", static_cast<int>(value));
    if (length <= 0) {
        return 0;
    }
    return mrvn_writeData(wm, digits, static_cast<uint64_t>(length));
}

uint64_t mrvn_writeChar(mrvn_WriteManager *wm, uint8_t byte)
{
    return mrvn_writeData(wm, &byte, 1);
}

uint64_t mrvn_writeByte(mrvn_WriteManager *wm, uint8_t byte)
{
    return mrvn_writeData(wm, &byte, 1);
}

// Writes the number in 7-bit groups, most significant first, with the high bit set on each byte
// except the last.
uint64_t mrvn_writeMBUnit32(mrvn_WriteManager *wm, uint64_t value)
{
    if (wm == nullptr) {
        return 0;
    }
    const uint64_t bytes = mbUnitLength(value);
    if (wm->start == nullptr) {
        wm->total += bytes;
        return bytes;
    }
    if (wm->remaining < bytes) {
        /* Never written in part: the buffer is marked full instead. */
        const uint64_t rest = wm->remaining;
        // Setting remaining to 0 keeps a later, shorter item from being stored after the number
        // that did not fit. The skipped bytes keep their old contents, and the short return value
        // tells the caller.
        wm->cursor += rest;
        wm->remaining = 0;
        wm->total += rest;
        return rest;
    }
    for (uint64_t i = 0; i < bytes; ++i) {
        // For 300, two bytes are needed: shift 7 gives 2, stored as 0x82 with the continuation
        // bit, then shift 0 gives 0x2C.
        const uint64_t shift = 7 * (bytes - 1 - i);
        uint8_t group = static_cast<uint8_t>((value >> shift) & 0x7Fu);
        if (i + 1 < bytes) {
            group |= 0x80u;
        }
        wm->cursor[i] = group;
    }
    wm->cursor += bytes;
    wm->remaining -= bytes;
    wm->total += bytes;
    return bytes;
}

/* ---- Read buffer ----------------------------------------------------------- */

mrvn_ReadBuffer *mrvn_setReadBuffer(const uint8_t *input, uint64_t length)
{
    auto *rb = static_cast<mrvn_ReadBuffer *>(calloc(1, sizeof(mrvn_ReadBuffer)));
    if (rb == nullptr) {
        return nullptr;
    }
    // A null input forces remaining to 0, so the read functions need to test only remaining before
    // they use the cursor. The input must outlive this record.
    rb->remaining = input != nullptr ? length : 0;
    rb->cursor = input;
    rb->start = input;
    return rb;
}

void mrvn_closeReadBuffer(mrvn_ReadBuffer *rb)
{
    free(rb);
}

// Returns 0 at the end of the input, which looks the same as a zero byte that was read.
uint8_t mrvn_getChar(mrvn_ReadBuffer *rb)
{
    if (rb == nullptr || rb->remaining == 0) {
        return 0;
    }
    uint8_t byte = *rb->cursor;
    ++rb->cursor;
    --rb->remaining;
    return byte;
}

uint8_t mrvn_checkChar(const mrvn_ReadBuffer *rb)
{
    if (rb == nullptr || rb->remaining == 0) {
        return 0;
    }
    return *rb->cursor;
}

// Copies without moving the cursor. The count is limited by both the unread bytes and the
// destination, and no NUL is added when the copy fills the destination.
uint64_t mrvn_checkNChar(const mrvn_ReadBuffer *rb, uint64_t count, uint8_t *destination,
                         uint64_t destinationSize)
{
    if (destination == nullptr) {
        return 0;
    }
    // Clearing comes before the check of rb, so the destination holds zeros even when nothing can
    // be copied.
    if (destinationSize != 0) {
        memset(destination, 0, static_cast<size_t>(destinationSize));
    }
    if (rb == nullptr) {
        return 0;
    }
    uint64_t copied = count;
    if (copied > rb->remaining) {
        copied = rb->remaining;
    }
    if (copied > destinationSize) {
        copied = destinationSize;
    }
    if (copied != 0) {
        memcpy(destination, rb->cursor, static_cast<size_t>(copied));
    }
    return copied;
}

// Consumes only what was copied: asking for 10 bytes with a 4-byte destination leaves the other 6
// to be read.
uint64_t mrvn_getNChar(mrvn_ReadBuffer *rb, uint64_t count, uint8_t *destination, uint64_t destinationSize)
{
    uint64_t copied = mrvn_checkNChar(rb, count, destination, destinationSize);
    // A count above 0 also proves that rb is not null, as mrvn_checkNChar returns 0 for a null
    // one.
    if (copied != 0) {
        rb->cursor += copied;
        rb->remaining -= copied;
    }
    return copied;
}

// The result is an offset from the cursor, not from the start of the input, and the cursor does
// not move.
int64_t mrvn_searchChar(const mrvn_ReadBuffer *rb, uint8_t byte)
{
    if (rb == nullptr || rb->remaining == 0) {
        return -1;
    }
    const void *found = memchr(rb->cursor, byte, static_cast<size_t>(rb->remaining));
    if (found == nullptr) {
        return -1;
    }
    return static_cast<const uint8_t *>(found) - rb->cursor;
}

int64_t mrvn_searchNChar(const mrvn_ReadBuffer *rb, uint64_t length, const uint8_t *pattern)
{
    // Rejecting a pattern longer than the unread bytes keeps the subtraction for last from
    // wrapping.
    if (rb == nullptr || pattern == nullptr || length > rb->remaining) {
        return -1;
    }
    if (length == 0) {
        return 0;
    }
    const uint8_t *at = rb->cursor;
    // This is the last place a whole match can begin. With 5 bytes unread and a pattern of 3, it
    // is cursor + 2, so memcmp stays inside the input.
    const uint8_t *last = rb->cursor + (rb->remaining - length);
    while (at <= last) {
        const void *first = memchr(at, pattern[0], static_cast<size_t>(last - at + 1));
        if (first == nullptr) {
            return -1;
        }
        at = static_cast<const uint8_t *>(first);
        if (memcmp(at, pattern, static_cast<size_t>(length)) == 0) {
            return at - rb->cursor;
        }
        ++at;
    }
    return -1;
}

uint64_t mrvn_flushNChar(mrvn_ReadBuffer *rb, uint64_t count)
{
    if (rb == nullptr) {
        return 0;
    }
    uint64_t skipped = count < rb->remaining ? count : rb->remaining;
    rb->cursor += skipped;
    rb->remaining -= skipped;
    return skipped;
}

// Has no error result: input that ends inside a number yields the groups read so far.
// mrvn_getMBUnit32Checked reports that case.
uint64_t mrvn_getMBUnit32(mrvn_ReadBuffer *rb)
{
    if (rb == nullptr) {
        return 0;
    }
    uint64_t accumulator = 0;
    while (rb->remaining != 0) {
        uint8_t byte = mrvn_getChar(rb);
        if ((byte & 0x80u) == 0) {
            return accumulator | byte;
        }
        // The shift leaves the low 7 bits clear for the next group. For 0x82 0x2C, 2 becomes 256,
        // and OR with 44 gives 300.
        accumulator = (accumulator + (byte & 0x7Fu)) << 7;
    }
    return accumulator;
}

int32_t mrvn_getMBUnit32Checked(mrvn_ReadBuffer *rb, uint32_t *value)
{
    if (rb == nullptr || value == nullptr) {
        return MRVN_ERR_INVALID_PARAM;
    }
    // Decoding works on a separate position, so a failure leaves the cursor at the start of the
    // number.
    const uint8_t *position = rb->cursor;
    if (dme::wbxml::decodeMbUint32(position, rb->cursor + rb->remaining, value) != dme::wbxml::Error::none) {
        /* Input ended inside the number, or it is over 5 bytes or 32 bits. */
        return MRVN_ERR_FAILED;
    }
    // The difference needs the old cursor, so remaining must be updated before the cursor is.
    rb->remaining -= static_cast<uint64_t>(position - rb->cursor);
    rb->cursor = position;
    return MRVN_OK;
}

// Returns null, not a pointer to the terminator, when the text is empty or only white space.
const char *mrvn_skipWhiteSpaces(const char *text)
{
    if (text == nullptr) {
        return nullptr;
    }
    while (isWhiteSpace(static_cast<uint8_t>(*text))) {
        ++text;
    }
    return *text == '\0' ? nullptr : text;
}

void mrvn_skipSpace(mrvn_ReadBuffer *rb)
{
    /* Bounded by the remaining bytes: the input need not be NUL-terminated. */
    if (rb == nullptr) {
        return;
    }
    uint64_t skipped = 0;
    while (skipped < rb->remaining && isWhiteSpace(rb->cursor[skipped])) {
        ++skipped;
    }
    // The first test guards the second: when every unread byte was skipped, the index would lie
    // just past the input.
    if (skipped == rb->remaining || rb->cursor[skipped] == '\0') {
        return; /* white space runs to the end of the input or the text */
    }
    rb->cursor += skipped;
    rb->remaining -= skipped;
}

const uint8_t *mrvn_getReadPosition(const mrvn_ReadBuffer *rb)
{
    return rb != nullptr ? rb->cursor : nullptr;
}

// Can move backwards as well as forwards, for example to a place saved with mrvn_getReadPosition.
void mrvn_setReadPosition(mrvn_ReadBuffer *rb, const uint8_t *position)
{
    if (rb == nullptr || position == nullptr || rb->start == nullptr) {
        return;
    }
    // Each read moves the cursor and remaining by the same amount, so their sum is the fixed end
    // of the input. A position equal to it is accepted and leaves nothing to read.
    const uint8_t *end = rb->cursor + rb->remaining;
    if (position < rb->start || position > end) {
        return; /* outside the input: the cursor stays where it is */
    }
    rb->remaining = static_cast<uint64_t>(end - position);
    rb->cursor = position;
}
