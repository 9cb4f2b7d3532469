// Service helpers of the tree layer: URI validation against the device's
// URI limits, leaf and child-list reads, stamped writes and adds, and the
// permission-checked helpers behind the server-facing operations.
//
// Callers hold the tree mutex.  The permission-checked helpers (names
// ending in P) apply DDF policy and, with a server identifier, the ACL;
// with a server they answer OMA status codes, without one engine codes.
#include "dme/mrvn_dmtree.h"

#include <stdio.h>
#include <string.h>

#include <string_view>

#include "dm_engine/dmtree/mrvn_dmtree_int.h"
#include "dm_engine/dmtree/tree_store/mrvn_helper.h"
#include "dme/mrvn_acl.h"
#include "dme/mrvn_binder.h"
#include "dme/mrvn_codec.h"
#include "dme/mrvn_ddf.h"
#include "dme/mrvn_log.h"
#include "dme/mrvn_plugin_api.h"
#include "dme/mrvn_result.h"
#include "dme/mrvn_treestore.h"

using dme::svc::NodeInfoGuard;
using dme::svc::StampRestore;
using dme::svc::Text;
using dme::svc::str;

namespace {

constexpr int32_t kOk = 200;
constexpr int32_t kServerError = 500;
constexpr int32_t kNoMemory = 420;
constexpr int32_t kForbidden = 403;
constexpr int32_t kNotFound = 404;
constexpr int32_t kNotAllowed = 405;
constexpr int32_t kOptionalFeature = 406;
constexpr int32_t kPermissionDenied = 425;

bool hasServer(const char *server)
{
    return server != nullptr;
}

// A store or engine code as the helper reports it: OMA with a server.
int32_t report(const char *server, int32_t code)
{
    return hasServer(server) ? mrvn_DMUtilOMAReturn(code) : code;
}

// Success as the helper reports it.
int32_t success(const char *server)
{
    return hasServer(server) ? kOk : MRVN_OK;
}

// A DDF refusal: 404 when the policy said so, else 405; 1 without server.
int32_t policyRefusal(const char *server, int32_t answer)
{
    if (!hasServer(server))
        return MRVN_ERR_FAILED;
    return answer == kNotFound ? kNotFound : kNotAllowed;
}

// The DDF policy's answer for `command` on `uri` (1 permits); a refusal is
// logged as "<commandName> command failed".
int32_t policyAnswer(mrvn_DMTreeContext *context, const char *uri, uint32_t format, uint32_t command,
                     const char *commandName)
{
    int32_t answer = mrvn_DFPolicyGetAccessPermission(context, uri, format, command);
    if (answer != 1)
        mrvn_LogV(MRVN_LOG_WARNING, "%s command failed,\t\t\t\turi %s: Policy refused permission.", commandName, uri);
    return answer;
}

// The refusal of a helper called without context or without its record
// (500 with a server, else the engine code); MRVN_OK when both are there.
int32_t missingArgument(const mrvn_DMTreeContext *context, const char *server, const mrvn_NodeInfo *info)
{
    if (context == nullptr)
        return hasServer(server) ? kServerError : MRVN_ERR_NOT_INITIALIZED;
    if (info == nullptr)
        return hasServer(server) ? kServerError : MRVN_ERR_INVALID_PARAM;
    return MRVN_OK;
}

uint32_t formatOf(const mrvn_NodeInfo &info)
{
    return (info.mask & MRVN_NODE_FORMAT) ? info.format : 0;
}

const char *typeOf(const mrvn_NodeInfo &info)
{
    return (info.mask & MRVN_NODE_TYPE) ? info.type : nullptr;
}

// Reads the stored node's format (server passed to a plugin as is).
int32_t readFormat(mrvn_DMTreeContext *context, const char *server, const char *uri, uint32_t *format)
{
    NodeInfoGuard node(MRVN_NODE_FORMAT);
    int32_t rc = mrvn_TreeStoreReadNode(context, 0, server, uri, &node.info);
    *format = formatOf(node.info);
    return rc;
}

// The DDF policy on `command` for the stored node: MRVN_OK when it
// permits, else the failed read or the refusal as the helper reports it.
int32_t storedNodePolicy(mrvn_DMTreeContext *context, const char *server, const char *uri, uint32_t command,
                         const char *commandName)
{
    uint32_t format = 0;
    int32_t rc = readFormat(context, server, uri, &format);
    if (rc != MRVN_OK)
        return report(server, rc);
    int32_t answer = policyAnswer(context, uri, format, command, commandName);
    return answer == 1 ? MRVN_OK : policyRefusal(server, answer);
}

} // namespace

namespace dme {
namespace svc {

int32_t checkWriteP(mrvn_DMTreeContext *context, const char *server, const char *uri, const mrvn_NodeInfo *info)
{
    int32_t rc = storedNodePolicy(context, server, uri, MRVN_CMD_REPLACE, "Write");
    if (rc != MRVN_OK)
        return rc;
    if (!hasServer(server))
        return MRVN_OK;
    const int32_t aclChange = (info->mask & MRVN_NODE_ACL) ? 1 : 0;
    if (mrvn_ACLCheckPermission(context, uri, server, MRVN_CMD_REPLACE, aclChange) == 1)
        return MRVN_OK;
    if (aclChange) {
        Text parent(parentUri(uri));
        if (!parent && strcmp(uri, ".") != 0) {
            mrvn_LogV(MRVN_LOG_CRITICAL, "Replace command failed,\t\t\t\t\t\turi %s, server ID %s: Could not allocate memory.",
                      uri, server);
            return kNoMemory;
        }
        if (parent && mrvn_ACLCheckPermission(context, parent.get(), server, MRVN_CMD_REPLACE, 0) == 1)
            return MRVN_OK;
    }
    mrvn_LogV(MRVN_LOG_WARNING, "Replace command failed,\t\t\t\t\turi %s, server ID %s: ACL policy refused permission.",
              uri, server);
    return kPermissionDenied;
}

} // namespace svc
} // namespace dme

extern "C" {

int32_t mrvn_SvcHelpGenericReturn(int32_t code)
{
    return code < 1000 ? 1 : 0;
}

int32_t mrvn_SvcHelpValidateURI(mrvn_DMTreeContext *context, const char *uri)
{
    if (context == nullptr) {
        mrvn_LogV(MRVN_LOG_WARNING, "Tree not initialized, URI validation failed.");
        return MRVN_ERR_NOT_INITIALIZED;
    }
    if (uri == nullptr || uri[0] != '.' || (uri[1] != '/' && uri[1] != '\0')) {
        mrvn_LogV(MRVN_LOG_WARNING, "Wrong URI format: %s, URI validation failed.", str(uri));
        return MRVN_ERR_STORE_INVALID_URI;
    }
    const size_t length = strlen(uri);
    if ((context->maxTotLen >= 1 && length > static_cast<size_t>(context->maxTotLen)) ||
        length > MRVN_TREE_MAX_URI_LEN) {
        mrvn_LogV(MRVN_LOG_WARNING, "URI exceeds the maximum total length allowed: %s,URI validation failed.", uri);
        return MRVN_ERR_STORE_INVALID_URI;
    }
    int32_t slashes = 0;
    for (const char *p = uri; *p; ++p) {
        if (*p != '/')
            continue;
        if (p[1] == '\0' || p[1] == '.' || p[1] == '/') {
            mrvn_LogV(MRVN_LOG_WARNING, "Wrong URI format: %s, URI validation failed.", uri);
            return MRVN_ERR_STORE_INVALID_URI;
        }
        ++slashes;
    }
    if (context->maxDepth >= 1 && slashes - 1 > context->maxDepth) {
        mrvn_LogV(MRVN_LOG_WARNING, "URI exceeds the maximum tree depth allowed: %s,URI validation failed.", uri);
        return MRVN_ERR_STORE_INVALID_URI;
    }
    std::string_view rest(uri);
    size_t slash = rest.find('/');
    while (slash != std::string_view::npos) {
        rest = rest.substr(slash + 1);
        slash = rest.find('/');
        const size_t segment = slash == std::string_view::npos ? rest.size() : slash;
        if ((context->maxSegLen >= 1 && segment > static_cast<size_t>(context->maxSegLen)) ||
            segment > MRVN_TREE_MAX_NAME_LEN) {
            mrvn_LogV(MRVN_LOG_WARNING, "URI exceeds the maximum segment length allowed: %s,URI validation failed.",
                      uri);
            return MRVN_ERR_STORE_INVALID_URI;
        }
    }
    return MRVN_OK;
}

char *mrvn_SvcHelp_GetLeafNodeValue(mrvn_DMTreeContext *context, const char *parentUri, const char *childName,
                                    uint32_t format, uint64_t *size)
{
    if (context == nullptr || parentUri == nullptr)
        return nullptr;
    Text uri(childName ? mrvn_UtilCreateChildURI(parentUri, childName) : strdup(parentUri));
    if (!uri)
        return nullptr;
    NodeInfoGuard node(MRVN_NODE_FORMAT | MRVN_NODE_VALUE | MRVN_NODE_SIZE);
    if (mrvn_TreeStoreReadNode(context, 0, nullptr, uri.get(), &node.info) != MRVN_OK)
        return nullptr;
    if (formatOf(node.info) != format || !(node.info.mask & MRVN_NODE_VALUE))
        return nullptr;
    const size_t len = dme::store::valueLength(node.info.value, node.info.size);
    if (len == 0)
        return nullptr;
    char *copy = reinterpret_cast<char *>(dme::store::copyBytes(node.info.value, len));
    if (copy != nullptr && size != nullptr)
        *size = len;
    return copy;
}

char *mrvn_SvcHelp_GetNodeChildren(mrvn_DMTreeContext *context, const char *uri)
{
    return mrvn_SvcHelp_GetLeafNodeValue(context, uri, nullptr, MRVN_FORMAT_NODE, nullptr);
}

char *mrvn_SvcHelp_NextChildWithType(mrvn_DMTreeContext *context, char *childList, const char *parentUri,
                                     const char *type, char **save)
{
    if (context == nullptr || parentUri == nullptr || save == nullptr)
        return nullptr;
    for (char *name = mrvn_UtilNextChild(childList, save); name != nullptr; name = mrvn_UtilNextChild(nullptr, save)) {
        char *uri = mrvn_UtilCreateChildURI(parentUri, name);
        if (uri == nullptr)
            return nullptr;
        if (type == nullptr || type[0] == '\0')
            return uri;
        NodeInfoGuard node(MRVN_NODE_TYPE);
        if (mrvn_TreeStoreReadNode(context, 0, nullptr, uri, &node.info) == MRVN_OK && typeOf(node.info) != nullptr &&
            strcmp(typeOf(node.info), type) == 0)
            return uri;
        free(uri);
    }
    return nullptr;
}

int32_t mrvn_SvcHelp_WriteCharNodeValue(mrvn_DMTreeContext *context, const char *server, const char *parentUri,
                                        const char *childName, const char *text)
{
    if (context == nullptr)
        return MRVN_ERR_NOT_INITIALIZED;
    if (parentUri == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    Text uri(childName ? mrvn_UtilCreateChildURI(parentUri, childName) : strdup(parentUri));
    if (!uri)
        return MRVN_ERR_NO_MEMORY;
    mrvn_NodeInfo info = dme::svc::valueInfo(text, MRVN_NODE_FORMAT, MRVN_FORMAT_CHR);
    return mrvn_SvcHelpWriteNode(context, server, uri.get(), &info);
}

int32_t mrvn_SvcHelpWriteNode(mrvn_DMTreeContext *context, const char *server, const char *uri, mrvn_NodeInfo *info)
{
    if (context == nullptr)
        return MRVN_ERR_NOT_INITIALIZED;
    if (info == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    NodeInfoGuard stored(MRVN_NODE_FORMAT | MRVN_NODE_VERNO);
    int32_t rc = mrvn_TreeStoreReadNode(context, 0, server, uri, &stored.info);
    if (rc != MRVN_OK)
        return rc;
    StampRestore restore(info);
    dme::svc::stamp(info, dme::svc::nextVerNo(stored.info));
    return mrvn_TreeStoreWriteNode(context, 0, server, uri, info);
}

int32_t mrvn_SvcHelpAddNode(mrvn_DMTreeContext *context, const char *server, const char *uri, mrvn_NodeInfo *info)
{
    if (context == nullptr)
        return MRVN_ERR_NOT_INITIALIZED;
    if (info == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    int32_t rc = mrvn_SvcHelpValidateURI(context, uri);
    if (rc != MRVN_OK)
        return rc;
    StampRestore restore(info);
    dme::svc::stamp(info, 0);
    return mrvn_TreeStoreAddNode(context, 0, server, uri, info);
}

/* ---- Permission-checked helpers ------------------------------------------ */

int32_t mrvn_SvcHelpAddSingleNodeP(mrvn_DMTreeContext *context, const char *server, const char *uri,
                                   mrvn_NodeInfo *info)
{
    if (int32_t refusal = missingArgument(context, server, info); refusal != MRVN_OK)
        return refusal;
    const uint32_t format = formatOf(*info);
    int32_t answer = mrvn_DFPolicyGetAccessPermission(context, uri, format, MRVN_CMD_ADD);
    if (answer != 1) {
        mrvn_LogV(MRVN_LOG_WARNING,
                  "Add command failed,\t\t\t\t\t\t\t\t   uri %s: Policy refused permission: first check if the "
                  "operation is allowed",
                  str(uri));
        return policyRefusal(server, answer);
    }
    if (mrvn_DFPolicyVerifyNode(context, uri, format, typeOf(*info)) != 1) {
        mrvn_LogV(MRVN_LOG_WARNING,
                  "Add command failed,\t\t\t\t\t\t\t\t   uri %s: Policy refused permission: now check if the result "
                  "is acceptable",
                  uri);
        return hasServer(server) ? kNotAllowed : MRVN_ERR_FAILED;
    }

    // The caller's record is never changed: the add works on a copy that
    // borrows its fields, plus defaults and an ACL owned here.
    mrvn_NodeInfo work = *info;
    NodeInfoGuard defaults(MRVN_NODE_ALL);
    Text defaultAcl;
    if (hasServer(server)) {
        Text parent(dme::svc::parentUri(uri));
        if (!parent) {
            mrvn_LogV(MRVN_LOG_CRITICAL, "Policy could not be checked for Add,\t\t\t\turi %s: Memory allocation failed.",
                      uri);
            return kServerError;
        }
        if (mrvn_ACLCheckPermission(context, parent.get(), server, MRVN_CMD_ADD, 0) != 1) {
            mrvn_LogV(MRVN_LOG_WARNING, "Add command failed,\t\t\t\turi %s, server ID %s: ACL policy refused permission.",
                      uri, server);
            return kPermissionDenied;
        }
        if (mrvn_DFPolicyGetDefaultPropValues(context, uri, format, &defaults.info) != MRVN_OK) {
            mrvn_LogV(MRVN_LOG_CRITICAL, "Policy could not be checked for Add,\t\t\t\turi %s: Memory allocation failed.",
                      uri);
            return kServerError;
        }
        const mrvn_NodeInfo &d = defaults.info;
        if (!(work.mask & MRVN_NODE_FORMAT) && (d.mask & MRVN_NODE_FORMAT)) {
            work.format = d.format;
            work.mask |= MRVN_NODE_FORMAT;
        }
        if (!(work.mask & MRVN_NODE_VALUE) && (d.mask & MRVN_NODE_VALUE) && d.value != nullptr) {
            work.value = d.value;
            work.size = d.size;
            work.mask |= MRVN_NODE_VALUE | MRVN_NODE_SIZE;
        }
        if (!(work.mask & MRVN_NODE_SIZE) && (d.mask & MRVN_NODE_SIZE)) {
            work.size = d.size;
            work.mask |= MRVN_NODE_SIZE;
        }
        if (!(work.mask & MRVN_NODE_ACL) && (d.mask & MRVN_NODE_ACL) && d.acl != nullptr) {
            work.acl = d.acl;
            work.mask |= MRVN_NODE_ACL;
        }
        if (!(work.mask & MRVN_NODE_TITLE) && (d.mask & MRVN_NODE_TITLE) && d.title != nullptr) {
            work.title = d.title;
            work.mask |= MRVN_NODE_TITLE;
        }
        if (!(work.mask & MRVN_NODE_TYPE) && (d.mask & MRVN_NODE_TYPE) && d.type != nullptr &&
            formatOf(work) != MRVN_FORMAT_NODE) {
            work.type = d.type;
            work.mask |= MRVN_NODE_TYPE;
        }
        if (!(work.mask & MRVN_NODE_ACL) &&
            mrvn_ACLCheckPermission(context, parent.get(), server, MRVN_CMD_REPLACE, 0) != 1) {
            char *acl = nullptr;
            if (mrvn_HALStringAsprintf(&acl, "Add=%s&Get=%s&Replace=%s&Delete=%s", server, server, server, server) < 0) {
                mrvn_LogV(MRVN_LOG_CRITICAL,
                          "Add command failed,\t\t\t\t\t\turi %s, server ID %s: Could not allocate memory.", uri, server);
                return kNoMemory;
            }
            defaultAcl.reset(acl);
            work.acl = defaultAcl.get();
            work.mask |= MRVN_NODE_ACL;
        }
    }
    dme::svc::stamp(&work, 0);
    return report(server, mrvn_TreeStoreAddNode(context, 0, server, uri, &work));
}

int32_t mrvn_SvcHelpAddNodeP(mrvn_DMTreeContext *context, const char *server, const char *uri, mrvn_NodeInfo *info)
{
    if (int32_t refusal = missingArgument(context, server, info); refusal != MRVN_OK)
        return refusal;
    // Nothing is added that the tree loader would refuse at the next start.
    int32_t valid = mrvn_SvcHelpValidateURI(context, uri);
    if (valid != MRVN_OK)
        return report(server, valid);

    Text parent(dme::svc::parentUri(uri));
    if (!parent && strcmp(uri, ".") != 0) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "Policy could not be checked for Add,\t\t\t\turi %s: Memory allocation failed.", uri);
        return hasServer(server) ? kServerError : MRVN_ERR_FAILED;
    }
    bool createdParent = false;
    if (parent && strcmp(parent.get(), ".") != 0) {
        NodeInfoGuard probe(0);
        int32_t rc = mrvn_TreeStoreReadNode(context, 0, server, parent.get(), &probe.info);
        if (rc == MRVN_ERR_STORE_NODE_NOT_FOUND) {
            mrvn_NodeInfo interior;
            (void)mrvn_InitializeNodeInfo(&interior);
            interior.mask = MRVN_NODE_FORMAT;
            interior.format = MRVN_FORMAT_NODE;
            rc = mrvn_SvcHelpAddNodeP(context, server, parent.get(), &interior);
            if (rc != success(server)) {
                mrvn_LogV(MRVN_LOG_WARNING, "Add command failed,\t\t\t\turi %s: Intermediate parent could not be created.",
                          uri);
                return rc;
            }
            createdParent = true;
        }
    }
    int32_t rc = mrvn_SvcHelpAddSingleNodeP(context, server, uri, info);
    if (rc != success(server) && createdParent) {
        int32_t drc = mrvn_TreeStoreDeleteNode(context, 0, server, parent.get());
        if (drc != MRVN_OK)
            mrvn_LogV(MRVN_LOG_WARNING,
                      "Could not remove intermediate node, Error: %d,\t\t\t\turi %s: Add failed but some intermediate "
                      "nodes remained.",
                      drc, parent.get());
    }
    return rc;
}

int32_t mrvn_SvcHelpDeleteNodeP(mrvn_DMTreeContext *context, const char *server, const char *uri)
{
    if (context == nullptr)
        return hasServer(server) ? kServerError : MRVN_ERR_NOT_INITIALIZED;
    int32_t rc = storedNodePolicy(context, server, uri, MRVN_CMD_DELETE, "Delete");
    if (rc != MRVN_OK)
        return rc;
    if (hasServer(server) && mrvn_ACLCheckPermission(context, uri, server, MRVN_CMD_DELETE, 0) != 1) {
        mrvn_LogV(MRVN_LOG_WARNING, "Delete command failed,\t\t\t\turi %s, server ID %s: ACL policy refused permission.",
                  uri, server);
        return kPermissionDenied;
    }
    return report(server, mrvn_TreeStoreDeleteNode(context, 0, server, uri));
}

int32_t mrvn_SvcHelpReadNodeP(mrvn_DMTreeContext *context, const char *server, int32_t copy, const char *uri,
                              mrvn_NodeInfo *info)
{
    if (int32_t refusal = missingArgument(context, server, info); refusal != MRVN_OK)
        return refusal;
    int32_t rc = mrvn_TreeStoreReadNode(context, 0, server, uri, info);
    if (rc != MRVN_OK)
        return report(server, rc);
    int32_t answer = policyAnswer(context, uri, formatOf(*info), copy ? MRVN_CMD_COPY : MRVN_CMD_GET, "Read");
    if (answer != 1) {
        mrvn_FreeNodeInfo(info);
        return policyRefusal(server, answer);
    }
    if (hasServer(server) && mrvn_ACLCheckPermission(context, uri, server, MRVN_CMD_GET, 0) != 1) {
        mrvn_LogV(MRVN_LOG_WARNING, "Get command failed,\t\t\t\turi %s, server ID %s: ACL policy refused permission.",
                  uri, server);
        mrvn_FreeNodeInfo(info);
        return kPermissionDenied;
    }
    return MRVN_OK;
}

int32_t mrvn_SvcHelpWriteNodeP(mrvn_DMTreeContext *context, const char *server, const char *uri, mrvn_NodeInfo *info)
{
    if (int32_t refusal = missingArgument(context, server, info); refusal != MRVN_OK)
        return refusal;
    int32_t rc = dme::svc::checkWriteP(context, server, uri, info);
    if (rc != MRVN_OK)
        return rc;
    return report(server, mrvn_SvcHelpWriteNode(context, server, uri, info));
}

int32_t mrvn_SvcHelpCopyNodeP(mrvn_DMTreeContext *context, const char *server, const char *sourceUri,
                              const char *targetUri, mrvn_NodeInfo *info)
{
    if (context == nullptr)
        return hasServer(server) ? kServerError : MRVN_ERR_NOT_INITIALIZED;
    NodeInfoGuard source(MRVN_NODE_ALL);
    int32_t rc = mrvn_SvcHelpReadNodeP(context, server, 1, sourceUri, &source.info);
    if (rc != MRVN_OK)
        return rc;
    if (info != nullptr && formatOf(*info) != 0 && formatOf(source.info) != info->format) {
        mrvn_LogV(MRVN_LOG_WARNING,
                  "Copy command failed,\t\t\t\turi %s, source format does not match the requested format.", sourceUri);
        return hasServer(server) ? kForbidden : MRVN_ERR_FAILED;
    }
    if (info != nullptr && typeOf(*info) != nullptr &&
        (typeOf(source.info) == nullptr || strcmp(typeOf(source.info), info->type) != 0)) {
        mrvn_LogV(MRVN_LOG_WARNING, "Copy command failed,\t\t\t\turi %s, source type does not match the requested type.",
                  sourceUri);
        return hasServer(server) ? kForbidden : MRVN_ERR_FAILED;
    }
    mrvn_NodeInfo &s = source.info;
    if (s.mask & MRVN_NODE_NAME) {
        free(s.name);
        s.name = nullptr;
        s.mask &= ~MRVN_NODE_NAME;
    }
    // An interior node's value as read is its child listing, not data of
    // its own: the copy gets none.
    if (formatOf(s) == MRVN_FORMAT_NODE && (s.mask & MRVN_NODE_VALUE)) {
        free(s.value);
        s.value = nullptr;
        s.size = 0;
        s.mask &= ~(MRVN_NODE_VALUE | MRVN_NODE_SIZE);
    }
    s.mask &= ~(MRVN_NODE_TSTAMP | MRVN_NODE_VERNO);
    return mrvn_SvcHelpAddNodeP(context, server, targetUri, &s);
}

int32_t mrvn_SvcHelpExecP(mrvn_DMTreeContext *context, const char *server, int32_t argument, const char *uri,
                          const char *data, const char *correlator)
{
    if (context == nullptr)
        return kServerError;
    uint32_t format = 0;
    int32_t rc = readFormat(context, server, uri, &format);
    if (rc != MRVN_OK)
        return mrvn_DMUtilOMAReturn(rc);
    int32_t answer = policyAnswer(context, uri, format, MRVN_CMD_EXEC, "Exec");
    if (answer != 1)
        return answer == kNotFound ? kNotFound : kNotAllowed;
    if (mrvn_ACLCheckPermission(context, uri, server, MRVN_CMD_EXEC, 0) != 1) {
        mrvn_LogV(MRVN_LOG_WARNING, "Exec command failed,\t\t\turi %s, server ID %s: ACL policy refused permission.", uri,
                  str(server));
        return kPermissionDenied;
    }
    mrvn_PluginApi *api = nullptr;
    int32_t library = 0;
    rc = mrvn_binder_getPlugInApi(context, uri, &api, 0, &library);
    if (rc != MRVN_OK)
        return mrvn_DMUtilOMAReturn(rc);
    if (api == nullptr || api->exec == nullptr)
        return kOptionalFeature;
    return api->exec(server, argument, uri, data, correlator, api->context);
}

} // extern "C"
