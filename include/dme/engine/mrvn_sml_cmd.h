/*
 * mrvn_sml_cmd.h - the SyncML command model: records, builders,
 * destroyers, command identifier numbering and search, the name tables of
 * the model, and the two alert facilities used outside the codec (alert
 * lists that seed the first package of a session, and generic alert
 * records that sessions turn into Alert commands).
 *
 * A SyncML message lives in memory as a command list: a mrvn_ListNode head
 * whose first element is the header (type MRVN_SML_CMD_HEADER) and whose
 * further elements are the body's commands in document order; a Final, when
 * present, is last.  Records are plain heap records (calloc/malloc); every
 * pointer field owns what it points to and every text is a NUL-terminated
 * heap copy.  A null pointer means the element is absent.  Numeric fields
 * that may be missing hold MRVN_SML_ABSENT.
 *
 * Embedded list heads (items, nested commands, EMI texts) may be left
 * zero-filled (both pointers null) by an allocator: builders, destroyers and
 * the writer treat such a head as an empty list.
 *
 * Builders fill a record the caller allocated and take over every pointer
 * passed in.  Where a builder takes a list head, the record's own list is
 * made empty first and, when the given head is non-null and passes
 * mrvn_ListValid, its elements are moved in order, leaving it empty.
 *
 * Nothing here locks or logs; a command list belongs to one thread at a
 * time.  This module spans mrvn_sml_cmd.cpp and mrvn_sml_cmd_alert.cpp: the
 * alert facilities build and free records of the same model with the same
 * helpers, and are apart only to keep each source unit small.
 */
#ifndef MRVN_SML_CMD_H
#define MRVN_SML_CMD_H

#include <stddef.h>
#include <stdint.h>
#include "dme/dme_export.h"
#include "dme/engine/mrvn_list.h"

DME_EXTERN_C_BEGIN

/** Value of a missing numeric field (CmdID, MsgID, MsgRef, CmdRef, Data). */
#define MRVN_SML_ABSENT UINT64_C(0xFFFFFFFFFFFFFFFF)

/** Encoding flag of the reader and the writer. */
#define MRVN_SML_ENCODING_XML   0u
#define MRVN_SML_ENCODING_WBXML 1u

/** VerDTD and VerProto codes of the header. */
#define MRVN_SML_VERSION_1_1 2u /* VerDTD "1.1", VerProto "DM/1.1" */
#define MRVN_SML_VERSION_1_2 3u /* VerDTD "1.2", VerProto "DM/1.2" */

/** Command type codes; the order indexes mrvn_CommandName. */
typedef enum mrvn_SmlCmdType {
    MRVN_SML_CMD_UNKNOWN = 0,
    MRVN_SML_CMD_HEADER = 1,   /* "SyncHdr" */
    MRVN_SML_CMD_ALERT = 2,    /* "Alert" */
    MRVN_SML_CMD_ATOMIC = 3,   /* "Atomic" */
    MRVN_SML_CMD_COPY = 4,     /* "Copy" */
    MRVN_SML_CMD_EXEC = 5,     /* "Exec" */
    MRVN_SML_CMD_GET = 6,      /* "Get" */
    MRVN_SML_CMD_RESULTS = 7,  /* "Results" */
    MRVN_SML_CMD_SEQUENCE = 8, /* "Sequence" */
    MRVN_SML_CMD_STATUS = 9,   /* "Status" */
    MRVN_SML_CMD_ADD = 10,     /* "Add" */
    MRVN_SML_CMD_REPLACE = 11, /* "Replace" */
    MRVN_SML_CMD_DELETE = 12,  /* "Delete" */
    MRVN_SML_CMD_FINAL = 13    /* "Final" */
} mrvn_SmlCmdType;

/** Meta Mark codes; 0 = absent. */
typedef enum mrvn_SmlMark {
    MRVN_SML_MARK_NONE = 0,
    MRVN_SML_MARK_FATAL = 1,         /* "fatal" */
    MRVN_SML_MARK_CRITICAL = 2,      /* "critical" */
    MRVN_SML_MARK_MINOR = 3,         /* "minor" */
    MRVN_SML_MARK_WARNING = 4,       /* "warning" */
    MRVN_SML_MARK_INFORMATIONAL = 5, /* "informational" */
    MRVN_SML_MARK_HARMLESS = 6,      /* "harmless" */
    MRVN_SML_MARK_INDETERMINATE = 7  /* "indeterminate" */
} mrvn_SmlMark;

/** mrvn_SmlPCData kinds. */
#define MRVN_SML_PCDATA_TEXT   0u /* XML: escaped text */
#define MRVN_SML_PCDATA_OPAQUE 1u /* XML: CDATA section */

/* ---- Records ------------------------------------------------------------- */

/** Bytes of a Data element. */
typedef struct mrvn_SmlPCData {
    uint64_t length;  /* content bytes (written lengths stay below 2^32) */
    uint8_t *content; /* owned; the reader stores length + 1 bytes, last NUL */
    uint32_t kind;    /* MRVN_SML_PCDATA_TEXT or MRVN_SML_PCDATA_OPAQUE */
} mrvn_SmlPCData;

/** Meta (MetInf members). */
typedef struct mrvn_SmlMeta {
    mrvn_ListNode emi;   /* list of mrvn_StrListItem, document order */
    uint32_t format;     /* mrvn_NodeFormat code, 0 = absent */
    uint32_t mark;       /* mrvn_SmlMark, 0 = absent */
    char *type;          /* MIME or management-object type */
    uint64_t maxMsgSize; /* 0 = absent */
    uint64_t maxObjSize; /* 0 = absent */
    char *nextNonce;     /* nonce text (Base64) */
    uint64_t size;       /* 0 = absent */
} mrvn_SmlMeta;

/** A Target or a Source. */
typedef struct mrvn_SmlLocation {
    char *locURI;  /* required wherever a location is written */
    char *locName; /* optional */
} mrvn_SmlLocation;

/** Credentials of a header. */
typedef struct mrvn_SmlCred {
    mrvn_SmlMeta *meta;   /* optional */
    mrvn_SmlPCData *data; /* required for writing */
} mrvn_SmlCred;

/** Challenge of a Status. */
typedef struct mrvn_SmlChal {
    mrvn_SmlMeta *meta; /* required for writing */
} mrvn_SmlChal;

/** One Item of a command. */
typedef struct mrvn_SmlItem {
    mrvn_SmlLocation *target;
    mrvn_SmlLocation *source;
    mrvn_SmlMeta *meta;
    mrvn_SmlPCData *data;
    uint32_t moreData; /* 1: the item carries MoreData */
    mrvn_ListNode node;
} mrvn_SmlItem;

/** Header (type 1). */
typedef struct mrvn_SmlSyncHdr {
    uint32_t verDTD;           /* MRVN_SML_VERSION_* */
    uint32_t verProto;         /* MRVN_SML_VERSION_* */
    uint32_t sessionID;        /* the builder stores a 16-bit value */
    uint64_t msgID;
    mrvn_SmlLocation *target;  /* required */
    mrvn_SmlLocation *source;  /* required */
    char *respURI;
    mrvn_SmlCred *cred;
    mrvn_SmlMeta *meta;
} mrvn_SmlSyncHdr;

/** Alert (type 2). */
typedef struct mrvn_SmlAlert {
    uint64_t cmdID;
    uint64_t data;      /* alert code, MRVN_SML_ABSENT when missing */
    char *correlator;
    mrvn_ListNode items; /* mrvn_SmlItem */
} mrvn_SmlAlert;

/** Atomic (type 3) and Sequence (type 8). */
typedef struct mrvn_SmlAtomic {
    uint64_t cmdID;
    mrvn_SmlMeta *meta;
    mrvn_ListNode cmds; /* nested mrvn_SmlCmd */
} mrvn_SmlAtomic;

/** Copy (4), Get (6), Add (10), Replace (11), Delete (12). */
typedef struct mrvn_SmlGeneric {
    uint64_t cmdID;
    mrvn_SmlMeta *meta;
    mrvn_ListNode items;
} mrvn_SmlGeneric;

/** Exec (type 5). */
typedef struct mrvn_SmlExec {
    uint64_t cmdID;
    mrvn_SmlMeta *meta;
    char *correlator;
    mrvn_ListNode items;
} mrvn_SmlExec;

/** Results (type 7). */
typedef struct mrvn_SmlResults {
    uint64_t cmdID;
    uint64_t msgRef; /* MRVN_SML_ABSENT when missing */
    uint64_t cmdRef;
    mrvn_SmlMeta *meta;
    char *targetRef;
    char *sourceRef;
    mrvn_ListNode items;
} mrvn_SmlResults;

/** Status (type 9). */
typedef struct mrvn_SmlStatus {
    uint64_t cmdID;
    uint64_t msgRef;
    uint64_t cmdRef;
    uint32_t cmd;        /* type code of the command answered, 1..12 */
    char *targetRef;
    char *sourceRef;
    mrvn_SmlChal *chal;
    uint64_t data;       /* status code, MRVN_SML_ABSENT when missing */
    mrvn_ListNode items;
} mrvn_SmlStatus;

/**
 * One command of any type; every record has the same size, so it can be
 * allocated before its type is known.  Final (13) has no fields.  The union
 * member to use follows `type`: hdr (1), alert (2), atomic (3, 8),
 * generic (4, 6, 10, 11, 12), exec (5), results (7), status (9).  Every
 * layout but hdr begins with cmdID.
 */
typedef struct mrvn_SmlCmd {
    uint32_t type; /* mrvn_SmlCmdType */
    union {
        mrvn_SmlSyncHdr hdr;
        mrvn_SmlAlert alert;
        mrvn_SmlAtomic atomic;
        mrvn_SmlGeneric generic;
        mrvn_SmlExec exec;
        mrvn_SmlResults results;
        mrvn_SmlStatus status;
    } u;
    uint32_t noResp;    /* 1: the server sent NoResp on this command */
    uint32_t resent;    /* 1: a command of the engine sent again after a failure answer; the next
                           such answer is final (never written; builders leave it as it was) */
    mrvn_ListNode node; /* link in a command list */
} mrvn_SmlCmd;

/** Link of a list element back to its record. */
#define MRVN_SML_CMD_OF(link)  MRVN_LIST_ENTRY(link, mrvn_SmlCmd, node)
#define MRVN_SML_ITEM_OF(link) MRVN_LIST_ENTRY(link, mrvn_SmlItem, node)

/** One item of a generic alert; chain newest first. */
typedef struct mrvn_GenericAlertItem {
    uint32_t dataLength; /* bytes of data (without the NUL) */
    char *data;          /* owned: dataLength bytes plus NUL, or null */
    uint32_t format;     /* mrvn_NodeFormat */
    char *type;
    uint32_t mark;       /* mrvn_SmlMark */
    char *source;        /* source LocURI */
    char *target;        /* target LocURI */
    struct mrvn_GenericAlertItem *next;
} mrvn_GenericAlertItem;

/** A generic alert handed to a session (code 1226 by the engine's callers). */
typedef struct mrvn_GenericAlert {
    uint32_t code;
    char *correlator;             /* owned, or null */
    mrvn_GenericAlertItem *items; /* first of the chain, newest first */
} mrvn_GenericAlert;

/* ---- Builders: fill a caller's record, take over every pointer ---------- */
/*
 * Each sets the type code (command builders) and every field of its record;
 * a null record is ignored.  They cannot fail and return nothing.  The
 * record takes over every pointer given (whatever it pointed to before is
 * not freed).  Its list link and its NoResp flag are left as they were.
 * List heads are moved in as the file comment says.
 */

/** Header: type 1 and all fields. */
DME_API void mrvn_BldBuildSyncHdr(mrvn_SmlCmd *header, uint32_t verDTD, uint32_t verProto, uint16_t sessionID,
                                  uint64_t msgID, mrvn_SmlLocation *target, mrvn_SmlLocation *source,
                                  char *respURI, mrvn_SmlCred *cred, mrvn_SmlMeta *meta);
DME_API void mrvn_BldBuildCmdAlert(mrvn_SmlCmd *cmd, uint64_t cmdID, uint64_t data, char *correlator,
                                   mrvn_ListNode *items);
DME_API void mrvn_BldBuildCmdAtomic(mrvn_SmlCmd *cmd, uint64_t cmdID, mrvn_SmlMeta *meta, mrvn_ListNode *cmds);
DME_API void mrvn_BldBuildCmdSequence(mrvn_SmlCmd *cmd, uint64_t cmdID, mrvn_SmlMeta *meta, mrvn_ListNode *cmds);
DME_API void mrvn_BldBuildCmdCopy(mrvn_SmlCmd *cmd, uint64_t cmdID, mrvn_SmlMeta *meta, mrvn_ListNode *items);
DME_API void mrvn_BldBuildCmdGet(mrvn_SmlCmd *cmd, uint64_t cmdID, mrvn_SmlMeta *meta, mrvn_ListNode *items);
DME_API void mrvn_BldBuildCmdAdd(mrvn_SmlCmd *cmd, uint64_t cmdID, mrvn_SmlMeta *meta, mrvn_ListNode *items);
DME_API void mrvn_BldBuildCmdReplace(mrvn_SmlCmd *cmd, uint64_t cmdID, mrvn_SmlMeta *meta, mrvn_ListNode *items);
DME_API void mrvn_BldBuildCmdDelete(mrvn_SmlCmd *cmd, uint64_t cmdID, mrvn_SmlMeta *meta, mrvn_ListNode *items);
DME_API void mrvn_BldBuildCmdExec(mrvn_SmlCmd *cmd, uint64_t cmdID, mrvn_SmlMeta *meta, char *correlator,
                                  mrvn_ListNode *items);
DME_API void mrvn_BldBuildCmdResults(mrvn_SmlCmd *cmd, uint64_t cmdID, uint64_t msgRef, uint64_t cmdRef,
                                     mrvn_SmlMeta *meta, char *targetRef, char *sourceRef, mrvn_ListNode *items);
DME_API void mrvn_BldBuildCmdStatus(mrvn_SmlCmd *cmd, uint64_t cmdID, uint64_t msgRef, uint64_t cmdRef,
                                    uint32_t answered, char *targetRef, char *sourceRef, mrvn_SmlChal *chal,
                                    uint64_t data, mrvn_ListNode *items);
DME_API void mrvn_BldBuildTarget(mrvn_SmlLocation *location, char *locURI, char *locName);
DME_API void mrvn_BldBuildSource(mrvn_SmlLocation *location, char *locURI, char *locName);
DME_API void mrvn_BldBuildMeta(mrvn_SmlMeta *meta, uint32_t format, char *type, uint64_t size, uint32_t mark,
                               char *nextNonce, uint64_t maxMsgSize, uint64_t maxObjSize, mrvn_ListNode *emi);
DME_API void mrvn_BldBuildPCdata(mrvn_SmlPCData *data, uint64_t length, uint8_t *content, uint32_t kind);
DME_API void mrvn_BldBuildItem(mrvn_SmlItem *item, mrvn_SmlLocation *target, mrvn_SmlLocation *source,
                               mrvn_SmlMeta *meta, mrvn_SmlPCData *data, uint32_t moreData);
DME_API void mrvn_BldBuildCred(mrvn_SmlCred *cred, mrvn_SmlMeta *meta, mrvn_SmlPCData *data);
DME_API void mrvn_BldBuildChal(mrvn_SmlChal *chal, mrvn_SmlMeta *meta);

/* ---- Allocating builders and list helpers --------------------------------- */

/**
 * Appends a new item to `items`: Source LocURI a copy of sourceURI (no
 * Source when null), Meta with format, type (taken over on success, not
 * copied) and mark, and, when content is non-null, Data with a copy of
 * contentLength bytes (text kind).  The list owns the item.  MRVN_OK;
 * MRVN_ERR_INVALID_PARAM for a null, zero-filled or broken list;
 * MRVN_ERR_NO_MEMORY (nothing appended, type still the caller's).
 */
DME_API int32_t mrvn_BldBuildItemInstance(mrvn_ListNode *items, const char *sourceURI, uint32_t format, char *type,
                                          uint32_t mark, const void *content, uint64_t contentLength);
/**
 * Appends to `cmds` a new Status with the template's CmdID, MsgRef, CmdRef,
 * Cmd, TargetRef, SourceRef, Chal and Data.  The new Status takes over the
 * template's pointers (cleared in the template) and its items (the
 * template's list is left empty); the template record stays the caller's.
 * MRVN_OK; MRVN_ERR_INVALID_PARAM for a null template or a null,
 * zero-filled or broken list; MRVN_ERR_NO_MEMORY (template unchanged).
 */
DME_API int32_t mrvn_BldBuildPkgStatus(mrvn_ListNode *cmds, mrvn_SmlCmd *statusTemplate);
/**
 * Numbers the top-level Alert, Results, Status and Replace commands 1, 2,
 * 3 ... in list order; other commands keep their CmdID.  A null or
 * zero-filled list is ignored.
 */
DME_API void mrvn_BldSetListCmdIDs(mrvn_ListNode *cmds);
/**
 * First top-level command with this CmdID (nested commands are not
 * searched; the header matches 0 only, Final never), borrowed from the
 * list; null when none.
 */
DME_API mrvn_SmlCmd *mrvn_BldSearchCmd(const mrvn_ListNode *cmds, uint64_t cmdID);
/** Static element name of a type code 1..13 ("SyncHdr", "Alert", ...), "Unknown" otherwise; never freed. */
DME_API const char *mrvn_CommandName(uint32_t type);
/** Type code of an element name "SyncHdr" .. "Final" (exact case); MRVN_SML_CMD_UNKNOWN when unknown or null. */
DME_API uint32_t mrvn_CommandFromName(const char *name);
/** Static mark name of a code 1..7 ("fatal" ...), never freed; null otherwise. */
DME_API const char *mrvn_SmlMarkName(uint32_t mark);
/** Mark code of a name (exact case); MRVN_SML_MARK_NONE when unknown or null. */
DME_API uint32_t mrvn_SmlMarkFromName(const char *name);

/* ---- Destroyers (null is ignored) ----------------------------------------- */
/*
 * Each frees the record and everything it owns, recursively.  A record
 * linked in a list must be unlinked first (or destroyed with its list).
 */

DME_API void mrvn_BldDestroyPCData(mrvn_SmlPCData *data);
/** Frees the EMI texts (mrvn_StrListItem records), type, nonce and the record. */
DME_API void mrvn_BldDestroyMeta(mrvn_SmlMeta *meta);
/** Frees both texts and the record. */
DME_API void mrvn_BldDestroyLocation(mrvn_SmlLocation *location);
DME_API void mrvn_BldDestroyCred(mrvn_SmlCred *cred);
DME_API void mrvn_BldDestroyChal(mrvn_SmlChal *chal);
DME_API void mrvn_BldDestroyItem(mrvn_SmlItem *item);
/** Unlinks and destroys every item; the head itself is not freed and ends empty. */
DME_API void mrvn_BldDestroyItemList(mrvn_ListNode *items);
/**
 * Frees everything the command owns (nested commands recursively), then the
 * record.  A record whose type code is outside 1..13 (0 included: allocated
 * but never built) is left untouched, not freed.
 */
DME_API void mrvn_BldDestroyCmd(mrvn_SmlCmd *cmd);
/** Unlinks and destroys every command; the head itself is not freed and ends empty. */
DME_API void mrvn_BldDestroyCmdList(mrvn_ListNode *cmds);

/* ---- Alert lists (first package of a session) ----------------------------- */

/**
 * New list head, owned by the caller (release it with mrvn_DeleteAlertList):
 * mode 1 holds Alert 1201, mode 2 Alert 1200 (CmdID 0, no items), mode 0
 * nothing.  Null for a mode above 2 or out of memory.
 */
DME_API mrvn_ListNode *mrvn_NewAlertList(uint32_t mode);
/**
 * New unlinked Alert (CmdID 0, no items) with `code` and a copy of the
 * correlator (none when null), owned by the caller until a list takes it
 * (alone it goes with mrvn_BldDestroyCmd); null when out of memory.
 */
DME_API mrvn_SmlCmd *mrvn_NewAlert(uint32_t code, const char *correlator);
/**
 * Appends the unlinked Alert; the list then owns it.  MRVN_OK, or
 * MRVN_ERR_FAILED when either is null.
 */
DME_API int32_t mrvn_AlertListAddAlert(mrvn_ListNode *list, mrvn_SmlCmd *alert);
/**
 * New unlinked item, owned by the caller (release it with
 * mrvn_BldDestroyItem or hand it to mrvn_AlertAddItem): Data a copy of
 * `length` bytes of content (opaque kind) when length is non-zero, Meta
 * with format, a copy of type and mark, Source and Target LocURI copies
 * when given.  Null when format is 0, when length is non-zero and content
 * null, or out of memory.
 */
DME_API mrvn_SmlItem *mrvn_NewItem(uint64_t length, const void *content, uint32_t format, const char *type,
                                   uint32_t mark, const char *sourceURI, const char *targetURI);
/**
 * Appends the unlinked item to the Alert's items, which then own it (the
 * record's type is not checked).  MRVN_OK, or MRVN_ERR_FAILED when either
 * is null.
 */
DME_API int32_t mrvn_AlertAddItem(mrvn_SmlCmd *alert, mrvn_SmlItem *item);
/**
 * Destroys every command of the list and frees the head.  MRVN_OK, or
 * MRVN_ERR_FAILED for null.
 */
DME_API int32_t mrvn_DeleteAlertList(mrvn_ListNode *list);

/* ---- Generic alerts ------------------------------------------------------- */

/**
 * Initialises the caller's record (whatever it held before is not freed):
 * code, a copy of the correlator (none when null), no items.  Release its
 * contents with mrvn_FreeGenericAlert.  MRVN_OK; MRVN_ERR_INVALID_PARAM for
 * a null alert; MRVN_ERR_NO_MEMORY (code set, no correlator, no items).
 */
DME_API int32_t mrvn_SetAlert(mrvn_GenericAlert *alert, uint32_t code, const char *correlator);
/**
 * Puts a new item, owned by the alert, in front of the chain with copies of
 * type, source and target (each when given) and of at most dataLength bytes
 * of the data text, up to its NUL (no data when data is null or dataLength
 * 0); the stored length is the number of bytes copied.  MRVN_OK;
 * MRVN_ERR_INVALID_PARAM for a null alert; MRVN_ERR_NO_MEMORY, and then the
 * alert's correlator and all its items are released as well (the record
 * stays, emptied).
 */
DME_API int32_t mrvn_AddAlertItem(mrvn_GenericAlert *alert, uint32_t dataLength, const char *data, uint32_t format,
                                  const char *type, uint32_t mark, const char *sourceURI, const char *targetURI);
/** Frees data, type, source and target and clears them; not the record, not the link. */
DME_API void mrvn_FreeAlertItem(mrvn_GenericAlertItem *item);
/** Frees the correlator and every item (records included); the record stays with the caller, emptied. */
DME_API void mrvn_FreeGenericAlert(mrvn_GenericAlert *alert);

DME_EXTERN_C_END

#endif /* MRVN_SML_CMD_H */
