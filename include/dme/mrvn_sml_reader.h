/*
 * mrvn_sml_reader.h - the SyncML tokenizer (XML and WBXML) and the SyncML
 * reader that turns one received message into a command list.
 *
 * The tokenizer delivers one tag at a time (start tag, end tag or empty
 * element, each with its tag identifier from mrvn_sml_codepage.h) and the
 * content of the current element.  Its state is a mrvn_SmlTagStack; it
 * reads through a mrvn_ReadBuffer and never past its end.  Neither records
 * nor functions lock: one state belongs to one thread at a time.
 */
#ifndef MRVN_SML_READER_H
#define MRVN_SML_READER_H

#include <stdint.h>
#include "dme_export.h"
#include "mrvn_list.h"
#include "mrvn_sml_codepage.h"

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

/** New tokenizer state for WBXML (`wbxml` 1) or XML (0); null when out of memory. */
DME_API mrvn_SmlTagStack *mrvn_spCreateSmlTagStack(int32_t wbxml);
/** Frees the state; null is ignored. */
DME_API void mrvn_spDestroySmlTagStack(mrvn_SmlTagStack *stack);
/** 1 when no element is open (or for a null state), else 0. */
DME_API int32_t mrvn_spIsSmlTagStackEmpty(const mrvn_SmlTagStack *stack);
/**
 * Records the WBXML string table (not copied: it must outlive the parse).
 * String-table references (in content, and in text skipped where a tag is
 * expected) may take at most 64 times the table's length plus 64 KiB, and
 * never more than 4 MiB, from the table in one message; a reference past
 * that is refused.
 */
DME_API void mrvn_spSetStringTable(const uint8_t *start, uint64_t length, mrvn_SmlTagStack *stack);

/**
 * Reads the next tag.  Returns its kind, MRVN_SML_KIND_START, _END or
 * _EMPTY, with its tag identifier in *tagId (0 for an element no page
 * knows), or MRVN_SML_KIND_ERROR for malformed or truncated input, an end
 * tag that does not close the open element, or more than
 * MRVN_SML_TAG_STACK_DEPTH open elements.  Text between tags is skipped.
 */
DME_API int32_t mrvn_spGetNextTag(mrvn_ReadBuffer *rb, mrvn_SmlTagStack *stack, uint32_t *tagId);

/**
 * Length in bytes of the current element's content (decoded characters in
 * XML, bytes in WBXML) without moving; 0 when it has none.
 * MRVN_SML_CONTENT_ERROR for content that cannot be read (an unknown XML
 * entity, a WBXML string or opaque block running past the input, a string
 * table reference outside the table).
 */
DME_API uint64_t mrvn_spGetDataLen(mrvn_ReadBuffer *rb, mrvn_SmlTagStack *stack);

/**
 * Copies the current element's content and a NUL into `destination` of
 * `destinationSize` bytes (at least the content length + 1) and moves past
 * the content.  Returns the content length, or MRVN_SML_CONTENT_ERROR with
 * an empty text in `destination` (when it has room) for unreadable content
 * or a destination too small.
 */
DME_API uint64_t mrvn_spGetXmlContent(mrvn_ReadBuffer *rb, uint8_t *destination, uint64_t destinationSize,
                                      mrvn_SmlTagStack *stack);

/**
 * Parses one SyncML message, XML (`encoding` MRVN_SML_ENCODING_XML, 0) or
 * WBXML (MRVN_SML_ENCODING_WBXML, 1), appending its header and commands to
 * `cmds`.  The input is not retained.  Whatever was parsed stays in `cmds`
 * also on failure; the caller destroys it with mrvn_BldDestroyCmdList.
 * MRVN_OK; MRVN_ERR_INVALID_PARAM for a null list or input;
 * MRVN_ERR_NO_MEMORY; MRVN_SML_BAD_DOCUMENT (XML declaration or WBXML
 * header); MRVN_SML_UNKNOWN_VERSION (VerDTD, VerProto);
 * MRVN_SML_DTD_VALIDATION_ERR (anything else not acceptable).
 */
DME_API int32_t mrvn_TranslatorSml2CmdList(uint32_t encoding, mrvn_ListNode *cmds, const uint8_t *input,
                                           uint64_t length);

DME_EXTERN_C_END

#endif /* MRVN_SML_READER_H */
