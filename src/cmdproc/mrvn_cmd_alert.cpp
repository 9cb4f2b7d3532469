// The Alert processor with the UI alerts 1100 to 1104 shown through the
// host's UI alert function, and the host's completion for them.
#include "dme/engine/mrvn_cmd_exec.h"

#include "session/mrvn_session_context.h"

extern "C" {

// ---- not built yet ------------------------------------------------------------

DME_API int32_t alert_processor(mrvn_SessionContext *session, mrvn_SmlCmd *cmd, int32_t *status)
{
    (void)session, (void)cmd, (void)status;
    return MRVN_ERR_UNSUPPORTED;
}

DME_API void uiCompletionCallback(void *context, int32_t result)
{
    (void)context, (void)result;
}

} // extern "C"
