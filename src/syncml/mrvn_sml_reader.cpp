// SyncML reader: a recursive-descent parser over the tokenizer that checks
// one received message, XML or WBXML, against the DM grammar subset the
// engine understands and builds its command list.
//
// Every record is linked into its list (or stored in its parent) as soon as
// it is allocated, so whatever a failed parse leaves behind is freed by one
// mrvn_BldDestroyCmdList of the caller's list.
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "dme/mrvn_log.h"
#include "dme/mrvn_nodeinfo.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_buffer.h"
#include "dme/engine/mrvn_list.h"
#include "dme/engine/mrvn_sml_cmd.h"
#include "dme/engine/mrvn_sml_codepage.h"
#include "dme/engine/mrvn_sml_reader.h"
#include "dme/engine/mrvn_sml_tokenizer.h"
#include "syncml/mrvn_sml_cmd_int.h"
#include "util/mrvn_wbxml.h"

namespace {

using dme::sml::allocBytes;
using dme::sml::allocZero;

// Result for tokens or content that the accepted grammar refuses. Lack of memory, an unknown
// version and a bad document start have result codes of their own, so a caller can tell these
// cases apart.
constexpr int32_t kDtdError = MRVN_SML_DTD_VALIDATION_ERR;

// ---- helpers over the tokenizer --------------------------------------------

struct Reader {
    // Both pointers are borrowed: ParseResources in mrvn_TranslatorSml2CmdList holds them and
    // outlives the Reader.
    mrvn_ReadBuffer *rb;
    mrvn_SmlTagStack *st;
    // Until the first next() the reader holds an error kind, so opened(), closed() and empty() are
    // all false and no element can be taken as read by mistake.
    int32_t kind = MRVN_SML_KIND_ERROR;
    uint32_t tag = MRVN_SML_TAG_UNKNOWN;

    // Overwrites kind and tag together. A function that needs the tag of its own element after
    // reading further must save it first, or receive it by value as the read helpers do.
    void next() { kind = mrvn_spGetNextTag(rb, st, &tag); }
    bool opened(uint32_t id) const { return kind == MRVN_SML_KIND_START && tag == id; }
    bool closed(uint32_t id) const { return kind == MRVN_SML_KIND_END && tag == id; }
    // An empty element arrives as one token with no end tag after it. Code that sees it must not
    // call next() to look for the end, or it would swallow the following sibling.
    bool empty() const { return kind == MRVN_SML_KIND_EMPTY; }
};

// Bit of a SyncML or MetInf tag in a 64-bit member set (tokens are below 64).
constexpr uint64_t bit(uint32_t tagId)
{
    // Only the token goes into the position, not the code page, so tags of two pages can share a
    // bit. Callers therefore check the page or the full tag id before they use this.
    return uint64_t{1} << (MRVN_SML_TAG_TOKEN(tagId) & 0x3Fu);
}

// Marks a single-valued member as seen; false when it was already.
bool once(uint64_t &seen, uint32_t tagId)
{
    if ((seen & bit(tagId)) != 0)
        return false;
    seen |= bit(tagId);
    return true;
}

// Content length of the element just opened (0 for an empty element).
[[nodiscard]] int32_t contentLength(Reader &r, uint64_t &length)
{
    // Set before the test so that an empty element yields a defined length of 0 and the callers
    // allocate or copy as for empty text.
    length = 0;
    if (r.empty())
        return MRVN_OK;
    length = mrvn_spGetDataLen(r.rb, r.st);
    return length == MRVN_SML_CONTENT_ERROR ? kDtdError : MRVN_OK;
}

// Copies the content of the element just opened into `destination`
// (room for its length + 1) and reads its end tag.
[[nodiscard]] int32_t copyAndClose(Reader &r, uint32_t tagId, uint8_t *destination, uint64_t size)
{
    // Makes the result an empty string for an empty element, where nothing is copied. Without it
    // the number parsers would run over an uninitialised buffer.
    destination[0] = 0;
    if (r.empty())
        return MRVN_OK;
    if (mrvn_spGetXmlContent(r.rb, destination, size, r.st) == MRVN_SML_CONTENT_ERROR)
        return kDtdError;
    r.next();
    // After content, the next token must be this element's own end tag. A child element inside a
    // text member is refused here.
    return r.closed(tagId) ? MRVN_OK : kDtdError;
}

// A short member whose content may be at most `limit` bytes, read into
// `text` (limit + 1 bytes).
[[nodiscard]] int32_t readShort(Reader &r, uint32_t tagId, char *text, uint64_t limit, const char *tooLongLog,
                                int32_t tooLongResult)
{
    uint64_t length;
    int32_t rc = contentLength(r, length);
    if (rc != MRVN_OK)
        return rc;
    // The length is tested before anything is copied, so the caller's fixed buffer can't overflow.
    // A length equal to the limit still fits: with limit 10 and an 11-byte buffer, ten characters
    // and the NUL fill it exactly.
    if (length > limit) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "%s", tooLongLog);
        return tooLongResult;
    }
    return copyAndClose(r, tagId, reinterpret_cast<uint8_t *>(text), limit + 1);
}

// A text member of any length, stored as a new NUL-terminated copy.
[[nodiscard]] int32_t readText(Reader &r, uint32_t tagId, char **out)
{
    uint64_t length;
    int32_t rc = contentLength(r, length);
    if (rc != MRVN_OK)
        return rc;
    // An empty element gets a one-byte allocation holding an empty string, so after success a
    // non-null pointer means "the element was present". readLocation relies on this for LocURI.
    // The old value of *out is overwritten without being freed, so callers must refuse a repeated
    // member first, which they do through once().
    auto *text = static_cast<char *>(allocBytes(static_cast<size_t>(length) + 1));
    if (text == nullptr)
        return MRVN_ERR_NO_MEMORY;
    *out = text;
    return copyAndClose(r, tagId, reinterpret_cast<uint8_t *>(text), length + 1);
}

// Skips the leading white space and sign of a number, as atoi and strtoul
// do; true for a minus sign.
bool skipSpaceAndSign(const char *&text)
{
    // The range from tab to carriage return covers tab, line feed, vertical tab, form feed and
    // carriage return.
    while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
        ++text;
    const bool negative = *text == '-';
    // At most one sign is taken. For "+-5" the pointer stops at the minus, no digit follows, and
    // decimalValue gives 0.
    if (*text == '-' || *text == '+')
        ++text;
    return negative;
}

// Leading decimal digits with an optional sign, as atoi reads them.  The
// callers pass at most 10 characters, so the value is exact in 64 bits
// (atoi itself would overflow past 32 bits).
int64_t decimalValue(const char *text)
{
    const bool negative = skipSpaceAndSign(text);
    int64_t value = 0;
    // Stops at the first character that is not a digit, so "12ab" gives 12 and text without a
    // leading digit gives 0. The bound of 18 digits keeps the value below 10 to the 18th, which
    // fits in a signed 64-bit integer whatever the caller passes.
    for (int digits = 0; *text >= '0' && *text <= '9' && digits < 18; ++text, ++digits)
        value = value * 10 + (*text - '0');
    return negative ? -value : value;
}

// Leading hexadecimal digits, as strtoul with base 16 gives them, in 32 bits.
uint32_t hexValue(const char *text)
{
    const bool negative = skipSpaceAndSign(text);
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    // The prefix is skipped only when a hexadecimal digit follows it. The tests run left to right,
    // so a character is looked at only if the one before it was not the terminating NUL.
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && digit(text[2]) >= 0)
        text += 2;
    uint64_t value = 0;
    // Each digit shifts the value by four bits. "1F" goes from 1 to 1 * 16 + 15 = 31.
    for (; digit(*text) >= 0; ++text)
        value = (value << 4) | static_cast<uint64_t>(digit(*text));
    // Two's complement negation in unsigned arithmetic, which is defined for every value: "-1"
    // becomes all ones and is returned as 0xFFFFFFFF.
    if (negative)
        value = ~value + 1;
    // Keeps the low 32 bits. The ten-character text "123456789A" is a 40-bit value and comes back
    // as 0x3456789A.
    return static_cast<uint32_t>(value);
}

// CmdID, MsgRef, CmdRef, MsgID and the Data of Alert and Status.
[[nodiscard]] int32_t readNumber(Reader &r, uint32_t tagId, uint64_t &value)
{
    char text[11];
    int32_t rc = readShort(r, tagId, text, 10, "Error: No content found.\r\n", kDtdError);
    // An empty element reads as 0. A negative number wraps to a large unsigned value, so "-1"
    // becomes all ones, which is why requiredNumberAbsent looks at the value as well as at the
    // presence of the member. On failure `value` keeps what it held.
    if (rc == MRVN_OK)
        value = static_cast<uint64_t>(decimalValue(text));
    return rc;
}

// MaxMsgSize, MaxObjSize and Size of a Meta.
[[nodiscard]] int32_t readSize(Reader &r, uint32_t tagId, uint64_t &value)
{
    char text[11];
    int32_t rc = readShort(r, tagId, text, 10, "Error: No content found for Size.\r\n", kDtdError);
    if (rc != MRVN_OK)
        return rc;
    const int64_t size = decimalValue(text);
    // The sign has to be tested while the value is still signed; after the cast below, -5 would
    // look like a huge size.
    if (size < 0) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "Error: Size can not be negative.\r\n");
        return kDtdError;
    }
    value = static_cast<uint64_t>(size);
    return MRVN_OK;
}

// An empty element (NoResp, MoreData), also accepted as start and end tag.
[[nodiscard]] int32_t readFlag(Reader &r, uint32_t tagId)
{
    if (r.empty())
        return MRVN_OK;
    // The very next tag must be the matching end tag, so a child element inside a flag is refused.
    r.next();
    return r.closed(tagId) ? MRVN_OK : kDtdError;
}

// Skips the element just opened with everything inside it.
[[nodiscard]] int32_t skipElement(Reader &r)
{
    if (r.empty())
        return MRVN_OK;
    // Taken after the start tag was read, so it counts the skipped element itself. If it is 5, the
    // end of a child brings the depth back to 5 and the loop goes on; only the element's own end
    // brings it to 4.
    const uint32_t depth = r.st->depth;
    for (;;) {
        r.next();
        if (r.kind == MRVN_SML_KIND_ERROR)
            return kDtdError;
        if (r.kind == MRVN_SML_KIND_END && r.st->depth < depth)
            return MRVN_OK;
    }
}

// Reads the members of the element just opened up to its end tag: one
// `member()` call for each child start tag or empty element.  The end tag
// is left in the reader for the caller to check.
template <typename Member>
[[nodiscard]] int32_t readMembers(Reader &r, Member member)
{
    for (;;) {
        r.next();
        if (r.kind == MRVN_SML_KIND_END)
            return MRVN_OK;
        if (r.kind == MRVN_SML_KIND_ERROR)
            return kDtdError;
        // The callback must consume its element completely, end tag included. If it left the end
        // tag unread, the next round would take it for the end of the parent and stop early.
        int32_t rc = member();
        if (rc != MRVN_OK)
            return rc;
    }
}

// An element that must have members (Target, Source, Chal, Cred): a zeroed
// record goes to *out before anything is read, so that a failed parse
// frees it with its parent; an empty element is refused.
template <typename Record, typename Member>
[[nodiscard]] int32_t readRecord(Reader &r, Record **out, Member member)
{
    // *out is overwritten without a look at its old value, so callers must rule out a second
    // element of the same kind before they call.
    auto *record = static_cast<Record *>(allocZero(sizeof(Record)));
    if (record == nullptr)
        return MRVN_ERR_NO_MEMORY;
    *out = record;
    if (r.empty())
        return kDtdError;
    // Success only means that some end tag was reached. Each caller compares r.tag with its own
    // element and checks the members it requires.
    return readMembers(r, [&]() { return member(*record); });
}

// ---- Meta, Data, locations, items ---------------------------------------------

constexpr std::string_view kFormatNames[] = {
    "", "b64", "bin", "bool", "chr", "int", "node", "null", "xml", "date", "time", "float",
};

// Reads one child of a Meta. EMI may repeat and builds a list; the other members are single-valued
// and tracked in `seen`, which belongs to readMeta and lives as long as that one Meta element.
[[nodiscard]] int32_t readMetInf(Reader &r, mrvn_SmlMeta *meta, uint64_t &seen)
{
    const uint32_t tagId = r.tag;
    // The page is tested before once(), since the bit alone does not tell a MetInf tag from a
    // SyncML tag with the same token. EMI skips once() because it may occur several times. A
    // duplicate is refused without a log line; a tag of another page is logged first.
    if (tagId != MRVN_MET_TAG_EMI && (MRVN_SML_TAG_PAGE(tagId) != MRVN_SML_PAGE_METINF || !once(seen, tagId))) {
        if (MRVN_SML_TAG_PAGE(tagId) != MRVN_SML_PAGE_METINF)
            mrvn_LogV(MRVN_LOG_CRITICAL, "Error: Ileagal Meta content\r\n");
        return kDtdError;
    }
    switch (tagId) {
    case MRVN_MET_TAG_EMI: {
        char text[31];
        int32_t rc = readShort(r, tagId, text, 30, "Error: No content found for <EMI>.\r\n", kDtdError);
        if (rc != MRVN_OK)
            return rc;
        // Unlike the other records here, the entry is linked only after both allocations have
        // succeeded. Until then nothing else owns it, so the failure branch has to free it itself.
        auto *entry = static_cast<mrvn_StrListItem *>(allocZero(sizeof(mrvn_StrListItem)));
        char *copy = entry != nullptr ? static_cast<char *>(allocBytes(std::strlen(text) + 1)) : nullptr;
        if (copy == nullptr) {
            std::free(entry);
            mrvn_LogV(MRVN_LOG_CRITICAL, "Error: memory not enough in converting <EMI>\r\n");
            return MRVN_ERR_NO_MEMORY;
        }
        std::memcpy(copy, text, std::strlen(text) + 1);
        entry->str = copy;
        mrvn_ListAppend(&meta->emi, &entry->node);
        return MRVN_OK;
    }
    case MRVN_MET_TAG_Format: {
        char text[11];
        int32_t rc = readShort(r, tagId, text, 10, "Error: No content found for <Format>.\r\n", kDtdError);
        if (rc != MRVN_OK)
            return rc;
        // The code doubles as the index into kFormatNames. Names are compared whole and with case,
        // so "b64" matches and "B64" does not.
        for (uint32_t code = MRVN_FORMAT_B64; code <= MRVN_FORMAT_FLOAT; ++code)
            if (kFormatNames[code] == text)
                meta->format = code;
        // An unknown format name is logged but does not fail the message; the record keeps the
        // format it had before. An unknown Mark, in contrast, ends the parse.
        if (meta->format == MRVN_FORMAT_UNSET)
            mrvn_LogV(MRVN_LOG_CRITICAL, "Error: Invalid Format: %s.\r\n", text);
        return MRVN_OK;
    }
    case MRVN_MET_TAG_Mark: {
        char text[15];
        int32_t rc = readShort(r, tagId, text, 14, "Error: No content found for <Mark>.\r\n", kDtdError);
        if (rc != MRVN_OK)
            return rc;
        meta->mark = mrvn_SmlMarkFromName(text);
        if (meta->mark == MRVN_SML_MARK_NONE) {
            mrvn_LogV(MRVN_LOG_CRITICAL, "Error: Unknown content for <Mark>.\r\n");
            return kDtdError;
        }
        return MRVN_OK;
    }
    case MRVN_MET_TAG_Type: return readText(r, tagId, &meta->type);
    case MRVN_MET_TAG_NextNonce: return readText(r, tagId, &meta->nextNonce);
    case MRVN_MET_TAG_MaxMsgSize: return readSize(r, tagId, meta->maxMsgSize);
    case MRVN_MET_TAG_MaxObjSize: return readSize(r, tagId, meta->maxObjSize);
    case MRVN_MET_TAG_Size: return readSize(r, tagId, meta->size);
    default:
        mrvn_LogV(MRVN_LOG_CRITICAL, "Error: Ileagal Meta content\r\n");
        return kDtdError;
    }
}

// A Meta element; one closed immediately leaves *out null.
[[nodiscard]] int32_t readMeta(Reader &r, mrvn_SmlMeta **out)
{
    // The three ways a Meta can end early differ: an empty element and a start tag followed
    // directly by its end tag both succeed with *out untouched, while a wrong end tag gets as far
    // as the loop below and fails there. Callers that need a Meta must therefore test the pointer,
    // as readChal does.
    if (r.empty())
        return MRVN_OK;
    r.next();
    if (r.closed(MRVN_SML_TAG_Meta))
        return MRVN_OK;
    mrvn_SmlMeta *meta = dme::sml::newMeta();
    if (meta == nullptr)
        return MRVN_ERR_NO_MEMORY;
    *out = meta;
    uint64_t seen = 0;
    // The first child tag was already read by the test for an immediate end, so the loop handles
    // the current token first and advances afterwards. Calling next() at the top instead would
    // lose the first member.
    for (;; r.next()) {
        if (r.kind == MRVN_SML_KIND_END)
            return r.tag == MRVN_SML_TAG_Meta ? MRVN_OK : kDtdError;
        if (r.kind == MRVN_SML_KIND_ERROR)
            return kDtdError;
        int32_t rc = readMetInf(r, meta, seen);
        if (rc != MRVN_OK)
            return rc;
    }
}

// Reads Data as a counted text for an Item or a Cred. The record is stored in its parent before
// the content is read, and on success its content is non-null even for an empty element, which
// gives length 0 and a lone NUL. Data of Alert and Status does not come here; readMember reads it
// as a number.
[[nodiscard]] int32_t readData(Reader &r, mrvn_SmlPCData **out)
{
    auto *data = static_cast<mrvn_SmlPCData *>(allocZero(sizeof(mrvn_SmlPCData)));
    if (data == nullptr) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "Error: memory not enough in converting <Data>\r\n");
        return MRVN_ERR_NO_MEMORY;
    }
    *out = data;
    data->kind = MRVN_SML_PCDATA_TEXT;
    uint64_t length;
    int32_t rc = contentLength(r, length);
    if (rc != MRVN_OK)
        return rc;
    data->content = static_cast<uint8_t *>(allocBytes(static_cast<size_t>(length) + 1));
    if (data->content == nullptr) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "Error: memory not enough in converting <Data>\r\n");
        return MRVN_ERR_NO_MEMORY;
    }
    // The length leaves out the terminating NUL, for which the allocation has one byte more. It is
    // set only once the buffer exists, so a failed allocation leaves length 0 with a null content.
    data->length = length;
    return copyAndClose(r, MRVN_SML_TAG_Data, data->content, length + 1);
}

// Reads a Target or Source, which share one record type. LocURI is required and LocName optional,
// each at most once. The opening tag is saved first because reading the members overwrites r.tag,
// and it is needed for the log text and for the end tag check.
[[nodiscard]] int32_t readLocation(Reader &r, mrvn_SmlLocation **out)
{
    const uint32_t tagId = r.tag;
    uint64_t seen = 0;
    int32_t rc = readRecord(r, out, [&](mrvn_SmlLocation &location) {
        if (r.tag == MRVN_SML_TAG_LocURI && once(seen, r.tag))
            return readText(r, r.tag, &location.locURI);
        if (r.tag == MRVN_SML_TAG_LocName && once(seen, r.tag))
            return readText(r, r.tag, &location.locName);
        // A repeated LocURI or LocName also falls through to here. It is refused without a log
        // line, because the message is meant for foreign members only.
        if (r.tag != MRVN_SML_TAG_LocURI && r.tag != MRVN_SML_TAG_LocName)
            mrvn_LogV(MRVN_LOG_CRITICAL, tagId == MRVN_SML_TAG_Target ? "Unrecognized target member\r\n"
                                                                      : "Error: Unrecognized source member\r\n");
        return kDtdError;
    });
    if (rc != MRVN_OK)
        return rc;
    // readMembers accepted any end tag, so its name is checked here. The pointer test is enough
    // for the required LocURI, since an empty LocURI still stores an empty string.
    return r.tag == tagId && (*out)->locURI != nullptr ? MRVN_OK : kDtdError;
}

// An Item; an empty Item element is ignored.
[[nodiscard]] int32_t readItem(Reader &r, mrvn_ListNode *items)
{
    // An ignored Item adds nothing to the list, so it does not satisfy a command that needs an
    // item. A start tag followed by an end tag does add an item, with no members set.
    if (r.empty())
        return MRVN_OK;
    mrvn_SmlItem *item = dme::sml::newItem();
    if (item == nullptr)
        return MRVN_ERR_NO_MEMORY;
    // Linked before its members are read, so an item that fails halfway is already reachable from
    // the command.
    mrvn_ListAppend(items, &item->node);
    uint64_t seen = 0;
    for (;;) {
        r.next();
        if (r.kind == MRVN_SML_KIND_END && r.tag == MRVN_SML_TAG_Item)
            return MRVN_OK;
        if (r.kind == MRVN_SML_KIND_END || r.kind == MRVN_SML_KIND_ERROR) {
            mrvn_LogV(MRVN_LOG_CRITICAL, "End tag is not </Item>, MRVN_SML_DTD_VALIDATION_ERR");
            return kDtdError;
        }
        const uint32_t tagId = r.tag;
        // Full tag ids are compared before once() is called, so a tag of another page with the
        // same token can't mark a member as seen.
        const bool member = tagId == MRVN_SML_TAG_Target || tagId == MRVN_SML_TAG_Source ||
                            tagId == MRVN_SML_TAG_Meta || tagId == MRVN_SML_TAG_Data ||
                            tagId == MRVN_SML_TAG_MoreData;
        if (!member) {
            mrvn_LogV(MRVN_LOG_CRITICAL, "Error: Unrecognized item member.\r\n");
            return kDtdError;
        }
        if (!once(seen, tagId))
            return kDtdError;
        int32_t rc;
        switch (tagId) {
        case MRVN_SML_TAG_Target: rc = readLocation(r, &item->target); break;
        case MRVN_SML_TAG_Source: rc = readLocation(r, &item->source); break;
        case MRVN_SML_TAG_Meta: rc = readMeta(r, &item->meta); break;
        case MRVN_SML_TAG_Data: rc = readData(r, &item->data); break;
        default:
            // The membership test above leaves MoreData as the only tag that can get here. Adding
            // a member there without a case here would make it set the MoreData flag.
            rc = readFlag(r, tagId);
            item->moreData = 1;
            break;
        }
        if (rc != MRVN_OK)
            return rc;
    }
}

// ---- commands -----------------------------------------------------------------

constexpr uint64_t kNestedAtomic = bit(MRVN_SML_TAG_Add) | bit(MRVN_SML_TAG_Alert) | bit(MRVN_SML_TAG_Copy) |
                                   bit(MRVN_SML_TAG_Delete) | bit(MRVN_SML_TAG_Replace);
// Neither set contains Atomic or Sequence, and the commands they do contain accept no nested
// commands. That limits the recursion from readRuledCommand through readCommand to one level below
// the body.
constexpr uint64_t kNestedSequence = kNestedAtomic | bit(MRVN_SML_TAG_Exec) | bit(MRVN_SML_TAG_Get);
constexpr uint64_t kBasic = bit(MRVN_SML_TAG_CmdID) | bit(MRVN_SML_TAG_NoResp);
constexpr uint64_t kWithItems = kBasic | bit(MRVN_SML_TAG_Meta) | bit(MRVN_SML_TAG_Item);

// What one command type accepts.
struct CommandRule {
    // Full tag id, compared with page included; it also names the end tag that must close the
    // command.
    uint32_t tag;
    uint32_t type;
    uint64_t members;      // single-valued members and Item
    // Disjoint from the members. A non-zero set has two further effects in readRuledCommand: at
    // least one nested command must be present, and they are stored through u.atomic.cmds, so such
    // a type must use that part of the union.
    uint64_t nested;       // nested command tags
    // Compared with the members seen. Item is never recorded there because it may repeat, so
    // putting it in this mask would refuse every such command; needsItem is the way to demand one.
    uint64_t required;     // members that must be present
    bool needsItem;        // at least one Item
    bool skipsUnknown;     // unknown members are skipped, not refused
    const char *unknownLog;
};

// Every rule requires CmdID, so a command written as an empty element fails. Results requires
// CmdRef but can do without MsgRef, while Status needs both. Get is the only command that skips
// members it does not know. readMember picks the union field from the command type, so a member
// added to a rule here needs a matching choice there.
constexpr CommandRule kRules[] = {
    {MRVN_SML_TAG_Add, MRVN_SML_CMD_ADD, kWithItems, 0, bit(MRVN_SML_TAG_CmdID), true, false,
     "Unrecognized Add command member.\r\n"},
    {MRVN_SML_TAG_Alert, MRVN_SML_CMD_ALERT,
     kBasic | bit(MRVN_SML_TAG_Data) | bit(MRVN_SML_TAG_Correlator) | bit(MRVN_SML_TAG_Item), 0,
     bit(MRVN_SML_TAG_CmdID), false, false, "Unrecognized Alert command member.\r\n"},
    {MRVN_SML_TAG_Atomic, MRVN_SML_CMD_ATOMIC, kBasic | bit(MRVN_SML_TAG_Meta), kNestedAtomic,
     bit(MRVN_SML_TAG_CmdID), false, false, "Error: Unrecognized Atomic command member.\r\n"},
    {MRVN_SML_TAG_Copy, MRVN_SML_CMD_COPY, kWithItems, 0, bit(MRVN_SML_TAG_CmdID), true, false,
     "Unrecognized Copy member.\r\n"},
    {MRVN_SML_TAG_Delete, MRVN_SML_CMD_DELETE, kWithItems, 0, bit(MRVN_SML_TAG_CmdID), true, false,
     "Unrecognized Delete member.\r\n"},
    {MRVN_SML_TAG_Exec, MRVN_SML_CMD_EXEC, kWithItems | bit(MRVN_SML_TAG_Correlator), 0, bit(MRVN_SML_TAG_CmdID),
     true, false, "Error: Unrecognized Exec member.\r\n"},
    {MRVN_SML_TAG_Get, MRVN_SML_CMD_GET, kWithItems, 0, bit(MRVN_SML_TAG_CmdID), true, true,
     "Unrecognized Get member.\r\n"},
    {MRVN_SML_TAG_Replace, MRVN_SML_CMD_REPLACE, kWithItems, 0, bit(MRVN_SML_TAG_CmdID), true, false,
     "Unrecognized Replace member.\r\n"},
    {MRVN_SML_TAG_Results, MRVN_SML_CMD_RESULTS,
     kWithItems | bit(MRVN_SML_TAG_MsgRef) | bit(MRVN_SML_TAG_CmdRef) | bit(MRVN_SML_TAG_TargetRef) |
         bit(MRVN_SML_TAG_SourceRef),
     0, bit(MRVN_SML_TAG_CmdID) | bit(MRVN_SML_TAG_CmdRef), true, false, "Unrecognized Results member.\r\n"},
    {MRVN_SML_TAG_Sequence, MRVN_SML_CMD_SEQUENCE, kBasic | bit(MRVN_SML_TAG_Meta), kNestedSequence,
     bit(MRVN_SML_TAG_CmdID), false, false, "Unrecognized Sequence member.\r\n"},
    {MRVN_SML_TAG_Status, MRVN_SML_CMD_STATUS,
     kBasic | bit(MRVN_SML_TAG_MsgRef) | bit(MRVN_SML_TAG_CmdRef) | bit(MRVN_SML_TAG_Data) |
         bit(MRVN_SML_TAG_Cmd) | bit(MRVN_SML_TAG_TargetRef) | bit(MRVN_SML_TAG_SourceRef) |
         bit(MRVN_SML_TAG_Chal) | bit(MRVN_SML_TAG_Item),
     0,
     bit(MRVN_SML_TAG_CmdID) | bit(MRVN_SML_TAG_MsgRef) | bit(MRVN_SML_TAG_CmdRef) | bit(MRVN_SML_TAG_Cmd) |
         bit(MRVN_SML_TAG_Data),
     false, false, "Unrecognized Status member.\r\n"},
};

// Returns null for a tag without a rule, Final among them, which readBody handles before it asks.
// The whole id is compared, so a MetInf tag that shares a token with a command does not match.
const CommandRule *ruleOf(uint32_t tagId)
{
    for (const CommandRule &rule : kRules)
        if (rule.tag == tagId)
            return &rule;
    return nullptr;
}

// A new command record of `type`, with every omittable number absent,
// appended to `list`.
mrvn_SmlCmd *newCommand(uint32_t type, mrvn_ListNode *list)
{
    auto *cmd = static_cast<mrvn_SmlCmd *>(allocZero(sizeof(mrvn_SmlCmd)));
    if (cmd == nullptr)
        return nullptr;
    // The type selects the active part of the union for metaOf, readMember and the checks after
    // parsing, so it has to be right before the record is linked.
    cmd->type = type;
    switch (type) {
    case MRVN_SML_CMD_HEADER: cmd->u.hdr.msgID = MRVN_SML_ABSENT; break;
    case MRVN_SML_CMD_ALERT:
        cmd->u.alert.cmdID = MRVN_SML_ABSENT;
        cmd->u.alert.data = MRVN_SML_ABSENT;
        mrvn_ListHeadInit(&cmd->u.alert.items);
        break;
    // Sequence has no union part of its own and uses that of Atomic, for the command id, the Meta
    // and the nested list alike.
    case MRVN_SML_CMD_ATOMIC:
    case MRVN_SML_CMD_SEQUENCE:
        cmd->u.atomic.cmdID = MRVN_SML_ABSENT;
        mrvn_ListHeadInit(&cmd->u.atomic.cmds);
        break;
    case MRVN_SML_CMD_EXEC:
        cmd->u.exec.cmdID = MRVN_SML_ABSENT;
        mrvn_ListHeadInit(&cmd->u.exec.items);
        break;
    case MRVN_SML_CMD_RESULTS:
        cmd->u.results.cmdID = MRVN_SML_ABSENT;
        cmd->u.results.msgRef = MRVN_SML_ABSENT;
        cmd->u.results.cmdRef = MRVN_SML_ABSENT;
        mrvn_ListHeadInit(&cmd->u.results.items);
        break;
    case MRVN_SML_CMD_STATUS:
        cmd->u.status.cmdID = MRVN_SML_ABSENT;
        cmd->u.status.msgRef = MRVN_SML_ABSENT;
        cmd->u.status.cmdRef = MRVN_SML_ABSENT;
        cmd->u.status.data = MRVN_SML_ABSENT;
        mrvn_ListHeadInit(&cmd->u.status.items);
        break;
    case MRVN_SML_CMD_FINAL: break;
    default: // Copy, Get, Add, Replace, Delete
        cmd->u.generic.cmdID = MRVN_SML_ABSENT;
        mrvn_ListHeadInit(&cmd->u.generic.items);
        break;
    }
    // Linking comes last, when the numbers and the item or command list are initialised. From here
    // on the list owns the record, even if reading its members fails.
    mrvn_ListNodeInit(&cmd->node);
    mrvn_ListAppend(list, &cmd->node);
    return cmd;
}

// Valid only for types whose rule accepts Meta. Alert, Status and the header have their own union
// layouts and would wrongly end up in the generic branch.
mrvn_SmlMeta **metaOf(mrvn_SmlCmd *cmd)
{
    switch (cmd->type) {
    case MRVN_SML_CMD_ATOMIC:
    case MRVN_SML_CMD_SEQUENCE: return &cmd->u.atomic.meta;
    case MRVN_SML_CMD_EXEC: return &cmd->u.exec.meta;
    case MRVN_SML_CMD_RESULTS: return &cmd->u.results.meta;
    default: return &cmd->u.generic.meta;
    }
}

// Reads the Chal of a Status, which must hold exactly one Meta and nothing else. With a single
// possible member, one flag does the work of a member set.
[[nodiscard]] int32_t readChal(Reader &r, mrvn_SmlChal **out)
{
    bool seenMeta = false;
    int32_t rc = readRecord(r, out, [&](mrvn_SmlChal &chal) {
        if (r.tag != MRVN_SML_TAG_Meta) {
            mrvn_LogV(MRVN_LOG_CRITICAL, "Error: Unrecognized Chal command member.\r\n");
            return kDtdError;
        }
        if (seenMeta)
            return kDtdError;
        seenMeta = true;
        return readMeta(r, &chal.meta);
    });
    if (rc != MRVN_OK)
        return rc;
    // An empty Meta is accepted by readMeta but leaves the pointer null, so a Chal with no real
    // content is refused here.
    return r.tag == MRVN_SML_TAG_Chal && (*out)->meta != nullptr ? MRVN_OK : kDtdError;
}

// Reads the name of the command that a Status answers and turns it into a type code. The limit of
// 8 characters leaves room for "Sequence"; anything longer is refused before the lookup.
[[nodiscard]] int32_t readStatusCmd(Reader &r, uint32_t &type)
{
    char text[9];
    int32_t rc = readShort(r, MRVN_SML_TAG_Cmd, text, 8, "Error: No content found for <Cmd>.\r\n", kDtdError);
    if (rc != MRVN_OK)
        return rc;
    type = mrvn_CommandFromName(text);
    // The range test relies on the numeric order of the command types: whatever lies outside the
    // span from the header to Delete can't be the subject of a Status.
    return type >= MRVN_SML_CMD_HEADER && type <= MRVN_SML_CMD_DELETE ? MRVN_OK : kDtdError;
}

// Declared ahead because the calls form a cycle: readRuledCommand reads nested commands through
// readCommand, which looks up the rule and calls readRuledCommand again.
[[nodiscard]] int32_t readCommand(Reader &r, mrvn_ListNode *list);

// One member of a command whose start tag (or empty element) was just read.
[[nodiscard]] int32_t readMember(Reader &r, mrvn_SmlCmd *cmd)
{
    const uint32_t tagId = r.tag;
    // The caller has already checked the tag against the command's rule. The two-way choices below
    // depend on that: Correlator occurs only in Alert and Exec, Data only in Alert and Status, and
    // the reference members only in Results and Status. For another type, the second branch would
    // write into the wrong part of the union.
    switch (tagId) {
    case MRVN_SML_TAG_CmdID: return readNumber(r, tagId, *dme::sml::cmdIDOf(cmd));
    case MRVN_SML_TAG_NoResp:
        cmd->noResp = 1;
        return readFlag(r, tagId);
    case MRVN_SML_TAG_Meta: return readMeta(r, metaOf(cmd));
    case MRVN_SML_TAG_Item: return readItem(r, dme::sml::itemsOf(cmd));
    case MRVN_SML_TAG_Correlator:
        return readText(r, tagId, cmd->type == MRVN_SML_CMD_ALERT ? &cmd->u.alert.correlator
                                                                  : &cmd->u.exec.correlator);
    case MRVN_SML_TAG_Data:
        return readNumber(r, tagId, cmd->type == MRVN_SML_CMD_ALERT ? cmd->u.alert.data : cmd->u.status.data);
    case MRVN_SML_TAG_MsgRef:
        return readNumber(r, tagId, cmd->type == MRVN_SML_CMD_RESULTS ? cmd->u.results.msgRef
                                                                      : cmd->u.status.msgRef);
    case MRVN_SML_TAG_CmdRef:
        return readNumber(r, tagId, cmd->type == MRVN_SML_CMD_RESULTS ? cmd->u.results.cmdRef
                                                                      : cmd->u.status.cmdRef);
    case MRVN_SML_TAG_TargetRef:
        return readText(r, tagId, cmd->type == MRVN_SML_CMD_RESULTS ? &cmd->u.results.targetRef
                                                                    : &cmd->u.status.targetRef);
    case MRVN_SML_TAG_SourceRef:
        return readText(r, tagId, cmd->type == MRVN_SML_CMD_RESULTS ? &cmd->u.results.sourceRef
                                                                    : &cmd->u.status.sourceRef);
    case MRVN_SML_TAG_Cmd: return readStatusCmd(r, cmd->u.status.cmd);
    case MRVN_SML_TAG_Chal: return readChal(r, &cmd->u.status.chal);
    default: return kDtdError;
    }
}

// A required number that reads as -1 holds the absent value, as if the
// member were missing (the writer leaves such numbers out).
bool requiredNumberAbsent(mrvn_SmlCmd *cmd)
{
    if (*dme::sml::cmdIDOf(cmd) == MRVN_SML_ABSENT)
        return true;
    // Only required numbers are tested. The MsgRef of Results and the Data of Alert may be absent,
    // so they are left out on purpose of this check.
    if (cmd->type == MRVN_SML_CMD_RESULTS)
        return cmd->u.results.cmdRef == MRVN_SML_ABSENT;
    if (cmd->type == MRVN_SML_CMD_STATUS)
        return cmd->u.status.msgRef == MRVN_SML_ABSENT || cmd->u.status.cmdRef == MRVN_SML_ABSENT ||
               cmd->u.status.data == MRVN_SML_ABSENT;
    return false;
}

// A command of the body or of an Atomic or Sequence; its start tag (or
// empty element) was just read and names a command with a rule.
[[nodiscard]] int32_t readRuledCommand(Reader &r, const CommandRule &rule, mrvn_ListNode *list)
{
    mrvn_SmlCmd *cmd = newCommand(rule.type, list);
    if (cmd == nullptr)
        return MRVN_ERR_NO_MEMORY;
    uint64_t seen = 0;
    // An empty element skips the loop with nothing seen and is then refused by the check for
    // required members below.
    if (!r.empty()) {
        for (;;) {
            r.next();
            if (r.kind == MRVN_SML_KIND_END && r.tag == rule.tag)
                break;
            if (r.kind == MRVN_SML_KIND_END || r.kind == MRVN_SML_KIND_ERROR) {
                if (rule.type == MRVN_SML_CMD_REPLACE)
                    mrvn_LogV(MRVN_LOG_CRITICAL, "End tag is not </Replace>");
                return kDtdError;
            }
            const uint32_t tagId = r.tag;
            // The masks hold tokens without a page, so a MetInf tag could match a SyncML bit. The
            // page test keeps such a tag out of both sets, and it is treated as unknown.
            const bool onPage = MRVN_SML_TAG_PAGE(tagId) == MRVN_SML_PAGE_SYNCML;
            int32_t rc;
            if (onPage && (rule.nested & bit(tagId)) != 0) {
                rc = readCommand(r, &cmd->u.atomic.cmds);
            } else if (onPage && (rule.members & bit(tagId)) != 0) {
                // Item is the only member that may repeat; each one is appended to the list.
                // Refusing other duplicates also protects the pointers already stored, which a
                // second read would overwrite and leak.
                if (tagId != MRVN_SML_TAG_Item && !once(seen, tagId))
                    return kDtdError;
                rc = readMember(r, cmd);
            } else if (rule.skipsUnknown) {
                mrvn_LogV(MRVN_LOG_CRITICAL, "%s", rule.unknownLog);
                // Skipping must consume the whole subtree. Otherwise the children of the unknown
                // element would be read as members of this command.
                rc = skipElement(r);
            } else {
                mrvn_LogV(MRVN_LOG_CRITICAL, "%s", rule.unknownLog);
                rc = kDtdError;
            }
            if (rc != MRVN_OK)
                return rc;
        }
    }
    // Two different tests: the mask finds a required member that never came, and the second call
    // finds one that came but holds the absent value, as a CmdID of "-1" does.
    if ((seen & rule.required) != rule.required || requiredNumberAbsent(cmd))
        return kDtdError;
    if (rule.needsItem && mrvn_ListEmpty(dme::sml::itemsOf(cmd)))
        return kDtdError;
    // An Atomic or Sequence without a nested command is refused.
    if (rule.nested != 0 && mrvn_ListEmpty(&cmd->u.atomic.cmds))
        return kDtdError;
    return MRVN_OK;
}

// Reads a nested command. Each tag in the nested sets has a rule, so the null test matters only if
// a set is extended without adding a rule.
[[nodiscard]] int32_t readCommand(Reader &r, mrvn_ListNode *list)
{
    const CommandRule *rule = ruleOf(r.tag);
    if (rule == nullptr)
        return kDtdError;
    return readRuledCommand(r, *rule, list);
}

// ---- header -------------------------------------------------------------------

[[nodiscard]] int32_t readCred(Reader &r, mrvn_SmlCred **out)
{
    uint64_t seen = 0;
    int32_t rc = readRecord(r, out, [&](mrvn_SmlCred &cred) {
        // Both allowed tags are compared by full id before once() uses the bit. Unlike an unknown
        // tag, a duplicate is refused without a log line.
        if (r.tag != MRVN_SML_TAG_Meta && r.tag != MRVN_SML_TAG_Data) {
            mrvn_LogV(MRVN_LOG_CRITICAL, "Error: Unknown tag in <Cred>\r\n");
            return kDtdError;
        }
        if (!once(seen, r.tag))
            return kDtdError;
        return r.tag == MRVN_SML_TAG_Meta ? readMeta(r, &cred.meta) : readData(r, &cred.data);
    });
    if (rc != MRVN_OK)
        return rc;
    // Meta is optional in a Cred, Data is not. An empty Data element is enough, because readData
    // stores its record in that case too.
    return r.tag == MRVN_SML_TAG_Cred && (*out)->data != nullptr ? MRVN_OK : kDtdError;
}

// VerDTD ("1.1", "1.2") or VerProto ("DM/1.1", "DM/1.2").
[[nodiscard]] int32_t readVersion(Reader &r, uint32_t &code)
{
    // Saved before reading, since r.tag is the end tag afterwards. The one buffer of 10 bytes
    // serves both elements, so neither limit may exceed 9.
    const bool dtd = r.tag == MRVN_SML_TAG_VerDTD;
    char text[10];
    int32_t rc = readShort(r, r.tag, text, dtd ? 7 : 9,
                           dtd ? "Warning: No content found for <VerDTD>.\r\n"
                               : "Warning: No content found for <VerProto>.\r\n",
                           MRVN_SML_UNKNOWN_VERSION);
    if (rc != MRVN_OK)
        return rc;
    const std::string_view value(text);
    // The whole text must match, so "1.2.1" or a trailing space is refused. An empty element also
    // ends as an unknown version, not as a grammar error, which lets the caller tell a peer with
    // another version from a malformed message.
    if (value == (dtd ? "1.2" : "DM/1.2")) {
        code = MRVN_SML_VERSION_1_2;
    } else if (value == (dtd ? "1.1" : "DM/1.1")) {
        code = MRVN_SML_VERSION_1_1;
    } else {
        mrvn_LogV(MRVN_LOG_CRITICAL,
                  dtd ? "Warning: Unknown content for <VerDTD> %s.\r\n" : "Warning: Unknown content for <VerProto> %s.\r\n",
                  text);
        return MRVN_SML_UNKNOWN_VERSION;
    }
    return MRVN_OK;
}

[[nodiscard]] int32_t readHeader(Reader &r, mrvn_ListNode *list)
{
    // readHeader runs before readBody and both append to the same list, so the header comes ahead
    // of the commands of the message.
    mrvn_SmlCmd *cmd = newCommand(MRVN_SML_CMD_HEADER, list);
    if (cmd == nullptr)
        return MRVN_ERR_NO_MEMORY;
    mrvn_SmlSyncHdr &hdr = cmd->u.hdr;
    uint64_t seen = 0;
    int32_t rc = readMembers(r, [&]() -> int32_t {
        const uint32_t tagId = r.tag;
        // The first switch settles which tags are allowed and that none repeats; the second one
        // reads them. A new header member has to be added to both, because the second sends
        // whatever it doesn't name to the NoResp branch.
        switch (tagId) {
        case MRVN_SML_TAG_VerDTD:
        case MRVN_SML_TAG_VerProto:
        case MRVN_SML_TAG_SessionID:
        case MRVN_SML_TAG_MsgID:
        case MRVN_SML_TAG_Target:
        case MRVN_SML_TAG_Source:
        case MRVN_SML_TAG_RespURI:
        case MRVN_SML_TAG_Cred:
        case MRVN_SML_TAG_Meta:
        case MRVN_SML_TAG_NoResp:
            if (!once(seen, tagId))
                return kDtdError;
            break;
        default:
            mrvn_LogV(MRVN_LOG_CRITICAL, "Error: Unrecognized SyncHdr member.\r\n");
            return kDtdError;
        }
        switch (tagId) {
        case MRVN_SML_TAG_VerDTD: return readVersion(r, hdr.verDTD);
        case MRVN_SML_TAG_VerProto: return readVersion(r, hdr.verProto);
        case MRVN_SML_TAG_SessionID: {
            char text[11];
            int32_t textRc = readShort(r, tagId, text, 10, "Error: No content found for <SessionID>.\r\n",
                                       kDtdError);
            // SessionID is read as hexadecimal, unlike MsgID, which is decimal: "10" gives 16
            // here. It is not among the required members, and a header without it keeps the 0 of
            // the zeroed record.
            if (textRc == MRVN_OK)
                hdr.sessionID = hexValue(text);
            return textRc;
        }
        case MRVN_SML_TAG_MsgID: return readNumber(r, tagId, hdr.msgID);
        case MRVN_SML_TAG_Target: return readLocation(r, &hdr.target);
        case MRVN_SML_TAG_Source: return readLocation(r, &hdr.source);
        case MRVN_SML_TAG_RespURI: return readText(r, tagId, &hdr.respURI);
        case MRVN_SML_TAG_Cred: return readCred(r, &hdr.cred);
        case MRVN_SML_TAG_Meta: return readMeta(r, &hdr.meta);
        default:
            cmd->noResp = 1;
            return readFlag(r, tagId);
        }
    });
    if (rc != MRVN_OK)
        return rc;
    constexpr uint64_t required = bit(MRVN_SML_TAG_VerDTD) | bit(MRVN_SML_TAG_VerProto) |
                                  bit(MRVN_SML_TAG_MsgID) | bit(MRVN_SML_TAG_Target) | bit(MRVN_SML_TAG_Source);
    // The end tag, the members present and the value of MsgID are checked together. A MsgID of
    // "-1" was seen but reads as the absent value, so the mask alone would let it pass.
    if (r.tag != MRVN_SML_TAG_SyncHdr || (seen & required) != required || hdr.msgID == MRVN_SML_ABSENT)
        return kDtdError;
    return MRVN_OK;
}

// ---- message --------------------------------------------------------------------

[[nodiscard]] int32_t readBody(Reader &r, mrvn_ListNode *list)
{
    // Counts what was read successfully, Final included, so a body holding nothing but Final is
    // accepted.
    uint32_t count = 0;
    bool final = false;
    for (;;) {
        r.next();
        if (r.kind == MRVN_SML_KIND_END || r.kind == MRVN_SML_KIND_ERROR)
            break;
        int32_t rc;
        // Tested before the tag is looked at, so a second Final is refused in the same way as a
        // command.
        if (final) {
            // A Final ends the message's commands.
            mrvn_LogV(MRVN_LOG_CRITICAL, "Error: command after <Final>.\r\n");
            rc = kDtdError;
        } else if (r.tag == MRVN_SML_TAG_Final) {
            final = true;
            // Final becomes a record of its own in the list, which lets a consumer see that it was
            // there. It may be missing: the loop then simply ends at the end tag.
            rc = newCommand(MRVN_SML_CMD_FINAL, list) != nullptr ? readFlag(r, r.tag) : MRVN_ERR_NO_MEMORY;
        } else if (const CommandRule *rule = ruleOf(r.tag)) {
            rc = readRuledCommand(r, *rule, list);
        } else {
            mrvn_LogV(MRVN_LOG_CRITICAL, "Error: Unsupported SyncML command.\r\n");
            rc = kDtdError;
        }
        if (rc != MRVN_OK) {
            mrvn_LogV(MRVN_LOG_CRITICAL, "The end tag is not </SyncBody>, it is a syntax error");
            return rc;
        }
        ++count;
    }
    // The loop leaves on an end tag or on a tokenizer error. With no command read, both are
    // reported as an empty body; otherwise the closed() test below tells a proper end from an
    // error.
    if (count == 0) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "No command found in SyncBody.\r\n");
        return kDtdError;
    }
    if (!r.closed(MRVN_SML_TAG_SyncBody)) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "The end tag is not </SyncBody>, it is a syntax error");
        return kDtdError;
    }
    return MRVN_OK;
}

// Walks the fixed frame of a message: SyncML opens, then header, then body, then SyncML closes.
// Each part leaves the reader on its own end tag, which is why next() is called before each
// following test.
[[nodiscard]] int32_t readMessage(Reader &r, mrvn_ListNode *list)
{
    r.next();
    if (!r.opened(MRVN_SML_TAG_SyncML))
        return kDtdError;
    r.next();
    if (!r.opened(MRVN_SML_TAG_SyncHdr))
        return kDtdError;
    int32_t rc = readHeader(r, list);
    if (rc != MRVN_OK)
        return rc;
    r.next();
    // opened() accepts a start tag only, so a SyncBody written as an empty element is refused
    // here, before readBody.
    if (!r.opened(MRVN_SML_TAG_SyncBody))
        return kDtdError;
    rc = readBody(r, list);
    if (rc != MRVN_OK)
        return rc;
    r.next();
    // The empty stack confirms that no element is left open. No token is read after this one.
    if (!r.closed(MRVN_SML_TAG_SyncML) || !mrvn_spIsSmlTagStackEmpty(r.st))
        return kDtdError;
    return MRVN_OK;
}

// ---- document start ---------------------------------------------------------------

using Bytes = const uint8_t *;

// The four white space characters of XML. skipSpaceAndSign takes vertical tab and form feed as
// well, because it follows the C number functions.
bool isSpace(uint8_t c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool startsWith(Bytes p, Bytes end, std::string_view prefix)
{
    // The length is compared first, so memcmp can't read past the end. `p` must not lie beyond
    // `end`, or the cast difference would turn into a huge size.
    return static_cast<uint64_t>(end - p) >= prefix.size() && std::memcmp(p, prefix.data(), prefix.size()) == 0;
}

Bytes skipSpaces(Bytes p, Bytes end)
{
    while (p < end && isSpace(*p))
        ++p;
    return p;
}

// Handles ASCII letters only and does not depend on the locale. Other bytes pass through
// unchanged.
char lower(uint8_t c)
{
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

// `name` [spaces] "=" [spaces] value, the value quoted in " or ' or bare.
bool pseudoAttribute(Bytes &p, Bytes end, std::string_view name, std::string_view value, bool anyCase)
{
    // `p` is moved along even when the match fails later, so after a false result its position
    // means nothing. The caller gives up the document in that case.
    if (!startsWith(p, end, name))
        return false;
    p = skipSpaces(p + name.size(), end);
    if (p >= end || *p != '=')
        return false;
    p = skipSpaces(p + 1, end);
    uint8_t quote = 0;
    if (p < end && (*p == '"' || *p == '\'')) {
        quote = *p;
        ++p;
    }
    if (static_cast<uint64_t>(end - p) < value.size())
        return false;
    for (size_t i = 0; i < value.size(); ++i) {
        const bool same = anyCase ? lower(p[i]) == lower(static_cast<uint8_t>(value[i]))
                                  : p[i] == static_cast<uint8_t>(value[i]);
        if (!same)
            return false;
    }
    p += value.size();
    // The expected value must be the whole value. For a quoted "1.01", the byte after "1.0" is "1"
    // and not the closing quote, so it is refused; a bare value must be followed by white space,
    // "?", ">" or the end of the input.
    if (quote != 0) {
        if (p >= end || *p != quote)
            return false;
        ++p;
    } else if (p < end && !isSpace(*p) && *p != '?' && *p != '>') {
        return false;
    }
    // Leaves `p` on the first character of whatever follows, which is what readXmlProlog looks at
    // to decide whether an encoding comes next.
    p = skipSpaces(p, end);
    return true;
}

// A DOCTYPE declaration from "<!DOCTYPE" to its ">", over quoted texts and
// an internal subset; nothing in it is fetched or expanded.
Bytes skipDoctype(Bytes p, Bytes end)
{
    uint8_t quote = 0;
    int brackets = 0;
    // Starts behind the nine characters of the DOCTYPE keyword with its opening, which the caller
    // has already matched.
    for (p += 9; p < end; ++p) {
        const uint8_t c = *p;
        if (quote != 0) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[') {
            ++brackets;
        } else if (c == ']') {
            // A ">" ends the declaration only outside quotes and brackets, so one that closes an
            // entity declaration in the internal subset, or stands in a quoted text, is passed
            // over.
            --brackets;
        } else if (c == '>' && brackets <= 0) {
            return p + 1;
        }
    }
    // The input ended inside the declaration; null makes the caller refuse the document.
    return nullptr;
}

// Moves the read position past the byte order mark, XML declaration, comments and DOCTYPE, all of
// them optional, so that the tokenizer starts at the first element. It works on a local pointer
// and changes the buffer only on success.
[[nodiscard]] int32_t readXmlProlog(mrvn_ReadBuffer *rb)
{
    Bytes p = rb->cursor;
    Bytes end = p + rb->remaining;
    if (startsWith(p, end, "\xEF\xBB\xBF"))
        p += 3;
    if (startsWith(p, end, "<?xml")) {
        p = skipSpaces(p + 5, end);
        // A version or encoding may be left out, but one that is present must be 1.0 or UTF-8, in
        // that order. The encoding name may be in either case, so "utf-8" passes.
        if (p < end && *p == 'v' && !pseudoAttribute(p, end, "version", "1.0", false))
            return MRVN_SML_BAD_DOCUMENT;
        if (p < end && *p == 'e' && !pseudoAttribute(p, end, "encoding", "UTF-8", true))
            return MRVN_SML_BAD_DOCUMENT;
        // Whatever else the declaration holds, such as a standalone setting, is skipped unread up
        // to the next ">".
        Bytes close = static_cast<Bytes>(std::memchr(p, '>', static_cast<size_t>(end - p)));
        if (close == nullptr)
            return MRVN_SML_BAD_DOCUMENT;
        p = close + 1;
    }
    bool doctype = false;
    for (;;) {
        p = skipSpaces(p, end);
        // Only one DOCTYPE is taken, with comments allowed before and after it. A second one ends
        // the loop and is left for the tokenizer.
        if (!doctype && startsWith(p, end, "<!DOCTYPE")) {
            p = skipDoctype(p, end);
            if (p == nullptr)
                return MRVN_SML_BAD_DOCUMENT;
            doctype = true;
        } else if (startsWith(p, end, "<!--")) {
            // The search begins after the four opening characters, so their dashes can't count as
            // part of the end mark. The prefix match above guarantees that those four bytes exist,
            // which keeps the length from going below zero.
            const void *close = memmem(p + 4, static_cast<size_t>(end - p - 4), "-->", 3);
            if (close == nullptr)
                return MRVN_SML_BAD_DOCUMENT;
            p = static_cast<Bytes>(close) + 3;
        } else {
            break;
        }
    }
    mrvn_setReadPosition(rb, p);
    return MRVN_OK;
}

// Checks the WBXML header for a SyncML 1.1 or 1.2 public id and UTF-8, hands over the string
// table, and leaves the read position on the first byte of the body.
[[nodiscard]] int32_t readWbxmlProlog(mrvn_ReadBuffer *rb, mrvn_SmlTagStack *st)
{
    // This is the byte reader of the WBXML utilities, not the Reader struct of this parser. It
    // covers only the header; the tokenizer reads the body from the read buffer.
    dme::wbxml::Reader in(rb->cursor, rb->cursor + rb->remaining);
    dme::wbxml::Header header;
    if (!in.header(&header))
        return MRVN_SML_BAD_DOCUMENT;
    mrvn_LogV(MRVN_LOG_DETAIL, "Get WBXML version %d.\r\n", header.version);
    // A numeric id of 0 means the document names its type by text. The text is compared by its
    // beginning, so further characters after a known identifier are tolerated.
    if (header.publicId == 0) {
        constexpr std::string_view k12 = "-//SYNCML//DTD SyncML 1.2//EN";
        constexpr std::string_view k11 = "-//SYNCML//DTD SyncML 1.1//EN";
        if (!header.publicIdText.startsWith(k12.data(), k12.size()) &&
            !header.publicIdText.startsWith(k11.data(), k11.size()))
            return MRVN_SML_BAD_DOCUMENT;
    } else if (header.publicId != MRVN_WBXML_PUBID_SYNCML12 && header.publicId != MRVN_WBXML_PUBID_SYNCML11) {
        return MRVN_SML_BAD_DOCUMENT;
    }
    if (header.charset != MRVN_WBXML_CHARSET_UTF8)
        return MRVN_SML_BAD_DOCUMENT;
    // Given to the tokenizer before the first tag is read, since string references in the body are
    // resolved against this table.
    if (header.table.length != 0)
        mrvn_spSetStringTable(header.table.bytes, header.table.length, st);
    mrvn_setReadPosition(rb, in.position());
    return MRVN_OK;
}

// Releases the read buffer and the tokenizer state of one parse.
struct ParseResources {
    mrvn_ReadBuffer *rb = nullptr;
    mrvn_SmlTagStack *st = nullptr;
    // Runs on every return of mrvn_TranslatorSml2CmdList after the object was created, so the
    // early returns there need no cleanup of their own.
    ~ParseResources()
    {
        mrvn_spDestroySmlTagStack(st);
        mrvn_closeReadBuffer(rb);
    }
};

} // namespace

// Parses one message and appends its records to `cmds`, which must already be an initialised list.
// On failure, the records read so far stay in the list and belong to the caller. The result
// separates bad arguments, lack of memory, a bad document start, an unknown version and a grammar
// error.
extern "C" int32_t mrvn_TranslatorSml2CmdList(uint32_t encoding, mrvn_ListNode *cmds, const uint8_t *input,
                                              uint64_t length)
{
    // Tested before anything is allocated. The upper bound refuses unknown encodings, which the
    // code below would otherwise treat as XML.
    if (cmds == nullptr || input == nullptr || encoding > MRVN_SML_ENCODING_WBXML)
        return MRVN_ERR_INVALID_PARAM;
    ParseResources res;
    res.rb = mrvn_setReadBuffer(input, length);
    if (res.rb == nullptr)
        return MRVN_ERR_NO_MEMORY;
    res.st = mrvn_spCreateSmlTagStack(encoding == MRVN_SML_ENCODING_WBXML ? 1 : 0);
    if (res.st == nullptr)
        return MRVN_ERR_NO_MEMORY;
    // Has to run before the first tag is read: it sets the position the tokenizer starts from and,
    // for WBXML, the string table.
    int32_t rc = encoding == MRVN_SML_ENCODING_WBXML ? readWbxmlProlog(res.rb, res.st) : readXmlProlog(res.rb);
    if (rc != MRVN_OK)
        return rc;
    // Sets only the two pointers; kind and tag keep their defaults until readMessage calls next().
    Reader reader{res.rb, res.st};
    return readMessage(reader, cmds);
}
