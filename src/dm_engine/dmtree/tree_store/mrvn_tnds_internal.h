/*
 * mrvn_tnds_internal.h - what the parts of the TNDS codec share: the token
 * tables, the links of the document model, and the arena of a load.
 *
 * The codec is split along its concerns: mrvn_tnds_model.cpp (the document
 * model, its release and the load arena), mrvn_tnds_wbxml.cpp (WBXML to
 * document), mrvn_tnds_writer.cpp (document to WBXML) and mrvn_tnds_deser.cpp
 * (tree to document and back).  None of them keeps state between calls:
 * each read or write carries its own context, so any number of trees may be
 * read and written at once on different threads.
 */
#ifndef MRVN_TNDS_INTERNAL_H
#define MRVN_TNDS_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "dme/mrvn_nodeinfo.h"
#include "dme/engine/mrvn_tnds.h"

namespace dme::tree {

struct FormatToken {
    uint8_t token;
    uint32_t format;
};

/* Format element tokens and the format codes they stand for. */
constexpr FormatToken kFormatTokens[] = {
    {DT_TNDS_TAG_B64, MRVN_FORMAT_B64},       {DT_TNDS_TAG_BIN, MRVN_FORMAT_BIN},
    {DT_TNDS_TAG_BOOL, MRVN_FORMAT_BOOL},     {DT_TNDS_TAG_CHR, MRVN_FORMAT_CHR},
    {DT_TNDS_TAG_INT, MRVN_FORMAT_INT},       {DT_TNDS_TAG_FMT_NODE, MRVN_FORMAT_NODE},
    {DT_TNDS_TAG_NULL, MRVN_FORMAT_NULL},     {DT_TNDS_TAG_XML, MRVN_FORMAT_XML},
    {DT_TNDS_TAG_DATE, MRVN_FORMAT_DATE},     {DT_TNDS_TAG_TIME, MRVN_FORMAT_TIME},
    {DT_TNDS_TAG_FLOAT, MRVN_FORMAT_FLOAT},
};

/* True for a format token (the content of Format and DFFormat). */
inline bool isFormatToken(uint8_t token)
{
    for (const FormatToken &entry : kFormatTokens) {
        if (entry.token == token)
            return true;
    }
    return false;
}

/* Format code of a format token, or 0 when the token is none. */
inline uint32_t formatOfToken(uint8_t token)
{
    for (const FormatToken &entry : kFormatTokens) {
        if (entry.token == token)
            return entry.format;
    }
    return 0;
}

/* Format token of a format code, or 0 when the code is unset or unknown. */
inline uint8_t tokenOfFormat(uint32_t format)
{
    for (const FormatToken &entry : kFormatTokens) {
        if (entry.format == format)
            return entry.token;
    }
    return 0;
}

struct AccessToken {
    uint32_t bit;
    uint8_t token;
};

/* AccessType tokens and the command bits they grant, in the written order. */
constexpr AccessToken kAccessTokens[] = {
    {0x01, DT_TNDS_TAG_ADD},  {0x02, DT_TNDS_TAG_COPY}, {0x04, DT_TNDS_TAG_DELETE},
    {0x08, DT_TNDS_TAG_EXEC}, {0x10, DT_TNDS_TAG_GET},  {0x20, DT_TNDS_TAG_REPLACE},
};

/* Link `node` (zeroed) as the last node of `entry`'s chain, under `parent`. */
inline void appendToChain(dt_TNDS_Entry *entry, dt_TNDS_Node *node, dt_TNDS_Node *parent)
{
    node->parent = parent;
    if (entry->last == nullptr)
        entry->first = node;
    else
        entry->last->next = node;
    entry->last = node;
}

/* Link `entry` (zeroed) as the last top-level entry of `document`. */
inline void appendToDocument(dt_TNDS_MgmtTree *document, dt_TNDS_Entry *entry)
{
    if (document->last == nullptr)
        document->first = entry;
    else
        document->last->next = entry;
    document->last = entry;
}

/*
 * Bump allocator for the document model of one load: records and texts of
 * the document come from a few large zeroed chunks, released together when
 * the arena goes, instead of one heap block each.
 */
class DocArena {
public:
    DocArena() = default;
    ~DocArena();
    DocArena(const DocArena &) = delete;
    DocArena &operator=(const DocArena &) = delete;

    /* `size` zeroed bytes, 16-byte aligned; null when out of memory. */
    void *allocate(size_t size);

    /*
     * A block of at least `size` bytes holding the first `keep` bytes of
     * `old` (null: none).  The block grown last keeps spare room, so a text
     * joined from many pieces grows in place and costs memory in proportion
     * to its length, not to the square of the number of pieces.  Null when
     * out of memory.
     */
    void *grow(void *old, size_t keep, size_t size);

    /*
     * Length of a NUL-terminated text held in the arena.  For the block
     * grown last it is known without a scan (one less than the size asked
     * of grow), so appending many pieces stays linear in time too.
     */
    size_t textLength(const char *text) const;

    /* Bytes taken from the heap so far. */
    size_t reserved() const;

private:
    struct Chunk {
        Chunk *next;
        size_t used;
        size_t size;
    };
    Chunk *chunks_ = nullptr;
    void *grown_ = nullptr;    /* the block grown last */
    size_t grownRoom_ = 0;     /* its usable size */
    size_t grownUsed_ = 0;     /* the size last asked of grow for it */
};

/*
 * dt_TNDS_DoDeSer with every record and text of `document` in `arena`: the
 * document is released by destroying the arena, never with
 * dt_tnds_MgmtTree_FreeMem.  0 or 65535.
 */
int32_t parseInArena(const uint8_t **position, const uint8_t *end, dt_TNDS_MgmtTree *document, DocArena *arena);

} // namespace dme::tree

#endif /* MRVN_TNDS_INTERNAL_H */
