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
 * Failures are logged.  Results are MRVN_OK (0) or MRVN_ERR_FAILED (1),
 * except for dt_MT_TREE_Lookup, whose three outcomes are its own.  Nodes
 * are in mrvn_mt_node.h (included).
 */
#ifndef MRVN_MT_TREE_H
#define MRVN_MT_TREE_H

#include <stdint.h>
#include "dme/dme_export.h"
#include "dme/mrvn_nodeinfo.h"
#include "dme/engine/mrvn_ddf.h"
#include "dme/engine/mrvn_mt_node.h"

DME_EXTERN_C_BEGIN

/** ACL of the root of a new tree. */
#define DT_MT_TREE_ROOT_ACL "Add=*&Get=*&Replace=*"

/** One tree: the DTD version it was read with and the root ".". */
typedef struct dt_MT_TREE {
    char *version;   /* owned: "1.1", "1.2", or null */
    dt_NODE *root;   /* null once "." was deleted */
} dt_MT_TREE;

/* ---- Trees ------------------------------------------------------------- */

/**
 * New tree with a copy of `version` (null: none) and a root "." whose info
 * has mask 0x007: name ".", format node, ACL DT_MT_TREE_ROOT_ACL.  The tree
 * is owned by the caller (release it with dt_MT_TREE_Destroy); null when
 * out of memory (nothing is left allocated).
 */
DME_API dt_MT_TREE *dt_MT_TREE_Init(const char *version);

/**
 * Finds the node of `uri`.  MRVN_OK with *node the node (borrowed from the
 * tree); MRVN_ERR_FAILED when it is not there, the URI is invalid or the
 * tree is null or has no root, with *node null.  `node` may be null.
 */
DME_API int32_t dt_MT_TREE_FindNode(dt_MT_TREE *tree, const char *uri, dt_NODE **node);

/* Results of dt_MT_TREE_Lookup. */
#define DT_MT_TREE_FOUND       0   /* *node is the node */
#define DT_MT_TREE_NOT_FOUND   1   /* *node is the would-be parent or null */
#define DT_MT_TREE_INVALID_URI 2   /* the URI failed the check; *node and *segment are null */

/**
 * The lookup behind find, add and delete; returns one of the three results
 * above.  Found: *node is the node.  Not found: when only the last segment
 * is missing, *node is the would-be parent and *segment points into `uri`
 * at that segment (it runs to the end of `uri`); when more is missing, or
 * the tree is null or has no root, both are null.  Nodes are borrowed from
 * the tree.  `node` and `segment` may be null.
 */
DME_API int32_t dt_MT_TREE_Lookup(dt_MT_TREE *tree, const char *uri, dt_NODE **node, const char **segment);

/**
 * Adds a node at `uri`.  `mountPath` (null, "" or "." for none) applies only
 * when the URI's parent is not in the tree and `uri` is `mountPath` "/" one
 * segment: the node is then mounted under the root with a copy of the
 * path.  Adding "." to a tree with a root replaces (and frees) the root's
 * info and policy; to a tree without root it creates the root.  On success
 * the tree owns `info` and `policy` (either may be null; both from malloc),
 * and an info without name gets a copy of the node's name.
 * MRVN_OK; MRVN_ERR_FAILED for a null tree, an invalid URI, a node that
 * exists, a missing parent, a first node other than ".", or no memory, with
 * the tree unchanged and `info` and `policy` still the caller's.
 */
DME_API int32_t dt_MT_TREE_AddNode(dt_MT_TREE *tree, const char *uri, const char *mountPath,
                                   mrvn_NodeInfo *info, mrvn_DFPolicy *policy);

/**
 * As dt_MT_TREE_AddNode; on success *added (when non-null) is the node that
 * took the info (borrowed): the new node, or the root for ".".  It is null
 * on failure.
 */
DME_API int32_t dt_MT_TREE_AddNodeEx(dt_MT_TREE *tree, const char *uri, const char *mountPath,
                                     mrvn_NodeInfo *info, mrvn_DFPolicy *policy, dt_NODE **added);

/**
 * Unlinks the node of `uri` and deletes it with its whole subtree; "."
 * empties the tree (no root; the next add must be ".").  MRVN_OK, or
 * MRVN_ERR_FAILED when it is not there or the URI is invalid.
 */
DME_API int32_t dt_MT_TREE_DeleteNode(dt_MT_TREE *tree, const char *uri);

/**
 * Deletes `node` and its whole subtree, children first, without recursion
 * (a deep tree cannot exhaust the stack).  Does not unlink `node`: unlink
 * it first unless it is a root.  Null is ignored.
 */
DME_API void dt_MT_TREE_DeleteSubtree(dt_NODE *node);

/** Frees the version, the whole tree and the record; null is ignored. */
DME_API void dt_MT_TREE_Destroy(dt_MT_TREE *tree);

DME_EXTERN_C_END

#endif /* MRVN_MT_TREE_H */
