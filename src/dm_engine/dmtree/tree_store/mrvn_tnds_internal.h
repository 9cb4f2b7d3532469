/*
 * mrvn_tnds_internal.h - tables shared by the two halves of the TNDS codec.
 */
#ifndef MRVN_TNDS_INTERNAL_H
#define MRVN_TNDS_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "dme/mrvn_nodeinfo.h"
#include "dme/mrvn_tnds.h"

namespace dt_internal {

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

} // namespace dt_internal

#endif /* MRVN_TNDS_INTERNAL_H */
