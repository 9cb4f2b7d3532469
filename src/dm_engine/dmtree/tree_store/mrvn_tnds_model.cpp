/*
 * mrvn_tnds_model.cpp - the TNDS document model: the tag table, releasing a
 * document, the text helpers, and the arena the loader parses into.
 */
#include "dme/mrvn_log.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_tnds.h"

#include "mrvn_mt_internal.h"
#include "mrvn_tnds_internal.h"

// Maps tag names to one-byte tokens, and holds both ways a document's memory is managed. In a heap
// document each record and text is its own block: setPCDATAValue builds the texts, and
// dt_tnds_MgmtTree_FreeMem walks the entries and hands each chain to dt_tnds_SubTree_FreeMem. In a
// load, DocArena carves records and texts from chunks that go together in its destructor, so
// nothing from it may reach the free functions. Tag names are case-sensitive: "Node" is 0x24 and
// "node" 0x25.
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

/* Frees the text fields listed of a record (not the record). */
template <typename Record, size_t N>
void freeFields(Record *record, char *Record::*const (&fields)[N])
{
    // Fields never set are null, which free accepts, so a half-filled record can be released too.
    for (char *Record::*field : fields)
        free(record->*field);
}

/* Frees a record with the text fields listed; null is ignored. */
template <typename Record, size_t N>
void freeTexts(Record *record, char *Record::*const (&fields)[N])
{
    if (record == nullptr)
        return;
    freeFields(record, fields);
    free(record);
}

// A text field added to one of these three records must be listed in its array as well, or its
// block leaks on release.
char *dt_TNDS_MgmtTree::*const kDocumentTexts[] = {
    &dt_TNDS_MgmtTree::VerDTD, &dt_TNDS_MgmtTree::Man, &dt_TNDS_MgmtTree::Mod,
};

char *dt_TNDS_RTProperties::*const kRTTexts[] = {
    &dt_TNDS_RTProperties::ACL,      &dt_TNDS_RTProperties::Name,     &dt_TNDS_RTProperties::Size,
    &dt_TNDS_RTProperties::Title,    &dt_TNDS_RTProperties::TStamp,   &dt_TNDS_RTProperties::TypeMIME,
    &dt_TNDS_RTProperties::TypeDDFName, &dt_TNDS_RTProperties::VerNo,
};

char *dt_TNDS_DFProperties::*const kDFTexts[] = {
    &dt_TNDS_DFProperties::DefaultValue, &dt_TNDS_DFProperties::Description, &dt_TNDS_DFProperties::OccurrenceN,
    &dt_TNDS_DFProperties::DFTitle,      &dt_TNDS_DFProperties::DFTypeMIME,  &dt_TNDS_DFProperties::DFTypeDDFName,
};

} // namespace

// Walks only the next links, so it frees from the given node to the end of the chain. Parent links
// are not followed, and the entry's first and last are left as they were; the caller must drop or
// clear them.
void dt_tnds_SubTree_FreeMem(dt_TNDS_Node *chain)
{
    while (chain != nullptr) {
        dt_TNDS_Node *next = chain->next;
        free(chain->NodeName);
        free(chain->Path);
        free(chain->Value);
        freeTexts(chain->RTProperties, kRTTexts);
        freeTexts(chain->DFProperties, kDFTexts);
        free(chain);
        chain = next;
    }
}

void dt_tnds_MgmtTree_FreeMem(dt_TNDS_MgmtTree *document)
{
    if (document == nullptr)
        return;
    freeFields(document, kDocumentTexts);
    for (dt_TNDS_Entry *entry = document->first; entry != nullptr;) {
        dt_TNDS_Entry *next = entry->next;
        dt_tnds_SubTree_FreeMem(entry->first);
        free(entry);
        entry = next;
    }
    // The document record itself stays with the caller. Zeroing it clears the freed pointers, so a
    // second call finds nothing to free and the record can take new entries.
    memset(document, 0, sizeof(*document));
}

/* ---- Text helpers ---------------------------------------------------------------------- */

int32_t setPCDATAValue(char **holder, const char *text)
{
    if (holder == nullptr || text == nullptr)
        return MRVN_TNDS_FAILURE;
    // The first piece becomes a fresh copy; later pieces are appended to it, so a value delivered
    // in parts ends up joined.
    if (*holder == nullptr) {
        *holder = dme::tree::copyText(text);
        if (*holder == nullptr) {
            DT_LOG_LOCATION();
            mrvn_LogV(MRVN_LOG_PANIC, "malloc failed");
            return MRVN_TNDS_FAILURE;
        }
        return 0;
    }
    // "ab" plus "cde" gives have 2 and add 3, hence a block of 6 bytes. The final memcpy moves add
    // + 1 bytes to bring the terminator along. The text must not overlap *holder.
    size_t have = strlen(*holder);
    size_t add = strlen(text);
    char *joined = static_cast<char *>(dme::tree::dtRealloc(*holder, have + add + 1));
    if (joined == nullptr) {
        DT_LOG_LOCATION();
        mrvn_LogV(MRVN_LOG_PANIC, "malloc %d failed", static_cast<int>(have + add + 1));
        return MRVN_TNDS_FAILURE;
    }
    // *holder changes only once the resize has succeeded; on failure it keeps its earlier pointer.
    memcpy(joined + have, text, add + 1);
    *holder = joined;
    return 0;
}

void dt_TNDS_Do_InLineStrInvert(char *text)
{
    if (text == nullptr)
        return;
    size_t length = strlen(text);
    // j is one past the right-hand character, which keeps the unsigned indexes from going below
    // zero on an empty text. For "abc" the first pass swaps positions 0 and 2, then i = 1 and j =
    // 2 end the loop.
    for (size_t i = 0, j = length; i + 1 < j; ++i, --j) {
        char c = text[i];
        text[i] = text[j - 1];
        text[j - 1] = c;
    }
}

/* ---- Load arena --------------------------------------------------------------------------- */

namespace dme::tree {

namespace {

constexpr size_t kChunkSize = 64 * 1024;
constexpr size_t kMaxChunkSize = 16 * 1024 * 1024;
constexpr size_t kAlign = 16;

// Works only while kAlign is a power of two: 17 becomes 32, and 16 stays 16.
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
    // The header is rounded up too, so the first block after it keeps the 16-byte alignment.
    const size_t header = roundUp(sizeof(Chunk));
    if (size > SIZE_MAX - kAlign)
        return nullptr; /* rounding up would wrap */
    // A request for zero bytes still takes 16, so each successful call returns a distinct block.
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
    // With a 64 KiB chunk in front, next is 128 KiB and the limit 32 KiB: a 40000-byte block that
    // does not fit gets its own exactly sized chunk.
    bool own = size > next / 4;
    size_t room = own ? size : next;
    if (room > SIZE_MAX - header)
        return nullptr;
    auto *chunk = static_cast<Chunk *>(dtCalloc(1, header + room));
    if (chunk == nullptr)
        return nullptr;
    chunk->size = room;
    chunk->used = size;
    // Only the front chunk is searched for space, so the full one goes behind it and the front's
    // remaining room stays usable.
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
    // Only the block grown last can stay in place; growing another text in between forces a copy
    // next time.
    if (old != nullptr && old == grown_ && size <= grownRoom_) {
        grownUsed_ = size;
        return old;
    }
    /* Twice what is kept, so that repeated growth copies each byte only a
     * few times. */
    size_t room = keep <= SIZE_MAX / 2 && 2 * keep > size ? 2 * keep : size;
    // With keep 100 and size 120 the room is 200, so later requests up to 200 return the same
    // block. The old block is not reused; its bytes stay taken until the arena is destroyed.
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
    // Relies on the caller having filled the block to exactly the size asked of grow, terminator
    // included. Shortening the text afterwards would make this answer wrong.
    if (text == grown_ && grownUsed_ != 0)
        return grownUsed_ - 1;
    return strlen(text);
}

size_t DocArena::reserved() const
{
    // Counts unused room at the end of chunks, but not their headers.
    size_t total = 0;
    for (const Chunk *chunk = chunks_; chunk != nullptr; chunk = chunk->next)
        total += chunk->size;
    return total;
}

} // namespace dme::tree
