// Private helpers of the tree service layer: the tree lock, scoped texts,
// value-only records, time stamps and version numbers, and the engine-code
// cores behind the permission-checked helpers.
#ifndef MRVN_DMTREE_INT_H
#define MRVN_DMTREE_INT_H

#include <stdint.h>
#include <stdlib.h>

#include "dm_engine/dmtree/tree_store/mrvn_helper.h"
#include "dme/mrvn_nodeinfo.h"
#include "dme/engine/mrvn_dmtree_engine.h"
#include "platform/mrvn_hal_guard.h"
#include "util/mrvn_nodeinfo_int.h"
#include "util/mrvn_text.h"

namespace dme {
namespace svc {

// Holds the (recursive) tree mutex of `context` until the guard goes.
[[nodiscard]] inline dme::platform::MutexGuard lockTree(mrvn_DMTreeContext *context)
{
    return dme::platform::MutexGuard(&context->mutex);
}

// A malloc'd text freed at scope end.
using Text = dme::util::MallocPtr<char>;

// The stamp fields of a caller's record, put back at scope end so that a
// caller never sees the stamps (or dropped bits) of an add or write.
class StampRestore {
public:
    explicit StampRestore(mrvn_NodeInfo *info)
        : info_(info), mask_(info->mask), verNo_(info->verNo), tstamp_(info->tstamp), format_(info->format)
    {
    }
    ~StampRestore()
    {
        info_->mask = mask_;
        info_->verNo = verNo_;
        info_->tstamp = tstamp_;
        info_->format = format_;
    }
    StampRestore(const StampRestore &) = delete;
    StampRestore &operator=(const StampRestore &) = delete;

private:
    mrvn_NodeInfo *info_;
    uint32_t mask_;
    uint16_t verNo_;
    uint64_t tstamp_;
    uint32_t format_;
};

// Now, seconds since the epoch.
uint64_t now();

// Sets TStamp now and VerNo `verNo`, with their mask bits.
void stamp(mrvn_NodeInfo *info, uint16_t verNo);

// Node API code of a tree store code.
int32_t mapStoreCode(int32_t code);

// Parent of `uri` as a new text (caller frees), or null (no memory, or
// the root and invalid URIs).
char *parentUri(const char *uri);

// A record with only a value (plus the `extraMask` fields, of which only
// the format is filled) that borrows `text`; "" for a null text.
mrvn_NodeInfo valueInfo(const char *text, uint32_t extraMask, uint32_t format);

// The VerNo a write gives a node whose stored record is `stored`: one more
// than its VerNo (wrapping at 16 bits), 1 when it has none.
uint16_t nextVerNo(const mrvn_NodeInfo &stored);

// ---- Permission-checked cores --------------------------------------------
//
// The work of the mrvn_SvcHelp*P helpers in one result space: engine and
// tree store codes, with MRVN_ERR_PERMISSION_DENIED (the ACL refuses the
// server), MRVN_ERR_COMMAND_NOT_ALLOWED (DDF policy, the root, a leaf as
// parent) and MRVN_ERR_FORBIDDEN (a Copy that contradicts its source) for
// the refusals that need their own status.  A server's answer is made from
// them with mrvn_DMUtilOMAReturn, in one place.  With a null server only the
// DDF policy is applied.  Callers hold the tree mutex.

// The checks of a Replace without the write: the node's format is read,
// then DDF policy and (with a server) the ACL decide.  MRVN_OK when the
// Replace may go ahead.
[[nodiscard]] int32_t checkWriteP(mrvn_DMTreeContext *context, const char *server, const char *uri,
                                  const mrvn_NodeInfo *info);
[[nodiscard]] int32_t addChecked(mrvn_DMTreeContext *context, const char *server, const char *uri,
                                 mrvn_NodeInfo *info);
[[nodiscard]] int32_t deleteChecked(mrvn_DMTreeContext *context, const char *server, const char *uri);
// On a refusal `info` is released.
[[nodiscard]] int32_t readChecked(mrvn_DMTreeContext *context, const char *server, bool copy, const char *uri,
                                  mrvn_NodeInfo *info);
[[nodiscard]] int32_t writeChecked(mrvn_DMTreeContext *context, const char *server, const char *uri,
                                   mrvn_NodeInfo *info);
[[nodiscard]] int32_t copyChecked(mrvn_DMTreeContext *context, const char *server, const char *sourceUri,
                                  const char *targetUri, const mrvn_NodeInfo *request);

// ---- Refusals that hold on every path, whatever the ACL ------------------

// A Delete of "." would empty the tree in memory while its files keep it:
// MRVN_ERR_COMMAND_NOT_ALLOWED for the root, else MRVN_OK.
[[nodiscard]] int32_t checkDeletable(const char *uri);

// An Add below a leaf would turn the leaf into a parent: the nearest
// ancestor of `uri` that exists must be interior (format node; a node whose
// format is unknown is not refused).  MRVN_OK, MRVN_ERR_COMMAND_NOT_ALLOWED,
// or MRVN_ERR_NO_MEMORY.  `uri` has passed mrvn_SvcHelpValidateURI.
// Caller holds the tree mutex.
[[nodiscard]] int32_t checkAddPlace(mrvn_DMTreeContext *context, int32_t requester, const char *server,
                                    const char *uri);

} // namespace svc
} // namespace dme

#endif
