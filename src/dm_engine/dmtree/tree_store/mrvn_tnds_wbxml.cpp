/*
 * mrvn_tnds_wbxml.cpp - TNDS documents to and from WBXML bytes.
 *
 * Writing goes through the module write manager in two passes (measure,
 * then write into a buffer of exactly that size).  Reading works in place on
 * the input: every read is checked against the end first, multi-byte
 * integers are bounded to 5 bytes and 32 bits, and lengths are compared with
 * what remains before any position moves.
 */
#include "dme/mrvn_list.h"
#include "dme/mrvn_log.h"
#include "dme/mrvn_result.h"
#include "dme/mrvn_tnds.h"

#include "mrvn_mt_internal.h"
#include "mrvn_tnds_internal.h"

const dt_TNDS_TagToken tagTokenTable[] = {
    {"AccessType", 0x05}, {"ACL", 0x06},          {"Add", 0x07},         {"b64", 0x08},
    {"bin", 0x09},        {"bool", 0x0A},         {"chr", 0x0B},         {"CaseSense", 0x0C},
    {"CIS", 0x0D},        {"Copy", 0x0E},         {"CS", 0x0F},          {"date", 0x10},
    {"DDFName", 0x11},    {"DefaultValue", 0x12}, {"Delete", 0x13},      {"Description", 0x14},
    {"DFFormat", 0x15},   {"DFProperties", 0x16}, {"DFTitle", 0x17},     {"DFType", 0x18},
    {"Dynamic", 0x19},    {"Exec", 0x1A},         {"float", 0x1B},       {"Format", 0x1C},
    {"Get", 0x1D},        {"int", 0x1E},          {"Man", 0x1F},         {"MgmtTree", 0x20},
    {"MIME", 0x21},       {"Mod", 0x22},          {"Name", 0x23},        {"Node", 0x24},
    {"node", 0x25},       {"NodeName", 0x26},     {"null", 0x27},        {"Occurrence", 0x28},
    {"One", 0x29},        {"OneOrMore", 0x2A},    {"OneOrN", 0x2B},      {"Path", 0x2C},
    {"Permanent", 0x2D},  {"Replace", 0x2E},      {"RTProperties", 0x2F}, {"Scope", 0x30},
    {"Size", 0x31},       {"time", 0x32},         {"Title", 0x33},       {"TStamp", 0x34},
    {"Type", 0x35},       {"Value", 0x36},        {"VerDTD", 0x37},      {"VerNo", 0x38},
    {"xml", 0x39},        {"ZeroOrMore", 0x3A},   {"ZeroOrN", 0x3B},     {"ZeroOrOne", 0x3C},
    {"", 0xFF},
};

namespace {

constexpr int32_t kFail = MRVN_TNDS_FAILURE;

/* ---- Module state ---------------------------------------------------------- */

mrvn_WriteManager *g_writer = nullptr;     /* the write of the current serialisation */
const uint8_t *g_stringTable = nullptr;    /* string table of the document being parsed */
uint32_t g_stringTableLength = 0;

/* ---- Writing ------------------------------------------------------------------ */

constexpr uint8_t kHeader[] = {
    0x02, 0x00, 0x00, 0x6A, 0x1B, '-', '/', '/', 'O', 'M', 'A', '/', '/', 'D', 'T', 'D',
    '-',  'D',  'M',  '-',  'D',  'D', 'F', ' ', '1', '.', '2', '/', '/', 'E', 'N', 0x00,
};
static_assert(sizeof(kHeader) == 5 + 27, "header is 5 bytes and a 27-byte string table");

/* The DM DDF 1.2 tags live on code page 2 for every standard WBXML decoder;
 * the body selects it before MgmtTree (the reader ignores page switches). */
constexpr uint8_t kSelectPage[] = {DT_TNDS_WBXML_SWITCH_PAGE, DT_TNDS_CODE_PAGE};

[[nodiscard]] int32_t put(const void *bytes, size_t length)
{
    if (g_writer == nullptr)
        return kFail;
    return mrvn_writeData(g_writer, bytes, length) == length ? 0 : kFail;
}

[[nodiscard]] int32_t putByte(uint8_t byte)
{
    return put(&byte, 1);
}

[[nodiscard]] int32_t putMBUint32(uint32_t value)
{
    uint8_t bytes[5];
    size_t count = 1;
    for (uint32_t rest = value >> 7; rest != 0; rest >>= 7)
        ++count;
    for (size_t i = 0; i < count; ++i) {
        uint8_t group = static_cast<uint8_t>((value >> (7 * (count - 1 - i))) & 0x7Fu);
        bytes[i] = static_cast<uint8_t>(i + 1 < count ? group | 0x80u : group);
    }
    return put(bytes, count);
}

[[nodiscard]] int32_t putOpen(uint8_t tag)
{
    return putByte(static_cast<uint8_t>(tag | DT_TNDS_TAG_CONTENT));
}

/* <tag> STR_I text END */
[[nodiscard]] int32_t putTextElement(uint8_t tag, const char *text)
{
    if (putOpen(tag) != 0 || dt_TNDS_AddStrToWBXMLResBuf(text) != 0)
        return kFail;
    return dt_TNDS_AddTokenEndToWBXMLResBuf();
}

/* <tag> empty-token END */
[[nodiscard]] int32_t putTokenElement(uint8_t tag, uint8_t token)
{
    if (putOpen(tag) != 0 || putByte(token) != 0)
        return kFail;
    return dt_TNDS_AddTokenEndToWBXMLResBuf();
}

[[nodiscard]] int32_t putRTProperties(const dt_TNDS_RTProperties *rt, uint32_t mask)
{
    if (putOpen(DT_TNDS_TAG_RTPROPERTIES) != 0)
        return kFail;
    if (rt != nullptr) {
        if ((mask & DT_TNDS_WRITE_ACL) && rt->ACL && putTextElement(DT_TNDS_TAG_ACL, rt->ACL) != 0)
            return kFail;
        if ((mask & DT_TNDS_WRITE_FORMAT) && rt->Format != 0 && putTokenElement(DT_TNDS_TAG_FORMAT, rt->Format) != 0)
            return kFail;
        if ((mask & DT_TNDS_WRITE_NAME) && rt->Name && putTextElement(DT_TNDS_TAG_NAME, rt->Name) != 0)
            return kFail;
        if ((mask & DT_TNDS_WRITE_SIZE) && rt->Size && putTextElement(DT_TNDS_TAG_SIZE, rt->Size) != 0)
            return kFail;
        if ((mask & DT_TNDS_WRITE_TITLE) && rt->Title && putTextElement(DT_TNDS_TAG_TITLE, rt->Title) != 0)
            return kFail;
        if ((mask & DT_TNDS_WRITE_TSTAMP) && rt->TStamp && putTextElement(DT_TNDS_TAG_TSTAMP, rt->TStamp) != 0)
            return kFail;
        const char *type = rt->TypeDDFName != nullptr ? rt->TypeDDFName : rt->TypeMIME;
        if ((mask & DT_TNDS_WRITE_TYPE) && type && putTextElement(DT_TNDS_TAG_TYPE, type) != 0)
            return kFail;
        if ((mask & DT_TNDS_WRITE_VERNO) && rt->VerNo && putTextElement(DT_TNDS_TAG_VERNO, rt->VerNo) != 0)
            return kFail;
    }
    return dt_TNDS_AddTokenEndToWBXMLResBuf();
}

struct AccessToken {
    uint32_t bit;
    uint8_t token;
};
constexpr AccessToken kAccessTokens[] = {
    {0x01, DT_TNDS_TAG_ADD},  {0x02, DT_TNDS_TAG_COPY}, {0x04, DT_TNDS_TAG_DELETE},
    {0x08, DT_TNDS_TAG_EXEC}, {0x10, DT_TNDS_TAG_GET},  {0x20, DT_TNDS_TAG_REPLACE},
};

[[nodiscard]] int32_t putDFProperties(const dt_TNDS_DFProperties *df)
{
    if (putOpen(DT_TNDS_TAG_DFPROPERTIES) != 0 || putOpen(DT_TNDS_TAG_ACCESSTYPE) != 0)
        return kFail;
    for (const AccessToken &access : kAccessTokens) {
        if ((df->AccessType & access.bit) != 0 && putByte(access.token) != 0)
            return kFail;
    }
    if (dt_TNDS_AddTokenEndToWBXMLResBuf() != 0)
        return kFail;
    if (df->CaseSense != 0 && putTokenElement(DT_TNDS_TAG_CASESENSE, df->CaseSense) != 0)
        return kFail;
    if (df->DefaultValue && putTextElement(DT_TNDS_TAG_DEFAULTVALUE, df->DefaultValue) != 0)
        return kFail;
    if (df->Description && putTextElement(DT_TNDS_TAG_DESCRIPTION, df->Description) != 0)
        return kFail;
    if (df->DFFormat != 0 && putTokenElement(DT_TNDS_TAG_DFFORMAT, df->DFFormat) != 0)
        return kFail;
    if (df->DFTitle && putTextElement(DT_TNDS_TAG_DFTITLE, df->DFTitle) != 0)
        return kFail;
    if (df->DFTypeDDFName || df->DFTypeMIME) {
        if (putOpen(DT_TNDS_TAG_DFTYPE) != 0)
            return kFail;
        if (df->DFTypeDDFName && putTextElement(DT_TNDS_TAG_DDFNAME, df->DFTypeDDFName) != 0)
            return kFail;
        if (df->DFTypeMIME && putTextElement(DT_TNDS_TAG_MIME, df->DFTypeMIME) != 0)
            return kFail;
        if (dt_TNDS_AddTokenEndToWBXMLResBuf() != 0)
            return kFail;
    }
    if (df->Occurrence != 0) {
        /* The N of ZeroOrN and OneOrN goes into the token's content when known. */
        bool withN = (df->Occurrence == DT_TNDS_TAG_ZEROORN || df->Occurrence == DT_TNDS_TAG_ONEORN) &&
                     df->OccurrenceN != nullptr;
        if (withN) {
            if (putOpen(DT_TNDS_TAG_OCCURRENCE) != 0 || putTextElement(df->Occurrence, df->OccurrenceN) != 0 ||
                dt_TNDS_AddTokenEndToWBXMLResBuf() != 0)
                return kFail;
        } else if (putTokenElement(DT_TNDS_TAG_OCCURRENCE, df->Occurrence) != 0) {
            return kFail;
        }
    }
    if (df->Scope != 0 && putTokenElement(DT_TNDS_TAG_SCOPE, df->Scope) != 0)
        return kFail;
    return dt_TNDS_AddTokenEndToWBXMLResBuf();
}

/* How the writer tells whether two document nodes are the same parent. */
using SameNode = bool (*)(const dt_TNDS_Node *a, const dt_TNDS_Node *b);

bool sameByPointer(const dt_TNDS_Node *a, const dt_TNDS_Node *b)
{
    return a == b;
}

bool sameByName(const dt_TNDS_Node *a, const dt_TNDS_Node *b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    if (a->NodeName == nullptr || b->NodeName == nullptr)
        return a->NodeName == b->NodeName;
    return strcmp(a->NodeName, b->NodeName) == 0;
}

/* One chain: open each node, write its content, close as the next node's
 * parent requires; close whatever is open at the end. */
[[nodiscard]] int32_t putChain(const dt_TNDS_Node *chain, uint32_t mask, SameNode same)
{
    uint32_t open = 0;
    for (const dt_TNDS_Node *node = chain; node != nullptr; node = node->next) {
        if (putOpen(DT_TNDS_TAG_NODE) != 0 || dt_TNDS_Conv_Node_TNDStoWBXML(node, mask) != 0)
            return kFail;
        ++open;
        const dt_TNDS_Node *next = node->next;
        if (next == nullptr || same(next->parent, node))
            continue;
        if (dt_TNDS_AddTokenEndToWBXMLResBuf() != 0)
            return kFail;
        --open;
        for (const dt_TNDS_Node *ancestor = node->parent; open > 0 && !same(ancestor, next->parent);
             ancestor = ancestor == nullptr ? nullptr : ancestor->parent) {
            if (dt_TNDS_AddTokenEndToWBXMLResBuf() != 0)
                return kFail;
            --open;
        }
    }
    for (; open > 0; --open) {
        if (dt_TNDS_AddTokenEndToWBXMLResBuf() != 0)
            return kFail;
    }
    return 0;
}

[[nodiscard]] int32_t putDocument(const char *verDTD, const char *man, const char *mod, const dt_TNDS_Entry *entries,
                                  const dt_TNDS_Node *single, uint32_t mask, SameNode same)
{
    if (put(kHeader, sizeof kHeader) != 0 || put(kSelectPage, sizeof kSelectPage) != 0 ||
        putOpen(DT_TNDS_TAG_MGMTTREE) != 0)
        return kFail;
    if (verDTD && putTextElement(DT_TNDS_TAG_VERDTD, verDTD) != 0)
        return kFail;
    if (man && putTextElement(DT_TNDS_TAG_MAN, man) != 0)
        return kFail;
    if (mod && putTextElement(DT_TNDS_TAG_MOD, mod) != 0)
        return kFail;
    for (const dt_TNDS_Entry *entry = entries; entry != nullptr; entry = entry->next) {
        if (putChain(entry->first, mask, same) != 0)
            return kFail;
    }
    if (single != nullptr && putChain(single, mask, same) != 0)
        return kFail;
    return dt_TNDS_AddTokenEndToWBXMLResBuf();
}

/* Runs one pass of a document write: measuring with a null buffer, else
 * writing into buffer[0 .. *length).  A writing pass releases the manager. */
template <typename Producer>
int32_t runPass(uint8_t *buffer, uint32_t *length, Producer produce)
{
    if (g_writer == nullptr || length == nullptr) {
        mrvn_LogV(MRVN_LOG_PANIC, "dt_TNDS write manager not initialised");
        return kFail;
    }
    if (buffer == nullptr) {
        mrvn_resetWriteBuffer(g_writer);
        int32_t rc = produce();
        uint64_t total = mrvn_getWriteLen(g_writer);
        if (rc != 0 || total > UINT32_MAX)
            return kFail;
        *length = static_cast<uint32_t>(total);
        return 0;
    }
    mrvn_setWriteBuffer(g_writer, buffer, *length);
    int32_t rc = produce();
    uint64_t total = mrvn_getWriteLen(g_writer);
    mrvn_closeWriteManager(g_writer);
    g_writer = nullptr;
    if (rc != 0)
        return kFail;
    *length = static_cast<uint32_t>(total);
    return 0;
}

/* ---- Reading ------------------------------------------------------------------- */

bool isGlobal(uint8_t byte)
{
    return (byte & 0x3F) < 0x05;
}

uint8_t tokenOf(uint8_t byte)
{
    return static_cast<uint8_t>(byte & 0x3F);
}

bool hasContent(uint8_t byte)
{
    return (byte & DT_TNDS_TAG_CONTENT) != 0;
}

bool isFormatToken(uint8_t token)
{
    switch (token) {
    case DT_TNDS_TAG_B64: case DT_TNDS_TAG_BIN: case DT_TNDS_TAG_BOOL: case DT_TNDS_TAG_CHR:
    case DT_TNDS_TAG_INT: case DT_TNDS_TAG_FMT_NODE: case DT_TNDS_TAG_NULL: case DT_TNDS_TAG_XML:
    case DT_TNDS_TAG_DATE: case DT_TNDS_TAG_TIME: case DT_TNDS_TAG_FLOAT:
        return true;
    default:
        return false;
    }
}

/* Open tags of one parser level. */
struct TagStack {
    uint8_t tags[DT_TNDS_MAX_TAG_STACK];
    int depth = 0;

    bool empty() const { return depth == 0; }
    uint8_t top() const { return depth == 0 ? 0 : tags[depth - 1]; }
    [[nodiscard]] bool push(uint8_t token)
    {
        if (depth >= DT_TNDS_MAX_TAG_STACK) {
            mrvn_LogV(MRVN_LOG_PANIC, "tag stack overflow (%d)", depth);
            return false;
        }
        tags[depth++] = token;
        return true;
    }
    uint8_t pop() { return tags[--depth]; }
};

/* Input cursor: every read checks the end first. */
struct Reader {
    const uint8_t *p;
    const uint8_t *end;

    [[nodiscard]] bool byte(uint8_t *out)
    {
        if (p >= end)
            return false;
        *out = *p++;
        return true;
    }

    /* mb_u_int32: at most 5 bytes, at most 32 bits. */
    [[nodiscard]] bool mbUint32(uint32_t *out)
    {
        uint64_t value = 0;
        for (int i = 0; i < 5; ++i) {
            if (p >= end)
                return false;
            uint8_t b = *p++;
            value = (value << 7) | (b & 0x7Fu);
            if ((b & 0x80u) == 0) {
                if (value > UINT32_MAX)
                    return false;
                *out = static_cast<uint32_t>(value);
                return true;
            }
        }
        return false;
    }
};

void logOutBound()
{
    mrvn_LogV(MRVN_LOG_PANIC, "pCurReadPos out bound ");
}

void logNoMemory()
{
    DT_LOG_LOCATION();
    mrvn_LogV(MRVN_LOG_PANIC, "malloc failed");
}

/* A string token (STR_I or STR_T) just read; its text is [text, text+length). */
struct StringPiece {
    const char *text;
    size_t length;
};

/* Read the string after STR_I or STR_T. */
[[nodiscard]] bool readString(Reader &in, uint8_t global, StringPiece *piece)
{
    if (global == DT_TNDS_WBXML_STR_I) {
        const void *nul = memchr(in.p, 0, static_cast<size_t>(in.end - in.p));
        if (nul == nullptr) {
            logOutBound();
            return false;
        }
        piece->text = reinterpret_cast<const char *>(in.p);
        piece->length = static_cast<size_t>(static_cast<const uint8_t *>(nul) - in.p);
        in.p = static_cast<const uint8_t *>(nul) + 1;
        return true;
    }
    uint32_t offset = 0;
    if (!in.mbUint32(&offset)) {
        logOutBound();
        return false;
    }
    if (g_stringTable == nullptr || g_stringTableLength == 0) {
        piece->text = "";
        piece->length = 0;
        return true;
    }
    if (offset >= g_stringTableLength) {
        mrvn_LogV(MRVN_LOG_PANIC, "pTagValue null");
        return false;
    }
    const char *start = reinterpret_cast<const char *>(g_stringTable) + offset;
    piece->text = start;
    piece->length = strnlen(start, g_stringTableLength - offset);
    return true;
}

/* Where the records and texts of the document being parsed come from: the
 * heap (each freed by dt_tnds_MgmtTree_FreeMem), or the arena of a load. */
dt_internal::DocArena *g_arena = nullptr;

void *docAllocate(size_t size)
{
    void *block = g_arena != nullptr ? g_arena->allocate(size) : dt_internal::dtCalloc(1, size);
    if (block == nullptr)
        logNoMemory();
    return block;
}

/* A block of `size` bytes holding the first `keep` bytes of `old`. */
void *docResize(void *old, size_t keep, size_t size)
{
    if (g_arena == nullptr) {
        void *block = dt_internal::dtRealloc(old, size);
        if (block == nullptr)
            logNoMemory();
        return block;
    }
    void *block = g_arena->grow(old, keep, size);
    if (block == nullptr)
        logNoMemory();
    return block;
}

/* Store or append a string piece (it need not be NUL-terminated): split
 * strings are joined. */
[[nodiscard]] bool storePiece(char **holder, const StringPiece &piece)
{
    size_t have = 0;
    if (*holder != nullptr)
        have = g_arena != nullptr ? g_arena->textLength(*holder) : strlen(*holder);
    char *joined = static_cast<char *>(docResize(*holder, have, have + piece.length + 1));
    if (joined == nullptr)
        return false;
    if (piece.length != 0)
        memcpy(joined + have, piece.text, piece.length);
    joined[have + piece.length] = '\0';
    *holder = joined;
    return true;
}

/* Append raw bytes to a node's value, keeping the byte count in ValueSize
 * once any OPAQUE piece is part of it. */
[[nodiscard]] bool appendValue(dt_TNDS_Node *node, const char *bytes, size_t length, bool opaque)
{
    size_t have = 0;
    if (node->Value != nullptr)
        have = node->ValueSize != 0 ? node->ValueSize
               : g_arena != nullptr ? g_arena->textLength(node->Value) : strlen(node->Value);
    if (length > UINT32_MAX - 1 - have) {
        mrvn_LogV(MRVN_LOG_PANIC, "value too long");
        return false;
    }
    char *joined = static_cast<char *>(docResize(node->Value, have, have + length + 1));
    if (joined == nullptr)
        return false;
    if (length != 0)
        memcpy(joined + have, bytes, length);
    joined[have + length] = '\0';
    node->Value = joined;
    if (opaque || node->ValueSize != 0)
        node->ValueSize = static_cast<uint32_t>(have + length);
    return true;
}

template <typename T>
T *allocZeroed()
{
    return static_cast<T *>(docAllocate(sizeof(T)));
}

void freeRTProperties(dt_TNDS_RTProperties *rt)
{
    if (rt == nullptr)
        return;
    free(rt->ACL);
    free(rt->Name);
    free(rt->Size);
    free(rt->Title);
    free(rt->TStamp);
    free(rt->TypeMIME);
    free(rt->TypeDDFName);
    free(rt->VerNo);
    free(rt);
}

void freeDFProperties(dt_TNDS_DFProperties *df)
{
    if (df == nullptr)
        return;
    free(df->DefaultValue);
    free(df->Description);
    free(df->OccurrenceN);
    free(df->DFTitle);
    free(df->DFTypeMIME);
    free(df->DFTypeDDFName);
    free(df);
}

/* Depth of `node` in its chain (the entry node is 1). */
int nodeDepth(const dt_TNDS_Node *node)
{
    int depth = 0;
    for (; node != nullptr && depth <= DT_TNDS_MAX_NODE_DEPTH; node = node->parent)
        ++depth;
    return depth;
}

/* New node appended to `entry`'s chain under `parent`. */
dt_TNDS_Node *appendNode(dt_TNDS_Entry *entry, dt_TNDS_Node *parent)
{
    dt_TNDS_Node *node = allocZeroed<dt_TNDS_Node>();
    if (node == nullptr)
        return nullptr;
    node->parent = parent;
    if (entry->last == nullptr)
        entry->first = node;
    else
        entry->last->next = node;
    entry->last = node;
    return node;
}

int32_t parseNode(Reader &in, dt_TNDS_Entry *entry, dt_TNDS_Node *node, int depth);

/* Content of a nested or top-level Node whose tag byte was `tagByte`. */
int32_t parseNodeElement(Reader &in, uint8_t tagByte, dt_TNDS_Entry *entry, dt_TNDS_Node *node, int depth)
{
    if (!hasContent(tagByte))
        return 0;
    if (depth > DT_TNDS_MAX_NODE_DEPTH) {
        mrvn_LogV(MRVN_LOG_PANIC, "Node nesting deeper than %d", DT_TNDS_MAX_NODE_DEPTH);
        return kFail;
    }
    return parseNode(in, entry, node, depth);
}

int32_t parseRTProperties(Reader &in, dt_TNDS_RTProperties *rt)
{
    TagStack stack;
    bool seenTitle = false;
    for (;;) {
        uint8_t b = 0;
        if (!in.byte(&b)) {
            logOutBound();
            return kFail;
        }
        if (isGlobal(b)) {
            if (b == DT_TNDS_WBXML_END) {
                if (stack.empty())
                    return 0;
                stack.pop();
                continue;
            }
            if (b != DT_TNDS_WBXML_STR_I && b != DT_TNDS_WBXML_STR_T) {
                mrvn_LogV(MRVN_LOG_PANIC, "Unsupported Global tokens %d", b);
                return kFail;
            }
            StringPiece piece{};
            if (!readString(in, b, &piece))
                return kFail;
            char **holder = nullptr;
            switch (stack.top()) {
            case DT_TNDS_TAG_ACL: holder = &rt->ACL; break;
            case DT_TNDS_TAG_NAME: holder = &rt->Name; break;
            case DT_TNDS_TAG_SIZE: holder = &rt->Size; break;
            case DT_TNDS_TAG_TITLE: holder = &rt->Title; break;
            case DT_TNDS_TAG_TSTAMP: holder = &rt->TStamp; break;
            case DT_TNDS_TAG_VERNO: holder = &rt->VerNo; break;
            case DT_TNDS_TAG_MIME: holder = &rt->TypeMIME; break;
            case DT_TNDS_TAG_DDFNAME: holder = &rt->TypeDDFName; break;
            case DT_TNDS_TAG_TYPE:
                holder = rt->Format == DT_TNDS_TAG_FMT_NODE ? &rt->TypeDDFName : &rt->TypeMIME;
                break;
            default:
                mrvn_LogV(MRVN_LOG_PANIC, "unexpected tokens %d", b);
                return kFail;
            }
            bool typeSlot = holder == &rt->TypeMIME || holder == &rt->TypeDDFName;
            char *other = holder == &rt->TypeMIME ? rt->TypeDDFName : rt->TypeMIME;
            if (typeSlot && other != nullptr) {
                mrvn_LogV(MRVN_LOG_PANIC, "Duplicated <DDFName> or <MIME> was existed ");
                return kFail;
            }
            if (!storePiece(holder, piece))
                return kFail;
            continue;
        }
        uint8_t token = tokenOf(b);
        if (!hasContent(b)) {
            if (isFormatToken(token) && (b & 0x80) == 0) {
                if (stack.top() != DT_TNDS_TAG_FORMAT) {
                    mrvn_LogV(MRVN_LOG_PANIC, "pFormat 0");
                    return kFail;
                }
                if (rt->Format != 0) {
                    mrvn_LogV(MRVN_LOG_PANIC, "tokenId %d ", token);
                    return kFail;
                }
                rt->Format = token;
            }
            continue; /* other empty tags carry nothing */
        }
        if ((b & 0x80) != 0) {
            mrvn_LogV(MRVN_LOG_PANIC, "Unexpected token for RTProperties %d", b);
            return kFail;
        }
        const char *again = nullptr;
        switch (token) {
        case DT_TNDS_TAG_MIME:
        case DT_TNDS_TAG_DDFNAME:
            if (stack.top() != DT_TNDS_TAG_TYPE) {
                mrvn_LogV(MRVN_LOG_PANIC, "pType 0");
                return kFail;
            }
            if (token == DT_TNDS_TAG_MIME && rt->TypeMIME != nullptr)
                again = "Got another <MIME>";
            if (token == DT_TNDS_TAG_DDFNAME && rt->TypeDDFName != nullptr)
                again = "Got another <DDFName> ";
            break;
        case DT_TNDS_TAG_ACL: if (rt->ACL) again = "Got another <ACL>"; break;
        case DT_TNDS_TAG_FORMAT: if (rt->Format) again = "Got another <Format>"; break;
        case DT_TNDS_TAG_NAME: if (rt->Name) again = "Got another <Name>"; break;
        case DT_TNDS_TAG_SIZE: if (rt->Size) again = "Got another <Size>"; break;
        case DT_TNDS_TAG_TITLE: if (seenTitle) again = "Got another <Title>"; seenTitle = true; break;
        case DT_TNDS_TAG_TSTAMP: if (rt->TStamp) again = "Got another <TStamp>"; break;
        case DT_TNDS_TAG_TYPE: if (rt->TypeMIME || rt->TypeDDFName) again = "Got another <Type>"; break;
        case DT_TNDS_TAG_VERNO: if (rt->VerNo) again = "Got another <VerNo> "; break;
        default:
            mrvn_LogV(MRVN_LOG_PANIC, "Unexpected token for RTProperties %d", b);
            return kFail;
        }
        if (again != nullptr) {
            mrvn_LogV(MRVN_LOG_PANIC, "%s", again);
            return kFail;
        }
        if (token != DT_TNDS_TAG_MIME && token != DT_TNDS_TAG_DDFNAME && !stack.empty()) {
            mrvn_LogV(MRVN_LOG_PANIC, "Unexpected token for RTProperties %d", b);
            return kFail;
        }
        if (!stack.push(token))
            return kFail;
    }
}

uint8_t occurrenceOf(uint8_t token)
{
    switch (token) {
    case DT_TNDS_TAG_ONE: case DT_TNDS_TAG_ONEORMORE: case DT_TNDS_TAG_ZEROORMORE: case DT_TNDS_TAG_ZEROORONE:
        return token;
    default:
        return 0;
    }
}

uint32_t accessBitOf(uint8_t token)
{
    for (const AccessToken &access : kAccessTokens) {
        if (access.token == token)
            return access.bit;
    }
    return 0;
}

int32_t parseDFProperties(Reader &in, dt_TNDS_DFProperties *df)
{
    TagStack stack;
    uint32_t seen = 0; /* bit per content element, to refuse repeats */
    auto seenBit = [](uint8_t token) -> uint32_t {
        switch (token) {
        case DT_TNDS_TAG_ACCESSTYPE: return 1u << 0;
        case DT_TNDS_TAG_CASESENSE: return 1u << 1;
        case DT_TNDS_TAG_DEFAULTVALUE: return 1u << 2;
        case DT_TNDS_TAG_DESCRIPTION: return 1u << 3;
        case DT_TNDS_TAG_DFFORMAT: return 1u << 4;
        case DT_TNDS_TAG_DFTITLE: return 1u << 5;
        case DT_TNDS_TAG_DFTYPE: return 1u << 6;
        case DT_TNDS_TAG_OCCURRENCE: return 1u << 7;
        case DT_TNDS_TAG_SCOPE: return 1u << 8;
        case DT_TNDS_TAG_DDFNAME: return 1u << 9;
        case DT_TNDS_TAG_MIME: return 1u << 10;
        case DT_TNDS_TAG_ZEROORN: case DT_TNDS_TAG_ONEORN: return 1u << 11;
        default: return 0;
        }
    };
    for (;;) {
        uint8_t b = 0;
        if (!in.byte(&b)) {
            logOutBound();
            return kFail;
        }
        if (isGlobal(b)) {
            if (b == DT_TNDS_WBXML_END) {
                if (stack.empty())
                    return 0;
                stack.pop();
                continue;
            }
            if (b != DT_TNDS_WBXML_STR_I && b != DT_TNDS_WBXML_STR_T) {
                mrvn_LogV(MRVN_LOG_PANIC, "Unexpected Global token %d", b);
                return kFail;
            }
            StringPiece piece{};
            if (!readString(in, b, &piece))
                return kFail;
            char **holder = nullptr;
            switch (stack.top()) {
            case DT_TNDS_TAG_DEFAULTVALUE: holder = &df->DefaultValue; break;
            case DT_TNDS_TAG_DESCRIPTION: holder = &df->Description; break;
            case DT_TNDS_TAG_DFTITLE: holder = &df->DFTitle; break;
            case DT_TNDS_TAG_MIME: holder = &df->DFTypeMIME; break;
            case DT_TNDS_TAG_DDFNAME: holder = &df->DFTypeDDFName; break;
            case DT_TNDS_TAG_ZEROORN: case DT_TNDS_TAG_ONEORN: holder = &df->OccurrenceN; break;
            default:
                mrvn_LogV(MRVN_LOG_PANIC, "unexpected token %d", b);
                return kFail;
            }
            if (!storePiece(holder, piece))
                return kFail;
            continue;
        }
        uint8_t token = tokenOf(b);
        if ((b & 0x80) != 0) {
            mrvn_LogV(MRVN_LOG_PANIC, "unexpected token for DFProperties %d", b);
            return kFail;
        }
        if (!hasContent(b)) {
            if (uint32_t bit = accessBitOf(token); bit != 0) {
                df->AccessType |= bit;
            } else if (isFormatToken(token)) {
                df->DFFormat = token;
            } else if (token == DT_TNDS_TAG_CS || token == DT_TNDS_TAG_CIS) {
                if (df->CaseSense != 0) {
                    mrvn_LogV(MRVN_LOG_PANIC, "Got another <CaseSense>");
                    return kFail;
                }
                df->CaseSense = token;
            } else if (token == DT_TNDS_TAG_DYNAMIC || token == DT_TNDS_TAG_PERMANENT) {
                df->Scope = token;
            } else if (uint8_t occurrence = occurrenceOf(token); occurrence != 0) {
                df->Occurrence = occurrence;
            }
            continue; /* other empty tags carry nothing */
        }
        uint32_t bit = seenBit(token);
        if (bit == 0) {
            mrvn_LogV(MRVN_LOG_PANIC, "unexpected token for DFProperties %d", b);
            return kFail;
        }
        if ((token == DT_TNDS_TAG_DDFNAME || token == DT_TNDS_TAG_MIME) && stack.top() != DT_TNDS_TAG_DFTYPE) {
            mrvn_LogV(MRVN_LOG_PANIC, "unexpected token for DFProperties %d", b);
            return kFail;
        }
        if ((seen & bit) != 0) {
            const char *name = "?";
            for (const dt_TNDS_TagToken *entry = tagTokenTable; entry->token != 0xFF; ++entry) {
                if (entry->token == token)
                    name = entry->name;
            }
            mrvn_LogV(MRVN_LOG_PANIC, "Got another <%s>", name);
            return kFail;
        }
        seen |= bit;
        if (token == DT_TNDS_TAG_ZEROORN || token == DT_TNDS_TAG_ONEORN)
            df->Occurrence = token;
        if (!stack.push(token))
            return kFail;
    }
}

int32_t parseNode(Reader &in, dt_TNDS_Entry *entry, dt_TNDS_Node *node, int depth)
{
    TagStack stack;
    bool seenName = false;
    bool seenPath = false;
    bool seenValue = false;
    for (;;) {
        uint8_t b = 0;
        if (!in.byte(&b)) {
            logOutBound();
            return kFail;
        }
        if (isGlobal(b)) {
            if (b == DT_TNDS_WBXML_END) {
                if (stack.empty())
                    return 0;
                uint8_t closed = stack.pop();
                if (closed != DT_TNDS_TAG_NODENAME && closed != DT_TNDS_TAG_PATH && closed != DT_TNDS_TAG_VALUE) {
                    mrvn_LogV(MRVN_LOG_PANIC, "unknown or unexpected token ");
                    return kFail;
                }
                continue;
            }
            if (b == DT_TNDS_WBXML_STR_I || b == DT_TNDS_WBXML_STR_T) {
                StringPiece piece{};
                if (!readString(in, b, &piece))
                    return kFail;
                switch (stack.top()) {
                case DT_TNDS_TAG_NODENAME:
                    if (!storePiece(&node->NodeName, piece))
                        return kFail;
                    break;
                case DT_TNDS_TAG_PATH:
                    if (!storePiece(&node->Path, piece))
                        return kFail;
                    break;
                case DT_TNDS_TAG_VALUE:
                    if (!appendValue(node, piece.text, piece.length, false))
                        return kFail;
                    break;
                default:
                    mrvn_LogV(MRVN_LOG_PANIC, "unexpected token %d ", b);
                    return kFail;
                }
                continue;
            }
            if (b == DT_TNDS_WBXML_OPAQUE) {
                if (stack.top() != DT_TNDS_TAG_VALUE) {
                    mrvn_LogV(MRVN_LOG_PANIC, "unexpected token %d ", b);
                    return kFail;
                }
                uint32_t length = 0;
                if (!in.mbUint32(&length) || length > static_cast<size_t>(in.end - in.p)) {
                    mrvn_LogV(MRVN_LOG_PANIC, "pCurReadPos out bound");
                    return kFail;
                }
                if (!appendValue(node, reinterpret_cast<const char *>(in.p), length, true))
                    return kFail;
                in.p += length;
                continue;
            }
            mrvn_LogV(MRVN_LOG_PANIC, "Unsupported Global tokens %d ", b);
            return kFail;
        }
        uint8_t token = tokenOf(b);
        bool content = hasContent(b);
        if ((b & 0x80) != 0 || !stack.empty()) {
            mrvn_LogV(MRVN_LOG_PANIC, "unexpected token under <Node>");
            return kFail;
        }
        switch (token) {
        case DT_TNDS_TAG_NODENAME:
        case DT_TNDS_TAG_PATH:
        case DT_TNDS_TAG_VALUE: {
            bool *seen = token == DT_TNDS_TAG_NODENAME ? &seenName : token == DT_TNDS_TAG_PATH ? &seenPath : &seenValue;
            if (*seen) {
                mrvn_LogV(MRVN_LOG_PANIC, "%s",
                          token == DT_TNDS_TAG_NODENAME ? "Got another <NodeName> "
                          : token == DT_TNDS_TAG_PATH   ? "Got another <Path>"
                                                        : "Got another <Value>");
                return kFail;
            }
            *seen = true;
            /* An element without text still names: NodeName and Path are then empty. */
            if (token != DT_TNDS_TAG_VALUE) {
                char **holder = token == DT_TNDS_TAG_NODENAME ? &node->NodeName : &node->Path;
                if (*holder == nullptr && (*holder = static_cast<char *>(docAllocate(1))) == nullptr)
                    return kFail;
            }
            if (content && !stack.push(token))
                return kFail;
            break;
        }
        case DT_TNDS_TAG_RTPROPERTIES:
            if (node->RTProperties != nullptr) {
                mrvn_LogV(MRVN_LOG_PANIC, "Got another <pRTProperties>");
                return kFail;
            }
            if ((node->RTProperties = allocZeroed<dt_TNDS_RTProperties>()) == nullptr)
                return kFail;
            if (content && parseRTProperties(in, node->RTProperties) != 0) {
                mrvn_LogV(MRVN_LOG_PANIC, "dt_TNDS_DoRTPropertiesDeSer error");
                return kFail;
            }
            break;
        case DT_TNDS_TAG_DFPROPERTIES:
            if (node->DFProperties != nullptr) {
                mrvn_LogV(MRVN_LOG_PANIC, "Got another <DFProperties>");
                return kFail;
            }
            if ((node->DFProperties = allocZeroed<dt_TNDS_DFProperties>()) == nullptr)
                return kFail;
            if (content && parseDFProperties(in, node->DFProperties) != 0) {
                mrvn_LogV(MRVN_LOG_PANIC, "dt_TNDS_DoDFPropertiesDeSer error");
                return kFail;
            }
            break;
        case DT_TNDS_TAG_NODE: {
            dt_TNDS_Node *child = appendNode(entry, node);
            if (child == nullptr)
                return kFail;
            if (parseNodeElement(in, b, entry, child, depth + 1) != 0)
                return kFail;
            break;
        }
        default:
            mrvn_LogV(MRVN_LOG_PANIC, "unexpected token under <Node>");
            return kFail;
        }
    }
}

/* Marker on the root stack for an outer wrapper element. */
constexpr uint8_t kWrapper = 0xFF;

int32_t parseHeader(Reader &in)
{
    uint8_t version = 0;
    uint8_t next = 0;
    uint32_t ignored = 0;
    if (!in.byte(&version) || in.p >= in.end) {
        logOutBound();
        return kFail;
    }
    next = *in.p;
    if (next == 0)
        ++in.p; /* public identifier 0: a string-table index follows */
    uint32_t tableLength = 0;
    if (!in.mbUint32(&ignored) || !in.mbUint32(&ignored) || !in.mbUint32(&tableLength) ||
        tableLength > static_cast<size_t>(in.end - in.p)) {
        logOutBound();
        return kFail;
    }
    g_stringTable = tableLength != 0 ? in.p : nullptr;
    g_stringTableLength = tableLength;
    in.p += tableLength;
    if (in.p >= in.end) {
        logOutBound();
        return kFail;
    }
    return 0;
}

int32_t parseDocument(Reader &in, dt_TNDS_MgmtTree *document)
{
    g_stringTable = nullptr;
    g_stringTableLength = 0;
    if (parseHeader(in) != 0)
        return kFail;

    TagStack stack;
    bool seenMgmtTree = false;
    bool seenContent = false; /* VerDTD, Man, Mod or a Node */
    bool seenVerDTD = false, seenMan = false, seenMod = false;
    bool atBeginning = true;
    for (;;) {
        uint8_t b = 0;
        if (!in.byte(&b)) {
            logOutBound();
            return kFail;
        }
        bool beginning = atBeginning;
        atBeginning = false;
        if (b == DT_TNDS_WBXML_SWITCH_PAGE) {
            uint8_t page = 0;
            if (!in.byte(&page)) {
                logOutBound();
                return kFail;
            }
            atBeginning = beginning;
            continue;
        }
        if (b == DT_TNDS_WBXML_LITERAL_C && beginning) {
            uint32_t nameIndex = 0;
            if (!in.mbUint32(&nameIndex)) {
                logOutBound();
                return kFail;
            }
            if (!stack.push(kWrapper))
                return kFail;
            continue;
        }
        if (isGlobal(b)) {
            if (b == DT_TNDS_WBXML_END) {
                if (stack.empty()) {
                    mrvn_LogV(MRVN_LOG_PANIC, "WBXML has error ");
                    return kFail;
                }
                uint8_t closed = stack.pop();
                if (closed == DT_TNDS_TAG_MAN || closed == DT_TNDS_TAG_MOD || closed == DT_TNDS_TAG_VERDTD ||
                    closed == DT_TNDS_TAG_NODE)
                    continue;
                if (closed == DT_TNDS_TAG_MGMTTREE && (stack.empty() || (stack.depth == 1 && stack.top() == kWrapper)))
                    return 0;
                mrvn_LogV(MRVN_LOG_PANIC, "Unexpected End for these tokens at the root %d ", closed);
                return kFail;
            }
            if (b == DT_TNDS_WBXML_STR_I || b == DT_TNDS_WBXML_STR_T) {
                StringPiece piece{};
                if (!readString(in, b, &piece))
                    return kFail;
                char **holder = stack.top() == DT_TNDS_TAG_VERDTD ? &document->VerDTD
                                : stack.top() == DT_TNDS_TAG_MAN  ? &document->Man
                                : stack.top() == DT_TNDS_TAG_MOD  ? &document->Mod
                                                                  : nullptr;
                if (holder == nullptr) {
                    mrvn_LogV(MRVN_LOG_PANIC, "unexpedted token %d", b);
                    return kFail;
                }
                if (!storePiece(holder, piece))
                    return kFail;
                continue;
            }
            mrvn_LogV(MRVN_LOG_PANIC, "Unsupported Global tokens %d ", b);
            return kFail;
        }
        uint8_t token = tokenOf(b);
        bool content = hasContent(b);
        if (beginning && token == DT_TNDS_TAG_PERMANENT) {
            if (content && !stack.push(kWrapper))
                return kFail;
            continue;
        }
        if ((b & 0x80) != 0) {
            mrvn_LogV(MRVN_LOG_PANIC, "Unknown token %d ", b);
            return kFail;
        }
        switch (token) {
        case DT_TNDS_TAG_MGMTTREE:
            if (seenMgmtTree || seenContent) {
                mrvn_LogV(MRVN_LOG_PANIC, "Got another MgmtTree node error");
                return kFail;
            }
            seenMgmtTree = true;
            if (!content) {
                /* An empty MgmtTree is a whole (empty) document. */
                if (stack.empty() || (stack.depth == 1 && stack.top() == kWrapper))
                    return 0;
                mrvn_LogV(MRVN_LOG_PANIC, "Unexpected End for these tokens at the root %d ", token);
                return kFail;
            }
            if (!stack.push(token))
                return kFail;
            break;
        case DT_TNDS_TAG_VERDTD:
        case DT_TNDS_TAG_MAN:
        case DT_TNDS_TAG_MOD: {
            bool *seen = token == DT_TNDS_TAG_VERDTD ? &seenVerDTD : token == DT_TNDS_TAG_MAN ? &seenMan : &seenMod;
            if (*seen) {
                mrvn_LogV(MRVN_LOG_PANIC, "%s",
                          token == DT_TNDS_TAG_VERDTD ? "Got another VerDTD error"
                          : token == DT_TNDS_TAG_MAN  ? "Got another Man error"
                                                      : "Got another Mod error");
                return kFail;
            }
            *seen = true;
            seenContent = true;
            if (content && !stack.push(token))
                return kFail;
            break;
        }
        case DT_TNDS_TAG_NODE: {
            seenContent = true;
            dt_TNDS_Entry *entry = allocZeroed<dt_TNDS_Entry>();
            if (entry == nullptr)
                return kFail;
            if (document->last == nullptr)
                document->first = entry;
            else
                document->last->next = entry;
            document->last = entry;
            dt_TNDS_Node *node = appendNode(entry, nullptr);
            if (node == nullptr || parseNodeElement(in, b, entry, node, 1) != 0) {
                mrvn_LogV(MRVN_LOG_PANIC, "dt_TNDS_DoNodeDeSer error");
                return kFail;
            }
            break;
        }
        default:
            if (token >= DT_TNDS_TAG_ACCESSTYPE && token <= DT_TNDS_TAG_ZEROORONE)
                mrvn_LogV(MRVN_LOG_PANIC, "Unexpected token at root %d ", b);
            else
                mrvn_LogV(MRVN_LOG_PANIC, "Unknown token %d ", b);
            return kFail;
        }
    }
}

} // namespace

/* ---- Document model release ------------------------------------------------------ */

void dt_tnds_SubTree_FreeMem(dt_TNDS_Node *chain)
{
    while (chain != nullptr) {
        dt_TNDS_Node *next = chain->next;
        free(chain->NodeName);
        free(chain->Path);
        free(chain->Value);
        freeRTProperties(chain->RTProperties);
        freeDFProperties(chain->DFProperties);
        free(chain);
        chain = next;
    }
}

void dt_tnds_MgmtTree_FreeMem(dt_TNDS_MgmtTree *document)
{
    if (document == nullptr)
        return;
    free(document->VerDTD);
    free(document->Man);
    free(document->Mod);
    for (dt_TNDS_Entry *entry = document->first; entry != nullptr;) {
        dt_TNDS_Entry *next = entry->next;
        dt_tnds_SubTree_FreeMem(entry->first);
        free(entry);
        entry = next;
    }
    memset(document, 0, sizeof(*document));
}

/* ---- Writer ---------------------------------------------------------------------- */

int32_t dt_TNDS_Initialize(void)
{
    if (g_writer != nullptr)
        return 0;
    g_writer = mrvn_writeManager();
    if (g_writer == nullptr) {
        logNoMemory();
        return kFail;
    }
    return 0;
}

int32_t dt_TNDS_Init(void)
{
    return 0;
}

int32_t dt_TNDS_AddStrToWBXMLResBuf(const char *text)
{
    if (text == nullptr)
        text = "";
    if (putByte(DT_TNDS_WBXML_STR_I) != 0 || put(text, strlen(text)) != 0)
        return kFail;
    return putByte(0);
}

int32_t dt_TNDS_AddTokenToWBXMLResBuf(uint8_t token, uint8_t content, uint8_t attributes)
{
    return putByte(static_cast<uint8_t>(token | content | attributes));
}

int32_t dt_TNDS_AddTokenEndToWBXMLResBuf(void)
{
    return putByte(DT_TNDS_WBXML_END);
}

int32_t dt_TNDS_Conv_Node_TNDStoWBXML(const dt_TNDS_Node *node, uint32_t mask)
{
    if (node == nullptr)
        return kFail;
    if (node->NodeName != nullptr && putTextElement(DT_TNDS_TAG_NODENAME, node->NodeName) != 0)
        return kFail;
    if (node->Path != nullptr && putTextElement(DT_TNDS_TAG_PATH, node->Path) != 0)
        return kFail;
    if ((mask & DT_TNDS_WRITE_VALUE) != 0 && node->Value != nullptr && (node->ValueSize != 0 || node->Value[0] != '\0')) {
        if (putOpen(DT_TNDS_TAG_VALUE) != 0)
            return kFail;
        if (node->ValueSize != 0) {
            if (putByte(DT_TNDS_WBXML_OPAQUE) != 0 || putMBUint32(node->ValueSize) != 0 ||
                put(node->Value, node->ValueSize) != 0)
                return kFail;
        } else if (dt_TNDS_AddStrToWBXMLResBuf(node->Value) != 0) {
            return kFail;
        }
        if (dt_TNDS_AddTokenEndToWBXMLResBuf() != 0)
            return kFail;
    }
    if (node->DFProperties != nullptr && putDFProperties(node->DFProperties) != 0)
        return kFail;
    return putRTProperties(node->RTProperties, mask);
}

int32_t dt_TNDS_Conv_TNDStoWBXML(const dt_TNDS_MgmtTree *document, uint32_t mask, uint8_t *buffer, uint32_t *length)
{
    if (document == nullptr)
        return kFail;
    return runPass(buffer, length, [&] {
        return putDocument(document->VerDTD, document->Man, document->Mod, document->first, nullptr, mask,
                           sameByPointer);
    });
}

int32_t dt_TNDS_Conv_SubTree_TNDStoWBXML(const dt_TNDS_Node *chain, uint32_t mask, uint8_t *buffer, uint32_t *length)
{
    if (chain == nullptr)
        return kFail;
    return runPass(buffer, length,
                   [&] { return putDocument("1.2", nullptr, nullptr, nullptr, chain, mask, sameByName); });
}

/* ---- Parsers ------------------------------------------------------------------------ */

int32_t dt_TNDS_DoDeSer(const uint8_t **position, const uint8_t *end, dt_TNDS_MgmtTree *document)
{
    if (position == nullptr || *position == nullptr || end == nullptr || document == nullptr || end < *position)
        return kFail;
    Reader in{*position, end};
    int32_t rc = parseDocument(in, document);
    if (rc == 0)
        *position = in.p;
    return rc;
}

int32_t dt_TNDS_DoNodeDeSer(const uint8_t **position, const uint8_t *end, dt_TNDS_Entry *entry, dt_TNDS_Node *node)
{
    if (position == nullptr || *position == nullptr || end == nullptr || entry == nullptr || node == nullptr ||
        end < *position)
        return kFail;
    int depth = nodeDepth(node);
    if (depth > DT_TNDS_MAX_NODE_DEPTH) {
        mrvn_LogV(MRVN_LOG_PANIC, "Node nesting deeper than %d", DT_TNDS_MAX_NODE_DEPTH);
        return kFail;
    }
    Reader in{*position, end};
    int32_t rc = parseNode(in, entry, node, depth);
    if (rc == 0)
        *position = in.p;
    return rc;
}

int32_t dt_TNDS_DoRTPropertiesDeSer(const uint8_t **position, const uint8_t *end, dt_TNDS_RTProperties *properties)
{
    if (position == nullptr || *position == nullptr || end == nullptr || properties == nullptr || end < *position)
        return kFail;
    Reader in{*position, end};
    int32_t rc = parseRTProperties(in, properties);
    if (rc == 0)
        *position = in.p;
    return rc;
}

int32_t dt_TNDS_DoDFPropertiesDeSer(const uint8_t **position, const uint8_t *end, dt_TNDS_DFProperties *properties)
{
    if (position == nullptr || *position == nullptr || end == nullptr || properties == nullptr || end < *position)
        return kFail;
    Reader in{*position, end};
    int32_t rc = parseDFProperties(in, properties);
    if (rc == 0)
        *position = in.p;
    return rc;
}

/* ---- Text helpers ---------------------------------------------------------------------- */

int32_t setPCDATAValue(char **holder, const char *text)
{
    if (holder == nullptr || text == nullptr)
        return kFail;
    if (*holder == nullptr) {
        *holder = dt_internal::copyText(text);
        if (*holder == nullptr) {
            logNoMemory();
            return kFail;
        }
        return 0;
    }
    size_t have = strlen(*holder);
    size_t add = strlen(text);
    char *joined = static_cast<char *>(dt_internal::dtRealloc(*holder, have + add + 1));
    if (joined == nullptr) {
        DT_LOG_LOCATION();
        mrvn_LogV(MRVN_LOG_PANIC, "malloc %d failed", static_cast<int>(have + add + 1));
        return kFail;
    }
    memcpy(joined + have, text, add + 1);
    *holder = joined;
    return 0;
}

void dt_TNDS_Do_InLineStrInvert(char *text)
{
    if (text == nullptr)
        return;
    size_t length = strlen(text);
    for (size_t i = 0, j = length; i + 1 < j; ++i, --j) {
        char c = text[i];
        text[i] = text[j - 1];
        text[j - 1] = c;
    }
}

/* ---- Load arena --------------------------------------------------------------------------- */

namespace dt_internal {

namespace {

constexpr size_t kChunkSize = 64 * 1024;
constexpr size_t kMaxChunkSize = 16 * 1024 * 1024;
constexpr size_t kAlign = 16;

size_t roundUp(size_t size)
{
    return (size + kAlign - 1) & ~(kAlign - 1);
}

} // namespace

DocArena::~DocArena()
{
    while (chunks_ != nullptr) {
        Chunk *next = chunks_->next;
        free(chunks_);
        chunks_ = next;
    }
}

void *DocArena::allocate(size_t size)
{
    const size_t header = roundUp(sizeof(Chunk));
    if (size > SIZE_MAX - kAlign)
        return nullptr; /* rounding up would wrap */
    size = roundUp(size == 0 ? 1 : size);
    if (chunks_ != nullptr && chunks_->size - chunks_->used >= size) {
        void *block = reinterpret_cast<unsigned char *>(chunks_) + header + chunks_->used;
        chunks_->used += size;
        return block;
    }
    /* A large block gets a chunk of its own behind the current one; the
     * others come from chunks that double in size, so a large document needs
     * only a few heap blocks. */
    size_t next = chunks_ == nullptr ? kChunkSize : chunks_->size * 2;
    if (next > kMaxChunkSize)
        next = kMaxChunkSize;
    bool own = size > next / 4;
    size_t room = own ? size : next;
    if (room > SIZE_MAX - header)
        return nullptr;
    auto *chunk = static_cast<Chunk *>(dtCalloc(1, header + room));
    if (chunk == nullptr)
        return nullptr;
    chunk->size = room;
    chunk->used = size;
    if (own && chunks_ != nullptr) {
        chunk->next = chunks_->next;
        chunks_->next = chunk;
    } else {
        chunk->next = chunks_;
        chunks_ = chunk;
    }
    return reinterpret_cast<unsigned char *>(chunk) + header;
}

void *DocArena::grow(void *old, size_t keep, size_t size)
{
    if (old != nullptr && old == grown_ && size <= grownRoom_) {
        grownUsed_ = size;
        return old;
    }
    /* Twice what is kept, so that repeated growth copies each byte only a
     * few times. */
    size_t room = keep <= SIZE_MAX / 2 && 2 * keep > size ? 2 * keep : size;
    void *block = allocate(room);
    if (block == nullptr)
        return nullptr;
    if (keep != 0)
        memcpy(block, old, keep);
    grown_ = block;
    grownRoom_ = room;
    grownUsed_ = size;
    return block;
}

size_t DocArena::textLength(const char *text) const
{
    if (text == grown_ && grownUsed_ != 0)
        return grownUsed_ - 1;
    return strlen(text);
}

size_t DocArena::reserved() const
{
    size_t total = 0;
    for (const Chunk *chunk = chunks_; chunk != nullptr; chunk = chunk->next)
        total += chunk->size;
    return total;
}

int32_t parseInArena(const uint8_t **position, const uint8_t *end, dt_TNDS_MgmtTree *document, DocArena *arena)
{
    g_arena = arena;
    int32_t rc = dt_TNDS_DoDeSer(position, end, document);
    g_arena = nullptr;
    return rc;
}

} // namespace dt_internal
