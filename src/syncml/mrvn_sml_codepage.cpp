// SyncML code pages (SyncML, MetInf, DevInf), the MIME type table and the
// TNDS format token mapping.
#include "dme/mrvn_nodeinfo.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_sml_codepage.h"

#include <cstring>
#include <string_view>

#include "syncml/mrvn_sml_codepage_int.h"

namespace {

// Each page lists its element names by token, starting at token 0x05; an
// empty name is a token the page leaves unassigned.
constexpr uint32_t kFirstToken = 0x05;

// The position of a name is its token: "Add" at index 0 is 0x05 and "Correlator" at index 55 is
// 0x3C. Inserting or removing an entry shifts the token of every name after it.
constexpr std::string_view kSyncMLNames[] = {
    "Add", "Alert", "Archive", "Atomic", "Chal", "Cmd", "CmdID", "CmdRef",                 // 05..0C
    "Copy", "Cred", "Data", "Delete", "Exec", "Final", "Get", "Item",                      // 0D..14
    "Lang", "LocName", "LocURI", "Map", "MapItem", "Meta", "MsgID", "MsgRef",              // 15..1C
    "NoResp", "NoResults", "Put", "Replace", "RespURI", "Results", "Search", "Sequence",   // 1D..24
    "SessionID", "SftDel", "Source", "SourceRef", "Status", "Sync", "SyncBody", "SyncHdr", // 25..2C
    "SyncML", "Target", "TargetRef", "", "VerDTD", "VerProto", "NumberOfChanges",          // 2D..33
    "MoreData", "Field", "Filter", "Record", "FilterType", "SourceParent", "TargetParent", // 34..3A
    "Move", "Correlator",                                                                  // 3B..3C
};

constexpr std::string_view kMetInfNames[] = {
    "Anchor", "EMI", "Format", "FreeID", "FreeMem", "Last", "Mark", "MaxMsgSize",     // 05..0C
    "Mem", "MetInf", "Next", "NextNonce", "SharedMem", "Size", "Type", "Version",     // 0D..14
    "MaxObjSize", "FieldLevel",                                                       // 15..16
};

constexpr std::string_view kDevInfNames[] = {
    "CTCap", "CTType", "DataStore", "DataType", "DevID", "DevInf", "DevTyp", "DisplayName",  // 05..0C
    "DSMem", "Ext", "FwV", "HwV", "Man", "MaxGUIDSize", "MaxID", "MaxMem",                   // 0D..14
    "Mod", "OEM", "ParamName", "PropName", "Rx", "Rx-Pref", "SharedMem", "Size",             // 15..1C
    "SourceRef", "SwV", "SyncCap", "SyncType", "Tx", "Tx-Pref", "ValEnum", "VerCT",          // 1D..24
    "VerDTD", "XNam", "XVal", "UTC", "SupportNumberOfChanges", "SupportLargeObjs",           // 25..2A
};

// The count travels with the pointer because the pages differ in length, and the lookups use it as
// their bound.
struct PageTable {
    const std::string_view *names;
    uint32_t count;
};

// Indexed directly by page number. Entry 0 stands for MRVN_SML_PAGE_NONE and keeps the real pages
// at 1 to 3; the lookups turn page 0 away before they touch its null pointer.
constexpr PageTable kPages[] = {
    {nullptr, 0},
    {kSyncMLNames, sizeof kSyncMLNames / sizeof kSyncMLNames[0]},
    {kMetInfNames, sizeof kMetInfNames / sizeof kMetInfNames[0]},
    {kDevInfNames, sizeof kDevInfNames / sizeof kDevInfNames[0]},
};
constexpr uint32_t kPageCount = sizeof kPages / sizeof kPages[0];

// Ties the table length to the enum: 56 names put the last one at 0x05 + 56 - 1 = 0x3C, which must
// be Correlator. The order inside the table has to be kept by hand.
static_assert(MRVN_SML_TAG_Correlator == MRVN_SML_TAG_ID(1, 0x05 + sizeof kSyncMLNames / sizeof kSyncMLNames[0] - 1),
              "SyncML page table and enum disagree");
static_assert(MRVN_MET_TAG_FieldLevel == MRVN_SML_TAG_ID(2, 0x05 + sizeof kMetInfNames / sizeof kMetInfNames[0] - 1),
              "MetInf page table and enum disagree");
static_assert(MRVN_DEV_TAG_SupportLargeObjs ==
                  MRVN_SML_TAG_ID(3, 0x05 + sizeof kDevInfNames / sizeof kDevInfNames[0] - 1),
              "DevInf page table and enum disagree");

// Indexed by the MRVN_MIME_ identifiers in both directions, so the order must follow them. The
// array size is fixed by MRVN_MIME_COUNT: a new identifier without a string here would still
// compile and leave a null entry, which the search by text would then read.
constexpr const char *kMimeTypes[MRVN_MIME_COUNT] = {
    "application/vnd.syncml.notification",
    "application/vnd.syncml.dm+xml",
    "application/vnd.syncml.dm+wbxml",
    "application/vnd.oma.dd+xml",
    "application/x-wamp.ddt+xml",
    "application/octet-stream",
    "application/vnd.syncml.dmtnds+xml",
    "application/vnd.syncml.dmtnds+wbxml",
    "text/plain",
};

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

char lower(char c)
{
    // Folds ASCII letters only and ignores the locale, so the comparison gives the same answer on
    // every system.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b)
{
    // Equal sizes are established first, which lets the loop index both views by the length of
    // one.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

} // namespace

namespace dme::sml {

uint32_t tagIdByName(std::string_view name, uint32_t page)
{
    // An empty name is refused up front, as it would otherwise match the slot of an unassigned
    // token.
    if (page == MRVN_SML_PAGE_NONE || page >= kPageCount || name.empty())
        return MRVN_SML_TAG_UNKNOWN;
    const PageTable &table = kPages[page];
    // A linear, case-sensitive search: "Alert" on the SyncML page is found at i = 1 and gives
    // token 0x06, while "alert" is unknown.
    for (uint32_t i = 0; i < table.count; ++i)
        if (table.names[i] == name)
            return MRVN_SML_TAG_ID(page, kFirstToken + i);
    return MRVN_SML_TAG_UNKNOWN;
}

uint32_t tagIdByToken(uint32_t token, uint32_t page)
{
    if (page == MRVN_SML_PAGE_NONE || page >= kPageCount)
        return MRVN_SML_TAG_UNKNOWN;
    // A WBXML tag byte carries its content and attribute flags above the token, so 0x46 and 0x06
    // both find Alert on the SyncML page.
    token &= MRVN_WBXML_TOKEN_MASK;
    const PageTable &table = kPages[page];
    // The order of the tests matters: a token below 0x05 would wrap in the unsigned subtraction,
    // and the table may be read only once the index is known to be in range.
    if (token < kFirstToken || token - kFirstToken >= table.count || table.names[token - kFirstToken].empty())
        return MRVN_SML_TAG_UNKNOWN;
    return MRVN_SML_TAG_ID(page, token);
}

std::string_view tagName(uint32_t tagId)
{
    const uint32_t page = MRVN_SML_TAG_PAGE(tagId);
    const uint32_t token = MRVN_SML_TAG_TOKEN(tagId);
    if (page == MRVN_SML_PAGE_NONE || page >= kPageCount || token < kFirstToken ||
        token - kFirstToken >= kPages[page].count)
        return {};
    // An unassigned token returns its empty entry, so callers see the same result as for an
    // unknown identifier.
    return kPages[page].names[token - kFirstToken];
}

uint32_t codePageByNameSpace(std::string_view nameSpace)
{
    // Only the first 13 characters count, so a version suffix is accepted: "SYNCML:SYNCML1.2"
    // matches. A shorter text is compared whole. The other two namespaces must match exactly, and
    // case matters in all three.
    if (nameSpace.substr(0, 13) == "SYNCML:SYNCML")
        return MRVN_SML_PAGE_SYNCML;
    if (nameSpace == "syncml:metinf")
        return MRVN_SML_PAGE_METINF;
    if (nameSpace == "syncml:devinf")
        return MRVN_SML_PAGE_DEVINF;
    return MRVN_SML_PAGE_NONE;
}

} // namespace dme::sml

extern "C" {

uint32_t mrvn_spGetCodePageByNameSpace(const char *nameSpace)
{
    // A string view cannot be built from a null pointer, so null is answered here before the
    // conversion.
    if (nameSpace == nullptr)
        return MRVN_SML_PAGE_NONE;
    return dme::sml::codePageByNameSpace(nameSpace);
}

uint32_t mrvn_spGetTagIDByStringAndCodePage(const char *name, uint32_t page)
{
    if (name == nullptr)
        return MRVN_SML_TAG_UNKNOWN;
    return dme::sml::tagIdByName(name, page);
}

uint32_t mrvn_spGetTagIDByCodeAndCodePage(uint32_t token, uint32_t page)
{
    return dme::sml::tagIdByToken(token, page);
}

const char *mrvn_spGetTagName(uint32_t tagId)
{
    // The result points into the static tables, so the caller must not free it. Null means unknown
    // or unassigned.
    std::string_view name = dme::sml::tagName(tagId);
    // Every table name is a NUL-terminated literal.
    return name.empty() ? nullptr : name.data();
}

int32_t mrvn_GetMimeTypeStringByID(int32_t id, const char **text)
{
    if (text == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    if (id < 0 || id >= MRVN_MIME_COUNT) {
        *text = nullptr;
        return MRVN_ERR_INVALID_PARAM;
    }
    *text = kMimeTypes[id];
    return MRVN_OK;
}

int32_t mrvn_GetMimeTypeIDByString(const char *text, int32_t *id)
{
    if (text == nullptr || id == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    std::string_view type(text);
    // Drops parameters before trimming, so " Text/Plain ; charset=utf-8" is compared as
    // "Text/Plain". Without a semicolon, find returns npos and the whole text is kept.
    type = type.substr(0, type.find(';'));
    while (!type.empty() && isSpace(type.front()))
        type.remove_prefix(1);
    while (!type.empty() && isSpace(type.back()))
        type.remove_suffix(1);
    *id = MRVN_MIME_TEXT_PLAIN;
    // The identifier already holds text/plain, so a type that is not in the table, such as
    // "image/png", still returns MRVN_OK with that value. Callers cannot tell it from a real
    // text/plain.
    for (int32_t i = 0; i < MRVN_MIME_COUNT; ++i) {
        if (equalsIgnoreCase(type, kMimeTypes[i])) {
            *id = i;
            break;
        }
    }
    return MRVN_OK;
}

// The token is compared as given, without the masking tagIdByToken does: 0x0B gives
// MRVN_FORMAT_CHR, but 0x4B gives MRVN_FORMAT_UNSET. Two tokens, 0x24 and 0x25, share the node
// format, so the mapping cannot be reversed uniquely.
uint32_t mrvn_DMUtilConvToken2Format(uint32_t token)
{
    switch (token) {
    case 0x08: return MRVN_FORMAT_B64;
    case 0x09: return MRVN_FORMAT_BIN;
    case 0x0A: return MRVN_FORMAT_BOOL;
    case 0x0B: return MRVN_FORMAT_CHR;
    case 0x10: return MRVN_FORMAT_DATE;
    case 0x1B: return MRVN_FORMAT_FLOAT;
    case 0x1E: return MRVN_FORMAT_INT;
    case 0x24:
    case 0x25: return MRVN_FORMAT_NODE;
    case 0x27: return MRVN_FORMAT_NULL;
    case 0x32: return MRVN_FORMAT_TIME;
    case 0x39: return MRVN_FORMAT_XML;
    default: return MRVN_FORMAT_UNSET;
    }
}

} // extern "C"
