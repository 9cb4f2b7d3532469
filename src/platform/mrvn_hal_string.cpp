// Text helpers: formatting into new allocations, appending, tokenising,
// comparison and the time-seeded identifier text.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_hal_string.h"
#include "util/mrvn_text.h"

extern "C" int32_t mrvn_HALStringGetFormatSize(const char *format, va_list arguments)
{
    if (!format)
        return -1;
    va_list copy;
    // Measuring uses up an argument list, so it works on a copy and the caller can still format
    // with the original. The size returned leaves out the terminator.
    va_copy(copy, arguments);
    int n = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    return n;
}

extern "C" int32_t mrvn_HALStringAsprintf(char **result, const char *format, ...)
{
    if (!result)
        return -1;
    *result = nullptr;
    if (!format)
        return -1;
    va_list ap;
    va_start(ap, format);
    char *text = nullptr;
    int n = vasprintf(&text, format, ap);
    va_end(ap);
    if (n < 0)
        return n;  // the text is undefined after a failure: keep null
    *result = text;
    return n;
}

// Appends to a heap text and returns the text to use from then on. The old pointer must be
// dropped, since realloc may move it. A null text starts a new one, and on failure the old text
// comes back unchanged.
extern "C" char *mrvn_HALStringCasprintf(char *text, const char *format, ...)
{
    if (!format)
        return text;
    va_list ap;
    va_start(ap, format);
    char *piece = nullptr;
    int pieceLen = vasprintf(&piece, format, ap);
    va_end(ap);
    if (pieceLen < 0)
        return text;
    if (pieceLen == 0) {
        free(piece);
        return text;
    }
    if (!text)
        return piece;
    size_t textLen = strlen(text);
    // With "ab" and the piece "cde" this asks for 7 bytes; the copy below puts 4 bytes, terminator
    // included, at offset 2.
    char *grown = static_cast<char *>(realloc(text, textLen + (size_t)pieceLen + 2));
    if (!grown) {
        free(piece);
        return text;
    }
    memcpy(grown + textLen, piece, (size_t)pieceLen + 1);
    free(piece);
    return grown;
}

extern "C" int32_t mrvn_HALStringGenerateUuid(char **result)
{
    if (!result)
        return MRVN_ERR_INVALID_PARAM;
    srandom((unsigned int)time(nullptr));
    char text[32];
    snprintf(text, sizeof text, "%ld", random());
    char *copy = dme::util::copyText(text);
    if (!copy)
        return MRVN_ERR_NO_MEMORY;
    *result = copy;
    return MRVN_OK;
}

// Cuts the text in place, so it must be writable. The first call passes the text and later ones
// pass null with the same `position`.
extern "C" char *mrvn_HALStringStrtok(char *text, const char *delimiters, char **position)
{
    if (!delimiters || !position)
        return nullptr;
    // With neither a text nor a saved position there is nothing to continue, and strtok_r would
    // start from a null pointer.
    if (!text && !*position)
        return nullptr;
    return strtok_r(text, delimiters, position);
}

extern "C" int32_t mrvn_HALStringCompare(const char *a, const char *b)
{
    // Answers 1 for equal texts, unlike strcmp's 0. Null equals nothing, so two nulls give 0.
    return a && b && strcmp(a, b) == 0 ? 1 : 0;
}
