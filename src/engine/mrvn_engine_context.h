// The engine context record.  Each subsystem keeps its per-engine state in
// it, in its own group; fields are added as the subsystems that own them
// land.  Allocated zeroed by engine initialisation.
#ifndef MRVN_ENGINE_CONTEXT_H
#define MRVN_ENGINE_CONTEXT_H

#include <stdint.h>

#include "dme/dme_host.h"
#include "dme/engine/mrvn_binder.h"
#include "dme/engine/mrvn_hal_thread.h"
#include "dme/engine/mrvn_list.h"
#include "dme/engine/mrvn_log_engine.h"

typedef struct mrvn_DMTreeContext mrvn_DMTreeContext;
typedef struct mrvn_RTConfig mrvn_RTConfig;
typedef struct mrvn_SessionManager mrvn_SessionManager;

struct mrvn_EngineContext {
    /* ---- engine initialisation -------------------------------------------- */
    mrvn_EngineContext *self;           // the record's own address while it is valid
    uint32_t operatingMode;             // 1: asynchronous (the host drives with mrvn_dme_run)
    mrvn_DevSupport *devSupport;        // the host's device support record, passed through
    mrvn_SessionManager *sessionManager; // owned by the session manager (mrvn_SessionGlobalInitialize/Finalize)
    void *dlaHandle;                    // never set by the engine
    char *defaultServerId;              // owned
    void *oemLibHandle;                 // from mrvn_getOemLibHandle, or null

    /* ---- subsystems ---------------------------------------------------------- */
    mrvn_DMTreeContext *dmTree;         // owned by the tree (mrvn_DMTreeGlobalInit/Release)
    mrvn_LoggerContext *logger;         // owned by the logger (mrvn_LogInit/Close)
    mrvn_RTConfig *rtConfig;            // owned by the runtime configuration (mrvn_RTConfigInit/Close)
    mrvn_LogUploadInterface logUpload;  // filled by mrvn_getLogUploadInterface

    /* ---- workflow controller ------------------------------------------------- */
    mrvn_WfcCallbacks workflowCallbacks; // exec, alert, resume and their argument (this engine)
    int32_t workflowShutdown;           // 1 once the host asked the controller to shut down
    mrvn_ListNode workflows;            // the workflow records
    mrvn_Mutex mutex;                   // recursive; guards the workflow list (the engine mutex)
    mrvn_CondVar condition;             // signalled on workflow changes
    char *backupPath;                   // owned: the workflow backup file, or null
    int16_t backupFlag;                 // 1: the backup file must be rewritten
};

#endif
