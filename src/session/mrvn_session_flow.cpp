// The session flow: package 1, then the send, receive and process loop of
// one DM session, one step per call.
#include "dme/engine/mrvn_session_manager.h"

#include "dme/mrvn_result.h"

extern "C" {

// Not built yet: a session ends at once with MRVN_ERR_UNSUPPORTED.
DME_API int32_t mrvn_OMADMSessionFlow(mrvn_SessionContext *session)
{
    (void)session;
    return MRVN_ERR_UNSUPPORTED;
}

} // extern "C"
