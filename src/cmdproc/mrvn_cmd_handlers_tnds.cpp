// TNDS documents in the command handlers: a subtree listed as a TNDS
// document, and the nodes of a TNDS document added below a target.
#include "dme/engine/mrvn_cmd_handlers.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "cmdproc/mrvn_cmd_handlers_int.h"
#include "dme/mrvn_dmtree.h"
#include "dme/mrvn_log.h"
#include "dme/mrvn_nodeinfo.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_base64.h"
#include "dme/engine/mrvn_dmtree_engine.h"
#include "dme/engine/mrvn_mt_node.h"
#include "dme/engine/mrvn_srvtree.h"
#include "dme/engine/mrvn_tnds.h"
#include "dme/engine/mrvn_uri.h"
#include "util/mrvn_nodeinfo_int.h"
#include "util/mrvn_text.h"

using dme::util::copyBytes;
using dme::util::copyText;
using dme::util::MallocPtr;
using dme::util::NodeInfoGuard;

namespace {

// Turns part of the device management tree into a TNDS document and a received document back into
// tree nodes. For a listing, a recursive copy collects readable nodes into one flat chain, which
// the codec then encodes as WBXML for a result item. For an add, the data is base64-decoded if
// needed and parsed, then its nodes are stored one by one, each parent before its children. Both
// directions go through the server-checked tree calls when acting for a server, though an add with
// a null server writes to the tree directly. Helpers pass OMA statuses along, while the two entry
// points return an engine code and put the OMA status in *status.
constexpr const char kTndsWbxml[] = "application/vnd.syncml.dmtnds+wbxml";
constexpr const char kPreferredServer[] = "./Morvane/Custom/Configuration/MVAGT/DMSettings/PreferredServer";

// Ends a command with one return statement: the status goes out through the pointer and the engine
// code is the return value. An OK code is turned into a command failure, so a failed call cannot
// report success.
int32_t fail(int32_t *status, int32_t code)
{
    *status = code == MRVN_STATUS_OK ? MRVN_STATUS_COMMAND_FAILED : code;
    return MRVN_ERR_FAILED;
}

// ---- Listing ----------------------------------------------------------------

// The record bits selected by a property list: "" all, "+A+B" only these,
// "-A-B" all but these.  False for another first sign or an unknown name.
bool selectProperties(const char *list, uint32_t *mask)
{
    if (list[0] == '\0') {
        *mask = MRVN_NODE_ALL;
        return true;
    }
    const char sign = list[0];
    if (sign != '+' && sign != '-')
        return false;
    // A plus list starts from nothing and sets bits, a minus list starts from all bits and clears
    // them.
    uint32_t selected = sign == '+' ? 0 : MRVN_NODE_ALL;
    for (const char *name = list + 1;;) {
        // The first sign is also the separator. "+A+B" gives the names "A" and "B", while in
        // "+A-B" the minus is no separator and "A-B" is looked up as one name.
        const char *end = std::strchr(name, sign);
        const std::string one(name, end ? static_cast<size_t>(end - name) : std::strlen(name));
        const uint32_t bit = mrvn_NodePropertyBit(one.c_str());
        // The mask is written only after the whole list has been accepted, so a failure leaves the
        // caller's value as it was.
        if (bit == 0)
            return false;
        selected = sign == '+' ? (selected | bit) : (selected & ~bit);
        if (end == nullptr)
            break;
        name = end + 1;
    }
    *mask = selected;
    return true;
}

// The codec's write mask of a set of record bits.
uint32_t writeMask(uint32_t mask)
{
    static const struct {
        uint32_t bit, write;
    } kMap[] = {
        {MRVN_NODE_ACL, DT_TNDS_WRITE_ACL},     {MRVN_NODE_FORMAT, DT_TNDS_WRITE_FORMAT},
        {MRVN_NODE_NAME, DT_TNDS_WRITE_NAME},   {MRVN_NODE_SIZE, DT_TNDS_WRITE_SIZE},
        {MRVN_NODE_TITLE, DT_TNDS_WRITE_TITLE}, {MRVN_NODE_TSTAMP, DT_TNDS_WRITE_TSTAMP},
        {MRVN_NODE_TYPE, DT_TNDS_WRITE_TYPE},   {MRVN_NODE_VERNO, DT_TNDS_WRITE_VERNO},
        {MRVN_NODE_VALUE, DT_TNDS_WRITE_VALUE},
    };
    uint32_t out = 0;
    // A record bit without a row in the table adds nothing to the write mask.
    for (const auto &m : kMap)
        if (mask & m.bit)
            out |= m.write;
    return out;
}

// Takes a field out of a record. Only the value is freed and nulled here; for another bit, such as
// the size, the stored field stays and the cleared mask bit makes later code ignore it.
void dropField(mrvn_NodeInfo *info, uint32_t bit)
{
    if (!(info->mask & bit))
        return;
    if (bit == MRVN_NODE_VALUE) {
        std::free(info->value);
        info->value = nullptr;
    }
    info->mask &= ~bit;
}

// The document being built: one chain in document order.
struct Chain {
    dt_TNDS_Entry *entry = nullptr;

    // Links the node at the tail, so document order is the order of the calls. The node's next
    // pointer must be null, as it ends the chain.
    bool append(dt_TNDS_Node *node)
    {
        if (entry->last != nullptr)
            entry->last->next = node;
        else
            entry->first = node;
        entry->last = node;
        return true;
    }
};

// Copies the node at `uri` and its subtree into the chain, parents first.
// A node the server may not read is left out with its subtree.
int32_t copySubtree(mrvn_DMTreeContext *tree, const char *server, const std::string &uri, const char *path,
                    dt_TNDS_Node *parent, Chain &chain)
{
    NodeInfoGuard node(MRVN_NODE_ALL);
    int32_t rc = mrvn_SrvTreeGet(tree, server, uri.c_str(), &node.info);
    // A refused node counts as success, so its siblings are still listed. If the listed root
    // itself is refused, the entry simply stays empty. Any other error ends the whole listing.
    if (rc == MRVN_STATUS_COMMAND_NOT_ALLOWED || rc == MRVN_STATUS_PERMISSION_DENIED)
        return MRVN_STATUS_OK;
    if (rc != MRVN_STATUS_OK)
        return rc;
    const bool interior = (node.info.mask & MRVN_NODE_FORMAT) && node.info.format == MRVN_FORMAT_NODE;
    MallocPtr<char> children;
    if (interior) {
        if ((node.info.mask & MRVN_NODE_VALUE) && node.info.value != nullptr) {
            // The child list has to be copied before the value is dropped, because dropField frees
            // it and the recursion below still needs the names.
            children.reset(copyText(reinterpret_cast<const char *>(node.info.value)));
            if (!children)
                return MRVN_STATUS_DEVICE_FULL;
        }
        // The value read of an interior node is its child list, and it has no size.
        dropField(&node.info, MRVN_NODE_VALUE);
        dropField(&node.info, MRVN_NODE_SIZE);
    } else if (dme::cmdproc::isSecretLeaf(uri.c_str())) {
        // Secrets are tested before the empty-value case, so such a leaf keeps its own format and
        // the listing shows neither its value nor how long it is.
        dropField(&node.info, MRVN_NODE_VALUE);
        dropField(&node.info, MRVN_NODE_SIZE);
    } else if (dme::util::valueLength((node.info.mask & MRVN_NODE_VALUE) ? node.info.value : nullptr,
                                      (node.info.mask & MRVN_NODE_SIZE) ? node.info.size : 0) == 0) {
        // A leaf with a value length of 0 is listed with the null format and without a value. Its
        // size bit is left alone, so a size that was read is still written.
        node.info.format = MRVN_FORMAT_NULL;
        node.info.mask |= MRVN_NODE_FORMAT;
        dropField(&node.info, MRVN_NODE_VALUE);
    }

    // When no last segment can be taken from the URI, the whole URI serves as the node name.
    MallocPtr<char> name(mrvn_UtilGetNodeNameFromURI(uri.c_str()));
    dt_NODE *treeNode = dt_NODE_Create(name ? name.get() : uri.c_str());
    if (treeNode == nullptr)
        return MRVN_STATUS_DEVICE_FULL;
    treeNode->info = static_cast<mrvn_NodeInfo *>(std::malloc(sizeof(mrvn_NodeInfo)));
    if (treeNode->info == nullptr) {
        dt_NODE_Delete(treeNode);
        return MRVN_STATUS_DEVICE_FULL;
    }
    *treeNode->info = node.info;  // the node now owns the fields
    (void)mrvn_InitializeNodeInfo(&node.info);
    // Only the root of the listing is given a path. The recursion passes null, since a deeper node
    // is placed by its parent pointer.
    if (path != nullptr && (treeNode->path = copyText(path)) == nullptr) {
        dt_NODE_Delete(treeNode);
        return MRVN_STATUS_DEVICE_FULL;
    }

    // Zeroed memory matters here: the null next pointer keeps the chain terminated once the node
    // is appended.
    auto *documentNode = static_cast<dt_TNDS_Node *>(std::calloc(1, sizeof(dt_TNDS_Node)));
    if (documentNode == nullptr) {
        dt_NODE_Delete(treeNode);
        return MRVN_STATUS_DEVICE_FULL;
    }
    // The chain is flat, so this pointer is the only link that records the nesting.
    documentNode->parent = parent;
    chain.append(documentNode);  // owned by the document from here on, also on failure
    rc = dt_TNDS_Conv_Node_TNMtoTNDS(treeNode, documentNode, 0);
    // The converter leaves Name and Size to the caller: a listing carries both.
    const mrvn_NodeInfo &stored = *treeNode->info;
    dt_TNDS_RTProperties *rt = documentNode->RTProperties;
    if (rc == MRVN_OK && rt != nullptr && (stored.mask & MRVN_NODE_NAME) && stored.name != nullptr &&
        (rt->Name = copyText(stored.name)) == nullptr)
        rc = MRVN_ERR_NO_MEMORY;
    if (rc == MRVN_OK && rt != nullptr && (stored.mask & MRVN_NODE_SIZE)) {
        // The largest 64-bit number has 20 digits, which fits in 24 bytes with its terminator.
        char number[24];
        std::snprintf(number, sizeof number, "%" PRIu64, stored.size);
        if ((rt->Size = copyText(number)) == nullptr)
            rc = MRVN_ERR_NO_MEMORY;
    }
    // The temporary tree node can go only now, because the name and size copied above are read
    // from its record.
    dt_NODE_Delete(treeNode);
    if (rc != MRVN_OK)
        return MRVN_STATUS_COMMAND_FAILED;

    // A leaf, or an interior node read without a child list, ends the recursion here.
    if (!children)
        return MRVN_STATUS_OK;
    char *save = nullptr;
    for (char *child = mrvn_UtilNextChild(children.get(), &save); child != nullptr;
         child = mrvn_UtilNextChild(nullptr, &save)) {
        // The child's URI is built from this node's URI, and this document node becomes its
        // parent. It is already in the chain, which is what keeps parents first.
        rc = copySubtree(tree, server, uri + "/" + child, nullptr, documentNode, chain);
        if (rc != MRVN_STATUS_OK)
            return rc;
    }
    return MRVN_STATUS_OK;
}

// ---- Adding -----------------------------------------------------------------

// Format code of a format element token (through the codec's tag names).
uint32_t formatOfToken(uint8_t token)
{
    if (token == 0)
        return MRVN_FORMAT_UNSET;
    // The token is first turned into its tag name and the name into a format code. The table ends
    // at token 0xFF, and a token not found in it yields the unset format.
    for (const dt_TNDS_TagToken *t = tagTokenTable; t->token != 0xFF; ++t)
        if (t->token == token)
            return mrvn_NodeFormatFromName(t->name);
    return MRVN_FORMAT_UNSET;
}

// Compares whole segments: "./A/B" and "./A" itself start with "./A", but "./AB" does not, because
// the character after the prefix must be a slash.
bool startsWithSegment(const std::string &text, const std::string &prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0 &&
           (text.size() == prefix.size() || text[prefix.size()] == '/');
}

// The base URI of a first-level document node: where its NodeName goes.
bool baseOf(const std::string &target, const dt_TNDS_Node &node, std::string *base)
{
    // Without a path the node goes directly below the target.
    if (node.Path == nullptr || node.Path[0] == '\0') {
        *base = target;
        return true;
    }
    const std::string path = node.Path;
    // A path at or below the target is taken as it is: with target "./A/B", path "./A/B/C" and
    // name "D" the node becomes "./A/B/C/D".
    if (startsWithSegment(path, target)) {
        *base = path;
        return true;
    }
    // The document may also describe the target itself. With target "./A/B", path "./A" and name
    // "B" the base is "./A", so the node lands exactly on the target. The rest of the target after
    // the path must equal the name in full.
    if (target.compare(0, path.size(), path) == 0 && target.size() > path.size() && target[path.size()] == '/' &&
        target.compare(path.size() + 1, std::string::npos, node.NodeName) == 0) {
        *base = path;
        return true;
    }
    // What is left is either a path starting with a dot, which is refused as lying elsewhere in
    // the tree, or a relative one: "X" below target "./A/B" gives the base "./A/B/X".
    if (path[0] == '.')
        return false;
    *base = target + "/" + path;
    return true;
}

// The record to store from a document node; false when out of memory.
bool infoOf(const dt_TNDS_Node &node, uint32_t format, mrvn_NodeInfo *info)
{
    info->format = format;
    info->mask = MRVN_NODE_FORMAT;
    const dt_TNDS_RTProperties *rt = node.RTProperties;
    if (rt != nullptr) {
        struct {
            const char *text;
            char **field;
            uint32_t bit;
        } texts[] = {
            {rt->ACL, &info->acl, MRVN_NODE_ACL},
            {rt->Title, &info->title, MRVN_NODE_TITLE},
            {rt->TypeMIME ? rt->TypeMIME : rt->TypeDDFName, &info->type, MRVN_NODE_TYPE},
        };
        // A mask bit is set only after its text has been copied. On failure the record holds just
        // the copies made so far, and the caller's guard releases them.
        for (auto &t : texts) {
            if (t.text == nullptr)
                continue;
            *t.field = copyText(t.text);
            if (*t.field == nullptr)
                return false;
            info->mask |= t.bit;
        }
    }
    // A value on an interior node is ignored, since the tree uses that field for the child list.
    if (node.Value != nullptr && format != MRVN_FORMAT_NODE) {
        // A ValueSize of 0 means the length was not given, so the value is then measured as a
        // terminated string.
        const size_t length = node.ValueSize != 0 ? node.ValueSize : std::strlen(node.Value);
        info->value = copyBytes(node.Value, length);
        if (info->value == nullptr)
            return false;
        info->size = length;
        info->mask |= MRVN_NODE_VALUE | MRVN_NODE_SIZE;
    }
    return true;
}

// Adds one node, replacing it when it exists; an OMA status.
int32_t addOrReplace(mrvn_DMTreeContext *tree, const char *server, const std::string &uri, mrvn_NodeInfo *info)
{
    if (server != nullptr) {
        // The server calls already return OMA statuses, so their result is compared and returned
        // without conversion.
        int32_t rc = mrvn_SrvTreeAdd(tree, server, uri.c_str(), info);
        if (rc == MRVN_STATUS_ALREADY_EXISTS)
            rc = mrvn_SrvTreeReplace(tree, server, uri.c_str(), info);
        return rc;
    }
    int32_t rc = mrvn_DirectTreeAddNode(tree, nullptr, uri.c_str(), info);
    // The direct calls return engine codes, so the result is converted for the comparison. The
    // variable keeps the engine code, and the final return converts whichever call came last.
    if (mrvn_DMUtilOMAReturn(rc) == MRVN_STATUS_ALREADY_EXISTS)
        rc = mrvn_DirectTreeWriteNode(tree, nullptr, uri.c_str(), info);
    return mrvn_DMUtilOMAReturn(rc);
}

// The preferred server follows a ServerID that a document brings.  A
// server's document changes it only as far as its own rights reach.
void notePreferredServer(mrvn_DMTreeContext *tree, const char *server, const dt_TNDS_Node &node)
{
    // The name alone decides, wherever in the document the node stands.
    if (node.Value == nullptr || std::strcmp(node.NodeName, "ServerID") != 0)
        return;
    NodeInfoGuard value(0);
    value.info.value = reinterpret_cast<uint8_t *>(copyText(node.Value));
    if (value.info.value == nullptr)
        return;
    value.info.size = std::strlen(node.Value);
    value.info.mask = MRVN_NODE_VALUE | MRVN_NODE_SIZE;
    // The same rule as in addOrReplace applies: a server's request goes through the checked call,
    // a null server writes directly. A failure is only logged, because the ServerID node itself
    // has already been stored.
    const int32_t rc = server != nullptr
                           ? mrvn_SrvTreeReplace(tree, server, kPreferredServer, &value.info)
                           : mrvn_DMUtilOMAReturn(mrvn_DirectTreeWriteNode(tree, nullptr, kPreferredServer, &value.info));
    if (rc != MRVN_STATUS_OK)
        mrvn_LogV(MRVN_LOG_WARNING, "Preferred server not updated to %s: status %d.", node.Value, rc);
}

// Stores the nodes in document order. A refused node is skipped with everything below it, any
// other error stops the run at once, and nothing here takes back the nodes added until then.
int32_t addDocument(mrvn_DMTreeContext *tree, const char *server, const char *targetUri,
                    const dt_TNDS_MgmtTree &document, int32_t *status)
{
    // Full URI of each node stored so far, looked up by its children. This relies on a parent
    // coming before its children in the document.
    std::unordered_map<const dt_TNDS_Node *, std::string> uris;
    std::unordered_map<const dt_TNDS_Node *, bool> skipped;
    int added = 0;
    int32_t skipStatus = 0;
    for (const dt_TNDS_Entry *entry = document.first; entry != nullptr; entry = entry->next) {
        for (const dt_TNDS_Node *node = entry->first; node != nullptr; node = node->next) {
            const uint32_t format = node->RTProperties ? formatOfToken(node->RTProperties->Format) : 0;
            // This check comes before the skip test, so a malformed node fails the document even
            // when it lies below a refused parent.
            if (node->NodeName == nullptr || node->NodeName[0] == '\0' || format == MRVN_FORMAT_UNSET) {
                mrvn_LogV(MRVN_LOG_WARNING, "TNDS Add failed below %s: a node without NodeName or Format.",
                          targetUri);
                return fail(status, MRVN_STATUS_COMMAND_FAILED);
            }
            // Marking the child as well carries the skip down level by level, since each node
            // looks only at its direct parent.
            if (node->parent != nullptr && skipped.count(node->parent)) {
                skipped[node] = true;
                continue;
            }
            std::string base;
            if (node->parent != nullptr) {
                base = uris[node->parent];
            } else {
                const char *type = nullptr;
                if (node->RTProperties != nullptr)
                    type = node->RTProperties->TypeDDFName ? node->RTProperties->TypeDDFName
                                                           : node->RTProperties->TypeMIME;
                // The node's type may map the target to another place in the tree. A null result
                // keeps the target URI as given. The DDF name is preferred over the MIME type for
                // this lookup, whereas infoOf stores the MIME type first.
                MallocPtr<char> mapped(mrvn_InboxPath(tree, targetUri, type));
                if (!baseOf(mapped ? mapped.get() : targetUri, *node, &base)) {
                    mrvn_LogV(MRVN_LOG_WARNING, "TNDS Add failed, node %s: path %s lies outside %s.", node->NodeName,
                              node->Path, targetUri);
                    return fail(status, MRVN_STATUS_COMMAND_FAILED);
                }
            }
            const std::string uri = base + "/" + node->NodeName;
            // A slash in the name would place the node deeper than its parent pointer says, so it
            // is refused before anything is stored.
            if (std::strchr(node->NodeName, '/') != nullptr) {
                mrvn_LogV(MRVN_LOG_WARNING, "TNDS Add failed at node %s: not one segment.", uri.c_str());
                return fail(status, MRVN_STATUS_URI_TOO_LONG);
            }
            NodeInfoGuard info(0);
            if (!infoOf(*node, format, &info.info))
                return fail(status, MRVN_STATUS_DEVICE_FULL);
            const int32_t rc = addOrReplace(tree, server, uri, &info.info);
            if (rc == MRVN_STATUS_COMMAND_NOT_ALLOWED || rc == MRVN_STATUS_PERMISSION_DENIED) {
                skipped[node] = true;
                // The first refusal is the one kept for the final status.
                if (skipStatus == 0)
                    skipStatus = rc;
                continue;
            }
            if (rc != MRVN_STATUS_OK) {
                mrvn_LogV(MRVN_LOG_WARNING, "TNDS Add failed at node %s with status %d; %d nodes were added before.",
                          uri.c_str(), rc, added);
                return fail(status, rc);
            }
            ++added;
            // Recorded only after the node was stored, so the map holds no refused node.
            uris[node] = uri;
            notePreferredServer(tree, server, *node);
        }
    }
    // Refusals count only if nothing was stored. With one node added and two refused the command
    // succeeds; with none added it fails with the first refusal. A document without nodes
    // succeeds.
    if (added == 0 && skipStatus != 0)
        return fail(status, skipStatus);
    *status = MRVN_STATUS_OK;
    return MRVN_OK;
}

} // namespace

extern "C" {

int32_t mrvn_GetListTNDS(mrvn_DMTreeContext *tree, const char *server, const char *uri, mrvn_ListNode *results,
                         const char *properties, int32_t *status, int32_t wbxml, int32_t verDtd)
{
    // The status pointer is checked first because every later exit needs it. It is preset to a
    // failure, which is what the caller finds after the invalid-parameter return below.
    if (status == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    *status = MRVN_STATUS_COMMAND_FAILED;
    if (tree == nullptr || uri == nullptr || results == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    uint32_t selected = 0;
    if (!selectProperties(properties != nullptr ? properties : "", &selected))
        return fail(status, MRVN_STATUS_OPTIONAL_FEATURE_NOT_SUPPORTED);
    // Only 2 and 3 are accepted; they become the version texts "1.1" and "1.2".
    if (verDtd != 2 && verDtd != 3)
        return fail(status, MRVN_STATUS_COMMAND_FAILED);
    if (!wbxml) {
        // The listing is carried only as WBXML.
        mrvn_LogV(MRVN_LOG_WARNING, "Get command failed, uri %s: a TNDS listing needs a WBXML session.", uri);
        return fail(status, MRVN_STATUS_COMMAND_FAILED);
    }

    dt_TNDS_MgmtTree document{};
    document.VerDTD = copyText(verDtd == 2 ? "1.1" : "1.2");
    auto *entry = static_cast<dt_TNDS_Entry *>(std::calloc(1, sizeof(dt_TNDS_Entry)));
    // The entry is not linked to the document yet, so it is freed separately here. Once linked,
    // freeing the document covers it.
    if (document.VerDTD == nullptr || entry == nullptr) {
        std::free(entry);
        dt_tnds_MgmtTree_FreeMem(&document);
        return fail(status, MRVN_STATUS_DEVICE_FULL);
    }
    document.first = document.last = entry;
    Chain chain{entry};

    std::string parentUri;
    // The root's path is its URI without the last segment: "./A/B" gives "./A". A URI without a
    // slash gets no path.
    const char *slash = std::strrchr(uri, '/');
    if (slash != nullptr)
        parentUri.assign(uri, static_cast<size_t>(slash - uri));
    int32_t rc = copySubtree(tree, server, uri, slash ? parentUri.c_str() : nullptr, nullptr, chain);

    uint32_t length = 0;
    uint8_t *bytes = nullptr;
    const uint32_t mask = writeMask(selected);
    // The codec runs twice with the same mask: first without a buffer to learn the length, then
    // into memory of that size. The document must not change in between.
    if (rc == MRVN_STATUS_OK && dt_TNDS_Conv_TNDStoWBXML(&document, mask, nullptr, &length) != MRVN_OK)
        rc = MRVN_STATUS_COMMAND_FAILED;
    if (rc == MRVN_STATUS_OK && (bytes = static_cast<uint8_t *>(std::malloc(length + 1))) == nullptr)
        rc = MRVN_STATUS_DEVICE_FULL;
    if (rc == MRVN_STATUS_OK && dt_TNDS_Conv_TNDStoWBXML(&document, mask, bytes, &length) != MRVN_OK)
        rc = MRVN_STATUS_COMMAND_FAILED;
    // The encoded bytes stand on their own, so the document is released here for success and
    // failure alike.
    dt_tnds_MgmtTree_FreeMem(&document);
    if (rc != MRVN_STATUS_OK) {
        std::free(bytes);
        return fail(status, rc);
    }
    // The extra byte allocated above ends the data with a zero that the length does not count.
    bytes[length] = 0;

    auto *item = static_cast<mrvn_HItem *>(std::calloc(1, sizeof(mrvn_HItem)));
    // The bytes are not attached to the item until all its allocations have succeeded, so the
    // failure path frees them separately and only once.
    if (item == nullptr || (item->uri = copyText(uri)) == nullptr || (item->type = copyText(kTndsWbxml)) == nullptr) {
        std::free(bytes);
        mrvn_CHDestroyHItem(item);
        return fail(status, MRVN_STATUS_DEVICE_FULL);
    }
    mrvn_ListNodeInit(&item->link);
    item->format = MRVN_FORMAT_BIN;
    item->data = bytes;
    item->length = length;
    mrvn_ListAppend(results, &item->link);
    *status = MRVN_STATUS_OK;
    return MRVN_OK;
}

int32_t mrvn_AddTNDS(mrvn_DMTreeContext *tree, const char *server, const char *targetUri, const uint8_t *data,
                     uint64_t length, int32_t *status, uint32_t format)
{
    if (status == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    *status = MRVN_STATUS_COMMAND_FAILED;
    if (tree == nullptr || targetUri == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    if (format == MRVN_FORMAT_XML) {
        mrvn_LogV(MRVN_LOG_WARNING, "Add command failed, uri %s: TNDS documents in XML are not supported.",
                  targetUri);
        return fail(status, MRVN_STATUS_COMMAND_FAILED);
    }
    if (format != MRVN_FORMAT_B64 && format != MRVN_FORMAT_BIN)
        return fail(status, MRVN_STATUS_UNSUPPORTED_MEDIA_TYPE);
    // The upper bound keeps the later casts to 32 bits exact; the base64 functions take a signed
    // length.
    if (data == nullptr || length == 0 || length > INT32_MAX)
        return fail(status, MRVN_STATUS_COMMAND_FAILED);

    // Owns the decoded copy until the function returns. Binary data is parsed in place from the
    // caller's buffer.
    MallocPtr<uint8_t> decoded;
    const uint8_t *bytes = data;
    uint32_t size = static_cast<uint32_t>(length);
    if (format == MRVN_FORMAT_B64) {
        const char *text = reinterpret_cast<const char *>(data);
        const int32_t capacity = mrvn_GetB64DecodeLen(text, static_cast<int32_t>(length));
        decoded.reset(static_cast<uint8_t *>(std::malloc(static_cast<size_t>(capacity) + 1)));
        if (!decoded)
            return fail(status, MRVN_STATUS_DEVICE_FULL);
        size = static_cast<uint32_t>(mrvn_B64Decode(text, static_cast<int32_t>(length), decoded.get()));
        bytes = decoded.get();
        if (size == 0)
            return fail(status, MRVN_STATUS_COMMAND_FAILED);
    }

    dt_TNDS_MgmtTree document{};
    // The parser gets the address of a separate pointer, so the start of the data stays unchanged
    // for computing its end.
    const uint8_t *position = bytes;
    if (dt_TNDS_DoDeSer(&position, bytes + size, &document) != MRVN_OK) {
        // A failed parse may leave a partly filled document, which is freed in the same way as a
        // complete one.
        dt_tnds_MgmtTree_FreeMem(&document);
        mrvn_LogV(MRVN_LOG_WARNING, "Add command failed, uri %s: the TNDS document does not parse.", targetUri);
        return fail(status, MRVN_STATUS_COMMAND_FAILED);
    }
    const int32_t rc = addDocument(tree, server, targetUri, document, status);
    // The records were built from copies of the document's texts and values, and the URI maps are
    // gone by now, so the document can be released whatever the result. The status has already
    // been set by addDocument.
    dt_tnds_MgmtTree_FreeMem(&document);
    return rc;
}

} // extern "C"
