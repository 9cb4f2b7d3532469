// The engine side of the plugin contract: the extension callbacks every
// plugin receives and the extended-interface selectors.

#include <cstdlib>

#include "dm_engine/dmtree/mrvn_dmtree_int.h"
#include "dme/mrvn_dmtree.h"
#include "dme/mrvn_log.h"
#include "dme/mrvn_nodeinfo.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_binder.h"
#include "dme/engine/mrvn_dmtree_engine.h"
#include "dme/engine/mrvn_log_engine.h"
#include "dme/engine/mrvn_plugin_api.h"

namespace {

using dme::svc::lockTree;

template <typename Function>
void *functionAddress(Function function)
{
    return reinterpret_cast<void *>(function);
}

void fillCallbacks(mrvn_PluginExtCallbacks *callbacks)
{
    callbacks->addNode = PlgAddNode;
    callbacks->deleteNode = PlgDeleteNode;
    callbacks->getNode = PlgGetNode;
    callbacks->replaceNode = PlgReplaceNode;
    callbacks->serialize = PlgSerialize;
    callbacks->freeNodeInfo = mrvn_FreeNodeInfo;
    callbacks->extendedInterface = PlgExtendedInterface;
}

} // namespace

extern "C" {

int32_t mrvn_InitializePlgExCbs(mrvn_DMTreeContext *context)
{
    mrvn_BinderState *state = context ? context->binder : nullptr;
    if (!state)
        return MRVN_ERR_INVALID_PARAM;
    // Loaded plugins keep the table they were given: refill it in place.
    if (state->callbacks && state->pluginBlock) {
        fillCallbacks(state->callbacks);
        return MRVN_OK;
    }
    auto *callbacks = static_cast<mrvn_PluginExtCallbacks *>(std::calloc(1, sizeof(mrvn_PluginExtCallbacks)));
    void *block = std::calloc(1, MRVN_PLUGIN_BLOCK_SIZE);
    if (!callbacks || !block) {
        std::free(callbacks);
        std::free(block);
        return MRVN_ERR_NO_MEMORY;
    }
    fillCallbacks(callbacks);
    callbacks->report = nullptr;  // set when the first plugin is loaded
    state->callbacks = callbacks;
    state->pluginBlock = block;
    return MRVN_OK;
}

void mrvn_FinalizePlgExCbs(mrvn_DMTreeContext *context)
{
    mrvn_BinderState *state = context ? context->binder : nullptr;
    if (!state)
        return;
    std::free(state->callbacks);
    std::free(state->pluginBlock);
    state->callbacks = nullptr;
    state->pluginBlock = nullptr;
}

// The node callbacks pass the plugin's library handle as requester: its
// calls on its own subtree reach the stored tree, not the plugin again.
// The server identifier is not used.
int32_t PlgAddNode(mrvn_PluginHandle *handle, const char *server, const char *uri, mrvn_NodeInfo *info)
{
    (void)server;
    if (!handle)
        return MRVN_ERR_INVALID_PARAM;
    return mrvn_AddNode(handle->tree, handle->library, uri, info);
}

int32_t PlgDeleteNode(mrvn_PluginHandle *handle, const char *server, const char *uri)
{
    (void)server;
    if (!handle)
        return MRVN_ERR_INVALID_PARAM;
    return mrvn_DeleteNode(handle->tree, handle->library, uri);
}

int32_t PlgGetNode(mrvn_PluginHandle *handle, const char *server, const char *uri, mrvn_NodeInfo *info)
{
    (void)server;
    if (!handle)
        return MRVN_ERR_INVALID_PARAM;
    return mrvn_ReadNode(handle->tree, handle->library, uri, info);
}

int32_t PlgReplaceNode(mrvn_PluginHandle *handle, const char *server, const char *uri, mrvn_NodeInfo *info)
{
    (void)server;
    if (!handle)
        return MRVN_ERR_INVALID_PARAM;
    return mrvn_WriteNode(handle->tree, handle->library, uri, info);
}

int32_t PlgSerialize(mrvn_PluginHandle *handle)
{
    if (!handle)
        return MRVN_ERR_INVALID_PARAM;
    return mrvn_SyncDMTree(handle->tree);
}

int32_t mrvn_plgBinderTbl_update(mrvn_PluginHandle *handle)
{
    if (!handle || !handle->tree)
        return MRVN_ERR_INVALID_PARAM;
    auto lock = lockTree(handle->tree);
    return mrvn_binderTbl_update(handle->tree);
}

int32_t mrvn_plgBinder_getResLoc(mrvn_PluginHandle *handle, char *buffer)
{
    if (!handle || !handle->tree)
        return MRVN_ERR_INVALID_PARAM;
    auto lock = lockTree(handle->tree);
    return mrvn_binder_getResLoc(handle->tree, buffer);
}

void *PlgExtendedInterface(mrvn_PluginHandle *handle, int32_t selector)
{
    if (!handle || !handle->tree)
        return nullptr;
    mrvn_BinderState *state = handle->tree->binder;
    switch (selector) {
    case MRVN_PLG_EXT_LOG:
        return functionAddress(mrvn_LogH);
    case MRVN_PLG_EXT_BLOCK:
        return state ? state->pluginBlock : nullptr;
    case MRVN_PLG_EXT_DEV_SUPPORT:
        return nullptr;  // the engine's device support record does not exist yet
    case MRVN_PLG_EXT_TABLE_UPDATE:
        return functionAddress(mrvn_plgBinderTbl_update);
    case MRVN_PLG_EXT_RES_LOC:
        return functionAddress(mrvn_plgBinder_getResLoc);
    case MRVN_PLG_EXT_WFC:
        return mrvn_binder_getWfcCallbacks(handle->tree);
    case MRVN_PLG_EXT_LOG_UPLOAD:
        return mrvn_getLogUploadInterface(handle->tree->engine);
    case MRVN_PLG_EXT_OEM:
        return nullptr;  // the engine's OEM library handle does not exist yet
    case MRVN_PLG_EXT_EXTRA:
        return handle->entry ? handle->entry->extra : nullptr;
    default:
        return nullptr;
    }
}

} // extern "C"
