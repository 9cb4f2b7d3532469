/*
 * mrvn_acl.h - access control lists of DM tree nodes.
 *
 * An ACL is a text of entries joined by "&"; each entry is a command name,
 * "=", and server identifiers joined by "+" ("Get=srv1+srv2&Replace=*").
 * An entry counts for a command when it begins with the command's name;
 * "*" stands for every server; server identifiers match exactly.  A node
 * without ACL of its own is governed by its nearest ancestor's.
 *
 * The functions that read the tree are called with the tree mutex held
 * (mrvn_dmtree.h) and do not take it themselves; no state is kept.
 */
#ifndef MRVN_ACL_H
#define MRVN_ACL_H

#include <stdint.h>
#include "dme/dme_export.h"

DME_EXTERN_C_BEGIN

typedef struct mrvn_DMTreeContext mrvn_DMTreeContext;

/* Command bits, shared by ACL checks and DDF access types. */
#define MRVN_CMD_ADD     0x01u
#define MRVN_CMD_COPY    0x02u
#define MRVN_CMD_DELETE  0x04u
#define MRVN_CMD_EXEC    0x08u
#define MRVN_CMD_GET     0x10u
#define MRVN_CMD_REPLACE 0x20u

/**
 * The ACL governing `uri` into *acl (a new text; the caller frees it): the
 * node's own when non-empty (with `interiorOnly`, only when the node is
 * interior), else the nearest ancestor's.  MRVN_OK; MRVN_ERR_FAILED when no
 * node on the path has one, the URI is malformed or the out pointer is
 * null; MRVN_ERR_NO_MEMORY; another tree store code as the read gave it.
 * Caller holds the tree mutex.
 */
DME_API int32_t mrvn_ACLGetEffectiveRecord(mrvn_DMTreeContext *context, const char *uri, char **acl,
                                           int32_t interiorOnly);

/**
 * May `server` run `command` (one MRVN_CMD_* bit) on `uri`?  A yes/no
 * answer, not a result code: 1 granted, 0 denied; every failure to decide
 * denies.  With `aclChange` set, a Replace that changes the ACL is judged
 * by the parent's ACL for a leaf and by the node's own effective ACL for an
 * interior node.  Caller holds the tree mutex.
 */
DME_API int32_t mrvn_ACLCheckPermission(mrvn_DMTreeContext *context, const char *uri, const char *server,
                                        uint32_t command, int32_t aclChange);

/**
 * A new ACL text (the caller frees it) without `server`'s permission for
 * `command`, or null when nothing would remain (or `acl` is null or no
 * memory).  A server granted only through "*" keeps the ACL unchanged
 * unless `server` is "*" itself.  Works on the text alone: no lock.
 */
DME_API char *mrvn_ACLRemoveCommandPermissionForServer(const char *acl, const char *server, uint32_t command);

/**
 * "Add", "Copy", "Delete", "Exec", "Get", "Replace" for one command bit,
 * else "Undefined".  A static text (never freed).  No lock.
 */
DME_API const char *mrvn_PolicyAccessTypeToCommandName(uint32_t command);

DME_EXTERN_C_END

#endif /* MRVN_ACL_H */
