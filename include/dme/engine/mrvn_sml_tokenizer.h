/*
 * mrvn_sml_tokenizer.h - the SyncML tokenizer over XML and WBXML.
 *
 * The tokenizer delivers one tag at a time (start tag, end tag or empty
 * element, each with its tag identifier from mrvn_sml_codepage.h) and the
 * content of the current element.  Its state is a mrvn_SmlTagStack; it
 * reads through a mrvn_ReadBuffer (mrvn_buffer.h), never past its end, and
 * moves the cursor only once a token has been read whole.  A state belongs
 * to one thread at a time; nothing here locks except the logger, which
 * gets a critical entry for each malformed input it refuses.  Nothing here
 * takes the tree mutex.
 */
#ifndef MRVN_SML_TOKENIZER_H
#define MRVN_SML_TOKENIZER_H

#include <stdint.h>
#include "dme/dme_export.h"
#include "dme/engine/mrvn_buffer.h"

DME_EXTERN_C_BEGIN

/** Most elements open at once. */
#define MRVN_SML_TAG_STACK_DEPTH 100

/** Kinds returned by mrvn_spGetNextTag. */
#define MRVN_SML_KIND_ERROR 0
#define MRVN_SML_KIND_START 1
#define MRVN_SML_KIND_END   2
#define MRVN_SML_KIND_EMPTY 3

/** Content length reported for content that cannot be read. */
#define MRVN_SML_CONTENT_ERROR UINT64_C(0xFFFFFFFFFFFFFFFF)

/** One saved (code page, tag) pair of an enclosing element. */
typedef struct mrvn_SmlTagStackEntry {
    uint32_t codePage;
    uint32_t tagId;
} mrvn_SmlTagStackEntry;

/** Tokenizer state. */
typedef struct mrvn_SmlTagStack {
    mrvn_SmlTagStackEntry open[MRVN_SML_TAG_STACK_DEPTH]; /* enclosing elements */
    uint32_t depth;               /* elements open */
    uint32_t codePage;            /* current page: 1 at the start of WBXML, 0 of XML */
    uint32_t tagId;               /* innermost open element, 0 when none */
    uint32_t mode;                /* 1 WBXML, 0 XML */
    const uint8_t *stringTable;   /* WBXML string table (not owned), null when none */
    uint64_t stringTableLength;
    uint64_t stringBudget;        /* string-table bytes content may still expand to */
} mrvn_SmlTagStack;

/**
 * New tokenizer state for WBXML (`wbxml` nonzero) or XML (0), with no
 * element open and no string table, owned by the caller (release it with
 * mrvn_spDestroySmlTagStack); null when out of memory.
 */
DME_API mrvn_SmlTagStack *mrvn_spCreateSmlTagStack(int32_t wbxml);
/** Frees the state; null is ignored. */
DME_API void mrvn_spDestroySmlTagStack(mrvn_SmlTagStack *stack);
/** Boolean: 1 when no element is open (or for a null state), else 0. */
DME_API int32_t mrvn_spIsSmlTagStackEmpty(const mrvn_SmlTagStack *stack);
/**
 * Records the WBXML string table, not copied: it must outlive the parse (a
 * null start or a length of 0 means none).  String-table references, in
 * content and in text skipped where a tag is expected, may take at most 64
 * times the table's length plus 64 KiB, and never more than 4 MiB, from the
 * table in one message; a reference past that is refused.  A null state is
 * ignored.
 */
DME_API void mrvn_spSetStringTable(const uint8_t *start, uint64_t length, mrvn_SmlTagStack *stack);

/**
 * Reads the next tag, skipping the text before it (XML text, comments,
 * CDATA sections and processing instructions; WBXML strings and opaque
 * data).  Returns its kind, MRVN_SML_KIND_START, _END or _EMPTY, with its
 * tag identifier in *tagId (0 for an element no page knows); or
 * MRVN_SML_KIND_ERROR, with the cursor where it was, for a null argument,
 * malformed or truncated input, an XML tag longer than 79 characters, a
 * WBXML global token or attribute SyncML does not use, an end tag that
 * does not close the open element, more than MRVN_SML_TAG_STACK_DEPTH open
 * elements, or string-table references past the budget.
 */
DME_API int32_t mrvn_spGetNextTag(mrvn_ReadBuffer *rb, mrvn_SmlTagStack *stack, uint32_t *tagId);

/**
 * Length in bytes of the current element's content (decoded characters in
 * XML, bytes in WBXML) without moving; 0 when it has none.
 * MRVN_SML_CONTENT_ERROR for a null argument or content that cannot be read
 * (an unknown XML entity, a WBXML string or opaque block running past the
 * input, a string-table reference outside the table or past the budget).
 */
DME_API uint64_t mrvn_spGetDataLen(mrvn_ReadBuffer *rb, mrvn_SmlTagStack *stack);

/**
 * Copies the current element's content and a NUL into the caller's
 * `destination` of `destinationSize` bytes (at least the content length
 * + 1) and moves past the content.  Returns the content length; or
 * MRVN_SML_CONTENT_ERROR, without moving, for a null argument, a size of 0,
 * unreadable content or a destination too small (`destination` then holds
 * the empty text, when it has room).
 */
DME_API uint64_t mrvn_spGetXmlContent(mrvn_ReadBuffer *rb, uint8_t *destination, uint64_t destinationSize,
                                      mrvn_SmlTagStack *stack);

DME_EXTERN_C_END

#endif /* MRVN_SML_TOKENIZER_H */
