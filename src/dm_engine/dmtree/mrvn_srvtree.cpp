// Server-facing tree operations: each takes the tree mutex around its
// permission-checked helper and answers an OMA status code; plus Atomic
// start, commit, abort and end.
//
// A Replace of a runtime configuration node (a direct child of
// "./Morvane/Custom/Configuration/MVAGT") is decided before anything is
// written: a value the table does not let a server change is refused with
// 500 and the node keeps its old value.
#include "dme/mrvn_log.h"
#include "dme/mrvn_nodeinfo.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_config.h"
#include "dme/engine/mrvn_dmtree_engine.h"
#include "dme/engine/mrvn_srvtree.h"
#include "dme/engine/mrvn_svchelp.h"
#include "dme/engine/mrvn_treestore.h"

#include "dm_engine/dmtree/mrvn_dmtree_int.h"
#include "engine/mrvn_engine_context.h"
#include "platform/mrvn_config_int.h"

using dme::svc::lockTree;
using dme::util::NodeInfoGuard;

namespace {

constexpr int32_t kServerError = 500;

bool badServer(const char *server)
{
    return server == nullptr || server[0] == '\0';
}

// The runtime configuration when `uri` is one of its nodes, else null.
mrvn_EngineContext *configEngine(mrvn_DMTreeContext *context, const char *uri)
{
    mrvn_EngineContext *engine = context->engine;
    if (engine == nullptr || engine->rtConfig == nullptr || !mrvn_RTConfigIsTableUri(uri))
        return nullptr;
    return engine;
}

// Ends an open Atomic after `finish` (none: the tree is left as it is).
int32_t endAtomic(mrvn_DMTreeContext *context, int32_t (*finish)(mrvn_DMTreeContext *))
{
    if (context == nullptr)
        return MRVN_ERR_NOT_INITIALIZED;
    auto lock = lockTree(context);
    if (!context->inAtomic)
        return MRVN_ERR_FAILED;
    int32_t rc = finish != nullptr ? finish(context) : MRVN_OK;
    context->inAtomic = 0;
    return rc;
}

// Writes the Atomic's changes; when that fails, undoes them as an abort
// does, so that the tree matches the failure the server is told.  The
// commit's failure is the result.
int32_t commitOrRollBack(mrvn_DMTreeContext *context)
{
    int32_t rc = mrvn_TreeStoreSync(context);
    if (rc == MRVN_OK)
        return rc;
    int32_t undone = mrvn_TreeStoreReverseSync(context);
    mrvn_LogV(MRVN_LOG_CRITICAL, "Atomic commit failed with %d; rolled back with result %d", rc, undone);
    return rc;
}

} // namespace

extern "C" {

int32_t mrvn_SrvTreeAdd(mrvn_DMTreeContext *context, const char *server, const char *uri, mrvn_NodeInfo *info)
{
    if (context == nullptr || badServer(server) || info == nullptr)
        return kServerError;
    int32_t rc = mrvn_SvcHelpValidateURI(context, uri);
    if (rc != MRVN_OK)
        return mrvn_DMUtilOMAReturn(rc);
    auto lock = lockTree(context);
    return mrvn_DMUtilOMAReturn(mrvn_SvcHelpAddNodeP(context, server, uri, info));
}

int32_t mrvn_SrvTreeDelete(mrvn_DMTreeContext *context, const char *server, const char *uri)
{
    if (context == nullptr || badServer(server))
        return kServerError;
    auto lock = lockTree(context);
    return mrvn_DMUtilOMAReturn(mrvn_SvcHelpDeleteNodeP(context, server, uri));
}

int32_t mrvn_SrvTreeGet(mrvn_DMTreeContext *context, const char *server, const char *uri, mrvn_NodeInfo *info)
{
    if (context == nullptr || badServer(server) || info == nullptr)
        return kServerError;
    auto lock = lockTree(context);
    return mrvn_DMUtilOMAReturn(mrvn_SvcHelpReadNodeP(context, server, 0, uri, info));
}

int32_t mrvn_SrvTreeReplace(mrvn_DMTreeContext *context, const char *server, const char *uri, mrvn_NodeInfo *info)
{
    if (context == nullptr || badServer(server) || info == nullptr)
        return kServerError;
    auto lock = lockTree(context);
    int32_t rc = dme::svc::checkWriteP(context, server, uri, info);
    if (rc != MRVN_OK)
        return mrvn_DMUtilOMAReturn(rc);

    mrvn_EngineContext *engine = configEngine(context, uri);
    if (engine != nullptr) {
        uint32_t format = (info->mask & MRVN_NODE_FORMAT) ? info->format : 0;
        if (!(info->mask & MRVN_NODE_FORMAT)) {
            NodeInfoGuard stored(MRVN_NODE_FORMAT);
            (void)mrvn_TreeStoreReadNode(context, 0, server, uri, &stored.info);
            format = (stored.info.mask & MRVN_NODE_FORMAT) ? stored.info.format : 0;
        }
        if (mrvn_RTConfigReplaceCheck(engine, uri, format, info) != MRVN_OK)
            return kServerError;
    }

    rc = mrvn_DMUtilOMAReturn(mrvn_SvcHelpWriteNode(context, server, uri, info));
    if (rc != 200 || engine == nullptr)
        return rc;
    NodeInfoGuard written(MRVN_NODE_FORMAT | MRVN_NODE_VALUE | MRVN_NODE_SIZE | MRVN_NODE_TYPE);
    rc = mrvn_TreeStoreReadNode(context, 0, server, uri, &written.info);
    if (rc != MRVN_OK)
        return mrvn_DMUtilOMAReturn(rc);
    return mrvn_DMUtilOMAReturn(dme::config::applyReplace(engine, uri, &written.info));
}

int32_t mrvn_SrvTreeCopy(mrvn_DMTreeContext *context, const char *server, const char *sourceUri,
                         const char *targetUri, mrvn_NodeInfo *info)
{
    if (context == nullptr || badServer(server))
        return kServerError;
    int32_t rc = mrvn_SvcHelpValidateURI(context, targetUri);
    if (rc != MRVN_OK)
        return mrvn_DMUtilOMAReturn(rc);
    auto lock = lockTree(context);
    return mrvn_DMUtilOMAReturn(mrvn_SvcHelpCopyNodeP(context, server, sourceUri, targetUri, info));
}

int32_t mrvn_SrvTreeExec(mrvn_DMTreeContext *context, const char *server, int32_t argument, const char *uri,
                         const char *data, const char *correlator)
{
    if (context == nullptr || badServer(server))
        return kServerError;
    auto lock = lockTree(context);
    return mrvn_SvcHelpExecP(context, server, argument, uri, data, correlator);
}

/* ---- Atomic ------------------------------------------------------------------ */

int32_t mrvn_SrvTreeAtomicStart(mrvn_DMTreeContext *context)
{
    if (context == nullptr)
        return MRVN_ERR_NOT_INITIALIZED;
    auto lock = lockTree(context);
    if (context->inAtomic)
        return MRVN_ERR_FAILED;
    int32_t rc = mrvn_TreeStoreSync(context);
    if (rc == MRVN_OK)
        context->inAtomic = 1;
    return rc;
}

int32_t mrvn_SrvTreeAtomicCommit(mrvn_DMTreeContext *context)
{
    return endAtomic(context, commitOrRollBack);
}

int32_t mrvn_SrvTreeAtomicAbort(mrvn_DMTreeContext *context)
{
    return endAtomic(context, mrvn_TreeStoreReverseSync);
}

int32_t mrvn_SrvTreeAtomicEnd(mrvn_DMTreeContext *context)
{
    return endAtomic(context, nullptr);
}

} // extern "C"
