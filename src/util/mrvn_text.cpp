// Heap copies of texts and byte runs, and the wiping of secrets.

#include "util/mrvn_text.h"

#include <cstdint>
#include <cstring>

#include <string.h>

namespace dme::util {

uint8_t *copyBytes(const void *bytes, size_t length)
{
    if (length == SIZE_MAX)
        return nullptr;
    auto *copy = static_cast<uint8_t *>(std::malloc(length + 1));
    if (copy == nullptr)
        return nullptr;
    if (length != 0)
        std::memcpy(copy, bytes, length);
    copy[length] = 0;
    return copy;
}

char *copyText(const char *text, size_t length)
{
    return reinterpret_cast<char *>(copyBytes(text, length));
}

char *copyText(const char *text)
{
    return text == nullptr ? nullptr : copyText(text, std::strlen(text));
}

// explicit_bzero: a plain memset right before free() may be dropped by the
// compiler as a dead store.
void wipe(void *data, size_t size)
{
    if (data != nullptr && size > 0)
        explicit_bzero(data, size);
}

bool equalConstantTime(const void *a, const void *b, size_t n)
{
    const auto *x = static_cast<const volatile uint8_t *>(a);
    const auto *y = static_cast<const volatile uint8_t *>(b);
    uint8_t diff = 0;
    for (size_t i = 0; i < n; ++i)
        diff |= static_cast<uint8_t>(x[i] ^ y[i]);
    return diff == 0;
}

void freeSecretText(char *text)
{
    if (text != nullptr)
        wipe(text, std::strlen(text));
    std::free(text);
}

void freeSecretBytes(uint8_t *bytes, int32_t length)
{
    if (length > 0)
        wipe(bytes, static_cast<size_t>(length));
    std::free(bytes);
}

} // namespace dme::util
