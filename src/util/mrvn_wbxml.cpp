// mrvn_wbxml.cpp - the WBXML reader and writer shared by the SyncML and the
// TNDS codecs (see mrvn_wbxml.h for the bounds they enforce).
#include "util/mrvn_wbxml.h"

#include <cstring>
#include "dme/engine/mrvn_buffer.h"

namespace dme::wbxml {

namespace {

// The text at `start` up to its NUL within `room` bytes; *terminated tells
// whether the NUL is there (without it the text takes all the room).
Piece textWithin(const uint8_t *start, size_t room, bool *terminated)
{
    const void *nul = std::memchr(start, 0, room);
    *terminated = nul != nullptr;
    Piece piece;
    piece.bytes = start;
    piece.length = nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t *>(nul) - start) : room;
    return piece;
}

} // namespace

bool Piece::startsWith(const char *prefix, size_t prefixLength) const
{
    return length >= prefixLength && std::memcmp(bytes, prefix, prefixLength) == 0;
}

Error decodeMbUint32(const uint8_t *&p, const uint8_t *end, uint32_t *value)
{
    uint64_t accumulator = 0;
    for (size_t used = 0; used < kMbUint32MaxBytes; ++used) {
        if (p + used >= end)
            return Error::truncated;
        const uint8_t byte = p[used];
        accumulator = (accumulator << 7) | (byte & 0x7Fu);
        if ((byte & 0x80u) == 0) {
            if (accumulator > UINT32_MAX)
                return Error::badInteger;
            p += used + 1;
            *value = static_cast<uint32_t>(accumulator);
            return Error::none;
        }
    }
    return Error::badInteger; // a sixth byte would be needed
}

// ---- Reader -------------------------------------------------------------------

bool Reader::header(Header *out)
{
    // Read on a copy, so that a refused header leaves the position as it was.
    Reader in = *this;
    Header h;
    uint32_t publicIdIndex = 0;
    uint32_t tableLength = 0;
    if (!in.byte(&h.version) || !in.mbUint32(&h.publicId) || (h.publicId == 0 && !in.mbUint32(&publicIdIndex)) ||
        !in.mbUint32(&h.charset) || !in.mbUint32(&tableLength))
        return fail(in.error_);
    if (tableLength > in.remaining())
        return fail(Error::tooLong);
    h.table.bytes = tableLength != 0 ? in.p_ : nullptr;
    h.table.length = tableLength;
    if (h.publicId == 0) {
        if (publicIdIndex >= tableLength)
            return fail(Error::publicIdIndex);
        bool terminated = false;
        h.publicIdText = textWithin(h.table.bytes + publicIdIndex, tableLength - publicIdIndex, &terminated);
    }
    p_ = in.p_ + tableLength;
    table_ = h.table;
    *out = h;
    return true;
}

const uint8_t *Reader::behindMbUint32(uint32_t *value)
{
    const uint8_t *p = p_;
    const Error error = decodeMbUint32(p, end_, value);
    if (error != Error::none) {
        fail(error);
        return nullptr;
    }
    return p;
}

bool Reader::tableString(Piece *out)
{
    uint32_t offset = 0;
    const uint8_t *after = behindMbUint32(&offset);
    if (after == nullptr)
        return false;
    const bool readsEmpty = table_.length == 0 && missing_ == MissingTable::readsEmpty;
    if (!readsEmpty && offset >= table_.length)
        return fail(Error::tableOffset);
    p_ = after;
    bool terminated = false; // a text without NUL runs to the table's end
    *out = readsEmpty ? Piece{after, 0} : textWithin(table_.bytes + offset, table_.length - offset, &terminated);
    return true;
}

bool Reader::opaque(Piece *out)
{
    const uint8_t *token = p_;
    uint32_t length = 0;
    if (!mbUint32(&length))
        return false;
    // A length beyond the input is refused before anything is taken, so no
    // caller ever allocates for it.
    if (length > remaining()) {
        p_ = token;
        return fail(Error::tooLong);
    }
    *out = Piece{p_, length};
    p_ += length;
    return true;
}

// ---- Writer -------------------------------------------------------------------

void Writer::mbUint32(uint32_t value)
{
    size_t expected = 1;
    for (uint32_t rest = value >> 7; rest != 0; rest >>= 7)
        ++expected;
    // mrvn_writeMBUnit32 never writes a number in part.
    if (mrvn_writeMBUnit32(wm_, value) != expected)
        ok_ = false;
}

void Writer::header(uint32_t publicId, uint32_t charset)
{
    byte(kVersion12);
    mbUint32(publicId);
    mbUint32(charset);
    mbUint32(0);
}

void Writer::headerWithPublicIdText(const char *publicIdText, uint32_t charset)
{
    const size_t length = std::strlen(publicIdText) + 1; // with its NUL
    byte(kVersion12);
    mbUint32(0); // the public identifier is in the string table ...
    mbUint32(0); // ... at index 0
    mbUint32(charset);
    mbUint32(static_cast<uint32_t>(length));
    bytes(publicIdText, length);
}

void Writer::switchPage(uint8_t page)
{
    byte(kSwitchPage);
    byte(page);
}

void Writer::inlineString(const char *text)
{
    if (text == nullptr)
        text = "";
    byte(kStrI);
    bytes(text, std::strlen(text) + 1);
}

void Writer::opaque(const void *data, uint32_t length)
{
    byte(kOpaque);
    mbUint32(length);
    bytes(data, length);
}

} // namespace dme::wbxml
