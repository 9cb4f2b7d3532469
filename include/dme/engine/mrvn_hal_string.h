/*
 * mrvn_hal_string.h - text helpers: formatting into new allocations,
 * appending, tokenising, comparing, and a time-seeded number text.
 *
 * Texts returned or stored as `char *` are allocated with malloc and owned
 * by the caller, who releases them with free().  No lock (except the C
 * library's random generator, which mrvn_HALStringGenerateUuid reseeds) and
 * no log.
 */
#ifndef MRVN_HAL_STRING_H
#define MRVN_HAL_STRING_H

#include <stdarg.h>
#include <stdint.h>
#include "dme/dme_export.h"

DME_EXTERN_C_BEGIN

/**
 * Count of characters vsnprintf would produce for `format` and `arguments`
 * (the list is copied, not used up); -1 for a null format, a negative
 * value for a formatting error.
 */
DME_API int32_t mrvn_HALStringGetFormatSize(const char *format, va_list arguments);

/**
 * vasprintf into *result (caller frees).  Returns the text length, or -1
 * with *result null (for a null format or a failure); -1 without touching
 * anything for a null `result`.
 */
DME_API int32_t mrvn_HALStringAsprintf(char **result, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

/**
 * Appends the formatted piece to `text` (a malloc'd text, or null) and
 * returns the resulting text, which replaces `text` (caller frees; the old
 * pointer must not be used unless it came back).  A null format, an empty
 * piece or a failed allocation returns `text` unchanged.
 */
DME_API char *mrvn_HALStringCasprintf(char *text, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

/**
 * The decimal text of one random() value after reseeding the process-wide
 * generator with the current second (so two calls within one second give
 * the same text; not for secrets), in *result (caller frees).  MRVN_OK;
 * MRVN_ERR_INVALID_PARAM for a null pointer; MRVN_ERR_NO_MEMORY.
 */
DME_API int32_t mrvn_HALStringGenerateUuid(char **result);

/**
 * strtok_r: the next token, a pointer into the caller's text (changed in
 * place); null when no token remains, when `delimiters` or `position` is
 * null, or when `text` and *position are both null.
 */
DME_API char *mrvn_HALStringStrtok(char *text, const char *delimiters, char **position);

/** Boolean: 1 when both texts are present and equal, else 0. */
DME_API int32_t mrvn_HALStringCompare(const char *a, const char *b);

DME_EXTERN_C_END

#endif /* MRVN_HAL_STRING_H */
