/*
 * mrvn_acl.h - access control lists of DM tree nodes.
 *
 * An ACL is a text of entries joined by "&"; each entry is a command name,
 * "=", and server identifiers joined by "+" ("Get=srv1+srv2&Replace=*").
 * An entry counts for a command when it begins with the command's name;
 * "*" stands for every server; server identifiers match exactly.  A node
 * without ACL of its own is governed by its nearest ancestor's.
 *
 * Called with the tree mutex held (mrvn_dmtree.h); no state is kept.
 */
#ifndef MRVN_ACL_H
#define MRVN_ACL_H

#include <stdint.h>
#include "dme_export.h"

DME_EXTERN_C_BEGIN

typedef struct mrvn_DMTreeContext mrvn_DMTreeContext;

/* Command bits, shared by ACL checks and DDF access types. */
#ifndef MRVN_CMD_ADD
#define MRVN_CMD_ADD     0x01u
#define MRVN_CMD_COPY    0x02u
#define MRVN_CMD_DELETE  0x04u
#define MRVN_CMD_EXEC    0x08u
#define MRVN_CMD_GET     0x10u
#define MRVN_CMD_REPLACE 0x20u
#endif

/**
 * The ACL governing `uri` into *acl (a new text; the caller frees it): the
 * node's own when non-empty (with `interiorOnly`, only when the node is
 * interior), else the nearest ancestor's.  0; 1 none on the path, malformed
 * URI or null out pointer; 4 out of memory; another tree store error as read.
 */
DME_API int32_t mrvn_ACLGetEffectiveRecord(mrvn_DMTreeContext *context, const char *uri, char **acl,
                                           int32_t interiorOnly);

/**
 * 1 when `server` may run `command` (one MRVN_CMD_* bit) on `uri`, 0
 * otherwise; every failure to decide denies.  With `aclChange` set, a
 * Replace that changes a leaf's ACL is judged by the parent's ACL.
 */
DME_API int32_t mrvn_ACLCheckPermission(mrvn_DMTreeContext *context, const char *uri, const char *server,
                                        uint32_t command, int32_t aclChange);

/**
 * A new ACL text (the caller frees it) without `server`'s permission for
 * `command`, or null when nothing would remain (or `acl` is null or no
 * memory).  A server granted only through "*" keeps the ACL unchanged
 * unless `server` is "*" itself.
 */
DME_API char *mrvn_ACLRemoveCommandPermissionForServer(const char *acl, const char *server, uint32_t command);

/** "Add", "Copy", "Delete", "Exec", "Get", "Replace" for one command bit, else "Undefined". */
DME_API const char *mrvn_PolicyAccessTypeToCommandName(uint32_t command);

DME_EXTERN_C_END

#endif /* MRVN_ACL_H */
