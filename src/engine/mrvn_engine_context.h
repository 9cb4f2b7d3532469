// The engine context record.  Each subsystem keeps its per-engine state in
// it; fields are added as the subsystems that own them land.
#ifndef MRVN_ENGINE_CONTEXT_H
#define MRVN_ENGINE_CONTEXT_H

#include "dme/mrvn_log.h"

struct mrvn_EngineContext {
    mrvn_LoggerContext *logger;         // owned by the logger (mrvn_LogInit/Close)
    mrvn_LogUploadInterface logUpload;  // filled by mrvn_getLogUploadInterface
};

#endif
