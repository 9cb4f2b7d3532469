/*
 * mrvn_mt_tree.h - the management tree in memory.
 *
 * A rooted tree of named nodes.  Each node carries a mrvn_NodeInfo (value and
 * run-time properties) and, in a policy tree, a DDF policy record.  The tree
 * knows nothing of ACLs, plugins or files; the TNDS codec (mrvn_tnds.h) reads
 * and writes it, the tree store keeps the engine's trees in this form.
 *
 * Children form a singly linked chain in insertion order; a new child is
 * always appended at the end.  Sibling names are unique where nodes are added
 * by URI (dt_MT_TREE_AddNode).  There is no index: a lookup walks the chain
 * of each level.
 *
 * Mounted first-level nodes: a node attached directly under the root whose
 * ancestors are not in the tree carries their URI in `path` and stands for the
 * URI path + "/" + name.  Every URI lookup tries these nodes first.  Only
 * children of the root carry a path.
 *
 * URIs: absolute, "." or "./" followed by "/"-separated segments, compared
 * exactly.  A leading "." segment is optional here: "./A/B" and "A/B" name
 * the same node.  A URI is invalid when it is null or empty, begins with "/",
 * or has a "/" followed by the end, "." or another "/".
 *
 * Nothing here locks: callers serialise access with the tree mutex.
 */
#ifndef MRVN_MT_TREE_H
#define MRVN_MT_TREE_H

#include <stdint.h>
#include "dme_export.h"
#include "mrvn_nodeinfo.h"

DME_EXTERN_C_BEGIN

/* DDF policy record of a node (mrvn_ddf.h), released with mrvn_DFPolicyFreePolicy. */
typedef struct mrvn_DFPolicy mrvn_DFPolicy;

/** ACL of the root of a new tree. */
#define DT_MT_TREE_ROOT_ACL "Add=*&Get=*&Replace=*"

/**
 * One node.  The first seven fields are the node record proper; lastChild is
 * kept by the functions below so that appending a child costs no walk.
 * Link children only through dt_NODE_AddNode / dt_MT_TREE_AddNode and unlink
 * them only through dt_NODE_Unlink / dt_MT_TREE_DeleteNode, which keep
 * lastChild right.
 */
typedef struct dt_NODE {
    char *name;                  /* owned; one URI segment, "." for the root */
    char *path;                  /* owned mount path of a first-level node, else null */
    struct dt_NODE *parent;      /* null for the root */
    struct dt_NODE *firstChild;  /* head of the child chain, null for a leaf */
    struct dt_NODE *nextSibling; /* next child of the same parent, null at the end */
    mrvn_NodeInfo *info;         /* owned, or null */
    mrvn_DFPolicy *policy;       /* owned, or null */
    struct dt_NODE *lastChild;   /* tail of the child chain, null without children */
} dt_NODE;

/** One tree: the DTD version it was read with and the root ".". */
typedef struct dt_MT_TREE {
    char *version;   /* owned: "1.1", "1.2", or null */
    dt_NODE *root;   /* null once "." was deleted */
} dt_MT_TREE;

/* ---- Nodes ------------------------------------------------------------- */

/** New node with a copy of `name` (null: no name) and every other field empty; null when out of memory. */
DME_API dt_NODE *dt_NODE_Create(const char *name);

/**
 * Create a node named `name` that owns `info`, and append it to the end of
 * `parent`'s child chain.  No uniqueness check.  Returns the node, or null
 * (null parent, out of memory); on failure `info` stays with the caller.
 */
DME_API dt_NODE *dt_NODE_AddNode(dt_NODE *parent, const char *name, mrvn_NodeInfo *info);

/**
 * Free the node's name, path, info (after mrvn_FreeNodeInfo), policy and the
 * node itself.  Does not unlink it and does not touch its children.
 */
DME_API void dt_NODE_Delete(dt_NODE *node);

/**
 * Unlink `node` from its parent's child chain (its subtree stays attached to
 * it).  0, or 1 when it has no parent or is not in the parent's chain.
 */
DME_API int32_t dt_NODE_Unlink(dt_NODE *node);

DME_API dt_NODE *dt_NODE_GetParent(const dt_NODE *node);
DME_API dt_NODE *dt_NODE_GetChild(const dt_NODE *node);
DME_API dt_NODE *dt_NODE_GetSibling(const dt_NODE *node);
DME_API const char *dt_NODE_GetName(const dt_NODE *node);
DME_API mrvn_NodeInfo *dt_NODE_GetInfo(const dt_NODE *node);

/* ---- Trees ------------------------------------------------------------- */

/**
 * New tree with a copy of `version` (null: none) and a root "." whose info
 * has mask 0x007: name ".", format node, ACL DT_MT_TREE_ROOT_ACL.  Null when
 * out of memory (nothing is left allocated).
 */
DME_API dt_MT_TREE *dt_MT_TREE_Init(const char *version);

/**
 * Find the node of `uri`.  0 and *node set when found; 1 when not found or
 * the URI is invalid (*node set to null).
 */
DME_API int32_t dt_MT_TREE_FindNode(dt_MT_TREE *tree, const char *uri, dt_NODE **node);

/* Results of dt_MT_TREE_Lookup. */
#define DT_MT_TREE_FOUND       0   /* *node is the node */
#define DT_MT_TREE_NOT_FOUND   1   /* *node is the would-be parent or null */
#define DT_MT_TREE_INVALID_URI 2   /* the URI failed the check; nothing set */

/**
 * The lookup behind find, add and delete.  Found: *node is the node.  Not
 * found: *node is the would-be parent and *segment points into `uri` at the
 * missing last segment (it runs to the end of `uri`) when only the last
 * segment is missing; both are null when more is missing.  `segment` may be
 * null.
 */
DME_API int32_t dt_MT_TREE_Lookup(dt_MT_TREE *tree, const char *uri, dt_NODE **node, const char **segment);

/**
 * Add a node at `uri`.  `mountPath` (null, "" or "." for none) applies only
 * when the URI's parent is not in the tree: the node is then mounted under
 * the root with a copy of the path.  Adding "." to a tree with a root
 * replaces the root's info and policy.  On success the tree owns `info` and
 * `policy` (either may be null), and an info without name gets the node's
 * name.  0 on success; 1 on failure, with the tree unchanged and `info` and
 * `policy` still the caller's.
 */
DME_API int32_t dt_MT_TREE_AddNode(dt_MT_TREE *tree, const char *uri, const char *mountPath,
                                   mrvn_NodeInfo *info, mrvn_DFPolicy *policy);

/**
 * As dt_MT_TREE_AddNode, and on success *added (when non-null) is the node
 * that took the info: the new node, or the root for ".".
 */
DME_API int32_t dt_MT_TREE_AddNodeEx(dt_MT_TREE *tree, const char *uri, const char *mountPath,
                                     mrvn_NodeInfo *info, mrvn_DFPolicy *policy, dt_NODE **added);

/**
 * Unlink the node of `uri` and delete it with its whole subtree; "." empties
 * the tree (no root; the next add must be ".").  0, or 1 when not found or
 * invalid.
 */
DME_API int32_t dt_MT_TREE_DeleteNode(dt_MT_TREE *tree, const char *uri);

/** Delete `node` and its whole subtree, children first; does not unlink `node`. */
DME_API void dt_MT_TREE_DeleteSubtree(dt_NODE *node);

/** Free the version, the whole tree and the record; null is ignored. */
DME_API void dt_MT_TREE_Destroy(dt_MT_TREE *tree);

DME_EXTERN_C_END

#endif /* MRVN_MT_TREE_H */
