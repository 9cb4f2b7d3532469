/*
 * mrvn_tnds.h - TNDS WBXML codec: management trees to and from bytes.
 *
 * Tree files (".tre"), policy files (".dfp") and the TNDS payloads of Get
 * and Add are Tree and Description Serialization documents in WBXML with the
 * DM DDF 1.2 code page.  Both directions go through a document model:
 *   tree -> dt_TNDS_MgmtTree -> WBXML   (dt_TNDS_Serialize)
 *   WBXML -> dt_TNDS_MgmtTree -> tree   (dt_TNDS_DeSerialize)
 *
 * Written documents always start with the same header:
 *   02 00 00 6A 1B "-//OMA//DTD-DM-DDF 1.2//EN" 00
 * (WBXML 1.2, public identifier from string-table offset 0, UTF-8, a
 * 27-byte string table), then select code page 2 (00 02), where standard
 * WBXML decoders keep the DM DDF 1.2 tags, and open MgmtTree (60).  They use
 * only inline strings (STR_I) and, for values that carry a size, OPAQUE.
 * The reader ignores page switches at the document level, and also takes
 * string-table references (STR_T), split strings and any public identifier,
 * so files without the page switch load as well.  It refuses what no writer
 * may send: an mb_u_int32 over 5 bytes or 32 bits, an OPAQUE or string-table
 * length beyond the input, an inline string without its NUL, a reference
 * outside a string table, and a public identifier index outside the table.
 *
 * A document without VerDTD loads into a tree without version, and a tree
 * without version is written without VerDTD, so such files keep loading.
 *
 * Limits on reading: each parser level keeps at most 500 open tags, Nodes
 * nest at most DT_TNDS_MAX_NODE_DEPTH deep, a node name or path piece has at
 * most 256 characters and a node URI at most 512.
 *
 * Results: MRVN_OK (0), MRVN_ERR_FAILED (1) when a node could not be added
 * to a tree, MRVN_TNDS_FAILURE (65535) for every other failure.
 *
 * The codec keeps no state between calls and takes no lock, the tree mutex
 * included: every read and write carries its own context.  Different trees
 * and documents may be read and written at once on different threads; one
 * tree or document that is being changed must not be read at the same time
 * (the tree store calls the codec under the tree mutex for that).
 */
#ifndef MRVN_TNDS_H
#define MRVN_TNDS_H

#include <stdint.h>
#include "dme/dme_export.h"
#include "dme/engine/mrvn_buffer.h"
#include "dme/engine/mrvn_mt_node.h"
#include "dme/engine/mrvn_mt_tree.h"

DME_EXTERN_C_BEGIN

/* ---- Code page 0: DM DDF 1.2 tag tokens ------------------------------- */

#define DT_TNDS_TAG_ACCESSTYPE    0x05
#define DT_TNDS_TAG_ACL           0x06
#define DT_TNDS_TAG_ADD           0x07
#define DT_TNDS_TAG_B64           0x08
#define DT_TNDS_TAG_BIN           0x09
#define DT_TNDS_TAG_BOOL          0x0A
#define DT_TNDS_TAG_CHR           0x0B
#define DT_TNDS_TAG_CASESENSE     0x0C
#define DT_TNDS_TAG_CIS           0x0D
#define DT_TNDS_TAG_COPY          0x0E
#define DT_TNDS_TAG_CS            0x0F
#define DT_TNDS_TAG_DATE          0x10
#define DT_TNDS_TAG_DDFNAME       0x11
#define DT_TNDS_TAG_DEFAULTVALUE  0x12
#define DT_TNDS_TAG_DELETE        0x13
#define DT_TNDS_TAG_DESCRIPTION   0x14
#define DT_TNDS_TAG_DFFORMAT      0x15
#define DT_TNDS_TAG_DFPROPERTIES  0x16
#define DT_TNDS_TAG_DFTITLE       0x17
#define DT_TNDS_TAG_DFTYPE        0x18
#define DT_TNDS_TAG_DYNAMIC       0x19
#define DT_TNDS_TAG_EXEC          0x1A
#define DT_TNDS_TAG_FLOAT         0x1B
#define DT_TNDS_TAG_FORMAT        0x1C
#define DT_TNDS_TAG_GET           0x1D
#define DT_TNDS_TAG_INT           0x1E
#define DT_TNDS_TAG_MAN           0x1F
#define DT_TNDS_TAG_MGMTTREE      0x20
#define DT_TNDS_TAG_MIME          0x21
#define DT_TNDS_TAG_MOD           0x22
#define DT_TNDS_TAG_NAME          0x23
#define DT_TNDS_TAG_NODE          0x24
#define DT_TNDS_TAG_FMT_NODE      0x25   /* the format keyword "node" */
#define DT_TNDS_TAG_NODENAME      0x26
#define DT_TNDS_TAG_NULL          0x27
#define DT_TNDS_TAG_OCCURRENCE    0x28
#define DT_TNDS_TAG_ONE           0x29
#define DT_TNDS_TAG_ONEORMORE     0x2A
#define DT_TNDS_TAG_ONEORN        0x2B
#define DT_TNDS_TAG_PATH          0x2C
#define DT_TNDS_TAG_PERMANENT     0x2D
#define DT_TNDS_TAG_REPLACE       0x2E
#define DT_TNDS_TAG_RTPROPERTIES  0x2F
#define DT_TNDS_TAG_SCOPE         0x30
#define DT_TNDS_TAG_SIZE          0x31
#define DT_TNDS_TAG_TIME          0x32
#define DT_TNDS_TAG_TITLE         0x33
#define DT_TNDS_TAG_TSTAMP        0x34
#define DT_TNDS_TAG_TYPE          0x35
#define DT_TNDS_TAG_VALUE         0x36
#define DT_TNDS_TAG_VERDTD        0x37
#define DT_TNDS_TAG_VERNO         0x38
#define DT_TNDS_TAG_XML           0x39
#define DT_TNDS_TAG_ZEROORMORE    0x3A
#define DT_TNDS_TAG_ZEROORN       0x3B
#define DT_TNDS_TAG_ZEROORONE     0x3C

#define DT_TNDS_TAG_CONTENT       0x40   /* bit of a tag byte: element has content */

/* WBXML global tokens the codec knows. */
#define DT_TNDS_WBXML_SWITCH_PAGE 0x00
#define DT_TNDS_WBXML_END         0x01
#define DT_TNDS_WBXML_STR_I       0x03
#define DT_TNDS_WBXML_LITERAL_C   0x44
#define DT_TNDS_WBXML_STR_T       0x83
#define DT_TNDS_WBXML_OPAQUE      0xC3

/** Code page of the DM DDF 1.2 tags, selected at the start of every written body. */
#define DT_TNDS_CODE_PAGE 0x02

/** The public identifier written into the string table. */
#define DT_TNDS_PUBLIC_ID "-//OMA//DTD-DM-DDF 1.2//EN"

/* TNDS write mask (argument of the node writer). */
#define DT_TNDS_WRITE_ACL    0x001u
#define DT_TNDS_WRITE_FORMAT 0x002u
#define DT_TNDS_WRITE_NAME   0x004u
#define DT_TNDS_WRITE_SIZE   0x008u
#define DT_TNDS_WRITE_TITLE  0x010u
#define DT_TNDS_WRITE_TSTAMP 0x020u
#define DT_TNDS_WRITE_TYPE   0x040u
#define DT_TNDS_WRITE_VERNO  0x080u
#define DT_TNDS_WRITE_VALUE  0x100u
#define DT_TNDS_WRITE_ALL    0x1FFu

/* Reading limits. */
#define DT_TNDS_MAX_TAG_STACK   500
#define DT_TNDS_MAX_NODE_DEPTH  300
#define DT_TNDS_MAX_NAME_LEN    256
#define DT_TNDS_MAX_URI_LEN     512

/** One entry of the tag table: tag name and token.  Ends with "" and 0xFF. */
typedef struct dt_TNDS_TagToken {
    const char *name;
    uint8_t token;
} dt_TNDS_TagToken;

DME_API extern const dt_TNDS_TagToken tagTokenTable[];

/* ---- Document model ------------------------------------------------------- */

/** RTProperties of a document node; all texts owned (malloc'd) or null. */
typedef struct dt_TNDS_RTProperties {
    char *ACL;
    uint8_t Format;       /* format tag token (DT_TNDS_TAG_B64 ...), 0 when absent */
    char *Name;
    char *Size;
    char *Title;
    char *TStamp;
    char *TypeMIME;       /* Type given as MIME type (or a bare string under a non-node format) */
    char *TypeDDFName;    /* Type given as DDF name (or a bare string under format node) */
    char *VerNo;
} dt_TNDS_RTProperties;

/** DFProperties of a document node; all texts owned (malloc'd) or null. */
typedef struct dt_TNDS_DFProperties {
    uint32_t AccessType;  /* Add 0x01, Copy 0x02, Delete 0x04, Exec 0x08, Get 0x10, Replace 0x20 */
    char *DefaultValue;
    char *Description;
    uint8_t DFFormat;     /* format tag token, 0 when absent */
    uint8_t Occurrence;   /* occurrence tag token (DT_TNDS_TAG_ONE ...), 0 when absent */
    char *OccurrenceN;    /* the N of ZeroOrN / OneOrN, or null */
    uint8_t Scope;        /* DT_TNDS_TAG_PERMANENT or DT_TNDS_TAG_DYNAMIC, 0 when absent */
    char *DFTitle;
    char *DFTypeMIME;
    char *DFTypeDDFName;
    uint8_t CaseSense;    /* DT_TNDS_TAG_CS or DT_TNDS_TAG_CIS, 0 when absent */
} dt_TNDS_DFProperties;

/**
 * One document node.  A top-level entry's chain lists the entry node and all
 * its descendants in document (pre-)order through `next`; `parent` gives the
 * nesting (null for the entry node).
 */
typedef struct dt_TNDS_Node {
    char *NodeName;                      /* owned or null */
    char *Path;                          /* owned or null */
    char *Value;                         /* owned: ValueSize bytes (or a text) and a NUL */
    uint32_t ValueSize;                  /* non-zero only for an OPAQUE value */
    dt_TNDS_RTProperties *RTProperties;  /* owned or null */
    dt_TNDS_DFProperties *DFProperties;  /* owned or null */
    struct dt_TNDS_Node *next;           /* next node of the entry's chain */
    struct dt_TNDS_Node *parent;         /* enclosing node, null for the entry */
    void *userData;                      /* scratch pointer of the converter, not owned */
} dt_TNDS_Node;

/** A top-level entry: one chain of nodes. */
typedef struct dt_TNDS_Entry {
    dt_TNDS_Node *first;
    dt_TNDS_Node *last;                  /* tail of the chain */
    struct dt_TNDS_Entry *next;
} dt_TNDS_Entry;

/** A whole document. */
typedef struct dt_TNDS_MgmtTree {
    char *VerDTD;                        /* owned or null */
    char *Man;
    char *Mod;
    dt_TNDS_Entry *first;                /* top-level entries in document order */
    dt_TNDS_Entry *last;
} dt_TNDS_MgmtTree;

/** Frees every text and record of a heap-built document and zeroes *document
 *  (the record itself stays the caller's); null is ignored.  No lock. */
DME_API void dt_tnds_MgmtTree_FreeMem(dt_TNDS_MgmtTree *document);
/** Frees a heap-built chain of document nodes (along `next`) with their
 *  properties and texts; null is ignored.  No lock. */
DME_API void dt_tnds_SubTree_FreeMem(dt_TNDS_Node *chain);

/* ---- Tree <-> bytes ------------------------------------------------------- */

/**
 * Write `tree` as a TNDS WBXML document (no DFProperties).  MRVN_OK with
 * *buffer a new malloc'd buffer of *length bytes, which the caller frees with
 * free(); MRVN_TNDS_FAILURE (no root, out of memory, a value too long) with
 * *buffer null and *length 0.  The tree is only read; no lock is taken, so
 * the caller holds the tree mutex while the tree may change.
 */
DME_API int32_t dt_TNDS_Serialize(dt_MT_TREE *tree, uint8_t **buffer, uint32_t *length);

/**
 * As dt_TNDS_Serialize (same results and ownership), and every node that has a policy also gets a
 * DFProperties element written from the whole policy (access types, case
 * sense, default value, description, format, title, type, occurrence with
 * its N, scope).  A node whose info holds nothing but its name gets no
 * RTProperties, and Format is written only when the info has a format, so
 * a policy file reads back as it was.  For building policy (".dfp") files;
 * the engine itself never writes one.  No lock.
 */
DME_API int32_t dt_TNDS_SerializeWithDF(dt_MT_TREE *tree, uint8_t **buffer, uint32_t *length);

/**
 * Read a TNDS WBXML document into a new tree, which the caller destroys with
 * dt_MT_TREE_Destroy.  MRVN_OK; MRVN_ERR_FAILED when a node could not be
 * added (a duplicate, no parent); MRVN_TNDS_FAILURE for any other failure
 * (malformed input, limits, out of memory).  *tree is null on failure.  The
 * bytes are only read and not kept.  No lock: the new tree is the caller's.
 */
DME_API int32_t dt_TNDS_DeSerialize(const uint8_t *bytes, uint32_t length, dt_MT_TREE **tree);

/** Does nothing and returns MRVN_OK: every write carries its own write
 *  manager, so nothing needs to be set up (kept for existing callers).
 *  No lock. */
DME_API int32_t dt_TNDS_Initialize(void);
/** Does nothing; MRVN_OK.  No lock. */
DME_API int32_t dt_TNDS_Init(void);

/* ---- Document model <-> bytes --------------------------------------------- */

/**
 * Write `document` with write mask `mask` into the caller's `buffer` of
 * *length bytes, or with a null buffer only measure it; *length becomes the
 * document's length.  Each call is a pass of its own: measure, allocate,
 * then write.  MRVN_OK, or MRVN_TNDS_FAILURE (null arguments, a buffer too
 * small, a document over 4 GiB).  The buffer stays the caller's.  No lock.
 */
DME_API int32_t dt_TNDS_Conv_TNDStoWBXML(const dt_TNDS_MgmtTree *document, uint32_t mask, uint8_t *buffer,
                                         uint32_t *length);

/**
 * As dt_TNDS_Conv_TNDStoWBXML (same results) for a document of MgmtTree,
 * VerDTD "1.2" and the one chain `chain`, whose nesting is decided by
 * comparing parent names.  No lock.
 */
DME_API int32_t dt_TNDS_Conv_SubTree_TNDStoWBXML(const dt_TNDS_Node *chain, uint32_t mask, uint8_t *buffer,
                                                 uint32_t *length);

/** Write one node's content (not its Node tag, not its children) through
 *  `writer`, which measures or writes as it is set.  MRVN_OK, or
 *  MRVN_TNDS_FAILURE (null arguments, or the writer's buffer is full).
 *  No lock. */
DME_API int32_t dt_TNDS_Conv_Node_TNDStoWBXML(mrvn_WriteManager *writer, const dt_TNDS_Node *node, uint32_t mask);

/**
 * Fill `documentNode` from `treeNode` (name, path, value, RTProperties; with
 * `withDF` 1 also DFProperties with AccessType and Scope from the policy).
 * MRVN_OK or MRVN_TNDS_FAILURE (null arguments, out of memory).  What was
 * filled is heap-allocated and the caller's, also on failure: release it
 * with dt_tnds_SubTree_FreeMem.  No lock: the caller holds the tree mutex.
 */
DME_API int32_t dt_TNDS_Conv_Node_TNMtoTNDS(const dt_NODE *treeNode, dt_TNDS_Node *documentNode, int32_t withDF);

/**
 * Build a tree from a parsed document (the document stays the caller's; the
 * nodes' userData is overwritten).  MRVN_OK with a new tree that the caller
 * destroys with dt_MT_TREE_Destroy; MRVN_ERR_FAILED when a node could not be
 * added; MRVN_TNDS_FAILURE otherwise (names, limits, out of memory).  *tree
 * is null on failure.
 *
 * Nodes with an empty NodeName (DDF placeholders of policy files) and their
 * descendants have no valid URI; they are attached under the tree node of
 * their enclosing document node.  Names holding "/" are refused.  No lock.
 */
DME_API int32_t dt_TNDS_Conv_MgmtTree_TNM(dt_TNDS_MgmtTree *document, dt_MT_TREE **tree);

/* ---- Parsers ---------------------------------------------------------------- */

/**
 * Parse a whole document (header included) from `*position` up to `end` into
 * `document` (zero-filled by the caller).  On success *position is just past
 * the end of MgmtTree.  MRVN_OK or MRVN_TNDS_FAILURE.  What was parsed is
 * heap-allocated and the caller's, also on failure: release it with
 * dt_tnds_MgmtTree_FreeMem.  The input is read in place and not kept.
 * No lock.
 */
DME_API int32_t dt_TNDS_DoDeSer(const uint8_t **position, const uint8_t *end, dt_TNDS_MgmtTree *document);

/**
 * Parse the content of one Node, positioned just after its tag, into `node`
 * (already the last node of `entry`'s chain).  Nested Nodes are appended to
 * the chain.  On success *position is just past the Node's END.  MRVN_OK or
 * MRVN_TNDS_FAILURE; what was parsed is the caller's, for
 * dt_tnds_SubTree_FreeMem.  A Node read on its own has no string table, so
 * a string-table reference in it reads as an empty text.  No lock.
 */
DME_API int32_t dt_TNDS_DoNodeDeSer(const uint8_t **position, const uint8_t *end, dt_TNDS_Entry *entry,
                                    dt_TNDS_Node *node);

/** Parse the content of RTProperties, just after its tag, up to its END.
 *  MRVN_OK or MRVN_TNDS_FAILURE; the texts stored are malloc'd and the
 *  caller's, also on failure.  No string table, as for a Node.  No lock. */
DME_API int32_t dt_TNDS_DoRTPropertiesDeSer(const uint8_t **position, const uint8_t *end,
                                            dt_TNDS_RTProperties *properties);

/** Parse the content of DFProperties, just after its tag, up to its END.
 *  Results and ownership as for RTProperties.  No lock. */
DME_API int32_t dt_TNDS_DoDFPropertiesDeSer(const uint8_t **position, const uint8_t *end,
                                            dt_TNDS_DFProperties *properties);

/* ---- Writer primitives ------------------------------------------------------------ */
/* Each writes through the caller's `writer` (measuring or writing, as it is
 * set): MRVN_OK, or MRVN_TNDS_FAILURE for a null writer or when the write
 * did not fit the writer's buffer whole.  None takes a lock. */

/** Write 03, the text (a null text as the empty one), 00. */
DME_API int32_t dt_TNDS_AddStrToWBXMLResBuf(mrvn_WriteManager *writer, const char *text);
/** Write one token byte, the OR of the three parts (token, content bit, attribute bit). */
DME_API int32_t dt_TNDS_AddTokenToWBXMLResBuf(mrvn_WriteManager *writer, uint8_t token, uint8_t content,
                                              uint8_t attributes);
/** Write END (01). */
DME_API int32_t dt_TNDS_AddTokenEndToWBXMLResBuf(mrvn_WriteManager *writer);

/* ---- Text helpers ----------------------------------------------------------------- */

/**
 * Store a malloc'd copy of `text` in *holder, or append it when *holder
 * already holds a malloc'd text (split strings are joined); the caller frees
 * the text.  MRVN_OK, or MRVN_TNDS_FAILURE for null arguments or when out of
 * memory (the holder keeps its old text).  No lock.
 */
DME_API int32_t setPCDATAValue(char **holder, const char *text);

/** Reverse `text` in place; null is ignored.  No lock. */
DME_API void dt_TNDS_Do_InLineStrInvert(char *text);

DME_EXTERN_C_END

#endif /* MRVN_TNDS_H */
