// Base64: the decoded length bounds the decoder on any text, and encoding
// round-trips any bytes.
#include <stdlib.h>
#include <string.h>

#include "dme/engine/mrvn_base64.h"

namespace {

// Treats each input first as Base64 text to decode and then as raw bytes to encode and decode
// again, aborting on the first broken expectation so that the fuzzer records the input.
void check(bool condition)
{
    if (!condition) {
        abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65536) {
        return 0;
    }
    const int32_t length = static_cast<int32_t>(size);
    const char *text = reinterpret_cast<const char *>(data);

    // Decode into exactly mrvn_GetB64DecodeLen bytes.
    const int32_t decodedLength = mrvn_GetB64DecodeLen(text, length);
    check(decodedLength >= 0);
    // Allocating the exact length lets a memory checker catch a write past it; the minimum of 1
    // avoids malloc(0), which may return null.
    auto *decoded = static_cast<uint8_t *>(malloc(decodedLength > 0 ? static_cast<size_t>(decodedLength) : 1));
    check(mrvn_B64Decode(text, length, decoded) == decodedLength);

    // In place gives the same bytes.
    auto *inPlace = static_cast<uint8_t *>(malloc(size > 0 ? size : 1));
    memcpy(inPlace, data, size);
    // Source and destination are the same buffer, so the decoder must not overwrite characters it
    // has yet to read.
    check(mrvn_B64Decode(reinterpret_cast<const char *>(inPlace), length, inPlace) == decodedLength);
    check(decodedLength == 0 || memcmp(inPlace, decoded, static_cast<size_t>(decodedLength)) == 0);
    free(inPlace);
    free(decoded);

    // Round trip of the raw bytes.
    const int32_t encodedLength = mrvn_GetB64EncodeLen(length);
    // Each started group of three bytes becomes four characters: 4 bytes give 6 / 3 * 4 = 8.
    check(encodedLength == (length + 2) / 3 * 4);
    char *encoded = static_cast<char *>(malloc(encodedLength > 0 ? static_cast<size_t>(encodedLength) : 1));
    check(mrvn_B64Encode(data, length, encoded) == encodedLength);
    check(mrvn_GetB64DecodeLen(encoded, encodedLength) == length);
    auto *back = static_cast<uint8_t *>(malloc(size > 0 ? size : 1));
    check(mrvn_B64Decode(encoded, encodedLength, back) == length);
    check(size == 0 || memcmp(back, data, size) == 0);
    free(back);
    free(encoded);
    return 0;
}
