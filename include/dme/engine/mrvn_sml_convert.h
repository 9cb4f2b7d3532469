/*
 * mrvn_sml_convert.h - message conversion: the session's command lists to
 * and from the bytes of one SyncML message, kept within the server's
 * maximum message size, and readable renderings of messages for the log.
 *
 * The conversion runs on the session's own thread over the lists of its
 * session record (received, outgoing, pending); it takes no lock, never the
 * tree mutex, and only the refusals it describes are logged.
 */
#ifndef MRVN_SML_CONVERT_H
#define MRVN_SML_CONVERT_H

#include <stdint.h>
#include "dme/dme_export.h"

DME_EXTERN_C_BEGIN

typedef struct mrvn_SessionContext mrvn_SessionContext;

/** Status code that replaces the Results of a Get that no message could carry. */
#define MRVN_SML_STATUS_REQUEST_TOO_LARGE 413u

/**
 * Parses one received message into the session's received list.  The
 * session's acceptType decides the encoding (MRVN_MIME_DM_XML or
 * MRVN_MIME_DM_WBXML); the previous received list is destroyed only once
 * the type is known.  A message that does not parse leaves the received
 * list empty: a half-read message is never handed on.  MRVN_OK;
 * MRVN_ERR_INVALID_PARAM for null arguments or another content type (the
 * received list untouched); otherwise the reader's code.
 */
DME_API int32_t mrvn_SmlConvertFromSyncML(mrvn_SessionContext *session, const uint8_t *bytes, uint64_t length);

/**
 * Writes the session's outgoing list as one message, WBXML when the
 * session's wbxml flag is set, else XML (NUL one byte past *outLength),
 * within serverMaxMsgSize (0: no limit).  When the list is longer, the
 * header, the Statuses answering the server's header and an Alert 1222
 * stay, the other commands are kept in order while they fit, and the first
 * that does not fit and all after it are moved, in order, to the front of
 * the pending list; such a message goes without its Final (destroyed): the
 * processor ends the next message with its own.  The Results of a Get that
 * cannot fit even beside only the header, those Statuses and a Final are
 * destroyed and the Get is answered 413 (its Status in the list, or a new
 * Status in the Results' place).  MRVN_OK with *out a new buffer the caller
 * frees (free); MRVN_ERR_INVALID_PARAM for null arguments; MRVN_ERR_FAILED
 * (logged) when the fixed part, or another command, fits no message;
 * MRVN_ERR_NO_MEMORY; the writer's code.  On every failure *out is null,
 * *outLength 0, nothing is deferred and the outgoing list holds its
 * commands in their order (less Results already answered 413).
 */
DME_API int32_t mrvn_SmlConvertToSyncML(mrvn_SessionContext *session, uint8_t **out, uint64_t *outLength);

/**
 * The WBXML message as SyncML XML text, NUL-terminated, for the log.
 * MRVN_OK with *outXml a new text the caller frees (free);
 * MRVN_ERR_INVALID_PARAM for null arguments; the reader's or the writer's
 * code.  *outXml is null on failure.
 */
DME_API int32_t mrvn_TranslatorSml2Xml(const uint8_t *wbxml, uint64_t length, char **outXml);

/** The same as mrvn_TranslatorSml2Xml (the session flow's name for it); *outXml null on failure. */
DME_API int32_t mrvn_Wbxml2Xml(const uint8_t *wbxml, uint64_t length, char **outXml);

/**
 * The message (encoding MRVN_SML_ENCODING_XML or MRVN_SML_ENCODING_WBXML)
 * as SyncML XML text fit for the session log: Cred Data, every NextNonce
 * and the Data of every item whose Target or Source LocURI ends in
 * "AAuthSecret", "AAuthData", "ServerPW" or "ClientPW" are emptied.  A
 * message that does not parse gives no text, so raw bytes never reach the
 * log.  MRVN_OK with *outXml a new text the caller frees (free);
 * MRVN_ERR_INVALID_PARAM for null arguments or an unknown encoding; the
 * reader's or the writer's code.  *outXml is null on failure.
 */
DME_API int32_t mrvn_SmlRedactForLog(uint32_t encoding, const uint8_t *bytes, uint64_t length, char **outXml);

DME_EXTERN_C_END

#endif /* MRVN_SML_CONVERT_H */
