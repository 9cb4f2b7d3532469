// Heap copies of texts and byte runs.

#include "util/mrvn_text.h"

#include <cstdint>
#include <cstring>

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

} // namespace dme::util
