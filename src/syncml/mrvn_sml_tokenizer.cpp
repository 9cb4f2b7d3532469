// SyncML tokenizer over XML and WBXML: tags with their code pages, the tag
// stack, element content, and the WBXML string table.
//
// Every scan works on the [cursor, cursor + remaining) window of the read
// buffer and never reads outside it; the cursor moves only once a token has
// been read whole.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "dme/mrvn_log.h"
#include "dme/engine/mrvn_buffer.h"
#include "dme/engine/mrvn_sml_codepage.h"
#include "dme/engine/mrvn_sml_tokenizer.h"
#include "syncml/mrvn_sml_codepage_int.h"
#include "util/mrvn_wbxml.h"

namespace {

using Bytes = const uint8_t *;

constexpr uint64_t kMaxXmlTagText = 79;           // characters between "<" and ">"
constexpr uint64_t kBudgetPerTableByte = 64;      // string-table expansion allowed per table byte
constexpr uint64_t kBudgetBase = 64 * 1024;       // ... plus this much
// ... and never more than this in one message.  The engine receives messages
// of MaxRecvMsgSize bytes (10000 by default; deployments raise it to a few
// hundred KiB at most), so 4 MiB is several times what any accepted message
// holds in plain text.  Without the ceiling, the budget grows with the table:
// a 10 MB message of references would expand to 660 MB before the server is
// even authenticated.
constexpr uint64_t kBudgetCeiling = 4 * 1024 * 1024;

bool isSpace(uint8_t c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool startsWith(Bytes p, Bytes end, std::string_view prefix)
{
    return static_cast<uint64_t>(end - p) >= prefix.size() && std::memcmp(p, prefix.data(), prefix.size()) == 0;
}

// First occurrence of `pattern` in [p, end), or null.
Bytes find(Bytes p, Bytes end, std::string_view pattern)
{
    if (static_cast<uint64_t>(end - p) < pattern.size())
        return nullptr;
    const void *hit = memmem(p, static_cast<size_t>(end - p), pattern.data(), pattern.size());
    return static_cast<Bytes>(hit);
}

void consumeTo(mrvn_ReadBuffer *rb, Bytes position)
{
    rb->remaining -= static_cast<uint64_t>(position - rb->cursor);
    rb->cursor = position;
}

// ---- content output ---------------------------------------------------------

// Collects content bytes into an optional destination.  White space outside
// CDATA is held back: it counts only once other content follows it.
struct Sink {
    uint8_t *out;         // null: measure only
    uint64_t capacity;    // bytes the destination holds for content (NUL excluded)
    uint64_t written = 0; // bytes put out, held-back white space included
    uint64_t committed = 0;
    bool started = false; // content seen: white space from here on may count
    bool overflow = false;

    void content(Bytes bytes, uint64_t count)
    {
        started = true;
        if (out != nullptr) {
            if (overflow || count > capacity - written) {
                overflow = true;
                return;
            }
            std::memcpy(out + written, bytes, count);
        }
        written += count;
        committed = written;
    }
    void space(uint8_t c)
    {
        if (out != nullptr) {
            if (overflow || written >= capacity) {
                overflow = true; // matters only if content follows
                return;
            }
            out[written] = c;
        }
        ++written;
    }
};

// ---- XML content -------------------------------------------------------------

// Decodes the entity at p ("&...;") to UTF-8 in `utf8`; 0 when malformed.
int decodeEntity(Bytes &p, Bytes end, uint8_t utf8[4])
{
    Bytes semicolon = static_cast<Bytes>(std::memchr(p, ';', static_cast<size_t>(std::min<int64_t>(end - p, 12))));
    if (semicolon == nullptr)
        return 0;
    std::string_view name(reinterpret_cast<const char *>(p + 1), static_cast<size_t>(semicolon - p - 1));
    uint32_t codePoint = 0;
    if (name == "lt")
        codePoint = '<';
    else if (name == "gt")
        codePoint = '>';
    else if (name == "amp")
        codePoint = '&';
    else if (name == "apos")
        codePoint = '\'';
    else if (name == "quot")
        codePoint = '"';
    else if (name.size() >= 2 && name[0] == '#') {
        const bool hex = name[1] == 'x';
        std::string_view digits = name.substr(hex ? 2 : 1);
        if (digits.empty())
            return 0;
        for (char c : digits) {
            uint32_t d;
            if (c >= '0' && c <= '9')
                d = static_cast<uint32_t>(c - '0');
            else if (hex && c >= 'a' && c <= 'f')
                d = static_cast<uint32_t>(c - 'a' + 10);
            else if (hex && c >= 'A' && c <= 'F')
                d = static_cast<uint32_t>(c - 'A' + 10);
            else
                return 0;
            codePoint = codePoint * (hex ? 16 : 10) + d;
            if (codePoint > 0x10FFFF)
                return 0;
        }
        if (codePoint == 0 || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            return 0;
    } else {
        return 0;
    }
    p = semicolon + 1;
    if (codePoint < 0x80) {
        utf8[0] = static_cast<uint8_t>(codePoint);
        return 1;
    }
    if (codePoint < 0x800) {
        utf8[0] = static_cast<uint8_t>(0xC0 | (codePoint >> 6));
        utf8[1] = static_cast<uint8_t>(0x80 | (codePoint & 0x3F));
        return 2;
    }
    if (codePoint < 0x10000) {
        utf8[0] = static_cast<uint8_t>(0xE0 | (codePoint >> 12));
        utf8[1] = static_cast<uint8_t>(0x80 | ((codePoint >> 6) & 0x3F));
        utf8[2] = static_cast<uint8_t>(0x80 | (codePoint & 0x3F));
        return 3;
    }
    utf8[0] = static_cast<uint8_t>(0xF0 | (codePoint >> 18));
    utf8[1] = static_cast<uint8_t>(0x80 | ((codePoint >> 12) & 0x3F));
    utf8[2] = static_cast<uint8_t>(0x80 | ((codePoint >> 6) & 0x3F));
    utf8[3] = static_cast<uint8_t>(0x80 | (codePoint & 0x3F));
    return 4;
}

enum class ScanError { none, entity, tooSmallCData, tooSmallSpace, tooSmallEntity, tooSmallText, badToken, budget };

// Scans XML content from p; on success *stop is the "<" of the next tag
// (or the end of the input).
ScanError scanXml(Bytes p, Bytes end, Sink &sink, Bytes *stop)
{
    while (p < end) {
        const uint8_t c = *p;
        if (c == '<') {
            if (startsWith(p, end, "<!--")) {
                Bytes close = find(p + 4, end, "-->");
                if (close == nullptr)
                    break; // the tag reader refuses the open comment
                p = close + 3;
                continue;
            }
            if (startsWith(p, end, "<![CDATA[")) {
                Bytes close = find(p + 9, end, "]]>");
                if (close == nullptr)
                    break;
                sink.content(p + 9, static_cast<uint64_t>(close - (p + 9)));
                if (sink.overflow)
                    return ScanError::tooSmallCData;
                p = close + 3;
                continue;
            }
            break;
        }
        if (c == '&') {
            uint8_t utf8[4];
            const int n = decodeEntity(p, end, utf8);
            if (n == 0)
                return ScanError::entity;
            sink.content(utf8, static_cast<uint64_t>(n));
            if (sink.overflow)
                return ScanError::tooSmallEntity;
            continue;
        }
        if (isSpace(c)) {
            if (sink.started) // leading white space is dropped
                sink.space(c);
            ++p;
            continue;
        }
        // A run of plain text up to the next markup or white space.
        Bytes run = p + 1;
        while (run < end && *run != '<' && *run != '&' && !isSpace(*run))
            ++run;
        const bool heldBackOverflow = sink.overflow;
        sink.content(p, static_cast<uint64_t>(run - p));
        if (sink.overflow)
            return heldBackOverflow ? ScanError::tooSmallSpace : ScanError::tooSmallText;
        p = run;
    }
    *stop = p;
    return ScanError::none;
}

// ---- WBXML content -------------------------------------------------------------

// Scans consecutive STR_I, STR_T and OPAQUE tokens from the reader's
// position, which ends after the last of them.  `tableBytes` receives the
// bytes taken from the string table; the scan stops as soon as they pass the
// budget, so each reference costs only what is left of it.
ScanError scanWbxml(dme::wbxml::Reader &in, const mrvn_SmlTagStack *st, Sink &sink, uint64_t *tableBytes)
{
    const uint64_t budget = st->stringBudget;
    *tableBytes = 0;
    in.setStringTable({st->stringTable, static_cast<size_t>(st->stringTableLength)});
    while (!in.atEnd() && dme::wbxml::isContentToken(*in.position())) {
        uint8_t global = 0;
        dme::wbxml::Piece piece;
        if (!in.byte(&global) || !in.content(global, &piece))
            return ScanError::badToken;
        if (global == dme::wbxml::kStrT) {
            *tableBytes += piece.length;
            if (*tableBytes > budget)
                return ScanError::budget;
        }
        sink.content(piece.bytes, piece.length);
        if (sink.overflow)
            return ScanError::tooSmallText;
    }
    return ScanError::none;
}

// Scans the current content in the tokenizer's mode; *tableBytes receives
// the bytes it takes from the string table.
ScanError scanContent(const mrvn_ReadBuffer *rb, const mrvn_SmlTagStack *st, Sink &sink, Bytes *stop,
                      uint64_t *tableBytes)
{
    Bytes p = rb->cursor;
    Bytes end = p + rb->remaining;
    *tableBytes = 0;
    if (st->mode == 0)
        return scanXml(p, end, sink, stop);
    dme::wbxml::Reader in(p, end);
    const ScanError error = scanWbxml(in, st, sink, tableBytes);
    *stop = in.position();
    return error;
}

void logScanError(ScanError error)
{
    switch (error) {
    case ScanError::none: break;
    case ScanError::entity: mrvn_LogV(MRVN_LOG_CRITICAL, "XML special character error.\r\n"); break;
    case ScanError::tooSmallCData: mrvn_LogV(MRVN_LOG_CRITICAL, "CDATA: buffer size is too small"); break;
    case ScanError::tooSmallSpace: mrvn_LogV(MRVN_LOG_CRITICAL, "White space: buffer size is too small"); break;
    case ScanError::tooSmallEntity: mrvn_LogV(MRVN_LOG_CRITICAL, "Special Char: buffer size is too small"); break;
    case ScanError::tooSmallText: mrvn_LogV(MRVN_LOG_CRITICAL, "Content: buffer size is too small"); break;
    case ScanError::badToken: mrvn_LogV(MRVN_LOG_CRITICAL, "WBXML content error.\r\n"); break;
    case ScanError::budget: mrvn_LogV(MRVN_LOG_CRITICAL, "WBXML string table references too large.\r\n"); break;
    }
}

// ---- tags -----------------------------------------------------------------------

bool push(mrvn_SmlTagStack *st, uint32_t page, uint32_t tagId)
{
    if (st->depth >= MRVN_SML_TAG_STACK_DEPTH)
        return false;
    st->open[st->depth].codePage = st->codePage;
    st->open[st->depth].tagId = st->tagId;
    ++st->depth;
    st->codePage = page;
    st->tagId = tagId;
    return true;
}

int32_t wbxmlNextTag(mrvn_ReadBuffer *rb, mrvn_SmlTagStack *st, uint32_t *tagId)
{
    dme::wbxml::Reader in(rb->cursor, rb->cursor + rb->remaining);
    uint32_t page = st->codePage;
    uint8_t c = 0;
    for (;;) {
        if (!in.byte(&c))
            return MRVN_SML_KIND_ERROR;
        if (c == dme::wbxml::kSwitchPage) {
            uint8_t selected = 0;
            if (!in.byte(&selected))
                return MRVN_SML_KIND_ERROR;
            page = selected == 0 ? MRVN_SML_PAGE_SYNCML : selected == 1 ? MRVN_SML_PAGE_METINF : MRVN_SML_PAGE_NONE;
            continue;
        }
        if (dme::wbxml::isContentToken(c)) {
            // Text where a tag is expected is skipped, as in XML.
            dme::wbxml::Reader text(in.position() - 1, in.end());
            Sink measure{nullptr, 0};
            uint64_t tableBytes;
            const ScanError error = scanWbxml(text, st, measure, &tableBytes);
            if (error != ScanError::none) {
                logScanError(error);
                return MRVN_SML_KIND_ERROR;
            }
            st->stringBudget -= tableBytes; // skipped references count as read
            in = text;
            continue;
        }
        break;
    }
    if (c == dme::wbxml::kEnd) {
        if (st->depth == 0)
            return MRVN_SML_KIND_ERROR;
        *tagId = st->tagId;
        --st->depth;
        st->tagId = st->open[st->depth].tagId;
        st->codePage = page; // a page holds until the next SWITCH_PAGE
        consumeTo(rb, in.position());
        return MRVN_SML_KIND_END;
    }
    // Global tokens (ENTITY, LITERAL, PI, extensions) and attributes are
    // not part of SyncML DM.
    if (dme::wbxml::isGlobal(c) || dme::wbxml::hasAttributes(c))
        return MRVN_SML_KIND_ERROR;
    const uint32_t id = dme::sml::tagIdByToken(c, page);
    st->codePage = page;
    if (dme::wbxml::hasContent(c) && !push(st, page, id))
        return MRVN_SML_KIND_ERROR;
    *tagId = id;
    consumeTo(rb, in.position());
    return dme::wbxml::hasContent(c) ? MRVN_SML_KIND_START : MRVN_SML_KIND_EMPTY;
}

// Page named by an " xmlns=" attribute in the tag text; true with *page set
// when there is none or it is well formed.
bool xmlNameSpace(std::string_view attributes, uint32_t *page, bool *present)
{
    *present = false;
    for (size_t at = attributes.find("xmlns="); at != std::string_view::npos;
         at = attributes.find("xmlns=", at + 1)) {
        if (at == 0 || !isSpace(static_cast<uint8_t>(attributes[at - 1])))
            continue;
        std::string_view rest = attributes.substr(at + 6);
        if (rest.empty() || (rest[0] != '"' && rest[0] != '\'')) {
            mrvn_LogV(MRVN_LOG_CRITICAL, "XML NameSpace format error\r\n");
            return false;
        }
        const size_t close = rest.find(rest[0], 1);
        if (close == std::string_view::npos) {
            mrvn_LogV(MRVN_LOG_CRITICAL, "XML NameSpace format error\r\n");
            return false;
        }
        *page = dme::sml::codePageByNameSpace(rest.substr(1, close - 1));
        *present = true;
        return true;
    }
    return true;
}

int32_t xmlNextTag(mrvn_ReadBuffer *rb, mrvn_SmlTagStack *st, uint32_t *tagId)
{
    Bytes p = rb->cursor;
    Bytes end = p + rb->remaining;
    // Skip text, comments, CDATA sections and processing instructions.
    for (;;) {
        p = static_cast<Bytes>(std::memchr(p, '<', static_cast<size_t>(end - p)));
        if (p == nullptr)
            return MRVN_SML_KIND_ERROR;
        if (startsWith(p, end, "<!--")) {
            Bytes close = find(p + 4, end, "-->");
            if (close == nullptr)
                return MRVN_SML_KIND_ERROR;
            p = close + 3;
        } else if (startsWith(p, end, "<![CDATA[")) {
            Bytes close = find(p + 9, end, "]]>");
            if (close == nullptr)
                return MRVN_SML_KIND_ERROR;
            p = close + 3;
        } else if (startsWith(p, end, "<?")) {
            Bytes close = find(p + 2, end, "?>");
            if (close == nullptr)
                return MRVN_SML_KIND_ERROR;
            p = close + 2;
        } else {
            break;
        }
    }
    Bytes textStart = p + 1;
    const uint64_t window = std::min<uint64_t>(static_cast<uint64_t>(end - textStart), kMaxXmlTagText + 1);
    Bytes close = static_cast<Bytes>(std::memchr(textStart, '>', static_cast<size_t>(window)));
    if (close == nullptr)
        return MRVN_SML_KIND_ERROR; // too long, or the input ends inside the tag
    std::string_view text(reinterpret_cast<const char *>(textStart), static_cast<size_t>(close - textStart));
    const bool empty = !text.empty() && text.back() == '/';
    if (empty)
        text.remove_suffix(1);
    const bool endTag = !text.empty() && text.front() == '/';
    if (text.empty() || (empty && endTag))
        return MRVN_SML_KIND_ERROR;
    if (endTag)
        text.remove_prefix(1);
    size_t nameLength = 0;
    while (nameLength < text.size() && !isSpace(static_cast<uint8_t>(text[nameLength])))
        ++nameLength;
    const std::string_view name = text.substr(0, nameLength);

    if (endTag) {
        const uint32_t id = dme::sml::tagIdByName(name, st->codePage);
        if (st->depth == 0 || id != st->tagId) {
            mrvn_LogV(MRVN_LOG_CRITICAL, "XML format error\r\n");
            return MRVN_SML_KIND_ERROR;
        }
        *tagId = st->tagId;
        --st->depth;
        st->codePage = st->open[st->depth].codePage;
        st->tagId = st->open[st->depth].tagId;
        consumeTo(rb, close + 1);
        return MRVN_SML_KIND_END;
    }
    uint32_t page = st->codePage;
    bool declared;
    if (!xmlNameSpace(text.substr(nameLength), &page, &declared))
        return MRVN_SML_KIND_ERROR;
    const uint32_t id = dme::sml::tagIdByName(name, page);
    if (!empty && !push(st, page, id))
        return MRVN_SML_KIND_ERROR;
    *tagId = id;
    consumeTo(rb, close + 1);
    return empty ? MRVN_SML_KIND_EMPTY : MRVN_SML_KIND_START;
}

} // namespace

extern "C" {

mrvn_SmlTagStack *mrvn_spCreateSmlTagStack(int32_t wbxml)
{
    auto *st = static_cast<mrvn_SmlTagStack *>(std::calloc(1, sizeof(mrvn_SmlTagStack)));
    if (st == nullptr)
        return nullptr;
    st->mode = wbxml != 0 ? 1u : 0u;
    st->codePage = wbxml != 0 ? MRVN_SML_PAGE_SYNCML : MRVN_SML_PAGE_NONE;
    return st;
}

void mrvn_spDestroySmlTagStack(mrvn_SmlTagStack *stack)
{
    std::free(stack);
}

int32_t mrvn_spIsSmlTagStackEmpty(const mrvn_SmlTagStack *stack)
{
    return stack == nullptr || stack->depth == 0 ? 1 : 0;
}

void mrvn_spSetStringTable(const uint8_t *start, uint64_t length, mrvn_SmlTagStack *stack)
{
    if (stack == nullptr)
        return;
    stack->stringTable = length != 0 ? start : nullptr;
    stack->stringTableLength = start != nullptr ? length : 0;
    stack->stringBudget = std::min(stack->stringTableLength * kBudgetPerTableByte + kBudgetBase, kBudgetCeiling);
}

int32_t mrvn_spGetNextTag(mrvn_ReadBuffer *rb, mrvn_SmlTagStack *stack, uint32_t *tagId)
{
    if (rb == nullptr || stack == nullptr || tagId == nullptr)
        return MRVN_SML_KIND_ERROR;
    *tagId = MRVN_SML_TAG_UNKNOWN;
    return stack->mode != 0 ? wbxmlNextTag(rb, stack, tagId) : xmlNextTag(rb, stack, tagId);
}

uint64_t mrvn_spGetDataLen(mrvn_ReadBuffer *rb, mrvn_SmlTagStack *stack)
{
    if (rb == nullptr || stack == nullptr)
        return MRVN_SML_CONTENT_ERROR;
    Sink measure{nullptr, 0};
    Bytes stop;
    uint64_t tableBytes;
    const ScanError error = scanContent(rb, stack, measure, &stop, &tableBytes);
    if (error != ScanError::none) {
        logScanError(error);
        return MRVN_SML_CONTENT_ERROR;
    }
    return measure.committed;
}

uint64_t mrvn_spGetXmlContent(mrvn_ReadBuffer *rb, uint8_t *destination, uint64_t destinationSize,
                              mrvn_SmlTagStack *stack)
{
    if (rb == nullptr || stack == nullptr || destination == nullptr || destinationSize == 0)
        return MRVN_SML_CONTENT_ERROR;
    Sink copy{destination, destinationSize - 1};
    Bytes stop;
    uint64_t tableBytes;
    const ScanError error = scanContent(rb, stack, copy, &stop, &tableBytes);
    if (error != ScanError::none) {
        logScanError(error);
        destination[0] = 0;
        return MRVN_SML_CONTENT_ERROR;
    }
    destination[copy.committed] = 0;
    stack->stringBudget -= tableBytes; // scanContent checked that it fits
    consumeTo(rb, stop);
    return copy.committed;
}

} // extern "C"
