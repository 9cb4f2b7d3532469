// Stand-ins for the workflow controller's functions that engine life
// calls, for a build without the controller: no workflow exists, so there
// is nothing to shut down, queue or wake.  They are weak: the controller's
// own definitions replace them wherever both are linked.  Remove this file
// once the controller is part of the engine.
#include "dme/engine/mrvn_workflow.h"

#include "dme/mrvn_result.h"

extern "C" __attribute__((weak)) int32_t mrvn_wfcExecCallback(const char *server, const char *uri,
                                                              mrvn_EngineContext *engine)
{
    return server == nullptr || uri == nullptr || engine == nullptr ? MRVN_ERR_INVALID_PARAM : MRVN_ERR_NOT_FOUND;
}

extern "C" __attribute__((weak)) int32_t mrvn_wfcAlertCallback(const char *server, struct mrvn_GenericAlert *alert,
                                                               int32_t final, mrvn_EngineContext *engine)
{
    if (engine == nullptr || alert == nullptr || (server == nullptr && final == 0))
        return MRVN_ERR_INVALID_PARAM;
    return MRVN_ERR_NOT_FOUND;
}

extern "C" __attribute__((weak)) int32_t mrvn_wfcResumeCallback(const char *server, int32_t sessionId,
                                                                mrvn_EngineContext *engine)
{
    (void)server;
    (void)sessionId;
    return engine == nullptr ? MRVN_ERR_INVALID_PARAM : MRVN_OK;
}

extern "C" __attribute__((weak)) int32_t mrvn_wfcShutdownAndWait(mrvn_EngineContext *engine)
{
    return engine == nullptr ? MRVN_ERR_INVALID_PARAM : MRVN_OK;
}
