/*
 * mrvn_base64.h - Base64 with the standard alphabet and "=" padding.
 *
 * The encoder writes one unbroken line.  The decoder skips every byte
 * outside the alphabet, so padding, line breaks and stray characters cost
 * nothing, and its length function counts exactly what it writes: a buffer
 * sized by mrvn_GetB64DecodeLen always holds the decoder's output, whatever
 * the input.  These functions are plain and reentrant: no lock, no log, no
 * allocation, no global state.  Lengths are counted in bytes.
 */
#ifndef MRVN_BASE64_H
#define MRVN_BASE64_H

#include <stdint.h>
#include "dme/dme_export.h"

DME_EXTERN_C_BEGIN

/**
 * Length of the padded encoding of `length` input bytes, terminator not
 * counted: 4 * ceil(length / 3).  Returns that count; 0 for a length of 0 or
 * below, and for a length whose encoding would not fit in a signed 32-bit
 * count (above 1610612733 bytes).
 */
DME_API int32_t mrvn_GetB64EncodeLen(int32_t length);

/**
 * Encodes `length` bytes of `input` into `output`, which must hold
 * mrvn_GetB64EncodeLen(length) bytes.  Writes no line break and no NUL.
 * Returns the number of characters written; 0 (nothing written) for a null
 * pointer or a length that mrvn_GetB64EncodeLen answers with 0.
 */
DME_API int32_t mrvn_B64Encode(const void *input, int32_t length, char *output);

/**
 * Number of bytes mrvn_B64Decode writes for the `length` bytes of `text`:
 * floor(3c / 4) for the c alphabet characters among them ("=" and every
 * other skipped byte not counted).  Never below what the decoder writes,
 * for any input.  Returns that count; 0 for null text or a length of 0 or
 * below.
 */
DME_API int32_t mrvn_GetB64DecodeLen(const char *text, int32_t length);

/**
 * Decodes `length` bytes of `text` into `output` (no terminator added).
 * Bytes outside the alphabet, "=" and line breaks included, are skipped; a
 * final partial group of 2 or 3 characters gives 1 or 2 bytes, a lone
 * character nothing.  `output` may be `text` itself (decoding in place).
 * Returns the number of bytes written; 0 for a null pointer or a length of
 * 0 or below.
 */
DME_API int32_t mrvn_B64Decode(const char *text, int32_t length, uint8_t *output);

DME_EXTERN_C_END

#endif /* MRVN_BASE64_H */
