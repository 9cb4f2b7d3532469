/*
 * mrvn_dme_notify.h - the host's entry for a server's notification message
 * (package #0), which starts a server-initiated session.
 *
 * The host receives the notification on its own channel (WAP push, SMS)
 * and hands its bytes to mrvn_dme_processNotification.  The engine decodes
 * the trigger header, checks the server's MD5 digest with the credentials
 * that the DM account of the named server holds, and answers the fields
 * the host needs to start the session: the server identifier, the session
 * identifier and the flags go into the session attributes of the workflow
 * controller (flags 2 marks a server-initiated session).
 *
 * The engine handle is opaque here; it is the one initialisation gave the
 * host.  Nothing is allocated for the host: the record is the caller's and
 * its body pointer points into the caller's package.
 */
#ifndef MRVN_DME_NOTIFY_H
#define MRVN_DME_NOTIFY_H

#include <stdint.h>
#include "dme/dme_export.h"

DME_EXTERN_C_BEGIN

typedef struct mrvn_EngineContext mrvn_EngineContext;

/* Bytes of the longest server identifier a notification can carry. */
#define MRVN_NOTIFY_SERVER_ID_MAX 255

/* Values of mrvn_NotificationInfo.flags. */
#define MRVN_NOTIFY_FLAGS_USER   1  /* the user initiated the notification */
#define MRVN_NOTIFY_FLAGS_SERVER 2  /* the server initiated it */

/* UI modes a server may ask for. */
#define MRVN_NOTIFY_UI_NOT_SPECIFIED 0
#define MRVN_NOTIFY_UI_BACKGROUND    1
#define MRVN_NOTIFY_UI_INFORMATIVE   2
#define MRVN_NOTIFY_UI_INTERACTION   3

/** What a verified notification tells the host. */
typedef struct mrvn_NotificationInfo {
    uint16_t version;       /* notification version x 10: 11 or 12 */
    char serverId[MRVN_NOTIFY_SERVER_ID_MAX + 1]; /* terminated */
    uint16_t sessionId;     /* the session identifier the server chose */
    uint16_t flags;         /* MRVN_NOTIFY_FLAGS_SERVER for a server initiator, else _USER */
    int32_t uiMode;         /* MRVN_NOTIFY_UI_* */
    uint16_t bodyLength;    /* the low 16 bits of the vendor body's length */
    const uint8_t *body;    /* the vendor body, inside the caller's package; not terminated */
} mrvn_NotificationInfo;

/**
 * Decodes and verifies the notification of `length` bytes at `package` and
 * fills `info`.  Call from any thread; the DM account is read under the
 * tree's lock.  Results: MRVN_OK (0); MRVN_ERR_INVALID_PARAM (2) a null or
 * invalid engine, a null package or info, a package shorter than 25 bytes
 * or one whose server identifier runs past its end or holds a NUL;
 * MRVN_ERR_NO_MEMORY (4); MRVN_ERR_UNSUPPORTED (15) a version other than
 * 1.1 or 1.2; the account reader's code when the server has no DM account;
 * MRVN_ERR_AUTHENTICATION (19) a digest that matches neither the stored
 * server nonce nor four zero bytes.  On any failure `info` is untouched.
 */
DME_API int32_t mrvn_dme_processNotification(mrvn_EngineContext *engine, const uint8_t *package, uint32_t length,
                                             mrvn_NotificationInfo *info);

DME_EXTERN_C_END

#endif /* MRVN_DME_NOTIFY_H */
