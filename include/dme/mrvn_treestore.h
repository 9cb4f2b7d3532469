/*
 * mrvn_treestore.h - the tree store: stored trees, their files, and the
 * node commands that try the serving plugin first.
 *
 * A stored tree is a dt_MT_TREE loaded from a tree file (TNDS WBXML,
 * ".tre").  A file is replaced atomically: the new bytes go to
 * "<file>.tmp" (created exclusively, mode 0600), which is forced to storage
 * and renamed over the file; the directory is then forced to storage too.
 * A failed write leaves the previous file in place.
 *
 * The binder (mrvn_binder.h) says which tree and which plugin serve a URI.
 * Add, Delete, Get and Replace are handed to the plugin first; -1 (and -2
 * for Get) from its handler falls back to the stored tree.  `requester` is
 * the library handle of a plugin calling back into the engine (0 for the
 * engine's own calls): a plugin's call on its own subtree reaches the
 * stored tree, never the plugin.  `server` is passed to the handler as is.
 *
 * Callers hold the tree mutex (mrvn_dmtree.h); nothing here locks.
 *
 * Results: 0; 1 failure; 2 invalid argument; 4 out of memory; 5 tree file
 * could not be loaded; 7 no tree for the URI; 9 / 12 tree file could not be
 * opened / fully written; MRVN_ERR_STORE_NODE_NOT_FOUND (1000),
 * MRVN_ERR_STORE_NODE_EXISTS (1001), MRVN_ERR_STORE_INVALID_URI (1002),
 * MRVN_ERR_STORE_NO_TREE (1004); or a plugin handler's own result.
 */
#ifndef MRVN_TREESTORE_H
#define MRVN_TREESTORE_H

#include <stdint.h>
#include "dme_export.h"
#include "mrvn_nodeinfo.h"

DME_EXTERN_C_BEGIN

typedef struct dt_MT_TREE dt_MT_TREE;
typedef struct mrvn_DMTreeContext mrvn_DMTreeContext;

#define MRVN_TREE_FILE_SUFFIX   ".tre"
#define MRVN_POLICY_FILE_SUFFIX ".dfp"
#define MRVN_TEMP_FILE_SUFFIX   ".tmp"

/* ---- Trees and files ------------------------------------------------------ */

/**
 * Load `basePath` + ".tre" into *tree (caller releases it with
 * mrvn_TreeStoreRelease) and make sure its root has an info.
 * 0; 2 empty path or null out pointer; 4; 5 the file cannot be loaded.
 */
DME_API int32_t mrvn_TreeStoreInitialize(mrvn_DMTreeContext *context, const char *basePath, dt_MT_TREE **tree);
/**
 * Give a root without info the info {name ".", ACL "Add=*&Get=*", format
 * node} and sync.  The sync result; 1 when the root already has an info,
 * there is no root, or memory runs out.
 */
DME_API int32_t mrvn_TreeStoreInitializeRoot(mrvn_DMTreeContext *context, dt_MT_TREE *tree);
/** Destroy an in-memory tree without saving it (null is ignored). */
DME_API void mrvn_TreeStoreRelease(dt_MT_TREE *tree);
DME_API void mrvn_TreeStoreTreeDestroy(dt_MT_TREE *tree);
/** The tree read from `fileName` (caller releases it), or null. */
DME_API dt_MT_TREE *mrvn_TreeStoreWbxmlFile2WbxmlTree(const char *fileName);
/** Destroy *tree and read it again from `fileName`.  0; 1 (*tree null: read failed); 2 null argument. */
DME_API int32_t mrvn_TreeStoreReload(const char *fileName, dt_MT_TREE **tree);
/**
 * Write `tree` to `fileName` through "<fileName>.tmp" and a rename.
 * 0; 1 serialisation failed or empty; 2 null/empty name or null tree;
 * 4 no memory for the temporary name; 9 the temporary file cannot be
 * created; 12 it could not be written and forced to storage whole.
 */
DME_API int32_t mrvn_TreeStoreOverwrite(const char *fileName, dt_MT_TREE *tree);

/* ---- Stored nodes ----------------------------------------------------------- */

/**
 * Read the properties that info->mask asks for from the stored node into
 * `info` (its previous content is not owned and is overwritten; release the
 * result with mrvn_FreeNodeInfo).  Format is always delivered when present.
 * With `listChildren`, an interior node's Value is its child list: the
 * children's names joined by "/", then the mount points mapped directly
 * below it, each name once.  A null info or mask 0 only tests existence.
 * 0; 1 the node has no info; 4; 1000 no such node.
 */
DME_API int32_t mrvn_TreeStoreFindNode(mrvn_DMTreeContext *context, dt_MT_TREE *tree, const char *uri,
                                       mrvn_NodeInfo *info, int32_t listChildren);
/**
 * Add a node, creating missing ancestors as interior nodes, or merge `info`
 * into an existing one.  0; 1 merge failed; 2 null info or an info that
 * carries a Name; 4; 1002 malformed URI; 1004 no tree or no root.
 */
DME_API int32_t mrvn_TreeStoreAddDMNode(mrvn_DMTreeContext *context, dt_MT_TREE *tree, const char *uri,
                                        mrvn_NodeInfo *info);
/** Merge `info` into the stored node.  0; 1; 2; 1000 no such node. */
DME_API int32_t mrvn_TreeStoreWriteDMNode(dt_MT_TREE *tree, const char *uri, mrvn_NodeInfo *info);
/** Delete the node and its subtree.  0, or 1 when not found or invalid. */
DME_API int32_t mrvn_TreeStoreDeleteDMNode(dt_MT_TREE *tree, const char *uri);

/* ---- Commands, plugin first ------------------------------------------------ */

/** Add; 1001 when the node exists and no plugin get handler serves it.  The caller's mask is kept. */
DME_API int32_t mrvn_TreeStoreAddNode(mrvn_DMTreeContext *context, int32_t requester, const char *server,
                                      const char *uri, mrvn_NodeInfo *info);
/** Delete the node, then every other mapped subtree at or below it. */
DME_API int32_t mrvn_TreeStoreDeleteNode(mrvn_DMTreeContext *context, int32_t requester, const char *server,
                                         const char *uri);
/** Replace; 1000 when the stored node is missing and no plugin took it. */
DME_API int32_t mrvn_TreeStoreWriteNode(mrvn_DMTreeContext *context, int32_t requester, const char *server,
                                        const char *uri, mrvn_NodeInfo *info);
/**
 * Get the properties named by info->mask (release the result with
 * mrvn_FreeNodeInfo).  The plugin supplies value and size; the other
 * properties come from the stored node, or the DDF defaults when the
 * stored tree lacks it.  2 null info; 7 no tree; 1002; 1000.
 */
DME_API int32_t mrvn_TreeStoreReadNode(mrvn_DMTreeContext *context, int32_t requester, const char *server,
                                       const char *uri, mrvn_NodeInfo *info);

/* ---- Commit and rollback ---------------------------------------------------- */

/** Write every changed tree to its file.  0, the first failure, 2 null context, 4. */
DME_API int32_t mrvn_TreeStoreSync(mrvn_DMTreeContext *context);
/** Reload every changed tree from its file, discarding the changes.  0, the first failure, 2, 4. */
DME_API int32_t mrvn_TreeStoreReverseSync(mrvn_DMTreeContext *context);

/** New copy (free) of the tree's DTD version, or null when none or no root. */
DME_API char *mrvn_TreeStoreGetVersionString(dt_MT_TREE *tree);
/** The version of the tree serving "." (free), or null. */
DME_API char *mrvn_TreeStoreGetTreeVersion(mrvn_DMTreeContext *context);

DME_EXTERN_C_END

#endif /* MRVN_TREESTORE_H */
