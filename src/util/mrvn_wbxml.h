// mrvn_wbxml.h - the one WBXML reader and writer of the engine.
//
// Both WBXML codecs (SyncML messages, TNDS documents) read and write through
// this layer: the document header with its string table, the global tokens
// they use (SWITCH_PAGE, END, STR_I, STR_T, OPAQUE) and mb_u_int32.  Every
// bound on hostile input is checked here, once:
//   - an mb_u_int32 longer than 5 bytes or above 32 bits is refused;
//   - an OPAQUE length or a string-table length beyond the rest of the input
//     is refused before the position moves, so nothing is ever allocated for
//     it;
//   - an inline string (STR_I) without its NUL inside the input is refused;
//   - a string-table reference (STR_T) outside the table is refused, and its
//     text runs at most to the table's end;
//   - a public identifier given as a string-table index starts inside the
//     table.
// The reader never reads outside [position, end) and moves only past a
// token it has read whole.  Neither class allocates, locks or logs: each
// object belongs to one call on one thread, and the callers log.
#ifndef MRVN_WBXML_H
#define MRVN_WBXML_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dme/engine/mrvn_buffer.h"

namespace dme::wbxml {

// ---- global tokens ---------------------------------------------------------

constexpr uint8_t kSwitchPage = 0x00;
constexpr uint8_t kEnd = 0x01;
constexpr uint8_t kStrI = 0x03;
constexpr uint8_t kStrT = 0x83;
constexpr uint8_t kOpaque = 0xC3;

constexpr uint8_t kContent = 0x40;     // tag bit: the element has content
constexpr uint8_t kAttributes = 0x80;  // tag bit: attributes follow
constexpr uint8_t kTokenMask = 0x3F;

constexpr uint8_t kVersion12 = 0x02;
constexpr uint32_t kCharsetUtf8 = 106;

// Longest mb_u_int32 accepted: 5 bytes carry 35 bits, of which 32 are used.
constexpr size_t kMbUint32MaxBytes = 5;

// A global token: END, STR_I, SWITCH_PAGE, ENTITY, LITERAL and their
// extension and opaque forms all have low six bits below 5.
constexpr bool isGlobal(uint8_t byte)
{
    return (byte & kTokenMask) < 0x05;
}

// A token that carries content: STR_I, STR_T or OPAQUE.
constexpr bool isContentToken(uint8_t byte)
{
    return byte == kStrI || byte == kStrT || byte == kOpaque;
}

constexpr uint8_t tokenOf(uint8_t byte)
{
    return static_cast<uint8_t>(byte & kTokenMask);
}

constexpr bool hasContent(uint8_t byte)
{
    return (byte & kContent) != 0;
}

constexpr bool hasAttributes(uint8_t byte)
{
    return (byte & kAttributes) != 0;
}

// Bytes of the input: a text (without its NUL) or opaque data.
struct Piece {
    const uint8_t *bytes = nullptr;
    size_t length = 0;

    const char *text() const { return reinterpret_cast<const char *>(bytes); }
    // True when the piece begins with the `length` bytes of `prefix`.
    bool startsWith(const char *prefix, size_t prefixLength) const;
};

// The string table of a document (not owned).
struct StringTable {
    const uint8_t *bytes = nullptr;
    size_t length = 0;
};

// Why the last read failed.
enum class Error : uint8_t {
    none,
    truncated,      // the input ends inside a token
    badInteger,     // an mb_u_int32 over 5 bytes or 32 bits
    noNul,          // STR_I without its NUL inside the input
    tooLong,        // OPAQUE or string-table length beyond the input
    tableOffset,    // STR_T outside the string table
    publicIdIndex,  // public identifier index outside the string table
};

// What a STR_T reads when the document has no string table at all.
enum class MissingTable : uint8_t {
    refuse,      // like any reference outside the table
    readsEmpty,  // an empty text (TNDS files of other writers rely on it)
};

// The document header.
struct Header {
    uint8_t version = 0;
    uint32_t publicId = 0;   // 0: the identifier is publicIdText, from the table
    Piece publicIdText;      // from its index to its NUL or the table's end
    uint32_t charset = 0;
    StringTable table;
};

// Strict mb_u_int32 from [p, end): at most 5 bytes, at most 32 bits.  On
// success `p` moves past it; on failure `p` stays and the error says why.
[[nodiscard]] Error decodeMbUint32(const uint8_t *&p, const uint8_t *end, uint32_t *value);

// Input cursor over [begin, end).
class Reader {
public:
    Reader(const uint8_t *begin, const uint8_t *end, MissingTable missing = MissingTable::refuse)
        : p_(begin), end_(end), missing_(missing)
    {
    }

    const uint8_t *position() const { return p_; }
    const uint8_t *end() const { return end_; }
    size_t remaining() const { return static_cast<size_t>(end_ - p_); }
    bool atEnd() const { return p_ >= end_; }
    Error error() const { return error_; }

    const StringTable &stringTable() const { return table_; }
    void setStringTable(const StringTable &table) { table_ = table; }

    [[nodiscard]] bool byte(uint8_t *out)
    {
        if (p_ >= end_)
            return fail(Error::truncated);
        *out = *p_++;
        return true;
    }

    [[nodiscard]] bool mbUint32(uint32_t *out)
    {
        const Error error = decodeMbUint32(p_, end_, out);
        return error == Error::none || fail(error);
    }

    // The header: version, public identifier (with its index when it is
    // 0), character set and string table, which becomes the reader's.
    [[nodiscard]] bool header(Header *out);

    // The payload after a STR_I, STR_T or OPAQUE token already read.
    // (Inline strings are most of every document, so that one is inline.)
    [[nodiscard]] bool inlineString(Piece *out)
    {
        const void *nul = std::memchr(p_, 0, remaining());
        if (nul == nullptr)
            return fail(Error::noNul);
        out->bytes = p_;
        out->length = static_cast<size_t>(static_cast<const uint8_t *>(nul) - p_);
        p_ = static_cast<const uint8_t *>(nul) + 1;
        return true;
    }
    [[nodiscard]] bool tableString(Piece *out);
    [[nodiscard]] bool opaque(Piece *out);
    // The payload of `global`, which isContentToken() accepts (any other
    // token is refused).
    [[nodiscard]] bool content(uint8_t global, Piece *out)
    {
        switch (global) {
        case kStrI: return inlineString(out);
        case kStrT: return tableString(out);
        case kOpaque: return opaque(out);
        default: return fail(Error::truncated); // no payload to read: the caller's mistake
        }
    }

private:
    // The position behind the mb_u_int32 at the position, which does not
    // move; null (with the error set) when it is not a valid one.
    const uint8_t *behindMbUint32(uint32_t *value);

    bool fail(Error error)
    {
        error_ = error;
        return false;
    }

    const uint8_t *p_;
    const uint8_t *end_;
    MissingTable missing_;
    StringTable table_;
    Error error_ = Error::none;
};

// Output through a write manager (measuring or writing, as the manager is
// set).  ok() stays true while every write went out whole; a write that a
// full buffer cuts short makes it false.
class Writer {
public:
    explicit Writer(mrvn_WriteManager *wm) : wm_(wm), ok_(wm != nullptr) {}

    bool ok() const { return ok_; }
    uint64_t length() const { return mrvn_getWriteLen(wm_); }

    // Version 1.2, a numeric public identifier, the character set and an
    // empty string table.
    void header(uint32_t publicId, uint32_t charset);
    // Version 1.2, public identifier `publicIdText` as the only entry of
    // the string table (index 0), and the character set.
    void headerWithPublicIdText(const char *publicIdText, uint32_t charset);

    void bytes(const void *data, size_t length)
    {
        if (mrvn_writeData(wm_, data, length) != length)
            ok_ = false;
    }
    void byte(uint8_t value) { bytes(&value, 1); }
    void mbUint32(uint32_t value);
    void switchPage(uint8_t page);
    // A tag: `token` with the content bit when `content`.
    void tag(uint8_t token, bool content) { byte(static_cast<uint8_t>(content ? token | kContent : token)); }
    void end() { byte(kEnd); }
    // STR_I, the text, NUL.  A null text is written as the empty one.
    void inlineString(const char *text);
    // OPAQUE, the mb_u_int32 length, the bytes.
    void opaque(const void *data, uint32_t length);

private:
    mrvn_WriteManager *wm_;
    bool ok_;
};

} // namespace dme::wbxml

#endif
