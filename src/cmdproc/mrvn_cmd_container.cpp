// Atomic and Sequence: containers whose nested commands run through the
// session's processor table.
#include "dme/engine/mrvn_cmd_exec.h"

#include "session/mrvn_session_context.h"

extern "C" {

// ---- not built yet ------------------------------------------------------------

DME_API int32_t atomic_processor(mrvn_SessionContext *session, mrvn_SmlCmd *cmd, int32_t *status)
{
    (void)session, (void)cmd, (void)status;
    return MRVN_ERR_UNSUPPORTED;
}

DME_API int32_t sequence_processor(mrvn_SessionContext *session, mrvn_SmlCmd *cmd, int32_t *status)
{
    (void)session, (void)cmd, (void)status;
    return MRVN_ERR_UNSUPPORTED;
}

} // extern "C"
