/*
 * mrvn_dmacc.h - the DM account of a server: where it lives in the tree,
 * its address and credentials as two records, the HTTP proxy of its
 * connection, new nonces written back, and the tree's DM version and the
 * device identifier.
 *
 * Two account layouts are read.  A DM 1.1 tree (version "1.1") keeps its
 * accounts below "./SyncML/DMacc", each found by its "ServerId" leaf.  A DM
 * 1.2 tree (version "1.2") keeps them as DMAcc management objects: the MO
 * mapping (the tree context's moMappingUri) names the root whose children
 * of the DMAcc type are the accounts, each found by its "ServerID" leaf; a
 * type without a mapping is searched among the children of ".".  An
 * account's address is read as "AppAddr/Addr" with
 * "AppAddr/Port/<first>/PortNbr", or in the standard form
 * "AppAddr/<X>/Addr" with "AppAddr/<X>/Port/<Y>/PortNbr"; PortNbr is chr
 * or int, a number from 1 to 65535.  An account whose identifier leaf, or a
 * credential whose AAuthLevel, cannot be read (one left half-built) is
 * skipped, so it never hides the accounts after it.
 *
 * Engine-internal: no ACL or policy checks.  Every function here takes the
 * tree mutex (recursive), so a lookup never walks nodes that another
 * thread's Delete frees.  Nothing here logs a password, a nonce or a proxy
 * secret.  Texts returned are malloc'd; the caller frees them.
 */
#ifndef MRVN_DMACC_H
#define MRVN_DMACC_H

#include <stdint.h>
#include "dme/dme_export.h"
#include "dme/engine/mrvn_hal_http.h"

DME_EXTERN_C_BEGIN

typedef struct mrvn_DMTreeContext mrvn_DMTreeContext;

/* MO types of a DM 1.2 account, in the order they are tried. */
#define MRVN_DMACC_MO_TYPE    "urn:oma:mo:oma-dm-dmacc:1.0"
#define MRVN_DMACC_MO_TYPE_W7 "org.openmobilealliance/1.0/w7"

/* Root of the DM 1.1 accounts. */
#define MRVN_DM11_ACCOUNT_ROOT "./SyncML/DMacc"

/* The device identifier leaf. */
#define MRVN_DEVICE_ID_URI "./DevInfo/DevId"

/* DM versions of a tree (mrvn_DirectTreeOMAVersion, mrvn_DirectTreeFindAccURI). */
#define MRVN_DM_VERSION_UNKNOWN 0
#define MRVN_DM_VERSION_11      2
#define MRVN_DM_VERSION_12      3

/** The client credential record of a session's DM account. */
typedef struct mrvn_ClientInfo {
    char *userName;     /* owned: DM 1.1 UserName; DM 1.2 AAuthName of CLCRED */
    char *password;     /* owned, wiped when freed: ClientPW; AAuthSecret of CLCRED */
    uint8_t *nonce;     /* owned bytes and a NUL, wiped when freed; null when empty */
    int32_t nonceLength;
    int32_t authType;   /* MRVN_AUTH_* of mrvn_auth.h: 0 none, 1 basic, 2 MD5, 3 HMAC */
    char *nonceUri;     /* owned: the node that receives a new client nonce */
} mrvn_ClientInfo;

/** The server credential record of a session's DM account. */
typedef struct mrvn_ServerInfo {
    char *serverId;     /* owned: DM 1.1 the identifier asked for; DM 1.2 AAuthName of SRVCRED */
    char *password;     /* owned, wiped when freed: ServerPW; AAuthSecret of SRVCRED */
    uint8_t *nonce;     /* owned bytes and a NUL, wiped when freed; null when empty */
    int32_t nonceLength;
    int32_t authType;   /* 1 basic, 2 MD5 digest, 3 HMAC */
    char *serverUrl;    /* owned: the address requests go to, with the port in its host part */
    uint16_t port;      /* 1 .. 65535 once loaded */
    char *reserved;     /* owned, released with the record; not filled here */
    char *nonceUri;     /* owned: the node that receives a new server nonce */
} mrvn_ServerInfo;

/* ---- Records ---------------------------------------------------------------
 * Initialize zeroes a record (null ignored).  Free wipes its secrets
 * (password, nonce, proxy secret), frees every owned field and zeroes the
 * record; null is ignored and a second call is harmless.  No lock. */

DME_API void mrvn_DirectTreeInitializeServerInfo(mrvn_ServerInfo *info);
DME_API void mrvn_DirectTreeInitializeClientInfo(mrvn_ClientInfo *info);
DME_API void mrvn_DirectTreeInitializeConnParam(mrvn_ProxyInfo *info);
DME_API void mrvn_DirectTreeFreeServerInfo(mrvn_ServerInfo *info);
DME_API void mrvn_DirectTreeFreeClientInfo(mrvn_ClientInfo *info);
DME_API void mrvn_DirectTreeFreeConnParam(mrvn_ProxyInfo *info);

/* ---- Lookups ---------------------------------------------------------------- */

/**
 * The instance URI of MO `type` from the MO mapping, in *out (caller
 * frees).  MRVN_OK when mapped; MRVN_ERR_NOT_FOUND when not, *out then
 * holding the default MO path (the context's defaultMoPath, or ".");
 * MRVN_ERR_NOT_FOUND also for a null or empty type or a null out (*out
 * untouched); MRVN_ERR_NO_MEMORY (*out null); MRVN_ERR_NOT_INITIALIZED for
 * a null context (*out null).
 */
DME_API int32_t mrvn_DirectTreeFindMoByType(mrvn_DMTreeContext *context, const char *type, char **out);

/**
 * URI of the account of `server` (caller frees), or null: none matches, a
 * null or empty server, a `version` other than MRVN_DM_VERSION_11 (below
 * "./SyncML/DMacc", by ServerId) or MRVN_DM_VERSION_12 (children of type
 * `moType` of its mapped root, by ServerID), or no memory.  Identifiers
 * are compared exactly.
 */
DME_API char *mrvn_DirectTreeFindAccURI(mrvn_DMTreeContext *context, const char *server, const char *moType,
                                        int32_t version);

/**
 * Read the account of `server` into both records, which must be zeroed or
 * filled by an earlier call (what they held is released first).  MRVN_OK;
 * MRVN_ERR_FAILED no account, an unknown tree version, or a required item
 * missing or invalid (what was read stays in the records: the caller frees
 * them in every case); MRVN_ERR_INVALID_PARAM a null or empty argument;
 * MRVN_ERR_NOT_INITIALIZED a null context.  A credential's type is
 * "BASIC", "DIGEST" or "HMAC" in any letter case, or "HTTP-BASIC" or
 * "HTTP-DIGEST"; its nonce is required (DM 1.2: format bin) except for
 * BASIC, which loads with an empty one.  The server URL is the address
 * with ":<port>" put in its host part when that holds no ":".
 */
DME_API int32_t mrvn_DirectTreeGetAccInfo(mrvn_DMTreeContext *context, const char *server, mrvn_ServerInfo *serverInfo,
                                          mrvn_ClientInfo *clientInfo);

/**
 * The HTTP proxy of the DM 1.2 account of `server`: its ToConRef's first
 * child names in "ConRef" the connectivity node read by
 * mrvn_DirectGetProxyInfo.  `proxy` must be zeroed or filled before (what
 * it held is released first).  MRVN_OK, also when the account has no
 * ToConRef or ConRef (the record stays empty) or its proxy is incomplete
 * (what was found stays); MRVN_ERR_FAILED no account (or a null server);
 * MRVN_ERR_NO_MEMORY; MRVN_ERR_INVALID_PARAM a null record;
 * MRVN_ERR_NOT_INITIALIZED a null context.
 */
DME_API int32_t mrvn_DirectTreeGetHttpProxyInfo(mrvn_DMTreeContext *context, const char *server,
                                                mrvn_ProxyInfo *proxy);

/**
 * The proxy of the connectivity node `conUri`: "ProxyInfo/Addr" and, from
 * the first child of "ProxyInfo/AuthInfo", "AuthName", "AuthSecret" and
 * "AuthType", into `proxy` (each field it fills is released first).
 * MRVN_OK when all four were found; MRVN_ERR_FAILED otherwise (what was
 * found stays); MRVN_ERR_NO_MEMORY; MRVN_ERR_INVALID_PARAM a null record;
 * MRVN_ERR_NOT_INITIALIZED a null context.
 */
DME_API int32_t mrvn_DirectGetProxyInfo(mrvn_DMTreeContext *context, const char *conUri, mrvn_ProxyInfo *proxy);

/**
 * Copy of "./DevInfo/DevId" (chr) in *out (caller frees).  MRVN_OK;
 * MRVN_ERR_FAILED absent or empty; MRVN_ERR_NO_MEMORY;
 * MRVN_ERR_INVALID_PARAM a null out; MRVN_ERR_NOT_INITIALIZED a null context.
 */
DME_API int32_t mrvn_DirectTreeGetDeviceID(mrvn_DMTreeContext *context, char **out);

/**
 * MRVN_DM_VERSION_12 for a tree version "1.2", MRVN_DM_VERSION_11 for
 * "1.1", MRVN_DM_VERSION_UNKNOWN for any other or a null context.
 */
DME_API int32_t mrvn_DirectTreeOMAVersion(mrvn_DMTreeContext *context);

/* ---- Nonces -------------------------------------------------------------------
 * Store `length` bytes of `nonce` (and a NUL) as the value and size of the
 * node `nonceUri` (a record's nonceUri), marking its tree changed; the
 * session syncs the tree later.  MRVN_OK; MRVN_ERR_NOT_INITIALIZED a null
 * context; MRVN_ERR_INVALID_PARAM a null nonce, a length of 0 or a
 * malformed URI; MRVN_ERR_NO_MEMORY; else the tree store's result
 * (MRVN_ERR_STORE_NODE_NOT_FOUND for a missing node). */

DME_API int32_t mrvn_DirectTreeSetServerNonce(mrvn_DMTreeContext *context, const char *nonceUri,
                                              const uint8_t *nonce, uint16_t length);
DME_API int32_t mrvn_DirectTreeSetClientNonce(mrvn_DMTreeContext *context, const char *nonceUri,
                                              const uint8_t *nonce, uint16_t length);

DME_EXTERN_C_END

#endif /* MRVN_DMACC_H */
