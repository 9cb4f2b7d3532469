// TNDS documents in the command handlers: a subtree listed as a TNDS
// document, and the nodes of a TNDS document added below a target.
#include "dme/engine/mrvn_cmd_handlers.h"

#include "dme/mrvn_log.h"
#include "dme/mrvn_result.h"

extern "C" {

// Neither direction is carried yet: both answer that the feature is not
// supported, so a server falls back to plain commands.
int32_t mrvn_GetListTNDS(mrvn_DMTreeContext *tree, const char *server, const char *uri, mrvn_ListNode *results,
                         const char *properties, int32_t *status, int32_t wbxml, int32_t verDtd)
{
    (void)server;
    (void)properties;
    (void)wbxml;
    (void)verDtd;
    if (status == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    *status = MRVN_STATUS_COMMAND_FAILED;
    if (tree == nullptr || uri == nullptr || results == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    mrvn_LogV(MRVN_LOG_WARNING, "Get command failed, uri %s: TNDS listings are not supported.", uri);
    *status = MRVN_STATUS_OPTIONAL_FEATURE_NOT_SUPPORTED;
    return MRVN_ERR_FAILED;
}

int32_t mrvn_AddTNDS(mrvn_DMTreeContext *tree, const char *server, const char *targetUri, const uint8_t *data,
                     uint64_t length, int32_t *status, uint32_t format)
{
    (void)server;
    (void)data;
    (void)length;
    (void)format;
    if (status == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    *status = MRVN_STATUS_COMMAND_FAILED;
    if (tree == nullptr || targetUri == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    mrvn_LogV(MRVN_LOG_WARNING, "Add command failed, uri %s: TNDS documents are not supported.", targetUri);
    *status = MRVN_STATUS_OPTIONAL_FEATURE_NOT_SUPPORTED;
    return MRVN_ERR_FAILED;
}

} // extern "C"
