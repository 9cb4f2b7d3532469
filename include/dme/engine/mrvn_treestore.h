/*
 * mrvn_treestore.h - the tree store: stored trees, their files, and the
 * node commands that try the serving plugin first.
 *
 * A stored tree is a dt_MT_TREE loaded from a tree file (TNDS WBXML,
 * ".tre").  A file is replaced atomically: the new bytes go to
 * "<file>.tmp" (created exclusively, mode 0600), which is forced to storage
 * and renamed over the file; the directory is then forced to storage too.
 * A write that fails before the rename leaves the previous file in place.
 *
 * The binder (mrvn_binder.h) says which tree and which plugin serve a URI.
 * Add, Delete, Get and Replace are handed to the plugin first;
 * MRVN_PLUGIN_NODE_NOT_MANAGED (and MRVN_PLUGIN_GET_DECLINED for Get) from
 * its handler falls back to the stored tree.  `requester` is
 * the library handle of a plugin calling back into the engine (0 for the
 * engine's own calls): a plugin's call on its own subtree reaches the
 * stored tree, never the plugin.  `server` is passed to the handler as is.
 *
 * Nothing here takes the tree mutex (mrvn_dmtree.h): callers hold it
 * wherever a tree of the binder is involved, as each function says.
 * Result codes are those of mrvn_result.h, named with each function.
 */
#ifndef MRVN_TREESTORE_H
#define MRVN_TREESTORE_H

#include <stdint.h>
#include "dme/dme_export.h"
#include "dme/mrvn_nodeinfo.h"

DME_EXTERN_C_BEGIN

typedef struct dt_MT_TREE dt_MT_TREE;
typedef struct mrvn_DMTreeContext mrvn_DMTreeContext;

#define MRVN_TREE_FILE_SUFFIX   ".tre"
#define MRVN_POLICY_FILE_SUFFIX ".dfp"
#define MRVN_TEMP_FILE_SUFFIX   ".tmp"

/* ---- Trees and files ------------------------------------------------------ */

/**
 * Load `basePath` + ".tre" into *tree (the caller owns it: hand it to the
 * binder or release it with mrvn_TreeStoreRelease); a root without info
 * gets the default one in memory.  MRVN_OK; MRVN_ERR_INVALID_PARAM null out
 * pointer or empty path; MRVN_ERR_NO_MEMORY; MRVN_ERR_NOT_FOUND the file
 * cannot be loaded (*tree null).  Touches nothing shared: no lock needed.
 */
DME_API int32_t mrvn_TreeStoreInitialize(mrvn_DMTreeContext *context, const char *basePath, dt_MT_TREE **tree);
/**
 * Give a root without info the info {name ".", ACL "Add=*&Get=*", format
 * node}, mark the binder entry holding `tree` changed and sync.  The sync's
 * result (mrvn_TreeStoreSync: a failed write keeps the mark);
 * MRVN_ERR_FAILED the root already has an info or there is no root;
 * MRVN_ERR_NO_MEMORY.  The caller holds the tree mutex.
 */
DME_API int32_t mrvn_TreeStoreInitializeRoot(mrvn_DMTreeContext *context, dt_MT_TREE *tree);
/** Destroy a tree the caller owns, without saving it (null is ignored).  No lock needed. */
DME_API void mrvn_TreeStoreRelease(dt_MT_TREE *tree);
/** The same as mrvn_TreeStoreRelease. */
DME_API void mrvn_TreeStoreTreeDestroy(dt_MT_TREE *tree);
/** The tree read from `fileName` (the caller releases it with mrvn_TreeStoreRelease), or null.  No lock needed. */
DME_API dt_MT_TREE *mrvn_TreeStoreWbxmlFile2WbxmlTree(const char *fileName);
/**
 * Destroy *tree and read it again from `fileName`.  MRVN_OK;
 * MRVN_ERR_FAILED the file cannot be read (*tree is null then);
 * MRVN_ERR_INVALID_PARAM null argument.  For a tree of the binder the
 * caller holds the tree mutex.
 */
DME_API int32_t mrvn_TreeStoreReload(const char *fileName, dt_MT_TREE **tree);
/**
 * Write `tree` to `fileName` through "<fileName>.tmp" and a rename.
 * MRVN_OK; MRVN_ERR_FAILED serialisation failed or gave nothing;
 * MRVN_ERR_INVALID_PARAM null/empty name or null tree; MRVN_ERR_NO_MEMORY;
 * MRVN_ERR_FILE_OPEN the temporary file cannot be created; MRVN_ERR_FILE_WRITE
 * it could not be written and forced to storage whole, or renamed (the old
 * file stays), or the directory could not be forced to storage after the
 * rename (the new bytes are in place, their survival of a crash unknown).
 * For a tree of the binder the caller holds the tree mutex.
 */
DME_API int32_t mrvn_TreeStoreOverwrite(const char *fileName, dt_MT_TREE *tree);

/* ---- Stored nodes ------------------------------------------------------------
 * These work on the tree given and mark nothing changed: the commands below
 * do.  The caller holds the tree mutex. */

/**
 * Read the properties that info->mask asks for from the stored node into
 * `info` (its previous content is not owned and is overwritten; the caller
 * releases the result with mrvn_FreeNodeInfo).  Format is always delivered
 * when present.  With `listChildren`, an interior node's Value is its child
 * list: the children's names joined by "/", then the mount points mapped
 * directly below it, each name once.  A null info or mask 0 only tests
 * existence.  MRVN_OK; MRVN_ERR_FAILED the node has no info, or the binder's
 * URI list failed; MRVN_ERR_NO_MEMORY; MRVN_ERR_STORE_NODE_NOT_FOUND.
 */
DME_API int32_t mrvn_TreeStoreFindNode(mrvn_DMTreeContext *context, dt_MT_TREE *tree, const char *uri,
                                       mrvn_NodeInfo *info, int32_t listChildren);
/**
 * Add a node, creating missing ancestors as interior nodes, or merge `info`
 * (copied; the caller keeps it) into an existing one.  MRVN_OK;
 * MRVN_ERR_FAILED the merge failed; MRVN_ERR_INVALID_PARAM null info or an
 * info that carries a Name; MRVN_ERR_NO_MEMORY; MRVN_ERR_STORE_INVALID_URI
 * malformed URI or one the loader would refuse; MRVN_ERR_STORE_NO_TREE no
 * tree or no root.
 */
DME_API int32_t mrvn_TreeStoreAddDMNode(mrvn_DMTreeContext *context, dt_MT_TREE *tree, const char *uri,
                                        mrvn_NodeInfo *info);
/**
 * Merge `info` (copied) into the stored node.  MRVN_OK; MRVN_ERR_FAILED the
 * merge failed; MRVN_ERR_INVALID_PARAM null info; MRVN_ERR_NO_MEMORY;
 * MRVN_ERR_STORE_NODE_NOT_FOUND.
 */
DME_API int32_t mrvn_TreeStoreWriteDMNode(dt_MT_TREE *tree, const char *uri, mrvn_NodeInfo *info);
/** Delete the node and its subtree.  MRVN_OK; MRVN_ERR_FAILED not found or invalid. */
DME_API int32_t mrvn_TreeStoreDeleteDMNode(dt_MT_TREE *tree, const char *uri);

/* ---- Commands, plugin first --------------------------------------------------
 * Each marks the tree it changed, so that the next sync writes it; a change
 * that cannot be marked is reported, never kept silently.  Besides the codes
 * listed: MRVN_ERR_STORE_INVALID_URI malformed URI; MRVN_ERR_NOT_INITIALIZED
 * no tree serves the URI (also when it no longer does after the plugin's
 * handler ran); MRVN_ERR_FAILED the binder refused the plugin or could not
 * mark the change; a plugin handler's own result.  The caller holds the
 * tree mutex (plugin handlers run under it). */

/**
 * Add (`info` copied; the caller's mask is kept).  MRVN_OK;
 * MRVN_ERR_INVALID_PARAM null info; MRVN_ERR_STORE_NODE_EXISTS the node
 * exists and no plugin get handler serves it; the codes of
 * mrvn_TreeStoreAddDMNode.
 */
DME_API int32_t mrvn_TreeStoreAddNode(mrvn_DMTreeContext *context, int32_t requester, const char *server,
                                      const char *uri, mrvn_NodeInfo *info);
/**
 * Delete the node, then every other mapped subtree at or below it.  MRVN_OK
 * (also for a plugin-managed node that is not stored); MRVN_ERR_FAILED not
 * found, or a subtree's plugin refused.
 */
DME_API int32_t mrvn_TreeStoreDeleteNode(mrvn_DMTreeContext *context, int32_t requester, const char *server,
                                         const char *uri);
/**
 * Replace (`info` copied).  MRVN_OK; MRVN_ERR_INVALID_PARAM null info;
 * MRVN_ERR_STORE_NODE_NOT_FOUND the stored node is missing and no plugin
 * took it; the codes of mrvn_TreeStoreWriteDMNode.
 */
DME_API int32_t mrvn_TreeStoreWriteNode(mrvn_DMTreeContext *context, int32_t requester, const char *server,
                                        const char *uri, mrvn_NodeInfo *info);
/**
 * Get the properties named by info->mask (the caller releases the result
 * with mrvn_FreeNodeInfo).  The plugin supplies value and size; the other
 * properties come from the stored node, or the DDF defaults when the stored
 * tree lacks it.  MRVN_OK; MRVN_ERR_INVALID_PARAM null info;
 * MRVN_ERR_STORE_INVALID_URI also a URI over the ./DevDetail/URI limits;
 * MRVN_ERR_NOT_INITIALIZED no tree (or no context); MRVN_ERR_NO_MEMORY; the
 * codes of mrvn_TreeStoreFindNode and of the DDF defaults.  Marks nothing.
 */
DME_API int32_t mrvn_TreeStoreReadNode(mrvn_DMTreeContext *context, int32_t requester, const char *server,
                                       const char *uri, mrvn_NodeInfo *info);

/* ---- Commit and rollback ---------------------------------------------------- */

/**
 * Write every changed tree to its file (mrvn_binder_treeSerialize).  MRVN_OK;
 * the first write failure (codes of mrvn_TreeStoreOverwrite), the failed
 * trees staying marked and the others still written; MRVN_ERR_INVALID_PARAM
 * null context; MRVN_ERR_NO_MEMORY.  The caller holds the tree mutex.
 */
DME_API int32_t mrvn_TreeStoreSync(mrvn_DMTreeContext *context);
/**
 * Reload every changed tree from its file, discarding the changes
 * (mrvn_binder_treeRollback).  MRVN_OK; MRVN_ERR_FAILED a tree could not be
 * read back (its entry has no tree then); MRVN_ERR_INVALID_PARAM;
 * MRVN_ERR_NO_MEMORY.  The caller holds the tree mutex.
 */
DME_API int32_t mrvn_TreeStoreReverseSync(mrvn_DMTreeContext *context);

/** New copy of the tree's DTD version (the caller frees it), or null when none or no root.  No lock needed. */
DME_API char *mrvn_TreeStoreGetVersionString(dt_MT_TREE *tree);
/** New copy of the version of the tree serving "." (the caller frees it), or null.  The caller holds the tree mutex. */
DME_API char *mrvn_TreeStoreGetTreeVersion(mrvn_DMTreeContext *context);

DME_EXTERN_C_END

#endif /* MRVN_TREESTORE_H */
