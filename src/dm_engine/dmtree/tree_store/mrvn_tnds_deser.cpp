/*
 * mrvn_tnds_deser.cpp - management trees to and from TNDS documents.
 *
 * Serialising builds a document model from the tree (the root alone, then
 * each first-level child with its subtree) and hands it to the WBXML writer.
 * Deserialising parses the bytes into a document model and adds its nodes
 * to a new tree in document order, each by the URI it stands for.
 */
#include <stdio.h>

#include "dme/mrvn_log.h"
#include "dme/mrvn_nodeinfo.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_ddf.h"
#include "dme/engine/mrvn_mt_node.h"
#include "dme/engine/mrvn_mt_tree.h"
#include "dme/engine/mrvn_tnds.h"

#include "mrvn_mt_internal.h"
#include "mrvn_tnds_internal.h"

namespace {

constexpr int32_t kFail = MRVN_TNDS_FAILURE;

using dme::tree::copyText;

void logNoMemory()
{
    DT_LOG_LOCATION();
    mrvn_LogV(MRVN_LOG_PANIC, "malloc failed");
}

/* Which DFProperties a converted node gets. */
enum class DFMode { None, AccessAndScope, Whole };

// The table is read both ways: fillWholeDF goes from code to token, buildPolicy from token to
// code. A value without an entry leaves the target at its zeroed start.
struct OccurrenceToken {
    uint8_t token;
    uint32_t code;
};
constexpr OccurrenceToken kOccurrences[] = {
    {DT_TNDS_TAG_ONE, MRVN_DF_OCC_ONE},
    {DT_TNDS_TAG_ZEROORONE, MRVN_DF_OCC_ZERO_OR_ONE},
    {DT_TNDS_TAG_ZEROORMORE, MRVN_DF_OCC_ZERO_OR_MORE},
    {DT_TNDS_TAG_ONEORMORE, MRVN_DF_OCC_ONE_OR_MORE},
    {DT_TNDS_TAG_ZEROORN, MRVN_DF_OCC_ZERO_OR_N},
    {DT_TNDS_TAG_ONEORN, MRVN_DF_OCC_ONE_OR_N},
};

/* ---- Tree -> document -------------------------------------------------------- */

[[nodiscard]] bool copyInto(char **holder, const char *text)
{
    // A missing text is a success and leaves the holder alone, so absent fields stay null. False
    // therefore means only that memory ran out.
    if (text == nullptr)
        return true;
    *holder = copyText(text);
    return *holder != nullptr;
}

[[nodiscard]] bool decimalInto(char **holder, unsigned long long value)
{
    // The largest 64-bit value has 20 digits, which fit here with the NUL.
    char text[24];
    snprintf(text, sizeof text, "%llu", value);
    return copyInto(holder, text);
}

// Translates a policy into document tokens; a setting without a token leaves its field at 0. It
// fails without logging, since fillDF logs for it, and the texts copied so far stay in df for the
// owner of the document.
int32_t fillWholeDF(const mrvn_DFPolicy *policy, dt_TNDS_DFProperties *df)
{
    df->AccessType = policy->accessTypes;
    if (policy->caseSense == MRVN_DF_CASE_CS)
        df->CaseSense = DT_TNDS_TAG_CS;
    else if (policy->caseSense == MRVN_DF_CASE_CIS)
        df->CaseSense = DT_TNDS_TAG_CIS;
    df->DFFormat = dme::tree::tokenOfFormat(policy->format);
    if (policy->scope == MRVN_DF_SCOPE_PERMANENT)
        df->Scope = DT_TNDS_TAG_PERMANENT;
    else if (policy->scope == MRVN_DF_SCOPE_DYNAMIC)
        df->Scope = DT_TNDS_TAG_DYNAMIC;
    for (const OccurrenceToken &entry : kOccurrences) {
        if (entry.code == policy->occurrence)
            df->Occurrence = entry.token;
    }
    char text[16];
    // Only the two "N" occurrences carry a count, kept as decimal text.
    if (policy->occurrence == MRVN_DF_OCC_ZERO_OR_N || policy->occurrence == MRVN_DF_OCC_ONE_OR_N) {
        snprintf(text, sizeof text, "%d", static_cast<int>(policy->n));
        if (!copyInto(&df->OccurrenceN, text))
            return kFail;
    }
    // The document has two places for the type, and the format selects one. buildPolicy reads
    // whichever is present back into the single dfType field.
    char **typeSlot = policy->format == MRVN_FORMAT_NODE ? &df->DFTypeDDFName : &df->DFTypeMIME;
    if (!copyInto(&df->DefaultValue, policy->defaultValue) || !copyInto(&df->Description, policy->description) ||
        !copyInto(&df->DFTitle, policy->title) || !copyInto(typeSlot, policy->dfType))
        return kFail;
    return 0;
}

int32_t fillDF(const dt_NODE *treeNode, dt_TNDS_Node *documentNode, DFMode mode);

// Fills one document node: name, path and value, then the run-time properties, and last the
// DFProperties through fillDF. On failure, what was filled so far stays attached to documentNode
// and must be freed with it.
int32_t convertNode(const dt_NODE *treeNode, dt_TNDS_Node *documentNode, DFMode mode)
{
    if (treeNode == nullptr || documentNode == nullptr)
        return kFail;
    if (!copyInto(&documentNode->NodeName, treeNode->name) || !copyInto(&documentNode->Path, treeNode->path)) {
        logNoMemory();
        return kFail;
    }
    const mrvn_NodeInfo *info = treeNode->info;
    if (info != nullptr && (info->mask & MRVN_NODE_VALUE) != 0 && info->value != nullptr) {
        // A size of 0 marks NUL-terminated text: "abc" with size 0 gives length 3 here but a
        // ValueSize of 0. The zero is passed on, and buildInfo measures the text again in the same
        // way.
        uint64_t length = info->size != 0 ? info->size : strlen(reinterpret_cast<const char *>(info->value));
        // ValueSize has 32 bits, so a larger size would be cut by the cast below.
        if (info->size > UINT32_MAX - 1) {
            mrvn_LogV(MRVN_LOG_PANIC, "value of %s too long for TNDS", treeNode->name ? treeNode->name : "");
            return kFail;
        }
        if (length != 0) {
            documentNode->Value = copyText(reinterpret_cast<const char *>(info->value), static_cast<size_t>(length));
            if (documentNode->Value == nullptr) {
                logNoMemory();
                return kFail;
            }
            documentNode->ValueSize = static_cast<uint32_t>(info->size);
        }
    }
    /* The policy writer keeps a node without run-time properties bare (no
     * RTProperties, no default format), so a policy file reads back as it was. */
    uint32_t format = info != nullptr ? info->format : 0;
    // Beyond this return info is not null in Whole mode, which the mask test on the format relies
    // on.
    if (mode == DFMode::Whole && (info == nullptr || (info->mask & ~MRVN_NODE_NAME) == 0))
        return fillDF(treeNode, documentNode, mode);
    dt_TNDS_RTProperties *rt = static_cast<dt_TNDS_RTProperties *>(dme::tree::dtCalloc(1, sizeof(dt_TNDS_RTProperties)));
    if (rt == nullptr) {
        logNoMemory();
        return kFail;
    }
    documentNode->RTProperties = rt;
    rt->Format = dme::tree::tokenOfFormat(format);
    // A format without a token is written as chr. The exception is Whole mode with the format bit
    // clear, where the 0 stays, so that no format is made up.
    if (rt->Format == 0 && (mode != DFMode::Whole || (info->mask & MRVN_NODE_FORMAT) != 0))
        rt->Format = DT_TNDS_TAG_CHR;
    if (info != nullptr) {
        uint32_t mask = info->mask;
        char **typeSlot = format == MRVN_FORMAT_NODE ? &rt->TypeDDFName : &rt->TypeMIME;
        // Each field is copied only when its mask bit is set, and the chain stops at the first
        // copy that fails. A set bit with a null text is not a failure.
        bool ok = ((mask & MRVN_NODE_ACL) == 0 || copyInto(&rt->ACL, info->acl)) &&
                  ((mask & MRVN_NODE_TITLE) == 0 || copyInto(&rt->Title, info->title)) &&
                  ((mask & MRVN_NODE_TYPE) == 0 || copyInto(typeSlot, info->type)) &&
                  ((mask & MRVN_NODE_TSTAMP) == 0 || decimalInto(&rt->TStamp, info->tstamp)) &&
                  ((mask & MRVN_NODE_VERNO) == 0 || decimalInto(&rt->VerNo, info->verNo));
        if (!ok) {
            logNoMemory();
            return kFail;
        }
    }
    return fillDF(treeNode, documentNode, mode);
}

int32_t fillDF(const dt_NODE *treeNode, dt_TNDS_Node *documentNode, DFMode mode)
{
    // Whole mode writes nothing for a node without a policy, while AccessAndScope goes on and
    // writes defaults.
    if (mode == DFMode::None || (mode == DFMode::Whole && treeNode->policy == nullptr))
        return 0;
    dt_TNDS_DFProperties *df = static_cast<dt_TNDS_DFProperties *>(dme::tree::dtCalloc(1, sizeof(dt_TNDS_DFProperties)));
    if (df == nullptr) {
        logNoMemory();
        return kFail;
    }
    documentNode->DFProperties = df;
    const mrvn_DFPolicy *policy = treeNode->policy;
    if (mode == DFMode::Whole) {
        if (fillWholeDF(policy, df) != 0) {
            logNoMemory();
            return kFail;
        }
        return 0;
    }
    // Without a policy the access types are 0 and the scope is dynamic. A scope other than
    // permanent is written as dynamic too.
    df->AccessType = policy != nullptr ? policy->accessTypes : 0;
    df->Scope = policy != nullptr && policy->scope == MRVN_DF_SCOPE_PERMANENT ? DT_TNDS_TAG_PERMANENT
                                                                               : DT_TNDS_TAG_DYNAMIC;
    return 0;
}

/* Document node for `treeNode`, appended to `entry` under `parent`. */
dt_TNDS_Node *appendConverted(dt_TNDS_Entry *entry, dt_TNDS_Node *parent, const dt_NODE *treeNode, DFMode mode)
{
    dt_TNDS_Node *node = static_cast<dt_TNDS_Node *>(dme::tree::dtCalloc(1, sizeof(dt_TNDS_Node)));
    if (node == nullptr) {
        logNoMemory();
        return nullptr;
    }
    // The node is linked before it is filled, so a half-filled one already belongs to the
    // document, which serialize() frees on success and failure alike.
    dme::tree::appendToChain(entry, node, parent);
    return convertNode(treeNode, node, mode) == 0 ? node : nullptr;
}

dt_TNDS_Entry *appendEntry(dt_TNDS_MgmtTree *document)
{
    dt_TNDS_Entry *entry = static_cast<dt_TNDS_Entry *>(dme::tree::dtCalloc(1, sizeof(dt_TNDS_Entry)));
    if (entry == nullptr) {
        logNoMemory();
        return nullptr;
    }
    dme::tree::appendToDocument(document, entry);
    return entry;
}

/* The document of a tree: the root alone, then one entry per first-level
 * child holding its subtree in pre-order (iterative: no recursion depth). */
int32_t buildDocument(const dt_MT_TREE *tree, dt_TNDS_MgmtTree *document, DFMode mode)
{
    // An empty version is treated like a missing one and leaves VerDTD null.
    if (tree->version != nullptr && tree->version[0] != '\0' && !copyInto(&document->VerDTD, tree->version)) {
        logNoMemory();
        return kFail;
    }
    dt_TNDS_Entry *rootEntry = appendEntry(document);
    if (rootEntry == nullptr || appendConverted(rootEntry, nullptr, tree->root, mode) == nullptr)
        return kFail;
    for (const dt_NODE *top = tree->root->firstChild; top != nullptr; top = top->nextSibling) {
        dt_TNDS_Entry *entry = appendEntry(document);
        if (entry == nullptr)
            return kFail;
        const dt_NODE *current = top;
        dt_TNDS_Node *currentDoc = appendConverted(entry, nullptr, top, mode);
        if (currentDoc == nullptr)
            return kFail;
        // current and currentDoc move in step, so the document parent is always at hand. For A
        // with children B and D, where B has a child C, the nodes are appended as A, B, C, D:
        // after C the walk climbs to B and steps to its sibling D.
        for (;;) {
            if (current->firstChild != nullptr) {
                current = current->firstChild;
                currentDoc = appendConverted(entry, currentDoc, current, mode);
                if (currentDoc == nullptr)
                    return kFail;
                continue;
            }
            while (current != top && current->nextSibling == nullptr) {
                current = current->parent;
                currentDoc = currentDoc->parent;
            }
            // The climb ended at top, so this subtree is done. Stepping to a sibling here would
            // pull the next first-level child into this entry; the outer loop gives it its own.
            if (current == top)
                break;
            current = current->nextSibling;
            currentDoc = appendConverted(entry, currentDoc->parent, current, mode);
            if (currentDoc == nullptr)
                return kFail;
        }
    }
    return 0;
}

// Builds the document, measures it, allocates exactly that much and writes. The outputs are
// cleared first and set only at the end, so a failure leaves them null and 0. On success the
// caller owns the malloc'd buffer.
int32_t serialize(dt_MT_TREE *tree, DFMode mode, uint8_t **buffer, uint32_t *length)
{
    if (buffer == nullptr || length == nullptr)
        return kFail;
    *buffer = nullptr;
    *length = 0;
    if (tree == nullptr || tree->root == nullptr) {
        mrvn_LogV(MRVN_LOG_PANIC, "dt_TNDS_Serialize: no root node");
        return kFail;
    }
    dt_TNDS_MgmtTree document{};
    int32_t rc = buildDocument(tree, &document, mode);
    uint32_t measured = 0;
    // The call with a null buffer only measures; the second one, with the same document and flags,
    // fills the bytes.
    if (rc == 0)
        rc = dt_TNDS_Conv_TNDStoWBXML(&document, DT_TNDS_WRITE_ALL, nullptr, &measured);
    uint8_t *bytes = nullptr;
    if (rc == 0 && measured != 0) {
        bytes = static_cast<uint8_t *>(dme::tree::dtMalloc(measured));
        if (bytes == nullptr) {
            DT_LOG_LOCATION();
            mrvn_LogV(MRVN_LOG_PANIC, "malloc %d failed", static_cast<int>(measured));
            rc = kFail;
        }
    }
    uint32_t written = measured;
    if (rc == 0 && bytes != nullptr)
        rc = dt_TNDS_Conv_TNDStoWBXML(&document, DT_TNDS_WRITE_ALL, bytes, &written);
    dt_tnds_MgmtTree_FreeMem(&document);
    // An empty result counts as a failure, and so does a second pass that wrote a different number
    // of bytes than the first one measured.
    if (rc != 0 || bytes == nullptr || written != measured) {
        free(bytes);
        return kFail;
    }
    *buffer = bytes;
    *length = written;
    return 0;
}

/* ---- Document -> tree ---------------------------------------------------------- */

bool hasPath(const dt_TNDS_Node *node)
{
    return node->Path != nullptr && node->Path[0] != '\0';
}

/*
 * The URI a document node stands for, into uri[DT_TNDS_MAX_URI_LEN + 1].
 * *hasEmptySegment tells that some name on the way is empty (a placeholder),
 * so the URI cannot be looked up.  0 or kFail (limits, bad names).
 */
int32_t buildUri(const dt_TNDS_Node *node, char *uri, bool *hasEmptySegment)
{
    *hasEmptySegment = false;
    /* Pieces from the node upwards, joined in reverse below.  A URI of at
     * most 512 characters has at most 257 pieces. */
    struct Piece {
        const char *text;
        size_t length;
    };
    Piece pieces[DT_TNDS_MAX_URI_LEN / 2 + 3];
    const size_t maxPieces = sizeof pieces / sizeof pieces[0];
    size_t count = 0;
    size_t total = 0;
    bool viaPath = false;
    // The walk stops at the first node with a Path, because that path stands for everything above
    // it. For "Y" inside "X" with Path "./Vendor" the pieces are "Y", "X" and "./Vendor", joined
    // as "./Vendor/X/Y".
    for (const dt_TNDS_Node *walk = node; walk != nullptr; walk = walk->parent) {
        const char *name = walk->NodeName;
        if (name == nullptr) {
            mrvn_LogV(MRVN_LOG_PANIC, "pTagValue %s", "(no NodeName)");
            return kFail;
        }
        // Reading one character past the limit is enough to tell that a name is too long without
        // scanning all of it. A "/" inside a name would add a segment to the URI.
        size_t length = strnlen(name, DT_TNDS_MAX_NAME_LEN + 1);
        if (length > DT_TNDS_MAX_NAME_LEN || memchr(name, '/', length) != nullptr) {
            mrvn_LogV(MRVN_LOG_PANIC, "pTagValue %s", name);
            return kFail;
        }
        if (length == 0)
            *hasEmptySegment = true;
        // Room is kept for two pieces, the name and a possible Path. The length test is an early
        // bound; the exact one is made while joining.
        if (count + 2 > maxPieces || total + length > DT_TNDS_MAX_URI_LEN) {
            mrvn_LogV(MRVN_LOG_PANIC, "pURI %s", name);
            return kFail;
        }
        pieces[count++] = Piece{name, length};
        total += length + 1;
        if (hasPath(walk)) {
            size_t pathLength = strnlen(walk->Path, DT_TNDS_MAX_NAME_LEN + 1);
            if (pathLength > DT_TNDS_MAX_NAME_LEN) {
                mrvn_LogV(MRVN_LOG_PANIC, "pTagValue %s", walk->Path);
                return kFail;
            }
            pieces[count++] = Piece{walk->Path, pathLength};
            viaPath = true;
            break;
        }
    }
    if (!viaPath && count == 1 && pieces[0].length == 1 && pieces[0].text[0] == '.') {
        strcpy(uri, ".");
        return 0;
    }
    // A URI without a Path starts at the root: "B" inside "A" becomes "./A/B". Nothing is added
    // when the topmost piece is already ".". count is at least 1 because node must not be null.
    if (!viaPath && !(pieces[count - 1].length == 1 && pieces[count - 1].text[0] == '.'))
        pieces[count++] = Piece{".", 1};
    size_t used = 0;
    for (size_t i = count; i-- > 0;) {
        // Each piece but the topmost needs one more character for its "/". The buffer is one
        // larger than the limit, which leaves room for the NUL.
        size_t need = pieces[i].length + (i + 1 < count ? 1 : 0);
        if (used + need > DT_TNDS_MAX_URI_LEN) {
            uri[used] = '\0';
            mrvn_LogV(MRVN_LOG_PANIC, "pURI %s", uri);
            return kFail;
        }
        if (i + 1 < count)
            uri[used++] = '/';
        memcpy(uri + used, pieces[i].text, pieces[i].length);
        used += pieces[i].length;
    }
    uri[used] = '\0';
    return 0;
}

void freeInfo(mrvn_NodeInfo *info)
{
    if (info == nullptr)
        return;
    // mrvn_FreeNodeInfo leaves the structure itself allocated, hence the free() that follows, just
    // as in dt_NODE_Delete.
    mrvn_FreeNodeInfo(info);
    free(info);
}

[[nodiscard]] bool textInto(char **field, uint32_t *mask, uint32_t bit, const char *text)
{
    if (text == nullptr)
        return true;
    *field = copyText(text);
    // The bit is set only after the copy succeeded, so a set bit means a text is there.
    if (*field == nullptr)
        return false;
    *mask |= bit;
    return true;
}

/* The node information of a document node; null when out of memory. */
mrvn_NodeInfo *buildInfo(const dt_TNDS_Node *node)
{
    mrvn_NodeInfo *info = static_cast<mrvn_NodeInfo *>(dme::tree::dtCalloc(1, sizeof(mrvn_NodeInfo)));
    if (info == nullptr)
        return nullptr;
    if (node->Value != nullptr) {
        // Counterpart of convertNode: a ValueSize of 0 means that the text ends at its NUL. The 0
        // is stored as the size, so the distinction survives a round trip.
        size_t length = node->ValueSize != 0 ? node->ValueSize : strlen(node->Value);
        info->value = reinterpret_cast<uint8_t *>(copyText(node->Value, length));
        if (info->value == nullptr) {
            // Nothing else hangs on info yet, so a plain free is enough here; the later failure
            // needs freeInfo.
            free(info);
            return nullptr;
        }
        info->size = node->ValueSize;
        info->mask |= MRVN_NODE_VALUE | MRVN_NODE_SIZE;
    }
    const dt_TNDS_RTProperties *rt = node->RTProperties;
    if (rt == nullptr)
        return info;
    // The tree keeps a single type, and the DDF name wins when both are present.
    const char *type = rt->TypeDDFName != nullptr ? rt->TypeDDFName : rt->TypeMIME;
    if (!textInto(&info->acl, &info->mask, MRVN_NODE_ACL, rt->ACL) ||
        !textInto(&info->name, &info->mask, MRVN_NODE_NAME, rt->Name) ||
        !textInto(&info->title, &info->mask, MRVN_NODE_TITLE, rt->Title) ||
        !textInto(&info->type, &info->mask, MRVN_NODE_TYPE, type)) {
        freeInfo(info);
        return nullptr;
    }
    // A Format of 0 means that none was given, and the mask bit stays clear. A token that has no
    // format in the tree is taken as chr.
    if (rt->Format != 0) {
        info->format = dme::tree::formatOfToken(rt->Format);
        if (info->format == 0)
            info->format = MRVN_FORMAT_CHR;
        info->mask |= MRVN_NODE_FORMAT;
    }
    if (rt->TStamp != nullptr) {
        // Base 0 also accepts a prefix, so "0x10" reads as 16. The plain decimal text that
        // decimalInto writes comes back unchanged.
        info->tstamp = strtoull(rt->TStamp, nullptr, 0);
        info->mask |= MRVN_NODE_TSTAMP;
    }
    if (rt->VerNo != nullptr) {
        info->verNo = static_cast<uint16_t>(strtoul(rt->VerNo, nullptr, 10));
        info->mask |= MRVN_NODE_VERNO;
    }
    return info;
}

/* The DDF policy of a document node's DFProperties; null when out of memory. */
mrvn_DFPolicy *buildPolicy(const dt_TNDS_DFProperties *df)
{
    mrvn_DFPolicy *policy = static_cast<mrvn_DFPolicy *>(dme::tree::dtCalloc(1, sizeof(mrvn_DFPolicy)));
    if (policy == nullptr)
        return nullptr;
    policy->accessTypes = df->AccessType;
    policy->format = dme::tree::formatOfToken(df->DFFormat);
    const char *type = df->DFTypeDDFName != nullptr ? df->DFTypeDDFName : df->DFTypeMIME;
    if (!copyInto(&policy->defaultValue, df->DefaultValue) || !copyInto(&policy->description, df->Description) ||
        !copyInto(&policy->title, df->DFTitle) || !copyInto(&policy->dfType, type)) {
        // This call releases the structure too, so no free() follows, unlike in freeInfo.
        mrvn_DFPolicyFreePolicy(policy);
        return nullptr;
    }
    for (const OccurrenceToken &entry : kOccurrences) {
        if (entry.token == df->Occurrence)
            policy->occurrence = entry.code;
    }
    // The count is read only for the two occurrences that use it; otherwise n stays 0.
    if ((policy->occurrence == MRVN_DF_OCC_ZERO_OR_N || policy->occurrence == MRVN_DF_OCC_ONE_OR_N) &&
        df->OccurrenceN != nullptr)
        policy->n = static_cast<int32_t>(strtol(df->OccurrenceN, nullptr, 10));
    if (df->Scope == DT_TNDS_TAG_DYNAMIC)
        policy->scope = MRVN_DF_SCOPE_DYNAMIC;
    else if (df->Scope == DT_TNDS_TAG_PERMANENT)
        policy->scope = MRVN_DF_SCOPE_PERMANENT;
    if (df->CaseSense == DT_TNDS_TAG_CS)
        policy->caseSense = MRVN_DF_CASE_CS;
    else if (df->CaseSense == DT_TNDS_TAG_CIS)
        policy->caseSense = MRVN_DF_CASE_CIS;
    return policy;
}

/*
 * Load index: a hash set that lives only while one load runs.  It holds the
 * children of every parent that has more than kWalkLimit of them (looked up
 * by parent and name) and the URIs of the mounted nodes added.  A parent
 * with few children is checked by walking its short chain; a larger one
 * through the set, so refusing a second sibling of the same name never
 * walks a long chain and loading stays linear in the number of nodes.
 */
class LoadIndex {
public:
    // The limit takes effect once a parent has 17 children: the check for the next one compares 16
    // by hand, then turns to the set.
    static constexpr int kWalkLimit = 16;

    LoadIndex() = default;
    // Only the table is freed; the nodes it points to belong to the tree.
    ~LoadIndex() { free(slots_); }
    LoadIndex(const LoadIndex &) = delete;
    LoadIndex &operator=(const LoadIndex &) = delete;

    /* Room for about `entries` entries without growing.  False when out of memory. */
    [[nodiscard]] bool reserve(size_t entries)
    {
        // The table is kept at most half full, hence the factor 2. reserve(100) asks for 202 slots
        // and grows through 64 and 128 to 256; even reserve(0) makes the first 64.
        while (capacity_ < 2 * entries + 2)
            if (!grow())
                return false;
        return true;
    }

    /* Does `parent` have a child named [name, name + length)?  *indexed
     * tells whether the parent's children are in the set (new children must
     * then be added with addChild).  False in *ok when out of memory. */
    bool hasChild(const dt_NODE *parent, const char *name, size_t length, bool *indexed, bool *ok)
    {
        *ok = true;
        *indexed = false;
        int walked = 0;
        for (const dt_NODE *child = parent->firstChild; child != nullptr; child = child->nextSibling) {
            if (++walked > kWalkLimit)
                break;
            if (child->name != nullptr && strncmp(child->name, name, length) == 0 && child->name[length] == '\0')
                return true;
        }
        // The walk reached the end of the chain, so every child was compared and the set is not
        // needed.
        if (walked <= kWalkLimit)
            return false;
        *indexed = true;
        // The marker entry records that this parent has been indexed, so the full pass over its
        // chain runs once. Later children come in through addChild; one left out would let a
        // second sibling of the same name through.
        if (!isIndexed(parent)) {
            /* The first time past the limit: index every child there is. */
            if (!insert(&kIndexed, parent, markerHash(parent))) {
                *ok = false;
                return false;
            }
            for (const dt_NODE *child = parent->firstChild; child != nullptr; child = child->nextSibling) {
                if (!addChild(child)) {
                    *ok = false;
                    return false;
                }
            }
        }
        return find(parent, name, length, childHash(parent, name, length)) != nullptr;
    }

    /* Are the children of `parent` in the set? */
    bool isIndexed(const dt_NODE *parent) const
    {
        // The address is passed as the key but never read as text: the length is 0, and keyEquals
        // compares it as a pointer for this owner.
        return find(&kIndexed, reinterpret_cast<const char *>(parent), 0, markerHash(parent)) != nullptr;
    }

    /* Record a child of an indexed parent.  False when out of memory. */
    [[nodiscard]] bool addChild(const dt_NODE *child)
    {
        if (child->name == nullptr || child->name[0] == '\0')
            return true; /* placeholders are never looked up */
        return insert(child->parent, child, childHash(child->parent, child->name, strlen(child->name)));
    }

    /* Is there a mounted node whose URI is `uri`? */
    bool hasMount(const char *uri) const
    {
        // Most of the cost is in hashing the URI, which is skipped while nothing is mounted.
        if (mounts_ == 0)
            return false;
        size_t length = strlen(uri);
        return find(&kMounted, uri, length, childHash(&kMounted, uri, length)) != nullptr;
    }

    /* Record a mounted node.  False when out of memory. */
    [[nodiscard]] bool addMount(const dt_NODE *node)
    {
        // The node must have both a path and a name, since mountHash and keyEquals read them
        // without a check.
        ++mounts_;
        return insert(&kMounted, node, mountHash(node));
    }

private:
    // A null node marks a free slot. The stored hash lets grow() move entries without reading
    // names again, and lets find() skip most text comparisons.
    struct Slot {
        const void *owner;  /* the parent, &kMounted or &kIndexed */
        const dt_NODE *node;
        uint64_t hash;
    };

    // Only the addresses of these two count, not their values. They serve as owners that no tree
    // node can equal, so three kinds of entries share one table.
    static const char kMounted;
    static const char kIndexed;

    // The result depends on the bytes in order, not on how they are split between calls: "P", "/"
    // and "N" give the same hash as "P/N". mountHash relies on this.
    static uint64_t mix(uint64_t hash, const void *bytes, size_t length)
    {
        const auto *p = static_cast<const uint8_t *>(bytes);
        for (size_t i = 0; i < length; ++i)
            hash = (hash ^ p[i]) * 1099511628211ull;
        return hash;
    }

    // The owner's address goes in first, so the same name under two parents gets different start
    // values.
    static uint64_t childHash(const void *owner, const char *name, size_t length)
    {
        uintptr_t address = reinterpret_cast<uintptr_t>(owner);
        return mix(mix(1469598103934665603ull, &address, sizeof address), name, length);
    }

    static uint64_t markerHash(const dt_NODE *parent)
    {
        uintptr_t addresses[2] = {reinterpret_cast<uintptr_t>(&kIndexed), reinterpret_cast<uintptr_t>(parent)};
        return mix(1469598103934665603ull, addresses, sizeof addresses);
    }

    // Must give the same hash as childHash(&kMounted, uri), or hasMount would look in the wrong
    // place. It therefore hashes path, "/" and name in the order in which they stand in the URI.
    static uint64_t mountHash(const dt_NODE *node)
    {
        uintptr_t address = reinterpret_cast<uintptr_t>(&kMounted);
        uint64_t hash = mix(1469598103934665603ull, &address, sizeof address);
        hash = mix(hash, node->path, strlen(node->path));
        hash = mix(hash, "/", 1);
        return mix(hash, node->name, strlen(node->name));
    }

    // Confirms a hash match, since different keys can share a hash. What key means depends on the
    // owner: an address for kIndexed, a whole URI for kMounted, otherwise a child's name.
    static bool keyEquals(const Slot &slot, const void *owner, const char *key, size_t length)
    {
        if (slot.owner != owner)
            return false;
        const dt_NODE *node = slot.node;
        if (owner == &kIndexed)
            return reinterpret_cast<const char *>(node) == key;
        if (owner != &kMounted)
            return strncmp(node->name, key, length) == 0 && node->name[length] == '\0';
        size_t pathLength = strlen(node->path);
        // The length is compared first, so the reads at and after pathLength stay within the key.
        return length == pathLength + 1 + strlen(node->name) && strncmp(key, node->path, pathLength) == 0 &&
               key[pathLength] == '/' && strcmp(key + pathLength + 1, node->name) == 0;
    }

    const Slot *find(const void *owner, const char *key, size_t length, uint64_t hash) const
    {
        if (capacity_ == 0)
            return nullptr;
        // Linear probing; the mask works because the capacity is a power of two. The loop ends
        // because insert() keeps at least half of the slots free, and entries are never removed,
        // so a free slot proves that the key is absent.
        for (size_t i = hash & (capacity_ - 1);; i = (i + 1) & (capacity_ - 1)) {
            const Slot &slot = slots_[i];
            if (slot.node == nullptr)
                return nullptr;
            if (slot.hash == hash && keyEquals(slot, owner, key, length))
                return &slot;
        }
    }

    [[nodiscard]] bool insert(const void *owner, const dt_NODE *node, uint64_t hash)
    {
        // With 64 slots the 33rd entry makes 66 > 64 and doubles the table first. No search for an
        // equal entry is made here; callers check before they insert.
        if ((count_ + 1) * 2 > capacity_ && !grow())
            return false;
        size_t i = hash & (capacity_ - 1);
        while (slots_[i].node != nullptr)
            i = (i + 1) & (capacity_ - 1);
        slots_[i] = Slot{owner, node, hash};
        ++count_;
        return true;
    }

    // Doubles the table, starting at 64. The old one is freed only after the new one is filled, so
    // a failed allocation leaves the index usable.
    [[nodiscard]] bool grow()
    {
        size_t capacity = capacity_ == 0 ? 64 : capacity_ * 2;
        auto *slots = static_cast<Slot *>(dme::tree::dtCalloc(capacity, sizeof(Slot)));
        if (slots == nullptr) {
            logNoMemory();
            return false;
        }
        for (size_t i = 0; i < capacity_; ++i) {
            if (slots_[i].node == nullptr)
                continue;
            // A slot depends on the capacity, so each entry is placed anew from its stored hash.
            size_t j = slots_[i].hash & (capacity - 1);
            while (slots[j].node != nullptr)
                j = (j + 1) & (capacity - 1);
            slots[j] = slots_[i];
        }
        free(slots_);
        slots_ = slots;
        capacity_ = capacity;
        return true;
    }

    Slot *slots_ = nullptr;
    size_t capacity_ = 0;
    size_t count_ = 0;
    size_t mounts_ = 0;
};

const char LoadIndex::kMounted = 0;
const char LoadIndex::kIndexed = 0;

/* Link a new node named `name` under `parent`, owning info and policy;
 * `indexed` when the parent's children are in the index.  0, or 1 with
 * nothing changed. */
int32_t linkChild(dt_NODE *parent, const char *name, mrvn_NodeInfo *info, mrvn_DFPolicy *policy, bool indexed,
                  LoadIndex &index, dt_NODE **added)
{
    // The name copy is made first and handed to info only at the end, so a failure leaves info as
    // it was.
    char *nameCopy = nullptr;
    if ((info->mask & MRVN_NODE_NAME) == 0 || info->name == nullptr) {
        nameCopy = copyText(name);
        if (nameCopy == nullptr) {
            logNoMemory();
            return 1;
        }
    }
    dt_NODE *child = dt_NODE_Create(name);
    if (child == nullptr) {
        free(nameCopy);
        logNoMemory();
        mrvn_LogV(MRVN_LOG_CRITICAL, "MT_TREE::AddNode: Out of memory");
        return 1;
    }
    // addChild takes the owner from child->parent, so it must be set before the node is linked.
    child->parent = parent;
    if (indexed && !index.addChild(child)) {
        // The child does not hold info or policy yet, so deleting it leaves them with the caller.
        dt_NODE_Delete(child);
        free(nameCopy);
        return 1;
    }
    child->info = info;
    child->policy = policy;
    if (nameCopy != nullptr) {
        info->name = nameCopy;
        info->mask |= MRVN_NODE_NAME;
    }
    dme::tree::appendChild(parent, child);
    *added = child;
    return 0;
}

/*
 * Where a node goes whose URI is "enclosing URI/name" (nested nodes) or
 * "./name" (first-level entries): the URI lookup would find the tree node of
 * the enclosing document node (or the root) as its parent, so the node is
 * attached there directly, after the same checks the lookup makes.
 * Placeholders (empty names) and their descendants have no valid URI and are
 * attached the same way.  0, or 1 (refused; nothing changed).
 */
int32_t attachDirectly(dt_MT_TREE *tree, const dt_TNDS_Node *node, const char *uri, bool placeholder,
                       mrvn_NodeInfo *info, mrvn_DFPolicy *policy, LoadIndex &index, dt_NODE **added)
{
    dt_NODE *parent = tree->root;
    if (placeholder && hasPath(node)) {
        // A placeholder's URI cannot be looked up, but its Path can, and the node found there
        // becomes the parent.
        if (dt_MT_TREE_FindNode(tree, node->Path, &parent) != 0)
            parent = nullptr;
    } else if (node->parent != nullptr) {
        // userData was set when the enclosing node was added, so document order must put a node
        // before its descendants.
        parent = static_cast<dt_NODE *>(node->parent->userData);
    }
    if (parent == nullptr) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "MT_TREE::AddNode: Cannot find parent node");
        return 1;
    }
    const char *name = node->NodeName;
    // A name such as ".x" would make the URI "./.x", which the general add refuses; this path has
    // to refuse it as well.
    if (!placeholder && name[0] == '.') {
        mrvn_LogV(MRVN_LOG_CRITICAL, "MT_TREE::FindNode: invalid URI");
        return 1;
    }
    bool indexed = false;
    bool ok = true;
    // Empty names are not compared, so a parent may hold several placeholders. The mount check
    // catches a URI taken in another way: with X mounted at "./Vendor", a later entry Vendor with
    // a nested X would also stand for "./Vendor/X".
    if (name[0] != '\0' &&
        (index.hasChild(parent, name, strlen(name), &indexed, &ok) || (!placeholder && index.hasMount(uri)))) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "MT_TREE::AddNode: Node exists");
        return 1;
    }
    // hasChild also answers false when memory ran out, so ok must be checked before the name is
    // taken as free.
    if (!ok)
        return 1;
    return linkChild(parent, name, info, policy, indexed, index, added);
}

/* Add one document node to the tree.  0, 1 (add failed) or kFail. */
int32_t addDocumentNode(dt_MT_TREE *tree, dt_TNDS_Node *node, LoadIndex &index)
{
    // info and policy are built here and pass to the tree only if the add succeeds; on every
    // failure they are freed in this function.
    char uri[DT_TNDS_MAX_URI_LEN + 1];
    bool placeholder = false;
    if (buildUri(node, uri, &placeholder) != 0)
        return kFail;
    mrvn_NodeInfo *info = buildInfo(node);
    if (info == nullptr) {
        logNoMemory();
        mrvn_LogV(MRVN_LOG_PANIC, "dt_TNDS_Conv_Node_TNDStoTNM %d", kFail);
        return kFail;
    }
    mrvn_DFPolicy *policy = nullptr;
    if (node->DFProperties != nullptr) {
        policy = buildPolicy(node->DFProperties);
        if (policy == nullptr) {
            logNoMemory();
            mrvn_LogV(MRVN_LOG_PANIC, "wdt_TNDS_Conv_Node_TNDStoPolicy failed %d", kFail);
            freeInfo(info);
            return kFail;
        }
    }
    dt_NODE *added = nullptr;
    int32_t rc = 0;
    /* The root and mounted (Path) nodes take the general add by URI. */
    bool byUri = !placeholder && (hasPath(node) || strcmp(uri, ".") == 0);
    if (byUri) {
        rc = dt_MT_TREE_AddNodeEx(tree, uri, node->Path, info, policy, &added);
        // The index must learn of nodes added this way too. A child is recorded only if its parent
        // is already indexed, and a mount only if the node kept its path, which it does not when
        // its parent was found by URI. The root needs no entry.
        bool recorded = rc != 0 || added == tree->root ||
                        ((!index.isIndexed(added->parent) || index.addChild(added)) &&
                         (added->path == nullptr || index.addMount(added)));
        if (!recorded) {
            /* Out of memory after linking: take the node out again. */
            added->info = nullptr;
            // info and policy are detached before the node is deleted, because the failure branch
            // below frees them.
            added->policy = nullptr;
            dt_NODE_Unlink(added);
            dt_NODE_Delete(added);
            rc = 1;
        }
    } else {
        rc = attachDirectly(tree, node, uri, placeholder, info, policy, index, &added);
    }
    if (rc != 0) {
        mrvn_LogV(MRVN_LOG_PANIC, "dt_MT_TREE_AddNode failed %d", rc);
        freeInfo(info);
        mrvn_DFPolicyFreePolicy(policy);
        return 1;
    }
    // Nested document nodes find their tree parent through this pointer.
    node->userData = added;
    return 0;
}

/* The tree of a parsed document (the document stays as it is but for the
 * nodes' userData). */
int32_t convertDocument(dt_TNDS_MgmtTree *document, dt_MT_TREE **tree)
{
    if (tree == nullptr)
        return kFail;
    *tree = nullptr;
    if (document == nullptr)
        return kFail;
    size_t nodes = 0;
    for (const dt_TNDS_Entry *entry = document->first; entry != nullptr; entry = entry->next)
        for (const dt_TNDS_Node *node = entry->first; node != nullptr; node = node->next)
            ++nodes;
    // The new tree already has a default root. A "." node in the document then replaces its info
    // and policy, and a document without one keeps the default.
    dt_MT_TREE *built = dt_MT_TREE_Init(document->VerDTD);
    LoadIndex index;
    // A quarter of the node count is only a starting size, as many nodes may never enter the
    // index: 400 nodes reserve for 100 entries, which makes 256 slots. dt_MT_TREE_Destroy accepts
    // the null tree of a failed init.
    if (built == nullptr || !index.reserve(nodes / 4)) {
        dt_MT_TREE_Destroy(built);
        return kFail;
    }
    for (dt_TNDS_Entry *entry = document->first; entry != nullptr; entry = entry->next) {
        for (dt_TNDS_Node *node = entry->first; node != nullptr; node = node->next) {
            int32_t rc = addDocumentNode(built, node, index);
            if (rc != 0) {
                mrvn_LogV(MRVN_LOG_PANIC, "dt_TNDS_Conv_MgmtTree_TNM failed %d", rc);
                // One refused node ends the whole load. The partial tree is destroyed and *tree
                // stays null.
                dt_MT_TREE_Destroy(built);
                return rc;
            }
        }
    }
    *tree = built;
    return 0;
}

} // namespace

// A nonzero withDF adds access types and scope only; the full policy is written by
// dt_TNDS_SerializeWithDF alone.
int32_t dt_TNDS_Conv_Node_TNMtoTNDS(const dt_NODE *treeNode, dt_TNDS_Node *documentNode, int32_t withDF)
{
    return convertNode(treeNode, documentNode, withDF != 0 ? DFMode::AccessAndScope : DFMode::None);
}

// Writes names, values and run-time properties but no policies, so a tree read back from these
// bytes has none.
int32_t dt_TNDS_Serialize(dt_MT_TREE *tree, uint8_t **buffer, uint32_t *length)
{
    return serialize(tree, DFMode::None, buffer, length);
}

int32_t dt_TNDS_SerializeWithDF(dt_MT_TREE *tree, uint8_t **buffer, uint32_t *length)
{
    return serialize(tree, DFMode::Whole, buffer, length);
}

// The texts are copied into the tree, so the caller still owns the document and may free it while
// the tree lives on.
int32_t dt_TNDS_Conv_MgmtTree_TNM(dt_TNDS_MgmtTree *document, dt_MT_TREE **tree)
{
    return convertDocument(document, tree);
}

// Clears *tree before the input is checked, so it is null after every failure that follows. On
// success the caller owns the tree and releases it with dt_MT_TREE_Destroy.
int32_t dt_TNDS_DeSerialize(const uint8_t *bytes, uint32_t length, dt_MT_TREE **tree)
{
    if (tree == nullptr)
        return kFail;
    *tree = nullptr;
    if (bytes == nullptr || length == 0) {
        mrvn_LogV(MRVN_LOG_PANIC, "pCurReadPos out bound ");
        return kFail;
    }
    /* The document lives only for this load: its records come from one
     * arena, released as a whole. */
    dme::tree::DocArena arena;
    dt_TNDS_MgmtTree document{};
    const uint8_t *position = bytes;
    if (dme::tree::parseInArena(&position, bytes + length, &document, &arena) != 0) {
        mrvn_LogV(MRVN_LOG_PANIC, "dt_TNDS_DoDeSer failed");
        return kFail;
    }
    // The tree holds its own copies, so the arena can go when this function returns. The userData
    // pointers set in the document vanish with it.
    return convertDocument(&document, tree);
}
