/*
 * mrvn_result.h - every result code of the dme engine.
 *
 * Every engine operation returns a signed 32-bit result code; 0 is success.
 * The table is append-only: a value, once given, keeps its meaning.
 * OMA DM status codes (200, 404, ...) are not engine codes; they travel in
 * SyncML Status commands and mrvn_DMUtilOMAReturn() maps engine codes to them.
 * A function answers in one space: engine codes, or (where a server's answer
 * is made) status codes, never one or the other depending on an argument
 * unless its contract says so.
 */
#ifndef MRVN_RESULT_H
#define MRVN_RESULT_H

#include <stdint.h>
#include "dme/dme_export.h"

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
#define MRVN_ERR_PERMISSION_DENIED      24   /* the node's ACL does not grant the server the command */
#define MRVN_ERR_COMMAND_NOT_ALLOWED    25   /* the command may not run on the node: DDF policy,
                                                deleting the root, adding below a leaf */
#define MRVN_ERR_FORBIDDEN              26   /* the request contradicts the node (a Copy whose
                                                source lacks the requested format or type) */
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

/*
 * OMA DM status codes that engine functions answer where a server's answer
 * is made (mrvn_SrvTree*, the server path of the permission-checked
 * helpers, plugin exec handlers).  Not engine codes: mrvn_DMUtilOMAReturn
 * passes them through unchanged.  Named here so that headers and logs can
 * say which status they mean; append-only like the codes above, each with
 * its name in mrvn_ResultName.
 */
#define MRVN_STATUS_FIRST               200  /* 200..516: status codes */
#define MRVN_STATUS_LAST                516
#define MRVN_STATUS_ALERT_FIRST         1200 /* 1200..1499: alert codes */
#define MRVN_STATUS_ALERT_LAST          1499
#define MRVN_STATUS_OK                  200
#define MRVN_STATUS_ACCEPTED            202  /* accepted for processing */
#define MRVN_STATUS_BAD_REQUEST         400
#define MRVN_STATUS_FORBIDDEN           403
#define MRVN_STATUS_NOT_FOUND           404
#define MRVN_STATUS_COMMAND_NOT_ALLOWED 405
#define MRVN_STATUS_OPTIONAL_FEATURE_NOT_SUPPORTED 406
#define MRVN_STATUS_URI_TOO_LONG        414
#define MRVN_STATUS_UNSUPPORTED_MEDIA_TYPE 415
#define MRVN_STATUS_ALREADY_EXISTS      418
#define MRVN_STATUS_DEVICE_FULL         420
#define MRVN_STATUS_PERMISSION_DENIED   425
#define MRVN_STATUS_COMMAND_FAILED      500
#define MRVN_STATUS_DATA_STORE_FAILURE  510
#define MRVN_STATUS_UNAUTHORIZED        401  /* the server's credentials are invalid */
#define MRVN_STATUS_MISSING_CREDENTIALS 407  /* the server sent no credentials */
#define MRVN_STATUS_INCOMPLETE_COMMAND  412  /* a required element (Target) is missing */
#define MRVN_STATUS_AUTHENTICATED       212  /* authentication accepted: no more credentials needed */
#define MRVN_STATUS_CHUNK_ACCEPTED      213  /* a chunk of a large object was taken */
#define MRVN_STATUS_NOT_EXECUTED        215  /* not executed */
#define MRVN_STATUS_OBJECT_TOO_LARGE    413  /* the announced Size exceeds the engine's object limit */
#define MRVN_STATUS_SIZE_MISMATCH       424  /* the chunks do not add up to the announced Size */
#define MRVN_STATUS_OPERATION_CANCELLED 214  /* the user cancelled a UI alert */
#define MRVN_STATUS_ATOMIC_ROLLBACK_OK  216  /* a command of a failed Atomic was undone */
#define MRVN_STATUS_NOT_MODIFIED        304  /* the user answered a UI alert with no */
#define MRVN_STATUS_REQUEST_TIMEOUT     408  /* a UI alert got no answer in time */
#define MRVN_STATUS_ATOMIC_FAILED       507  /* an Atomic failed; its changes were undone */
#define MRVN_STATUS_ATOMIC_ROLLBACK_FAILED 516 /* an Atomic failed and could not be undone */

DME_EXTERN_C_BEGIN

/**
 * Map an engine result code to the OMA DM status code a Status carries.
 * Status and alert codes (MRVN_STATUS_FIRST..MRVN_STATUS_LAST,
 * MRVN_STATUS_ALERT_FIRST..MRVN_STATUS_ALERT_LAST) pass unchanged.
 * MRVN_OK gives MRVN_STATUS_OK; MRVN_ERR_INVALID_PARAM _BAD_REQUEST;
 * MRVN_ERR_NO_MEMORY _DEVICE_FULL; MRVN_ERR_NOT_FOUND and
 * MRVN_ERR_STORE_NODE_NOT_FOUND _NOT_FOUND; MRVN_ERR_ALREADY_EXISTS and
 * MRVN_ERR_STORE_NODE_EXISTS _ALREADY_EXISTS; MRVN_ERR_UNSUPPORTED
 * _OPTIONAL_FEATURE_NOT_SUPPORTED; MRVN_ERR_STORE_INVALID_URI _URI_TOO_LONG;
 * MRVN_ERR_PERMISSION_DENIED _PERMISSION_DENIED; MRVN_ERR_COMMAND_NOT_ALLOWED
 * _COMMAND_NOT_ALLOWED; MRVN_ERR_FORBIDDEN _FORBIDDEN; every other code
 * MRVN_STATUS_COMMAND_FAILED.  Pure function: no lock, no state.
 */
DME_API int32_t mrvn_DMUtilOMAReturn(int32_t code);

/**
 * Static name of a result code ("MRVN_ERR_NOT_FOUND") or of a named status
 * ("MRVN_STATUS_PERMISSION_DENIED"); "MRVN_IOM_RESERVED" for
 * MRVN_IOM_RESERVED_FIRST..MRVN_IOM_RESERVED_LAST; "UNKNOWN" for any other
 * value.  Never null; the caller does not free it.  Pure function.
 */
DME_API const char *mrvn_ResultName(int32_t code);

DME_EXTERN_C_END

#endif /* MRVN_RESULT_H */
