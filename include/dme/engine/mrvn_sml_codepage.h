/*
 * mrvn_sml_codepage.h - the SyncML code pages, WBXML global tokens and the
 * MIME type table.
 *
 * Three code pages are known: SyncML (page 0 on the wire), MetInf (page 1)
 * and DevInf.  Inside the engine they are numbered 1, 2 and 3; 0 means no
 * page.  A tag identifier is unique across the three pages and carries its
 * page and WBXML token:
 *
 *     identifier = page << 8 | token      (0 = unknown tag)
 *
 * so MRVN_SML_TAG_TOKEN() and MRVN_SML_TAG_PAGE() recover both without a
 * lookup.  The WBXML writer emits MRVN_SML_TAG_TOKEN(id), with
 * MRVN_WBXML_CONTENT added for an element with content.
 *
 * The tables are constant: every function is reentrant and safe from any
 * thread, allocates nothing and logs nothing.  Texts returned are static
 * and never freed.
 */
#ifndef MRVN_SML_CODEPAGE_H
#define MRVN_SML_CODEPAGE_H

#include <stdint.h>
#include "dme/dme_export.h"

DME_EXTERN_C_BEGIN

/* ---- Code pages ---------------------------------------------------------- */

#define MRVN_SML_PAGE_NONE   0u
#define MRVN_SML_PAGE_SYNCML 1u   /* WBXML page 0, namespace "SYNCML:SYNCML1.x" */
#define MRVN_SML_PAGE_METINF 2u   /* WBXML page 1, namespace "syncml:metinf" */
#define MRVN_SML_PAGE_DEVINF 3u   /* namespace "syncml:devinf" */

/* ---- WBXML global tokens -------------------------------------------------- */

#define MRVN_WBXML_SWITCH_PAGE 0x00u
#define MRVN_WBXML_END         0x01u
#define MRVN_WBXML_ENTITY      0x02u
#define MRVN_WBXML_STR_I       0x03u
#define MRVN_WBXML_LITERAL     0x04u
#define MRVN_WBXML_STR_T       0x83u
#define MRVN_WBXML_OPAQUE      0xC3u
#define MRVN_WBXML_CONTENT     0x40u  /* tag bit: the element has content */
#define MRVN_WBXML_ATTRIBUTES  0x80u  /* tag bit: attributes follow */
#define MRVN_WBXML_TOKEN_MASK  0x3Fu

/* Document header values */
#define MRVN_WBXML_VERSION_1_2    0x02u
#define MRVN_WBXML_PUBID_SYNCML12 0x1201u
#define MRVN_WBXML_PUBID_SYNCML11 0x0FD3u
#define MRVN_WBXML_CHARSET_UTF8   106u

/* ---- Tag identifiers -------------------------------------------------------- */

#define MRVN_SML_TAG_ID(page, token) ((uint32_t)(((uint32_t)(page) << 8) | (uint32_t)(token)))
#define MRVN_SML_TAG_TOKEN(id)       ((uint8_t)((id) & 0xFFu))
#define MRVN_SML_TAG_PAGE(id)        ((uint32_t)((id) >> 8))

#define MRVN_SML_TAG_UNKNOWN 0u

/** Tags of the SyncML page (WBXML page 0). */
typedef enum mrvn_SmlTag {
    MRVN_SML_TAG_Add = 0x105,
    MRVN_SML_TAG_Alert = 0x106,
    MRVN_SML_TAG_Archive = 0x107,
    MRVN_SML_TAG_Atomic = 0x108,
    MRVN_SML_TAG_Chal = 0x109,
    MRVN_SML_TAG_Cmd = 0x10A,
    MRVN_SML_TAG_CmdID = 0x10B,
    MRVN_SML_TAG_CmdRef = 0x10C,
    MRVN_SML_TAG_Copy = 0x10D,
    MRVN_SML_TAG_Cred = 0x10E,
    MRVN_SML_TAG_Data = 0x10F,
    MRVN_SML_TAG_Delete = 0x110,
    MRVN_SML_TAG_Exec = 0x111,
    MRVN_SML_TAG_Final = 0x112,
    MRVN_SML_TAG_Get = 0x113,
    MRVN_SML_TAG_Item = 0x114,
    MRVN_SML_TAG_Lang = 0x115,
    MRVN_SML_TAG_LocName = 0x116,
    MRVN_SML_TAG_LocURI = 0x117,
    MRVN_SML_TAG_Map = 0x118,
    MRVN_SML_TAG_MapItem = 0x119,
    MRVN_SML_TAG_Meta = 0x11A,
    MRVN_SML_TAG_MsgID = 0x11B,
    MRVN_SML_TAG_MsgRef = 0x11C,
    MRVN_SML_TAG_NoResp = 0x11D,
    MRVN_SML_TAG_NoResults = 0x11E,
    MRVN_SML_TAG_Put = 0x11F,
    MRVN_SML_TAG_Replace = 0x120,
    MRVN_SML_TAG_RespURI = 0x121,
    MRVN_SML_TAG_Results = 0x122,
    MRVN_SML_TAG_Search = 0x123,
    MRVN_SML_TAG_Sequence = 0x124,
    MRVN_SML_TAG_SessionID = 0x125,
    MRVN_SML_TAG_SftDel = 0x126,
    MRVN_SML_TAG_Source = 0x127,
    MRVN_SML_TAG_SourceRef = 0x128,
    MRVN_SML_TAG_Status = 0x129,
    MRVN_SML_TAG_Sync = 0x12A,
    MRVN_SML_TAG_SyncBody = 0x12B,
    MRVN_SML_TAG_SyncHdr = 0x12C,
    MRVN_SML_TAG_SyncML = 0x12D,
    MRVN_SML_TAG_Target = 0x12E,
    MRVN_SML_TAG_TargetRef = 0x12F,
    MRVN_SML_TAG_VerDTD = 0x131,
    MRVN_SML_TAG_VerProto = 0x132,
    MRVN_SML_TAG_NumberOfChanges = 0x133,
    MRVN_SML_TAG_MoreData = 0x134,
    MRVN_SML_TAG_Field = 0x135,
    MRVN_SML_TAG_Filter = 0x136,
    MRVN_SML_TAG_Record = 0x137,
    MRVN_SML_TAG_FilterType = 0x138,
    MRVN_SML_TAG_SourceParent = 0x139,
    MRVN_SML_TAG_TargetParent = 0x13A,
    MRVN_SML_TAG_Move = 0x13B,
    MRVN_SML_TAG_Correlator = 0x13C
} mrvn_SmlTag;

/** Tags of the MetInf page (WBXML page 1). */
typedef enum mrvn_MetInfTag {
    MRVN_MET_TAG_Anchor = 0x205,
    MRVN_MET_TAG_EMI = 0x206,
    MRVN_MET_TAG_Format = 0x207,
    MRVN_MET_TAG_FreeID = 0x208,
    MRVN_MET_TAG_FreeMem = 0x209,
    MRVN_MET_TAG_Last = 0x20A,
    MRVN_MET_TAG_Mark = 0x20B,
    MRVN_MET_TAG_MaxMsgSize = 0x20C,
    MRVN_MET_TAG_Mem = 0x20D,
    MRVN_MET_TAG_MetInf = 0x20E,
    MRVN_MET_TAG_Next = 0x20F,
    MRVN_MET_TAG_NextNonce = 0x210,
    MRVN_MET_TAG_SharedMem = 0x211,
    MRVN_MET_TAG_Size = 0x212,
    MRVN_MET_TAG_Type = 0x213,
    MRVN_MET_TAG_Version = 0x214,
    MRVN_MET_TAG_MaxObjSize = 0x215,
    MRVN_MET_TAG_FieldLevel = 0x216
} mrvn_MetInfTag;

/** Tags of the DevInf page. */
typedef enum mrvn_DevInfTag {
    MRVN_DEV_TAG_CTCap = 0x305,
    MRVN_DEV_TAG_CTType = 0x306,
    MRVN_DEV_TAG_DataStore = 0x307,
    MRVN_DEV_TAG_DataType = 0x308,
    MRVN_DEV_TAG_DevID = 0x309,
    MRVN_DEV_TAG_DevInf = 0x30A,
    MRVN_DEV_TAG_DevTyp = 0x30B,
    MRVN_DEV_TAG_DisplayName = 0x30C,
    MRVN_DEV_TAG_DSMem = 0x30D,
    MRVN_DEV_TAG_Ext = 0x30E,
    MRVN_DEV_TAG_FwV = 0x30F,
    MRVN_DEV_TAG_HwV = 0x310,
    MRVN_DEV_TAG_Man = 0x311,
    MRVN_DEV_TAG_MaxGUIDSize = 0x312,
    MRVN_DEV_TAG_MaxID = 0x313,
    MRVN_DEV_TAG_MaxMem = 0x314,
    MRVN_DEV_TAG_Mod = 0x315,
    MRVN_DEV_TAG_OEM = 0x316,
    MRVN_DEV_TAG_ParamName = 0x317,
    MRVN_DEV_TAG_PropName = 0x318,
    MRVN_DEV_TAG_Rx = 0x319,
    MRVN_DEV_TAG_Rx_Pref = 0x31A,   /* "Rx-Pref" */
    MRVN_DEV_TAG_SharedMem = 0x31B,
    MRVN_DEV_TAG_Size = 0x31C,
    MRVN_DEV_TAG_SourceRef = 0x31D,
    MRVN_DEV_TAG_SwV = 0x31E,
    MRVN_DEV_TAG_SyncCap = 0x31F,
    MRVN_DEV_TAG_SyncType = 0x320,
    MRVN_DEV_TAG_Tx = 0x321,
    MRVN_DEV_TAG_Tx_Pref = 0x322,   /* "Tx-Pref" */
    MRVN_DEV_TAG_ValEnum = 0x323,
    MRVN_DEV_TAG_VerCT = 0x324,
    MRVN_DEV_TAG_VerDTD = 0x325,
    MRVN_DEV_TAG_XNam = 0x326,
    MRVN_DEV_TAG_XVal = 0x327,
    MRVN_DEV_TAG_UTC = 0x328,
    MRVN_DEV_TAG_SupportNumberOfChanges = 0x329,
    MRVN_DEV_TAG_SupportLargeObjs = 0x32A
} mrvn_DevInfTag;

/* ---- Lookups ------------------------------------------------------------------ */

/**
 * Code page of an XML namespace: "SYNCML:SYNCML" followed by anything gives
 * page 1, "syncml:metinf" page 2, "syncml:devinf" page 3 (exact case);
 * anything else, null included, gives MRVN_SML_PAGE_NONE (0).
 */
DME_API uint32_t mrvn_spGetCodePageByNameSpace(const char *nameSpace);

/**
 * Tag identifier of element `name` (exact case) on `page`;
 * MRVN_SML_TAG_UNKNOWN (0) when unknown, for page 0 and for a null name.
 */
DME_API uint32_t mrvn_spGetTagIDByStringAndCodePage(const char *name, uint32_t page);

/**
 * Tag identifier of WBXML `token` on `page`; the token's two top bits
 * (content and attribute flags) are ignored.  MRVN_SML_TAG_UNKNOWN (0)
 * when unknown and for page 0.
 */
DME_API uint32_t mrvn_spGetTagIDByCodeAndCodePage(uint32_t token, uint32_t page);

/** Element name of a tag identifier (static text, never freed), or null when unknown. */
DME_API const char *mrvn_spGetTagName(uint32_t tagId);

/* ---- MIME types ------------------------------------------------------------- */

#define MRVN_MIME_NOTIFICATION 0   /* "application/vnd.syncml.notification" */
#define MRVN_MIME_DM_XML       1   /* "application/vnd.syncml.dm+xml" */
#define MRVN_MIME_DM_WBXML     2   /* "application/vnd.syncml.dm+wbxml" */
#define MRVN_MIME_OMA_DD_XML   3   /* "application/vnd.oma.dd+xml" */
#define MRVN_MIME_WAMP_DDT_XML 4   /* "application/x-wamp.ddt+xml" */
#define MRVN_MIME_OCTET_STREAM 5   /* "application/octet-stream" */
#define MRVN_MIME_TNDS_XML     6   /* "application/vnd.syncml.dmtnds+xml" */
#define MRVN_MIME_TNDS_WBXML   7   /* "application/vnd.syncml.dmtnds+wbxml" */
#define MRVN_MIME_TEXT_PLAIN   8   /* "text/plain" */
#define MRVN_MIME_COUNT        9

/**
 * Stores in *text the MIME type text of table entry `id` (0..8).  The text
 * is static: the caller never frees it.  MRVN_OK, or MRVN_ERR_INVALID_PARAM
 * for a null `text` or an id outside the table (*text is then null, when
 * given).
 */
DME_API int32_t mrvn_GetMimeTypeStringByID(int32_t id, const char **text);

/**
 * Stores in *id the table entry of a MIME type text, compared ignoring
 * letter case and everything from the first ";" (parameters such as
 * "; charset=UTF-8"); surrounding white space of the type is ignored too.
 * A text the table does not hold gives MRVN_MIME_TEXT_PLAIN.  MRVN_OK, or
 * MRVN_ERR_INVALID_PARAM for a null argument.
 */
DME_API int32_t mrvn_GetMimeTypeIDByString(const char *text, int32_t *id);

/**
 * Node format code (mrvn_NodeFormat) of a TNDS format element token:
 * 08 b64, 09 bin, 0A bool, 0B chr, 10 date, 1B float, 1E int, 24 and 25
 * node, 27 null, 32 time, 39 xml; any other token gives MRVN_FORMAT_UNSET
 * (0).
 */
DME_API uint32_t mrvn_DMUtilConvToken2Format(uint32_t token);

DME_EXTERN_C_END

#endif /* MRVN_SML_CODEPAGE_H */
