/*
 * mrvn_mt_node.h - nodes of the in-memory management tree.
 *
 * A node owns its name, mount path, info and policy.  Its children form a
 * singly linked chain in insertion order; the parent also keeps the
 * chain's tail, so appending never walks the chain.  Trees of nodes are
 * built and searched through mrvn_mt_tree.h.
 *
 * Nothing here locks: callers serialise access (the tree store holds the
 * tree mutex).  Failures are logged.
 */
#ifndef MRVN_MT_NODE_H
#define MRVN_MT_NODE_H

#include <stdint.h>
#include "dme/dme_export.h"
#include "dme/mrvn_nodeinfo.h"

DME_EXTERN_C_BEGIN

/* DDF policy record of a node (mrvn_ddf.h), released with mrvn_DFPolicyFreePolicy. */
typedef struct mrvn_DFPolicy mrvn_DFPolicy;

/**
 * One node.  The first seven fields are the node record proper; lastChild is
 * kept by the functions of the tree so that appending a child costs no walk.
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
    mrvn_NodeInfo *info;         /* owned (malloc'd record), or null */
    mrvn_DFPolicy *policy;       /* owned, or null */
    struct dt_NODE *lastChild;   /* tail of the child chain, null without children */
} dt_NODE;

/**
 * New unlinked node with a copy of `name` (null: no name) and every other
 * field empty, owned by the caller until it is linked (release it with
 * dt_NODE_Delete); null when out of memory.
 */
DME_API dt_NODE *dt_NODE_Create(const char *name);

/**
 * Creates a node named `name` that owns `info` (a malloc'd record, or
 * null) and appends it to the end of `parent`'s child chain; no uniqueness
 * check.  Returns the node, now owned by the parent's tree (borrowed), or
 * null for a null parent or no memory; on failure `info` stays the
 * caller's.
 */
DME_API dt_NODE *dt_NODE_AddNode(dt_NODE *parent, const char *name, mrvn_NodeInfo *info);

/**
 * Frees the node's name, path, info (its fields, then the record), policy
 * and the node itself.  Does not unlink it and does not touch its children;
 * null is ignored.
 */
DME_API void dt_NODE_Delete(dt_NODE *node);

/**
 * Unlinks `node` from its parent's child chain; its subtree stays attached
 * to it, and it is the caller's afterwards.  MRVN_OK (0), or MRVN_ERR_FAILED
 * (1) when it is null, has no parent or is not in the parent's chain.
 */
DME_API int32_t dt_NODE_Unlink(dt_NODE *node);

/* Field readers: the field (borrowed), or null for a null node. */
DME_API dt_NODE *dt_NODE_GetParent(const dt_NODE *node);
DME_API dt_NODE *dt_NODE_GetChild(const dt_NODE *node);
DME_API dt_NODE *dt_NODE_GetSibling(const dt_NODE *node);
DME_API const char *dt_NODE_GetName(const dt_NODE *node);
DME_API mrvn_NodeInfo *dt_NODE_GetInfo(const dt_NODE *node);

DME_EXTERN_C_END

#endif /* MRVN_MT_NODE_H */
