// Service helpers of the tree layer: URI validation against the device's
// URI limits, leaf and child-list reads, stamped writes and adds, and the
// permission-checked helpers behind the server-facing operations.
//
// Callers hold the tree mutex.  The permission checks run in cores that
// answer engine and store codes only, with a named code for each refusal
// that a server must see as its own status.  The exported helpers whose
// names end in P make their answer from a core's code in one place
// (helperAnswer): the OMA status with a server, the engine code without.
#include "dme/mrvn_log.h"
#include "dme/mrvn_nodeinfo.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_acl.h"
#include "dme/engine/mrvn_binder.h"
#include "dme/engine/mrvn_ddf.h"
#include "dme/engine/mrvn_dmtree_engine.h"
#include "dme/engine/mrvn_hal_string.h"
#include "dme/engine/mrvn_plugin_api.h"
#include "dme/engine/mrvn_svchelp.h"
#include "dme/engine/mrvn_treestore.h"
#include "dme/engine/mrvn_uri.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <string_view>

#include "dm_engine/dmtree/mrvn_dmtree_int.h"
#include "dm_engine/dmtree/tree_store/mrvn_helper.h"

using dme::svc::StampRestore;
using dme::svc::Text;
using namespace dme::util;

namespace {

// Checks and carries out adds, deletes, reads, writes, copies and Execs on the device tree, for a
// named server or for the engine itself, which passes a null server. An exported P helper first
// rejects missing arguments, then hands over to a core that asks the DDF policy, then the ACL, and
// touches the store last; helperAnswer turns the core's code into the caller's answer. Copy is
// built from the read and add cores, and an add may recurse to create missing parents. Records
// carry a mask, and a field counts only when its bit is set. The plain write and add helpers skip
// the policy and ACL checks but still stamp the record.
bool hasServer(const char *server)
{
    return server != nullptr;
}

// The cores use these three codes for policy, ACL, placement and copy-mismatch refusals. A new
// refusal code has to be listed here too, or callers without a server would receive it as it is
// instead of as MRVN_ERR_FAILED.
bool isRefusal(int32_t code)
{
    return code == MRVN_ERR_PERMISSION_DENIED || code == MRVN_ERR_COMMAND_NOT_ALLOWED || code == MRVN_ERR_FORBIDDEN;
}

// The answer of an exported permission-checked helper from its core's code:
// with a server the OMA status; without one the engine or store code, every
// refusal as MRVN_ERR_FAILED, as the helpers' callers have always been told.
int32_t helperAnswer(const char *server, int32_t code)
{
    // MRVN_OK is converted as well, so with a server even success comes back as an OMA status. A
    // caller that must keep MRVN_OK has to test for it before coming here, as
    // mrvn_SvcHelpReadNodeP does.
    if (hasServer(server))
        return mrvn_DMUtilOMAReturn(code);
    return isRefusal(code) ? MRVN_ERR_FAILED : code;
}

// The answer of a helper called without context or without its record.
int32_t missingArgument(const mrvn_DMTreeContext *context, const char *server, const mrvn_NodeInfo *info)
{
    // The context is judged before the record, so without a server a call that lacks both gets
    // MRVN_ERR_NOT_INITIALIZED. MRVN_OK from this function means only that the helper may go on.
    if (context == nullptr)
        return hasServer(server) ? MRVN_STATUS_COMMAND_FAILED : MRVN_ERR_NOT_INITIALIZED;
    if (info == nullptr)
        return hasServer(server) ? MRVN_STATUS_COMMAND_FAILED : MRVN_ERR_INVALID_PARAM;
    return MRVN_OK;
}

// The DDF policy on `command` for `uri` with `format`: MRVN_OK when it
// permits, else MRVN_ERR_COMMAND_NOT_ALLOWED ("<commandName> command
// failed" is logged).  A lookup error refuses as well: the policy cannot
// vouch for the command.
[[nodiscard]] int32_t policyCheck(mrvn_DMTreeContext *context, const char *uri, uint32_t format, uint32_t command,
                                  const char *commandName)
{
    // Only an answer of exactly 1 permits; 0 and every error code take the same path to the
    // refusal.
    int32_t answer = mrvn_DFPolicyGetAccessPermission(context, uri, format, command);
    if (answer == 1)
        return MRVN_OK;
    mrvn_LogV(MRVN_LOG_WARNING, "%s command failed,\t\t\t\turi %s: Policy refused permission.", commandName, logText(uri));
    return MRVN_ERR_COMMAND_NOT_ALLOWED;
}

// Gives 0 when the FORMAT bit is clear, whatever the field holds. The policy calls receive that 0
// as it is, and copyChecked reads it in a request as "no format demanded".
uint32_t formatOf(const mrvn_NodeInfo &info)
{
    return (info.mask & MRVN_NODE_FORMAT) ? info.format : 0;
}

// Gives null when the TYPE bit is clear, so callers test the pointer and need not look at the
// mask. The string stays owned by the record and must not be used after the record is freed.
const char *typeOf(const mrvn_NodeInfo &info)
{
    return (info.mask & MRVN_NODE_TYPE) ? info.type : nullptr;
}

// Reads the stored node's format (server passed to a plugin as is).
[[nodiscard]] int32_t readFormat(mrvn_DMTreeContext *context, const char *server, const char *uri,
                                 uint32_t *format)
{
    NodeInfoGuard node(MRVN_NODE_FORMAT);
    // The format is stored before the code is returned, so *format is written on a failed read
    // too. Callers have to judge by the returned code, not by the value.
    int32_t rc = mrvn_TreeStoreReadNode(context, 0, server, uri, &node.info);
    *format = formatOf(node.info);
    return rc;
}

// The DDF policy on `command` for the stored node: MRVN_OK when it
// permits, else the failed read or the refusal.
[[nodiscard]] int32_t storedNodePolicy(mrvn_DMTreeContext *context, const char *server, const char *uri,
                                       uint32_t command, const char *commandName)
{
    uint32_t format = 0;
    // The policy needs the node's format, so the node is read first. A node that does not exist
    // therefore answers with the store's own code, not with a refusal.
    int32_t rc = readFormat(context, server, uri, &format);
    if (rc != MRVN_OK)
        return rc;
    return policyCheck(context, uri, format, command, commandName);
}

// A server identifier that can stand in an ACL as one identifier: no ACL
// syntax ("&" between entries, "=" after a command, "+" between servers,
// "*" for everyone) and no white space.
bool isPlainServerId(const char *server)
{
    // The loop stops before the terminator, which strchr would otherwise count as a match. The
    // cast keeps bytes above 127 from reaching isspace as negative values, which is undefined.
    // "srv1" passes, "a+b" fails at its second character, and an empty identifier passes the loop
    // but fails the last test.
    for (const char *p = server; *p != '\0'; ++p)
        if (strchr("&+=*", *p) != nullptr || isspace(static_cast<unsigned char>(*p)))
            return false;
    return server[0] != '\0';
}

// Adds one node whose parent exists (or is the root).  The caller's record
// is never changed: the add works on a copy that borrows its fields, plus
// defaults and an ACL owned here.
[[nodiscard]] int32_t addSingleChecked(mrvn_DMTreeContext *context, const char *server, const char *uri,
                                       const mrvn_NodeInfo *info)
{
    const uint32_t format = formatOf(*info);
    // The policy is asked with the caller's own format, 0 if none was given, before any defaults
    // are filled in. It applies with or without a server, unlike the ACL check below.
    if (mrvn_DFPolicyGetAccessPermission(context, uri, format, MRVN_CMD_ADD) != 1) {
        mrvn_LogV(MRVN_LOG_WARNING,
                  "Add command failed,\t\t\t\t\t\t\t\t   uri %s: Policy refused permission: first check if the "
                  "operation is allowed",
                  logText(uri));
        return MRVN_ERR_COMMAND_NOT_ALLOWED;
    }
    if (mrvn_DFPolicyVerifyNode(context, uri, format, typeOf(*info)) != 1) {
        mrvn_LogV(MRVN_LOG_WARNING,
                  "Add command failed,\t\t\t\t\t\t\t\t   uri %s: Policy refused permission: now check if the result "
                  "is acceptable",
                  uri);
        return MRVN_ERR_COMMAND_NOT_ALLOWED;
    }

    // This is a shallow copy: its pointers still belong to the caller's record, so nothing here
    // may free them through work.
    mrvn_NodeInfo work = *info;
    // Both owners are declared outside the server branch because work may borrow their strings.
    // They have to live until mrvn_TreeStoreAddNode returns; moved into the branch, they would
    // leave work with dangling pointers.
    NodeInfoGuard defaults(MRVN_NODE_ALL);
    Text defaultAcl;
    // Defaults, the parent's ACL check and the generated ACL apply only to a server's add. Without
    // a server the record goes to the store as the caller filled it, apart from the stamp.
    if (hasServer(server)) {
        Text parent(dme::svc::parentUri(uri));
        if (!parent) {
            // A server has always been told 500 here, not 420.
            mrvn_LogV(MRVN_LOG_CRITICAL, "Policy could not be checked for Add,\t\t\t\turi %s: Memory allocation failed.",
                      uri);
            return MRVN_ERR_FAILED;
        }
        // The node does not exist yet, so the Add right is looked up on its parent.
        if (mrvn_ACLCheckPermission(context, parent.get(), server, MRVN_CMD_ADD, 0) != 1) {
            mrvn_LogV(MRVN_LOG_WARNING, "Add command failed,\t\t\t\turi %s, server ID %s: ACL policy refused permission.",
                      uri, server);
            return MRVN_ERR_PERMISSION_DENIED;
        }
        if (mrvn_DFPolicyGetDefaultPropValues(context, uri, format, &defaults.info) != MRVN_OK) {
            mrvn_LogV(MRVN_LOG_CRITICAL, "Policy could not be checked for Add,\t\t\t\turi %s: Memory allocation failed.",
                      uri);
            return MRVN_ERR_FAILED;
        }
        const mrvn_NodeInfo &d = defaults.info;
        // A default fills a field only where the caller left the bit clear. The format comes first
        // because the type default below depends on the format that results.
        if (!(work.mask & MRVN_NODE_FORMAT) && (d.mask & MRVN_NODE_FORMAT)) {
            work.format = d.format;
            work.mask |= MRVN_NODE_FORMAT;
        }
        // Value and size are taken as a pair, so the size always describes the default value and a
        // size the caller sent without a value is replaced.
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
        // An interior node gets no default type. The test uses work, not the caller's record, so a
        // format just filled in from the defaults counts as well.
        if (!(work.mask & MRVN_NODE_TYPE) && (d.mask & MRVN_NODE_TYPE) && d.type != nullptr &&
            formatOf(work) != MRVN_FORMAT_NODE) {
            work.type = d.type;
            work.mask |= MRVN_NODE_TYPE;
        }
        // An ACL is generated only when neither the caller nor the defaults gave one and the
        // server has no Replace right on the parent. Otherwise the node is added without an ACL of
        // its own.
        if (!(work.mask & MRVN_NODE_ACL) &&
            mrvn_ACLCheckPermission(context, parent.get(), server, MRVN_CMD_REPLACE, 0) != 1) {
            if (!isPlainServerId(server)) {
                // Pasted into the ACL it would add entries of its own.
                mrvn_LogV(MRVN_LOG_WARNING,
                          "Add command: server ID %s cannot stand in an ACL,\t\turi %s inherits its parent's ACL.", server,
                          uri);
            } else {
                char *acl = nullptr;
                // For the server "srv1" this gives "Add=srv1&Get=srv1&Replace=srv1&Delete=srv1",
                // so the server that adds a node can go on to manage it. A negative result means
                // that no string was made.
                if (mrvn_HALStringAsprintf(&acl, "Add=%s&Get=%s&Replace=%s&Delete=%s", server, server, server, server) <
                    0) {
                    mrvn_LogV(MRVN_LOG_CRITICAL,
                              "Add command failed,\t\t\t\t\t\turi %s, server ID %s: Could not allocate memory.", uri,
                              server);
                    return MRVN_ERR_NO_MEMORY;
                }
                defaultAcl.reset(acl);
                work.acl = defaultAcl.get();
                work.mask |= MRVN_NODE_ACL;
            }
        }
    }
    // The stamp goes on the copy, so the caller's record needs no StampRestore here, unlike in
    // mrvn_SvcHelpAddNode. A new node starts with version number 0.
    dme::svc::stamp(&work, 0);
    return mrvn_TreeStoreAddNode(context, 0, server, uri, &work);
}

// What every add checks first: a URI the tree loader would accept, and a
// place below no leaf.
[[nodiscard]] int32_t checkAddUri(mrvn_DMTreeContext *context, const char *server, const char *uri)
{
    // The URI is validated first, so checkAddPlace cuts up only a well-formed path that begins
    // with ".".
    int32_t rc = mrvn_SvcHelpValidateURI(context, uri);
    if (rc != MRVN_OK)
        return rc;
    return dme::svc::checkAddPlace(context, 0, server, uri);
}

// The single add as mrvn_SvcHelpAddSingleNodeP offers it.
[[nodiscard]] int32_t addSingleWithChecks(mrvn_DMTreeContext *context, const char *server, const char *uri,
                                          const mrvn_NodeInfo *info)
{
    int32_t rc = checkAddUri(context, server, uri);
    if (rc != MRVN_OK)
        return rc;
    return addSingleChecked(context, server, uri, info);
}

// The checks of an Exec before the plugin's handler runs: the serving
// plugin's table in *api when the Exec may go ahead.
[[nodiscard]] int32_t execTarget(mrvn_DMTreeContext *context, const char *server, const char *uri,
                                 mrvn_PluginApi **api)
{
    // The DDF policy on the stored node comes first, then the ACL, and the plugin is looked up
    // last, so a refused Exec never gets as far as the binder.
    int32_t rc = storedNodePolicy(context, server, uri, MRVN_CMD_EXEC, "Exec");
    if (rc != MRVN_OK)
        return rc;
    if (mrvn_ACLCheckPermission(context, uri, server, MRVN_CMD_EXEC, 0) != 1) {
        mrvn_LogV(MRVN_LOG_WARNING, "Exec command failed,\t\t\turi %s, server ID %s: ACL policy refused permission.", uri,
                  logText(server));
        return MRVN_ERR_PERMISSION_DENIED;
    }
    int32_t library = 0;
    rc = mrvn_binder_getPlugInApi(context, uri, api, 0, &library);
    if (rc != MRVN_OK)
        return rc;
    // A node that no plugin table serves and a plugin without an exec handler get the same answer.
    // MRVN_OK thus guarantees that the caller can call (*api)->exec without further tests.
    if (*api == nullptr || (*api)->exec == nullptr)
        return MRVN_ERR_UNSUPPORTED;
    return MRVN_OK;
}

// The status of an exec handler's answer: a decline is "not supported", and
// an engine code (MRVN_OK included) becomes its status; statuses pass.
int32_t execStatus(int32_t answer)
{
    // The decline is a plugin answer and not an engine code, so it is picked out before the
    // general conversion.
    if (answer == MRVN_PLUGIN_NODE_NOT_MANAGED)
        return MRVN_STATUS_OPTIONAL_FEATURE_NOT_SUPPORTED;
    return mrvn_DMUtilOMAReturn(answer);
}

} // namespace

namespace dme {
namespace svc {

int32_t checkDeletable(const char *uri)
{
    // Only the exact URI "." is refused. A null URI passes, since this function judges nothing but
    // the root.
    if (uri != nullptr && strcmp(uri, ".") == 0) {
        mrvn_LogV(MRVN_LOG_WARNING, "Delete command failed,\t\t\t\turi .: the root cannot be deleted.");
        return MRVN_ERR_COMMAND_NOT_ALLOWED;
    }
    return MRVN_OK;
}

int32_t checkAddPlace(mrvn_DMTreeContext *context, int32_t requester, const char *server, const char *uri)
{
    // The loop shortens the path in place, so it works on a copy and leaves the caller's URI whole
    // for the log.
    Text path(copyText(uri));
    if (!path)
        return uri == nullptr ? MRVN_OK : MRVN_ERR_NO_MEMORY;
    // Walks up from the nearest ancestor and lets the first one that exists decide. For "./a/b/c"
    // it reads "./a/b"; if that is not found it reads "./a", and if that is missing too it reaches
    // "." and permits the add. The URI "." has no slash and skips the loop.
    for (char *slash = strrchr(path.get(), '/'); slash != nullptr; slash = strrchr(path.get(), '/')) {
        *slash = '\0';
        if (strcmp(path.get(), ".") == 0)
            return MRVN_OK;  // the root is interior
        NodeInfoGuard node(MRVN_NODE_FORMAT);
        int32_t rc = mrvn_TreeStoreReadNode(context, requester, server, path.get(), &node.info);
        if (rc == MRVN_ERR_STORE_NODE_NOT_FOUND)
            continue;  // created as an interior node by the add
        // Any other failure to read the ancestor is left to the add itself,
        // which meets the same tree and reports its own code.
        if (rc != MRVN_OK)
            return MRVN_OK;
        // A node whose format is absent or unset is not taken for a leaf; only a definite format
        // other than NODE refuses the add.
        const uint32_t format = formatOf(node.info);
        if (format != MRVN_FORMAT_UNSET && format != MRVN_FORMAT_NODE) {
            mrvn_LogV(MRVN_LOG_WARNING, "Add command failed,\t\t\t\turi %s: %s is a leaf and cannot have children.", uri,
                      path.get());
            return MRVN_ERR_COMMAND_NOT_ALLOWED;
        }
        return MRVN_OK;
    }
    return MRVN_OK;
}

int32_t checkWriteP(mrvn_DMTreeContext *context, const char *server, const char *uri, const mrvn_NodeInfo *info)
{
    // The policy binds every caller. Without a server it is the only check, and the ACL is not
    // consulted.
    int32_t rc = storedNodePolicy(context, server, uri, MRVN_CMD_REPLACE, "Write");
    if (rc != MRVN_OK)
        return rc;
    if (!hasServer(server))
        return MRVN_OK;
    // A Replace that changes the ACL asks for Replace in the ACL that
    // governs the node: for a leaf its parent's, for an interior node its
    // own effective ACL; the ACL check chooses which.
    const int32_t aclChange = (info->mask & MRVN_NODE_ACL) ? 1 : 0;
    if (mrvn_ACLCheckPermission(context, uri, server, MRVN_CMD_REPLACE, aclChange) == 1)
        return MRVN_OK;
    mrvn_LogV(MRVN_LOG_WARNING, "Replace command failed,\t\t\t\t\turi %s, server ID %s: ACL policy refused permission.",
              uri, server);
    return MRVN_ERR_PERMISSION_DENIED;
}

int32_t addChecked(mrvn_DMTreeContext *context, const char *server, const char *uri, mrvn_NodeInfo *info)
{
    // Nothing is added that the tree loader would refuse at the next start.
    int32_t rc = checkAddUri(context, server, uri);
    if (rc != MRVN_OK)
        return rc;

    Text parent(dme::svc::parentUri(uri));
    // The root has no parent, so a null result is expected for "."; for every other URI it is
    // treated as a failed allocation.
    if (!parent && strcmp(uri, ".") != 0) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "Policy could not be checked for Add,\t\t\t\turi %s: Memory allocation failed.", uri);
        return MRVN_ERR_FAILED;
    }
    bool createdParent = false;
    if (parent && strcmp(parent.get(), ".") != 0) {
        // The empty mask asks for no fields, because only the parent's existence matters. A read
        // error other than "not found" is not acted on here; the add goes ahead and its own code
        // is returned.
        NodeInfoGuard probe(0);
        rc = mrvn_TreeStoreReadNode(context, 0, server, parent.get(), &probe.info);
        if (rc == MRVN_ERR_STORE_NODE_NOT_FOUND) {
            mrvn_NodeInfo interior;
            (void)mrvn_InitializeNodeInfo(&interior);
            interior.mask = MRVN_NODE_FORMAT;
            interior.format = MRVN_FORMAT_NODE;
            // Recursion builds the path from the top down. For "./a/b/c" with only "./a" present,
            // this call adds "./a/b" as an interior node, having found "./a", and then the outer
            // call adds "./a/b/c". Each created parent passes the same policy and ACL checks as
            // the node itself, and the recursion ends at the root at the latest.
            rc = addChecked(context, server, parent.get(), &interior);
            if (rc != MRVN_OK) {
                mrvn_LogV(MRVN_LOG_WARNING, "Add command failed,\t\t\t\turi %s: Intermediate parent could not be created.",
                          uri);
                return rc;
            }
            createdParent = true;
        }
    }
    rc = addSingleChecked(context, server, uri, info);
    if (rc != MRVN_OK && createdParent) {
        // The parent is taken away straight through the store and not through deleteChecked, so a
        // server that may add but not delete does not block the cleanup. The caller still gets the
        // code of the failed add, whatever the removal answers.
        int32_t drc = mrvn_TreeStoreDeleteNode(context, 0, server, parent.get());
        if (drc != MRVN_OK)
            mrvn_LogV(MRVN_LOG_WARNING,
                      "Could not remove intermediate node, Error: %d,\t\t\t\turi %s: Add failed but some intermediate "
                      "nodes remained.",
                      drc, parent.get());
    }
    return rc;
}

int32_t deleteChecked(mrvn_DMTreeContext *context, const char *server, const char *uri)
{
    // The root is refused before the tree is read, so this answer does not depend on the policy,
    // the ACL or the server.
    int32_t rc = checkDeletable(uri);
    if (rc != MRVN_OK)
        return rc;
    rc = storedNodePolicy(context, server, uri, MRVN_CMD_DELETE, "Delete");
    if (rc != MRVN_OK)
        return rc;
    if (hasServer(server) && mrvn_ACLCheckPermission(context, uri, server, MRVN_CMD_DELETE, 0) != 1) {
        mrvn_LogV(MRVN_LOG_WARNING, "Delete command failed,\t\t\t\turi %s, server ID %s: ACL policy refused permission.",
                  uri, server);
        return MRVN_ERR_PERMISSION_DENIED;
    }
    return mrvn_TreeStoreDeleteNode(context, 0, server, uri);
}

int32_t readChecked(mrvn_DMTreeContext *context, const char *server, bool copy, const char *uri, mrvn_NodeInfo *info)
{
    // The read comes before the checks because the policy needs the node's format. The record is
    // therefore already filled when a check refuses, and each refusal below has to free it so that
    // the caller receives no data.
    int32_t rc = mrvn_TreeStoreReadNode(context, 0, server, uri, info);
    if (rc != MRVN_OK)
        return rc;
    // The copy flag changes only the command put to the DDF policy. The ACL check below asks for
    // Get in both cases.
    rc = policyCheck(context, uri, formatOf(*info), copy ? MRVN_CMD_COPY : MRVN_CMD_GET, "Read");
    if (rc != MRVN_OK) {
        mrvn_FreeNodeInfo(info);
        return rc;
    }
    if (hasServer(server) && mrvn_ACLCheckPermission(context, uri, server, MRVN_CMD_GET, 0) != 1) {
        mrvn_LogV(MRVN_LOG_WARNING, "Get command failed,\t\t\t\turi %s, server ID %s: ACL policy refused permission.",
                  uri, server);
        mrvn_FreeNodeInfo(info);
        return MRVN_ERR_PERMISSION_DENIED;
    }
    return MRVN_OK;
}

int32_t writeChecked(mrvn_DMTreeContext *context, const char *server, const char *uri, mrvn_NodeInfo *info)
{
    // The record goes along because an ACL in it changes which right is checked.
    // mrvn_SvcHelpWriteNode makes no permission check of its own, so this call has to come first.
    int32_t rc = checkWriteP(context, server, uri, info);
    if (rc != MRVN_OK)
        return rc;
    return mrvn_SvcHelpWriteNode(context, server, uri, info);
}

int32_t copyChecked(mrvn_DMTreeContext *context, const char *server, const char *sourceUri, const char *targetUri,
                    const mrvn_NodeInfo *request)
{
    NodeInfoGuard source(MRVN_NODE_ALL);
    int32_t rc = readChecked(context, server, true, sourceUri, &source.info);
    if (rc != MRVN_OK)
        return rc;
    // The request only states what the source has to match; its fields are not copied to the
    // target. A null request or one without a format demands nothing.
    if (request != nullptr && formatOf(*request) != 0 && formatOf(source.info) != request->format) {
        mrvn_LogV(MRVN_LOG_WARNING,
                  "Copy command failed,\t\t\t\turi %s, source format does not match the requested format.", sourceUri);
        return MRVN_ERR_FORBIDDEN;
    }
    // A source without a type fails any demand for one: a request for "text/plain" matches only a
    // source whose type is exactly that string.
    if (request != nullptr && typeOf(*request) != nullptr &&
        (typeOf(source.info) == nullptr || strcmp(typeOf(source.info), request->type) != 0)) {
        mrvn_LogV(MRVN_LOG_WARNING, "Copy command failed,\t\t\t\turi %s, source type does not match the requested type.",
                  sourceUri);
        return MRVN_ERR_FORBIDDEN;
    }
    mrvn_NodeInfo &s = source.info;
    // The name read belongs to the source, while the target is named by targetUri. Pointer and bit
    // are cleared together, so the freed string can be neither used nor freed again.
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
    // The copy is a new node, and addSingleChecked gives it its own stamp. The other fields stay,
    // so an ACL or title read from the source is carried over and takes precedence over the
    // defaults.
    s.mask &= ~(MRVN_NODE_TSTAMP | MRVN_NODE_VERNO);
    return addChecked(context, server, targetUri, &s);
}

} // namespace svc
} // namespace dme

extern "C" {

// The boundary is exclusive: 999 gives 1 and 1000 gives 0.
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
    // The order of the tests keeps this within the string: null is caught first, and uri[1] is
    // read only after uri[0] is known to be ".". "." and "./a" pass; "a/b" and ".a" do not.
    if (uri == nullptr || uri[0] != '.' || (uri[1] != '/' && uri[1] != '\0')) {
        mrvn_LogV(MRVN_LOG_WARNING, "Wrong URI format: %s, URI validation failed.", logText(uri));
        return MRVN_ERR_STORE_INVALID_URI;
    }
    const size_t length = strlen(uri);
    // A device limit below 1 means that none is set, and the built-in maximum holds in either
    // case. The sign test also keeps a negative limit from turning into a huge size_t. The length
    // counts the leading ".", so "./abc" is 5 long.
    if ((context->maxTotLen >= 1 && length > static_cast<size_t>(context->maxTotLen)) ||
        length > MRVN_TREE_MAX_URI_LEN) {
        mrvn_LogV(MRVN_LOG_WARNING, "URI exceeds the maximum total length allowed: %s,URI validation failed.", uri);
        return MRVN_ERR_STORE_INVALID_URI;
    }
    int32_t slashes = 0;
    for (const char *p = uri; *p; ++p) {
        if (*p != '/')
            continue;
        // Looking one character past each slash refuses a trailing slash, an empty segment and any
        // segment that begins with ".". So "./", "./a//b" and "./a/../b" all fail, and reading
        // p[1] is in bounds because *p is not the terminator.
        if (p[1] == '\0' || p[1] == '.' || p[1] == '/') {
            mrvn_LogV(MRVN_LOG_WARNING, "Wrong URI format: %s, URI validation failed.", uri);
            return MRVN_ERR_STORE_INVALID_URI;
        }
        ++slashes;
    }
    // The first slash only leads from the root to the first level and is not counted: "./a/b/c"
    // has 3 slashes and depth 2, so it passes a limit of 2 and fails a limit of 1. For "." the
    // result is -1.
    if (context->maxDepth >= 1 && slashes - 1 > context->maxDepth) {
        mrvn_LogV(MRVN_LOG_WARNING, "URI exceeds the maximum tree depth allowed: %s,URI validation failed.", uri);
        return MRVN_ERR_STORE_INVALID_URI;
    }
    std::string_view rest(uri);
    size_t slash = rest.find('/');
    while (slash != std::string_view::npos) {
        rest = rest.substr(slash + 1);
        slash = rest.find('/');
        // Each round measures the segment after one slash. In "./abc/de" the first round leaves
        // "abc/de" and finds the next slash at 3, so the segment is 3 long; the second leaves "de"
        // with no slash and takes its whole size, 2.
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
    // Without a child name, parentUri itself is the node to read.
    Text uri(childName ? mrvn_UtilCreateChildURI(parentUri, childName) : copyText(parentUri));
    if (!uri)
        return nullptr;
    NodeInfoGuard node(MRVN_NODE_FORMAT | MRVN_NODE_VALUE | MRVN_NODE_SIZE);
    if (mrvn_TreeStoreReadNode(context, 0, nullptr, uri.get(), &node.info) != MRVN_OK)
        return nullptr;
    // The stored format must equal the one asked for, so a leaf of another format gives null, just
    // as a missing node does.
    if (formatOf(node.info) != format || !(node.info.mask & MRVN_NODE_VALUE))
        return nullptr;
    const size_t len = valueLength(node.info.value, node.info.size);
    // An empty value also gives null, so callers cannot tell it from a missing or unreadable node.
    if (len == 0)
        return nullptr;
    char *copy = copyText(reinterpret_cast<const char *>(node.info.value), len);
    // *size is set only on success; after a null result it still holds what the caller put there.
    // The returned copy belongs to the caller.
    if (copy != nullptr && size != nullptr)
        *size = len;
    return copy;
}

char *mrvn_SvcHelp_GetNodeChildren(mrvn_DMTreeContext *context, const char *uri)
{
    // Reading an interior node's value yields its child listing. A leaf, a missing node and a node
    // without children all give null.
    return mrvn_SvcHelp_GetLeafNodeValue(context, uri, nullptr, MRVN_FORMAT_NODE, nullptr);
}

char *mrvn_SvcHelp_NextChildWithType(mrvn_DMTreeContext *context, char *childList, const char *parentUri,
                                     const char *type, char **save)
{
    if (context == nullptr || parentUri == nullptr || save == nullptr)
        return nullptr;
    // The position is kept in *save between calls: the list is passed to the first
    // mrvn_UtilNextChild and null to the later ones, so that the walk goes on and does not start
    // again.
    for (char *name = mrvn_UtilNextChild(childList, save); name != nullptr; name = mrvn_UtilNextChild(nullptr, save)) {
        char *uri = mrvn_UtilCreateChildURI(parentUri, name);
        if (uri == nullptr)
            return nullptr;
        // Without a type to match, the next child is returned unread. The returned URI belongs to
        // the caller.
        if (type == nullptr || type[0] == '\0')
            return uri;
        NodeInfoGuard node(MRVN_NODE_TYPE);
        // A child that cannot be read or has no type is passed over like one of another type, and
        // the walk continues.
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
    Text uri(childName ? mrvn_UtilCreateChildURI(parentUri, childName) : copyText(parentUri));
    if (!uri)
        return MRVN_ERR_NO_MEMORY;
    mrvn_NodeInfo info = dme::svc::valueInfo(text, MRVN_NODE_FORMAT, MRVN_FORMAT_CHR);
    // Neither policy nor ACL is checked on this path. The node has to exist, because
    // mrvn_SvcHelpWriteNode reads it before it writes.
    return mrvn_SvcHelpWriteNode(context, server, uri.get(), &info);
}

int32_t mrvn_SvcHelpWriteNode(mrvn_DMTreeContext *context, const char *server, const char *uri, mrvn_NodeInfo *info)
{
    if (context == nullptr)
        return MRVN_ERR_NOT_INITIALIZED;
    if (info == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    NodeInfoGuard stored(MRVN_NODE_FORMAT | MRVN_NODE_VERNO);
    // The stored version number is needed to work out the next one, so a write to a missing node
    // ends here and never creates it.
    int32_t rc = mrvn_TreeStoreReadNode(context, 0, server, uri, &stored.info);
    if (rc != MRVN_OK)
        return rc;
    // StampRestore is built over the caller's record before stamp changes it, so it sees the
    // fields as they were passed. With the two lines swapped it would see the stamped ones.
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
    // Checks only the URI and that the place is not below a leaf. Policy and ACL are not asked,
    // and this function creates no missing parents.
    int32_t rc = checkAddUri(context, server, uri);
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
    // Unlike mrvn_SvcHelpAddNodeP, this does not create a missing parent; the URI is put to the
    // store as it stands.
    return helperAnswer(server, addSingleWithChecks(context, server, uri, info));
}

int32_t mrvn_SvcHelpAddNodeP(mrvn_DMTreeContext *context, const char *server, const char *uri, mrvn_NodeInfo *info)
{
    if (int32_t refusal = missingArgument(context, server, info); refusal != MRVN_OK)
        return refusal;
    return helperAnswer(server, dme::svc::addChecked(context, server, uri, info));
}

int32_t mrvn_SvcHelpDeleteNodeP(mrvn_DMTreeContext *context, const char *server, const char *uri)
{
    // There is no record to test here, and missingArgument would take a null one for an error, so
    // the context is checked directly.
    if (context == nullptr)
        return hasServer(server) ? MRVN_STATUS_COMMAND_FAILED : MRVN_ERR_NOT_INITIALIZED;
    return helperAnswer(server, dme::svc::deleteChecked(context, server, uri));
}

int32_t mrvn_SvcHelpReadNodeP(mrvn_DMTreeContext *context, const char *server, int32_t copy, const char *uri,
                              mrvn_NodeInfo *info)
{
    if (int32_t refusal = missingArgument(context, server, info); refusal != MRVN_OK)
        return refusal;
    int32_t rc = dme::svc::readChecked(context, server, copy != 0, uri, info);
    // Success stays MRVN_OK on both paths: mrvn_SrvTreeGet makes it 200.
    return rc == MRVN_OK ? MRVN_OK : helperAnswer(server, rc);
}

int32_t mrvn_SvcHelpWriteNodeP(mrvn_DMTreeContext *context, const char *server, const char *uri, mrvn_NodeInfo *info)
{
    if (int32_t refusal = missingArgument(context, server, info); refusal != MRVN_OK)
        return refusal;
    return helperAnswer(server, dme::svc::writeChecked(context, server, uri, info));
}

int32_t mrvn_SvcHelpCopyNodeP(mrvn_DMTreeContext *context, const char *server, const char *sourceUri,
                              const char *targetUri, mrvn_NodeInfo *info)
{
    // The record is optional in a copy: null means that the source need not match any format or
    // type. That rules out missingArgument here as well.
    if (context == nullptr)
        return hasServer(server) ? MRVN_STATUS_COMMAND_FAILED : MRVN_ERR_NOT_INITIALIZED;
    return helperAnswer(server, dme::svc::copyChecked(context, server, sourceUri, targetUri, info));
}

int32_t mrvn_SvcHelpExecP(mrvn_DMTreeContext *context, const char *server, int32_t argument, const char *uri,
                          const char *data, const char *correlator)
{
    // An Exec answers in OMA statuses throughout, even without a server, so neither this nor the
    // refusal below goes through helperAnswer.
    if (context == nullptr)
        return MRVN_STATUS_COMMAND_FAILED;
    mrvn_PluginApi *api = nullptr;
    int32_t rc = execTarget(context, server, uri, &api);
    if (rc != MRVN_OK)
        return mrvn_DMUtilOMAReturn(rc);
    // The handler's own answer becomes the result. api->exec is known to be set, since execTarget
    // returned MRVN_OK.
    return execStatus(api->exec(server, argument, uri, data, correlator, api->context));
}

} // extern "C"
