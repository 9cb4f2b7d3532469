/*
 * mrvn_result.h - every result code of the dme engine.
 *
 * Every engine operation returns a signed 32-bit result code; 0 is success.
 * The table is append-only: a value, once given, keeps its meaning.
 * OMA DM status codes (200, 404, ...) are not engine codes; they travel in
 * SyncML Status commands and mrvn_DMUtilOMAReturn() maps engine codes to them.
 */
#ifndef MRVN_RESULT_H
#define MRVN_RESULT_H

#include <stdint.h>
#include "dme_export.h"

/* Engine codes */
#define MRVN_OK                         0    /* success */
#define MRVN_ERR_FAILED                 1    /* generic failure */
#define MRVN_ERR_INVALID_PARAM          2    /* invalid or missing argument */
#define MRVN_ERR_WRONG_STATE            3    /* call does not fit the current state */
#define MRVN_ERR_NO_MEMORY              4    /* allocation failed */
#define MRVN_ERR_NOT_FOUND              5    /* not found */
#define MRVN_ERR_ALREADY_EXISTS         6    /* already exists */
#define MRVN_ERR_NOT_INITIALIZED        7    /* not initialised, or no tree for the URI */
#define MRVN_ERR_ALREADY_INITIALIZED    8    /* already attached or initialised */
#define MRVN_ERR_FILE_OPEN              9    /* a file could not be opened for writing */
#define MRVN_ERR_FILE_READ              11   /* a file could not be read whole */
#define MRVN_ERR_FILE_WRITE             12   /* a file was written short */
#define MRVN_ERR_THREAD                 13   /* a session thread could not be started */
#define MRVN_ERR_UNSUPPORTED            15   /* unsupported protocol version or feature */
#define MRVN_ERR_CONNECTION             16   /* session result: transport failed */
#define MRVN_ERR_CANCELLED              17   /* session result: cancelled or aborted */
#define MRVN_ERR_NO_ACCOUNT             18   /* no DM account for the server identifier */
#define MRVN_ERR_AUTHENTICATION         19   /* authentication or identity failure */
#define MRVN_ERR_NOT_SUPPORTED          20   /* platform operation not supported */
#define MRVN_HOST_SERVER_TIMEOUT        21   /* host transport: server did not answer in time */
#define MRVN_PENDING                    22   /* asynchronous operation pending */
#define MRVN_ERR_NOT_REGISTERED         23   /* session result: device not registered */
#define MRVN_HOST_CONNECTION_REFUSED    111  /* host transport: connection refused */

/* Tree store */
#define MRVN_ERR_STORE_NODE_NOT_FOUND   1000
#define MRVN_ERR_STORE_NODE_EXISTS      1001
#define MRVN_ERR_STORE_INVALID_URI      1002
#define MRVN_ERR_STORE_NO_TREE          1004

/* SyncML reader and writer */
#define MRVN_SML_BAD_DOCUMENT           3000 /* XML declaration or WBXML header not acceptable */
#define MRVN_SML_UNKNOWN_VERSION        3001 /* VerDTD or VerProto empty or unknown */
#define MRVN_SML_DTD_VALIDATION_ERR     3002 /* structure not acceptable / not writable */

/* Command processor */
#define MRVN_SESSION_COMPLETE           4000 /* no answer needed: session ends normally */
#define MRVN_SESSION_ABORT_SENT         4001 /* reply carries the abort alert */
#define MRVN_SESSION_ABORTED            4002 /* the server sent the abort alert */

/* Transport */
#define MRVN_IOM_UNSUPPORTED_TRANSPORT  5000
#define MRVN_IOM_HTTP_STATUS            5001
#define MRVN_IOM_CONTENT_TYPE           5002
#define MRVN_IOM_MESSAGE_TOO_LARGE      5003
#define MRVN_IOM_RESERVED_FIRST         5004 /* 5004..5007: accepted by the session result mapping */
#define MRVN_IOM_RESERVED_LAST          5007

/* TNDS codec */
#define MRVN_TNDS_FAILURE               65535

/* Plugin and device-value signals */
#define MRVN_PLUGIN_NODE_NOT_MANAGED    (-1)
#define MRVN_PLUGIN_GET_DECLINED        (-2)
#define MRVN_HAL_BUFFER_TOO_SMALL       (-5)
#define MRVN_HAL_NOT_HANDLED            (-6)

DME_EXTERN_C_BEGIN

/**
 * Map an engine result code to the OMA DM status code a Status carries.
 * Codes 200..516 and 1200..1499 pass unchanged; unknown codes give 500.
 */
DME_API int32_t mrvn_DMUtilOMAReturn(int32_t code);

/**
 * Static name of a result code ("MRVN_ERR_NOT_FOUND"), or "UNKNOWN" for a
 * value the table does not hold.  Never null; never released by the caller.
 */
DME_API const char *mrvn_ResultName(int32_t code);

DME_EXTERN_C_END

#endif /* MRVN_RESULT_H */
