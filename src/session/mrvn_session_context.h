// The record of one DM session.  The session manager owns the first fields,
// the flow, the transport, the command processor and the message
// conversion the rest; fields are added here, in their owner's group, as
// the subsystems that own them land.  Allocated zeroed: every list head
// that is all zero counts as an empty list.
#ifndef MRVN_SESSION_CONTEXT_H
#define MRVN_SESSION_CONTEXT_H

#include <stdint.h>

#include "dme/dme_host.h"
#include "dme/engine/mrvn_cmdproc.h"
#include "dme/engine/mrvn_dmacc.h"
#include "dme/engine/mrvn_hal_http.h"
#include "dme/engine/mrvn_iom.h"
#include "dme/engine/mrvn_list.h"
#include "dme/engine/mrvn_session.h"
#include "dme/engine/mrvn_sml_cmd.h"

typedef struct mrvn_SessionManager mrvn_SessionManager;
typedef struct mrvn_EngineContext mrvn_EngineContext;

typedef struct mrvn_SessionContext {
    /* ---- session manager -------------------------------------------------- */
    mrvn_ListNode link;                 /* position in the manager's session list */
    mrvn_SessionManager *manager;
    mrvn_EngineContext *engine;         /* the engine the session runs in (its DM tree, its log) */
    mrvn_CommandProcessorTable *commandProcessor; /* owned: the processors of this session */
    mrvn_SessionCallback callback;      /* the owner's event callback; function null when none */
    uint32_t handle;
    struct mrvn_SessionContext *registryNext; /* next record of the handle registry (mrvn_session.cpp) */
    char *serverId;                     /* owned */
    uint32_t sessionId;                 /* 1 .. 65535 */
    int32_t state;
    int32_t cancelMode;
    int32_t pauseFlag;
    int32_t reconnectFlag;
    uint64_t threadId;
    mrvn_ListNode tailJobs;
    mrvn_ListNode *alertList;           /* owned: the alerts package 1 carries (mrvn_DeleteAlertList) */
    uint32_t *statusArray;              /* caller's slots for the alert statuses, or null */
    uint32_t statusArraySize;           /* number of slots of statusArray */
    int32_t statusResult;               /* -1 while unknown */
    void *statusWait;                   /* semaphore posted when the status result is known */
    int32_t registrationStatus;         /* 2: the server reported the device as not registered */

    /* ---- package 1 and status bookkeeping --------------------------------- */
    uint32_t *statusIndex;              /* owned: N, then the item count of each alert */
    int32_t eventFlag;                  /* 1: alert statuses are reported as session event 103 */
    uint32_t receivedMessages;          /* server messages received so far */

    /* ---- command processor and builders ----------------------------------- */
    mrvn_ListNode outgoing;             /* the message being built, header first */
    mrvn_ListNode received;             /* the last message received, header first */
    mrvn_ListNode pending;              /* commands deferred to the next message */
    mrvn_ListNode largeObjectItems;     /* items of a command that could not be sent */
    uint64_t ownMsgId;                  /* MsgID of the engine's current message */
    uint32_t verDtd;                    /* VerDTD code of the header */
    uint32_t verProto;                  /* VerProto code of the header */
    char *serverUri;                    /* owned: Target LocURI of the engine's headers */
    uint64_t serverMaxMsgSize;          /* the server's MaxMsgSize; 0 when not given */
    uint64_t serverMaxObjSize;          /* the server's MaxObjSize; 0 when not given */
    int32_t clientAuthState;            /* 2 or 3: headers carry the engine's own limits */
    int32_t serverAuthResult;           /* 0 .. 3, 19 (command processor) */
    mrvn_ListNode staging;              /* Statuses and Results of the command being processed */
    uint64_t serverMsgId;               /* MsgID of the server header being answered */
    int32_t abortState;                 /* 0 running, 1 abort requested, 2 abort sent */
    uint8_t *loBuffer;                  /* owned: the value of a large object being received */
    uint64_t loSize;                    /* its announced Size */
    uint64_t loReceived;                /* bytes received so far */
    char *loTarget;                     /* owned: Target LocURI of its first chunk */
    uint32_t loFormat;                  /* Format of its first chunk */
    char *loType;                       /* owned: Type of its first chunk, or null */
    int32_t loInProgress;               /* 1: a large object is being received */
    mrvn_ListNode resend;               /* sent commands to send again in the next message */
    mrvn_ListNode nested;               /* the commands of the Atomic or Sequence being run */
    int32_t serverAuthFailures;         /* failed server authentications in this session */
    int32_t challengeFlag;              /* 1: the Status for the server's header carries a Chal */
    int32_t clientAuthFailures;         /* messages answered while clientAuthState is 3 */
    int32_t clientAuthMaxFailures;      /* their limit */
    int32_t finalReceived;              /* 1: the message being processed carried Final */
    int32_t sessionResult;              /* the session's result as the processor sees it (19 after a failed
                                           authentication); read by the flow; 0 while none */
    mrvn_UIAlertData *uiAlert;          /* owned: the UI alert parked while the host answers it */
    /* matching the server's Statuses */
    uint64_t sentMsgId;                 /* MsgID of the engine's previous header, which the server's
                                           Statuses answer (set by pre-processing) */
    /* UI alerts and the Atomic or Sequence waiting for one (mrvn_cmd_alert.cpp, mrvn_cmd_container.cpp) */
    int32_t uiAlertCalling;             /* 1 while the host's UI alert function runs; read and written
                                           under the handle registry's lock, as uiAlert's answer is */
    uint32_t containerType;             /* MRVN_SML_CMD_ATOMIC or _SEQUENCE while it waits for a nested
                                           UI alert (its remaining commands in nested); 0 otherwise */
    uint64_t containerCmdId;            /* CmdID of that container */
    mrvn_ListNode containerStatuses;    /* Atomic: the Statuses of its commands that already ran */
    int32_t atomicOpen;                 /* 1: an Atomic of this session is open in the tree */

    /* ---- flow --------------------------------------------------------------- */
    int32_t wbxml;                      /* 1: messages are WBXML */
    char *deviceId;                     /* owned: Source LocURI of the engine's headers */
    uint64_t maxObjSize;                /* MaxRecvObjSize: the engine's own object limit */
    int32_t retryCount;                 /* attempts at sending the current package */
    int32_t retryLimit;                 /* SessNumRetry */
    int32_t savedResult;                /* the result to end with once a communication alert is answered */
    int32_t endResult;                  /* the result of an end waiting for its disconnect */
    int32_t uiReconnect;                /* 1: a confirmation waits with the connection closed */
    int32_t omaVersion;                 /* DM version of the tree: 2 for 1.1, 3 for 1.2 */

    /* ---- transport ---------------------------------------------------------- */
    uint32_t sendType;                  /* MRVN_MIME_DM_XML or MRVN_MIME_DM_WBXML */
    uint32_t acceptType;                /* the content type received messages are read as */
    uint64_t maxMsgSize;                /* MaxRecvMsgSize: the engine's own message limit */
    mrvn_ServerInfo serverInfo;
    mrvn_ClientInfo clientInfo;
    int32_t credentialsNeeded;          /* 1: the next header carries Cred */
    int32_t transportType;              /* MRVN_IOM_TRANSPORT_HTTP (0); anything else is refused */
    mrvn_HALHttpHandle *httpHandle;     /* owned: from mrvn_IOMInit to mrvn_IOMRelease (or Destroy) */
    mrvn_IOMStatusFn statusCallback;    /* iomStatusCallback in the asynchronous mode, else null */
    void *statusCallbackArgument;       /* its context: the session's handle, never the record */
    int32_t connectTimeout;             /* milliseconds */
    int32_t sendTimeout;                /* milliseconds */
    int32_t receiveTimeout;             /* milliseconds */
    char *userAgent;                    /* owned; null sends MRVN_IOM_DEFAULT_USER_AGENT */
    uint8_t *sendBuffer;                /* owned: the encoded message to send */
    uint64_t sendLength;                /* its length in bytes (at most INT32_MAX) */
    uint8_t *recvBuffer;                /* owned: the body received, NUL after a complete receive */
    uint64_t recvLength;                /* bytes in recvBuffer; maxMsgSize + 1 once the body is too long */
    uint64_t recvCapacity;              /* bytes allocated for recvBuffer */
    mrvn_ProxyInfo proxyInfo;           /* owned texts; the HTTP handle borrows the record */
    int32_t transportState;             /* MRVN_IOM_STATE_*; 0 and 4 to 7 belong to the flow */
    int32_t lastTransportResult;        /* result of the last operation; MRVN_PENDING while pending */
    int32_t pendingOperation;           /* what mrvn_IOMComplete finishes: 0 none, 1 send, 2 receive,
                                           3 terminate (mrvn_iom.cpp) */
    /* Written by iomStatusCallback under the session registry's lock, and
       taken by mrvn_IOMComplete under the same lock. */
    int32_t completionArrived;          /* 1: the host completed the pending operation */
    int32_t completionStatus;           /* the status it completed with */
} mrvn_SessionContext;

#endif
