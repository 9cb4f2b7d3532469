// Access control lists: the ACL governing a node, the permission check, and
// taking one server's permission out of an ACL text.

#include <cstdlib>
#include <cstring>

#include "dm_engine/dmtree/tree_store/mrvn_helper.h"
#include "dme/mrvn_log.h"
#include "dme/mrvn_nodeinfo.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_acl.h"
#include "dme/engine/mrvn_dmtree_engine.h"
#include "dme/engine/mrvn_treestore.h"
#include "dme/engine/mrvn_uri.h"
#include "util/mrvn_nodeinfo_int.h"
#include "util/mrvn_text.h"

using namespace dme::util;

namespace {

enum class AclMatch { None, ByName, ByStar };

// Where a permission was found inside the ACL text.
struct AclHit {
    size_t entryBegin = 0;  // first byte of the entry
    size_t entryEnd = 0;    // one past its last byte (at "&" or the end)
    size_t listBegin = 0;   // first byte after the entry's "="
    size_t idBegin = 0;     // the matching identifier
    size_t idEnd = 0;
};

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Visits the entries of `acl` that count for `command` and looks for
// `server` among their identifiers.  In check mode the first grant wins; in
// removal mode a grant by name is preferred over one by "*".
AclMatch findCommandRecord(const char *acl, const char *server, uint32_t command, bool preferName, AclHit *hit)
{
    if (!acl || !*acl || !server || !*server) {
        mrvn_LogV(MRVN_LOG_WARNING, "getCommandRecordFromACL(): failed on input check ACLValue = %s, serverID = %s",
                  logText(acl), logText(server));
        return AclMatch::None;
    }
    const char *name = mrvn_PolicyAccessTypeToCommandName(command);
    if (std::strcmp(name, "Undefined") == 0) {
        mrvn_LogV(MRVN_LOG_WARNING, "getCommandRecordFromACL(): failed on commandName = %s", name);
        return AclMatch::None;
    }
    const size_t nameLength = std::strlen(name);
    const size_t serverLength = std::strlen(server);
    const size_t aclLength = std::strlen(acl);

    AclMatch best = AclMatch::None;
    AclHit starHit;
    for (size_t begin = 0; begin <= aclLength;) {
        const char *amp = std::strchr(acl + begin, '&');
        size_t end = amp ? static_cast<size_t>(amp - acl) : aclLength;
        if (end - begin >= nameLength && std::strncmp(acl + begin, name, nameLength) == 0) {
            const void *eq = std::memchr(acl + begin, '=', end - begin);
            if (!eq) {
                mrvn_LogV(MRVN_LOG_WARNING, "getCommandRecordFromACL(): failed on mrvn_strchr on %s", acl + begin);
                break;
            }
            size_t list = static_cast<size_t>(static_cast<const char *>(eq) - acl) + 1;
            for (size_t id = list; id <= end;) {
                const void *plus = std::memchr(acl + id, '+', end - id);
                size_t idEnd = plus ? static_cast<size_t>(static_cast<const char *>(plus) - acl) : end;
                AclHit here{begin, end, list, id, idEnd};
                if (idEnd - id == serverLength && std::strncmp(acl + id, server, serverLength) == 0) {
                    *hit = here;
                    return AclMatch::ByName;
                }
                if (idEnd - id == 1 && acl[id] == '*' && best == AclMatch::None) {
                    best = AclMatch::ByStar;
                    starHit = here;
                    if (!preferName) {
                        *hit = here;
                        return best;
                    }
                }
                id = idEnd + 1;
            }
        }
        begin = end + 1;
    }
    if (best == AclMatch::ByStar) {
        *hit = starHit;
        return best;
    }
    mrvn_LogV(MRVN_LOG_WARNING, "getCommandRecordFromACL(): failed on NO match");
    return AclMatch::None;
}

// New text: `text` without the bytes [from, to).  Null when nothing but
// blanks would remain, or out of memory.
char *cutRange(const char *text, size_t from, size_t to)
{
    size_t length = std::strlen(text);
    size_t kept = length - (to - from);
    bool onlyBlanks = true;
    for (size_t i = 0; i < length && onlyBlanks; ++i)
        if ((i < from || i >= to) && !isBlank(text[i]))
            onlyBlanks = false;
    if (onlyBlanks)
        return nullptr;
    char *out = static_cast<char *>(std::malloc(kept + 1));
    if (!out)
        return nullptr;
    std::memcpy(out, text, from);
    std::memcpy(out + from, text + to, length - to);
    out[kept] = '\0';
    return out;
}

} // namespace

extern "C" {

const char *mrvn_PolicyAccessTypeToCommandName(uint32_t command)
{
    switch (command) {
    case MRVN_CMD_ADD: return "Add";
    case MRVN_CMD_COPY: return "Copy";
    case MRVN_CMD_DELETE: return "Delete";
    case MRVN_CMD_EXEC: return "Exec";
    case MRVN_CMD_GET: return "Get";
    case MRVN_CMD_REPLACE: return "Replace";
    default: return "Undefined";
    }
}

int32_t mrvn_ACLGetEffectiveRecord(mrvn_DMTreeContext *context, const char *uri, char **acl, int32_t interiorOnly)
{
    if (!acl)
        return MRVN_ERR_FAILED;
    *acl = nullptr;
    if (!mrvn_UtilValidateURIFormat(uri))
        return MRVN_ERR_FAILED;
    MallocPtr<char> path(copyText(uri));
    if (!path)
        return MRVN_ERR_NO_MEMORY;

    // The node itself, then its ancestors up to the root; the interior-only
    // rule applies to the node alone.
    for (bool self = true;; self = false) {
        NodeInfoGuard node(MRVN_NODE_ACL | MRVN_NODE_FORMAT);
        const mrvn_NodeInfo &info = node.info;
        int32_t rc = mrvn_TreeStoreReadNode(context, 0, nullptr, path.get(), &node.info);
        if (rc == MRVN_OK) {
            bool hasAcl = (info.mask & MRVN_NODE_ACL) && info.acl && info.acl[0];
            bool counts = !self || !interiorOnly ||
                          ((info.mask & MRVN_NODE_FORMAT) && info.format == MRVN_FORMAT_NODE);
            if (hasAcl && counts) {
                *acl = copyText(info.acl);
                return *acl ? MRVN_OK : MRVN_ERR_NO_MEMORY;
            }
        } else if (rc != MRVN_ERR_STORE_NODE_NOT_FOUND) {
            return rc;
        }
        char *slash = std::strrchr(path.get(), '/');
        if (!slash)
            return MRVN_ERR_FAILED;  // the root has been passed
        *slash = '\0';
    }
}

int32_t mrvn_ACLCheckPermission(mrvn_DMTreeContext *context, const char *uri, const char *server, uint32_t command,
                                int32_t aclChange)
{
    char *effective = nullptr;
    int32_t interiorOnly = (command == MRVN_CMD_REPLACE && aclChange) ? 1 : 0;
    if (mrvn_ACLGetEffectiveRecord(context, uri, &effective, interiorOnly) != MRVN_OK)
        return 0;
    MallocPtr<char> guard(effective);
    AclHit hit;
    return findCommandRecord(effective, server, command, false, &hit) != AclMatch::None ? 1 : 0;
}

char *mrvn_ACLRemoveCommandPermissionForServer(const char *acl, const char *server, uint32_t command)
{
    if (!acl)
        return nullptr;
    if (std::strcmp(mrvn_PolicyAccessTypeToCommandName(command), "Undefined") == 0 || !server || !*server)
        return copyText(acl);
    AclHit hit;
    AclMatch match = findCommandRecord(acl, server, command, true, &hit);
    // "*" is taken out only when "*" itself is named (then it matches by name).
    if (match != AclMatch::ByName)
        return copyText(acl);

    // Blanks around the list (and so around a lone identifier) do not count.
    auto trim = [acl](size_t *begin, size_t *end) {
        while (*begin < *end && isBlank(acl[*begin]))
            ++*begin;
        while (*end > *begin && isBlank(acl[*end - 1]))
            --*end;
    };
    size_t listBegin = hit.listBegin, listEnd = hit.entryEnd;
    size_t idBegin = hit.idBegin, idEnd = hit.idEnd;
    trim(&listBegin, &listEnd);
    trim(&idBegin, &idEnd);
    const bool plusBefore = hit.idBegin > hit.listBegin && acl[hit.idBegin - 1] == '+';
    const bool plusAfter = acl[hit.idEnd] == '+';
    if ((listBegin == idBegin && listEnd == idEnd) || (!plusBefore && !plusAfter)) {
        // The only identifier: the whole entry goes, with one "&".
        if (acl[hit.entryEnd] == '&')
            return cutRange(acl, hit.entryBegin, hit.entryEnd + 1);
        if (hit.entryBegin > 0)
            return cutRange(acl, hit.entryBegin - 1, hit.entryEnd);
        return cutRange(acl, hit.entryBegin, hit.entryEnd);
    }
    // One of several: it goes with the "+" before it, or after it when first.
    if (plusBefore)
        return cutRange(acl, hit.idBegin - 1, hit.idEnd);
    return cutRange(acl, hit.idBegin, hit.idEnd + 1);
}

} // extern "C"
