/*
 * mrvn_ddf.h - DDF policy: which nodes may exist and what may be done to them.
 *
 * A policy tree is a dt_MT_TREE loaded from a ".dfp" file (same TNDS WBXML
 * format as a tree file).  Its nodes carry a mrvn_DFPolicy built from their
 * DFProperties and, optionally, a mrvn_NodeInfo built from their
 * RTProperties, which serves as the default properties of matching tree
 * nodes.  A policy node with an empty name stands for any name at its place.
 *
 * Where the policy tree has no node for a URI, or a node without policy
 * record, the built-in policy applies: all six commands, occurrence
 * ZeroOrOne with N 1, scope Dynamic, no format, type, default or case sense.
 *
 * Policy trees are read-only once loaded; every check works on a copy of a
 * node's policy.  All functions taking a tree context are called with the
 * tree mutex held (see mrvn_dmtree.h) and do not take it themselves.
 *
 * The checks answer yes or no (1 or 0), not result codes; only the policy
 * lookup's failures of mrvn_DFPolicyGetAccessPermission come back as engine
 * codes, which a caller takes as a refusal.
 */
#ifndef MRVN_DDF_H
#define MRVN_DDF_H

#include <stdint.h>
#include "dme/dme_export.h"
#include "dme/engine/mrvn_acl.h"
#include "dme/mrvn_nodeinfo.h"

DME_EXTERN_C_BEGIN

typedef struct dt_MT_TREE dt_MT_TREE;
typedef struct mrvn_DMTreeContext mrvn_DMTreeContext;

/* Access types are the command bits MRVN_CMD_* of mrvn_acl.h. */

/* Occurrence codes; 0 when not given. */
#define MRVN_DF_OCC_ONE          1u
#define MRVN_DF_OCC_ZERO_OR_ONE  2u
#define MRVN_DF_OCC_ZERO_OR_MORE 3u
#define MRVN_DF_OCC_ONE_OR_MORE  4u
#define MRVN_DF_OCC_ZERO_OR_N    5u
#define MRVN_DF_OCC_ONE_OR_N     6u

/* Scope codes; 0 when not given. */
#define MRVN_DF_SCOPE_DYNAMIC   1u
#define MRVN_DF_SCOPE_PERMANENT 2u

/* Case sense codes; 0 when not given. */
#define MRVN_DF_CASE_CS  1u
#define MRVN_DF_CASE_CIS 2u

/* Special result of the internal policy lookup: the URI is "." (the policy root). */
#define MRVN_DF_LOOKUP_ROOT 2001

/**
 * DDF policy record of one policy tree node.  Owned by its node, released
 * with mrvn_DFPolicyFreePolicy.  Allocate with malloc/calloc; texts are
 * malloc'd and owned by the record.
 */
typedef struct mrvn_DFPolicy {
    uint32_t accessTypes;  /* MRVN_CMD_* bits the DDF allows */
    uint32_t format;       /* DFFormat as format code (mrvn_NodeFormat); 0 none */
    char *defaultValue;    /* DefaultValue, or null */
    char *title;           /* DFTitle, or null */
    char *dfType;          /* DFType: DDF name, else MIME type; or null */
    char *description;     /* Description, or null */
    uint32_t occurrence;   /* MRVN_DF_OCC_*; 0 none */
    int32_t n;             /* limit of ZeroOrN / OneOrN; negative: no limit */
    uint32_t scope;        /* MRVN_DF_SCOPE_*; 0 none */
    uint32_t caseSense;    /* MRVN_DF_CASE_*; 0 none */
} mrvn_DFPolicy;

/**
 * Load the policy tree "basePath.dfp".  On success *tree is a new tree the
 * caller releases with mrvn_DFPolicyRelease.  MRVN_OK;
 * MRVN_ERR_INVALID_PARAM for a null or empty path or a null out pointer;
 * MRVN_ERR_NO_MEMORY; MRVN_ERR_NOT_INITIALIZED when the file cannot be
 * loaded.  No lock.
 */
DME_API int32_t mrvn_DFPolicyInitialize(const char *basePath, dt_MT_TREE **tree);

/** Destroy a policy tree (null is ignored).  No lock: the tree must no longer be served. */
DME_API void mrvn_DFPolicyRelease(dt_MT_TREE *tree);

/** Release a policy's texts and the record itself (null is ignored).  No lock. */
DME_API void mrvn_DFPolicyFreePolicy(mrvn_DFPolicy *policy);

/**
 * May `command` (one MRVN_CMD_* bit) run on `uri` with `format` (0: none)
 * according to the DDF?  Delete also honours scope Permanent and the lower
 * occurrence limit.  1 allowed, 0 refused; or the lookup's engine code:
 * MRVN_ERR_INVALID_PARAM (null or empty URI), MRVN_ERR_NOT_INITIALIZED (no
 * policy tree), MRVN_ERR_STORE_INVALID_URI (malformed URI).  Anything but 1
 * refuses.  Caller holds the tree mutex.
 */
DME_API int32_t mrvn_DFPolicyGetAccessPermission(mrvn_DMTreeContext *context, const char *uri,
                                                 uint32_t format, uint32_t command);

/**
 * May a node with `format` (0: not checked) and `type` (null: not checked)
 * be added at `uri`?  Checks the upper occurrence limit against the
 * parent's current children, DFFormat and DFType.  "." is always refused.
 * 1 the node may be added, 0 refused (also when it cannot be decided).
 * Caller holds the tree mutex.
 */
DME_API int32_t mrvn_DFPolicyVerifyNode(mrvn_DMTreeContext *context, const char *uri, uint32_t format,
                                        const char *type);

/**
 * Fill `info` with the default properties of `uri`; its mask on entry is
 * the request.  Owned fields set in `info` are released by the caller with
 * mrvn_FreeNodeInfo.  A non-zero `format` replaces the format.  MRVN_OK, or
 * MRVN_ERR_FAILED for a null or empty URI, a null info, or out of memory
 * (the policy tree is left untouched).  Caller holds the tree mutex.
 */
DME_API int32_t mrvn_DFPolicyGetDefaultPropValues(mrvn_DMTreeContext *context, const char *uri,
                                                  uint32_t format, mrvn_NodeInfo *info);

/**
 * May a tree-store delegate register for `uri`?  Requires a policy node of
 * scope Permanent and the node to exist in the stored tree.  1 granted, 0
 * refused.  Caller holds the tree mutex.
 */
DME_API int32_t mrvn_DFPolicyGetTSDelegatePermission(mrvn_DMTreeContext *context, const char *uri,
                                                     uint32_t format);

DME_EXTERN_C_END

#endif /* MRVN_DDF_H */
