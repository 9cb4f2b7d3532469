// DDF policy: policy trees from ".dfp" files, the policy lookup for a URI,
// command permission, verification of a node about to be added, default
// properties, and delegate registration.
//
// A policy tree node carries a mrvn_DFPolicy (its DFProperties) and an info
// (its RTProperties).  The tree names every node it adds, so an info that
// holds nothing but the node's name counts as no info here.
#include "dme/mrvn_log.h"
#include "dme/mrvn_nodeinfo.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_acl.h"
#include "dme/engine/mrvn_binder.h"
#include "dme/engine/mrvn_ddf.h"
#include "dme/engine/mrvn_dmtree_engine.h"
#include "dme/engine/mrvn_mt_node.h"
#include "dme/engine/mrvn_mt_tree.h"
#include "dme/engine/mrvn_treestore.h"
#include "dme/engine/mrvn_uri.h"

#include <stdlib.h>
#include <string.h>

#include <string_view>

#include "dm_engine/dmtree/mrvn_dmtree_int.h"
#include "dm_engine/dmtree/tree_store/mrvn_helper.h"
#include "util/mrvn_nodeinfo_int.h"
#include "util/mrvn_text.h"

namespace {

using namespace dme::util;

constexpr const char *kTextPlain = "text/plain";

// Built-in policy: every command, ZeroOrOne with N 1, Dynamic.
constexpr mrvn_DFPolicy kBuiltInPolicy = {
    MRVN_CMD_ADD | MRVN_CMD_COPY | MRVN_CMD_DELETE | MRVN_CMD_EXEC | MRVN_CMD_GET | MRVN_CMD_REPLACE,
    0, nullptr, nullptr, nullptr, nullptr, MRVN_DF_OCC_ZERO_OR_ONE, 1, MRVN_DF_SCOPE_DYNAMIC, 0};

// Owns a policy copy for the length of a scope.
struct PolicyCopy {
    mrvn_DFPolicy *p = nullptr;
    PolicyCopy() = default;
    ~PolicyCopy() { mrvn_DFPolicyFreePolicy(p); }
    PolicyCopy(const PolicyCopy &) = delete;
    PolicyCopy &operator=(const PolicyCopy &) = delete;
};

// Sets *out to a copy of `text` (null for a null text); false when out of
// memory.
bool copyField(char **out, const char *text)
{
    *out = copyText(text);
    return text == nullptr || *out != nullptr;
}

// True when the policy node has RTProperties beyond the name the tree gave it.
bool hasOwnInfo(const dt_NODE *node)
{
    return node->info != nullptr && (node->info->mask & ~MRVN_NODE_NAME) != 0;
}

// Format of a policy node: its info's, else its policy's, else 0.
uint32_t policyNodeFormat(const dt_NODE *node)
{
    if (node->info != nullptr && (node->info->mask & MRVN_NODE_FORMAT) && node->info->format != 0)
        return node->info->format;
    return node->policy != nullptr ? node->policy->format : 0;
}

bool isUnnamed(const dt_NODE *node)
{
    return node->name == nullptr || node->name[0] == '\0';
}

// Picks the child of `parent` serving `segment`: a named child wins at once;
// otherwise the first qualifying unnamed child, unless a second one makes
// the choice ambiguous and no format decides it.
const dt_NODE *matchChild(const dt_NODE *parent, std::string_view segment, bool last, uint32_t format)
{
    const dt_NODE *candidate = nullptr;
    bool ambiguous = false;
    for (const dt_NODE *c = parent->firstChild; c != nullptr; c = c->nextSibling) {
        if (c->path != nullptr)
            continue;  // mounted first-level nodes are matched by their path
        if (!isUnnamed(c)) {
            if (segment == c->name)
                return c;
            continue;
        }
        bool qualifies = true;
        if (!last)
            qualifies = policyNodeFormat(c) == MRVN_FORMAT_NODE;
        else if (format != 0)
            qualifies = policyNodeFormat(c) == format;
        if (!qualifies)
            continue;
        if (candidate == nullptr)
            candidate = c;
        else if (format == 0)
            ambiguous = true;
    }
    return ambiguous ? nullptr : candidate;
}

// findRelevantPolicyNode: the policy node for a URI.  0 with the node (or
// null when none matches), 2001 for ".", 2, 7, 1002.
[[nodiscard]] int32_t findRelevantPolicyNode(mrvn_DMTreeContext *context, const char *uri, uint32_t format,
                                             const dt_NODE **out)
{
    if (out == nullptr || uri == nullptr || uri[0] == '\0')
        return MRVN_ERR_INVALID_PARAM;
    *out = nullptr;
    if (!mrvn_UtilValidateURIFormat(uri))
        return MRVN_ERR_STORE_INVALID_URI;
    dt_MT_TREE *tree = nullptr;
    if (context == nullptr || mrvn_binder_uriGetDFTreeHdl(context, uri, &tree) != MRVN_OK || tree == nullptr ||
        tree->root == nullptr)
        return MRVN_ERR_NOT_INITIALIZED;
    if (strcmp(uri, ".") == 0) {
        *out = tree->root;
        return MRVN_DF_LOOKUP_ROOT;
    }

    std::string_view rest(uri + 2);  // after "./"
    const dt_NODE *node = tree->root;
    // A mounted first-level node matches its path, "/" and its name.
    std::string_view full(uri);
    for (const dt_NODE *c = tree->root->firstChild; c != nullptr; c = c->nextSibling) {
        if (c->path == nullptr || c->name == nullptr)
            continue;
        std::string_view p(c->path), n(c->name);
        if (full.size() < p.size() + 1 + n.size() || full.compare(0, p.size(), p) != 0 || full[p.size()] != '/' ||
            full.compare(p.size() + 1, n.size(), n) != 0)
            continue;
        size_t end = p.size() + 1 + n.size();
        if (end == full.size()) {
            *out = c;
            return MRVN_OK;
        }
        if (full[end] != '/')
            continue;
        node = c;
        rest = full.substr(end + 1);
        break;
    }

    while (!rest.empty()) {
        size_t slash = rest.find('/');
        std::string_view segment = rest.substr(0, slash);
        bool last = slash == std::string_view::npos;
        if (segment.empty() || node->firstChild == nullptr)
            return MRVN_OK;
        node = matchChild(node, segment, last, format);
        if (node == nullptr)
            return MRVN_OK;
        rest = last ? std::string_view() : rest.substr(slash + 1);
    }
    *out = node;
    return MRVN_OK;
}

// retrievePolicy: a copy of the node's policy, or of the built-in one.
[[nodiscard]] int32_t retrievePolicy(const dt_NODE *node, mrvn_DFPolicy **out)
{
    if (out == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    const mrvn_DFPolicy &src = (node != nullptr && node->policy != nullptr) ? *node->policy : kBuiltInPolicy;
    auto *p = static_cast<mrvn_DFPolicy *>(calloc(1, sizeof(mrvn_DFPolicy)));
    if (p == nullptr)
        return MRVN_ERR_NO_MEMORY;
    *p = src;
    p->defaultValue = p->title = p->dfType = p->description = nullptr;
    if (!copyField(&p->defaultValue, src.defaultValue) || !copyField(&p->title, src.title) ||
        !copyField(&p->dfType, src.dfType) || !copyField(&p->description, src.description)) {
        mrvn_DFPolicyFreePolicy(p);
        return MRVN_ERR_NO_MEMORY;
    }
    *out = p;
    return MRVN_OK;
}

// numberOfChildren: the children listed in `list` ("a/b/c") whose format
// can be read; the first unreadable one stops the count.
[[nodiscard]] int32_t numberOfChildren(mrvn_DMTreeContext *context, const char *parentUri, const char *list,
                                       int32_t *count)
{
    *count = 0;
    if (list == nullptr || list[0] == '\0')
        return MRVN_OK;
    char *work = copyText(list);
    if (work == nullptr)
        return MRVN_ERR_NO_MEMORY;
    char *save = nullptr;
    for (char *name = mrvn_UtilNextChild(work, &save); name != nullptr; name = mrvn_UtilNextChild(nullptr, &save)) {
        char *child = mrvn_UtilCreateChildURI(parentUri, name);
        if (child == nullptr) {
            free(work);
            return MRVN_ERR_NO_MEMORY;
        }
        NodeInfoGuard info;
        info.info.mask = MRVN_NODE_FORMAT;
        int32_t rc = mrvn_TreeStoreReadNode(context, 0, nullptr, child, &info.info);
        free(child);
        if (rc != MRVN_OK)
            break;
        ++*count;
    }
    free(work);
    return MRVN_OK;
}

// The current children of the parent of `uri`.  The store's code when the
// parent cannot be read, 4 out of memory, else 0 with the count.
[[nodiscard]] int32_t countSiblings(mrvn_DMTreeContext *context, const char *uri, char *parent, size_t parentSize,
                                    int32_t *count)
{
    mrvn_UtilGetParentUri(uri, parent, parentSize);
    NodeInfoGuard info;
    info.info.mask = MRVN_NODE_FORMAT | MRVN_NODE_VALUE | MRVN_NODE_SIZE;
    int32_t rc = mrvn_TreeStoreReadNode(context, 0, nullptr, parent, &info.info);
    if (rc != MRVN_OK)
        return rc;
    *count = 0;
    if ((info.info.mask & MRVN_NODE_FORMAT) && info.info.format != MRVN_FORMAT_NODE)
        return MRVN_OK;
    const char *list = (info.info.mask & MRVN_NODE_VALUE) ? reinterpret_cast<const char *>(info.info.value) : nullptr;
    return numberOfChildren(context, parent, list, count) == MRVN_OK ? MRVN_OK : MRVN_ERR_NO_MEMORY;
}

// The upper occurrence limit; negative: none.
int32_t upperLimit(const mrvn_DFPolicy &p)
{
    switch (p.occurrence) {
    case MRVN_DF_OCC_ZERO_OR_MORE:
    case MRVN_DF_OCC_ONE_OR_MORE:
        return -1;
    case MRVN_DF_OCC_ZERO_OR_N:
    case MRVN_DF_OCC_ONE_OR_N:
        return p.n;
    default:
        return 1;
    }
}

bool hasLowerLimit(const mrvn_DFPolicy &p)
{
    return p.occurrence == MRVN_DF_OCC_ONE || p.occurrence == MRVN_DF_OCC_ONE_OR_MORE ||
           p.occurrence == MRVN_DF_OCC_ONE_OR_N;
}

[[nodiscard]] bool setText(mrvn_NodeInfo *info, uint32_t bit, char **field, const char *text)
{
    char *copy = copyText(text);
    if (copy == nullptr)
        return false;
    *field = copy;
    info->mask |= bit;
    return true;
}

[[nodiscard]] bool setValue(mrvn_NodeInfo *info, const uint8_t *value, uint64_t size)
{
    const size_t len = valueLength(value, size);
    uint8_t *copy = copyBytes(value, len);
    if (copy == nullptr)
        return false;
    info->value = copy;
    info->size = len;
    info->mask |= MRVN_NODE_VALUE | MRVN_NODE_SIZE;
    return true;
}

// Fills `out` from a policy node's RTProperties; `request` is the wanted mask.
[[nodiscard]] bool fillFromInfo(mrvn_NodeInfo *out, const mrvn_NodeInfo &src, uint32_t request)
{
    const uint32_t common = request & src.mask;
    if (src.mask & MRVN_NODE_FORMAT) {
        out->format = src.format;
        out->mask |= MRVN_NODE_FORMAT;
    }
    if ((common & MRVN_NODE_VALUE) && !setValue(out, src.value, src.size))
        return false;
    if (common & (MRVN_NODE_NAME | MRVN_NODE_SIZE | MRVN_NODE_TITLE)) {
        out->size = src.size;
        out->mask |= MRVN_NODE_SIZE;
    }
    if ((common & MRVN_NODE_ACL) && src.acl && !setText(out, MRVN_NODE_ACL, &out->acl, src.acl))
        return false;
    if ((common & MRVN_NODE_TITLE) && src.title && !setText(out, MRVN_NODE_TITLE, &out->title, src.title))
        return false;
    if ((common & MRVN_NODE_TYPE) && src.type && !setText(out, MRVN_NODE_TYPE, &out->type, src.type))
        return false;
    return true;
}

// Fills `out` from a DDF policy record; `request` is the wanted mask.
[[nodiscard]] bool fillFromPolicy(mrvn_NodeInfo *out, const mrvn_DFPolicy &p, uint32_t request)
{
    if (p.format != 0) {
        out->format = p.format;
        out->mask |= MRVN_NODE_FORMAT;
    }
    if ((request & MRVN_NODE_VALUE) && p.defaultValue &&
        !setValue(out, reinterpret_cast<const uint8_t *>(p.defaultValue), strlen(p.defaultValue)))
        return false;
    if ((request & MRVN_NODE_TITLE) && p.title && !setText(out, MRVN_NODE_TITLE, &out->title, p.title))
        return false;
    if ((request & MRVN_NODE_TYPE) && p.dfType && !setText(out, MRVN_NODE_TYPE, &out->type, p.dfType))
        return false;
    return true;
}

} // namespace

extern "C" {

int32_t mrvn_DFPolicyInitialize(const char *basePath, dt_MT_TREE **tree)
{
    if (tree == nullptr || basePath == nullptr || basePath[0] == '\0')
        return MRVN_ERR_INVALID_PARAM;
    *tree = nullptr;
    char *file = mrvn_UtilBuildFileName(basePath, MRVN_POLICY_FILE_SUFFIX);
    if (file == nullptr)
        return MRVN_ERR_NO_MEMORY;
    dt_MT_TREE *loaded = mrvn_TreeStoreWbxmlFile2WbxmlTree(file);
    if (loaded == nullptr) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "DDF policy file %s could not be loaded", file);
        free(file);
        return MRVN_ERR_NOT_INITIALIZED;
    }
    free(file);
    *tree = loaded;
    return MRVN_OK;
}

void mrvn_DFPolicyRelease(dt_MT_TREE *tree)
{
    dt_MT_TREE_Destroy(tree);
}

void mrvn_DFPolicyFreePolicy(mrvn_DFPolicy *policy)
{
    if (policy == nullptr)
        return;
    free(policy->defaultValue);
    free(policy->title);
    free(policy->dfType);
    free(policy->description);
    free(policy);
}

int32_t mrvn_DFPolicyGetAccessPermission(mrvn_DMTreeContext *context, const char *uri, uint32_t format,
                                         uint32_t command)
{
    const dt_NODE *node = nullptr;
    int32_t rc = findRelevantPolicyNode(context, uri, format, &node);
    if (rc != MRVN_OK && rc != MRVN_DF_LOOKUP_ROOT) {
        mrvn_LogV(MRVN_LOG_WARNING,
                  "Error %d reported from findRelevantPolicyNode for uri %s. \t\t  Policy request rejected.", rc,
                  uri ? uri : "(null)");
        return rc;
    }
    const char *name = mrvn_PolicyAccessTypeToCommandName(command);
    if (node == nullptr)
        mrvn_LogV(MRVN_LOG_DETAIL, "DF Policy for uri %s not available. Applying default.", uri);
    PolicyCopy policy;
    if (retrievePolicy(node, &policy.p) != MRVN_OK) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "Policy could not be checked,\t\t\t\t\turi %s: Memory allocation failed.", uri);
        return 0;
    }
    if ((policy.p->accessTypes & command) == 0 || command == 0) {
        mrvn_LogV(MRVN_LOG_DETAIL, "Policy request rejected for command %s, \t\t\t\turi %s: command not allowed.",
                  name, uri);
        return 0;
    }
    if (command == MRVN_CMD_DELETE) {
        if (policy.p->scope == MRVN_DF_SCOPE_PERMANENT) {
            mrvn_LogV(MRVN_LOG_DETAIL,
                      "Policy request rejected for command %s,\t\t\t\t\t\turi %s: Permanent node must not be deleted.",
                      name, uri);
            return 0;
        }
        if (hasLowerLimit(*policy.p)) {
            char parent[MRVN_TREE_MAX_URI_LEN + 1];
            int32_t count = 0;
            rc = countSiblings(context, uri, parent, sizeof parent, &count);
            if (rc == MRVN_ERR_NO_MEMORY) {
                mrvn_LogV(MRVN_LOG_CRITICAL,
                          "Policy could not be checked,\t\t\t\t\turi %s: Memory allocation failed.", uri);
                return 0;
            }
            if (rc != MRVN_OK) {
                mrvn_LogV(MRVN_LOG_CRITICAL,
                          "Policy could not be checked,\t\t\t\t\turi %s: mrvn_TreeStoreReadNode failed, error %d.",
                          parent, rc);
                return 0;
            }
            if (count == 1) {
                mrvn_LogV(MRVN_LOG_DETAIL,
                          "Policy request rejected for command Delete,\t\t\t\t\t\turi %s: Number of nodes below "
                          "occurence lower limit.",
                          uri);
                return 0;
            }
            if (count == 0) {
                mrvn_LogV(MRVN_LOG_WARNING,
                          "Policy could not be checked,\t\t\t\t\turi %s: Inconsistent number of siblings.", uri);
                return 0;
            }
        }
    }
    mrvn_LogV(MRVN_LOG_DETAIL, "Policy request granted for command %s, uri %s.", name, uri);
    return 1;
}

int32_t mrvn_DFPolicyVerifyNode(mrvn_DMTreeContext *context, const char *uri, uint32_t format, const char *type)
{
    const dt_NODE *node = nullptr;
    int32_t rc = findRelevantPolicyNode(context, uri, format, &node);
    if (rc == MRVN_DF_LOOKUP_ROOT) {
        mrvn_LogV(MRVN_LOG_CRITICAL,
                  "Verification for root forbidden(root canot be added).\t\t\t\tPolicy request rejected.");
        return 0;
    }
    if (rc != MRVN_OK) {
        mrvn_LogV(MRVN_LOG_CRITICAL,
                  "Error %d reported from findRelevantPolicyNode for uri %s. \t\t  Node verification request rejected.",
                  rc, uri ? uri : "(null)");
        return 0;
    }
    if (node == nullptr) {
        mrvn_LogV(MRVN_LOG_DETAIL, "Node %s verified successfully.", uri);
        return 1;
    }
    PolicyCopy policy;
    if (retrievePolicy(node, &policy.p) != MRVN_OK) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "Policy could not be checked,\t\t\t\turi %s: Memory allocation failed.", uri);
        return 0;
    }

    char parent[MRVN_TREE_MAX_URI_LEN + 1];
    int32_t count = 0;
    rc = countSiblings(context, uri, parent, sizeof parent, &count);
    if (rc == MRVN_ERR_NO_MEMORY) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "Policy could not be checked,\t\t\t\turi %s: Memory allocation failed.", uri);
        return 0;
    }
    if (rc != MRVN_OK) {
        mrvn_LogV(MRVN_LOG_CRITICAL,
                  "Policy could not be checked,\t\t\t\turi %s: mrvn_TreeStoreReadNode failed, error %d.", parent, rc);
        return 0;
    }
    if (count < 0) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "Policy could not be checked,\t\t\t\turi %s: Inconsistent number of children.",
                  uri);
        return 0;
    }
    const int32_t limit = upperLimit(*policy.p);
    if (limit >= 0 && static_cast<int64_t>(count) + 1 > limit) {
        mrvn_LogV(MRVN_LOG_CRITICAL,
                  "Node verification failed for uri %s:\t\t\t\t\tNumber of nodes above occurence upper limit.", uri);
        return 0;
    }
    if (format != 0 && policy.p->format != 0 && format != policy.p->format) {
        mrvn_LogV(MRVN_LOG_CRITICAL,
                  "Node verificarion failed for uri %s:\t\t\t\t\tThe format does not match DFFormat in the policy.",
                  uri);
        return 0;
    }
    if (type != nullptr && policy.p->dfType != nullptr && strcmp(type, policy.p->dfType) != 0) {
        mrvn_LogV(MRVN_LOG_CRITICAL,
                  "Node verification failed for uri %s:\t\t\t\t\t The node type does not match DFType in the policy.",
                  uri);
        return 0;
    }
    mrvn_LogV(MRVN_LOG_DETAIL, "Node %s verified successfully.", uri);
    return 1;
}

int32_t mrvn_DFPolicyGetDefaultPropValues(mrvn_DMTreeContext *context, const char *uri, uint32_t format,
                                          mrvn_NodeInfo *info)
{
    if (uri == nullptr || uri[0] == '\0' || info == nullptr)
        return MRVN_ERR_FAILED;
    const uint32_t request = info->mask;
    const dt_NODE *node = nullptr;
    int32_t rc = findRelevantPolicyNode(context, uri, format, &node);
    if (rc != MRVN_OK && rc != MRVN_DF_LOOKUP_ROOT)
        node = nullptr;

    // The caller's request record owns nothing: start from an empty one.
    mrvn_NodeInfo out;
    (void)mrvn_InitializeNodeInfo(&out);
    bool ok = true;
    if (node != nullptr && hasOwnInfo(node))
        ok = fillFromInfo(&out, *node->info, request);
    else if (node != nullptr && node->policy != nullptr)
        ok = fillFromPolicy(&out, *node->policy, request);
    if (ok && !(out.mask & MRVN_NODE_TYPE))
        ok = setText(&out, MRVN_NODE_TYPE, &out.type, format == MRVN_FORMAT_NODE ? "" : kTextPlain);
    if (!ok) {
        mrvn_FreeNodeInfo(&out);
        return MRVN_ERR_FAILED;
    }
    if (format != 0) {
        out.format = format;
        out.mask |= MRVN_NODE_FORMAT;
    }
    mrvn_FreeNodeInfo(info);
    *info = out;
    return MRVN_OK;
}

int32_t mrvn_DFPolicyGetTSDelegatePermission(mrvn_DMTreeContext *context, const char *uri, uint32_t format)
{
    const dt_NODE *node = nullptr;
    int32_t rc = findRelevantPolicyNode(context, uri, format, &node);
    if (rc != MRVN_OK && rc != MRVN_DF_LOOKUP_ROOT) {
        mrvn_LogV(MRVN_LOG_WARNING,
                  "Error %d reported from findRelevantPolicyNode for uri %s. \t\t  Policy request rejected.", rc,
                  uri ? uri : "(null)");
        return 0;
    }
    if (node == nullptr) {
        mrvn_LogV(MRVN_LOG_WARNING,
                  "DF Policy for uri %s not available. Tree-Store \t\t\t\tDelegate registration request rejected.", uri);
        return 0;
    }
    PolicyCopy policy;
    rc = retrievePolicy(node, &policy.p);
    if (rc != MRVN_OK) {
        mrvn_LogV(MRVN_LOG_CRITICAL,
                  "Error %d reported from retrievePolicy for uri %s. \t\t\t\tDelegate registration request rejected.", rc,
                  uri);
        return 0;
    }
    if (policy.p->scope != MRVN_DF_SCOPE_PERMANENT) {
        mrvn_LogV(MRVN_LOG_DETAIL, "Delegate registration request rejected, \t\t\t\turi %s: scope not permanent.", uri);
        return 0;
    }
    dt_MT_TREE *tree = nullptr;
    rc = mrvn_binder_uriGetRTTreeHdl(context, uri, &tree);
    if (rc == MRVN_OK)
        rc = tree != nullptr ? mrvn_TreeStoreFindNode(context, tree, uri, nullptr, 0) : MRVN_ERR_STORE_NO_TREE;
    if (rc != MRVN_OK) {
        mrvn_LogV(MRVN_LOG_CRITICAL,
                  "Delegate registration request rejected, \t\turi %s: registration node could not be found %d", uri, rc);
        return 0;
    }
    mrvn_LogV(MRVN_LOG_DETAIL, "Delegate registration request granted for \t\t\t\t\t\t\t   uri %s.", uri);
    return 1;
}

} // extern "C"
