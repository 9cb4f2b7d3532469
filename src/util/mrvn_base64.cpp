/*
 * mrvn_base64.cpp - Base64 with the standard alphabet and "=" padding.
 *
 * The decoder skips every byte outside the alphabet, so line breaks and
 * padding cost nothing; its length function counts exactly what it writes.
 */
#include "dme/engine/mrvn_base64.h"

namespace {

// The position of a character is its 6-bit value. The encoder masks each index with 0x3F, so it
// never picks the string's terminator.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

/* Largest input whose encoding length fits in a signed 32-bit value. */
constexpr int64_t kMaxEncodeInput = (INT32_MAX / 4) * 3;

// It has to be negative: the decoder's fast path finds such bytes by the sign of four values ORed
// together.
constexpr int8_t kNotAlphabet = -1;

// The inverse of kAlphabet, built at compile time: 'A' maps to 0 and '/' to 63, while '=' and line
// breaks keep kNotAlphabet.
struct DecodeTable {
    int8_t value[256];
    constexpr DecodeTable() : value()
    {
        for (int i = 0; i < 256; ++i) {
            value[i] = kNotAlphabet;
        }
        for (int i = 0; i < 64; ++i) {
            value[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
        }
    }
};

constexpr DecodeTable kDecode;

} // namespace

// Rounds up to whole groups of three, so 4 bytes need ((4 + 2) / 3) * 4 = 8 characters. No
// terminator is included, and mrvn_B64Encode() writes none.
int32_t mrvn_GetB64EncodeLen(int32_t length)
{
    if (length <= 0 || length > kMaxEncodeInput) {
        return 0;
    }
    return static_cast<int32_t>(((static_cast<int64_t>(length) + 2) / 3) * 4);
}

int32_t mrvn_B64Encode(const void *input, int32_t length, char *output)
{
    if (input == nullptr || output == nullptr || length <= 0 || length > kMaxEncodeInput) {
        return 0;
    }
    const auto *in = static_cast<const uint8_t *>(input);
    const uint8_t *const end = in + length;
    char *out = output;
    while (end - in >= 3) {
        // Three bytes form 24 bits, cut into four sextets from the top: "Man" is 0x4D616E, giving
        // 19, 22, 5 and 46, or "TWFu".
        const uint32_t group = (static_cast<uint32_t>(in[0]) << 16) | (static_cast<uint32_t>(in[1]) << 8) | in[2];
        out[0] = kAlphabet[(group >> 18) & 0x3F];
        out[1] = kAlphabet[(group >> 12) & 0x3F];
        out[2] = kAlphabet[(group >> 6) & 0x3F];
        out[3] = kAlphabet[group & 0x3F];
        in += 3;
        out += 4;
    }
    // A single leftover byte fills two characters, the missing low bits being zero, so "M" becomes
    // "TQ==". Two leftover bytes fill three, so "Ma" becomes "TWE=".
    if (end - in == 1) {
        const uint32_t group = static_cast<uint32_t>(in[0]) << 16;
        out[0] = kAlphabet[(group >> 18) & 0x3F];
        out[1] = kAlphabet[(group >> 12) & 0x3F];
        out[2] = '=';
        out[3] = '=';
        out += 4;
    } else if (end - in == 2) {
        const uint32_t group = (static_cast<uint32_t>(in[0]) << 16) | (static_cast<uint32_t>(in[1]) << 8);
        out[0] = kAlphabet[(group >> 18) & 0x3F];
        out[1] = kAlphabet[(group >> 12) & 0x3F];
        out[2] = kAlphabet[(group >> 6) & 0x3F];
        out[3] = '=';
        out += 4;
    }
    return static_cast<int32_t>(out - output);
}

int32_t mrvn_GetB64DecodeLen(const char *text, int32_t length)
{
    if (text == nullptr || length <= 0) {
        return 0;
    }
    int64_t characters = 0;
    for (int32_t i = 0; i < length; ++i) {
        characters += kDecode.value[static_cast<uint8_t>(text[i])] != kNotAlphabet;
    }
    // The division rounds down just as the decoder's tail does: 2 characters give 1 byte, 3 give
    // 2, and a lone one gives none.
    return static_cast<int32_t>(characters * 3 / 4);
}

int32_t mrvn_B64Decode(const char *text, int32_t length, uint8_t *output)
{
    if (text == nullptr || output == nullptr || length <= 0) {
        return 0;
    }
    /* Reads always run ahead of writes, so output may be text itself. */
    const auto *in = reinterpret_cast<const uint8_t *>(text);
    const uint8_t *const end = in + length;
    uint8_t *out = output;
    uint32_t group = 0;
    int gathered = 0;
    while (in < end) {
        /* Fast path: four alphabet characters in a row. */
        if (gathered == 0 && end - in >= 4) {
            const int8_t c0 = kDecode.value[in[0]];
            const int8_t c1 = kDecode.value[in[1]];
            const int8_t c2 = kDecode.value[in[2]];
            const int8_t c3 = kDecode.value[in[3]];
            // The result is negative if at least one of the four is kNotAlphabet. Nothing has been
            // consumed then, and the slow path below takes a single byte before this is tried
            // again.
            if ((c0 | c1 | c2 | c3) >= 0) {
                const uint32_t bits = (static_cast<uint32_t>(c0) << 18) | (static_cast<uint32_t>(c1) << 12) |
                                      (static_cast<uint32_t>(c2) << 6) | static_cast<uint32_t>(c3);
                in += 4;
                out[0] = static_cast<uint8_t>(bits >> 16);
                out[1] = static_cast<uint8_t>(bits >> 8);
                out[2] = static_cast<uint8_t>(bits);
                out += 3;
                continue;
            }
        }
        const int8_t sextet = kDecode.value[*in++];
        // Padding is skipped like any other foreign byte and does not end the input; later
        // characters continue the same group.
        if (sextet == kNotAlphabet) {
            continue;
        }
        group = (group << 6) | static_cast<uint32_t>(sextet);
        if (++gathered == 4) {
            out[0] = static_cast<uint8_t>(group >> 16);
            out[1] = static_cast<uint8_t>(group >> 8);
            out[2] = static_cast<uint8_t>(group);
            out += 3;
            group = 0;
            gathered = 0;
        }
    }
    // Two sextets hold 12 bits, of which the low 4 are filler: "TQ" gives 1232, and 1232 >> 4 is
    // 77, or 'M'. Three hold 18 bits with 2 of filler. A single leftover sextet is less than a
    // byte and is dropped.
    if (gathered == 2) {
        out[0] = static_cast<uint8_t>(group >> 4);
        out += 1;
    } else if (gathered == 3) {
        out[0] = static_cast<uint8_t>(group >> 10);
        out[1] = static_cast<uint8_t>(group >> 2);
        out += 2;
    }
    return static_cast<int32_t>(out - output);
}
