/*
 * mrvn_tnds_wbxml.cpp - TNDS WBXML to the document model.
 *
 * Reading works in place on the input through the shared WBXML reader,
 * which checks every token against the end of the input before the position
 * moves (see util/mrvn_wbxml.h).  Each element level (the document, a Node,
 * RTProperties, DFProperties) runs the same token loop, readLevel(), with a
 * handler that says what its tags, texts and END tokens mean there.  The
 * input, its string table and where the records go are carried by one Parse
 * per call: nothing is kept between calls.
 */
#include "dme/mrvn_log.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_tnds.h"

#include "mrvn_mt_internal.h"
#include "mrvn_tnds_internal.h"
#include "util/mrvn_wbxml.h"

namespace {

namespace wbxml = dme::wbxml;

constexpr int32_t kFail = MRVN_TNDS_FAILURE;

/* Marker on the document's tag stack for an outer wrapper element. */
constexpr uint8_t kWrapper = 0xFF;

void logOutBound()
{
    mrvn_LogV(MRVN_LOG_PANIC, "pCurReadPos out bound ");
}

void logNoMemory()
{
    DT_LOG_LOCATION();
    mrvn_LogV(MRVN_LOG_PANIC, "malloc failed");
}

/* Logs why the WBXML reader refused the input. */
void logReadError(wbxml::Error error)
{
    if (error == wbxml::Error::tableOffset)
        mrvn_LogV(MRVN_LOG_PANIC, "pTagValue null");
    else
        logOutBound();
}

/*
 * One parse: the input with its string table, and where the records and
 * texts of the document go: the heap (each freed by
 * dt_tnds_MgmtTree_FreeMem), or the arena of a load.
 */
class Parse {
public:
    Parse(const uint8_t *begin, const uint8_t *end, dme::tree::DocArena *arena)
        : in(begin, end, wbxml::MissingTable::readsEmpty), arena_(arena)
    {
    }

    wbxml::Reader in;

    /* The next byte; logs when the input ends. */
    [[nodiscard]] bool next(uint8_t *byte)
    {
        if (in.byte(byte))
            return true;
        logOutBound();
        return false;
    }

    /* The text after STR_I or STR_T, or the bytes after OPAQUE; logs a refusal. */
    [[nodiscard]] bool content(uint8_t global, wbxml::Piece *piece)
    {
        if (in.content(global, piece))
            return true;
        logReadError(in.error());
        return false;
    }

    /* `size` zeroed bytes; logs when out of memory. */
    void *allocate(size_t size)
    {
        void *block = arena_ != nullptr ? arena_->allocate(size) : dme::tree::dtCalloc(1, size);
        if (block == nullptr)
            logNoMemory();
        return block;
    }

    template <typename T>
    T *make()
    {
        return static_cast<T *>(allocate(sizeof(T)));
    }

    /* Store or append a piece (it need not be NUL-terminated): split strings
     * are joined. */
    [[nodiscard]] bool store(char **holder, const wbxml::Piece &piece)
    {
        size_t have = *holder != nullptr ? textLength(*holder) : 0;
        char *joined = resize(*holder, have, have + piece.length + 1);
        if (joined == nullptr)
            return false;
        if (piece.length != 0)
            memcpy(joined + have, piece.bytes, piece.length);
        joined[have + piece.length] = '\0';
        *holder = joined;
        return true;
    }

    /* Append raw bytes to a node's value, keeping the byte count in
     * ValueSize once any OPAQUE piece is part of it. */
    [[nodiscard]] bool appendValue(dt_TNDS_Node *node, const wbxml::Piece &piece, bool opaque)
    {
        size_t have = 0;
        if (node->Value != nullptr)
            have = node->ValueSize != 0 ? node->ValueSize : textLength(node->Value);
        if (piece.length > UINT32_MAX - 1 - have) {
            mrvn_LogV(MRVN_LOG_PANIC, "value too long");
            return false;
        }
        char *joined = resize(node->Value, have, have + piece.length + 1);
        if (joined == nullptr)
            return false;
        if (piece.length != 0)
            memcpy(joined + have, piece.bytes, piece.length);
        joined[have + piece.length] = '\0';
        node->Value = joined;
        if (opaque || node->ValueSize != 0)
            node->ValueSize = static_cast<uint32_t>(have + piece.length);
        return true;
    }

    /* New node appended to `entry`'s chain under `parent`. */
    dt_TNDS_Node *appendNode(dt_TNDS_Entry *entry, dt_TNDS_Node *parent)
    {
        dt_TNDS_Node *node = make<dt_TNDS_Node>();
        if (node != nullptr)
            dme::tree::appendToChain(entry, node, parent);
        return node;
    }

private:
    size_t textLength(const char *text) const
    {
        return arena_ != nullptr ? arena_->textLength(text) : strlen(text);
    }

    /* A block of `size` bytes holding the first `keep` bytes of `old`. */
    char *resize(char *old, size_t keep, size_t size)
    {
        void *block = arena_ != nullptr ? arena_->grow(old, keep, size) : dme::tree::dtRealloc(old, size);
        if (block == nullptr)
            logNoMemory();
        return static_cast<char *>(block);
    }

    dme::tree::DocArena *arena_;
};

/* Open tags of one element level. */
struct TagStack {
    uint8_t tags[DT_TNDS_MAX_TAG_STACK];
    int depth = 0;

    bool empty() const { return depth == 0; }
    uint8_t top() const { return depth == 0 ? 0 : tags[depth - 1]; }
    bool onlyWrapper() const { return depth == 1 && tags[0] == kWrapper; }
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

/* An element that may occur once in its level, and what a repeat logs. */
struct OnceOnly {
    uint8_t tag;
    const char *again;
};

/* The once-only elements a level has seen (tokens are below 64). */
class SeenOnce {
public:
    /* True the first time `tag` is seen; logs its repeat message and gives
     * false after that. */
    template <size_t N>
    bool first(uint8_t tag, const OnceOnly (&elements)[N])
    {
        const uint64_t bit = uint64_t{1} << (tag & 0x3F);
        if ((bits_ & bit) == 0) {
            bits_ |= bit;
            return true;
        }
        for (const OnceOnly &element : elements) {
            if (element.tag == tag)
                mrvn_LogV(MRVN_LOG_PANIC, "%s", element.again);
        }
        return false;
    }

private:
    uint64_t bits_ = 0;
};

constexpr OnceOnly kNodeMembers[] = {
    {DT_TNDS_TAG_NODENAME, "Got another <NodeName> "},
    {DT_TNDS_TAG_PATH, "Got another <Path>"},
    {DT_TNDS_TAG_VALUE, "Got another <Value>"},
};

constexpr OnceOnly kDocumentMembers[] = {
    {DT_TNDS_TAG_VERDTD, "Got another VerDTD error"},
    {DT_TNDS_TAG_MAN, "Got another Man error"},
    {DT_TNDS_TAG_MOD, "Got another Mod error"},
};

/* What a handler answers for one token. */
enum class Step { more, done, fail };

Step failWith(const char *message)
{
    mrvn_LogV(MRVN_LOG_PANIC, "%s", message);
    return Step::fail;
}

Step failWith(const char *format, int value)
{
    mrvn_LogV(MRVN_LOG_PANIC, format, value);
    return Step::fail;
}

Step pushed(TagStack &stack, uint8_t token)
{
    return stack.push(token) ? Step::more : Step::fail;
}

/*
 * The token loop of every element level, from just after its opening tag
 * to its END (or, for the document, to the END of MgmtTree).  The handler
 * `level` answers each token:
 *   endOfLevel()        END with no tag of the level open;
 *   closed(tag, stack)  END of the open `tag` (already popped);
 *   text(top, b, piece) a string (`b` STR_I or STR_T) inside `top` (0: none);
 *   global(byte, stack) any other global token (its payload unread);
 *   tag(byte, stack)    a tag.
 */
template <typename Level>
int32_t readLevel(Parse &parse, Level &level)
{
    TagStack stack;
    for (;;) {
        uint8_t b = 0;
        if (!parse.next(&b))
            return kFail;
        Step step;
        if (b == wbxml::kEnd) {
            step = stack.empty() ? level.endOfLevel() : level.closed(stack.pop(), stack);
        } else if (b == wbxml::kStrI || b == wbxml::kStrT) {
            wbxml::Piece piece;
            step = parse.content(b, &piece) ? level.text(stack.top(), b, piece) : Step::fail;
        } else if (wbxml::isGlobal(b)) {
            step = level.global(b, stack);
        } else {
            step = level.tag(b, stack);
        }
        if (step != Step::more)
            return step == Step::done ? 0 : kFail;
    }
}

/* The text field of `Record` that strings inside `tag` go to. */
template <typename Record>
struct TextField {
    uint8_t tag;
    char *Record::*field;
};

template <typename Record, size_t N>
char **textFieldOf(Record *record, const TextField<Record> (&fields)[N], uint8_t tag)
{
    for (const TextField<Record> &entry : fields) {
        if (entry.tag == tag)
            return &(record->*entry.field);
    }
    return nullptr;
}

/* ---- RTProperties --------------------------------------------------------------- */

using RT = dt_TNDS_RTProperties;
constexpr TextField<RT> kRTFields[] = {
    {DT_TNDS_TAG_ACL, &RT::ACL},         {DT_TNDS_TAG_NAME, &RT::Name},
    {DT_TNDS_TAG_SIZE, &RT::Size},       {DT_TNDS_TAG_TITLE, &RT::Title},
    {DT_TNDS_TAG_TSTAMP, &RT::TStamp},   {DT_TNDS_TAG_VERNO, &RT::VerNo},
    {DT_TNDS_TAG_MIME, &RT::TypeMIME},   {DT_TNDS_TAG_DDFNAME, &RT::TypeDDFName},
};

/* What the RTProperties and DFProperties levels share: an END closes one
 * of their elements, and the END with none open ends the level. */
template <typename Record>
class PropertiesLevel {
public:
    PropertiesLevel(Parse &parse, Record *record) : parse_(parse), record_(record) {}

    Step endOfLevel() { return Step::done; }
    Step closed(uint8_t, TagStack &) { return Step::more; }

protected:
    Step store(char **holder, const wbxml::Piece &piece) { return parse_.store(holder, piece) ? Step::more : Step::fail; }

    Parse &parse_;
    Record *record_;
};

class RTLevel : public PropertiesLevel<RT> {
public:
    using PropertiesLevel::PropertiesLevel;

    Step global(uint8_t b, TagStack &) { return failWith("Unsupported Global tokens %d", b); }

    Step text(uint8_t top, uint8_t b, const wbxml::Piece &piece)
    {
        /* A bare string in Type: a DDF name under format node, else a MIME type. */
        char **holder = top != DT_TNDS_TAG_TYPE                  ? textFieldOf(record_, kRTFields, top)
                        : record_->Format == DT_TNDS_TAG_FMT_NODE ? &record_->TypeDDFName
                                                              : &record_->TypeMIME;
        if (holder == nullptr)
            return failWith("unexpected tokens %d", b);
        bool typeSlot = holder == &record_->TypeMIME || holder == &record_->TypeDDFName;
        char *other = holder == &record_->TypeMIME ? record_->TypeDDFName : record_->TypeMIME;
        if (typeSlot && other != nullptr)
            return logDuplicateType();
        return store(holder, piece);
    }

    Step tag(uint8_t b, TagStack &stack)
    {
        uint8_t token = wbxml::tokenOf(b);
        if (!wbxml::hasContent(b)) {
            if (!dme::tree::isFormatToken(token) || wbxml::hasAttributes(b))
                return Step::more; /* other empty tags carry nothing */
            if (stack.top() != DT_TNDS_TAG_FORMAT)
                return failWith("pFormat 0");
            if (record_->Format != 0)
                return failWith("tokenId %d ", token);
            record_->Format = token;
            return Step::more;
        }
        if (wbxml::hasAttributes(b))
            return failWith("Unexpected token for RTProperties %d", b);
        const char *again = nullptr;
        switch (token) {
        case DT_TNDS_TAG_MIME:
        case DT_TNDS_TAG_DDFNAME:
            if (stack.top() != DT_TNDS_TAG_TYPE)
                return failWith("pType 0");
            if (token == DT_TNDS_TAG_MIME && record_->TypeMIME != nullptr)
                again = "Got another <MIME>";
            if (token == DT_TNDS_TAG_DDFNAME && record_->TypeDDFName != nullptr)
                again = "Got another <DDFName> ";
            break;
        case DT_TNDS_TAG_ACL: if (record_->ACL) again = "Got another <ACL>"; break;
        case DT_TNDS_TAG_FORMAT: if (record_->Format) again = "Got another <Format>"; break;
        case DT_TNDS_TAG_NAME: if (record_->Name) again = "Got another <Name>"; break;
        case DT_TNDS_TAG_SIZE: if (record_->Size) again = "Got another <Size>"; break;
        case DT_TNDS_TAG_TITLE: if (seenTitle_) again = "Got another <Title>"; seenTitle_ = true; break;
        case DT_TNDS_TAG_TSTAMP: if (record_->TStamp) again = "Got another <TStamp>"; break;
        case DT_TNDS_TAG_TYPE: if (record_->TypeMIME || record_->TypeDDFName) again = "Got another <Type>"; break;
        case DT_TNDS_TAG_VERNO: if (record_->VerNo) again = "Got another <VerNo> "; break;
        default:
            return failWith("Unexpected token for RTProperties %d", b);
        }
        if (again != nullptr) {
            mrvn_LogV(MRVN_LOG_PANIC, "%s", again);
            return Step::fail;
        }
        if (token != DT_TNDS_TAG_MIME && token != DT_TNDS_TAG_DDFNAME && !stack.empty())
            return failWith("Unexpected token for RTProperties %d", b);
        return pushed(stack, token);
    }

private:
    static Step logDuplicateType()
    {
        mrvn_LogV(MRVN_LOG_PANIC, "Duplicated <DDFName> or <MIME> was existed ");
        return Step::fail;
    }

    bool seenTitle_ = false;
};

/* ---- DFProperties ------------------------------------------------------------------ */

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
    for (const dme::tree::AccessToken &access : dme::tree::kAccessTokens) {
        if (access.token == token)
            return access.bit;
    }
    return 0;
}

/* Bit of a DFProperties element with content, to refuse repeats; 0 for none. */
uint32_t dfElementBit(uint8_t token)
{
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
}

using DF = dt_TNDS_DFProperties;
constexpr TextField<DF> kDFFields[] = {
    {DT_TNDS_TAG_DEFAULTVALUE, &DF::DefaultValue}, {DT_TNDS_TAG_DESCRIPTION, &DF::Description},
    {DT_TNDS_TAG_DFTITLE, &DF::DFTitle},           {DT_TNDS_TAG_MIME, &DF::DFTypeMIME},
    {DT_TNDS_TAG_DDFNAME, &DF::DFTypeDDFName},     {DT_TNDS_TAG_ZEROORN, &DF::OccurrenceN},
    {DT_TNDS_TAG_ONEORN, &DF::OccurrenceN},
};

class DFLevel : public PropertiesLevel<DF> {
public:
    using PropertiesLevel::PropertiesLevel;

    Step global(uint8_t b, TagStack &) { return failWith("Unexpected Global token %d", b); }

    Step text(uint8_t top, uint8_t b, const wbxml::Piece &piece)
    {
        char **holder = textFieldOf(record_, kDFFields, top);
        if (holder == nullptr)
            return failWith("unexpected token %d", b);
        return store(holder, piece);
    }

    Step tag(uint8_t b, TagStack &stack)
    {
        uint8_t token = wbxml::tokenOf(b);
        if (wbxml::hasAttributes(b))
            return failWith("unexpected token for DFProperties %d", b);
        if (!wbxml::hasContent(b))
            return emptyTag(token);
        uint32_t bit = dfElementBit(token);
        if (bit == 0)
            return failWith("unexpected token for DFProperties %d", b);
        if ((token == DT_TNDS_TAG_DDFNAME || token == DT_TNDS_TAG_MIME) && stack.top() != DT_TNDS_TAG_DFTYPE)
            return failWith("unexpected token for DFProperties %d", b);
        if ((seen_ & bit) != 0) {
            const char *name = "?";
            for (const dt_TNDS_TagToken *entry = tagTokenTable; entry->token != 0xFF; ++entry) {
                if (entry->token == token)
                    name = entry->name;
            }
            mrvn_LogV(MRVN_LOG_PANIC, "Got another <%s>", name);
            return Step::fail;
        }
        seen_ |= bit;
        if (token == DT_TNDS_TAG_ZEROORN || token == DT_TNDS_TAG_ONEORN)
            record_->Occurrence = token;
        return pushed(stack, token);
    }

private:
    /* Empty tokens set values; other empty tags carry nothing. */
    Step emptyTag(uint8_t token)
    {
        if (uint32_t bit = accessBitOf(token); bit != 0) {
            record_->AccessType |= bit;
        } else if (dme::tree::isFormatToken(token)) {
            record_->DFFormat = token;
        } else if (token == DT_TNDS_TAG_CS || token == DT_TNDS_TAG_CIS) {
            if (record_->CaseSense != 0)
                return failWith("Got another <CaseSense>");
            record_->CaseSense = token;
        } else if (token == DT_TNDS_TAG_DYNAMIC || token == DT_TNDS_TAG_PERMANENT) {
            record_->Scope = token;
        } else if (uint8_t occurrence = occurrenceOf(token); occurrence != 0) {
            record_->Occurrence = occurrence;
        }
        return Step::more;
    }

    uint32_t seen_ = 0;
};

/* ---- Node ---------------------------------------------------------------------------- */

int32_t parseNode(Parse &parse, dt_TNDS_Entry *entry, dt_TNDS_Node *node, int depth);

/* Content of a nested or top-level Node whose tag byte was `tagByte`. */
int32_t parseNodeElement(Parse &parse, uint8_t tagByte, dt_TNDS_Entry *entry, dt_TNDS_Node *node, int depth)
{
    if (!wbxml::hasContent(tagByte))
        return 0;
    if (depth > DT_TNDS_MAX_NODE_DEPTH) {
        mrvn_LogV(MRVN_LOG_PANIC, "Node nesting deeper than %d", DT_TNDS_MAX_NODE_DEPTH);
        return kFail;
    }
    return parseNode(parse, entry, node, depth);
}

/* A properties element of a Node, parsed whole by its own level. */
template <typename Properties, typename Level>
Step readProperties(Parse &parse, uint8_t b, Properties **slot, const char *again, const char *failed)
{
    if (*slot != nullptr) {
        mrvn_LogV(MRVN_LOG_PANIC, "%s", again);
        return Step::fail;
    }
    if ((*slot = parse.make<Properties>()) == nullptr)
        return Step::fail;
    if (!wbxml::hasContent(b))
        return Step::more;
    Level level(parse, *slot);
    if (readLevel(parse, level) != 0) {
        mrvn_LogV(MRVN_LOG_PANIC, "%s", failed);
        return Step::fail;
    }
    return Step::more;
}

class NodeLevel {
public:
    NodeLevel(Parse &parse, dt_TNDS_Entry *entry, dt_TNDS_Node *node, int depth)
        : parse_(parse), entry_(entry), node_(node), depth_(depth)
    {
    }

    Step endOfLevel() { return Step::done; }

    Step closed(uint8_t tag, TagStack &)
    {
        if (tag != DT_TNDS_TAG_NODENAME && tag != DT_TNDS_TAG_PATH && tag != DT_TNDS_TAG_VALUE)
            return failWith("unknown or unexpected token ");
        return Step::more;
    }

    Step text(uint8_t top, uint8_t b, const wbxml::Piece &piece)
    {
        bool ok = false;
        switch (top) {
        case DT_TNDS_TAG_NODENAME: ok = parse_.store(&node_->NodeName, piece); break;
        case DT_TNDS_TAG_PATH: ok = parse_.store(&node_->Path, piece); break;
        case DT_TNDS_TAG_VALUE: ok = parse_.appendValue(node_, piece, false); break;
        default: return failWith("unexpected token %d ", b);
        }
        return ok ? Step::more : Step::fail;
    }

    Step global(uint8_t b, TagStack &stack)
    {
        if (b != wbxml::kOpaque)
            return failWith("Unsupported Global tokens %d ", b);
        /* OPAQUE only directly inside Value. */
        if (stack.top() != DT_TNDS_TAG_VALUE)
            return failWith("unexpected token %d ", b);
        wbxml::Piece piece;
        if (!parse_.content(b, &piece))
            return Step::fail;
        return parse_.appendValue(node_, piece, true) ? Step::more : Step::fail;
    }

    Step tag(uint8_t b, TagStack &stack)
    {
        if (wbxml::hasAttributes(b) || !stack.empty())
            return failWith("unexpected token under <Node>");
        uint8_t token = wbxml::tokenOf(b);
        switch (token) {
        case DT_TNDS_TAG_NODENAME:
        case DT_TNDS_TAG_PATH:
        case DT_TNDS_TAG_VALUE:
            return member(b, token, stack);
        case DT_TNDS_TAG_RTPROPERTIES:
            return readProperties<dt_TNDS_RTProperties, RTLevel>(parse_, b, &node_->RTProperties,
                                                                 "Got another <pRTProperties>",
                                                                 "dt_TNDS_DoRTPropertiesDeSer error");
        case DT_TNDS_TAG_DFPROPERTIES:
            return readProperties<dt_TNDS_DFProperties, DFLevel>(parse_, b, &node_->DFProperties,
                                                                 "Got another <DFProperties>",
                                                                 "dt_TNDS_DoDFPropertiesDeSer error");
        case DT_TNDS_TAG_NODE: {
            dt_TNDS_Node *child = parse_.appendNode(entry_, node_);
            if (child == nullptr || parseNodeElement(parse_, b, entry_, child, depth_ + 1) != 0)
                return Step::fail;
            return Step::more;
        }
        default:
            return failWith("unexpected token under <Node>");
        }
    }

private:
    /* NodeName, Path or Value: each once. */
    Step member(uint8_t b, uint8_t token, TagStack &stack)
    {
        if (!seen_.first(token, kNodeMembers))
            return Step::fail;
        /* An element without text still names: NodeName and Path are then empty. */
        if (token != DT_TNDS_TAG_VALUE) {
            char **holder = token == DT_TNDS_TAG_NODENAME ? &node_->NodeName : &node_->Path;
            if (*holder == nullptr && (*holder = static_cast<char *>(parse_.allocate(1))) == nullptr)
                return Step::fail;
        }
        return wbxml::hasContent(b) ? pushed(stack, token) : Step::more;
    }

    Parse &parse_;
    dt_TNDS_Entry *entry_;
    dt_TNDS_Node *node_;
    int depth_;
    SeenOnce seen_;
};

int32_t parseNode(Parse &parse, dt_TNDS_Entry *entry, dt_TNDS_Node *node, int depth)
{
    NodeLevel level(parse, entry, node, depth);
    return readLevel(parse, level);
}

/* Depth of `node` in its chain (the entry node is 1). */
int nodeDepth(const dt_TNDS_Node *node)
{
    int depth = 0;
    for (; node != nullptr && depth <= DT_TNDS_MAX_NODE_DEPTH; node = node->parent)
        ++depth;
    return depth;
}

/* ---- Document ------------------------------------------------------------------------ */

class DocumentLevel {
public:
    DocumentLevel(Parse &parse, dt_TNDS_MgmtTree *document) : parse_(parse), document_(document) {}

    Step endOfLevel()
    {
        beginning_ = false;
        return failWith("WBXML has error ");
    }

    Step closed(uint8_t tag, TagStack &stack)
    {
        beginning_ = false;
        if (tag == DT_TNDS_TAG_MAN || tag == DT_TNDS_TAG_MOD || tag == DT_TNDS_TAG_VERDTD || tag == DT_TNDS_TAG_NODE)
            return Step::more;
        /* The END of MgmtTree ends the document; what follows is ignored. */
        if (tag == DT_TNDS_TAG_MGMTTREE && (stack.empty() || stack.onlyWrapper()))
            return Step::done;
        return failWith("Unexpected End for these tokens at the root %d ", tag);
    }

    Step text(uint8_t top, uint8_t b, const wbxml::Piece &piece)
    {
        beginning_ = false;
        char **holder = top == DT_TNDS_TAG_VERDTD ? &document_->VerDTD
                        : top == DT_TNDS_TAG_MAN  ? &document_->Man
                        : top == DT_TNDS_TAG_MOD  ? &document_->Mod
                                                  : nullptr;
        if (holder == nullptr)
            return failWith("unexpedted token %d", b);
        return parse_.store(holder, piece) ? Step::more : Step::fail;
    }

    Step global(uint8_t b, TagStack &stack)
    {
        bool beginning = beginning_;
        beginning_ = false;
        if (b == wbxml::kSwitchPage) {
            /* Page switches are skipped: every page holds the same tags here. */
            uint8_t page = 0;
            if (!parse_.next(&page))
                return Step::fail;
            beginning_ = beginning;
            return Step::more;
        }
        if (b == DT_TNDS_WBXML_LITERAL_C && beginning) {
            /* An outer wrapper element, named from the string table. */
            uint32_t nameIndex = 0;
            if (!parse_.in.mbUint32(&nameIndex)) {
                logOutBound();
                return Step::fail;
            }
            return pushed(stack, kWrapper);
        }
        return failWith("Unsupported Global tokens %d ", b);
    }

    Step tag(uint8_t b, TagStack &stack)
    {
        bool beginning = beginning_;
        beginning_ = false;
        uint8_t token = wbxml::tokenOf(b);
        bool content = wbxml::hasContent(b);
        if (beginning && token == DT_TNDS_TAG_PERMANENT)
            return content ? pushed(stack, kWrapper) : Step::more;
        if (wbxml::hasAttributes(b))
            return failWith("Unknown token %d ", b);
        switch (token) {
        case DT_TNDS_TAG_MGMTTREE:
            if (seenMgmtTree_ || seenContent_)
                return failWith("Got another MgmtTree node error");
            seenMgmtTree_ = true;
            if (content)
                return pushed(stack, token);
            /* An empty MgmtTree is a whole (empty) document. */
            if (stack.empty() || stack.onlyWrapper())
                return Step::done;
            return failWith("Unexpected End for these tokens at the root %d ", token);
        case DT_TNDS_TAG_VERDTD:
        case DT_TNDS_TAG_MAN:
        case DT_TNDS_TAG_MOD: {
            if (!seen_.first(token, kDocumentMembers))
                return Step::fail;
            seenContent_ = true;
            return content ? pushed(stack, token) : Step::more;
        }
        case DT_TNDS_TAG_NODE: {
            seenContent_ = true;
            dt_TNDS_Entry *entry = parse_.make<dt_TNDS_Entry>();
            if (entry == nullptr)
                return Step::fail;
            dme::tree::appendToDocument(document_, entry);
            dt_TNDS_Node *node = parse_.appendNode(entry, nullptr);
            if (node == nullptr || parseNodeElement(parse_, b, entry, node, 1) != 0)
                return failWith("dt_TNDS_DoNodeDeSer error");
            return Step::more;
        }
        default:
            if (token >= DT_TNDS_TAG_ACCESSTYPE && token <= DT_TNDS_TAG_ZEROORONE)
                return failWith("Unexpected token at root %d ", b);
            return failWith("Unknown token %d ", b);
        }
    }

private:
    Parse &parse_;
    dt_TNDS_MgmtTree *document_;
    bool beginning_ = true;  /* nothing but page switches read yet */
    bool seenMgmtTree_ = false;
    bool seenContent_ = false; /* VerDTD, Man, Mod or a Node */
    SeenOnce seen_;            /* VerDTD, Man, Mod */
};

/* The header: the string table becomes the parse's, and a body must follow. */
int32_t parseHeader(Parse &parse)
{
    wbxml::Header header;
    if (!parse.in.header(&header)) {
        logReadError(parse.in.error());
        return kFail;
    }
    if (parse.in.atEnd()) {
        logOutBound();
        return kFail;
    }
    return 0;
}

int32_t parseDocument(Parse &parse, dt_TNDS_MgmtTree *document)
{
    if (parseHeader(parse) != 0)
        return kFail;
    DocumentLevel level(parse, document);
    return readLevel(parse, level);
}

/* Runs `parse` over [*position, end); on success *position moves past what it read. */
template <typename Body>
int32_t parseFrom(const uint8_t **position, const uint8_t *end, dme::tree::DocArena *arena, Body body)
{
    Parse parse(*position, end, arena);
    int32_t rc = body(parse);
    if (rc == 0)
        *position = parse.in.position();
    return rc;
}

bool validRange(const uint8_t *const *position, const uint8_t *end)
{
    return position != nullptr && *position != nullptr && end != nullptr && end >= *position;
}

/* The content of RTProperties or DFProperties on its own, with `Level`. */
template <typename Level, typename Properties>
int32_t parseProperties(const uint8_t **position, const uint8_t *end, Properties *properties)
{
    if (!validRange(position, end) || properties == nullptr)
        return kFail;
    return parseFrom(position, end, nullptr, [&](Parse &parse) {
        Level level(parse, properties);
        return readLevel(parse, level);
    });
}

} // namespace

/* ---- Parsers ------------------------------------------------------------------------ */

int32_t dt_TNDS_DoDeSer(const uint8_t **position, const uint8_t *end, dt_TNDS_MgmtTree *document)
{
    if (!validRange(position, end) || document == nullptr)
        return kFail;
    return parseFrom(position, end, nullptr, [&](Parse &parse) { return parseDocument(parse, document); });
}

int32_t dt_TNDS_DoNodeDeSer(const uint8_t **position, const uint8_t *end, dt_TNDS_Entry *entry, dt_TNDS_Node *node)
{
    if (!validRange(position, end) || entry == nullptr || node == nullptr)
        return kFail;
    int depth = nodeDepth(node);
    if (depth > DT_TNDS_MAX_NODE_DEPTH) {
        mrvn_LogV(MRVN_LOG_PANIC, "Node nesting deeper than %d", DT_TNDS_MAX_NODE_DEPTH);
        return kFail;
    }
    return parseFrom(position, end, nullptr, [&](Parse &parse) { return parseNode(parse, entry, node, depth); });
}

int32_t dt_TNDS_DoRTPropertiesDeSer(const uint8_t **position, const uint8_t *end, dt_TNDS_RTProperties *properties)
{
    return parseProperties<RTLevel>(position, end, properties);
}

int32_t dt_TNDS_DoDFPropertiesDeSer(const uint8_t **position, const uint8_t *end, dt_TNDS_DFProperties *properties)
{
    return parseProperties<DFLevel>(position, end, properties);
}

int32_t dme::tree::parseInArena(const uint8_t **position, const uint8_t *end, dt_TNDS_MgmtTree *document,
                                  DocArena *arena)
{
    if (!validRange(position, end) || document == nullptr)
        return kFail;
    return parseFrom(position, end, arena, [&](Parse &parse) { return parseDocument(parse, document); });
}
