// The engine context record.  Each subsystem keeps its per-engine state in
// it; fields are added as the subsystems that own them land.
#ifndef MRVN_ENGINE_CONTEXT_H
#define MRVN_ENGINE_CONTEXT_H

#include "dme/engine/mrvn_log_engine.h"

typedef struct mrvn_DMTreeContext mrvn_DMTreeContext;
typedef struct mrvn_RTConfig mrvn_RTConfig;

struct mrvn_EngineContext {
    mrvn_DMTreeContext *dmTree;         // owned by the tree (mrvn_DMTreeGlobalInit/Release)
    mrvn_LoggerContext *logger;         // owned by the logger (mrvn_LogInit/Close)
    mrvn_RTConfig *rtConfig;            // owned by the runtime configuration (mrvn_RTConfigInit/Close)
    mrvn_LogUploadInterface logUpload;  // filled by mrvn_getLogUploadInterface
};

#endif
