// The settings a session starts with: message and object limits, the
// client authentication retry limit, the message encoding, the protocol
// version and the device identifier, all read from the DM tree.
#include "dme/engine/mrvn_session_setup.h"

#include <stdlib.h>
#include <string.h>

#include "dme/mrvn_dmtree.h"
#include "dme/mrvn_log.h"
#include "dme/mrvn_nodeinfo.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_dmtree_engine.h"
#include "dme/engine/mrvn_sml_codepage.h"
#include "dme/engine/mrvn_sml_cmd.h"
#include "dme/engine/mrvn_treestore.h"
#include "platform/mrvn_hal_guard.h"
#include "session/mrvn_session_context.h"
#include "util/mrvn_nodeinfo_int.h"
#include "util/mrvn_text.h"

namespace {

constexpr char kSettings[] = "./Morvane/Custom/Configuration/MVAGT/DMSettings/";
constexpr char kDeviceId[] = "./DevInfo/DevId";

// The node's value as text ("" for none); false when the node cannot be read.
bool readText(mrvn_DMTreeContext *tree, const char *uri, char *out, size_t outSize)
{
    dme::util::NodeInfoGuard node(MRVN_NODE_FORMAT | MRVN_NODE_VALUE | MRVN_NODE_SIZE);
    if (mrvn_ReadNode(tree, 0, uri, &node.info) != MRVN_OK)
        return false;
    out[0] = '\0';
    if ((node.info.mask & MRVN_NODE_VALUE) != 0 && node.info.value != nullptr) {
        size_t n = dme::util::valueLength(node.info.value, node.info.size);
        if (n >= outSize)
            return false;
        memcpy(out, node.info.value, n);
        out[n] = '\0';
    }
    return true;
}

// A setting read as a decimal number (int node or text); `fallback` when it
// is missing or 0.  A negative value, text that is no number, or a value
// below `minimum` would stop every later session, and a server may have
// written it: it falls back too, with a warning.
uint64_t readNumber(mrvn_DMTreeContext *tree, const char *name, uint64_t fallback, uint64_t minimum = 1)
{
    char uri[128];
    char text[32];
    strcpy(uri, kSettings);
    strcat(uri, name);
    int64_t number = 0;
    int32_t value = 0;
    if (mrvn_ReadIntNode(tree, 0, uri, &value) == MRVN_OK) {
        number = value;
    } else {
        if (!readText(tree, uri, text, sizeof text) || text[0] == '\0')
            return fallback;
        const char *p = text[0] == '-' ? text + 1 : text;
        for (; *p != '\0'; ++p) {
            if (*p < '0' || *p > '9' || number > UINT32_MAX) {
                number = -1;
                break;
            }
            number = number * 10 + (*p - '0');
        }
        if (text[0] == '-' && number > 0)
            number = -number;
    }
    if (number == 0)
        return fallback;
    if (number < 0 || number > UINT32_MAX || static_cast<uint64_t>(number) < minimum) {
        mrvn_LogV(MRVN_LOG_WARNING, "DMSettings/%s out of range, using %llu", name,
                  static_cast<unsigned long long>(fallback));
        return fallback;
    }
    return static_cast<uint64_t>(number);
}

} // namespace

extern "C" {

DME_API int32_t mrvn_SessionReadSettings(mrvn_SessionContext *session)
{
    if (session == nullptr || session->engine == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    mrvn_DMTreeContext *tree = mrvn_mtree_getContext(session->engine);
    if (tree == nullptr)
        return MRVN_ERR_INVALID_PARAM;

    uint32_t version = 0;
    {
        dme::platform::MutexGuard lock(&tree->mutex);
        dme::util::MallocPtr<char> text(mrvn_TreeStoreGetTreeVersion(tree));
        if (text && strcmp(text.get(), "1.2") == 0)
            version = MRVN_SML_VERSION_1_2;
        else if (text && strcmp(text.get(), "1.1") == 0)
            version = MRVN_SML_VERSION_1_1;
    }
    if (version == 0)
        return MRVN_ERR_UNSUPPORTED;

    char *deviceId = nullptr;
    if (mrvn_ReadChrNode(tree, 0, kDeviceId, &deviceId) != MRVN_OK || deviceId == nullptr || deviceId[0] == '\0') {
        free(deviceId);
        return MRVN_ERR_AUTHENTICATION;
    }

    session->verDtd = version;
    session->verProto = version;
    free(session->deviceId);
    session->deviceId = deviceId;
    session->maxMsgSize = readNumber(tree, "MaxRecvMsgSize", MRVN_SESSION_DEFAULT_MAX_MSG_SIZE,
                                     MRVN_SESSION_MIN_MAX_MSG_SIZE);
    session->maxObjSize = readNumber(tree, "MaxRecvObjSize", MRVN_SESSION_DEFAULT_MAX_OBJ_SIZE);
    session->clientAuthMaxFailures =
        static_cast<int32_t>(readNumber(tree, "ClientAuthRetryTimes", MRVN_SESSION_DEFAULT_AUTH_RETRIES));

    // Time-outs are kept in seconds in the tree and in milliseconds here.
    session->connectTimeout =
        static_cast<int32_t>(readNumber(tree, "ConnectTimeout", MRVN_SESSION_DEFAULT_CONNECT_TIMEOUT / 1000) * 1000);
    session->sendTimeout = readNumber(tree, "SendTimeOut", 0) != 0
                               ? static_cast<int32_t>(readNumber(tree, "SendTimeOut", 0) * 1000)
                               : MRVN_SESSION_DEFAULT_SEND_TIMEOUT;
    session->receiveTimeout =
        static_cast<int32_t>(readNumber(tree, "RecvTimeOut", MRVN_SESSION_DEFAULT_RECV_TIMEOUT / 1000) * 1000);
    session->retryLimit = static_cast<int32_t>(readNumber(tree, "SessNumRetry", MRVN_SESSION_DEFAULT_RETRIES));

    char encoding[16];
    char uri[128];
    char agent[128];
    strcpy(uri, kSettings);
    strcat(uri, "DMUserAgent");
    free(session->userAgent);
    session->userAgent = dme::util::copyText(readText(tree, uri, agent, sizeof agent) && agent[0] != '\0'
                                                 ? agent
                                                 : MRVN_SESSION_DEFAULT_USER_AGENT);
    if (session->userAgent == nullptr)
        return MRVN_ERR_NO_MEMORY;
    strcpy(uri, kSettings);
    strcat(uri, "SyncMLMsgEncoding");
    const bool xml = readText(tree, uri, encoding, sizeof encoding) && strcmp(encoding, "XML") == 0;
    session->wbxml = xml ? 0 : 1;
    session->sendType = xml ? MRVN_MIME_DM_XML : MRVN_MIME_DM_WBXML;
    session->acceptType = session->sendType;
    return MRVN_OK;
}

} // extern "C"
