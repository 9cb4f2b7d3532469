// Engine life: initialisation, finalisation, the context getters and the
// host's status notification.
#include "dme/mrvn_dme.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dme/engine/mrvn_binder.h"
#include "dme/engine/mrvn_client.h"
#include "dme/engine/mrvn_config.h"
#include "dme/engine/mrvn_dmtree_engine.h"
#include "dme/engine/mrvn_hal_dll.h"
#include "dme/engine/mrvn_hal_thread.h"
#include "dme/engine/mrvn_list.h"
#include "dme/engine/mrvn_log_engine.h"
#include "dme/engine/mrvn_session_manager.h"
#include "dme/engine/mrvn_workflow.h"
#include "dme/mrvn_dmtree.h"
#include "dme/mrvn_log.h"
#include "dme/mrvn_result.h"
#include "engine/mrvn_dme_int.h"
#include "engine/mrvn_engine_context.h"
#include "platform/android_standin.h"
#include "platform/mrvn_hal_bridge.h"
#include "platform/mrvn_hal_guard.h"
#include "util/mrvn_text.h"

using dme::engine::engineFault;
using dme::engine::kAndroidTag;

namespace {

// mrvn_getDefaultServerID reads this node and falls back to "master" when it is missing,
// unreadable or empty.
constexpr const char *kPreferredServerUri = "./Morvane/Custom/Configuration/MVAGT/DMSettings/PreferredServer";
constexpr const char *kAppAuthUri = "./DMAcc/AppAuth";
// Longest credential name handled here, without the terminating NUL. The stored name and the name
// built from the device identifier are both cut to it, so the two compare on equal terms.
constexpr size_t kCredentialNameMax = 63;

// An engine is live while its self field holds its own address. mrvn_dme_initialize sets the mark
// and releaseEngine clears it. The test reads through the pointer, so a non-null argument must
// still point to readable memory.
bool isLive(const mrvn_EngineContext *engine)
{
    return engine != nullptr && engine->self == engine;
}

// The workflow controller's shut-down: every workflow is asked to end and
// waited for, so that no session is left when the session manager goes.
// MRVN_ERR_THREAD on a workflow's own thread, which would wait for itself.
[[nodiscard]] int32_t shutDownWorkflows(mrvn_EngineContext *engine)
{
    return mrvn_wfcShutdownAndWait(engine);
}

// The workflow callbacks the binder hands plugins, with this engine as
// their argument.
mrvn_WfcCallbacks workflowCallbacksOf(mrvn_EngineContext *engine)
{
    mrvn_WfcCallbacks callbacks{};
    callbacks.exec = mrvn_wfcExecCallback;
    callbacks.alert = mrvn_wfcAlertCallback;
    callbacks.resume = mrvn_wfcResumeCallback;
    callbacks.argument = engine;
    return callbacks;
}

// The agent's communication set-up.  The agent has nothing to set up on
// this platform; its own set-up function comes with the registration
// plugin and replaces this one.
[[nodiscard]] int32_t agentCommsInit()
{
    return engineFault(MRVN_ENGINE_FAULT_COMMS) ? MRVN_ERR_FAILED : MRVN_OK;
}

// Releases whatever `engine` holds, in the order that keeps every user of
// a part alive until it is gone: sessions before the configuration they
// read, the tree (which writes changed trees) before the log it logs to.
// Used by finalisation and by every failure of initialisation.
void releaseEngine(mrvn_EngineContext *engine)
{
    // The context starts zeroed, so a null pointer here means initialisation stopped before that
    // part was built, and the part is skipped. The mutex and the condition variable have no such
    // test: both must be initialised before this function may be called.
    if (engine->sessionManager != nullptr) {
        (void)mrvn_ShutdownSessionManager(engine->sessionManager, 1);
        mrvn_SessionGlobalFinalize(engine->sessionManager);
        engine->sessionManager = nullptr;
    }
    (void)mrvn_RTConfigClose(engine);
    if (engine->dmTree != nullptr) {
        int32_t rc = mrvn_DMTreeGlobalRelease(engine->dmTree);
        if (rc != MRVN_OK)
            mrvn_LogV(MRVN_LOG_CRITICAL, "mrvn_DMTreeGlobalRelease: failed. error:%d", rc);
        engine->dmTree = nullptr;
    }
    if (engine->logger != nullptr)
        (void)mrvn_LogClose(engine);
    (void)mrvn_HALMutexDestroy(&engine->mutex);
    (void)mrvn_HALCondVarDestroy(&engine->condition);
    // Both strings are null when initialisation failed early or, for the backup path, when no
    // backup file was given; free accepts null.
    std::free(engine->backupPath);
    std::free(engine->defaultServerId);
    if (engine->oemLibHandle != nullptr)
        (void)mrvn_HALDllCloseLibrary(static_cast<int32_t>(reinterpret_cast<intptr_t>(engine->oemLibHandle)));
    engine->self = nullptr;
    std::free(engine);
}

// The workflow backup file: relative to the data directory when there is one.
char *backupPathOf(const mrvn_InitParams *params)
{
    // params->backupFile must not be null; buildEngine tests it before calling. With dataDir
    // "/data" and backupFile "wf.bak" the result is "/data/wf.bak"; with a null or empty dataDir
    // it is "wf.bak". The caller owns the copy, which releaseEngine frees.
    if (engineFault(MRVN_ENGINE_FAULT_BACKUP_PATH))
        return nullptr;
    if (params->dataDir == nullptr || params->dataDir[0] == '\0')
        return dme::util::copyText(params->backupFile);
    std::string path = std::string(params->dataDir) + "/" + params->backupFile;
    return dme::util::copyText(path.c_str());
}

// A chr node's text through the node API; false when unreadable or empty.
bool readText(mrvn_DMTreeContext *tree, const std::string &uri, std::string &out)
{
    // Starts as null so that the free below is valid even when the read fails without setting it.
    // `out` is assigned on success only, so a caller's earlier value survives a failure.
    char *text = nullptr;
    int32_t rc = mrvn_ReadChrNode(tree, 0, uri.c_str(), &text);
    bool ok = rc == MRVN_OK && text != nullptr && text[0] != '\0';
    if (ok)
        out = text;
    std::free(text);
    return ok;
}

// Runs initialisation on the zeroed `engine`; on failure the caller
// releases what was built.
[[nodiscard]] int32_t buildEngine(mrvn_EngineContext *engine, const mrvn_InitParams *params)
{
    // The log comes first because the later steps write to it. The tree comes next, since the
    // device identifier, the credential name and the default server are all read from it. A
    // failing step returns at once and leaves the finished parts in `engine` for releaseEngine.
    int32_t rc = mrvn_LogInit(engine, params->dataDir);
    if (rc != MRVN_OK)
        return rc;

    engine->dmTree = mrvn_DMTreeGlobalInit(engine, params->dataDir, params->resourceDir, params->treeName);
    if (engine->dmTree == nullptr)
        return MRVN_ERR_NO_MEMORY;
    (void)mrvn_initLogSettingsFromTree(engine);

    // Anything but running out of memory leaves the stored identifier.
    rc = engineFault(MRVN_ENGINE_FAULT_DEVICE_ID) ? MRVN_ERR_NO_MEMORY : mrvn_ClientGetDeviceId(engine);
    // Other failures fall through: the credential step below then works from whatever identifier
    // the tree already holds.
    if (rc == MRVN_ERR_NO_MEMORY)
        return MRVN_ERR_FAILED;
    // Has to follow the device identifier step, because it derives the client name from the
    // identifier node in the tree. An account without credentials counts as success, but an
    // unreadable name or identifier stops initialisation.
    if (dme::engine::alignClientCredentialName(engine) != MRVN_OK)
        return MRVN_ERR_FAILED;

    rc = mrvn_RTConfigInit(engine, params->configFile);
    if (rc != MRVN_OK)
        return rc;

    engine->sessionManager =
        engineFault(MRVN_ENGINE_FAULT_SESSION_MANAGER) ? nullptr : mrvn_SessionGlobalInitialize(engine);
    if (engine->sessionManager == nullptr)
        return MRVN_ERR_NO_MEMORY;

    // Kept in the context rather than in a local variable, so the address handed to the binder
    // stays valid until releaseEngine frees the context, which happens after the tree is released.
    engine->workflowCallbacks = workflowCallbacksOf(engine);
    {
        // The tree's mutex is held for the registration alone. The inner block ends the guard
        // before mrvn_getDefaultServerID goes back to the tree through the node API.
        dme::platform::MutexGuard lock(&engine->dmTree->mutex);
        rc = mrvn_binder_regWFCCb(engine->dmTree, &engine->workflowCallbacks);
    }
    if (rc != MRVN_OK)
        return rc;

    engine->defaultServerId = mrvn_getDefaultServerID(engine->dmTree);
    if (engine->defaultServerId == nullptr)
        return MRVN_ERR_NO_MEMORY;
    // Without a backup file the path stays null, and that is not an error.
    if (params->backupFile != nullptr) {
        engine->backupPath = backupPathOf(params);
        if (engine->backupPath == nullptr)
            return MRVN_ERR_NO_MEMORY;
    }
    engine->workflowShutdown = 0;
    return MRVN_OK;
}

} // namespace

namespace dme::engine {

void clientNameFromDeviceId(const char *deviceId, char *out, size_t outSize)
{
    if (outSize == 0)
        return;
    // Set before any early return, so a caller with a non-empty buffer gets a valid string even
    // for a null or too short identifier.
    out[0] = '\0';
    size_t length = deviceId != nullptr ? std::strlen(deviceId) : 0;
    // "IMEI:" and "MEID:" forms are long and lose five characters; "ESN:"
    // and "MAC:" four.  A prefix longer than the identifier leaves nothing.
    size_t skip = (length < 19 || (length > 1 && deviceId[1] == 'A')) ? 4 : 5;
    if (length <= skip)
        return;
    size_t keep = length - skip;
    if (keep > kCredentialNameMax)
        keep = kCredentialNameMax;
    // One byte of the buffer is reserved for the NUL. outSize is at least 1 here, so the
    // subtraction cannot wrap.
    if (keep > outSize - 1)
        keep = outSize - 1;
    std::memcpy(out, deviceId + skip, keep);
    out[keep] = '\0';
}

int32_t alignClientCredentialName(mrvn_EngineContext *engine)
{
    mrvn_DMTreeContext *tree = engine->dmTree;
    char *children = nullptr;
    if (mrvn_ReadInteriorNode(tree, 0, kAppAuthUri, &children) != MRVN_OK || children == nullptr) {
        std::free(children);
        __android_log_print(ANDROID_LOG_WARN, kAndroidTag, "no DM account credentials: client name left as it is");
        mrvn_LogV(MRVN_LOG_WARNING, "no DM account credentials: client name left as it is");
        return MRVN_OK;
    }

    // The first credential of the client's level is the one named after the
    // device; a server credential must never be renamed.
    std::string credential;
    std::string list = children;
    std::free(children);
    // Walks the child names, which are separated by '/'. For "a/b" the first pass takes "a" and
    // sets start to 2, the second takes "b" and sets start to 4, past the size of 3, which ends
    // the loop. Empty names are skipped, and the walk stops at the first match.
    for (size_t start = 0; start <= list.size() && credential.empty();) {
        size_t end = list.find('/', start);
        if (end == std::string::npos)
            end = list.size();
        std::string child = list.substr(start, end - start);
        start = end + 1;
        if (child.empty())
            continue;
        std::string uri = std::string(kAppAuthUri) + "/" + child;
        __android_log_print(ANDROID_LOG_INFO, kAndroidTag, "anotherURI = %s", uri.c_str());
        std::string levelUri = uri + "/AAuthLevel";
        __android_log_print(ANDROID_LOG_INFO, kAndroidTag, "workURI2 = %s", levelUri.c_str());
        std::string level;
        // Only the first six characters are compared, so a longer level that begins with them
        // matches too. A credential whose level cannot be read is passed over, not treated as an
        // error.
        if (readText(tree, levelUri, level) && level.compare(0, 6, "CLCRED") == 0)
            credential = uri;
    }
    if (credential.empty()) {
        __android_log_print(ANDROID_LOG_WARN, kAndroidTag, "no client credential: client name left as it is");
        mrvn_LogV(MRVN_LOG_WARNING, "no client credential: client name left as it is");
        return MRVN_OK;
    }

    std::string nameUri = credential + "/AAuthName";
    __android_log_print(ANDROID_LOG_INFO, kAndroidTag, "workURI = %s", nameUri.c_str());
    std::string name;
    if (!readText(tree, nameUri, name)) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "[ERROR] Failed to read node %s", nameUri.c_str());
        return MRVN_ERR_FAILED;
    }
    name = name.substr(0, kCredentialNameMax);
    __android_log_print(ANDROID_LOG_INFO, kAndroidTag, "originalAuthName = %s", name.c_str());

    std::string deviceId;
    if (!readText(tree, MRVN_CLIENT_DEVICE_ID_URI, deviceId)) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "[ERROR] Failed to read node %s", MRVN_CLIENT_DEVICE_ID_URI);
        return MRVN_ERR_FAILED;
    }
    char expected[kCredentialNameMax + 1];
    clientNameFromDeviceId(deviceId.c_str(), expected, sizeof expected);
    if (expected[0] == '\0') {
        __android_log_print(ANDROID_LOG_WARN, kAndroidTag, "device identifier without a number: client name left");
        mrvn_LogV(MRVN_LOG_WARNING, "device identifier %s has nothing after its prefix: client name left",
                  deviceId.c_str());
        return MRVN_OK;
    }
    // Writing only on a difference leaves the tree unchanged on a start where the name already
    // fits.
    if (name == expected)
        return MRVN_OK;
    if (mrvn_WriteCharNode(tree, 0, nameUri.c_str(), expected) != MRVN_OK) {
        __android_log_print(ANDROID_LOG_WARN, kAndroidTag, "failed to update AuthName...");
        return MRVN_ERR_FAILED;
    }
    mrvn_LogV(MRVN_LOG_INFO, "client credential name follows the device identifier: %s", expected);
    return MRVN_OK;
}

} // namespace dme::engine

extern "C" int32_t mrvn_dme_initialize(const mrvn_InitParams *params, mrvn_EngineContext **handle)
{
    if (params == nullptr || handle == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    // The memory must be zeroed: releaseEngine relies on null pointers to tell which parts were
    // never built.
    auto *engine = engineFault(MRVN_ENGINE_FAULT_CONTEXT)
                       ? nullptr
                       : static_cast<mrvn_EngineContext *>(std::calloc(1, sizeof(mrvn_EngineContext)));
    if (engine == nullptr)
        return MRVN_ERR_NO_MEMORY;
    engine->self = engine;
    engine->operatingMode = params->operatingMode;
    // The host's structure is kept by pointer, not copied, so it has to outlive the engine;
    // mrvn_dme_notifyStatus reads the callback from it at each call.
    engine->devSupport = params->devSupport;
    mrvn_ListHeadInit(&engine->workflows);
    // Until both the mutex and the condition variable exist, a failure is undone by hand, because
    // releaseEngine would destroy both.
    if (mrvn_HALMutexInit(&engine->mutex) != MRVN_OK) {
        std::free(engine);
        return MRVN_ERR_FAILED;
    }
    if (mrvn_HALCondVarInit(&engine->condition) != MRVN_OK) {
        (void)mrvn_HALMutexDestroy(&engine->mutex);
        std::free(engine);
        return MRVN_ERR_FAILED;
    }

    int32_t rc = buildEngine(engine, params);
    if (rc == MRVN_OK) {
        __android_log_print(ANDROID_LOG_INFO, kAndroidTag, "VEX Client Ver %s", dme::engine::kBuildVersion);
        __android_log_print(ANDROID_LOG_INFO, kAndroidTag, "Git Commit Id : %s", dme::engine::kBuildCommit);
        rc = agentCommsInit();
    }
    if (rc != MRVN_OK) {
        // *handle is written only after full success, so on failure the caller's variable keeps
        // its earlier value.
        releaseEngine(engine);
        return rc;
    }
    *handle = engine;
    return MRVN_OK;
}

extern "C" int32_t vex_dme_initialize(const mrvn_InitParams *params, mrvn_EngineContext **handle)
{
    mrvn_LogV(MRVN_LOG_INFO, "vex_dme_initialize()");
    int32_t rc = mrvn_dme_initialize(params, handle);
    if (rc != MRVN_OK) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "mrvn_dme_initialize: failed. error code:%d", rc);
        return rc;
    }
    mrvn_LogV(MRVN_LOG_INFO, "mrvn_dme_initialize: success");
    // From here on the engine is running and *handle is set. An error from the override is
    // returned without releasing the engine, so the caller still holds a handle to finalise.
    rc = mrvn_OverrideNode(*handle);
    if (rc != MRVN_OK) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "mrvn_OverrideNode: failed. error:%d", rc);
        return rc;
    }
    mrvn_LogV(MRVN_LOG_INFO, "mrvn_OverrideNode: succeeded");
    (void)mrvn_setInitialFwV(*handle);  // a firmware version left behind does not stop the engine
    (void)dme::platform::hostReady(*handle);
    return MRVN_OK;
}

extern "C" int32_t mrvn_dme_finalize(mrvn_EngineContext **handle)
{
    // A null or already finalised handle counts as success, so a second call with the same
    // variable does nothing.
    if (handle == nullptr || !isLive(*handle))
        return MRVN_OK;
    mrvn_EngineContext *engine = *handle;
    // If the workflows cannot be shut down, nothing is released and the handle stays valid, so
    // finalisation can be called again, for example from a thread that is not a workflow's own.
    int32_t rc = shutDownWorkflows(engine);
    if (rc != MRVN_OK)
        return rc;
    releaseEngine(engine);
    *handle = nullptr;
    return MRVN_OK;
}

extern "C" uint32_t mrvn_dme_getOperatingMode(mrvn_EngineContext *engine)
{
    // 0 is also the answer for an engine that is not live, so it does not by itself prove a mode
    // of 0.
    return isLive(engine) ? engine->operatingMode : 0;
}

extern "C" mrvn_DevSupport *mrvn_dme_getDevSupport(mrvn_EngineContext *engine)
{
    return isLive(engine) ? engine->devSupport : nullptr;
}

extern "C" void *mrvn_dme_getDlaHandle(mrvn_EngineContext *engine)
{
    return isLive(engine) ? engine->dlaHandle : nullptr;
}

extern "C" void mrvn_dme_notifyStatus(mrvn_EngineContext *engine, int32_t status, void *data)
{
    if (!isLive(engine) || engine->devSupport == nullptr || engine->devSupport->statusCallback == nullptr)
        return;
    engine->devSupport->statusCallback(status, data, engine->devSupport->statusArgument);
}

extern "C" char *mrvn_getDefaultServerID(mrvn_DMTreeContext *tree)
{
    // The result is a copy the caller must free; null means that memory ran out, not that the node
    // is missing.
    std::string server;
    if (!readText(tree, kPreferredServerUri, server))
        server = "master";
    return dme::util::copyText(server.c_str());
}

extern "C" int32_t mrvn_getOemLibHandle(mrvn_EngineContext *engine)
{
    if (!isLive(engine))
        return 0;
    // The library is opened on first use and the handle kept until releaseEngine closes it. The
    // 32-bit handle is stored as a pointer, so an open that returns 0 leaves the field null and
    // the next call tries again.
    if (engine->oemLibHandle == nullptr) {
        int32_t library = mrvn_HALDllOpenLibrary("plugin_oem.dll");
        engine->oemLibHandle = reinterpret_cast<void *>(static_cast<intptr_t>(library));
    }
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(engine->oemLibHandle));
}
